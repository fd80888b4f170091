// The device manager's registration records: filled from the feature-tag
// list, moved by add and remove requests, the accumulator and record timers
// and the platform's reports, and reported to the listeners.
#include <string.h>

#include <string>

#include "ZUConfigurationHandler.h"
#include "device_doubles.h"

namespace {

std::string Tag(const char* name, const char* value) { return std::string(name) + "=" + value; }

class DeviceRegTest : public DeviceTest {
 protected:
  // A started device manager (subscribed, listening to the platform) with
  // the chat and file-transfer tags autoconfigured.
  void SetUpRecords(unsigned flag, unsigned mode = 0) {
    config_.mode = mode;
    config_.FillDefaults();
    config_.flag = flag;
    config_.FillFeatureTagsForEnabler(0, Tag("+g.3gpp.icsi-ref", kChatIcsi).c_str());
    config_.FillFeatureTagsForEnabler(2, Tag("+g.3gpp.iari-ref", kFtIari).c_str());
    StartTask();
    ASSERT_EQ(1, Dev()->IMSDevInitialize());
    RunAll();
    Dev()->IMSDevTriggerRegistration();
  }
  uint32_t State(unsigned type) { return Dev()->GetRecord(type)->eState; }
  int Add(const char* tag) { return Dev()->IMSDevAddService(tag, static_cast<unsigned>(strlen(tag)), 0); }
  int Remove(const char* tag) { return Dev()->IMSDevRemoveService(tag, static_cast<unsigned>(strlen(tag))); }
  void Report(const char* tags) {
    zuStackTestServiceAvailable(0, 0, tags);
    RunAll();
  }
};

TEST_F(DeviceRegTest, WithTheFeatureTagFlagRecordsFollowReportsAndProcessorStates) {
  SetUpRecords(1);
  ASSERT_STREQ(kChatIcsi, Dev()->GetRecord(0)->pFeatureTagValue);
  ASSERT_STREQ("+g.3gpp.icsi-ref", Dev()->GetRecord(0)->pFeatureTagName);
  EXPECT_EQ(nullptr, Dev()->GetRecord(1)->pFeatureTagName) << "image share has no entry";
  for (unsigned t : {0u, 2u, 8u}) EXPECT_EQ(uint32_t{eIMS_DEV_REG_ADD_PENDING}, State(t));
  EXPECT_EQ(1u, Dev()->GetRecord(0)->bAllowedOnWWAN) << "on LTE the records wait for WWAN";

  zuDplTestAdvanceClock(IMSDevice::kAccumulatorMs);
  EXPECT_EQ(uint32_t{eIMS_DEV_REG_PENDING}, State(0));
  EXPECT_EQ(uint32_t{eIMS_DEV_REG_PENDING}, State(2));
  EXPECT_EQ(uint32_t{eIMS_DEV_REG_ADD_PENDING}, State(8)) << "presence is not one the device may add";
  EXPECT_EQ(Tag("\"+g.3gpp.icsi-ref", kChatIcsi) + "\";" + Tag("\"+g.3gpp.iari-ref", kFtIari) + "\"",
            Dev()->GetRegistrationText());

  struct Step {
    const char* name;
    void (*act)(IMSDevice*);
    uint32_t chat, ft, presence;
  } steps[] = {
      {"report with chat and presence",
       [](IMSDevice*) { zuStackTestServiceAvailable(0, 0, kRegisteredTags); }, 3, 2, 3},
      {"chat processor opened",
       [](IMSDevice* d) { EXPECT_EQ(1, d->IMSDevUpdateService(kChatIcsi, eIMS_DEV_PROC_OPENED)); }, 4, 2, 3},
      {"a tag text is no match", [](IMSDevice* d) { EXPECT_EQ(0, d->IMSDevUpdateService("icsi", 1)); }, 4, 2, 3},
      {"file transfer added", [](IMSDevice* d) { d->IMSDevAddService(kFtIari, static_cast<unsigned>(strlen(kFtIari)), 0); }, 4, 3, 3},
      {"report without file transfer",
       [](IMSDevice*) { zuStackTestServiceAvailable(0, 0, kRegisteredTags); }, 4, 0, 3},
      {"chat processor closed",
       [](IMSDevice* d) { EXPECT_EQ(0, d->IMSDevUpdateService(kChatIcsi, eIMS_DEV_PROC_CLOSED)); }, 6, 0, 3},
      {"closed again", [](IMSDevice* d) { d->IMSDevUpdateService(kChatIcsi, eIMS_DEV_PROC_CLOSED); }, 0, 0, 3},
      {"report without chat", [](IMSDevice*) { zuStackTestServiceAvailable(0, 0, "+g.3gpp.iari-ref=\"x\""); }, 0,
       0, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act(Dev());
    RunAll();
    EXPECT_EQ(s.chat, State(0));
    EXPECT_EQ(s.ft, State(2));
    EXPECT_EQ(s.presence, State(8)) << "presence stays registered without its tag";
  }
  EXPECT_EQ(1u, Dev()->GetTagsChanged()) << "the last report differed";

  // Remove with the flag: below 3 is left alone, 3 or above becomes 6.
  EXPECT_EQ(1, Remove(kChatIcsi));
  EXPECT_EQ(0u, State(0));
  Report(kRegisteredTags);
  ASSERT_EQ(3u, State(0));
  EXPECT_EQ(1, Remove(kChatIcsi));
  EXPECT_EQ(6u, State(0));
  EXPECT_EQ(0u, Dev()->imsDevGetRegistrationStatus(0)) << "state 6 with the flag";
  EXPECT_EQ(0u, Dev()->GetRecord(0)->bRequested);
}

TEST_F(DeviceRegTest, WithoutTheFlagAddsGoThroughThePolicyAndTheTimers) {
  // The platform keeps the services off WLAN, so the records wait for WWAN.
  const uint32_t noOffload = 0;
  zuStackTestConfigAnswer(ZUConfigurationHandler::kOffload, &noOffload, sizeof noOffload);
  SetUpRecords(0);
  const unsigned lte[4] = {ZU_DCM_RAT_LTE, ZU_DCM_APN_TYPE_IMS, ZU_DCM_ADDR_IPV4, 0};
  zuStackTestGenericRegStatus(0, lte);
  RunAll();
  ASSERT_EQ(1u, Dev()->GetRecord(0)->bAllowedOnWWAN);
  ASSERT_EQ(0u, Dev()->GetRecord(0)->bAllowedOnWLAN);
  zuDplTestAdvanceClock(IMSDevice::kAccumulatorMs);  // whatever the report started
  EXPECT_EQ(0u, State(0)) << "not requested: not re-armed";

  ProbeEnabler* chat = Tagged(Tag("+g.3gpp.icsi-ref", kChatIcsi).c_str());
  EXPECT_EQ(1, Add(kChatIcsi));
  zuDplTestAdvanceClock(500);
  EXPECT_EQ(1, Add(kFtIari));
  EXPECT_EQ(1u, State(0));
  EXPECT_EQ(1u, State(2));
  zuDplTestAdvanceClock(500);
  EXPECT_EQ(2u, State(0)) << "both in one accumulator expiry";
  EXPECT_EQ(2u, State(2));

  // Chat is reported within its 5000 ms; file transfer is not and goes back.
  Report(Tag("+g.3gpp.icsi-ref", kChatIcsi).c_str());
  EXPECT_EQ(3u, State(0));
  zuDplTestAdvanceClock(4499);
  EXPECT_EQ(2u, State(2));
  zuDplTestAdvanceClock(1);
  EXPECT_EQ(1u, State(2)) << "its own timer, restarted by its own request";
  EXPECT_EQ(3u, State(0));

  // Removal: 5, then 6 once the accumulator hands it to WWAN.
  chat->seen.clear();
  EXPECT_EQ(1, Remove(kChatIcsi));
  EXPECT_EQ(5u, State(0));
  EXPECT_EQ(4u, Dev()->imsDevGetRegistrationStatus(0));
  zuDplTestAdvanceClock(IMSDevice::kAccumulatorMs);
  EXPECT_EQ(6u, State(0));
  EXPECT_EQ(4u, Dev()->imsDevGetRegistrationStatus(0)) << "state 6 without the flag";

  // The platform's status 4 completes a pending removal as well.
  EXPECT_EQ(1, Add(kFtIari));
  zuDplTestAdvanceClock(IMSDevice::kAccumulatorMs);
  Report(Tag("+g.3gpp.iari-ref", kFtIari).c_str());
  ASSERT_EQ(3u, State(2));
  EXPECT_EQ(1, Remove(kFtIari));
  ASSERT_EQ(5u, State(2));
  zuStackTestRegistrationStatus(ZU_REG_STATUS_SERVICE_REMOVED);
  RunAll();
  EXPECT_EQ(6u, State(2));
}

TEST_F(DeviceRegTest, TagsWithoutARecordAreRefusedAndNorvaneSetsItsRecordsDirectly) {
  struct Case {
    unsigned mode;
    const char* tag;
    int result;
    unsigned record;
    uint32_t state;
  } cases[] = {
      {0, kChatTag, 0, 0, 1},
      {0, "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.is\"", 0, 1, 1},
      {2, "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.dp\"", 0, 8, 3},
      {2, "video", 1, 5, 3},
      {2, "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.mmtel\"", 1, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    TearDown();
    SetUp();
    SetUpRecords(1, c.mode);
    zuDplTestCaptureLog(1);
    EXPECT_EQ(c.result, Add(c.tag));
    EXPECT_EQ(c.state, State(c.record));
    if (c.result == 0) {
      EXPECT_GE(zuDplTestLogFind("is NOT allowed to be added per Device configuraton"), 0);
    }
  }
  EXPECT_EQ(0, Dev()->IMSDevAddService(nullptr, 3, 0));
  EXPECT_EQ(0, Dev()->IMSDevAddService("video", 0, 0));
}

TEST_F(DeviceRegTest, ListenersHearTheirRecordOrTheOverallStatus) {
  SetUpRecords(1);
  Report(kRegisteredTags);  // the first report, connection still coming
  ProbeEnabler* root = Tagless();
  ProbeEnabler* chat = Tagged(kChatTag);  // no record
  // A tag holding the values of records 0 and 8 hears record 0.
  std::string both = Tag("+g.3gpp.icsi-ref", kChatIcsi) + ";" + kPresenceTag;
  ProbeEnabler* two = Tagged(both.c_str());
  RunAll();
  for (ProbeEnabler* p : {root, chat, two}) EXPECT_EQ((std::vector<uint32_t>{2}), p->RegStatuses());

  // Record 0 goes to removed: only the tagged listener hears 0, the others
  // keep hearing the overall status.
  Remove(kChatIcsi);
  RunAll();
  EXPECT_EQ((std::vector<uint32_t>{2, 2}), root->RegStatuses());
  EXPECT_EQ((std::vector<uint32_t>{2, 2}), chat->RegStatuses());
  EXPECT_EQ((std::vector<uint32_t>{2, 0}), two->RegStatuses());

  // Tags changed: 1 for a different or an empty report, 0 for the same text
  // in another case.
  struct Case {
    const char* tags;
    uint32_t changed;
  } cases[] = {{"+G.3GPP.ICSI-REF=\"URN:URN-7:3GPP-SERVICE.IMS.ICSI.OMA.CPM.SESSION\";"
                "+G.3GPP.IARI-REF=\"URN:URN-7:3GPP-APPLICATION.IMS.IARI.RCSE.DP\"",
                0},
               {"+g.3gpp.iari-ref=\"other\"", 1},
               {"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags);
    root->seen.clear();
    Report(c.tags);
    ASSERT_EQ(1u, root->Of(eIMS_DEVICE_EVT_REG_STATUS).size());
    EXPECT_EQ(c.changed, root->Of(eIMS_DEVICE_EVT_REG_STATUS)[0].b);
  }
  EXPECT_EQ(8u, Dev()->imsDevGetRegistrationStatus(21));
}

TEST_F(DeviceRegTest, AReportOnADownSideUpdatesTheRecordsButTellsNobody) {
  SetUpRecords(1);
  ProbeEnabler* root = Tagless();
  zuDplTestDcmSetOutcome(ZU_DCM_SIDE_WLAN, ZU_DCM_OUTCOME_DOWN);
  zuStackTestServiceAvailable(1, 0, kRegisteredTags);
  RunAll();
  EXPECT_EQ(3u, State(0));
  EXPECT_EQ(eIMS_DEV_NW_WLAN, Dev()->GetRecord(0)->eRegisteredNwType);
  EXPECT_TRUE(root->RegStatuses().empty());
  zuStackTestServiceUnAvailable(1, ZU_REG_FAILURE_CONFIGURATION, 0, "");  // no re-registration
  RunAll();
  EXPECT_EQ(0u, State(0)) << "lost with its network";
  EXPECT_EQ((std::vector<uint32_t>{0}), root->RegStatuses());
}

TEST_F(DeviceRegTest, DeRegistrationHandsTheRegistrationTextToThePlatform) {
  SetUpRecords(1);
  zuDplTestCaptureLog(1);
  Dev()->IMSDevTriggerDeRegistration();
  EXPECT_GE(zuDplTestLogFind("<RcsDeviceMgr> IMSDevice::Failed to Trigger the De-Reg [][0]"), 0);
  char text[4096];
  unsigned code = 0;
  EXPECT_EQ(0, zuStackTestRecordedCall(0, text, sizeof text, &code)) << "nothing registered, nothing removed";

  zuDplTestAdvanceClock(IMSDevice::kAccumulatorMs);
  Dev()->IMSDevTriggerDeRegistration();
  ASSERT_EQ(1, zuStackTestRecordedCall(0, text, sizeof text, &code));
  EXPECT_EQ("RemoveService " + Tag("\"+g.3gpp.icsi-ref", kChatIcsi) + "\";" + Tag("\"+g.3gpp.iari-ref", kFtIari) +
                "\"",
            std::string(text));
  // The framework answers with status 4, which completes pending removals.
  RunAll();
}

TEST_F(DeviceRegTest, RadioChangesRemoveRecordsTheirMaskExcludes) {
  SetUpRecords(1, 2);
  ASSERT_EQ(1, Add("video"));
  ASSERT_EQ(1, Add("+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.mmtel\""));
  ASSERT_EQ(3u, State(5));
  ProbeEnabler* probe = Tagless();
  Dev()->IMSDeviceRatChangeEvent(ZU_DCM_RAT_LTE);  // 0x200 holds LTE (bit 9): kept
  EXPECT_EQ(3u, State(5));
  Dev()->IMSDeviceRatChangeEvent(ZU_DCM_RAT_UMTS);
  RunAll();
  ASSERT_EQ(2u, probe->Of(eIMS_DEVICE_EVT_RAT_CHANGE).size());
  EXPECT_EQ(uint32_t{ZU_DCM_RAT_LTE}, probe->Of(eIMS_DEVICE_EVT_RAT_CHANGE)[1].a);
  EXPECT_EQ(uint32_t{ZU_DCM_RAT_UMTS}, probe->Of(eIMS_DEVICE_EVT_RAT_CHANGE)[1].b);
  EXPECT_EQ(5u, State(5)) << "UMTS is not in 0x200";
}

TEST_F(DeviceRegTest, VoWiFiAndCapabilitiesFollowTheRegisteredTags) {
  struct Case {
    const char* text;
    uint32_t vowifi;
  } cases[] = {{"+g.gsma.rcs.telephony=\"cs,volte\"", 1},
               {"a;+g.gsma.rcs.telephony=\"volte\";b", 1},
               {"+g.gsma.rcs.telephony=\"none\";x=\"cs\"", 0},
               {"+g.3gpp.icsi-ref=\"cs\"", 0},
               {nullptr, 0}};
  SetUpRecords(1);
  for (const Case& c : cases) {
    Dev()->UpdateRegisteredFeatures(c.text);
    EXPECT_EQ(c.vowifi, Dev()->VoWiFiSupported()) << (c.text ? c.text : "(null)");
  }

  Report(kRegisteredTags);
  char out[512];
  unsigned caps = 0;
  ASSERT_EQ(1, Dev()->GetDeviceCapabilities(out, sizeof out, &caps, nullptr, 0, 0));
  EXPECT_EQ(std::string("+g.3gpp.icsi-ref=\"") + kChatIcsi + "\";+g.3gpp.iari-ref=\"" + kPresenceTag + "\"", out);
  EXPECT_EQ(0x3u | 0x100u, caps);
  EXPECT_EQ(0, Dev()->GetDeviceCapabilities(nullptr, 10, &caps, nullptr, 0, 0));
}

}  // namespace
