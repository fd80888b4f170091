// The registration client against a scripted registrar on loopback, on the
// virtual clock: the REGISTER it sends, digest challenges, the failure
// values, refresh and retry timing, 952, RemoveService, the values the 2xx
// leaves in SingoConfig, de-registration, the trusted source and the log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OptionService.h"
#include "RegisterServiceMonitor.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "SipCoreUtil.h"
#include "SipDigest.h"
#include "SipStack.h"
#include "reserve.h"
#include "sip_test_support.h"

namespace vanstack {
namespace {

constexpr const char* kPassword = "pa55-Wrd!x";
constexpr const char* kTags = "+g.oma.sip-im;+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft\"";

struct Observer : RegisterServiceMonitor {
  std::vector<std::string> seen;
  void ServiceAvailable(eZuServiceStatus s, char* tags, unsigned short len) override {
    seen.push_back("available " + std::to_string(s) + " " + std::string(tags, len));
  }
  void ServiceUnAvailable(eZuRegistrationFailure f, unsigned short code, char* text, unsigned short len) override {
    seen.push_back("unavailable " + std::to_string(f) + " " + std::to_string(code) + " " + std::string(text, len));
  }
  void RegistrationStatus(eZuRegistrationStatus s) override {
    if (s != ZU_REG_STATUS_POWER_UP) seen.push_back("status " + std::to_string(s));
  }
  void GenericRegStatus(eGenericRegStatus s, void* info) override {
    auto* i = static_cast<ZuRegAccessInfo*>(info);
    seen.push_back("generic " + std::to_string(s) + " " + std::to_string(i->uRat) + "," +
                   std::to_string(i->uApnType) + "," + std::to_string(i->uAddressType));
  }
  std::string last() const { return seen.empty() ? "" : seen.back(); }
};

std::string AuthParam(const std::string& header, const std::string& name) {
  return siptest::DigestParam(header, name);
}
std::string ExpectedResponse(const std::string& auth, const std::string& method, const std::string& password) {
  return siptest::ExpectedDigestResponse(auth, method, password);
}

const std::string kChallenge = "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n0nce1\", qop=\"auth\"\n";

class RegistrationTest : public siptest::SipKitTest {
 protected:
  void Configure() override {
    zuDplTestSetSetting("sip.registrar", ("sip:" + peer_.hostport()).c_str());
    zuDplTestSetSetting("identity.home_domain", "example.org");
    zuDplTestSetSetting("identity.password", kPassword);
    zuDplTestSetSetting("sip.feature_tags", kTags);
    zuDplTestSetSetting("sip.register_expires", "3600");
    zuDplTestSetSetting("device.imei", "490154203237518");
    zuDplTestCaptureLog(1);
    Extra();
  }
  virtual void Extra() {}
  void TearDown() override {
    obs_.reset();
    SipKitTest::TearDown();
    for (const char* k : {"identity.home_domain", "identity.password", "sip.feature_tags", "sip.register_expires",
                          "device.imei", "sip.access_info", "sip.instance_id", "sip.register_retry_s",
                          "sip.keepalive_s"}) {
      zuDplTestSetSetting(k, nullptr);
    }
    zuDplTestCaptureLog(0);
  }
  void Subscribe() {
    obs_ = std::make_unique<Observer>();
    obs_->SubscribeRegistrationStatus(0);
    Run();
  }
  // The newest request the registrar received (older datagrams are
  // retransmissions), or NULL.
  std::unique_ptr<SipMessage> Take() {
    Run();
    auto all = peer_.ReceiveAll();
    return all.empty() ? nullptr : std::move(all.back());
  }
  void Reply(const SipMessage& req, int status, const std::string& extra = "") {
    peer_.SendTo(siptest::Answer(req, status, extra), "127.0.0.1", sip_port_);
    Run();
  }
  // A 2xx granting the binding for expires seconds, echoing the Contact.
  std::string Granted(const SipMessage& req, unsigned expires, const std::string& extra = "") {
    return "Contact: " + *req.Header("Contact") + ";expires=" + std::to_string(expires) + "\n" + extra;
  }
  // Each retry comes after its delay in seconds, not before; each is
  // answered 500.
  void ExpectFailingRetriesAfter(std::initializer_list<unsigned> delays) {
    for (unsigned d : delays) {
      SCOPED_TRACE(d);
      Advance((d - 1) * 1000ull);
      ASSERT_EQ(nullptr, Take());
      Advance(1000);
      auto r = Take();
      ASSERT_TRUE(r);
      Reply(*r, 500);
    }
  }
  // Subscribes and completes a first registration with one challenge.
  std::unique_ptr<SipMessage> Register(unsigned granted = 3600, const std::string& extra = "") {
    Subscribe();
    auto first = Take();
    EXPECT_TRUE(first);
    if (!first) return nullptr;
    Reply(*first, 401, kChallenge);
    auto second = Take();
    EXPECT_TRUE(second);
    if (!second) return nullptr;
    Reply(*second, 200, Granted(*second, granted, extra));
    return second;
  }

  siptest::SipUdpPeer peer_;
  std::unique_ptr<Observer> obs_;
};

TEST_F(RegistrationTest, TheRegisterNamesTheIdentityContactAndTags) {
  Subscribe();
  auto r = Take();
  ASSERT_TRUE(r);
  EXPECT_EQ("REGISTER", r->method());
  EXPECT_EQ("sip:example.org", r->request_uri());
  EXPECT_EQ("<sip:alice@example.org>", *r->Header("To"));
  EXPECT_EQ(0u, r->Header("From")->find("\"Alice\" <sip:alice@example.org>;tag="));
  EXPECT_EQ("<sip:alice@127.0.0.1:" + std::to_string(sip_port_) +
                ";transport=udp>;+sip.instance=\"<urn:gsma:imei:49015420-323751-0>\";+g.oma.sip-im;"
                "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft\"",
            *r->Header("Contact"));
  EXPECT_EQ("path, gruu", *r->Header("Supported"));
  EXPECT_EQ("3600", *r->Header("Expires"));
  EXPECT_EQ(nullptr, r->Header("Route")) << "the registrar is the next hop itself";
  EXPECT_EQ(nullptr, r->Header("Authorization")) << "no credentials before a challenge";
}

// One scripted exchange: the registrar's answers in turn, and what the
// observer hears last.
struct Step {
  int status;  // 0: no answer (Timer F runs out)
  std::string extra;
};
struct ExchangeCase {
  const char* name;
  std::vector<Step> answers;
  std::string outcome;
  const char* auth_header;  // the header of the answer to the first challenge, or NULL
};
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class Exchange : public RegistrationTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Exchange, OutcomeReachesTheObserver) {
  const ExchangeCase& c = GetParam();
  Subscribe();
  std::unique_ptr<SipMessage> prev;
  for (size_t i = 0; i < c.answers.size(); ++i) {
    auto r = Take();
    ASSERT_TRUE(r) << "request " << i;
    if (i == 1 && c.auth_header) {
      ASSERT_NE(nullptr, r->Header(c.auth_header));
      const std::string& auth = *r->Header(c.auth_header);
      EXPECT_EQ("alice@example.org", AuthParam(auth, "username"));
      EXPECT_EQ("sip:example.org", AuthParam(auth, "uri"));
      EXPECT_EQ(ExpectedResponse(auth, "REGISTER", kPassword), AuthParam(auth, "response"));
      EXPECT_EQ(*prev->Header("Call-ID"), *r->Header("Call-ID"));
      uint32_t a = 0, b = 0;
      std::string m;
      prev->CSeq(&a, &m);
      r->CSeq(&b, &m);
      EXPECT_EQ(a + 1, b);
    }
    const Step& s = c.answers[i];
    if (s.status == 0) {
      Advance(64 * 500);
      peer_.ReceiveAll();  // retransmissions
    } else {
      std::string extra = s.extra == "grant" ? Granted(*r, 3600) : s.extra;
      Reply(*r, s.status, extra);
    }
    prev = std::move(r);
  }
  Run();
  EXPECT_EQ(nullptr, Take()) << "nothing more is sent at once";
  EXPECT_EQ(c.outcome, obs_->last());
}

const std::string kProxyChallenge =
    "Proxy-Authenticate: Digest realm=\"example.org\", nonce=\"pn1\", algorithm=MD5\n";
const std::string kForeign = "WWW-Authenticate: Digest realm=\"elsewhere.example\", nonce=\"x\", qop=\"auth\"\n";
const std::string kStale =
    "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n0nce2\", qop=\"auth\", stale=true\n";

INSTANTIATE_TEST_SUITE_P(
    Registration, Exchange,
    ::testing::Values(
        ExchangeCase{"NoChallenge", {{200, "grant"}}, std::string("available 0 ") + kTags, nullptr},
        ExchangeCase{"ChallengeAnswered", {{401, kChallenge}, {200, "grant"}}, std::string("available 0 ") + kTags,
                     "Authorization"},
        ExchangeCase{"ProxyChallengeAnswered",
                     {{407, kProxyChallenge}, {200, "grant"}},
                     std::string("available 0 ") + kTags,
                     "Proxy-Authorization"},
        ExchangeCase{"ForeignRealmNotAnswered", {{401, kForeign}}, "unavailable 4 401 Answer", nullptr},
        ExchangeCase{"SecondChallengeIsFinal",
                     {{401, kChallenge}, {401, kChallenge}},
                     "unavailable 3 401 Answer",
                     "Authorization"},
        ExchangeCase{"StaleNonceAnsweredOnceMore",
                     {{401, kChallenge}, {401, kStale}, {200, "grant"}},
                     std::string("available 0 ") + kTags,
                     "Authorization"},
        ExchangeCase{"ChallengeAfterStaleIsFinal",
                     {{401, kChallenge}, {401, kStale}, {401, kStale}},
                     "unavailable 3 401 Answer",
                     "Authorization"},
        ExchangeCase{"UnknownAlgorithmNotAnswered",
                     {{401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"x\", algorithm=SHA-512-256\n"}},
                     "unavailable 4 401 Answer",
                     nullptr},
        ExchangeCase{"QuoteInNonceNotAnswered",
                     {{401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"a\\\"b\", qop=\"auth\"\n"}},
                     "unavailable 4 401 Answer",
                     nullptr},
        ExchangeCase{"Forbidden", {{403, ""}}, "unavailable 3 403 Answer", nullptr},
        ExchangeCase{"OtherFinalFailure", {{480, ""}}, "unavailable 4 480 Answer", nullptr},
        ExchangeCase{"IntervalTooBriefIsLengthenedOnce",
                     {{423, "Min-Expires: 7200\n"}, {423, "Min-Expires: 9000\n"}},
                     "unavailable 4 423 Answer",
                     nullptr},
        ExchangeCase{"NoResponse", {{0, ""}}, "unavailable 1 408 Request Timeout", nullptr}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct RefreshCase {
  unsigned granted;
  unsigned refresh_after;
};

TEST_F(RegistrationTest, RefreshComesBeforeTheGrantedTimeRunsOut) {
  const RefreshCase cases[] = {{3600, 3000}, {1000, 500}, {120, 60}};
  auto last = Register(cases[0].granted);
  ASSERT_TRUE(last);
  EXPECT_EQ(std::string("available 0 ") + kTags, obs_->last());
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.granted);
    Advance((c.refresh_after - 1) * 1000ull);
    EXPECT_EQ(nullptr, Take());
    Advance(1000);
    auto r = Take();
    ASSERT_TRUE(r);
    EXPECT_EQ(*last->Header("Call-ID"), *r->Header("Call-ID"));
    // The refresh carries the credentials of the last challenge with the
    // next nonce count, so that no new challenge is needed.
    ASSERT_NE(nullptr, r->Header("Authorization"));
    EXPECT_EQ("n0nce1", AuthParam(*r->Header("Authorization"), "nonce"));
    EXPECT_EQ(ExpectedResponse(*r->Header("Authorization"), "REGISTER", kPassword),
              AuthParam(*r->Header("Authorization"), "response"));
    size_t before = obs_->seen.size();
    // The next case's grant.
    unsigned next = (&c + 1 < std::end(cases)) ? (&c + 1)->granted : 3600;
    Reply(*r, 200, Granted(*r, next));
    ASSERT_EQ(before + 1, obs_->seen.size()) << "each refresh is reported";
    last = std::move(r);
  }
}

TEST_F(RegistrationTest, FailuresBackOffFromThirtySecondsDoublingToThirtyMinutes) {
  Subscribe();
  auto r = Take();
  ASSERT_TRUE(r);
  Reply(*r, 500);
  EXPECT_EQ("unavailable 4 500 Answer", obs_->last());
  ASSERT_NO_FATAL_FAILURE(ExpectFailingRetriesAfter({30, 60, 120, 240, 480, 960, 1800, 1800}));
  // A success starts the back-off afresh after the next failure.
  Advance(1800 * 1000ull);
  r = Take();
  ASSERT_TRUE(r);
  Reply(*r, 200, Granted(*r, 600));
  Advance(300 * 1000ull);
  r = Take();
  ASSERT_TRUE(r) << "refresh";
  Reply(*r, 503);
  EXPECT_EQ("unavailable 4 503 Answer", obs_->last()) << "a failed refresh is reported";
  Advance(29 * 1000ull);
  EXPECT_EQ(nullptr, Take());
  Advance(1000);
  EXPECT_TRUE(Take());
}

class RetrySettingTest : public RegistrationTest {
 protected:
  void Extra() override { zuDplTestSetSetting("sip.register_retry_s", "5"); }
};

TEST_F(RetrySettingTest, TheFirstRetryWaitsTheSettingThenDoubles) {
  Subscribe();
  auto r = Take();
  ASSERT_TRUE(r);
  Reply(*r, 500);
  ASSERT_NO_FATAL_FAILURE(ExpectFailingRetriesAfter({5, 10, 20}));
}

TEST_F(RegistrationTest, TimeoutsAreRetriedByThemselves) {
  Subscribe();
  ASSERT_TRUE(Take());
  Advance(32 * 1000ull);
  EXPECT_EQ("unavailable 1 408 Request Timeout", obs_->last());
  peer_.ReceiveAll();  // retransmissions
  Advance(30 * 1000ull);
  auto r = Take();
  ASSERT_TRUE(r);
  Reply(*r, 200, Granted(*r, 3600));
  EXPECT_EQ(std::string("available 0 ") + kTags, obs_->last());
}

TEST_F(RegistrationTest, Code952RegistersAgainAtOnce) {
  ASSERT_TRUE(Register());
  obs_->MethodResponse("PUBLISH", 200, 0);
  obs_->MethodResponse("OPTIONS", 951, 0);
  EXPECT_EQ(nullptr, Take()) << "other codes change nothing";
  obs_->MethodResponse("PUBLISH", 952, 0);
  auto r = Take();
  ASSERT_TRUE(r);
  EXPECT_EQ("3600", *r->Header("Expires"));
  size_t before = obs_->seen.size();
  Reply(*r, 200, Granted(*r, 3600));
  EXPECT_EQ(before + 1, obs_->seen.size());
}

TEST_F(RegistrationTest, RemoveServiceReregistersWithoutTheTagsThenDeregisters) {
  ASSERT_TRUE(Register());
  obs_->seen.clear();
  obs_->RemoveService("\"+g.oma.sip-im\"", 15, 1);
  auto r = Take();
  ASSERT_TRUE(r);
  std::string contact = *r->Header("Contact");
  EXPECT_EQ(std::string::npos, contact.find("sip-im"));
  EXPECT_NE(std::string::npos, contact.find("rcse.ft"));
  Reply(*r, 200, Granted(*r, 3600));
  EXPECT_EQ((std::vector<std::string>{
                "available 0 +g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft\"", "status 4"}),
            obs_->seen);

  obs_->seen.clear();
  std::string unknown = "+g.unknown=\"x\"";
  obs_->RemoveService(unknown.c_str(), static_cast<unsigned short>(unknown.size()), 1);
  EXPECT_EQ(nullptr, Take()) << "unknown tags are ignored";
  EXPECT_EQ((std::vector<std::string>{"status 4"}), obs_->seen);

  obs_->seen.clear();
  std::string ft = "+g.3gpp.iari-ref=urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft";
  obs_->RemoveService(ft.c_str(), static_cast<unsigned short>(ft.size()), 1);
  r = Take();
  ASSERT_TRUE(r);
  EXPECT_EQ("0", *r->Header("Expires")) << "no tag left: de-registration";
  Reply(*r, 200);
  EXPECT_EQ((std::vector<std::string>{"status 4"}), obs_->seen);
  EXPECT_EQ(nullptr, SingoConfig::GetInstance()->GetAssociatedUri(0));
  Advance(3600 * 1000ull);
  EXPECT_EQ(nullptr, Take()) << "nothing is refreshed";
}

TEST_F(RegistrationTest, RegistrationValuesGoToTheIdentity) {
  std::string values =
      "P-Associated-URI: <sip:alice@example.org>, <tel:+15550100>\n"
      "Service-Route: <sip:scscf.example.org;lr>\n";
  Subscribe();
  auto r = Take();
  ASSERT_TRUE(r);
  std::string contact = *r->Header("Contact") +
                        ";pub-gruu=\"sip:alice@example.org;gr=urn:gsma:imei:49015420-323751-0\";expires=3600";
  Reply(*r, 200, "Contact: " + contact + "\n" + values);
  SingoConfig* s = SingoConfig::GetInstance();
  EXPECT_STREQ("<sip:alice@example.org>", s->GetAssociatedUri(0));
  EXPECT_STREQ("<tel:+15550100>", s->GetAssociatedUri(1));
  EXPECT_EQ(nullptr, s->GetAssociatedUri(2));
  char gruu[300];
  EXPECT_EQ(1, s->GetPubGruu(gruu, 0));
  EXPECT_STREQ("sip:alice@example.org;gr=urn:gsma:imei:49015420-323751-0", gruu);
  EXPECT_EQ(0, s->IsUEBehindNAT(0));

  // Later requests follow the proxy and then the Service-Route.
  RequestProcessor proc;
  OptionService o(&proc);
  ASSERT_EQ(0, o.Open("alice@example.org?example.org?pw?sip:bob@example.org"));
  ASSERT_EQ(0, o.OptionEx());
  ASSERT_EQ(0, o.OptionExSend());
  auto opt = Take();
  ASSERT_TRUE(opt);
  EXPECT_EQ("<sip:" + peer_.hostport() + ";lr>, <sip:scscf.example.org;lr>", *opt->Header("Route"));
}

struct NatCase {
  const char* name;
  std::string via_params;  // added to the echoed Via
  int behind;
};
void PrintTo(const NatCase& c, std::ostream* os) { *os << c.name; }

class Nat : public RegistrationTest, public ::testing::WithParamInterface<NatCase> {};

TEST_P(Nat, ReceivedAndRportDecide) {
  Subscribe();
  auto r = Take();
  ASSERT_TRUE(r);
  std::string via = *r->Header("Via");
  via.replace(via.find(";rport"), 6, "");
  via += GetParam().via_params == "same" ? ";received=127.0.0.1;rport=" + std::to_string(sip_port_)
                                         : GetParam().via_params;
  std::string text = siptest::Answer(*r, 200, Granted(*r, 3600));
  size_t v = text.find("Via: ");
  text.replace(v, text.find('\n', v) - v, "Via: " + via);
  peer_.SendTo(text, "127.0.0.1", sip_port_);
  Run();
  ASSERT_NE(std::string::npos, obs_->last().find("available"));
  EXPECT_EQ(GetParam().behind, SingoConfig::GetInstance()->IsUEBehindNAT(0));
}

INSTANTIATE_TEST_SUITE_P(Registration, Nat,
                         ::testing::Values(NatCase{"SameAddressAndPort", "same", 0},
                                           NatCase{"OtherAddress", ";received=192.0.2.7;rport=5060", 1},
                                           NatCase{"OtherPort", ";received=127.0.0.1;rport=40001", 1},
                                           NatCase{"NoValues", "", 0}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RegistrationTest, UnsubscribeDeregistersOnceAndStaysSilent) {
  ASSERT_TRUE(Register());
  obs_->seen.clear();
  obs_->UnsubscribeRegistrationStatus();
  auto r = Take();
  ASSERT_TRUE(r);
  EXPECT_EQ("0", *r->Header("Expires"));
  ASSERT_NE(nullptr, r->Header("Authorization"));
  Reply(*r, 401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"fresh\", stale=true\n");
  r = Take();
  ASSERT_TRUE(r) << "a stale nonce is answered once";
  EXPECT_EQ("fresh", AuthParam(*r->Header("Authorization"), "nonce"));
  Reply(*r, 401, kChallenge);
  EXPECT_EQ(nullptr, Take()) << "but not twice";
  Advance(7200 * 1000ull);
  EXPECT_EQ(nullptr, Take()) << "no refresh, no retry";
  EXPECT_TRUE(obs_->seen.empty());
  EXPECT_EQ(nullptr, SingoConfig::GetInstance()->GetAssociatedUri(0));
}

TEST_F(RegistrationTest, TheEndOfTheTaskDeregistersWithoutCallbacks) {
  ASSERT_TRUE(Register());
  size_t before = obs_->seen.size();
  zuDplTestReset();
  auto r = Take();
  ASSERT_TRUE(r);
  EXPECT_EQ("0", *r->Header("Expires"));
  EXPECT_EQ(before, obs_->seen.size());
}

TEST_F(RegistrationTest, TheSecretsNeverReachTheLog) {
  auto r = Register();
  ASSERT_TRUE(r);
  std::string response = AuthParam(*r->Header("Authorization"), "response");
  ASSERT_FALSE(response.empty());
  obs_->UnsubscribeRegistrationStatus();
  Run();
  ASSERT_GT(zuDplTestLogLineCount(), 0);
  EXPECT_EQ(-1, zuDplTestLogFind(kPassword));
  EXPECT_EQ(-1, zuDplTestLogFind(response.c_str()));
  EXPECT_EQ(-1, zuDplTestLogFind("n0nce1"));
}

class AccessInfoTest : public RegistrationTest {
  void Extra() override { zuDplTestSetSetting("sip.access_info", "10,1,1"); }
};

TEST_F(AccessInfoTest, GenericStatusPrecedesTheFirstAvailableOnly) {
  ASSERT_TRUE(Register());
  obs_->MethodResponse("PUBLISH", 952, 0);
  auto r = Take();
  ASSERT_TRUE(r);
  Reply(*r, 200, Granted(*r, 3600));
  std::string available = std::string("available 0 ") + kTags;
  EXPECT_EQ((std::vector<std::string>{"generic 0 10,1,1", available, available}), obs_->seen);
  // A late observer hears the standing registration, with its own access
  // information first.
  Observer late;
  late.SubscribeRegistrationStatus(0);
  Run();
  EXPECT_EQ((std::vector<std::string>{"generic 0 10,1,1", available}), late.seen);
}

class OutboundProxyTest : public RegistrationTest {
  void Extra() override {
    zuDplTestSetSetting("sip.registrar", "sip:registrar.example.org");
    zuDplTestSetSetting("sip.outbound_proxy", peer_.hostport().c_str());
    zuDplTestSetSetting("sip.instance_id", "urn:uuid:6b8f2a1e-0c3d-4e5f-8a9b-0c1d2e3f4a5b");
  }
};

TEST_F(OutboundProxyTest, RegisterGoesThroughTheProxy) {
  Subscribe();
  auto r = Take();
  ASSERT_TRUE(r);
  EXPECT_EQ("<sip:" + peer_.hostport() + ";lr>", *r->Header("Route"));
  EXPECT_NE(std::string::npos,
            r->Header("Contact")->find(";+sip.instance=\"<urn:uuid:6b8f2a1e-0c3d-4e5f-8a9b-0c1d2e3f4a5b>\""));
}

// A peer on another loopback address, which is not the proxy.
class Stranger {
 public:
  Stranger() : peer_(address_.c_str()) {}
  testnet::ReservedAddress address_;
  siptest::SipUdpPeer peer_;
};

TEST_F(RegistrationTest, OnlyTheProxyIsHeard) {
  ASSERT_NE(nullptr, SipStack::Get());
  Stranger stranger;
  std::string message =
      "MESSAGE sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP [from];branch=z9hG4bK[b];rport\n"
      "Max-Forwards: 70\nFrom: <sip:eve@example.org>;tag=e1\nTo: <sip:alice@example.org>\n"
      "Call-ID: [b]\nCSeq: 1 MESSAGE\nContent-Length: 0\n\n";
  stranger.peer_.SendTo(siptest::Fill(message, {{"from", stranger.peer_.hostport()}, {"b", "s1"}}), "127.0.0.1",
                        sip_port_);
  Run();
  EXPECT_EQ(nullptr, stranger.peer_.Receive()) << "a request from elsewhere gets no answer";
  peer_.SendTo(siptest::Fill(message, {{"from", peer_.hostport()}, {"b", "p1"}}), "127.0.0.1", sip_port_);
  auto answer = Take();
  ASSERT_TRUE(answer) << "the proxy's request is answered";
  EXPECT_EQ(488, answer->status());

  // A forged answer to our REGISTER from elsewhere is ignored.
  Subscribe();
  auto r = Take();
  ASSERT_TRUE(r);
  stranger.peer_.SendTo(siptest::Answer(*r, 200, Granted(*r, 3600, "P-Associated-URI: <sip:mallory@example.org>\n")),
                        "127.0.0.1", sip_port_);
  Run();
  EXPECT_EQ(std::string::npos, obs_->last().find("available"));
  Reply(*r, 200, Granted(*r, 3600, "P-Associated-URI: <sip:alice@example.org>\n"));
  EXPECT_STREQ("<sip:alice@example.org>", SingoConfig::GetInstance()->GetAssociatedUri(0));

  // A TCP connection from elsewhere is closed at once.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, stranger.address_.c_str(), &src.sin_addr);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src));
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(sip_port_);
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst));
  Run();
  char b;
  EXPECT_EQ(0, recv(fd, &b, 1, MSG_DONTWAIT)) << "closed by the core";
  close(fd);
}

// Services answer challenges for the set-up string's home domain only.
struct ServiceAuthCase {
  const char* name;
  std::vector<std::string> challenges;  // answers before the final 200
  int requests;
  int outcome;  // the code the listener hears
};
void PrintTo(const ServiceAuthCase& c, std::ostream* os) { *os << c.name; }

struct Outcomes : ResponseListener {
  std::vector<int> codes;
  void notifyResponse(CommonComponentsBase*, zuErrorCodes code) override { codes.push_back(code); }
};

class ServiceAuth : public RegistrationTest, public ::testing::WithParamInterface<ServiceAuthCase> {};

TEST_P(ServiceAuth, OptionsAnswerOneChallengeOfTheHomeDomain) {
  const ServiceAuthCase& c = GetParam();
  RequestProcessor proc;
  Outcomes out;
  OptionService o(&proc);
  o.SetResponseListener(&out);
  ASSERT_EQ(0, o.Open("alice@example.org?example.org?svc-pw?sip:bob@example.org"));
  ASSERT_EQ(0, o.OptionEx());
  ASSERT_EQ(0, o.OptionExSend());
  int requests = 0;
  for (size_t i = 0;; ++i) {
    auto r = Take();
    if (!r) break;
    ++requests;
    if (i > 0) {
      const std::string* auth = r->Header("Authorization");
      ASSERT_NE(nullptr, auth);
      EXPECT_EQ(ExpectedResponse(*auth, "OPTIONS", "svc-pw"), AuthParam(*auth, "response"));
    }
    if (i < c.challenges.size()) Reply(*r, 401, c.challenges[i]);
    else Reply(*r, 200);
  }
  EXPECT_EQ(c.requests, requests);
  ASSERT_FALSE(out.codes.empty());
  EXPECT_EQ(c.outcome, out.codes.front());
}

INSTANTIATE_TEST_SUITE_P(Registration, ServiceAuth,
                         ::testing::Values(ServiceAuthCase{"Answered", {kChallenge}, 2, CC_OPTIONS_SUCCESS},
                                           ServiceAuthCase{"ForeignRealm", {kForeign}, 1, CC_OPTIONS_FAILURE},
                                           ServiceAuthCase{"Twice", {kChallenge, kChallenge}, 2,
                                                           CC_OPTIONS_FAILURE},
                                           ServiceAuthCase{"StaleAnsweredOnceMore", {kChallenge, kStale}, 3,
                                                           CC_OPTIONS_SUCCESS},
                                           ServiceAuthCase{"ChallengeAfterStale", {kChallenge, kStale, kStale}, 3,
                                                           CC_OPTIONS_FAILURE}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A registrar reached over TCP: the binding relies on the connection.
class TcpRegistrationTest : public RegistrationTest {
 protected:
  void Extra() override {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    listen(listen_, 4);
    fcntl(listen_, F_SETFL, O_NONBLOCK);
    tcp_port_ = ntohs(a.sin_port);
    zuDplTestSetSetting("sip.registrar", ("sip:127.0.0.1:" + std::to_string(tcp_port_) + ";transport=tcp").c_str());
  }
  void TearDown() override {
    if (conn_ >= 0) close(conn_);
    if (listen_ >= 0) close(listen_);
    RegistrationTest::TearDown();
  }
  // Accepts a new connection if one waits, then reads one message.
  std::unique_ptr<SipMessage> TcpTake() {
    Run();
    int c = accept(listen_, nullptr, nullptr);
    if (c >= 0) {
      if (conn_ >= 0) close(conn_);
      conn_ = c;
      fcntl(conn_, F_SETFL, O_NONBLOCK);
      Run();
    }
    char buf[65536];
    ssize_t n = conn_ >= 0 ? recv(conn_, buf, sizeof buf, 0) : -1;
    if (n <= 0) return nullptr;
    return SipMessage::Parse(std::string_view(buf, static_cast<size_t>(n)));
  }
  void TcpReply(const SipMessage& req, int status, const std::string& extra) {
    std::string wire = siptest::Crlf(siptest::Answer(req, status, extra));
    ASSERT_EQ(static_cast<ssize_t>(wire.size()), send(conn_, wire.data(), wire.size(), MSG_NOSIGNAL));
    Run();
  }
  int listen_ = -1, conn_ = -1;
  uint16_t tcp_port_ = 0;
};

TEST_F(TcpRegistrationTest, LosingTheConnectionToTheProxyIsALostRegistration) {
  Subscribe();
  auto r = TcpTake();
  ASSERT_TRUE(r);
  EXPECT_EQ(0u, r->Header("Via")->find("SIP/2.0/TCP "));
  EXPECT_NE(std::string::npos, r->Header("Contact")->find(";transport=tcp>"));
  TcpReply(*r, 200, Granted(*r, 3600));
  EXPECT_EQ(std::string("available 0 ") + kTags, obs_->last());
  close(conn_);
  conn_ = -1;
  Run();
  EXPECT_EQ("unavailable 1 0 connection to the proxy lost", obs_->last());
  Advance(29 * 1000ull);
  EXPECT_EQ(nullptr, TcpTake());
  Advance(1000);
  r = TcpTake();
  ASSERT_TRUE(r) << "the retry opens a new connection";
  TcpReply(*r, 200, Granted(*r, 3600));
  EXPECT_EQ(std::string("available 0 ") + kTags, obs_->last());
}

// The double-CRLF keep-alive on the connection to the proxy: a pong keeps
// the registration, a ping left unanswered until the next one is a lost
// connection, and 0 turns it off.
class TcpKeepAliveTest : public TcpRegistrationTest {
 protected:
  void Extra() override {
    TcpRegistrationTest::Extra();
    zuDplTestSetSetting("sip.keepalive_s", keepalive_);
  }
  // What the proxy side has received, without waiting.
  std::string Pending() {
    Run();
    char buf[256];
    ssize_t n = recv(conn_, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  void Registered() {
    Subscribe();
    auto r = TcpTake();
    ASSERT_TRUE(r);
    TcpReply(*r, 200, Granted(*r, 3600));
    ASSERT_EQ(std::string("available 0 ") + kTags, obs_->last());
  }
  const char* keepalive_ = "10";
};

TEST_F(TcpKeepAliveTest, APongKeepsTheRegistrationSilenceLosesIt) {
  ASSERT_NO_FATAL_FAILURE(Registered());
  Advance(9999);
  EXPECT_EQ("", Pending());
  Advance(1);
  EXPECT_EQ("\r\n\r\n", Pending());
  ASSERT_EQ(2, send(conn_, "\r\n", 2, MSG_NOSIGNAL));
  Run();
  EXPECT_EQ("", Pending()) << "the pong is not taken for a ping of the proxy's own";
  Advance(10000);
  EXPECT_EQ("\r\n\r\n", Pending());
  EXPECT_EQ(std::string("available 0 ") + kTags, obs_->last());
  // No pong this time.
  Advance(10000);
  EXPECT_EQ("unavailable 1 0 connection to the proxy lost", obs_->last());
  char b;
  EXPECT_EQ(0, recv(conn_, &b, 1, MSG_DONTWAIT)) << "the dead connection is closed";
  Advance(30 * 1000ull);
  auto r = TcpTake();
  ASSERT_TRUE(r) << "the registration is redone on a new connection";
  EXPECT_EQ("REGISTER", r->method());
}

class TcpKeepAliveOffTest : public TcpKeepAliveTest {
 protected:
  TcpKeepAliveOffTest() { keepalive_ = "0"; }
};

TEST_F(TcpKeepAliveOffTest, ZeroSendsNoPing) {
  ASSERT_NO_FATAL_FAILURE(Registered());
  Advance(600 * 1000ull);
  EXPECT_EQ("", Pending());
  EXPECT_EQ(std::string("available 0 ") + kTags, obs_->last());
}

}  // namespace
}  // namespace vanstack
