// The standalone-messaging manager: the split of its feature tag and the
// application strings it opens, availability, each refusal of a send with
// its request status, the disposition defaults and the set-up URI.
#include "sm_doubles.h"

namespace {

using smtest::Message;
using smtest::SmTest;

class SmSvcMgr : public SmTest {};

std::string Port(uint16_t p) { return std::to_string(p); }

TEST_F(SmSvcMgr, TagSplitAndApplicationStrings) {
  const std::string msg = "urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg";
  const std::string large = "urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg";
  const std::string p = Port(IMSConfigMgr::PeekInstance()->GetSipPort());
  struct Row {
    const char* tag;
    unsigned mode;
    const char* name;
    std::string pager, large, setup0, setup1;
    unsigned largeEnabled, type;
  } rows[] = {
      {smtest::kCpmTag.c_str(), 0, "+g.3gpp.icsi-ref", msg, large,
       "sip:" + p + ";type=\"+g.3gpp.icsi-ref=\"" + msg + "\"\"",
       "sip:" + p + ";type=\"+g.3gpp.icsi-ref=\"" + large + "\"\"", 1, 1},
      {smtest::kSipImTag.c_str(), 0, nullptr, smtest::kSipImTag, "", "sip:" + p + ";type=\"+g.oma.sip-im\"", "", 0,
       1},
      {nullptr, eIMS_OPRT_MODE_OTHER, nullptr, "", "", "sip:" + p + ";type=\"\"", "", 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tag ? r.tag : "(none)");
    SetMode(r.mode);
    RcsSmSvcMgr* m = Make(r.tag);
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ(r.name, m->GetFeatureTagName());
    EXPECT_EQ(r.pager, m->GetPagerModeFT() ? m->GetPagerModeFT() : "");
    EXPECT_EQ(r.large, m->GetLargeModeFT() ? m->GetLargeModeFT() : "");
    EXPECT_EQ(r.setup0, m->GetSetupUri(0));
    EXPECT_EQ(r.setup1, m->GetSetupUri(1));
    EXPECT_EQ(r.largeEnabled, m->IsLargeModeEnabled());
    EXPECT_EQ(r.type, m->GetSmEnablerType());
    EXPECT_EQ(1u, host_.Of("available").size()) << "a new listener hears the availability at once";
  }
  SetMode(0);
  Drop();
  EXPECT_EQ(nullptr, RcsGetManagerMakers().pMakeSm(nullptr)) << "no tag outside operator mode 6";
}

TEST_F(SmSvcMgr, ListenersHearAvailabilityAndOnlyKnownTablesAreRemoved) {
  ASSERT_NE(nullptr, Make(smtest::kCpmTag.c_str()));
  ASSERT_TRUE(mgr_->isRegistered());
  KRCS_SM_SERVICE_LISTENER other{};
  EXPECT_EQ(0, mgr_->RcsSmSvcMgr_RemoveListener(&other));
  mgr_->DoUnRegCleanup();
  EXPECT_EQ(1u, host_.Of("unavailable").size());
  EXPECT_EQ(1, host_.Of("unavailable")[0].status);
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_RemoveListener(&host_.table));
  EXPECT_EQ(0, mgr_->RcsSmSvcMgr_RemoveListener(&host_.table));
}

// Each refusal reaches the host once, with its status and no mode.
TEST_F(SmSvcMgr, RequestStatusesOfRefusedSends) {
  struct Row {
    const char* name;
    std::function<void(RcsSmSvcMgr*, const std::string&, Message&)> prepare;
    int status;
  };
  const std::string longUri = "sip:" + std::string(280, 'b') + "@example.org";
  Row rows[] = {
      {"not authorised", [](RcsSmSvcMgr*, const std::string&, Message&) { Store()->Config_GetServices()->standaloneMsgAuth = 0; }, 10},
      {"not available", [](RcsSmSvcMgr* mgr, const std::string&, Message&) { mgr->DoUnRegCleanup(); }, 12},
      {"no list", [](RcsSmSvcMgr*, const std::string&, Message& m) { m.info.pRecipientList = nullptr; }, 5},
      {"count 0", [](RcsSmSvcMgr*, const std::string&, Message& m) { m.info.iRecipientCount = 0; }, 5},
      {"recipient without URI",
       [](RcsSmSvcMgr*, const std::string&, Message& m) {
         __free(m.list[0].pContactURI);
         m.list[0].pContactURI = nullptr;
       },
       5},
      {"URI with CR LF",
       [](RcsSmSvcMgr*, const std::string&, Message& m) {
         __free(m.list[0].pContactURI);
         m.list[0].pContactURI = __strdup("sip:bob@x\r\nVia: evil");
       },
       5},
      {"too many recipients", [](RcsSmSvcMgr*, const std::string&, Message&) { Store()->Config_GetIM()->max_adhoc_group_size = 1; }, 1},
      {"text at the size limit", [](RcsSmSvcMgr*, const std::string&, Message&) { Store()->Config_GetCPM()->MaxSizeStandalone = 5; }, 1},
      {"missing file", [](RcsSmSvcMgr*, const std::string& dir, Message& m) { m.SetFile(dir, "absent.bin", "image/png"); }, 1},
      {"set-up URI beyond its buffer",
       [longUri](RcsSmSvcMgr*, const std::string&, Message& m) {
         m.info.iRecipientCount = 1;
         __free(m.list[0].pContactURI);
         m.list[0].pContactURI = __strdup(longUri.c_str());
       },
       1},
      {"CPIM address beyond its field",
       [](RcsSmSvcMgr*, const std::string&, Message& m) {
         m.info.iRecipientCount = 1;
         __free(m.list[0].pContactURI);
         m.list[0].pContactURI = __strdup(("sip:" + std::string(120, 'c') + "@example.org").c_str());
       },
       1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NE(nullptr, Make(smtest::kCpmTag.c_str()));
    Message m({Bob(), "sip:carol@example.org"});
    m.info.iRecipientCount = 2;
    Store()->Config_GetIM()->exploder_uri[0] = '\0';
    __strlcpy(Store()->Config_GetIM()->exploder_uri, "sip:exploder@example.org", sizeof Store()->Config_GetIM()->exploder_uri);
    if (std::string(r.name) != "too many recipients") m.info.iRecipientCount = 1;
    r.prepare(mgr_, stateDir_, m);
    smtest::SmHeard s = Send(m);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(mgr_->GetTransId(), s.id);
    EXPECT_TRUE(host_.Outcomes().empty());
    EXPECT_EQ(0u, mgr_->GetPagerModeObj()->PendingCount());
    EXPECT_EQ(nullptr, Take()) << "nothing was sent";
    Store()->Config_GetServices()->standaloneMsgAuth = 1;
    Store()->Config_GetIM()->max_adhoc_group_size = 5;
    Store()->Config_GetCPM()->MaxSizeStandalone = 100000;
  }
  host_.Clear();
  mgr_->RcsSmSvcMgr_SendStandaloneMessage(nullptr, &host_);
  ASSERT_EQ(1u, host_.Of("status").size());
  EXPECT_EQ(5, host_.Of("status")[0].status);
}

TEST_F(SmSvcMgr, ShortCodeOutsideOperatorMode6IsNotAuthorised) {
  SetMode(eIMS_OPRT_MODE_OTHER);
  ASSERT_NE(nullptr, Make(nullptr));
  SetMode(0);
  Message m({Bob()});
  EXPECT_EQ(10, Send(m).status);
  EXPECT_EQ(nullptr, Take());
}

TEST_F(SmSvcMgr, DispositionDefaults) {
  ASSERT_NE(nullptr, Make(smtest::kCpmTag.c_str()));
  struct Row {
    uint8_t delivery, display;
    uint32_t asked, expected;
  } rows[] = {{1, 1, 0, 4}, {1, 0, 0, 2}, {0, 1, 0, 3}, {0, 0, 0, 1}, {1, 1, 7, 4},
              {1, 1, 3, 3}, {0, 0, 4, 4}, {1, 1, 1, 1}, {1, 0, 2, 2}};
  for (const Row& r : rows) {
    Cfg()->RcsConfig_SetDispositionConfig(KRCS_DISPOSITION_CONFIG{r.delivery, r.display, 0, 0});
    KRCS_SM_MESSAGE_INFO m{};
    m.eDNReq = r.asked;
    mgr_->UpdateDispoConfig(&m);
    EXPECT_EQ(r.expected, m.eDNReq) << int(r.delivery) << int(r.display) << " asked " << r.asked;
  }
}

TEST_F(SmSvcMgr, SetUpUriCarriesIdentityDomainPasswordAndRemote) {
  ASSERT_NE(nullptr, Make(smtest::kSipImTag.c_str()));
  char out[RcsSmSvcMgr::kBufferSize];
  ASSERT_EQ(1, mgr_->GenerateSetUpUri("sip:bob@example.org", out));
  EXPECT_EQ(std::string("sip:alice@example.org?sip:example.org?") + cdtest::kPassword + "?sip:bob@example.org", out);
  EXPECT_EQ(0, mgr_->GenerateSetUpUri(nullptr, out));
  EXPECT_EQ(0, mgr_->GenerateSetUpUri(std::string(300, 'u').c_str(), out)) << "never a cut URI";
  char a[64], b[64];
  RcsSmSvcMgr::GenerateSmCpimMsgId(a, sizeof a);
  RcsSmSvcMgr::GenerateSmCpimMsgId(b, sizeof b);
  EXPECT_STRNE(a, b) << "ids made on the same tick differ";
  ASSERT_EQ(1, RcsSmSvcMgr::GenerateSmConversationId(a));
  EXPECT_NE(nullptr, strchr(a, '_'));
}

}  // namespace
