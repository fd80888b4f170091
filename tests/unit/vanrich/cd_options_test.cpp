// The OPTIONS exchange against a scripted loopback peer on the virtual
// clock: the outgoing request's capability headers, each outcome (200 with
// feature tags, 404, 480, time-out, transport failure) as the host hears it,
// the registration monitor's record, the deletion of every transaction, and
// incoming OPTIONS answered with the own capabilities.
#include <string.h>

#include "cd_doubles.h"

namespace {

using cdtest::Answer;
using cdtest::CdTest;
using cdtest::HostListener;
using cdtest::UdpPeer;

KRCSCDINFO OwnRecord(std::initializer_list<uint8_t KRCSCAPABILITIES::*> flags) {
  KRCSCDINFO info{};
  info.Registered = 1;
  for (auto f : flags) info.stCapabilities.*f = 1;
  info.Capable = info.stCapabilities.bImSupported;
  return info;
}

class CdOptionsTest : public CdTest {
 protected:
  void SetUp() override {
    CdTest::SetUp();
    mgr_ = StartRoot();
    ASSERT_NE(nullptr, mgr_);
    ASSERT_TRUE(mgr_->isRegistered()) << "direct mode makes the manager available";
    ASSERT_EQ(1, mgr_->RcsCd_AddListener(&host_.table, &host_));
  }
  void TearDown() override {
    mgr_->RcsCd_RemoveListener(&host_.table);
    CdTest::TearDown();
  }
  std::string PeerUri() const { return "sip:bob@" + peer_.hostport(); }
  // The newest OPTIONS the peer holds (older ones are retransmissions).
  std::unique_ptr<vanstack::SipMessage> Take() {
    Run();
    auto all = peer_.ReceiveAll();
    return all.empty() ? nullptr : std::move(all.back());
  }

  RcsCdSvcMgr* mgr_ = nullptr;
  HostListener host_;
  UdpPeer peer_{LocalAddress()};
};

TEST_F(CdOptionsTest, RequestCarriesOwnCapabilitiesAndTheAnswersTagsReachTheHost) {
  KRCSCDINFO own = OwnRecord({&KRCSCAPABILITIES::bImSupported, &KRCSCAPABILITIES::bFtSupported});
  ASSERT_EQ(0, mgr_->RcsCd_SetMyCdInfo(&own));
  int ud = 0;
  ASSERT_EQ(0, mgr_->RcsCd_RequestCdInfo(PeerUri().c_str(), &ud));
  auto req = Take();
  ASSERT_NE(nullptr, req);
  EXPECT_EQ("OPTIONS", req->method());
  const std::string caps = "+g.3gpp.iari-ref=\"" + std::string(cdtest::kIariIm) + "," + cdtest::kIariFt + "\"";
  ASSERT_NE(nullptr, req->Header("Accept-Contact"));
  EXPECT_EQ("*;" + caps + ";explicit", *req->Header("Accept-Contact"));
  ASSERT_NE(nullptr, req->Header("Contact"));
  EXPECT_NE(std::string::npos, req->Header("Contact")->find(">;" + caps));
  EXPECT_EQ("application/sdp", *req->Header("Accept"));
  EXPECT_EQ("1.0", *req->Header("User-Agent"));

  peer_.SendTo(Answer(*req, 200,
                      "Contact: <sip:bob@" + peer_.hostport() + ">;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.im\";video\n"),
               LocalAddress(), sipPort_);
  Run();
  auto updates = host_.Updates();
  ASSERT_EQ(1u, updates.size());
  EXPECT_EQ(200u, updates[0].sipCode);
  EXPECT_EQ(0, updates[0].status);
  EXPECT_EQ(PeerUri(), updates[0].uri);
  EXPECT_EQ(&ud, updates[0].requestUserData);
  ASSERT_TRUE(updates[0].hadRecord);
  EXPECT_EQ(1, updates[0].record.Registered);
  EXPECT_EQ(1, updates[0].record.Capable);
  EXPECT_EQ(1, updates[0].record.stCapabilities.bIPVideoSupported);
  EXPECT_EQ(0, updates[0].record.stCapabilities.bFtSupported);
  EXPECT_EQ(0u, mgr_->GetSessionCount()) << "deleted after the clean-up code";
}


struct OutcomeCase {
  const char* name;
  int answer;           // 0: no answer (time-out)
  bool deadTransport;   // TCP to a port nobody listens on
  unsigned mode;        // operator mode
  unsigned sipCode;     // what the host hears
  unsigned monitored;   // the status given to the registration monitor, 0 none
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OutcomeTable : public CdOptionsTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTable, FailuresReachTheHostWithTheirCodeAndAnEmptyRecord) {
  const OutcomeCase& c = GetParam();
  IMSConfigMgr::PeekInstance()->m_RcsCfg.eOperationMode = c.mode;
  int ud = 0;
  std::string uri = PeerUri();
  // A port of our own that nobody listens on.
  testnet::ReservedPort dead(LocalAddress());
  if (c.deadTransport) uri = "sip:bob@" + dead.HostPort() + ";transport=tcp";
  ASSERT_EQ(0, mgr_->RcsCd_RequestCdInfo(uri.c_str(), &ud));
  EXPECT_EQ(1u, mgr_->GetSessionCount());
  auto req = Take();
  if (c.answer) {
    ASSERT_NE(nullptr, req);
    peer_.SendTo(Answer(*req, c.answer), LocalAddress(), sipPort_);
    Run();
  } else {
    Advance(40000);  // past Timer F
  }
  auto updates = host_.Updates();
  ASSERT_EQ(1u, updates.size());
  EXPECT_EQ(c.sipCode, updates[0].sipCode);
  EXPECT_EQ(0, updates[0].status);
  EXPECT_EQ(&ud, updates[0].requestUserData);
  ASSERT_TRUE(updates[0].hadRecord);
  KRCSCDINFO zero{};
  EXPECT_EQ(0, memcmp(&zero, &updates[0].record, offsetof(KRCSCDINFO, stCapabilities.ppExtensionList)));
  char text[64];
  unsigned code = 0;
  if (c.monitored) {
    ASSERT_EQ(1, zuStackTestRecordedCall(0, text, sizeof text, &code));
    EXPECT_STREQ("MethodResponse OPTIONS", text);
    EXPECT_EQ(c.monitored, code);
  } else {
    EXPECT_EQ(0, zuStackTestRecordedCall(0, text, sizeof text, &code));
  }
  EXPECT_EQ(0u, mgr_->GetSessionCount()) << "the clean-up code deletes the transaction";
}

INSTANTIATE_TEST_SUITE_P(Cd, OutcomeTable,
                         ::testing::Values(OutcomeCase{"NotFound", 404, false, 0, 404, 0},
                                           OutcomeCase{"Unavailable", 480, false, 2, 480, 0},
                                           OutcomeCase{"ForbiddenNorvane", 403, false, 2, 403, 403},
                                           OutcomeCase{"TimeoutNorvane", 0, false, 2, 408, 408},
                                           OutcomeCase{"TimeoutOtherMode", 0, false, 6, 408, 0},
                                           OutcomeCase{"TransportFailure", 0, true, 2, 503, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CdOptionsTest, WithoutOwnCapabilitiesTheHeadersCarryNoEmptyParameter) {
  ASSERT_EQ(0, mgr_->RcsCd_RequestCdInfo(PeerUri().c_str(), nullptr));
  auto req = Take();
  ASSERT_NE(nullptr, req);
  EXPECT_EQ("*;explicit", *req->Header("Accept-Contact"));
  EXPECT_EQ(nullptr, req->Header("Accept")) << "nothing to negotiate without capabilities";
  const std::string contact = *req->Header("Contact");
  EXPECT_NE(';', contact.back()) << contact;
  EXPECT_EQ(std::string::npos, contact.find(";;")) << contact;
  peer_.SendTo(Answer(*req, 200), LocalAddress(), sipPort_);
  Run();
  auto updates = host_.Updates();
  ASSERT_EQ(1u, updates.size());
  EXPECT_EQ(0, updates[0].record.Registered) << "a 200 without Contact: not registered";
}

TEST_F(CdOptionsTest, TwoQueriesForOnePartyAreTwoTransactionsReportedApart) {
  int first = 0, second = 0;
  ASSERT_EQ(0, mgr_->RcsCd_RequestCdInfo(PeerUri().c_str(), &first));
  ASSERT_EQ(0, mgr_->RcsCd_RequestCdInfo(PeerUri().c_str(), &second));
  Run();
  auto reqs = peer_.ReceiveAll();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_NE(reqs[0]->CallId(), reqs[1]->CallId());
  peer_.SendTo(Answer(*reqs[1], 404), LocalAddress(), sipPort_);
  peer_.SendTo(Answer(*reqs[0], 200, "Contact: <sip:bob@h>;video\n"), LocalAddress(), sipPort_);
  Run();
  auto updates = host_.Updates();
  ASSERT_EQ(2u, updates.size());
  for (const auto& u : updates) EXPECT_EQ(u.requestUserData == &first ? 200u : 404u, u.sipCode);
  EXPECT_NE(updates[0].requestUserData, updates[1].requestUserData);
  EXPECT_EQ(0u, mgr_->GetSessionCount());
}

TEST_F(CdOptionsTest, UrisThatCannotBeSentAreRefusedAndNothingGoesOut) {
  const std::string tooLong = "sip:" + std::string(IMSCdUtil::kMaxUriLength, 'b') + "@h";
  for (const char* uri : {static_cast<const char*>(nullptr), "", "sip:bob@h?Subject=hi", tooLong.c_str()})
    EXPECT_EQ(KRCS_INVALID_ARGUMENT, mgr_->RcsCd_RequestCdInfo(uri, nullptr)) << (uri ? uri : "(null)");
  EXPECT_EQ(KRCS_INVALID_ARGUMENT, mgr_->RcsCd_RequestCdInfoByPrivateClient("", nullptr, nullptr));
  Run();
  EXPECT_TRUE(peer_.ReceiveAll().empty());
  // The host's query call returned 0 long ago: each refusal reaches it as a
  // failed update; the private client had its answer from the call.
  auto updates = host_.Updates();
  ASSERT_EQ(4u, updates.size());
  for (const auto& u : updates) {
    EXPECT_EQ(KRCS_FAILURE, u.status);
    EXPECT_EQ(0u, u.sipCode);
  }
  EXPECT_EQ(0u, mgr_->GetSessionCount());
}

TEST_F(CdOptionsTest, AFullSessionTableRefusesTheQueryAndAnswersIncomingOptions) {
  IMSHandleInxListMgr& table = mgr_->GetSessionTable();
  static int filler;
  std::vector<void*> held;
  while (void* h = table.InxList_CreateHandle(&filler, nullptr)) held.push_back(h);
  EXPECT_EQ(KRCS_FAILURE, mgr_->RcsCd_RequestCdInfo(PeerUri().c_str(), nullptr));
  peer_.SendTo("OPTIONS sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n"
               "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-full;rport\n"
               "Max-Forwards: 70\nFrom: <sip:bob@" + peer_.hostport() + ">;tag=b1\n"
               "To: <sip:alice@example.org>\nCall-ID: full-1\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n",
               LocalAddress(), sipPort_);
  auto answer = Take();
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(500, answer->status()) << "set-up failures are answered, not left hanging";
  for (void* h : held) table.InxList_RemoveItemByHandle(h);
}

// The transaction ends on the framework's clean-up code by posting its own
// deletion; when the event cannot be made or posted it is deleted there
// and then, never left behind.
TEST_F(CdOptionsTest, ATransactionWhoseDeletionCannotBePostedIsStillDeleted) {
  struct Case {
    const char* name;
    int failAllocation;  // the n-th allocation from the clean-up on fails
    int refusePosts;
  } cases[] = {{"first allocation", 1, 0}, {"second allocation", 2, 0}, {"third allocation", 3, 0},
               {"post refused", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, mgr_->RcsCd_RequestCdInfo(PeerUri().c_str(), nullptr));
    auto req = Take();
    ASSERT_NE(nullptr, req);
    const size_t heard = host_.Updates().size();
    peer_.SendTo(Answer(*req, 200, "Contact: <sip:bob@" + peer_.hostport() + ">\n"), LocalAddress(), sipPort_);
    // Up to the answer's callback; the clean-up code is queued behind it.
    for (int i = 0; i < 10000 && host_.Updates().size() == heard; ++i) zuDplTestRunOne();
    ASSERT_EQ(heard + 1, host_.Updates().size());
    ASSERT_EQ(1u, mgr_->GetSessionCount());
    if (c.failAllocation) zuDplTestFailAllocation(c.failAllocation);
    if (c.refusePosts) zuDplTestRefuseNextPosts(c.refusePosts);
    Run();
    zuDplTestFailAllocation(0);
    zuDplTestRefuseNextPosts(0);
    EXPECT_EQ(0u, mgr_->GetSessionCount());
  }
}

// Incoming OPTIONS from the peer.
class CdIncomingTest : public CdOptionsTest {
 protected:
  std::string Request(const std::string& extra, const std::string& from = "") {
    std::string f = from.empty() ? "<sip:bob@" + peer_.hostport() + ">;tag=b1" : from;
    const std::string id = std::to_string(++n_);
    return "OPTIONS sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n"
           "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-" + id + ";rport\n"
           "Max-Forwards: 70\nFrom: " + f + "\nTo: <sip:alice@example.org>\nCall-ID: in-" + std::to_string(n_) +
           "\nCSeq: 1 OPTIONS\n" + extra + "Content-Length: 0\n\n";
  }
  std::unique_ptr<vanstack::SipMessage> Ask(const std::string& extra, const std::string& from = "") {
    peer_.SendTo(Request(extra, from), LocalAddress(), sipPort_);
    return Take();
  }
  int n_ = 0;
};

TEST_F(CdIncomingTest, AnsweredWithOwnCapabilitiesAndThePartysTagsReachTheHost) {
  KRCSCDINFO own = OwnRecord({&KRCSCAPABILITIES::bImSupported, &KRCSCAPABILITIES::bIsSupported});
  ASSERT_EQ(0, mgr_->RcsCd_SetMyCdInfo(&own));
  auto answer = Ask("Contact: <sip:bob@" + peer_.hostport() + ">;+g.3gpp.iari-ref=\"" + cdtest::kIariFt +
                    "\"\nAccept-Contact: *;+g.3gpp.iari-ref=\"" + cdtest::kIariDp + "\"\n");
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(200, answer->status());
  ASSERT_NE(nullptr, answer->Header("Contact"));
  const std::string contact = *answer->Header("Contact");
  EXPECT_NE(std::string::npos, contact.find(">;+g.3gpp.iari-ref=\"" + std::string(cdtest::kIariIm) + "\""))
      << "out of a call image share is not shown: " << contact;
  EXPECT_EQ(nullptr, answer->Header("Accept-Contact"));
  EXPECT_TRUE(answer->body().empty());
  auto updates = host_.Updates();
  ASSERT_EQ(1u, updates.size());
  EXPECT_EQ(200u, updates[0].sipCode);
  EXPECT_EQ("sip:bob@" + peer_.hostport(), updates[0].uri);
  EXPECT_EQ(nullptr, updates[0].requestUserData);
  EXPECT_EQ(1, updates[0].record.stCapabilities.bFtSupported);
  EXPECT_EQ(0u, mgr_->GetSessionCount());
}

TEST_F(CdIncomingTest, WithoutContactTheAnswerGoesButTheHostHearsNothing) {
  auto answer = Ask("");
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(200, answer->status());
  EXPECT_TRUE(host_.Updates().empty());
  EXPECT_EQ(0u, mgr_->GetSessionCount());
}

TEST_F(CdIncomingTest, ThePartyIsFromWithoutItsTagAndAnUnvouchedAssertedIdentityIsIgnored) {
  auto answer = Ask("Contact: <sip:bob@h>;video\nP-Asserted-Identity: <sip:mallory@example.net>\n",
                    "sip:bob@" + peer_.hostport() + ";tag=b7");
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(200, answer->status());
  auto updates = host_.Updates();
  ASSERT_EQ(1u, updates.size());
  EXPECT_EQ("sip:bob@" + peer_.hostport(), updates[0].uri);
}

// A manager whose device never registered.
class CdNotRegisteredTest : public CdTest {};

TEST_F(CdNotRegisteredTest, AQueryGoesNowhereAndTheHostHearsWhy) {
  RcsCdSvcMgr* mgr = RcsCdSvcMgr::GetInstance();
  ASSERT_NE(nullptr, mgr);
  ASSERT_EQ(1, mgr->RcsCdEnablerInit());
  mgr->SetEnablerInstanceIndex(0);
  HostListener host;
  ASSERT_EQ(1, mgr->RcsCd_AddListener(&host.table, &host));
  EXPECT_EQ((std::vector<std::string>{"unavailable"}), host.Slots());
  int ud = 0;
  const std::string bob = "sip:bob@" + std::string(LocalAddress()) + ":5999";
  EXPECT_EQ(KRCS_SERVICE_NOT_REGISTERED, mgr->RcsCd_RequestCdInfo(bob.c_str(), &ud));
  char a[] = "sip:a@h", b[] = "sip:b@h";
  char* list[] = {a, b};
  EXPECT_EQ(KRCS_SERVICE_NOT_REGISTERED, mgr->RcsCd_RequestGivenContactsCdInfo(list, 2, &ud));
  auto updates = host.Updates();
  ASSERT_EQ(3u, updates.size());
  EXPECT_EQ(KRCS_SERVICE_NOT_REGISTERED, updates[0].status);
  EXPECT_EQ(bob, updates[0].uri);
  EXPECT_EQ(&ud, updates[0].requestUserData);
  EXPECT_EQ("sip:b@h", updates[2].uri);
  EXPECT_EQ(0u, mgr->GetSessionCount());
  // Internal clients' queries are not the host's and are not reported.
  EXPECT_EQ(KRCS_SERVICE_NOT_REGISTERED, mgr->RcsCd_RequestCdInfoByPrivateClient("sip:c@h", nullptr, nullptr));
  EXPECT_EQ(3u, host.Updates().size());
  mgr->RcsCd_RemoveListener(&host.table);
}

}  // namespace
