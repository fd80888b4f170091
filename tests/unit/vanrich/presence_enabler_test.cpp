// The presence enabler's device side and host calls on the virtual clock:
// the publish gates and trigger types per operator mode and radio, VoPS,
// the listener rules (NULL slots skipped), a failed set-up that must not
// report the service available, release and registration again, the OMA-DM
// item table, request ids, the retry limit, disabling and re-enabling, the
// power-up guard timer and the calls not served yet.
#include "presence_doubles.h"

namespace {

using prestest::MonitorCalls;
using prestest::PresenceTest;
using prestest::PresHost;

constexpr uint8_t KRCSCAPABILITIES::*kIm = &KRCSCAPABILITIES::bImSupported;

class PresenceEnabler : public PresenceTest {
 protected:
  void SetUp() override {
    PresenceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(nullptr, StartPresence());
  }
  IMSConfigMgr* Cfg() const { return IMSConfigMgr::PeekInstance(); }
  // The registration reports a new access (the device's RAT source).
  void Rat(unsigned rat) {
    const unsigned info[4] = {rat, 0, 0, 0};
    zuStackTestGenericRegStatus(0, info);
    Run();
  }
  void StoreDm(uint32_t mask, uint8_t wifi) {
    ZuConfigGroupRequest r{};
    r.eItemId = ZU_IMS_CONFIG_OMA_DM;
    memcpy(r.payload + 4, &mask, sizeof mask);
    r.payload[8] = wifi;
    ASSERT_EQ(0, zudpl_set_config_group_value(&r));
    zuDplTestNvChanged(ZU_IMS_CONFIG_OMA_DM);
    Run();
  }
  size_t Mark() const { return MonitorCalls().size(); }
  static std::vector<std::string> Since(size_t mark) {
    auto all = MonitorCalls();
    return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
  }
};

TEST_F(PresenceEnabler, RegistrationMakesItAvailableAndAsksForAPublication) {
  EXPECT_EQ(eIMSP_STATE_REGISTERED, enabler_->GetIMSPState());
  EXPECT_EQ(ePRES_NET_STATE_LTE, enabler_->GetNetState());
  EXPECT_EQ(eIMS_ENABLER_STATE_SERVICE_AVAILABLE, enabler_->GetPresenceEnablerState());
  EXPECT_EQ((std::vector<std::string>{"unavailable", "available", "trigger"}), host_.Slots())
      << "unavailable until registered; on LTE the trigger waits for the VoPS answer";
  EXPECT_EQ((std::vector<uint32_t>{KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_ENABLED}), host_.Triggers());
  // A second table hears available at once and, before the first PUBLISH
  // 200, a trigger goes to every table.
  PresHost second;
  zuDplTestDcmSetVoPS(0);
  ASSERT_EQ(1, enabler_->AddListener(&second.table, &second));
  Run();
  EXPECT_EQ((std::vector<std::string>{"available", "trigger"}), second.Slots());
  EXPECT_EQ((std::vector<uint32_t>{KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_DISABLED}), second.Triggers());
  EXPECT_EQ(2u, host_.Triggers().size());
  EXPECT_EQ(1, enabler_->RemoveListener(&second.table));
  EXPECT_EQ(0, enabler_->RemoveListener(&second.table)) << "a table no longer registered";
}

TEST_F(PresenceEnabler, GatesAndTriggerTypesPerModeAndRadio) {
  struct Case {
    const char* name;
    unsigned mode;
    unsigned rat;
    uint8_t wifi;  // Wi-Fi calling status
    std::vector<uint32_t> triggers;
    bool canPublish;
  };
  const std::vector<Case> cases = {
      {"Pelmar eHRPD", eIMS_OPRT_MODE_PELMAR, 9, 2, {KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_EHRPD}, true},
      {"Pelmar 3G: not a presence network", eIMS_OPRT_MODE_PELMAR, 3, 2, {}, false},
      {"Pelmar IWLAN: no trigger on the RAT change", eIMS_OPRT_MODE_PELMAR, 6, 2, {}, true},
      {"Norvane 3G", eIMS_OPRT_MODE_NORVANE, 3, 2, {KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_3G}, true},
      {"Norvane 2G", eIMS_OPRT_MODE_NORVANE, 1, 2, {KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_2G}, true},
      {"Norvane HSPA", eIMS_OPRT_MODE_NORVANE, 13, 2, {KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_HSPAPLUS}, true},
      {"Norvane IWLAN", eIMS_OPRT_MODE_NORVANE, 6, 2, {KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_IWLAN}, true},
      {"ZNT IWLAN without Wi-Fi calling", eIMS_OPRT_MODE_ZNT, 6, 2, {}, false},
      {"ZNT IWLAN with Wi-Fi calling", eIMS_OPRT_MODE_ZNT, 6, 1, {KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_IWLAN}, true},
      {"ZNT 3G", eIMS_OPRT_MODE_ZNT, 3, 1, {}, false},
      {"ZNT LTE", eIMS_OPRT_MODE_ZNT, 10, 1, {KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_ENABLED}, true},
      {"other mode", eIMS_OPRT_MODE_OTHER, 9, 1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Park on a RAT no case uses, where no mode triggers.
    Cfg()->m_RcsCfg.eOperationMode = eIMS_OPRT_MODE_OTHER;
    Rat(14);
    Cfg()->m_RcsCfg.eOperationMode = c.mode;
    Cfg()->m_ucWiFiCallingStatus = c.wifi;
    host_.Clear();
    Rat(c.rat);
    EXPECT_EQ(c.triggers, host_.Triggers());
    EXPECT_EQ(c.canPublish, enabler_->imspCanPublish());
  }
  // In a mode without presence nothing is published.
  Cfg()->m_RcsCfg.eOperationMode = eIMS_OPRT_MODE_OTHER;
  host_.Clear();
  EXPECT_EQ(KRCS_FAILURE, Publish({kIm}));
  auto st = host_.Slot("status");
  ASSERT_EQ(1u, st.size());
  EXPECT_EQ(1u, st[0].status);
  EXPECT_EQ(0u, st[0].requestId);
}

TEST_F(PresenceEnabler, NullListenerSlotsAreSkipped) {
  KRCS_PRES_LISTENER empty{};
  ASSERT_EQ(1, enabler_->AddListener(&empty, nullptr));
  zuDplTestDcmSetVoPS(1);
  Rat(9);   // a trigger
  Rat(10);  // a VoPS answer
  EXPECT_EQ(0, Publish({kIm}));  // a command status and a PUBLISH
  EXPECT_EQ(1, enabler_->DoForceCleanup());
  EXPECT_EQ(0, enabler_->RemoveListener(nullptr));
  EXPECT_EQ(0, enabler_->AddListener(nullptr, nullptr));
  EXPECT_EQ(1, enabler_->RemoveListener(&empty));
}

TEST_F(PresenceEnabler, ReleaseAndRegistrationAgain) {
  host_.Clear();
  zuStackTestServiceUnAvailable(0, 1, 408, "Request Timeout");
  Run();
  EXPECT_EQ(eIMSP_STATE_DISABLED, enabler_->GetIMSPState());
  EXPECT_EQ((std::vector<std::string>{"unavailable"}), host_.Slots());
  EXPECT_EQ(KRCS_FAILURE, Publish({kIm}));
  EXPECT_EQ(nullptr, enabler_->GetSvcMgr()) << "the SIP layer went with the processor";
  host_.Clear();
  zuStackTestServiceAvailable(0, 0, "");
  Run();
  EXPECT_EQ(eIMSP_STATE_REGISTERED, enabler_->GetIMSPState());
  EXPECT_EQ((std::vector<std::string>{"available", "trigger"}), host_.Slots());
  EXPECT_EQ(1, enabler_->IsPublishRegardless()) << "the first publication after a registration always goes";
}

TEST_F(PresenceEnabler, OmaDmItemTable) {
  struct Case {
    const char* name;
    uint32_t mask;
    std::vector<uint32_t> triggers;
    std::vector<std::string> monitor;
    bool canPublish;
  };
  // Masks: bit 0 enabled, 1 VoLTE, 2 video (LVC), 3 capability exchange (EAB).
  const Case cases[] = {
      {"all on: nothing changes", 0x0F, {}, {}, true},
      {"EAB off: withdrawn (nothing published yet)", 0x07, {}, {"UNPUBLISH 953"}, false},
      {"EAB on again: a trigger", 0x0F, {KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_ENABLED}, {}, true},
      {"video off alone: a trigger", 0x0B, {KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_ENABLED}, {}, true},
      {"VoLTE off: withdrawn, no longer publishing", 0x09, {}, {"UNPUBLISH 953"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.Clear();
    size_t mark = Mark();
    StoreDm(c.mask, 2);
    EXPECT_EQ(c.triggers, host_.Triggers());
    EXPECT_EQ(c.monitor, Since(mark));
    EXPECT_EQ(c.canPublish, enabler_->imspCanPublish());
  }
}

TEST_F(PresenceEnabler, RequestIdsNeverHaveZeroLowBits) {
  struct Case {
    uint16_t counter;
    uint32_t range;
    uint32_t id;
  };
  for (const Case& c : {Case{0, eIMSP_REQ_PUBLISH, 0x10001}, Case{0xFFFE, eIMSP_REQ_PUBLISH, 0x1FFFF},
                        Case{0xFFFF, eIMSP_REQ_PUBLISH, 0x10001}, Case{5, eIMSP_REQ_UNPUBLISH, 0x40006},
                        Case{5, eIMSP_REQ_CONTACT, 0x80006}, Case{0xFFFF, eIMSP_REQ_LIST, 0x100001},
                        Case{5, 4, 0}}) {
    SCOPED_TRACE(c.counter);
    enabler_->SetRequestCounter(c.counter);
    EXPECT_EQ(c.id, enabler_->IMSP_GetRequestID(c.range));
  }
  EXPECT_EQ(5, enabler_->GetRequestCounter()) << "an unknown range leaves the counter";
}

TEST_F(PresenceEnabler, RetryLimitFollowsThePublishTimerOnLte) {
  struct Case {
    int publishTimer;
    unsigned rat;
    uint8_t limit;
  };
  for (const Case& c : {Case{1200, 10, 3}, Case{121, 10, 29}, Case{120, 10, 0}, Case{3601, 10, 0},
                        Case{1200, 9, 3} /* eHRPD while provisioning at power-up */, Case{1200, 3, 0},
                        Case{-5, 10, 0}}) {
    SCOPED_TRACE(std::to_string(c.publishTimer) + " on " + std::to_string(c.rat));
    int32_t v = c.publishTimer;
    ASSERT_EQ(0, Cfg()->RcsConfig_SetXMLConfig(eRcsXml_PRESENCE_PublishTimer, &v, sizeof v));
    Rat(c.rat);
    enabler_->imspUpdateMaxRetryCount();
    EXPECT_EQ(c.limit, enabler_->GetMaxRetryCount());
  }
}

TEST_F(PresenceEnabler, DisabledUntilOneOfItsWaysBack) {
  enabler_->imspDisablePresence();
  EXPECT_FALSE(enabler_->imspCanPublish());
  EXPECT_EQ(KRCS_FAILURE, Publish({kIm}));
  EXPECT_EQ(KRCS_SUCCESS, enabler_->ReenableService());
  EXPECT_TRUE(enabler_->imspCanPublish());
  EXPECT_EQ(KRCS_SUCCESS, Publish({kIm}));

  // The capability exchange switched on again through OMA-DM.
  StoreDm(0x07, 2);
  enabler_->imspDisablePresence();
  StoreDm(0x0F, 2);
  EXPECT_EQ(1, enabler_->IsPresenceEnabled());

  // A change of the provisioning in the presence item.
  enabler_->imspDisablePresence();
  IMSConfigMgr* cfg = Cfg();
  IMSPresenceConfigItem item = cfg->m_PresCfg;
  for (uint8_t provisioned : {0, 1}) {
    item.iVolteProvisioningStatus = provisioned;
    ZuConfigGroupRequest r{};
    r.eItemId = ZU_IMS_CONFIG_PRESENCE;
    memcpy(r.payload, &item, sizeof item);
    ASSERT_EQ(0, zudpl_set_config_group_value(&r));
    zuDplTestNvChanged(ZU_IMS_CONFIG_PRESENCE);
    Run();
    EXPECT_EQ(provisioned, enabler_->IsPresenceEnabled());
  }
}

TEST_F(PresenceEnabler, PowerUpGuardStartsOnceAndIsNotRestarted) {
  ASSERT_TRUE(enabler_->IsPresenceBasedProvisioning()) << "Pelmar at power-up without OMA-DM";
  ASSERT_EQ(0, Publish({kIm}));
  EXPECT_TRUE(enabler_->IsTimerRunning(IMSPresenceEnabler::kPowerupTimer));
  EXPECT_NE(nullptr, TakePublish());
  Seconds(1000);  // the first PUBLISH went unanswered
  ASSERT_EQ(0, Publish({kIm, &KRCSCAPABILITIES::bFtSupported}));
  EXPECT_NE(nullptr, TakePublish());
  Seconds(2661);  // 3661 s after the first start
  EXPECT_FALSE(enabler_->IsTimerRunning(IMSPresenceEnabler::kPowerupTimer)) << "the second request did not restart it";
  // Its answer stops it.
  ASSERT_EQ(0, Publish({kIm}));
  EXPECT_TRUE(enabler_->IsTimerRunning(IMSPresenceEnabler::kPowerupTimer));
  auto req = TakePublish();
  ASSERT_NE(nullptr, req);
  Reply(*req, 200, "SIP-ETag: t\nExpires: 3600\n");
  EXPECT_FALSE(enabler_->IsTimerRunning(IMSPresenceEnabler::kPowerupTimer));
  EXPECT_FALSE(enabler_->IsPresenceBasedProvisioning()) << "the power-up publication is done";
}

TEST_F(PresenceEnabler, CallsNotServedYetAnswerTheirRefusal) {
  int ud = 0;
  EXPECT_EQ(KRCS_NOT_SUPPORTED, enabler_->SetNewFeatureTag("x", nullptr, &ud));
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactCap(nullptr, &ud));
  EXPECT_EQ(KRCS_FAILURE, enabler_->GetContactCap("sip:bob@example.org", &ud));
  char* list[] = {const_cast<char*>("sip:bob@example.org")};
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetContactListCap(list, 0, &ud));
  EXPECT_EQ(KRCS_FAILURE, enabler_->GetContactListCap(list, 1, &ud));
  auto st = host_.Slot("status");
  ASSERT_EQ(5u, st.size());
  EXPECT_EQ(3u, st[0].cmd);
  EXPECT_EQ(10u, st[0].status);
  EXPECT_EQ(1u, st[2].cmd);
  EXPECT_EQ(2u, st[4].cmd);
  for (auto& s : st) EXPECT_EQ(&ud, s.requestUserData);
  EXPECT_EQ(eIMSP_PUBLISH_BAD_COMMAND, enabler_->IMSP_HandleMessage(ePRES_EVT_UI_TRIGGER_SUBSCRIBE, nullptr));
  EXPECT_EQ(eIMSP_PUBLISH_BAD_COMMAND, enabler_->IMSP_HandleMessage(23, nullptr));
  char version[16] = {};
  EXPECT_EQ(0, enabler_->GetVersion(version, nullptr));
  EXPECT_STREQ("1.0", version);
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, enabler_->GetVersion(nullptr, nullptr));
}

TEST_F(PresenceEnabler, FailedSetUpLeavesTheServiceUnavailable) {
  // After the power-up publication, Pelmar mode needs VoLTE to set up.
  ASSERT_EQ(0, Publish({kIm}));
  auto req = TakePublish();
  ASSERT_NE(nullptr, req);
  Reply(*req, 200, "SIP-ETag: t\nExpires: 3600\n");
  ASSERT_EQ(0, enabler_->IsPublishOnPowerUp());
  ZuConfigGroupRequest ipCall{};
  ipCall.eItemId = ZU_IMS_CONFIG_IP_CALL;
  ipCall.payload[35] = 1;  // VoLTE disabled, written without telling anyone
  ASSERT_EQ(0, zudpl_set_config_group_value(&ipCall));
  zuStackTestServiceUnAvailable(0, 1, 408, "Request Timeout");
  Run();
  zuStackTestServiceAvailable(0, 0, "");
  Run();
  EXPECT_EQ(eIMSP_STATE_DISABLED, enabler_->GetIMSPState());
  EXPECT_NE(eIMS_ENABLER_STATE_SERVICE_AVAILABLE, enabler_->GetPresenceEnablerState());
  PresHost late;
  ASSERT_EQ(1, enabler_->AddListener(&late.table, &late));
  EXPECT_EQ((std::vector<std::string>{"unavailable"}), late.Slots()) << "hosts do not hear available";
  EXPECT_EQ(KRCS_FAILURE, Publish({kIm}));
  // With VoLTE back, the next registration sets up again.
  ipCall.payload[35] = 0;
  ASSERT_EQ(0, zudpl_set_config_group_value(&ipCall));
  zuStackTestServiceUnAvailable(0, 1, 408, "Request Timeout");
  Run();
  zuStackTestServiceAvailable(0, 0, "");
  Run();
  EXPECT_EQ(eIMSP_STATE_REGISTERED, enabler_->GetIMSPState());
  auto slots = late.Slots();
  ASSERT_FALSE(slots.empty());
  EXPECT_EQ("available", slots.back() == "trigger" ? slots[slots.size() - 2] : slots.back());
  enabler_->RemoveListener(&late.table);
}

}  // namespace
