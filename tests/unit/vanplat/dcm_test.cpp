// Data connections and radio: the default sequence, each outcome, the radio
// answers and the withdrawal of queued messages.
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit_fixture.h"
#include "zu_dcm.h"

namespace {

struct SysEvent {
  int msg;
  bool hasInfo;
  uint32_t rat;
  ZuDcmDomainSelInfo domain;
};

struct ProfileEvent {
  int msg;
  ZuDcmProfile* profile;
  unsigned state;  // the profile's state as the callback sees it
};

class DcmTest : public KitTest {
 protected:
  static void OnSys(eDCM_MSG msg, void* ud, void* info) {
    auto* self = static_cast<DcmTest*>(ud);
    SysEvent e{msg, info != nullptr, 0, {}};
    if (info && msg == ZU_DCM_MSG_RAT_CHANGE) std::memcpy(&e.rat, info, sizeof e.rat);
    if (info && msg == ZU_DCM_MSG_DOMAIN_SELECTION) std::memcpy(&e.domain, info, sizeof e.domain);
    std::lock_guard lock(self->mu);
    self->sys.push_back(e);
    self->sysOnTask = self->sysOnTask && zuDplIsInDplContext();
  }
  static void OnProfile(eDCM_MSG msg, ZuDcmProfile* p, void* info) {
    auto* self = static_cast<DcmTest*>(p->pUserData);
    EXPECT_EQ(nullptr, info);
    self->prof.push_back(ProfileEvent{msg, p, p->eState});
  }

  static ZuDcmProfileInfo Info(unsigned rat, unsigned apnType) {
    ZuDcmProfileInfo i;
    std::memset(&i, 0, sizeof i);
    i.eRat = rat;
    std::strcpy(i.szApn, "ims");
    i.eApnType = apnType;
    i.eAddrType = ZU_DCM_ADDR_IPV4;
    return i;
  }

  ZuDcmProfile* Create(unsigned rat = ZU_DCM_RAT_LTE, unsigned apnType = ZU_DCM_APN_TYPE_IMS,
                       unsigned* pdpId = nullptr) {
    ZuDcmProfileInfo info = Info(rat, apnType);
    unsigned id = 0;
    ZuDcmProfile* p = zuDcmCreateProfile(&info, &OnProfile, &id);
    if (p) p->pUserData = this;
    if (pdpId) *pdpId = id;
    return p;
  }

  std::vector<int> SysMessages() {
    std::vector<int> m;
    for (const SysEvent& e : sys) m.push_back(e.msg);
    return m;
  }
  std::vector<int> ProfileMessages() {
    std::vector<int> m;
    for (const ProfileEvent& e : prof) m.push_back(e.msg);
    return m;
  }
  void Run() { zuDplTestRunUntilIdle(1000); }

  std::mutex mu;
  std::vector<SysEvent> sys;
  bool sysOnTask = true;
  std::vector<ProfileEvent> prof;
};

TEST_F(DcmTest, DefaultSequence) {
  StartManual();
  ASSERT_EQ(0, zuDcmRegSysInfo(&OnSys, this));
  EXPECT_TRUE(sys.empty());  // posted, never inline
  Run();
  ASSERT_EQ(std::vector<int>{ZU_DCM_MSG_DATA_SERVICE_READY}, SysMessages());
  EXPECT_FALSE(sys[0].hasInfo);

  unsigned pdp1 = 0, pdp2 = 0;
  ZuDcmProfile* p = Create(ZU_DCM_RAT_LTE, ZU_DCM_APN_TYPE_IMS, &pdp1);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1u, pdp1);
  EXPECT_EQ(1u, p->uPdpId);
  EXPECT_STREQ("ims", p->stInfo.szApn);
  ASSERT_EQ(0, zuDcmEstablishPDPConnection(p));
  EXPECT_TRUE(prof.empty());
  Run();
  ASSERT_EQ(std::vector<int>{ZU_DCM_MSG_CONNECTED}, ProfileMessages());
  EXPECT_EQ(p, prof[0].profile);
  EXPECT_EQ(unsigned{ZU_DCM_STATE_CONNECTED}, prof[0].state);

  char host[ZU_DPL_HOST_BUF_LEN];
  EXPECT_EQ(1, zuDplGetLocalHost(host, p));
  EXPECT_STREQ("127.0.0.1", host);

  // A request on a connected profile gets its one outcome again.
  ASSERT_EQ(0, zuDcmEstablishPDPConnection(p));
  Run();
  EXPECT_EQ((std::vector<int>{0, 0}), ProfileMessages());

  ZuDcmProfile* second = Create(ZU_DCM_RAT_LTE, ZU_DCM_APN_TYPE_IMS, &pdp2);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(2u, pdp2);
  EXPECT_EQ(0, zuDcmDeleteProfile(second));
  EXPECT_EQ(0, zuDcmDeleteProfile(p));
  EXPECT_EQ(13, zuDcmDeleteProfile(p));
  EXPECT_EQ(SysMessages().size(), 1u);
}

TEST_F(DcmTest, EachOutcome) {
  struct Case {
    const char* setting;  // dcm.wwan or dcm.wlan
    const char* value;
    unsigned rat, apnType;
    std::vector<int> afterRequest;
    unsigned state;
  } cases[] = {
      {"dcm.wwan", "up", ZU_DCM_RAT_LTE, ZU_DCM_APN_TYPE_IMS, {0}, ZU_DCM_STATE_CONNECTED},
      {"dcm.wwan", "fail", ZU_DCM_RAT_LTE, ZU_DCM_APN_TYPE_IMS, {2}, ZU_DCM_STATE_IDLE},
      {"dcm.wwan", "down", ZU_DCM_RAT_LTE, ZU_DCM_APN_TYPE_IMS, {}, ZU_DCM_STATE_CONNECTING},
      {"dcm.wlan", "up", ZU_DCM_RAT_WLAN, ZU_DCM_APN_TYPE_IMS, {0}, ZU_DCM_STATE_CONNECTED},
      {"dcm.wlan", "fail", ZU_DCM_RAT_LTE, ZU_DCM_APN_TYPE_WLAN, {2}, ZU_DCM_STATE_IDLE},
      {"dcm.wlan", "down", ZU_DCM_RAT_WLAN_2, ZU_DCM_APN_TYPE_IMS, {}, ZU_DCM_STATE_CONNECTING},
      // The other side's setting does not matter.
      {"dcm.wlan", "fail", ZU_DCM_RAT_LTE, ZU_DCM_APN_TYPE_IMS, {0}, ZU_DCM_STATE_CONNECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + "=" + c.value + " rat " + std::to_string(c.rat));
    zuDplTestReset();
    prof.clear();
    zuDplTestSetSetting(c.setting, c.value);
    StartManual();
    ZuDcmProfile* p = Create(c.rat, c.apnType);
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(0, zuDcmEstablishPDPConnection(p));
    Run();
    EXPECT_EQ(c.afterRequest, ProfileMessages());
    EXPECT_EQ(c.state, p->eState);
    if (c.afterRequest.empty()) {
      // The connection comes up when the test raises it, on that side only.
      int side = std::string(c.setting) == "dcm.wlan" ? ZU_DCM_SIDE_WLAN : ZU_DCM_SIDE_WWAN;
      EXPECT_EQ(0, zuDplTestDcmProfileMessage(1 - side, ZU_DCM_MSG_CONNECTED));
      EXPECT_EQ(1, zuDplTestDcmProfileMessage(side, ZU_DCM_MSG_CONNECTED));
      Run();
      EXPECT_EQ(std::vector<int>{ZU_DCM_MSG_CONNECTED}, ProfileMessages());
      EXPECT_EQ(unsigned{ZU_DCM_STATE_CONNECTED}, p->eState);
    }
  }
}

TEST_F(DcmTest, KitOutcomeAndLostConnection) {
  StartManual();
  ASSERT_EQ(0, zuDplTestDcmSetOutcome(ZU_DCM_SIDE_WWAN, ZU_DCM_OUTCOME_FAIL));
  ZuDcmProfile* p = Create();
  zuDcmEstablishPDPConnection(p);
  Run();
  ASSERT_EQ(0, zuDplTestDcmSetOutcome(ZU_DCM_SIDE_WWAN, ZU_DCM_OUTCOME_UP));
  zuDcmEstablishPDPConnection(p);
  Run();
  EXPECT_EQ(1, zuDplTestDcmProfileMessage(ZU_DCM_SIDE_WWAN, ZU_DCM_MSG_CONNECTION_LOST));
  Run();
  EXPECT_EQ((std::vector<int>{2, 0, 3}), ProfileMessages());
  EXPECT_EQ(unsigned{ZU_DCM_STATE_IDLE}, p->eState);
  EXPECT_EQ(-1, zuDplTestDcmProfileMessage(ZU_DCM_SIDE_WWAN, 7));
  EXPECT_EQ(-1, zuDplTestDcmSetOutcome(2, ZU_DCM_OUTCOME_UP));
}

TEST_F(DcmTest, WwanDownGivesNoDataServiceReady) {
  zuDplTestSetSetting("dcm.wwan", "down");
  StartManual();
  zuDcmRegSysInfo(&OnSys, this);
  Run();
  EXPECT_TRUE(sys.empty());
  ASSERT_EQ(0, zuDplTestDcmSysMessage(ZU_DCM_MSG_DATA_SERVICE_CLOSED, nullptr));
  Run();
  EXPECT_EQ(std::vector<int>{ZU_DCM_MSG_DATA_SERVICE_CLOSED}, SysMessages());
}

// Nothing reaches a callback after a delete, a release or a de-registration,
// queued messages included.
TEST_F(DcmTest, NothingAfterDeleteReleaseOrDeregistration) {
  StartManual();
  ZuDcmProfile* a = Create();
  ZuDcmProfile* b = Create();
  zuDcmEstablishPDPConnection(a);
  zuDcmEstablishPDPConnection(b);
  EXPECT_EQ(0, zuDcmDeleteProfile(a));
  EXPECT_EQ(0, zuDcmReleasePDPConnection(b));
  Run();
  EXPECT_TRUE(prof.empty());
  EXPECT_EQ(unsigned{ZU_DCM_STATE_IDLE}, b->eState);
  EXPECT_EQ(13, zuDcmEstablishPDPConnection(a));
  zuDcmDeleteProfile(b);

  zuDcmRegSysInfo(&OnSys, this);  // message 15 queued
  zuDcmGetIMSPrefInfo();          // message 7 queued
  EXPECT_EQ(0, zuDcmRegSysInfo(nullptr, nullptr));
  Run();
  EXPECT_TRUE(sys.empty());
  EXPECT_EQ(1, zuDplTestDcmSysMessage(ZU_DCM_MSG_DATA_SERVICE_READY, nullptr));  // no registration

  // A new registration replaces the old one and drops what it had queued.
  DcmTest* other = this;
  zuDcmRegSysInfo(&OnSys, nullptr);
  zuDcmRegSysInfo(&OnSys, other);
  Run();
  EXPECT_EQ(std::vector<int>{ZU_DCM_MSG_DATA_SERVICE_READY}, SysMessages());
}

TEST_F(DcmTest, RadioAnswers) {
  StartManual();
  zuDcmRegSysInfo(&OnSys, this);
  Run();
  sys.clear();

  struct Case {
    unsigned rat;
    int vops;  // -1: leave as is
    int servingRc;
    ZuDcmDomainSelInfo domain;
    unsigned mask;
  } cases[] = {
      {ZU_DCM_RAT_LTE, -1, 0, {9, 1, 1}, 1u << 10},
      {ZU_DCM_RAT_LTE, 0, 0, {9, 1, 0}, 1u << 10},
      {ZU_DCM_RAT_UMTS, 1, 0, {0, 0, 0}, 1u << 3},
      {ZU_DCM_RAT_WLAN, 1, 0, {0, 0, 0}, 1u << 4},
      {ZU_DCM_RAT_NONE, 1, 2, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rat " + std::to_string(c.rat));
    sys.clear();
    ASSERT_EQ(0, zuDplTestDcmSetRat(c.rat));
    if (c.vops >= 0) zuDplTestDcmSetVoPS(static_cast<unsigned>(c.vops));
    eDCM_RAT rat = ZU_DCM_RAT_GSM;
    EXPECT_EQ(c.servingRc, zuDcmGetServingSystem(&rat));
    EXPECT_EQ(c.rat, static_cast<unsigned>(rat));
    EXPECT_EQ(c.mask, zuDcmGetRatMask());
    ASSERT_EQ(0, zuDcmGetIMSPrefInfo());
    Run();
    ASSERT_EQ((std::vector<int>{ZU_DCM_MSG_RAT_CHANGE, ZU_DCM_MSG_DOMAIN_SELECTION}), SysMessages());
    EXPECT_EQ(c.rat, sys[0].rat);
    EXPECT_EQ(c.domain.uServingSystem, sys[1].domain.uServingSystem);
    EXPECT_EQ(c.domain.uCallType, sys[1].domain.uCallType);
    EXPECT_EQ(c.domain.uImsPref, sys[1].domain.uImsPref);
  }
  ASSERT_EQ(0, zuDplTestDcmSetRatMask(0x30));
  EXPECT_EQ(0x30u, zuDcmGetRatMask());

  ZuDcmDomainSelInfo injected{9, 1, 0};
  sys.clear();
  ASSERT_EQ(0, zuDplTestDcmSysMessage(ZU_DCM_MSG_DOMAIN_SELECTION, &injected));
  Run();
  ASSERT_EQ(1u, sys.size());
  EXPECT_EQ(9u, sys[0].domain.uServingSystem);
  EXPECT_EQ(0u, sys[0].domain.uImsPref);
}

TEST_F(DcmTest, RadioSettings) {
  zuDplTestSetSetting("dcm.rat", "3");
  zuDplTestSetSetting("dcm.rat_mask", "7");
  StartManual();
  eDCM_RAT rat;
  EXPECT_EQ(0, zuDcmGetServingSystem(&rat));
  EXPECT_EQ(ZU_DCM_RAT_UMTS, rat);
  EXPECT_EQ(7u, zuDcmGetRatMask());
  EXPECT_EQ(13, zuDcmGetServingSystem(nullptr));
}

TEST_F(DcmTest, LocalHost) {
  struct Case {
    const char* wwanSetting;
    const char* wlanSetting;
    const char* kitWwan;
    const char* kitWlan;
    unsigned rat;  // WLAN side for RAT 4
    int rc;
    const char* text;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, ZU_DCM_RAT_LTE, 1, "127.0.0.1"},
      {"[fe80::1%eth0]", nullptr, nullptr, nullptr, ZU_DCM_RAT_LTE, 2, "fe80::1"},
      {"10.0.0.1", nullptr, nullptr, nullptr, ZU_DCM_RAT_WLAN, 1, "10.0.0.1"},  // WLAN follows WWAN
      {"10.0.0.1", "2001:db8::2", nullptr, nullptr, ZU_DCM_RAT_WLAN, 2, "2001:db8::2"},
      {"10.0.0.1", "2001:db8::2", nullptr, nullptr, ZU_DCM_RAT_LTE, 1, "10.0.0.1"},
      {"10.0.0.1", nullptr, "10.0.0.9", nullptr, ZU_DCM_RAT_WLAN, 1, "10.0.0.9"},
      {"10.0.0.1", "10.0.0.2", "10.0.0.9", "[::1]", ZU_DCM_RAT_WLAN, 2, "::1"},
      {"host.example", nullptr, nullptr, nullptr, ZU_DCM_RAT_LTE, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zuDplTestReset();
    if (c.wwanSetting) zuDplTestSetSetting("net.local_address", c.wwanSetting);
    if (c.wlanSetting) zuDplTestSetSetting("net.wlan_local_address", c.wlanSetting);
    StartManual();
    if (c.kitWwan) zuDplTestSetLocalAddress(ZU_DCM_SIDE_WWAN, c.kitWwan);
    if (c.kitWlan) zuDplTestSetLocalAddress(ZU_DCM_SIDE_WLAN, c.kitWlan);
    ZuDcmProfile* p = Create(c.rat);
    ASSERT_NE(nullptr, p);
    char host[ZU_DPL_HOST_BUF_LEN];
    std::memset(host, 'x', sizeof host);
    EXPECT_EQ(c.rc, zuDplGetLocalHost(host, p));
    EXPECT_STREQ(c.text, host);
  }
  char host[ZU_DPL_HOST_BUF_LEN];
  EXPECT_EQ(0, zuDplGetLocalHost(host, nullptr));
  EXPECT_EQ(0, zuDplGetLocalHost(nullptr, Create()));
}

TEST_F(DcmTest, CreateFailures) {
  StartManual();
  ZuDcmProfileInfo info = Info(ZU_DCM_RAT_LTE, ZU_DCM_APN_TYPE_IMS);
  unsigned id = 0;
  EXPECT_EQ(nullptr, zuDcmCreateProfile(nullptr, &OnProfile, &id));
  EXPECT_EQ(nullptr, zuDcmCreateProfile(&info, nullptr, &id));
  EXPECT_EQ(nullptr, zuDcmCreateProfile(&info, &OnProfile, nullptr));
  zuDplTestFailNext(ZU_KIT_OP_DCM_CREATE_PROFILE, 1);
  EXPECT_EQ(nullptr, zuDcmCreateProfile(&info, &OnProfile, &id));
  zuDplTestFailAllocation(1);
  EXPECT_EQ(nullptr, zuDcmCreateProfile(&info, &OnProfile, &id));
  zuDplTestFailNext(ZU_KIT_OP_DCM_GET_SERVING_SYSTEM, 1);
  eDCM_RAT rat;
  EXPECT_EQ(2, zuDcmGetServingSystem(&rat));
  // An unterminated name is kept as a text.
  std::memset(info.szApn, 'a', sizeof info.szApn);
  ZuDcmProfile* p = zuDcmCreateProfile(&info, &OnProfile, &id);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1u, id);  // the failed attempts took no id
  EXPECT_EQ(sizeof info.szApn - 1, std::strlen(p->stInfo.szApn));
}

// On the threaded task: the kit changes the radio from the test thread and
// the messages reach the callback on the task. Task-only calls made from
// another thread raise the assertion and fail.
TEST_F(DcmTest, ThreadedKitAndOffTaskCalls) {
  StartThreaded();
  ASSERT_EQ(1, zuDplSwitchToDplContext(
                   [](void* self) { zuDcmRegSysInfo(&DcmTest::OnSys, self); }, this));
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  for (unsigned rat : {3u, 10u, 13u}) zuDplTestDcmSetRat(rat);
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(4u, sys.size());
    EXPECT_EQ(ZU_DCM_MSG_DATA_SERVICE_READY, sys[0].msg);
    EXPECT_EQ(3u, sys[1].rat);
    EXPECT_EQ(10u, sys[2].rat);
    EXPECT_EQ(13u, sys[3].rat);
    EXPECT_TRUE(sysOnTask);
  }
  int asserts = zuDplTestAssertCount();
  ZuDcmProfileInfo info = Info(ZU_DCM_RAT_LTE, ZU_DCM_APN_TYPE_IMS);
  unsigned id;
  EXPECT_EQ(nullptr, zuDcmCreateProfile(&info, &OnProfile, &id));
  eDCM_RAT rat;
  EXPECT_EQ(2, zuDcmGetServingSystem(&rat));
  EXPECT_EQ(asserts + 2, zuDplTestAssertCount());
}

}  // namespace
