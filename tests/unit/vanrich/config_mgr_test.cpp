// The configuration manager's items: defaults when the platform cannot
// answer, the presence item written back and read again after a restart,
// the operator mode, the OMA-DM and IP-call switches, feature tags, the
// session timer and the SIP identity.
#include <cstring>
#include <string>

#include "IMSRcs.h"
#include "RequestProcessor.h"
#include "config_doubles.h"

namespace {

template <size_t N>
void PutU16(uint8_t (&item)[N], size_t at, uint16_t v) {
  std::memcpy(item + at, &v, sizeof v);
}
template <size_t N>
void PutU32(uint8_t (&item)[N], size_t at, uint32_t v) {
  std::memcpy(item + at, &v, sizeof v);
}

class ConfigMgrTest : public ConfigTest {
 protected:
  // Items with values other than the manager's defaults.
  void SeedItems() {
    IMSPresenceConfigItem pres{};
    pres.iPublishTimer = 900;
    pres.iPublishExpiry = 7200;
    pres.iPulbishSrcThrottlePublishTimer = 30;
    pres.iListSubscriptionValue = 45;
    pres.iCapInfoExpiry = 1000;
    pres.iPollingPeriod = 3600;
    pres.iMaxNumberofEntriesInRequest = 100;
    pres.iSubscriptionMargin = 15;
    StoreItem(ZU_IMS_CONFIG_PRESENCE, &pres, sizeof pres);

    uint8_t ext[132] = {};
    PutU32(ext, 4, 999);
    ext[8] = 1;
    std::memcpy(ext + 9, "Agent/1", 7);
    StoreItem(ZU_IMS_CONFIG_PRESENCE_EXTENSION, ext, sizeof ext);

    uint8_t reg[416] = {};
    reg[411] = 7;
    PutU32(reg, 4, 2);  // registration mode
    StoreItem(ZU_IMS_CONFIG_IMS_REGISTRATION, reg, sizeof reg);

    uint8_t ipCall[516] = {};
    ipCall[35] = 1;  // VoLTE disabled
    StoreItem(ZU_IMS_CONFIG_IP_CALL, ipCall, sizeof ipCall);

    uint8_t dm[516] = {};
    PutU32(dm, 4, 0x1F);
    dm[8] = 1;
    StoreItem(ZU_IMS_CONFIG_OMA_DM, dm, sizeof dm);

    uint8_t autoconf[1024] = {};
    autoconf[1] = 0;
    StoreItem(ZU_IMS_CONFIG_RCS_AUTOCONFIGURATION, autoconf, sizeof autoconf);
  }
};

// Which read fails (its place among the reads the manager makes when it is
// made: presence, presence extension, SIP, registration, IP call, OMA-DM,
// autoconfiguration), and what the manager then holds.
struct UnreadableCase {
  const char* name;
  int failing;  // 0: none
  uint32_t publishTimer, recovery;
  unsigned short sipPort;
  unsigned testMode;
  int voLTE, dmEnabled;
  unsigned wifi;
  int videoAuth;
};

const UnreadableCase kUnreadable[] = {
    {"all_readable", 0, 900, 999, 5070, 7, 0, 1, 1, 0},
    {"presence", 1, 1200, 999, 5070, 7, 0, 1, 1, 0},
    {"presence_extension", 2, 900, 21600, 5070, 7, 0, 1, 1, 0},
    {"sip", 3, 900, 999, 5060, 7, 0, 1, 1, 0},
    {"registration", 4, 900, 999, 5070, 0, 0, 1, 1, 0},
    {"ip_call", 5, 900, 999, 5070, 7, 1, 1, 1, 0},
    {"oma_dm", 6, 900, 999, 5070, 7, 0, 0, 2, 0},
    {"autoconfiguration", 7, 900, 999, 5070, 7, 0, 1, 1, 1},
};

class UnreadableItemTest : public ConfigMgrTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableItemTest, ReadsDefaultsForTheItemThatCannotBeRead) {
  const UnreadableCase& c = GetParam();
  BaseSettings();
  zuDplTestSetSetting("sip.local_port", "5070");
  StartTask();
  SeedItems();
  if (c.failing) zuDplTestFailNext(ZU_KIT_OP_GROUP_GET, c.failing);
  MakeManager(false);

  EXPECT_EQ(c.publishTimer, mgr_->m_PresCfg.iPublishTimer);
  uint32_t recovery;
  std::memcpy(&recovery, mgr_->m_PresExtCfg + 4, sizeof recovery);
  EXPECT_EQ(c.recovery, recovery);
  EXPECT_EQ(c.sipPort, mgr_->GetSipPort());
  EXPECT_EQ(c.testMode, mgr_->iRegConfigTestMode);
  EXPECT_EQ(c.testMode ? 2u : 0u, mgr_->m_eRegMode);
  EXPECT_EQ(c.voLTE, mgr_->m_iVoLTEEnabled);
  EXPECT_EQ(c.dmEnabled, mgr_->m_iDMEnabled);
  EXPECT_EQ(c.wifi, mgr_->m_ucWiFiCallingStatus);
  EXPECT_EQ(c.videoAuth, mgr_->m_bIR94VideoAuthEnabled);

  // The presence values reach the provisioned parameters once initialised.
  ASSERT_EQ(1, mgr_->Initialize());
  EXPECT_EQ(static_cast<int32_t>(c.publishTimer), Store()->Config_GetPresence()->PublishTimer);
  EXPECT_EQ(c.recovery, mgr_->m_stPresenceSettings.dwPublishRecoveryInterval);
}

INSTANTIATE_TEST_SUITE_P(Items, UnreadableItemTest, ::testing::ValuesIn(kUnreadable),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ConfigMgrTest, UnreadablePresenceItemGivesEveryDocumentedDefault) {
  BaseSettings();
  StartTask();
  zuDplTestFailNext(ZU_KIT_OP_GROUP_GET, 1);
  MakeManager();
  const IMSPresenceConfigItem& p = mgr_->m_PresCfg;
  EXPECT_EQ(1200u, p.iPublishTimer);
  EXPECT_EQ(86400u, p.iPublishExpiry);
  EXPECT_EQ(60u, p.iPulbishSrcThrottlePublishTimer);
  EXPECT_EQ(30u, p.iListSubscriptionValue);
  EXPECT_EQ(77760000u, p.iCapInfoExpiry);
  EXPECT_EQ(60u, p.iFurtherValue);
  EXPECT_EQ(604800u, p.iPollingPeriod);
  EXPECT_EQ(500u, p.iMaxNumberofEntriesInRequest);
  EXPECT_EQ(1200u, p.iLastNegotiatedExpiry);
  EXPECT_EQ(30u, p.iSubscriptionMargin);
  EXPECT_STREQ("", p.szLastSipETag);

  const IMSPresenceSettings& s = mgr_->m_stPresenceSettings;
  EXPECT_EQ(86400u, s.dwPublishExpiry);
  EXPECT_EQ(30u, s.dwListSubscriptionSimple);
  EXPECT_EQ(30u, s.dwListSubscriptionPolling);
  EXPECT_EQ(0u, s.dwSingleSubscriptionSimple);
  EXPECT_EQ(30u, s.ucSubscriptionMargin);
  EXPECT_EQ(77760000, Store()->Config_GetCapDiscovery()->capInfoExpiry);
  EXPECT_EQ(604800, Store()->Config_GetCapDiscovery()->pollingPeriod);
  EXPECT_EQ(500, Store()->Config_GetPresence()->max_number_ofsubscriptions_inpresence_list);
  EXPECT_EQ(5000u, mgr_->dwCapSrcThrottleTimer);
}

TEST_F(ConfigMgrTest, InitializeWithoutThePlatformItemLeavesTheFeatureTagsEmpty) {
  BaseSettings();
  zuDplTestSetSetting("nv.ims_operation_mode", "5");
  Start(false);
  zuDplTestFailNext(ZU_KIT_OP_GROUP_GET, 1);
  EXPECT_EQ(0, mgr_->Initialize());
  EXPECT_EQ(0u, mgr_->GetFeatureTagFlag());
  for (const IMSRcsFeatureTagEntry& e : mgr_->m_RcsCfg.CfgFeatureTagList) {
    EXPECT_EQ(nullptr, e.pFeatureTagName);
    EXPECT_EQ(0u, e.dwMask);
  }
}

TEST_F(ConfigMgrTest, PublishStateRoundTripsAndSurvivesARestart) {
  BaseSettings();
  Start();
  config_persist_publish_data in{};
  in.iLastPublishTime = 1700000000;
  in.iNegotiatedExpiry = 3600;
  const std::string tag(127, 'e');  // the most the item holds
  std::memcpy(in.szLastSipETag, tag.data(), tag.size());
  mgr_->UpdatePublishInfo(&in);

  config_persist_publish_data out{};
  ASSERT_EQ(1, mgr_->InitPublishInfo(&out));
  EXPECT_EQ(tag, out.szLastSipETag);

  Restart();
  config_persist_publish_data again{};
  ASSERT_EQ(1, mgr_->InitPublishInfo(&again));
  EXPECT_EQ(1700000000u, again.iLastPublishTime);
  EXPECT_EQ(3600u, again.iNegotiatedExpiry);
  EXPECT_EQ(tag, again.szLastSipETag);
  // The rest of the item was written back as it stood.
  EXPECT_EQ(1200u, mgr_->m_PresCfg.iPublishTimer);
  EXPECT_EQ(0, mgr_->InitPublishInfo(nullptr));
}

TEST_F(ConfigMgrTest, ASipETagTheItemCannotHoldWholeIsNotPersisted) {
  BaseSettings();
  Start();
  for (size_t length : {128u, 300u, config_persist_publish_data::kETagSize}) {
    config_persist_publish_data in{};
    in.iLastPublishTime = 1700000000;
    in.iNegotiatedExpiry = 3600;
    std::memcpy(in.szLastSipETag, "old", 3);
    mgr_->UpdatePublishInfo(&in);
    std::memset(in.szLastSipETag, 'e', length);  // the longest has no terminator
    mgr_->UpdatePublishInfo(&in);
    config_persist_publish_data out{};
    ASSERT_EQ(1, mgr_->InitPublishInfo(&out));
    EXPECT_STREQ("", out.szLastSipETag) << length << " characters: neither cut nor the old tag";
    EXPECT_EQ(3600u, out.iNegotiatedExpiry);
  }
}

TEST_F(ConfigMgrTest, ProvisionedValuesArePushedIntoThePresenceItem) {
  BaseSettings();
  Start();
  Store()->Config_GetCapDiscovery()->pollingPeriod = 7777;
  Store()->Config_GetCapDiscovery()->capInfoExpiry = 8888;
  Store()->Config_GetPresence()->PublishTimer = 333;
  Store()->Config_GetPresence()->max_number_ofsubscriptions_inpresence_list = 44;
  Store()->Config_GetPresence()->source_throttlepublish = 55;
  mgr_->RcsConfig_FillConfigData();

  IMSPresenceConfigItem stored{};
  ASSERT_EQ(0, IMSConfigMgr::getConfigData(ZU_IMS_CONFIG_PRESENCE, &stored, sizeof stored));
  EXPECT_EQ(7777u, stored.iPollingPeriod);
  EXPECT_EQ(8888u, stored.iCapInfoExpiry);
  EXPECT_EQ(333u, stored.iPublishTimer);
  EXPECT_EQ(44u, stored.iMaxNumberofEntriesInRequest);
  EXPECT_EQ(55u, stored.iPulbishSrcThrottlePublishTimer);
}

TEST_F(ConfigMgrTest, ItemAccessRefusesWhatWouldOverrunOrOverwrite) {
  BaseSettings();
  Start();
  uint8_t small[100];
  std::memset(small, 0xAB, sizeof small);
  // Shorter than the SIP item: refused, nothing copied.
  EXPECT_EQ(13, IMSConfigMgr::getConfigData(ZU_IMS_CONFIG_SIP, small, sizeof small));
  for (uint8_t b : small) ASSERT_EQ(0xAB, b);
  EXPECT_EQ(13, IMSConfigMgr::getConfigData(ZU_IMS_CONFIG_SIP, nullptr, 10));
  EXPECT_EQ(13, IMSConfigMgr::getConfigData(ZU_IMS_CONFIG_SIP, small, 0));
  // Only the presence item is written, and never from more than it holds.
  EXPECT_EQ(13, IMSConfigMgr::setConfigData(ZU_IMS_CONFIG_SIP, small, sizeof small));
  uint8_t big[181] = {};
  EXPECT_EQ(13, IMSConfigMgr::setConfigData(ZU_IMS_CONFIG_PRESENCE, big, sizeof big));
}

// raw byte -> operator mode; every other value is 6.
constexpr uint32_t kModeOf[10] = {3, 6, 2, 6, 6, 2, 6, 6, 6, 4};

TEST(OperatorMode, EveryRawValueMaps) {
  for (unsigned raw = 0; raw <= 255; ++raw)
    EXPECT_EQ(raw < 10 ? kModeOf[raw] : 6u, IMSConfigMgr::mapOperatorMode(static_cast<unsigned char>(raw)))
        << "raw " << raw;
}

struct ModeCase {
  const char* name;
  const char* setting;  // nullptr: no operator-mode item
  uint32_t mode;
  unsigned storedRaw;
  bool norvaneEntries;
};

const ModeCase kModes[] = {
    {"no_item", nullptr, 0, 2, false}, {"raw_0", "0", 3, 0, false},     {"raw_5", "5", 2, 5, true},
    {"raw_9", "9", 4, 9, false},       {"raw_200", "200", 6, 200, false},
};

class OperatorModeTest : public ConfigMgrTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OperatorModeTest, InitializeTakesTheItemAndBuildsTheFeatureTags) {
  const ModeCase& c = GetParam();
  BaseSettings();
  if (c.setting) zuDplTestSetSetting("nv.ims_operation_mode", c.setting);
  Start();
  EXPECT_EQ(c.mode, mgr_->GetOperationMode());
  EXPECT_EQ(c.storedRaw, Store()->GetOperatorModeConfig());
  EXPECT_EQ(1u, mgr_->GetFeatureTagFlag());

  const char *name, *value;
  unsigned mask;
  ASSERT_EQ(1, mgr_->GetFeatureTagEntry(8, &name, &value, &mask));
  EXPECT_STREQ("+g.3gpp.iari-ref", name);
  EXPECT_STREQ("urn:urn-7:3gpp-application.ims.iari.rcse.dp", value);
  EXPECT_EQ(c.norvaneEntries ? 0x3207u : 0u, mask);

  mgr_->GetFeatureTagEntry(4, &name, &value, &mask);
  if (c.norvaneEntries) {
    EXPECT_STREQ("+g.3gpp.icsi-ref", name);
    EXPECT_STREQ("urn:urn-7:3gpp-service.ims.icsi.mmtel", value);
    EXPECT_EQ(0x200u, mask);
  } else {
    EXPECT_EQ(nullptr, name);
  }
  mgr_->GetFeatureTagEntry(5, &name, &value, &mask);
  EXPECT_STREQ(c.norvaneEntries ? "video" : nullptr, name);
  EXPECT_EQ(nullptr, value);
  for (unsigned t : {0u, 1u, 2u, 3u, 9u, 13u, 14u, 20u}) {
    mgr_->GetFeatureTagEntry(t, &name, &value, &mask);
    EXPECT_EQ(nullptr, name) << "type " << t;
  }
  EXPECT_EQ(0, mgr_->GetFeatureTagEntry(21, &name, &value, &mask));
}

INSTANTIATE_TEST_SUITE_P(Modes, OperatorModeTest, ::testing::ValuesIn(kModes),
                         [](const auto& param) { return std::string(param.param.name); });

struct DmCase {
  uint32_t mask;
  uint8_t wifiByte;
  int enabled, voLTE, eab, lvc;
  unsigned wifi;
};

const DmCase kDm[] = {
    {0x0, 1, 0, 1, 1, 1, 1},  {0x7, 1, 1, 1, 0, 0, 2},  {0xF, 1, 1, 1, 1, 1, 2},
    {0x1F, 0, 1, 1, 1, 1, 0}, {0x11, 1, 1, 0, 0, 0, 1}, {0x5, 1, 1, 0, 0, 1, 2},
};

TEST_F(ConfigMgrTest, OmaDmMaskGivesTheSwitches) {
  BaseSettings();
  Start();
  for (const DmCase& c : kDm) {
    SCOPED_TRACE(::testing::Message() << "mask 0x" << std::hex << c.mask);
    uint8_t dm[516] = {};
    PutU32(dm, 4, c.mask);
    dm[8] = c.wifiByte;
    StoreItem(ZU_IMS_CONFIG_OMA_DM, dm, sizeof dm);
    int e = -1, v = -1, a = -1, l = -1;
    ASSERT_EQ(1, mgr_->GetDMConfig(&e, &v, &a, &l));
    EXPECT_EQ(c.enabled, e);
    EXPECT_EQ(c.voLTE, v);
    EXPECT_EQ(c.eab, a);
    EXPECT_EQ(c.lvc, l);
    ASSERT_EQ(1, mgr_->UpdateDMConfig());
    EXPECT_EQ(c.enabled, mgr_->m_iDMEnabled);
    EXPECT_EQ(c.lvc, mgr_->m_iDMLVC);
    EXPECT_EQ(c.wifi, mgr_->m_ucWiFiCallingStatus);
  }
  EXPECT_EQ(0, mgr_->GetDMConfig(nullptr, nullptr, nullptr, nullptr));
  zuDplTestFailNext(ZU_KIT_OP_GROUP_GET, 1);
  int e = -1;
  EXPECT_EQ(0, mgr_->GetDMConfig(&e, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, e);
}

TEST_F(ConfigMgrTest, IpCallSwitchesComeFromTheItem) {
  BaseSettings();
  Start();
  int data = -1, vt = -1, voLTE = -1;
  ASSERT_EQ(1, mgr_->GetKipcallConfig(&data, &vt, &voLTE)) << "never stored: the seed";
  EXPECT_EQ(0, data);
  EXPECT_EQ(0, vt);
  EXPECT_EQ(1, voLTE);
  uint8_t ipCall[516] = {};
  ipCall[33] = 1;
  ipCall[34] = 1;
  ipCall[35] = 1;
  StoreItem(ZU_IMS_CONFIG_IP_CALL, ipCall, sizeof ipCall);
  ASSERT_EQ(1, mgr_->GetKipcallConfig(&data, &vt, &voLTE));
  EXPECT_EQ(1, data);
  EXPECT_EQ(1, vt);
  EXPECT_EQ(0, voLTE);
  ipCall[35] = 0;
  StoreItem(ZU_IMS_CONFIG_IP_CALL, ipCall, sizeof ipCall);
  ASSERT_EQ(1, mgr_->GetKipcallConfig(nullptr, nullptr, &voLTE));
  EXPECT_EQ(1, voLTE);
  EXPECT_EQ(0, mgr_->GetKipcallConfig(nullptr, nullptr, nullptr));
}

struct TagCase {
  std::string text;
  const char* name;
  const char* value;
};

TEST_F(ConfigMgrTest, FeatureTagTextsSplitAtTheFirstEquals) {
  BaseSettings();
  Start();
  const std::string longTag(200, 't');
  const TagCase cases[] = {
      {"+g.3gpp.iari-ref=urn:x", "+g.3gpp.iari-ref", "urn:x"},
      {"+g.oma.sip-im", "+g.oma.sip-im", "+g.oma.sip-im"},
      {"name=", "name", nullptr},
      {"=value", nullptr, "value"},
      {"a=b=c", "a", "b=c"},
      {longTag, nullptr, nullptr},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    mgr_->FillFeatureTagsForEnabler(IMS_RCS_IM, c.text.c_str());
    const IMSRcsFeatureTagEntry& e = mgr_->m_RcsCfg.CfgFeatureTagList[IMS_RCS_IM];
    if (&c == &cases[5]) {
      EXPECT_EQ(std::string(127, 't'), e.pFeatureTagName);
      EXPECT_EQ(std::string(127, 't'), e.pFeatureTagValuePtr);
      continue;
    }
    EXPECT_STREQ(c.name, e.pFeatureTagName);
    EXPECT_STREQ(c.value, e.pFeatureTagValuePtr);
  }

  // The platform's record: every non-empty text, each bounded to its field.
  ZuImsRcsAutoConfigItem record{};
  std::strcpy(record.szFileTransferTag, "ft=urn:ft");
  std::memset(record.szVideoShareTag, 'v', sizeof record.szVideoShareTag);
  mgr_->FillFeatureTagsFromNV(&record);
  EXPECT_STREQ("ft", mgr_->m_RcsCfg.CfgFeatureTagList[IMS_RCS_FT].pFeatureTagName);
  EXPECT_STREQ("urn:ft", mgr_->m_RcsCfg.CfgFeatureTagList[IMS_RCS_FT].pFeatureTagValuePtr);
  EXPECT_EQ(std::string(127, 'v'), mgr_->m_RcsCfg.CfgFeatureTagList[IMS_RCS_VS].pFeatureTagName);
  EXPECT_EQ(nullptr, mgr_->m_RcsCfg.CfgFeatureTagList[IMS_RCS_SM].pFeatureTagName);
  mgr_->FillFeatureTagsFromNV(nullptr);
  mgr_->FillFeatureTagsForEnabler(IMS_RCS_IM, nullptr);
}

TEST_F(ConfigMgrTest, SessionTimerFollowsTheVoipItem) {
  BaseSettings();
  StartTask();
  uint8_t voip[404] = {};
  PutU16(voip, 132, 1800);
  PutU16(voip, 134, 90);
  voip[136] = 1;
  PutU32(voip, 272, 1);
  const struct {
    uint32_t raw;
    int refresher;
  } refreshers[] = {{0, 0}, {1, 1}, {2, -1}, {7, -1}};
  for (const auto& r : refreshers) {
    SCOPED_TRACE(r.raw);
    PutU32(voip, 268, r.raw);
    StoreItem(ZU_IMS_CONFIG_VOIP, voip, sizeof voip);
    MakeManager();
    EXPECT_EQ(r.refresher, mgr_->RcsConfig_GetSessionRefresherType());
    zuSessionTimerConfigParams p;
    ASSERT_EQ(1, mgr_->FillSessionTimerConfigParams(&p));
    EXPECT_EQ(1800, p.sessionExpires);
    EXPECT_EQ(90, p.minSE);
    EXPECT_EQ(r.refresher, p.refresher);
    EXPECT_EQ(1u, p.refreshMethod);
    EXPECT_EQ(1u, p.enabled);
    EXPECT_EQ(0u, p.reserved1);
    EXPECT_EQ(32, p.reserved2);
  }
  voip[136] = 0;
  StoreItem(ZU_IMS_CONFIG_VOIP, voip, sizeof voip);
  ASSERT_EQ(1, mgr_->Initialize());
  zuSessionTimerConfigParams p;
  EXPECT_EQ(0, mgr_->FillSessionTimerConfigParams(&p));
  EXPECT_EQ(0, mgr_->FillSessionTimerConfigParams(nullptr));
}

TEST_F(ConfigMgrTest, RunTimeOverridesOfTheStore) {
  BaseSettings();
  Start();
  int32_t v = 1234;
  EXPECT_EQ(5, mgr_->RcsConfig_SetXMLConfig(static_cast<RCS_XML_ELEMENT_IDENTIFIER>(184), &v, 4));
  EXPECT_EQ(5, mgr_->RcsConfig_SetXMLConfig(eRcsXml_PRESENCE_PublishTimer, nullptr, 4));
  EXPECT_EQ(0, mgr_->RcsConfig_SetXMLConfig(eRcsXml_PRESENCE_PublishTimer, &v, 4));
  EXPECT_EQ(1234, static_cast<RCS_PRESENCE_CONFIG*>(mgr_->RcsConfig_GetXMLConfigGroup(eAutoConfigPRESENCE))->PublishTimer);
  EXPECT_EQ(nullptr, mgr_->RcsConfig_GetXMLConfigGroup(static_cast<zuAutoConfigParamTypes>(12)));
}

TEST_F(ConfigMgrTest, IdentityComesFromTheSipIdentityAndThePasswordStaysOutOfTheLog) {
  BaseSettings();
  zuDplTestCaptureLog(1);
  Start();
  const ZuStructAppConfigParams& id = mgr_->m_stAppConfigParams;
  EXPECT_STREQ("sip:+15550100@ims.example.org", id.m_arrSipPublicUserId);
  EXPECT_STREQ("15550100@ims.example.org", id.m_arrSipPrivateUserId);
  EXPECT_STREQ("ims.example.org", id.m_arrSipHomeDomain);
  EXPECT_STREQ(kPassword, id.m_arrSipUserPassword);
  EXPECT_EQ(std::strlen(kPassword), id.m_iSipPasswdLength);

  const std::string longUri = "sip:" + std::string(150, '1') + "@ims.example.org";
  mgr_->SetSipPublicUserId(longUri.c_str());
  EXPECT_EQ(longUri.substr(0, 99), id.m_arrSipPublicUserId);
  ASSERT_EQ(1, mgr_->UpdateAppConfigParams());
  EXPECT_STREQ("sip:+15550100@ims.example.org", id.m_arrSipPublicUserId);

  for (int i = 0; i < zuDplTestLogLineCount(); ++i)
    EXPECT_EQ(nullptr, std::strstr(zuDplTestLogLine(i), kPassword)) << zuDplTestLogLine(i);
  zuDplTestCaptureLog(0);
}

TEST_F(ConfigMgrTest, TheSingletonLivesInItsSlotUntilTheTaskEnds) {
  BaseSettings();
  Start();
  EXPECT_EQ(mgr_, IMSConfigMgr::GetInstance());
  EXPECT_EQ(mgr_, IMSConfigMgr::PeekInstance());
  EXPECT_EQ(static_cast<IMSConfigMgrIf*>(mgr_), IMSConfigMgrIf::GetInstance());
  EXPECT_GT(tymemlog_outstanding(TYMEMLOG_CAT_CORE), baselineTracked_);
}

}  // namespace
