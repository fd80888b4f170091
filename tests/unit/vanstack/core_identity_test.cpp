// The SIP identity, the framework configuration answers and the
// registration observer in direct mode.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "RegisterServiceMonitor.h"
#include "SingoConfig.h"
#include "ZUConfigurationHandler.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"

namespace {

struct App : ZuAppInit {};

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    // A SIP core made by a test binds any free port, never a fixed one that
    // another run on the machine may hold.
    zuDplTestSetSetting("sip.local_port", "0");
    zuDplTestUseVirtualClock(0, 0);
    zuDplTestSetManualLoop(1);
  }
  void Start() {
    ASSERT_EQ(0, zuDplInitialize(&app_));
    zuDplTestRunUntilIdle(100);
  }
  void TearDown() override { zuDplTestReset(); }
  App app_;
};

TEST_F(IdentityTest, IdentityComesFromTheSettingsAndTheSlotHoldsOneObject) {
  zuDplTestSetSetting("identity.public_user_id", "sip:alice@rcs.example");
  zuDplTestSetSetting("identity.private_user_id", "alice@rcs.example");
  zuDplTestSetSetting("identity.home_domain", "rcs.example");
  zuDplTestSetSetting("identity.password", "Sekr3t");
  zuDplTestSetSetting("sip.local_port", "5070");
  Start();
  SingoConfig* s = SingoConfig::GetInstance();
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(s, SingoConfig::GetInstance());
  EXPECT_EQ(1, s->Init());
  EXPECT_STREQ("sip:alice@rcs.example", s->GetPublicUserId(ZU_SIP_SINGO_ID));
  EXPECT_STREQ("alice@rcs.example", s->GetPrivateUserId());
  EXPECT_STREQ("rcs.example", s->GetDomainName());
  EXPECT_STREQ("Sekr3t", s->GetUserPassword());
  EXPECT_EQ(nullptr, s->GetPublicUserId(1));
  EXPECT_EQ(5070, s->GetSipPort());
  EXPECT_TRUE(s->IsDirectMode());
  EXPECT_STREQ("<sip:alice@rcs.example>", s->GetAssociatedUri(0));
  EXPECT_EQ(nullptr, s->GetAssociatedUri(1));
  char gruu[300];
  EXPECT_EQ(0, s->GetPubGruu(gruu, 0));
  EXPECT_STREQ("", gruu);
  EXPECT_EQ(0, s->IsUEBehindNAT(0));
}

TEST_F(IdentityTest, RegistrationValuesAndBoundedGruu) {
  zuDplTestSetSetting("identity.public_user_id", "sip:alice@rcs.example");
  zuDplTestSetSetting("identity.private_user_id", "alice@rcs.example");
  zuDplTestSetSetting("sip.registrar", "sip:registrar.rcs.example");
  Start();
  SingoConfig* s = SingoConfig::GetInstance();
  EXPECT_EQ(nullptr, s->GetAssociatedUri(0)) << "before any registration";
  s->SetRegistration({"<sip:alice@rcs.example>", "<tel:+15550100>"},
                     "sip:alice@rcs.example;gr=urn:uuid:0123", true);
  EXPECT_STREQ("<tel:+15550100>", s->GetAssociatedUri(1));
  char small[8];
  EXPECT_EQ(1, s->GetPubGruu(small, 0, sizeof small));
  EXPECT_STREQ("sip:ali", small);
  EXPECT_EQ(1, s->IsUEBehindNAT(0));
}

TEST_F(IdentityTest, NoIdentityAndNoRegistry) {
  Start();
  EXPECT_EQ(0, SingoConfig::GetInstance()->Init());
  EXPECT_STREQ("", SingoConfig::GetInstance()->GetPublicUserId());
  int asserts = zuDplTestAssertCount();
  // Off the task there is no registry.
  std::thread([] { EXPECT_EQ(nullptr, SingoConfig::GetInstance()); }).join();
  EXPECT_EQ(asserts + 1, zuDplTestAssertCount());
}

TEST_F(IdentityTest, ConfigurationAnswersComeFromTheSettingsOrTheKit) {
  zuDplTestSetSetting("dcm.allowed_wwan", "0x0108");  // IM and PRESENCE
  Start();
  ZUConfigurationHandler* h = ZUConfigurationHandler::GetInstance();
  uint32_t in[3] = {10, 1, 9};
  ZUConfigurationHandler::ProfileParameters p{};
  ASSERT_NE(0, h->zuGetConfiguration(3, in, &p));
  EXPECT_EQ(1u, p.uAddressType);
  EXPECT_STREQ("ims", p.arrApnName);
  uint32_t allowed[16];
  ASSERT_NE(0, h->zuGetConfiguration(5, in, allowed));
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ((i == 3 || i == 8) ? 1u : 0u, allowed[i]) << i;
  uint32_t offload = 0;
  ASSERT_NE(0, h->zuGetConfiguration(4, in, &offload));
  EXPECT_EQ(4u, offload);
  EXPECT_EQ(0, h->zuGetConfiguration(7, in, &offload));
  EXPECT_EQ(0, h->zuGetConfiguration(3, nullptr, &p));
  uint32_t none = 0;
  zuStackTestConfigAnswer(4, &none, sizeof none);
  ASSERT_NE(0, h->zuGetConfiguration(4, in, &offload));
  EXPECT_EQ(0u, offload);
  zuStackTestConfigAnswer(6, nullptr, -1);
  EXPECT_EQ(0, h->zuGetConfiguration(6, in, allowed));
}

// Records every callback as text, in order.
struct Observer : RegisterServiceMonitor {
  std::vector<std::string> seen;
  bool unsubscribeOnAvailable = false;
  void ServiceAvailable(eZuServiceStatus s, char* tags, unsigned short len) override {
    seen.push_back("available " + std::to_string(s) + " " + std::string(tags, len));
    EXPECT_EQ('\0', tags[len]);
    if (unsubscribeOnAvailable) UnsubscribeRegistrationStatus();
  }
  void ServiceAvailableWLAN(eZuServiceStatus s, char* tags, unsigned short len) override {
    seen.push_back("available-wlan " + std::to_string(s) + " " + std::string(tags, len));
  }
  void ServiceUnAvailable(eZuRegistrationFailure f, unsigned short code, char* text,
                          unsigned short len) override {
    seen.push_back("unavailable " + std::to_string(f) + " " + std::to_string(code) + " " +
                   std::string(text, len));
  }
  void RegistrationStatus(eZuRegistrationStatus s) override {
    seen.push_back("status " + std::to_string(s));
  }
  void GenericRegStatus(eGenericRegStatus s, void* info) override {
    auto* i = static_cast<ZuRegAccessInfo*>(info);
    seen.push_back("generic " + std::to_string(s) + " " + std::to_string(i->uRat) + "," +
                   std::to_string(i->uApnType) + "," + std::to_string(i->uAddressType));
  }
  void RegistrationCardStatus(int c) override { seen.push_back("card " + std::to_string(c)); }
};

TEST_F(IdentityTest, DirectModeSubscriptionReportsTheConfiguredTagsAfterCardAndPower) {
  zuDplTestSetSetting("sip.feature_tags", "+g.oma.sip-im;+g.3gpp.iari-ref=\"urn:a\"");
  zuDplTestSetSetting("sip.access_info", "10,1,1");
  Start();
  Observer o;
  ASSERT_EQ(1, o.SubscribeRegistrationStatus(0));
  EXPECT_TRUE(o.seen.empty()) << "callbacks are posted, never inline";
  zuDplTestRunUntilIdle(100);
  EXPECT_EQ((std::vector<std::string>{"card 1", "status 17", "generic 0 10,1,1",
                                      "available 0 +g.oma.sip-im;+g.3gpp.iari-ref=\"urn:a\""}),
            o.seen);
  o.seen.clear();
  o.RemoveService("\"+g.3gpp.iari-ref=\"urn:a\";+unknown=x\"", 40, 1);
  zuDplTestRunUntilIdle(100);
  EXPECT_EQ((std::vector<std::string>{"status 4"}), o.seen);
  // A later subscriber hears what is left.
  Observer late;
  late.SubscribeRegistrationStatus(0);
  zuDplTestRunUntilIdle(100);
  EXPECT_EQ("available 0 +g.oma.sip-im", late.seen.back());
  char text[64];
  unsigned code = 1;
  ASSERT_EQ(1, zuStackTestRecordedCall(0, text, sizeof text, &code));
  EXPECT_EQ(0, std::strncmp(text, "RemoveService ", 14));
}

TEST_F(IdentityTest, WlanAccessReportsOnTheWlanCallback) {
  zuDplTestSetSetting("sip.access_info", "10,6,2");
  zuDplTestSetSetting("sip.feature_tags", "+g.oma.sip-im");
  Start();
  Observer o;
  o.SubscribeRegistrationStatus(0);
  zuDplTestRunUntilIdle(100);
  EXPECT_EQ("available-wlan 0 +g.oma.sip-im", o.seen.back());
}

TEST_F(IdentityTest, RegistrarWithoutAnIdentityIsAnUnusableConfiguration) {
  zuDplTestSetSetting("sip.registrar", "sip:registrar.example");
  Start();
  Observer o;
  o.SubscribeRegistrationStatus(0);
  zuDplTestRunUntilIdle(100);
  EXPECT_EQ("unavailable 8 0 no identity configured", o.seen.back());
}

TEST_F(IdentityTest, KitRaisesCallbacksAndNothingReachesAnUnsubscribedOrDeletedObserver) {
  Start();
  zuStackTestDisableRegistrationClient();
  auto* gone = new Observer;
  Observer o, quiet;
  o.SubscribeRegistrationStatus(0);
  gone->SubscribeRegistrationStatus(0);
  quiet.SubscribeRegistrationStatus(0);
  zuDplTestRunUntilIdle(100);
  EXPECT_EQ((std::vector<std::string>{"card 1", "status 17"}), o.seen);
  o.seen.clear();
  zuStackTestServiceAvailable(0, 0, "+g.oma.sip-im");
  zuStackTestServiceUnAvailable(0, 1, 408, "Request Timeout");
  quiet.UnsubscribeRegistrationStatus();
  delete gone;  // its queued callbacks are dropped
  zuDplTestRunUntilIdle(100);
  EXPECT_EQ((std::vector<std::string>{"available 0 +g.oma.sip-im",
                                      "unavailable 1 408 Request Timeout"}),
            o.seen);
  EXPECT_TRUE(quiet.seen.size() == 2) << "only the card and power lines from before";
  o.unsubscribeOnAvailable = true;
  o.seen.clear();
  zuStackTestServiceAvailable(0, 0, "a");
  zuStackTestServiceAvailable(0, 0, "b");
  zuDplTestRunUntilIdle(100);
  EXPECT_EQ((std::vector<std::string>{"available 0 a"}), o.seen);
}

}  // namespace

namespace {

// A task that ends with registration callbacks still queued frees them (the
// leak checker of the sanitizer build sees it otherwise).
TEST_F(IdentityTest, CallbacksStillQueuedWhenTheTaskEndsAreFreed) {
  Start();
  Observer o;
  o.SubscribeRegistrationStatus(0);
  o.RemoveService("+g.oma.sip-im", 13, 1);
  zuDplTestReset();
  EXPECT_TRUE(o.seen.empty());
}

}  // namespace
