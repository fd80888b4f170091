// The device manager with the root object, driven through the platform's
// test kit: bring-up to an available service, loss and recovery, low-power
// mode, data connections, radio, domain selection, the data service, calls,
// modem settings and the card, and how every event reaches every listener.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "SingoConfig.h"
#include "ZUConfigurationHandler.h"
#include "device_doubles.h"

namespace {

using device_test::g_hostStatuses;

const unsigned kLteAccess[4] = {ZU_DCM_RAT_LTE, ZU_DCM_APN_TYPE_IMS, ZU_DCM_ADDR_IPV4, 0};

class DeviceConnTest : public DeviceTest {
 protected:
  // The root started and the managers made: capability discovery and the
  // shared SIP service manager without tag, chat and presence with theirs.
  void BringUpManagers() {
    HostStart();
    cd_ = Tagless();
    sip_ = Tagless();
    chat_ = Tagged(kChatTag);
    presence_ = Tagged(kPresenceTag);
    RunAll();
  }
  std::vector<ProbeEnabler*> All() const { return {cd_, sip_, chat_, presence_}; }
  void Register() {
    ASSERT_EQ(0, zuStackTestServiceAvailable(0, 0, kRegisteredTags));
    RunAll();
  }

  ProbeEnabler* cd_ = nullptr;
  ProbeEnabler* sip_ = nullptr;
  ProbeEnabler* chat_ = nullptr;
  ProbeEnabler* presence_ = nullptr;
};

TEST_F(DeviceConnTest, BringUpMakesEveryManagerAvailableOnceTheProfileIsConnected) {
  zuDplTestDcmSetOutcome(ZU_DCM_SIDE_WWAN, ZU_DCM_OUTCOME_DOWN);  // the connection waits for the test
  BringUpManagers();
  EXPECT_EQ((std::vector<unsigned>{1}), g_hostStatuses) << "no data service while the side is down";

  struct Step {
    const char* name;
    void (*act)();
    bool available;
    std::vector<unsigned> host;
  } steps[] = {
      {"access report", [] { zuStackTestGenericRegStatus(0, kLteAccess); }, false, {1}},
      {"data service ready", [] { zuDplTestDcmSysMessage(ZU_DCM_MSG_DATA_SERVICE_READY, nullptr); }, false, {1, 3}},
      {"registration success", [] { zuStackTestServiceAvailable(0, 0, kRegisteredTags); }, false, {1, 3}},
      {"profile connected", [] { zuDplTestDcmProfileMessage(ZU_DCM_SIDE_WWAN, ZU_DCM_MSG_CONNECTED); }, true,
       {1, 3}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    RunAll();
    for (ProbeEnabler* m : All()) EXPECT_EQ(s.available, m->Available());
    EXPECT_EQ(s.host, g_hostStatuses);
  }
  for (ProbeEnabler* m : {cd_, sip_, chat_}) {
    ASSERT_FALSE(m->Of(eIMS_DEVICE_EVT_REG_STATUS).empty());
    SeenEvent last = m->Of(eIMS_DEVICE_EVT_REG_STATUS).back();
    EXPECT_EQ(2u, last.a);
    EXPECT_EQ(kRegisteredTags, last.tags);
  }
  EXPECT_EQ((std::vector<uint32_t>{2}), presence_->RegStatuses()) << "its record's status";
  EXPECT_EQ(2u, Dev()->GetOverallStatus());
  EXPECT_EQ(0x400u, Dev()->GetRatMask()) << "LTE: bit 10";
  EXPECT_EQ(eIMS_DEV_NW_WWAN, Dev()->GetRecord(8)->eRegisteredNwType) << "on LTE the records register on WWAN";
  EXPECT_EQ(1, config_.initializes);
  EXPECT_GE(config_.appUpdates, 1);
}

TEST_F(DeviceConnTest, LossOfServiceMakesEveryManagerUnavailableAndANewRegistrationRecovers) {
  BringUpManagers();
  Register();
  for (ProbeEnabler* m : All()) ASSERT_TRUE(m->Available());
  ZuDcmProfile* profile = Dev()->GetWwanProfile();
  ASSERT_NE(nullptr, profile);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (ProbeEnabler* m : All()) m->seen.clear();
    zuStackTestServiceUnAvailable(0, ZU_REG_FAILURE_NO_RESPONSE, 408, "Request Timeout");
    RunAll();
    for (ProbeEnabler* m : All()) {
      EXPECT_FALSE(m->Available());
      EXPECT_EQ((std::vector<uint32_t>{0}), m->RegStatuses());
    }
    EXPECT_EQ(0u, Dev()->IsPDPConnectedWWAN());
    EXPECT_EQ(profile, Dev()->GetWwanProfile()) << "the profile is kept";

    Register();
    for (ProbeEnabler* m : All()) {
      EXPECT_TRUE(m->Available()) << "the connection was established again";
      EXPECT_EQ((std::vector<uint32_t>{0, 2}), m->RegStatuses());
    }
    EXPECT_EQ(1u, Dev()->IsPDPConnectedWWAN());
  }
  EXPECT_TRUE(config_.failures.empty()) << "reason 1 asks for no new configuration";
}

TEST_F(DeviceConnTest, FailureReasonsDecideOnNewConfigurationAndReRegistration) {
  HostStart();
  struct Case {
    int reason;
    bool http, reRegistration;
  } cases[] = {{ZU_REG_FAILURE_CONFIGURATION, true, false},
               {ZU_REG_FAILURE_CREDENTIALS, true, true},
               {ZU_REG_FAILURE_FINAL, true, true},
               {ZU_REG_FAILURE_NO_RESPONSE, false, true}};
  ASSERT_EQ(ZU_OPRT_MODE_ONLINE, Dev()->GetOprtMode());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    config_.failures.clear();
    Register();
    zuDplTestAdvanceClock(2000);  // any accumulator of earlier rounds is over
    zuStackTestServiceUnAvailable(0, c.reason, 403, "Forbidden");
    RunAll();
    EXPECT_EQ(c.http ? std::vector<int>{c.reason} : std::vector<int>{}, config_.failures);
    EXPECT_EQ(c.reRegistration, Dev()->GetRecord(8)->eState == eIMS_DEV_REG_ADD_PENDING);
  }
}

TEST_F(DeviceConnTest, PowerDownAndUpFollowTheLowPowerRules) {
  BringUpManagers();
  Register();
  for (ProbeEnabler* m : All()) m->seen.clear();

  zuStackTestRegistrationStatus(ZU_REG_STATUS_POWER_DOWN);
  RunAll();
  for (ProbeEnabler* m : All()) {
    ASSERT_EQ(1u, m->Of(eIMS_DEVICE_EVT_OPRT_MODE).size());
    EXPECT_EQ(5u, m->Of(eIMS_DEVICE_EVT_OPRT_MODE)[0].a);
    EXPECT_EQ(6u, m->Of(eIMS_DEVICE_EVT_OPRT_MODE)[0].b);
    EXPECT_EQ(uint32_t{eIMS_ENABLER_STATE_UNREG_IN_PROGRESS}, m->GetEnablerState());
  }
  zuDplTestAdvanceClock(IMSEnablerBase::kUnRegGraceMs - 1);
  for (ProbeEnabler* m : All()) EXPECT_EQ(uint32_t{eIMS_ENABLER_STATE_UNREG_IN_PROGRESS}, m->GetEnablerState());
  zuDplTestAdvanceClock(1);
  for (ProbeEnabler* m : All()) EXPECT_EQ(uint32_t{eIMS_ENABLER_STATE_INITIALISED}, m->GetEnablerState());

  zuStackTestRegistrationStatus(ZU_REG_STATUS_POWER_DOWN);  // the same mode again: nothing
  zuStackTestRegistrationStatus(ZU_REG_STATUS_POWER_UP);
  RunAll();
  for (ProbeEnabler* m : All()) {
    ASSERT_EQ(2u, m->Of(eIMS_DEVICE_EVT_OPRT_MODE).size());
    EXPECT_EQ(6u, m->Of(eIMS_DEVICE_EVT_OPRT_MODE)[1].a);
    EXPECT_EQ(5u, m->Of(eIMS_DEVICE_EVT_OPRT_MODE)[1].b);
    EXPECT_FALSE(m->Available()) << "online alone registers nothing";
  }
  EXPECT_EQ(uint32_t{eIMS_DEV_REG_ADD_PENDING}, Dev()->GetRecord(8)->eState) << "going online re-arms the records";

  zuStackTestRegistrationStatus(ZU_REG_STATUS_WAIT_UNPUBLISH);  // low power, without the same-mode check
  zuStackTestRegistrationStatus(ZU_REG_STATUS_WAIT_UNPUBLISH);
  RunAll();
  EXPECT_EQ(4u, cd_->Of(eIMS_DEVICE_EVT_OPRT_MODE).size());
  EXPECT_EQ(ZU_OPRT_MODE_LOW_POWER, Dev()->GetOprtMode());
}

TEST_F(DeviceConnTest, DataConnectionLifeCycle) {
  zuStackTestConfigAnswer(ZUConfigurationHandler::kProfileParameters, nullptr, 0);
  HostStart();
  EXPECT_EQ(nullptr, Dev()->GetWwanProfile());
  EXPECT_EQ(nullptr, Dev()->IMSDevGetDcmConnProfile(IMS_RCS_CD)) << "no profile before a registration";

  Register();
  ZuDcmProfile* first = Dev()->GetWwanProfile();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(Dev(), first->pUserData);
  EXPECT_STREQ("ims", Dev()->GetWwanProfileInfo()->szApn);
  EXPECT_EQ((std::vector<unsigned>{0}), config_.profileValues);
  EXPECT_EQ(first, Dev()->IMSDevGetDcmConnProfile(IMS_RCS_CD));
  EXPECT_EQ(first->uPdpId, Dev()->IMSDevGetPdpID(IMS_RCS_CD));
  char host[ZU_DPL_HOST_BUF_LEN] = {};
  EXPECT_EQ(1, Dev()->IMSDevGetLocalHost(IMS_RCS_CD, host));
  EXPECT_STREQ("127.0.0.1", host);
  EXPECT_EQ(0, Dev()->IMSDevGetLocalHost(IMS_RCS_CD, nullptr));
  EXPECT_EQ(nullptr, Dev()->IMSDevGetDcmConnProfile(21));

  // The network drops the connection: the profile goes, the next
  // registration report makes a new one.
  zuDplTestDcmProfileMessage(ZU_DCM_SIDE_WWAN, ZU_DCM_MSG_DISCONNECTED);
  RunAll();
  EXPECT_EQ(nullptr, Dev()->GetWwanProfile());
  EXPECT_EQ(0, Dev()->imsDevIsPDPConnected());
  Register();
  ASSERT_NE(nullptr, Dev()->GetWwanProfile());
  EXPECT_EQ(1u, Dev()->IsPDPConnectedWWAN());

  // An establishment that fails releases the profile as well.
  zuDplTestDcmProfileMessage(ZU_DCM_SIDE_WWAN, ZU_DCM_MSG_CONNECTION_LOST);
  RunAll();
  zuDplTestDcmSetOutcome(ZU_DCM_SIDE_WWAN, ZU_DCM_OUTCOME_FAIL);
  Register();
  EXPECT_EQ(nullptr, Dev()->GetWwanProfile());
  EXPECT_EQ(0u, Dev()->IsPDPConnectedWWAN());

  // An unanswered parameter request makes no profile.
  zuDplTestDcmSetOutcome(ZU_DCM_SIDE_WWAN, ZU_DCM_OUTCOME_UP);
  zuStackTestConfigAnswer(ZUConfigurationHandler::kProfileParameters, nullptr, -1);
  Register();
  EXPECT_EQ(nullptr, Dev()->GetWwanProfile());
}

TEST_F(DeviceConnTest, TheApnNameIsBoundedToTheAnswersField) {
  ZUConfigurationHandler::ProfileParameters answer{};
  answer.uAddressType = 1;
  memset(answer.arrApnName, 'a', sizeof answer.arrApnName);  // no NUL inside the field
  answer.uValue = 77;
  zuStackTestConfigAnswer(ZUConfigurationHandler::kProfileParameters, &answer, sizeof answer);
  HostStart();
  Register();
  ASSERT_NE(nullptr, Dev()->GetWwanProfile());
  EXPECT_EQ(std::string(56, 'a'), Dev()->GetWwanProfileInfo()->szApn);
  EXPECT_EQ((std::vector<unsigned>{77}), config_.profileValues);
}

TEST_F(DeviceConnTest, ProfileChoiceFollowsTheRecordThenTheConnectionsUp) {
  HostStart();
  EXPECT_EQ(nullptr, Dev()->IMSDevGetDcmConnProfile(IMS_RCS_CD)) << "no connection up";
  // Registered over WLAN first: capability discovery has no registered
  // network yet and takes the WLAN connection.
  ASSERT_EQ(0, zuStackTestServiceAvailable(1, 0, kRegisteredTags));
  RunAll();
  ZuDcmProfile* wlan = Dev()->GetWlanProfile();
  ASSERT_NE(nullptr, wlan);
  ASSERT_EQ(1u, Dev()->IsPDPConnectedWLAN());
  EXPECT_EQ(ZU_DCM_APN_TYPE_WLAN, wlan->stInfo.eApnType) << "the WLAN side";
  EXPECT_EQ(eIMS_DEV_NW_NONE, Dev()->GetRecord(IMS_RCS_CD)->eRegisteredNwType);
  EXPECT_EQ(wlan, Dev()->IMSDevGetDcmConnProfile(IMS_RCS_CD));
  EXPECT_EQ(wlan->uPdpId, Dev()->IMSDevGetPdpID(IMS_RCS_CD));

  // Then over WWAN: the record is registered there and keeps to WWAN,
  // although the WLAN connection is up as well.
  Register();
  ZuDcmProfile* wwan = Dev()->GetWwanProfile();
  ASSERT_NE(nullptr, wwan);
  EXPECT_EQ(eIMS_DEV_NW_WWAN, Dev()->GetRecord(IMS_RCS_CD)->eRegisteredNwType);
  EXPECT_EQ(wwan, Dev()->IMSDevGetDcmConnProfile(IMS_RCS_CD));
  EXPECT_EQ(wwan->uPdpId, Dev()->IMSDevGetPdpID(IMS_RCS_CD));
  EXPECT_NE(wlan->uPdpId, wwan->uPdpId);
}

TEST_F(DeviceConnTest, GenericReportsChangeTheRadioAndTheProfile) {
  BringUpManagers();
  struct Case {
    const char* name;
    int status;
    unsigned info[4];
    std::vector<std::pair<uint32_t, uint32_t>> ratEvents;  // cumulative
    uint32_t rat;
  } cases[] = {
      {"first LTE report", 0, {10, 1, 1, 0}, {{0, 10}}, 10},
      {"emergency APN", 0, {3, 3, 1, 0}, {{0, 10}}, 10},
      {"UMTS", 0, {3, 1, 1, 0}, {{0, 10}, {10, 3}}, 3},
      {"refused report", 1, {10, 1, 1, 0}, {{0, 10}, {10, 3}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zuStackTestGenericRegStatus(c.status, c.info);
    RunAll();
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const SeenEvent& e : cd_->Of(eIMS_DEVICE_EVT_RAT_CHANGE)) got.emplace_back(e.a, e.b);
    EXPECT_EQ(c.ratEvents, got);
    EXPECT_EQ(c.rat, Dev()->IMSDevGetCurrentRat());
  }
  EXPECT_EQ(3u, SingoConfig::GetInstance()->GetAccessType());

  // A new APN type replaces the profile at once while registered.
  const unsigned lte[4] = {10, 1, 1, 0};
  zuStackTestGenericRegStatus(0, lte);
  Register();
  ZuDcmProfile* old = Dev()->GetWwanProfile();
  ASSERT_NE(nullptr, old);
  unsigned oldId = old->uPdpId;
  const unsigned ipv6[4] = {10, 1, 2, 0};
  zuStackTestGenericRegStatus(0, ipv6);
  RunAll();
  ASSERT_NE(nullptr, Dev()->GetWwanProfile());
  EXPECT_NE(oldId, Dev()->GetWwanProfile()->uPdpId);
  EXPECT_EQ(2u, Dev()->GetWwanProfileInfo()->eAddrType);
}

TEST_F(DeviceConnTest, DomainSelectionGivesTheVoPSIndication) {
  BringUpManagers();
  cd_->seen.clear();
  struct Case {
    ZuDcmDomainSelInfo info;
    std::vector<uint32_t> vops;  // cumulative
  } cases[] = {{{9, 1, 1}, {1}}, {{9, 1, 0}, {1, 0}}, {{0, 0, 0}, {1, 0}}, {{9, 0, 1}, {1, 0}}, {{9, 3, 3}, {1, 0, 1}}};
  for (const Case& c : cases) {
    zuDplTestDcmSysMessage(ZU_DCM_MSG_DOMAIN_SELECTION, &c.info);
    RunAll();
    std::vector<uint32_t> got;
    for (const SeenEvent& e : cd_->Of(eIMS_DEVICE_EVT_DOMAIN_SEL_INFO)) got.push_back(e.a);
    EXPECT_EQ(c.vops, got);
  }
  zuDplTestDcmSysMessage(ZU_DCM_MSG_RAT_CHANGE, std::vector<uint32_t>{3}.data());
  RunAll();
  EXPECT_TRUE(cd_->Of(eIMS_DEVICE_EVT_RAT_CHANGE).empty()) << "message 4 is ignored";
}

TEST_F(DeviceConnTest, DataServiceReadyAndClosedReachEveryListenerAndTheHost) {
  BringUpManagers();
  g_hostStatuses.clear();
  cd_->seen.clear();
  zuDplTestDcmSysMessage(ZU_DCM_MSG_DATA_SERVICE_CLOSED, nullptr);
  zuDplTestDcmSysMessage(ZU_DCM_MSG_DATA_SERVICE_READY, nullptr);
  RunAll();
  EXPECT_EQ((std::vector<unsigned>{2, 3}), g_hostStatuses);
  std::vector<uint32_t> got;
  for (const SeenEvent& e : cd_->Of(eIMS_DEVICE_EVT_DATAD_STATUS)) got.push_back(e.a);
  EXPECT_EQ((std::vector<uint32_t>{14, 15}), got);
}

TEST_F(DeviceConnTest, CallEventsAreForwardedAndTypes20And21Acknowledged) {
  BringUpManagers();
  ASSERT_NE(0u, Dev()->GetCallCtrlHandle());
  struct Case {
    int type;
    uint32_t value;
    bool forwarded;
    int ackType;  // -1: none
    bool modeEvent;
  } cases[] = {
      {0, 0, true, -1, false},  {1, 0, true, -1, false},  {4, 0, true, -1, false},
      {7, 0, true, -1, false},  {16, 0, true, -1, false}, {22, 0, true, -1, false},
      {5, 0, false, -1, false}, {6, 0, false, -1, false}, {17, 0, false, -1, false},
      {19, 0, false, -1, false}, {23, 0, false, -1, false}, {20, 0, false, 20, false},
      {21, 5, false, 21, false}, {21, 6, false, 21, false}, {21, 2, false, 21, true},
  };
  unsigned token = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    chat_->seen.clear();
    int acksBefore = zuDplTestCallCtrlAcks(-1, nullptr, nullptr);
    ZuCallCtrlCbData data{};
    if (c.type == 20 || c.type == 21) {
      data.stAck.uValue = c.value;
      data.stAck.uAckToken = ++token;
    } else {
      snprintf(data.stParty.szParty, sizeof data.stParty.szParty, "sip:peer%d@example.net", c.type);
      data.aRaw[163] = static_cast<unsigned char>(c.type);
    }
    ASSERT_EQ(0, zuDplTestCallCtrlEvent(c.type, &data));
    RunAll();
    auto calls = chat_->Of(eIMS_DEVICE_EVT_CALL_CTRL);
    ASSERT_EQ(c.forwarded ? 1u : 0u, calls.size());
    if (c.forwarded) {
      EXPECT_EQ(static_cast<uint32_t>(c.type), calls[0].a);
      EXPECT_EQ(0, memcmp(calls[0].call.data(), &data, sizeof data)) << "the whole 164 bytes";
    }
    int acks = zuDplTestCallCtrlAcks(-1, nullptr, nullptr);
    if (c.ackType < 0) {
      EXPECT_EQ(acksBefore, acks);
    } else {
      ASSERT_EQ(acksBefore + 1, acks);
      int type = 0;
      unsigned got = 0;
      zuDplTestCallCtrlAcks(acks - 1, &type, &got);
      EXPECT_EQ(c.ackType, type);
      EXPECT_EQ(token, got);
    }
    EXPECT_EQ(c.modeEvent ? 1u : 0u, chat_->Of(eIMS_DEVICE_EVT_OPRT_MODE).size());
  }
}

TEST_F(DeviceConnTest, ModemSettingChangesReachEveryListener) {
  BringUpManagers();
  config_.regTestMode = 3;
  config_.voLTE = 0;
  for (eZu_ims_Config_items item : {ZU_IMS_CONFIG_IMS_REGISTRATION, ZU_IMS_CONFIG_IP_CALL, ZU_IMS_CONFIG_PRESENCE})
    ASSERT_EQ(1, zuDplTestNvChanged(item));
  RunAll();
  config_.readable = false;
  zuDplTestCaptureLog(1);
  zuDplTestNvChanged(ZU_IMS_CONFIG_IMS_REGISTRATION);
  RunAll();
  for (ProbeEnabler* m : All()) {
    std::vector<uint32_t> got;
    for (const SeenEvent& e : m->Of(eIMS_DEVICE_EVT_SETTING_CHANGE)) got.push_back(e.a);
    EXPECT_EQ((std::vector<uint32_t>{0, 11, 9, 0}), got);
  }
  EXPECT_EQ((std::vector<unsigned char>{3}), config_.storedTestModes);
  EXPECT_EQ((std::vector<int>{0}), config_.storedVoLTE);
  EXPECT_GE(zuDplTestLogFind("<RCS ALERT> IMSConfigMgr::OnModemNVChanged Unable to update NV Config"), 0);
}

TEST_F(DeviceConnTest, EveryEventReachesEveryListenerAsItsOwnCopyOnTheTask) {
  BringUpManagers();
  for (ProbeEnabler* m : All()) m->seen.clear();
  zuStackTestCardStatus(4);
  Dev()->RegistrationCardStatus(5);  // a direct call posts: nothing runs inside it
  for (ProbeEnabler* m : All()) EXPECT_TRUE(m->seen.empty());
  RunAll();
  std::vector<const void*> payloads;
  for (ProbeEnabler* m : All()) {
    auto cards = m->Of(eIMS_DEVICE_EVT_CARD_STATUS);
    ASSERT_EQ(2u, cards.size());
    EXPECT_EQ(9u, cards[0].a + cards[1].a) << "4 and 5";
    for (const SeenEvent& e : cards) {
      EXPECT_TRUE(e.onTask);
      payloads.push_back(e.param);
    }
  }
  std::sort(payloads.begin(), payloads.end());
  EXPECT_EQ(payloads.end(), std::adjacent_find(payloads.begin(), payloads.end())) << "one copy per listener";

  // A listener removed hears nothing more; one that cannot get its copy is
  // skipped while the others still get theirs.
  Dev()->IMSDevRemoveListener(sip_);
  zuDplTestFailAllocation(1);  // the first listener's payload
  zuStackTestCardStatus(6);
  RunAll();
  EXPECT_EQ(2u, sip_->Of(eIMS_DEVICE_EVT_CARD_STATUS).size());
  EXPECT_EQ(3u, chat_->Of(eIMS_DEVICE_EVT_CARD_STATUS).size());
  EXPECT_EQ(0, Dev()->IMSDevAddListener(nullptr));
  EXPECT_EQ(1, Dev()->IMSDevAddListener(chat_)) << "already listening: not twice";
  zuStackTestCardStatus(7);
  RunAll();
  EXPECT_EQ(4u, chat_->Of(eIMS_DEVICE_EVT_CARD_STATUS).size());
}

TEST_F(DeviceConnTest, WithoutConfigurationManagerTheDeviceDoesNotInitialise) {
  device_test::g_config = nullptr;
  StartTask();
  zuDplTestCaptureLog(1);
  EXPECT_EQ(0, Dev()->IMSDevInitialize());
  EXPECT_GE(zuDplTestLogFind("<RCS_DEV_ALERT> IMSDevice : configMgr should be passed by RCS Stack"), 0);
  EXPECT_EQ(0u, Dev()->GetCallCtrlHandle());
  device_test::g_config = &config_;
  EXPECT_EQ(1, Dev()->IMSDevInitialize());
  unsigned handle = Dev()->GetCallCtrlHandle();
  EXPECT_NE(0u, handle);
  EXPECT_EQ(1, Dev()->IMSDevInitialize()) << "once only";
  EXPECT_EQ(handle, Dev()->GetCallCtrlHandle());
}

}  // namespace
