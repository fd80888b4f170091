// Test doubles of the device, configuration and capability-discovery
// managers and of a service manager, and a fixture running a fresh platform
// task by hand on the virtual clock.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IMSCdSvcMgrIf.h"
#include "IMSConfigMgrIf.h"
#include "IMSDeviceIf.h"
#include "IMSDeviceListener.h"
#include "IMSEnablerBase.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

class FakeDevice : public IMSDeviceIf {
 public:
  int IMSDevInitialize() override {
    ++initializes;
    return 1;
  }
  int IMSDevAddListener(IMSDeviceListener* l) override {
    listeners.push_back(l);
    return 1;
  }
  int IMSDevRemoveListener(IMSDeviceListener* l) override {
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
    return 1;
  }
  int IMSDevUpdateService(const char* tag, int state) override {
    services.emplace_back(std::string(tag ? tag : "(null)") + "=" + std::to_string(state));
    return 1;
  }
  unsigned int IMSDevGetCurrentRat() override { return rat; }

  bool Has(IMSDeviceListener* l) const {
    return std::find(listeners.begin(), listeners.end(), l) != listeners.end();
  }

  int initializes = 0;
  unsigned rat = 0;
  std::vector<IMSDeviceListener*> listeners;
  std::vector<std::string> services;
};

class FakeConfig : public IMSConfigMgrIf {
 public:
  int Initialize() override {
    ++initializes;
    return 1;
  }
  unsigned int GetOperationMode() override { return mode; }
  int initializes = 0;
  unsigned mode = 0;
};

class FakeCd : public IMSCdSvcMgrIf {
 public:
  int RcsCdEnablerInit() override {
    ++inits;
    return initResult;
  }
  void SetEnablerInstanceIndex(unsigned char index) override { indices.push_back(index); }
  int inits = 0;
  int initResult = 1;
  std::vector<int> indices;
};

// The managers the providers hand out; NULL pointers model a missing one.
struct Doubles {
  static FakeDevice* device;
  static FakeConfig* config;
  static FakeCd* cd;
  static void Install() {
    IMSDeviceIf::SetProvider([]() -> IMSDeviceIf* { return device; });
    IMSConfigMgrIf::SetProvider([]() -> IMSConfigMgrIf* { return config; });
    IMSCdSvcMgrIf::SetProvider([]() -> IMSCdSvcMgrIf* { return cd; });
  }
  static void Uninstall() {
    IMSDeviceIf::SetProvider(nullptr);
    IMSConfigMgrIf::SetProvider(nullptr);
    IMSCdSvcMgrIf::SetProvider(nullptr);
    device = nullptr;
    config = nullptr;
    cd = nullptr;
  }
};
inline FakeDevice* Doubles::device = nullptr;
inline FakeConfig* Doubles::config = nullptr;
inline FakeCd* Doubles::cd = nullptr;

// A service manager recording what its enabler base asks of it.
class RecordingEnabler : public IMSEnablerBase {
 public:
  RecordingEnabler() = default;
  explicit RecordingEnabler(const char* tag) : IMSEnablerBase(tag) {}
  ~RecordingEnabler() override {
    if (deleted) *deleted = true;
  }
  int DoRegInit() override {
    ++regInits;
    return regInitResult;
  }
  int DoUnRegCleanup() override {
    ++unRegCleanups;
    return 1;
  }
  int DoForceCleanup() override {
    ++forceCleanups;
    return forceResult;
  }
  void SetEnablerInstanceIndex(unsigned char index) override { instanceIndex = index; }
  void SetState(uint32_t s) { m_eIMSEnablerState = s; }
  bool HasTimer() const { return m_pUnRegCleanupTimer != nullptr; }

  int regInitResult = 1;
  int forceResult = 1;
  int regInits = 0, unRegCleanups = 0, forceCleanups = 0;
  int instanceIndex = -1;
  bool* deleted = nullptr;
};

class CoreTest : public ::testing::Test {
 protected:
  struct App : ZuAppInit {};
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    zuDplTestUseVirtualClock(0, 0);
    zuDplTestSetManualLoop(1);
    // A start opens the SIP listener: any free port.
    zuDplTestSetSetting("sip.local_port", "0");
    Doubles::device = &device_;
    Doubles::config = &config_;
    Doubles::cd = &cd_;
    Doubles::Install();
  }
  void TearDown() override {
    Doubles::Uninstall();
    zuDplTestReset();
  }
  void StartTask() {
    ASSERT_EQ(0, zuDplInitialize(&app_));
    zuDplTestRunUntilIdle(1000);
  }
  static int RunAll() { return zuDplTestRunUntilIdle(100000); }

  App app_;
  FakeDevice device_;
  FakeConfig config_;
  FakeCd cd_;
};
