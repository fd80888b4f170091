// The presence service on the platform task run on its own thread, on the
// real clock, for the real-peer tests: the start with given settings, the
// service made and used through the exported calls with a recording host
// table, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IMSPresenceEnabler.h"
#include "IMSRcs.h"
#include "KPresService.h"
#include "KRCSServices.h"
#include "sipp_runner.h"

namespace vanrichtest {

struct PresenceHost {
  PresenceHost() {
    table.ServiceAvailableFn = [](void*, KRCS_STATUSCODE) {};
    table.ServiceUnavailableFn = [](void*, KRCS_STATUSCODE) {};
    table.CmdStatusFn = [](void* ud, const KRCS_PRES_CMD_STATUS* st) {
      auto* self = static_cast<PresenceHost*>(ud);
      std::lock_guard<std::mutex> lock(self->mu);
      self->accepted.push_back(st->eStatus == 0 ? st->uRequestId : 0);
      self->statuses.push_back(st->eStatus);
    };
    table.PublishTriggerIndFn = [](void* ud, KRCS_PRES_PUBLISH_TRIGGER_TYPE t) {
      auto* self = static_cast<PresenceHost*>(ud);
      std::lock_guard<std::mutex> lock(self->mu);
      self->triggers.push_back(t);
    };
    table.SipResponseReceivedFn = [](void* ud, const KRCS_PRES_SIP_RESPONSE* r) {
      auto* self = static_cast<PresenceHost*>(ud);
      std::lock_guard<std::mutex> lock(self->mu);
      self->answers.emplace_back(r->uRequestId, r->uSipStatusCode);
    };
    // A contact's capabilities: {presentity, feature tags}.
    table.ContactCapInfoReceivedFn = [](void* ud, const char* presentity, const KRCS_PRES_TUPLE_INFO* tuples,
                                        unsigned n) {
      auto* self = static_cast<PresenceHost*>(ud);
      std::vector<std::string> tags;
      for (unsigned i = 0; i < n; ++i) tags.push_back(tuples[i].pFeatureTag ? tuples[i].pFeatureTag : "");
      std::lock_guard<std::mutex> lock(self->mu);
      self->contacts.emplace_back(presentity ? presentity : "", tags);
    };
    // A list notification: {list URI, the resources' URIs}.
    table.ContactListCapInfoReceivedFn = [](void* ud, const KRCS_PRES_RLMI_INFO* rlmi, const KRCS_PRES_RES_INFO* res,
                                            unsigned n) {
      auto* self = static_cast<PresenceHost*>(ud);
      std::vector<std::string> uris;
      for (unsigned i = 0; i < n; ++i) uris.push_back(res[i].pResourceUri ? res[i].pResourceUri : "");
      std::lock_guard<std::mutex> lock(self->mu);
      self->lists.emplace_back(rlmi && rlmi->pListUri ? rlmi->pListUri : "", uris);
    };
  }
  size_t Contacts() {
    std::lock_guard<std::mutex> lock(mu);
    return contacts.size();
  }
  size_t Lists() {
    std::lock_guard<std::mutex> lock(mu);
    return lists.size();
  }
  size_t Answers() {
    std::lock_guard<std::mutex> lock(mu);
    return answers.size();
  }
  size_t Triggers() {
    std::lock_guard<std::mutex> lock(mu);
    return triggers.size();
  }
  KRCS_PRES_LISTENER table{};
  std::mutex mu;
  std::vector<uint32_t> accepted;
  std::vector<uint32_t> statuses;
  std::vector<uint32_t> triggers;
  std::vector<std::pair<uint32_t, uint32_t>> answers;
  std::vector<std::pair<std::string, std::vector<std::string>>> contacts, lists;
};

class PresenceTaskTest : public ::testing::Test {
 protected:
  struct App : ZuAppInit {
    void InitServiceModules(int) override {}
  };

  // Starts the task with the settings (a state folder is added), the root
  // and the presence enabler with the host's table.
  void StartTask(std::vector<std::pair<std::string, std::string>> settings) {
    {
      std::lock_guard<std::mutex> lock(host_.mu);
      host_.accepted.clear();
      host_.statuses.clear();
      host_.triggers.clear();
      host_.answers.clear();
      host_.contacts.clear();
      host_.lists.clear();
    }
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    if (stateDir_.empty()) {
      char pattern[] = "/tmp/vanrich-presence-XXXXXX";
      ASSERT_NE(nullptr, mkdtemp(pattern));
      stateDir_ = pattern;
    }
    settings.emplace_back("state_dir", stateDir_);
    settings_ = std::move(settings);
    for (auto& [k, v] : settings_) zuDplTestSetSetting(k.c_str(), v.c_str());
    ASSERT_EQ(0, zuDplInitialize(&app_));
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
    ASSERT_TRUE(RunOnTask([] { IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr); }));
    // The host's own calls: the service is created through the exported
    // interface, as a host does.
    handle_ = KRCSCreatePresService(&host_.table, &host_);
    ASSERT_NE(nullptr, handle_);
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  }
  // The host's stop; the state folder is kept for a restart.
  void StopTask() {
    if (handle_) KRCSDestroyPresService(handle_);
    handle_ = nullptr;
    RunOnTask([] {
      if (IMSRcs* root = IMSRcs::PeekRcsObject()) root->IMSRcs_StopService();
      IMSRcs::DeleteRcsObject();
    });
    zuDplTestReset();
    EXPECT_EQ(nullptr, IMSPresenceEnabler::peekInstance());
    for (auto& kv : settings_) zuDplTestSetSetting(kv.first.c_str(), nullptr);
    settings_.clear();
  }
  void TearDown() override {
    StopTask();
    std::error_code ignored;
    if (!stateDir_.empty()) std::filesystem::remove_all(stateDir_, ignored);
  }
  template <typename Pred>
  static bool Await(Pred done, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
  // KPresService_PublishMyCap with chat (and file transfer); the status the
  // host heard, and the request id of an accepted request in *id.
  int Publish(bool withFt, uint32_t* id = nullptr) {
    KRCS_PRES_CAP_INFO info{};
    info.stCapabilities.bImSupported = 1;
    info.stCapabilities.bFtSupported = withFt ? 1 : 0;
    info.stCapabilities.bIPVoiceSupported = 1;
    size_t before;
    {
      std::lock_guard<std::mutex> lock(host_.mu);
      before = host_.statuses.size();
    }
    EXPECT_EQ(0, KPresService_PublishMyCap(handle_, &info, nullptr));
    EXPECT_TRUE(Await(
        [&] {
          std::lock_guard<std::mutex> lock(host_.mu);
          return host_.statuses.size() > before;
        },
        5));
    std::lock_guard<std::mutex> lock(host_.mu);
    if (host_.statuses.size() <= before) return -1;
    if (id) *id = host_.accepted.back();
    return static_cast<int>(host_.statuses.back());
  }

  App app_;
  PresenceHost host_;
  KRCS_PRES_SERVICE_HANDLE handle_ = nullptr;
  std::string stateDir_;
  std::vector<std::pair<std::string, std::string>> settings_;
};

}  // namespace vanrichtest
