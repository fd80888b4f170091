// The enabler base: construction against the device and configuration
// managers, the device-event state machine and the unregistration grace
// timer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IMSDevEvent.h"
#include "IMSEnablerBase.h"
#include "IMSEvent.h"
#include "IMSMemTrack.h"
#include "core_doubles.h"

namespace {

const char kTag[] = "+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.session\"";

int Send(IMSEnablerBase& e, uint32_t type, uint32_t id, void* payload) {
  IMSEvent ev(type, id, payload);
  return e.IMS_EventHandler(&ev);
}
int SendReg(IMSEnablerBase& e, uint32_t status, uint32_t flag = 0) {
  IMS_DEV_REG_STATUS_DATA reg{status, nullptr, flag};
  return Send(e, 1, eIMS_DEVICE_EVT_REG_STATUS, &reg);
}
int SendMode(IMSEnablerBase& e, uint32_t mode) {
  IMS_DEV_OPRT_MODE_DATA m{5, mode};
  return Send(e, 1, eIMS_DEVICE_EVT_OPRT_MODE, &m);
}

class EnablerTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    StartTask();
  }
  std::string Opened() const { return std::string(kTag) + "=1"; }
  std::string Closed() const { return std::string(kTag) + "=2"; }
};

TEST_F(EnablerTest, ConstructionNeedsTheDeviceAndConfigurationManagers) {
  {
    RecordingEnabler untagged;
    EXPECT_EQ(1u, untagged.GetEnablerState());
    EXPECT_TRUE(device_.Has(&untagged)) << "the untagged base joins the device listeners";
    EXPECT_EQ(nullptr, untagged.IMS_GetFeatureTagString());

    RecordingEnabler tagged(kTag);
    EXPECT_EQ(1u, tagged.GetEnablerState());
    EXPECT_FALSE(device_.Has(&tagged)) << "a tagged manager joins in its own initialisation";
    ASSERT_NE(nullptr, tagged.IMS_GetFeatureTagString());
    EXPECT_NE(kTag, tagged.IMS_GetFeatureTagString());
    EXPECT_STREQ(kTag, tagged.IMS_GetFeatureTagString());
    EXPECT_EQ(1, tagged.EnablerBaseInit());
    EXPECT_EQ(2u, tagged.GetEnablerState());
    EXPECT_EQ(nullptr, tagged.GetSessionObjectBySessionHandle(reinterpret_cast<void*>(0xF000)));
  }
  EXPECT_TRUE(device_.listeners.empty()) << "the destructor leaves the device listeners";

  zuDplTestCaptureLog(1);
  struct Case {
    const char* name;
    bool device, config;
  } cases[] = {{"no device manager", false, true}, {"no configuration manager", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doubles::device = c.device ? &device_ : nullptr;
    Doubles::config = c.config ? &config_ : nullptr;
    RecordingEnabler untagged;
    RecordingEnabler tagged(kTag);
    EXPECT_EQ(0u, untagged.GetEnablerState());
    EXPECT_EQ(0u, tagged.GetEnablerState());
    EXPECT_EQ(0, tagged.EnablerBaseInit()) << "the manager's initialisation then fails";
    EXPECT_EQ(0u, tagged.GetEnablerState());
    EXPECT_TRUE(device_.listeners.empty());
  }
  EXPECT_GE(zuDplTestLogFind("<EnablerBaseMgr> Failed to Create Device OR ConfigMgr Singleton object"), 0);
  EXPECT_GE(zuDplTestLogFind("<RCS ALERT> Failed to Create Device OR ConfigMgr Singleton object"), 0);

  Doubles::device = &device_;
  Doubles::config = &config_;
  RecordingEnabler noTag(static_cast<const char*>(nullptr));
  EXPECT_EQ(1u, noTag.GetEnablerState());
  EXPECT_GE(zuDplTestLogFind("<EnablerBaseMgr> EnablerBase m_pFeatureTag is NULL"), 0);
}

enum Kind { kReg, kMode, kOtherId, kOtherType, kRegNoPayload };

TEST_F(EnablerTest, DeviceEventsMoveTheEnablerThroughItsStates) {
  struct Case {
    const char* name;
    uint32_t from;
    Kind kind;
    uint32_t value;  // registration status or new operating mode
    uint32_t flag, opMode, rat;
    int regInitResult, forceResult;
    bool tagged;
    uint32_t to;
    int regInits, unRegs, forces;
    std::vector<std::string> services;  // "=1" opened, "=2" closed
  } cases[] = {
      {"registered: available", 2, kReg, 2, 0, 0, 0, 1, 1, true, 4, 1, 0, 0, {"=1"}},
      {"registered but DoRegInit fails", 2, kReg, 2, 0, 0, 0, 0, 1, true, 3, 1, 0, 0, {}},
      {"registered while unregistering", 3, kReg, 2, 0, 0, 0, 1, 1, true, 4, 1, 0, 0, {"=1"}},
      {"registered from created", 1, kReg, 2, 0, 0, 0, 1, 1, true, 4, 1, 0, 0, {"=1"}},
      {"registered again: ignored", 4, kReg, 2, 0, 3, 6, 1, 1, true, 4, 0, 0, 0, {}},
      {"re-registration on WLAN in mode 3", 4, kReg, 2, 1, 3, 6, 1, 1, true, 4, 1, 0, 0, {"=1"}},
      {"re-registration off WLAN", 4, kReg, 2, 1, 3, 1, 1, 1, true, 4, 0, 0, 0, {}},
      {"re-registration in another mode", 4, kReg, 2, 1, 2, 6, 1, 1, true, 4, 0, 0, 0, {}},
      {"not registered: cleaned up at once", 4, kReg, 0, 0, 0, 0, 1, 1, true, 2, 0, 1, 1, {"=2"}},
      {"not registered, cleanup not done", 4, kReg, 0, 0, 0, 0, 1, 0, true, 3, 0, 1, 1, {}},
      {"not registered while unregistering", 3, kReg, 0, 0, 0, 0, 1, 1, true, 3, 0, 0, 0, {}},
      {"not registered from initialised", 2, kReg, 0, 0, 0, 0, 1, 1, true, 2, 0, 1, 1, {"=2"}},
      {"other registration status", 4, kReg, 1, 0, 0, 0, 1, 1, true, 4, 0, 0, 0, {}},
      {"registration without data", 2, kRegNoPayload, 0, 0, 0, 0, 1, 1, true, 2, 0, 0, 0, {}},
      {"low-power mode", 4, kMode, 6, 0, 0, 0, 1, 1, true, 3, 0, 1, 0, {}},
      {"online mode", 4, kMode, 5, 0, 0, 0, 1, 1, true, 4, 0, 0, 0, {}},
      {"other device event", 4, kOtherId, 0, 0, 0, 0, 1, 1, true, 4, 0, 0, 0, {}},
      {"not a device event", 2, kOtherType, 2, 0, 0, 0, 1, 1, true, 2, 0, 0, 0, {}},
      {"untagged: registered", 2, kReg, 2, 0, 0, 0, 1, 1, false, 4, 1, 0, 0, {}},
      {"untagged: not registered", 4, kReg, 0, 0, 0, 0, 1, 1, false, 2, 0, 1, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.services.clear();
    device_.rat = c.rat;
    config_.mode = c.opMode;
    RecordingEnabler tagged(kTag);
    RecordingEnabler untagged;
    RecordingEnabler& e = c.tagged ? tagged : untagged;
    e.SetState(c.from);
    e.regInitResult = c.regInitResult;
    e.forceResult = c.forceResult;
    IMS_DEV_REG_STATUS_DATA reg{c.value, nullptr, c.flag};
    IMS_DEV_OPRT_MODE_DATA mode{5, c.value};
    uint32_t rat[2] = {1, 6};
    int r = 0;
    switch (c.kind) {
      case kReg: r = Send(e, 1, eIMS_DEVICE_EVT_REG_STATUS, &reg); break;
      case kRegNoPayload: r = Send(e, 1, eIMS_DEVICE_EVT_REG_STATUS, nullptr); break;
      case kMode: r = Send(e, 1, eIMS_DEVICE_EVT_OPRT_MODE, &mode); break;
      case kOtherId: r = Send(e, 1, eIMS_DEVICE_EVT_RAT_CHANGE, rat); break;
      case kOtherType: r = Send(e, 5, eIMS_DEVICE_EVT_REG_STATUS, &reg); break;
    }
    EXPECT_EQ(1, r);
    EXPECT_EQ(c.to, e.GetEnablerState());
    EXPECT_EQ(c.to == 4, e.isRegistered() == 1);
    EXPECT_EQ(c.regInits, e.regInits);
    EXPECT_EQ(c.unRegs, e.unRegCleanups);
    EXPECT_EQ(c.forces, e.forceCleanups);
    std::vector<std::string> want;
    for (const std::string& s : c.services) want.push_back(kTag + s);
    EXPECT_EQ(want, device_.services);
  }
  RecordingEnabler e;
  EXPECT_EQ(0, e.IMS_EventHandler(nullptr));
}

TEST_F(EnablerTest, LowPowerModeCleansUpFinallyAfterTheGracePeriod) {
  unsigned baseCore = tymemlog_outstanding(TYMEMLOG_CAT_CORE);
  {
    RecordingEnabler e(kTag);
    e.SetState(4);
    SendMode(e, 6);
    EXPECT_EQ(1, e.unRegCleanups) << "released at once";
    EXPECT_EQ(3u, e.GetEnablerState());
    zuDplTestAdvanceClock(1999);
    EXPECT_EQ(0, e.forceCleanups);
    zuDplTestAdvanceClock(1);
    EXPECT_EQ(1, e.forceCleanups);
    EXPECT_EQ(2u, e.GetEnablerState());
    EXPECT_EQ((std::vector<std::string>{Closed()}), device_.services);

    // Registered again, then low power twice: the grace period counts from
    // the second event.
    SendReg(e, 2);
    EXPECT_EQ(4u, e.GetEnablerState());
    SendMode(e, 6);
    zuDplTestAdvanceClock(1500);
    SendMode(e, 6);
    EXPECT_EQ(3, e.unRegCleanups);
    zuDplTestAdvanceClock(1999);
    EXPECT_EQ(1, e.forceCleanups);
    zuDplTestAdvanceClock(1);
    EXPECT_EQ(2, e.forceCleanups);
    EXPECT_EQ(1u + baseCore, tymemlog_outstanding(TYMEMLOG_CAT_CORE)) << "one timer, kept";
  }
  EXPECT_EQ(baseCore, tymemlog_outstanding(TYMEMLOG_CAT_CORE)) << "the timer goes with the enabler";
  EXPECT_EQ(0u, tymemlog_anomalies());
}

TEST_F(EnablerTest, RegistrationWithinTheGracePeriodCancelsTheFinalCleanup) {
  RecordingEnabler e(kTag);
  e.SetState(4);
  SendMode(e, 6);
  zuDplTestAdvanceClock(1000);
  SendReg(e, 2);
  EXPECT_EQ(4u, e.GetEnablerState());
  EXPECT_EQ(1, e.regInits);
  zuDplTestAdvanceClock(5000);
  EXPECT_EQ(0, e.forceCleanups);
  EXPECT_EQ(4u, e.GetEnablerState());
  EXPECT_EQ((std::vector<std::string>{Opened()}), device_.services);
}

TEST_F(EnablerTest, EnablerDeletedDuringTheGracePeriodLeavesNoExpiryBehind) {
  bool deleted = false;
  auto* e = IMS_NEW(TYMEMLOG_CAT_CORE, RecordingEnabler, kTag);
  e->deleted = &deleted;
  e->SetState(4);
  SendMode(*e, 6);
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, e);
  EXPECT_TRUE(deleted);
  zuDplTestAdvanceClock(3000);  // would touch the deleted enabler under ASan
  EXPECT_TRUE(device_.services.empty());
}

TEST_F(EnablerTest, PostedDeviceEventsDriveTheEnablerOnTheTask) {
  RecordingEnabler e(kTag);
  e.EnablerBaseInit();
  IMS_DEV_REG_STATUS_DATA reg{2, nullptr, 0};
  ASSERT_EQ(1, IMSDevEvent::PostTo(&e, IMS_DEVICE_EVT{eIMS_DEVICE_EVT_REG_STATUS, &reg}));
  EXPECT_EQ(2u, e.GetEnablerState());
  RunAll();
  EXPECT_EQ(4u, e.GetEnablerState());
}

}  // namespace
