// Doubles and a fixture for the configuration manager: a device manager
// that records the registration requests, a host listener table that
// records every callback, and a fresh platform task run by hand on the
// virtual clock with the real configuration manager.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "IMSConfigMgr.h"
#include "IMSDeviceIf.h"
#include "IMSRcsConfigMonitor.h"
#include "autoconf_peer.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

// What happened, in order, across the device double and the listeners.
using EventLog = std::vector<std::string>;

class RecordingDevice : public IMSDeviceIf {
 public:
  explicit RecordingDevice(EventLog* log) : log_(log) {}
  int IMSDevInitialize() override { return 1; }
  int IMSDevAddListener(IMSDeviceListener*) override { return 1; }
  int IMSDevRemoveListener(IMSDeviceListener*) override { return 1; }
  int IMSDevUpdateService(const char*, int) override { return 1; }
  unsigned int IMSDevGetCurrentRat() override { return 0; }
  void IMSDevTriggerRegistration() override {
    ++registrations;
    log_->push_back("register");
  }
  void IMSDevTriggerDeRegistration() override {
    ++deregistrations;
    log_->push_back("deregister");
  }
  int registrations = 0;
  int deregistrations = 0;

 private:
  EventLog* log_;
};

// One host listener: its table and a copy of everything it was given.
struct ListenerRecord {
  explicit ListenerRecord(EventLog* shared, std::string name) : log(shared), tag(std::move(name)) {
    table.pServiceCreatedFn = nullptr;
    table.pRequestSentFn = [](void* ud) { static_cast<ListenerRecord*>(ud)->Note("request-sent"); };
    table.pSuccessResponseRecdFn = [](void* ud, KRCS_CONFIG_SUCCESS_MSG* msg) {
      auto* self = static_cast<ListenerRecord*>(ud);
      self->successes.push_back(msg ? *msg : KRCS_CONFIG_SUCCESS_MSG{});
      self->successHadRecord.push_back(msg != nullptr);
      self->Note(msg ? "success" : "success-no-msg");
    };
    table.pFailureResponseRecdFn = [](void* ud, KRCS_CONFIG_FAILURE_MSG* msg) {
      auto* self = static_cast<ListenerRecord*>(ud);
      self->failures.push_back(*msg);
      self->Note("failure");
    };
    table.pConfigSettingsUpdatedFn = [](void* ud) { static_cast<ListenerRecord*>(ud)->Note("updated"); };
  }
  ListenerRecord(const ListenerRecord&) = delete;
  ListenerRecord& operator=(const ListenerRecord&) = delete;

  void Note(const std::string& what) {
    own.push_back(what);
    log->push_back(tag + ":" + what);
  }

  KRCS_CONFIG_SERVICE_LISTENER table{};
  EventLog* log;
  std::string tag;
  std::vector<std::string> own;
  std::vector<KRCS_CONFIG_SUCCESS_MSG> successes;
  std::vector<bool> successHadRecord;
  std::vector<KRCS_CONFIG_FAILURE_MSG> failures;
};

class ConfigTest : public ::testing::Test {
 protected:
  struct App : ZuAppInit {};

  static RecordingDevice*& CurrentDevice() {
    static RecordingDevice* device = nullptr;
    return device;
  }

  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    baselineBlocks_ = zuDplTestLiveBlocks();
    baselineTracked_ = tymemlog_outstanding(TYMEMLOG_CAT_CORE);
    CurrentDevice() = &device_;
    IMSDeviceIf::SetProvider([]() -> IMSDeviceIf* { return CurrentDevice(); });
    char pattern[] = "/tmp/vanrich-config-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    stateDir_ = pattern;
  }

  void TearDown() override {
    zuDplTestReset();
    IMSDeviceIf::SetProvider(nullptr);
    CurrentDevice() = nullptr;
    EXPECT_EQ(baselineBlocks_, zuDplTestLiveBlocks()) << "platform blocks left after the task ended";
    EXPECT_EQ(baselineTracked_, tymemlog_outstanding(TYMEMLOG_CAT_CORE)) << "tracked core objects left";
    std::error_code ignored;
    std::filesystem::remove_all(stateDir_, ignored);
  }

  // Settings every start uses; tests add theirs before calling Start.
  void BaseSettings() {
    zuDplTestSetSetting("state_dir", stateDir_.c_str());
    zuDplTestSetSetting("identity.public_user_id", "sip:+15550100@ims.example.org");
    zuDplTestSetSetting("identity.private_user_id", "15550100@ims.example.org");
    zuDplTestSetSetting("identity.home_domain", "ims.example.org");
    zuDplTestSetSetting("identity.password", kPassword);
  }

  // Starts a task by hand on the virtual clock (settings must be set
  // before) and makes the manager; initialise runs its Initialize.
  void Start(bool initialise = true) {
    StartTask();
    MakeManager(initialise);
  }
  void StartTask() {
    zuDplTestUseVirtualClock(0, 0);
    zuDplTestSetManualLoop(1);
    ASSERT_EQ(0, zuDplInitialize(&app_));
    RunAll();
  }
  void MakeManager(bool initialise = true) {
    mgr_ = IMSConfigMgr::GetInstance();
    ASSERT_NE(nullptr, mgr_);
    if (initialise) {
      ASSERT_EQ(1, mgr_->Initialize());
    }
  }

  // Ends the task as a process end would and starts a new one on the same
  // state folder.
  void Restart(bool initialise = true) {
    mgr_ = nullptr;
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    BaseSettings();
    Start(initialise);
  }

  static int RunAll() { return zuDplTestRunUntilIdle(100000); }
  static void Advance(unsigned long long ms) { zuDplTestAdvanceClock(ms); }

  // Stores an item record before the manager reads it.
  static void StoreItem(eZu_ims_Config_items item, const void* bytes, size_t size) {
    ZuConfigGroupRequest r;
    std::memset(&r, 0, sizeof r);
    r.eItemId = item;
    std::memcpy(r.payload, bytes, size);
    ASSERT_EQ(0, zudpl_set_config_group_value(&r));
  }

  IMSConfigMgrApi* Store() { return mgr_->GetAutoConfigStore(); }

  static constexpr const char* kPassword = "pw-Very-Secret-93";

  App app_;
  EventLog events_;
  RecordingDevice device_{&events_};
  IMSConfigMgr* mgr_ = nullptr;
  std::string stateDir_;
  long baselineBlocks_ = 0;
  long baselineTracked_ = 0;
};

// A provisioning document: VERS with version and validity, then the given
// characteristics.
inline std::string ProvDoc(int version, int validity, const std::string& body = "") {
  return AutoconfPeer::Document(version, validity, body);
}

// Characteristics that make a document more than a version update.
inline std::string ServicesBody(int chatAuth) {
  return "<characteristic type=\"APPLICATION\"><parm name=\"AppID\" value=\"ap2002\"/>"
         "<characteristic type=\"SERVICES\"><parm name=\"ChatAuth\" value=\"" +
         std::to_string(chatAuth) + "\"/></characteristic></characteristic>";
}

inline std::string MsgBody(const std::string& title, const std::string& message, int accept, int reject) {
  return "<characteristic type=\"MSG\"><parm name=\"title\" value=\"" + title + "\"/><parm name=\"message\" value=\"" +
         message + "\"/><parm name=\"Accept_btn\" value=\"" + std::to_string(accept) +
         "\"/><parm name=\"Reject_btn\" value=\"" + std::to_string(reject) + "\"/></characteristic>";
}
