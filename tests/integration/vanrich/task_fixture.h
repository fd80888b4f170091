// The platform task on its own thread, on the real clock, for the library's
// real-peer tests: started with the given settings and a state folder of
// its own, the root started on it; stopped again with every setting
// cleared and the folder removed; bounded waits for what other threads do.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IMSRcs.h"
#include "sipp_runner.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace vanrichtest {

class TaskTest : public ::testing::Test {
 protected:
  struct App : ZuAppInit {
    void InitServiceModules(int) override {}
  };

  // The settings go in before the start; "state_dir" is added.
  void StartTask(std::vector<std::pair<std::string, std::string>> settings) {
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    char pattern[] = "/tmp/vanrich-task-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    stateDir_ = pattern;
    settings.emplace_back("state_dir", stateDir_);
    settings_ = std::move(settings);
    for (auto& [k, v] : settings_) zuDplTestSetSetting(k.c_str(), v.c_str());
    ASSERT_EQ(0, zuDplInitialize(&app_));
    Idle();
    OnTask([] { IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr); });
  }
  // Runs beforeRoot on the task (the test's own objects go first), then the
  // root's stop.
  void StopTask(const std::function<void()>& beforeRoot = {}) {
    RunOnTask([&] {
      if (beforeRoot) beforeRoot();
      if (IMSRcs* root = IMSRcs::PeekRcsObject()) root->IMSRcs_StopService();
      IMSRcs::DeleteRcsObject();
    });
    zuDplTestReset();
    for (auto& kv : settings_) zuDplTestSetSetting(kv.first.c_str(), nullptr);
    settings_.clear();
    std::error_code ignored;
    if (!stateDir_.empty()) std::filesystem::remove_all(stateDir_, ignored);
    stateDir_.clear();
  }
  static void Idle() { ASSERT_EQ(0, zuDplTestWaitIdle(5000)); }
  static void OnTask(std::function<void()> fn) { ASSERT_TRUE(RunOnTask(std::move(fn))); }
  template <typename Pred>
  static bool Await(Pred done, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }

  std::string stateDir_;
  std::vector<std::pair<std::string, std::string>> settings_;
  App app_;
};

}  // namespace vanrichtest
