// The autoconfiguration link over real UDP on the loopback, against a
// stand-in for the platform's autoconfiguration client: the subscription
// and its retry cadence on the virtual clock, each reply type, the
// documents' version rules, and datagrams that must have no effect.
#include <cstring>
#include <string>
#include <vector>

#include "autoconf_peer.h"
#include "config_doubles.h"

namespace {

class ConfigLinkTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    ASSERT_TRUE(peer_.ok());
    BaseSettings();
    peer_.Configure();
    Start();
    ASSERT_NE(nullptr, mgr_->GetIPCHandler());
    ASSERT_NE(nullptr, mgr_->GetIPCHandler()->GetConnProfile()) << "the link's port did not open";
    ASSERT_EQ(1, mgr_->RcsConfig_AddListener(&host_.table, &host_));
  }

  // The manager subscribes as the root does when the host creates the
  // service; the peer then knows where the link listens.
  void Subscribe() {
    ASSERT_EQ(1, mgr_->RcsConfig_SubscribeRcsConfigStatus());
    ASSERT_EQ(std::vector<std::string>{KRCS_IPC_CMD_SUBSCRIBE}, peer_.Commands());
    Advance(5);
    EXPECT_EQ(ImsRcsConfigMonitor::eStatusIdle, Link()->GetStatus());
  }

  // A reply from the peer, delivered by the task.
  void Deliver(const std::string& bytes) {
    peer_.Send(bytes);
    RunAll();
  }
  void DeliverDoc(uint16_t type, uint16_t code, const std::string& doc) {
    Deliver(AutoconfPeer::Frame(type, code, doc));
  }

  ImsRcsConfigMonitor* Link() { return mgr_->GetIPCHandler(); }
  int32_t StoredVersion() { return Store()->Config_GetVERSSettings()->version; }
  int32_t ChatAuth() { return Store()->Config_GetServices()->ChatAuth; }

  // Registrations that follow within the next 10 s, and when the first did.
  int RegistrationsWithin5s() {
    const int start = device_.registrations;
    Advance(4999);
    EXPECT_EQ(start, device_.registrations) << "registered before 5000 ms";
    Advance(1);
    const int at = device_.registrations - start;
    Advance(10000);
    EXPECT_EQ(start + at, device_.registrations) << "registered again later";
    return at;
  }

  AutoconfPeer peer_;
  ListenerRecord host_{&events_, "host"};
};

TEST_F(ConfigLinkTest, SubscriptionSendsOneDatagramAndIdlesAfterItsBudget) {
  Subscribe();
  Advance(60000);
  EXPECT_TRUE(peer_.Commands().empty());
  // Idle again: a new subscription is accepted.
  EXPECT_EQ(1, mgr_->RcsConfig_SubscribeRcsConfigStatus());
}

struct CadenceCase {
  const char* name;
  unsigned budget;
  // {virtual time reached, datagrams heard by then}
  std::vector<std::pair<unsigned, size_t>> marks;
  int finalStatus;
};

class RetryCadenceTest : public ConfigLinkTest, public ::testing::WithParamInterface<CadenceCase> {};

TEST_P(RetryCadenceTest, RetriesFollowTheCadenceOnTheVirtualClock) {
  const CadenceCase& c = GetParam();
  ASSERT_EQ(1, Link()->SubscribeRcsConfigStatus(c.budget));
  size_t heard = peer_.Commands().size();
  unsigned now = 0;
  for (const auto& [at, expected] : c.marks) {
    Advance(at - now);
    now = at;
    for (const std::string& cmd : peer_.Commands()) {
      EXPECT_EQ(KRCS_IPC_CMD_SUBSCRIBE, cmd);
      ++heard;
    }
    EXPECT_EQ(expected, heard) << "at " << at << " ms";
  }
  EXPECT_EQ(c.finalStatus, Link()->GetStatus());
}

const CadenceCase kCadence[] = {
    {"budget_1200", 1200, {{0, 1}, {499, 1}, {500, 2}, {1000, 3}, {1199, 3}, {1200, 3}, {100000, 3}}, 0},
    {"unlimited",
     0,
     {{0, 1}, {14499, 29}, {14500, 30}, {15000, 31}, {29999, 31}, {30000, 32}, {45000, 33}},
     ImsRcsConfigMonitor::eStatusSubscribing},
    {"budget_20000", 20000, {{15000, 31}, {19999, 31}, {20000, 31}, {60000, 31}}, 0},
};

INSTANTIATE_TEST_SUITE_P(Budgets, RetryCadenceTest, ::testing::ValuesIn(kCadence),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ConfigLinkTest, ReplyStopsTheRetriesAndMalformedDatagramsDoNot) {
  ASSERT_EQ(1, Link()->SubscribeRcsConfigStatus(0));
  ASSERT_EQ(1u, peer_.Commands().size());
  const std::string doc = ProvDoc(5, 3600, ServicesBody(1));
  const std::string malformed[] = {
      std::string("\x01\x00\x00\x00\x00\x00\x00", 7),                      // shorter than a header
      AutoconfPeer::Frame(2, 200, doc.substr(0, doc.size() - 1), static_cast<int>(doc.size())),  // cut
      AutoconfPeer::Frame(2, 200, doc + "  ", static_cast<int>(doc.size())),  // trailing bytes
      AutoconfPeer::Frame(1, 0, "", 3),
      AutoconfPeer::Frame(1, 0, "xyz", 0),
  };
  for (const std::string& bytes : malformed) Deliver(bytes);
  EXPECT_TRUE(host_.own.empty());
  EXPECT_EQ(0, StoredVersion());
  Advance(500);
  EXPECT_EQ(1u, peer_.Commands().size()) << "the retries go on after a malformed datagram";

  Deliver(AutoconfPeer::Frame(KRCS_IPC_AUTOCONFIG_REQUEST_SENT, 0, ""));
  EXPECT_EQ(std::vector<std::string>{"request-sent"}, host_.own);
  Advance(60000);
  EXPECT_TRUE(peer_.Commands().empty()) << "a reply stops the retry timer";
  // The status is left subscribing, so a new subscription waits for a
  // transition to idle.
  EXPECT_EQ(0, mgr_->RcsConfig_SubscribeRcsConfigStatus());
}

TEST_F(ConfigLinkTest, OnlyTheConfiguredPeerIsHeard) {
  Subscribe();
  peer_.SendFromStranger(AutoconfPeer::Frame(KRCS_IPC_AUTOCONFIG_SUCCESSRESPONSE_RECEIVED, 200,
                                             ProvDoc(5, 3600, ServicesBody(1))));
  RunAll();
  Advance(10000);
  EXPECT_TRUE(host_.own.empty());
  EXPECT_EQ(0, StoredVersion());
  EXPECT_EQ(0, device_.registrations);
}

TEST_F(ConfigLinkTest, NewDocumentIsStoredAnnouncedAndRegisteredOnce) {
  Subscribe();
  DeliverDoc(2, 200, ProvDoc(5, 3600, ServicesBody(1)));
  EXPECT_EQ(5, StoredVersion());
  EXPECT_EQ(1, ChatAuth());
  EXPECT_EQ(5, mgr_->GetConfigVersion());
  EXPECT_EQ(3600, mgr_->GetConfigValidity());
  ASSERT_EQ(std::vector<std::string>{"success-no-msg"}, host_.own);
  EXPECT_EQ(1, RegistrationsWithin5s());

  // The same version again: nothing.
  DeliverDoc(2, 200, ProvDoc(5, 3600, ServicesBody(0)));
  EXPECT_EQ(1u, host_.own.size());
  EXPECT_EQ(0, RegistrationsWithin5s());
  EXPECT_EQ(0, device_.deregistrations);
}

struct DocCase {
  const char* name;
  std::string doc;
  // The host's callbacks, and the success record when one is given.
  std::vector<std::string> callbacks;
  const char* version;
  const char* title;
  const char* message;
  int accept, reject;
  int registrations, deregistrations;
  int32_t storedVersion;
};

const std::vector<DocCase>& DocCases() {
  static const std::vector<DocCase> cases = {
      {"version_0_disables", ProvDoc(0, 3600, ServicesBody(1)), {"success"}, "0", "RCS-e is disabled",
       "disabling RCS-e configuration", 0, 0, 0, 1, 0},
      {"negative_version_reads_minus_1", ProvDoc(-3, 3600, ServicesBody(1)), {"success"}, "-1",
       "RCS-e is disabled", "disabling RCS-e configuration", 0, 0, 0, 1, 0},
      {"validity_0_disables_with_its_message", ProvDoc(4, 0, ServicesBody(1) + MsgBody("Bye", "RCS is off", 0, 0)),
       {"success"}, "4", "Bye", "RCS is off", 0, 0, 0, 1, 0},
      {"version_only_is_stored_quietly", ProvDoc(6, 3600), {}, nullptr, nullptr, nullptr, 0, 0, 0, 0, 6},
      {"message_with_accept_waits_for_the_user",
       ProvDoc(7, 3600, ServicesBody(1) + MsgBody("Welcome", "Chat is here", 1, 0)), {"success"}, "7", "Welcome",
       "Chat is here", 1, 0, 0, 0, 7},
      {"message_without_buttons_registers", ProvDoc(8, 3600, ServicesBody(1) + MsgBody("Note", "Enjoy", 0, 0)),
       {"success"}, "8", "Note", "Enjoy", 0, 0, 1, 0, 8},
      {"refused_document_changes_nothing", "<wap-provisioningdoc><characteristic", {}, nullptr, nullptr, nullptr, 0,
       0, 0, 0, 0},
  };
  return cases;
}

class DocumentTest : public ConfigLinkTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(DocumentTest, SuccessReplyAppliesTheVersionRules) {
  const DocCase& c = DocCases()[GetParam()];
  Subscribe();
  // A provisioned configuration first, so a refused document has something
  // to leave alone.
  if (c.storedVersion == 0 && c.deregistrations == 0) {
    DeliverDoc(2, 200, ProvDoc(2, 3600, ServicesBody(1)));
    RegistrationsWithin5s();
    host_.own.clear();
    host_.successes.clear();
    device_.registrations = 0;
  }
  const int32_t before = StoredVersion();
  DeliverDoc(2, 200, c.doc);
  EXPECT_EQ(c.callbacks, host_.own);
  if (c.version) {
    ASSERT_EQ(1u, host_.successes.size());
    const KRCS_CONFIG_SUCCESS_MSG& m = host_.successes.back();
    EXPECT_STREQ(c.version, m.arrVersion);
    EXPECT_STREQ(c.title, m.arrTitle);
    EXPECT_STREQ(c.message, m.arrMessage);
    EXPECT_EQ(c.accept, m.bAcceptBtn);
    EXPECT_EQ(c.reject, m.bRejectBtn);
  }
  EXPECT_EQ(c.registrations, RegistrationsWithin5s());
  EXPECT_EQ(c.deregistrations, device_.deregistrations);
  if (c.deregistrations) {
    EXPECT_EQ(0, StoredVersion()) << "a disabled configuration is cleared";
    IMSConfigMgrApi defaults;
    EXPECT_EQ(defaults.Config_GetServices()->ChatAuth, ChatAuth());
  } else {
    EXPECT_EQ(c.storedVersion ? c.storedVersion : before, StoredVersion());
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentTest, ::testing::Range<size_t>(0, 7),
                         [](const auto& param) { return std::string(DocCases()[param.param].name); });

struct FailureCase {
  const char* name;
  uint16_t code;
  std::string data;
  std::vector<std::string> sequence;  // across the device and the host
  const char* text;
  int registrations;
  int32_t storedVersion;
};

const std::vector<FailureCase>& FailureCases() {
  static const std::vector<FailureCase> cases = {
      {"forbidden_clears_and_deregisters_first", 403, "",
       {"deregister", "host:success", "deregister", "host:failure"}, "FORBIDDEN", 0, 0},
      {"forbidden_with_a_stored_document", 403, ProvDoc(9, 3600, ServicesBody(1)),
       {"deregister", "host:failure"}, "FORBIDDEN", 1, 9},
      {"server_error_uses_the_stored_document", 500, ProvDoc(9, 3600, ServicesBody(1)), {"host:failure"},
       "Using Stored Config in EFS", 1, 9},
      {"code_0_without_data", 0, "", {"host:failure"}, "No Stored Config in EFS", 0, 3},
      {"code_299_is_dropped", 299, ProvDoc(9, 3600, ServicesBody(1)), {}, nullptr, 0, 3},
      {"code_700_is_dropped", 700, "", {}, nullptr, 0, 3},
  };
  return cases;
}

class FailureTest : public ConfigLinkTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(FailureTest, FailureReplyFollowsItsCode) {
  const FailureCase& c = FailureCases()[GetParam()];
  Subscribe();
  DeliverDoc(2, 200, ProvDoc(3, 3600, ServicesBody(0)));
  RegistrationsWithin5s();
  events_.clear();
  host_.own.clear();
  host_.successes.clear();
  device_.registrations = 0;

  DeliverDoc(KRCS_IPC_AUTOCONFIG_FAILURE_RESPONSE_RECEIVED, c.code, c.data);
  EXPECT_EQ(c.sequence, events_);
  if (c.text) {
    ASSERT_EQ(1u, host_.failures.size());
    EXPECT_EQ(c.code, host_.failures[0].iResponseCode);
    EXPECT_STREQ(c.text, host_.failures[0].arrText);
  } else {
    EXPECT_TRUE(host_.failures.empty());
  }
  if (c.code == 403 && c.data.empty()) {
    ASSERT_EQ(1u, host_.successes.size());
    EXPECT_STREQ("RCS-e is disabled", host_.successes[0].arrTitle);
  }
  EXPECT_EQ(c.registrations, RegistrationsWithin5s());
  EXPECT_EQ(c.storedVersion, StoredVersion());
}

INSTANTIATE_TEST_SUITE_P(Codes, FailureTest, ::testing::Range<size_t>(0, 6),
                         [](const auto& param) { return std::string(FailureCases()[param.param].name); });

TEST_F(ConfigLinkTest, GroupRecordsAndDeviceManagementDocuments) {
  Subscribe();
  zuDplTestCaptureLog(1);
  Deliver(AutoconfPeer::Frame(KRCS_IPC_NVGROUP_DATA, 15, std::string(10, 'g')));
  EXPECT_GE(zuDplTestLogFind("Feature tag is not required"), 0);
  Deliver(AutoconfPeer::Frame(KRCS_IPC_NVGROUP_DATA, 16, std::string(1025, 'g')));
  EXPECT_LT(zuDplTestLogFind("ProcessNvDataIPCMsg Unhandled"), 0) << "an over-long record is ignored silently";
  Deliver(AutoconfPeer::Frame(KRCS_IPC_NVGROUP_DATA, 16, std::string(1024, 'g')));
  EXPECT_GE(zuDplTestLogFind("ProcessNvDataIPCMsg Unhandled"), 0);
  Deliver(AutoconfPeer::Frame(9, 0, ""));
  EXPECT_GE(zuDplTestLogFind("Un-handled IPC-Type [9]"), 0);
  zuDplTestCaptureLog(0);

  // A device-management document goes into the store and nowhere else.
  DeliverDoc(KRCS_IPC_OMADAM_DATA, 200, ProvDoc(11, 3600, ServicesBody(1)));
  EXPECT_EQ(11, StoredVersion());
  EXPECT_EQ(1, ChatAuth());
  DeliverDoc(KRCS_IPC_OMADAM_DATA, 200, "");
  EXPECT_EQ(11, StoredVersion());
  EXPECT_TRUE(host_.own.empty());
  EXPECT_EQ(0, RegistrationsWithin5s());
  EXPECT_EQ(0, mgr_->GetConfigVersion()) << "no version check for device management";
}

TEST_F(ConfigLinkTest, SuccessWithAnotherCodeOrNoDocumentIsDropped) {
  Subscribe();
  DeliverDoc(2, 201, ProvDoc(5, 3600, ServicesBody(1)));
  DeliverDoc(2, 200, "");
  EXPECT_TRUE(host_.own.empty());
  EXPECT_EQ(0, StoredVersion());
  EXPECT_EQ(0, RegistrationsWithin5s());
}

TEST_F(ConfigLinkTest, CommandsReachThePeer) {
  Subscribe();
  EXPECT_EQ(1, mgr_->ReportRegistrationFailure(3));
  EXPECT_EQ(std::vector<std::string>{KRCS_IPC_CMD_REG_FAILED}, peer_.Commands());
  ASSERT_EQ(1, Link()->SubscribeRcsConfigStatus(0));
  EXPECT_EQ(1, Link()->UnsubscribeRcsConfigStatus());
  EXPECT_EQ((std::vector<std::string>{KRCS_IPC_CMD_SUBSCRIBE, KRCS_IPC_CMD_UNSUBSCRIBE}), peer_.Commands());
  EXPECT_EQ(0, Link()->UnsubscribeRcsConfigStatus()) << "only while subscribing";
  Advance(60000);
  EXPECT_TRUE(peer_.Commands().empty());
  zuDplTestFailNext(ZU_KIT_OP_NET_SEND_DATA, 1);
  EXPECT_EQ(0, Link()->SubscribeRcsConfigStatus(0));
  EXPECT_EQ(ImsRcsConfigMonitor::eStatusIdle, Link()->GetStatus());
}

TEST_F(ConfigLinkTest, NoSecretOfTheDocumentReachesTheLog) {
  zuDplTestCaptureLog(1);
  Subscribe();
  const std::string secrets[] = {"tok-Secret-7781", "xcap-Secret-3342", "ms-Secret-5521", "ft-Secret-8890"};
  const std::string body =
      "<characteristic type=\"TOKEN\"><parm name=\"token\" value=\"" + secrets[0] +
      "\"/></characteristic><characteristic type=\"APPLICATION\"><parm name=\"AppID\" value=\"ap2002\"/>"
      "<characteristic type=\"XDMS\"><parm name=\"XCAPAuthenticationSecret\" value=\"" +
      secrets[1] +
      "\"/></characteristic><characteristic type=\"CPM\"><characteristic type=\"MessageStore\">"
      "<parm name=\"UserPwd\" value=\"" +
      secrets[2] +
      "\"/></characteristic></characteristic><characteristic type=\"IM\"><parm name=\"ftHTTPCSPwd\" value=\"" +
      secrets[3] + "\"/></characteristic></characteristic>";
  DeliverDoc(2, 200, ProvDoc(5, 3600, body));
  DeliverDoc(3, 500, ProvDoc(6, 3600, body));
  DeliverDoc(5, 200, ProvDoc(7, 3600, body));
  Advance(10000);
  EXPECT_EQ(7, StoredVersion());
  ASSERT_GT(zuDplTestLogLineCount(), 0);
  for (int i = 0; i < zuDplTestLogLineCount(); ++i)
    for (const std::string& s : secrets)
      EXPECT_EQ(nullptr, std::strstr(zuDplTestLogLine(i), s.c_str())) << zuDplTestLogLine(i);
  zuDplTestCaptureLog(0);
}

TEST_F(ConfigLinkTest, WithoutThePortEveryCommandAnswers0) {
  mgr_ = nullptr;
  zuDplTestReset();
  zuDplTestSetExitHook([](int) {});
  BaseSettings();
  peer_.Configure();
  StartTask();
  zuDplTestFailNext(ZU_KIT_OP_NET_OPEN, 1);
  MakeManager();
  ASSERT_NE(nullptr, Link());
  EXPECT_EQ(nullptr, Link()->GetConnProfile());
  EXPECT_EQ(0, mgr_->RcsConfig_SubscribeRcsConfigStatus());
  EXPECT_EQ(0, mgr_->ReportRegistrationFailure(1));
  EXPECT_EQ(0, Link()->UpdateRejectConfigStatus());
  EXPECT_TRUE(peer_.Commands().empty());
}

}  // namespace
