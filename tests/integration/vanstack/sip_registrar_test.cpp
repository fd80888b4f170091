// The registration client against a real Kamailio on loopback, over UDP
// and TCP: the qop="auth" challenge and the Service-Route (the registrar
// refuses a client that skips either), two users with their own passwords,
// a wrong password, the registrar stopped and started again, a proxy that
// goes silent under the keep-alive, two library instances (the second in a
// forked child: one task per process) exchanging a MESSAGE and an OPTIONS
// through Kamailio, and the de-registration at stop. Each test holds its
// own reserved loopback addresses: the core (any free port), Kamailio (a
// reserved port), a plain socket as a third party, the second instance.
#include <arpa/inet.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "InstantMessageService.h"
#include "OptionService.h"
#include "RegisterServiceMonitor.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "reserve.h"
#include "run_on_task.h"
#include "sip_kamailio.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace {

using Clock = std::chrono::steady_clock;

struct User {
  const char* uri;
  const char* name;  // the private identity, the digest user name
  const char* password;
};
const User kAlice{"sip:alice@example.org", "alice@example.org", "al1ce-K4m-Secret"};
const User kBob{"sip:bob@example.org", "bob@example.org", "b0b-Other-Pw9"};


// A plain UDP socket as a third party that routes through the registrar
// like a registered client would (outbound proxy, then the Service-Route).
class Party {
 public:
  Party(const std::string& addr, int proxy_port) : addr_(addr), proxy_port_(proxy_port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Party() { close(fd_); }
  Party(const Party&) = delete;
  Party& operator=(const Party&) = delete;

  // Sends a MESSAGE for user to the proxy and waits up to ms for a final
  // status; nothing when none came. Without route, the Service-Route is
  // left out.
  std::optional<int> Message(const std::string& proxy, const std::string& user, const std::string& tag, int ms,
                             bool route = true) {
    std::string hp = proxy + ":" + std::to_string(proxy_port_);
    std::string routes = route ? "Route: <sip:" + hp + ";lr>, <sip:svc@" + hp + ";lr>\r\n" : "Route: <sip:" + hp +
                                                                                             ";lr>\r\n";
    return Send(proxy,
                "MESSAGE " + user + " SIP/2.0\r\n" + Via(tag) + "Max-Forwards: 70\r\n" + routes +
                    "From: <sip:carol@example.org>;tag=" + tag + "\r\nTo: <" + user + ">\r\nCall-ID: " + tag +
                    "@party\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi",
                ms);
  }
  // A REGISTER for alice with the given Authorization line (or none).
  std::optional<int> Register(const std::string& proxy, const std::string& authorization, const std::string& tag,
                              int ms) {
    return Send(proxy,
                "REGISTER sip:example.org SIP/2.0\r\n" + Via(tag) + "Max-Forwards: 70\r\n" +
                    "From: <sip:alice@example.org>;tag=" + tag + "\r\nTo: <sip:alice@example.org>\r\nCall-ID: " +
                    tag + "@party\r\nCSeq: 1 REGISTER\r\nContact: <sip:alice@" + addr_ + ":" +
                    std::to_string(port_) + ">\r\nExpires: 60\r\n" + authorization + "Content-Length: 0\r\n\r\n",
                ms);
  }

 private:
  std::string Via(const std::string& tag) const {
    return "Via: SIP/2.0/UDP " + addr_ + ":" + std::to_string(port_) + ";branch=z9hG4bK" + tag + ";rport\r\n";
  }
  std::optional<int> Send(const std::string& proxy, const std::string& m, int ms) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(proxy_port_));
    inet_pton(AF_INET, proxy.c_str(), &to.sin_addr);
    sendto(fd_, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n < 12) continue;
      int status = std::atoi(std::string(buf + 8, 3).c_str());
      if (status >= 200) return status;
    }
    return std::nullopt;
  }

  std::string addr_;
  int proxy_port_ = 0;
  int fd_ = -1;
  uint16_t port_ = 0;
};

// One library instance (one platform task) registering through the proxy.
// It notes what it sees as text: "available 0", "unavailable 3 401",
// "request 33 <sip:bob@example.org>", "response 27 200". No gtest
// assertions here: the second instance runs in a forked child.
class Core : public ResponseListener, public RequestListener {
 public:
  struct Options {
    std::string addr, proxy;
    int proxy_port = 0;
    bool tcp = false;
    User user = kAlice;
    std::string password = kAlice.password;  // what the client uses
    std::string expires = "3600";
    std::string retry = "30";
    std::string keepalive = "120";
    std::string t1 = "500";
    std::string instance = "urn:uuid:00000000-0000-4000-8000-000000000001";
  };

  ~Core() override { Stop(); }

  bool Start(const Options& o) {
    opt_ = o;
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestCaptureLog(1);
    auto set = [](const char* k, const std::string& v) { zuDplTestSetSetting(k, v.c_str()); };
    set("net.local_address", o.addr);
    set("sip.local_port", "0");  // any free port, read back below
    set("identity.public_user_id", o.user.uri);
    set("identity.private_user_id", o.user.name);
    set("identity.home_domain", "example.org");
    set("identity.password", o.password);
    set("sip.registrar", "sip:" + o.proxy + ":" + std::to_string(o.proxy_port));
    set("sip.transport", o.tcp ? "tcp" : "udp");
    set("sip.register_expires", o.expires);
    set("sip.register_retry_s", o.retry);
    set("sip.keepalive_s", o.keepalive);
    set("sip.t1_ms", o.t1);
    set("sip.feature_tags", "+g.oma.sip-im");
    set("sip.instance_id", o.instance);
    set("log.level", "0");  // the most verbose: secrets must still stay out
    app_ = std::make_unique<App>();
    if (zuDplInitialize(app_.get()) != 0 || zuDplTestWaitIdle(5000) != 0) return false;
    OnTask([this] {
      observer_ = std::make_unique<Observer>();
      observer_->core = this;
      processor_ = std::make_unique<RequestProcessor>();
      processor_->SetRequestListener(this);
      processor_->Open("sip:5060;type=\"MessageEnabler\"", 10, "MESSAGE");
      processor_->Open("sip:5060;type=\"OptionEnabler\"", 10, "OPTIONS");
      observer_->SubscribeRegistrationStatus(0);
    });
    port_ = zuDplGetSipLocalPort();
    return port_ != 0;
  }
  // The port the core bound.
  uint16_t port() const { return port_; }

  // Unsubscribing de-registers.
  void Unsubscribe() {
    OnTask([this] {
      if (observer_) observer_->UnsubscribeRegistrationStatus();
    });
  }

  void Stop() {
    if (!app_) return;
    OnTask([this] {
      components_.clear();
      processor_.reset();
      observer_.reset();
    });
    zuDplTestReset();
    app_.reset();
  }

  // A MESSAGE or an OPTIONS to uri through the proxy; the outcome is noted.
  void Send(const std::string& method, const std::string& uri) {
    OnTask([this, method, uri] {
      std::string setup = std::string(opt_.user.name) + "?example.org?" + opt_.password + "?" + uri;
      if (method == "MESSAGE") {
        auto m = std::make_unique<InstantMessageService>(processor_.get());
        m->SetResponseListener(this);
        if (m->Open(setup.c_str()) != 0 || m->InstantMessageEx() != 0 ||
            m->SetHeader("Content-Type", "text/plain") != 0 || m->InstantMessageExSend("hello", 5) != 0) {
          Note("send failed");
        }
        components_.push_back(std::move(m));
      } else {
        auto o = std::make_unique<OptionService>(processor_.get());
        o->SetResponseListener(this);
        if (o->Open(setup.c_str()) != 0 || o->OptionEx() != 0 || o->OptionExSend() != 0) Note("send failed");
        components_.push_back(std::move(o));
      }
    });
  }

  void OnTask(std::function<void()> fn) { testnet::RunOnTask(std::move(fn)); }

  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    notes_.push_back({what, Clock::now()});
    cv_.notify_all();
  }
  // Waits (bounded) until what has been noted count times.
  bool WaitNote(const std::string& what, size_t count = 1, int seconds = 20) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return CountLocked(what) >= count; });
  }
  size_t Count(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    return CountLocked(what);
  }
  // When what was noted the n-th time (0-based).
  Clock::time_point When(const std::string& what, size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [text, at] : notes_) {
      if (text == what && n-- == 0) return at;
    }
    return Clock::time_point{};
  }
  std::string Notes() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    for (const auto& n : notes_) out += n.first + "; ";
    return out;
  }
  // Every captured log line containing text.
  std::vector<std::string> LogLinesWith(const std::string& text) {
    std::vector<std::string> out;
    for (int i = 0; i < zuDplTestLogLineCount(); ++i) {
      const char* l = zuDplTestLogLine(i);
      if (l && std::string(l).find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }

 private:
  struct App : ZuAppInit {
    void InitServiceModules(int) override {}
  };
  struct Observer : RegisterServiceMonitor {
    Core* core = nullptr;
    void ServiceAvailable(eZuServiceStatus s, char*, unsigned short) override {
      core->Note("available " + std::to_string(s));
    }
    void ServiceUnAvailable(eZuRegistrationFailure f, unsigned short code, char*, unsigned short) override {
      core->Note("unavailable " + std::to_string(f) + " " + std::to_string(code));
    }
  };
  void notifyResponse(CommonComponentsBase* c, zuErrorCodes code) override {
    if (code == 111) return;  // the clean-up after the outcome
    Note("response " + std::to_string(code) + " " + std::to_string(c->GetStatusCode()));
  }
  void notifyRequest(RequestHandler* h, zuErrorCodes code) override {
    const char* from = h->GetHeaderValue("From");
    std::string who = from ? std::string(from).substr(0, std::string(from).find(';')) : "";
    Note("request " + std::to_string(code) + " " + who);
    if (h->InitResponse(200) == 0) h->ZuSendMessage();
  }
  size_t CountLocked(const std::string& what) const {
    return static_cast<size_t>(
        std::count_if(notes_.begin(), notes_.end(), [&](const auto& n) { return n.first == what; }));
  }

  Options opt_;
  uint16_t port_ = 0;
  std::unique_ptr<App> app_;
  std::unique_ptr<Observer> observer_;
  std::unique_ptr<RequestProcessor> processor_;
  std::vector<std::unique_ptr<CommonComponentsBase>> components_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Clock::time_point>> notes_;
};

class RegistrarTest : public ::testing::Test {
 protected:
  // Kamailio on .2 with both users; alice_password is what the registrar
  // holds for alice.
  void StartKamailio(const std::string& alice_password = kAlice.password, const std::string& max_expires = "3600") {
    if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio not installed";
    siptest::KamailioConfig cfg;
    cfg.template_path = siptest::Kamailio::RegistrarTemplate();
    cfg.values = {{"REALM", "example.org"}, {"MAX_EXPIRES", max_expires}};
    cfg.users = {{kAlice.name, alice_password}, {kBob.name, kBob.password}};
    ASSERT_TRUE(kamailio_.Start(Proxy(), proxyPort_.Number(), cfg)) << kamailio_.error();
  }
  Core::Options Alice(bool tcp) {
    Core::Options o;
    o.addr = coreAddress_.Text();
    o.proxy = Proxy();
    o.proxy_port = proxyPort_.Number();
    o.tcp = tcp;
    return o;
  }
  std::string Proxy() const { return proxyAddress_.Text(); }
  std::string Other() const { return otherAddress_.Text(); }
  // The third party, on its own address.
  std::unique_ptr<Party> MakeParty() { return std::make_unique<Party>(Other(), proxyPort_.Number()); }

  // Nothing in the most verbose log gives away the secrets of the digest:
  // the password, an Authorization value, or a response the registrar saw.
  void ExpectNoSecretsLogged(const char* password, bool accepted = true) {
    EXPECT_TRUE(core_.LogLinesWith(password).empty());
    EXPECT_TRUE(core_.LogLinesWith("Authorization").empty()) << core_.LogLinesWith("Authorization").front();
    EXPECT_TRUE(core_.LogLinesWith("response=").empty());
    std::string log = kamailio_.Log(false);
    std::regex seen("digest-response ([0-9a-f]{32})");
    int responses = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), seen), end; it != end; ++it, ++responses) {
      EXPECT_TRUE(core_.LogLinesWith((*it)[1]).empty()) << "a digest response reached the log";
    }
    if (accepted) {
      EXPECT_GT(responses, 0) << "the registrar logs the responses it accepted";
    }
    EXPECT_GT(zuDplTestLogLineCount(), 0) << "the log was captured";
  }

  // Reserved for the whole test, and held until everything bound on them
  // is gone (members end in reverse order).
  testnet::ReservedAddress coreAddress_, proxyAddress_, otherAddress_, secondAddress_;
  testnet::ReservedPort proxyPort_{proxyAddress_.Text()};
  siptest::Kamailio kamailio_;
  Core core_;
};

struct TransportCase {
  const char* name;
  bool tcp;
};
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }
const auto kTransports = ::testing::Values(TransportCase{"Udp", false}, TransportCase{"Tcp", true});
auto TransportName = [](const auto& tc) { return std::string(tc.param.name); };

class RegistrarTransport : public RegistrarTest, public ::testing::WithParamInterface<TransportCase> {};

// The registrar challenges with qop="auth" and refuses credentials without
// qop=auth, nc and cnonce; it refuses a later request that skips its
// Service-Route. The binding it holds is reachable through it, and the
// de-registration at unsubscribe removes it.
TEST_P(RegistrarTransport, QopChallengeServiceRouteAndDeregistration) {
  ASSERT_NO_FATAL_FAILURE(StartKamailio());
  if (IsSkipped()) return;
  ASSERT_TRUE(core_.Start(Alice(GetParam().tcp)));
  ASSERT_TRUE(core_.WaitNote("available 0")) << core_.Notes() << kamailio_.Log();
  EXPECT_EQ(2, kamailio_.CountInLog("register-seen user=alice")) << "one challenge, one answer";
  EXPECT_EQ(0, kamailio_.CountInLog("register-refused"));
  std::string associated, gruu;
  core_.OnTask([&] {
    SingoConfig* s = SingoConfig::GetInstance();
    associated = s->GetAssociatedUri(0) ? s->GetAssociatedUri(0) : "";
    char g[300];
    s->GetPubGruu(g, 0);
    gruu = g;
  });
  EXPECT_EQ("<sip:alice@example.org>", associated);
  EXPECT_NE(std::string::npos, gruu.find(";gr=")) << gruu;

  // Our own OPTIONS to ourselves goes out through the Service-Route: the
  // registrar relays it back, and it is answered.
  core_.Send("OPTIONS", kAlice.uri);
  ASSERT_TRUE(core_.WaitNote("response 80 200")) << core_.Notes() << kamailio_.Log();
  EXPECT_EQ(0, kamailio_.CountInLog("no-service-route"));
  EXPECT_EQ(1u, core_.Count("request 79 <sip:alice@example.org>"));

  auto party_ptr = MakeParty();
  Party& party = *party_ptr;
  EXPECT_EQ(200, party.Message(Proxy(), kAlice.uri, "via1", 5000).value_or(0)) << kamailio_.Log();
  ExpectNoSecretsLogged(kAlice.password);

  core_.Unsubscribe();
  // The binding is gone: the registrar no longer finds alice.
  std::optional<int> after;
  for (int i = 0; i < 50 && after.value_or(0) != 404; ++i) {
    after = party.Message(Proxy(), kAlice.uri, "gone" + std::to_string(i), 200);
  }
  EXPECT_EQ(404, after.value_or(0));
  EXPECT_EQ(0u, core_.Count("unavailable 1 0") + core_.Count("unavailable 1 408")) << "no callback after unsubscribe";
}

// Stopped and started again: the loss is reported at once (over TCP the
// connection closes; over UDP the refresh of a 10 s binding meets the port
// unreachable, a transport error), the retry waits sip.register_retry_s,
// and the client registers again with the new server, which then reaches
// it again.
TEST_P(RegistrarTransport, RegistrarRestartIsLossThenRetryThenRegisteredAgain) {
  ASSERT_NO_FATAL_FAILURE(StartKamailio(kAlice.password, "10"));
  if (IsSkipped()) return;
  Core::Options o = Alice(GetParam().tcp);
  o.retry = "2";
  o.t1 = "50";
  o.keepalive = "0";  // the loss must show without it
  ASSERT_TRUE(core_.Start(o));
  ASSERT_TRUE(core_.WaitNote("available 0")) << core_.Notes() << kamailio_.Log();
  ASSERT_TRUE(kamailio_.Stop());
  auto stopped = Clock::now();
  const std::string loss = "unavailable 1 0";
  ASSERT_TRUE(core_.WaitNote(loss, 1, 20)) << core_.Notes();
  if (GetParam().tcp) {
    EXPECT_LT(core_.When(loss, 0) - stopped, std::chrono::seconds(2)) << "the drop shows at once";
  } else {
    // The refresh is due at half of the 10 s binding; it fails at once then.
    EXPECT_LT(core_.When(loss, 0) - stopped, std::chrono::seconds(7)) << "no Timer F wait";
  }
  ASSERT_TRUE(kamailio_.Restart()) << kamailio_.error();
  ASSERT_TRUE(core_.WaitNote("available 0", 2, 30)) << core_.Notes() << kamailio_.Log();
  EXPECT_GE(core_.When("available 0", 1) - core_.When(loss, 0), std::chrono::milliseconds(1900))
      << "the retry waits its interval";
  auto party_ptr = MakeParty();
  Party& party = *party_ptr;
  EXPECT_EQ(200, party.Message(Proxy(), kAlice.uri, "back", 5000).value_or(0)) << kamailio_.Log();
}

INSTANTIATE_TEST_SUITE_P(Registrar, RegistrarTransport, kTransports, TransportName);

// The registrar holds another password for alice: each attempt ends as
// rejected credentials after one answered challenge, and the attempts are
// spaced by the doubling back-off, not repeated at once.
TEST_F(RegistrarTest, WrongPasswordIsRejectedCredentialsWithoutATightLoop) {
  ASSERT_NO_FATAL_FAILURE(StartKamailio("not-" + std::string(kAlice.password)));
  if (IsSkipped()) return;
  Core::Options o = Alice(false);
  o.retry = "1";
  ASSERT_TRUE(core_.Start(o));
  ASSERT_TRUE(core_.WaitNote("unavailable 3 401", 3, 20)) << core_.Notes() << kamailio_.Log();
  auto first = core_.When("unavailable 3 401", 0), second = core_.When("unavailable 3 401", 1),
       third = core_.When("unavailable 3 401", 2);
  EXPECT_GE(second - first, std::chrono::milliseconds(900));
  EXPECT_GE(third - second, std::chrono::milliseconds(1900));
  // At most the REGISTER and the answer to its challenge per attempt.
  EXPECT_LE(kamailio_.CountInLog("register-seen user=alice"), 6) << kamailio_.Log();
  EXPECT_EQ(0u, core_.Count("available 0"));
  ExpectNoSecretsLogged(kAlice.password, false);
}

// What the client must do for the cases above to pass: a REGISTER whose
// credentials lack qop=auth, nc or cnonce gets 403, and a request that
// leaves out the Service-Route gets 400.
TEST_F(RegistrarTest, TheRegistrarRefusesWhatAClientMustNotSkip) {
  ASSERT_NO_FATAL_FAILURE(StartKamailio());
  auto party_ptr = MakeParty();
  Party& party = *party_ptr;
  EXPECT_EQ(401, party.Register(Proxy(), "", "r1", 5000).value_or(0)) << kamailio_.Log();
  const std::string no_qop =
      "Authorization: Digest username=\"alice@example.org\", realm=\"example.org\", nonce=\"abc\", "
      "uri=\"sip:example.org\", response=\"00000000000000000000000000000000\", algorithm=MD5\r\n";
  EXPECT_EQ(403, party.Register(Proxy(), no_qop, "r2", 5000).value_or(0)) << kamailio_.Log();
  const std::string no_cnonce =
      "Authorization: Digest username=\"alice@example.org\", realm=\"example.org\", nonce=\"abc\", "
      "uri=\"sip:example.org\", response=\"00000000000000000000000000000000\", qop=auth, nc=00000001\r\n";
  // Refused by the check or, earlier, as malformed credentials.
  int refused = party.Register(Proxy(), no_cnonce, "r3", 5000).value_or(0);
  EXPECT_TRUE(refused == 403 || refused == 400) << refused;
  EXPECT_EQ(400, party.Message(Proxy(), kAlice.uri, "m1", 5000, false).value_or(0)) << kamailio_.Log();
  EXPECT_EQ(404, party.Message(Proxy(), kAlice.uri, "m2", 5000).value_or(0)) << "routed well, nobody there";
}

TEST_F(RegistrarTest, RefreshesBeforeTheBindingRunsOut) {
  // 60 s asked and granted: the refresh comes after 30 s.
  ASSERT_NO_FATAL_FAILURE(StartKamailio());
  if (IsSkipped()) return;
  Core::Options o = Alice(false);
  o.expires = "60";
  ASSERT_TRUE(core_.Start(o));
  ASSERT_TRUE(core_.WaitNote("available 0")) << core_.Notes() << kamailio_.Log();
  auto begun = Clock::now();
  ASSERT_TRUE(core_.WaitNote("available 0", 2, 45)) << core_.Notes() << kamailio_.Log();
  auto waited = Clock::now() - begun;
  EXPECT_GE(waited, std::chrono::seconds(28));
  EXPECT_LE(waited, std::chrono::seconds(40));
}

TEST_F(RegistrarTest, OnlyTheProxyMayTalkToTheCore) {
  ASSERT_NO_FATAL_FAILURE(StartKamailio());
  if (IsSkipped()) return;
  ASSERT_TRUE(core_.Start(Alice(false)));
  ASSERT_TRUE(core_.WaitNote("available 0")) << core_.Notes() << kamailio_.Log();
  auto party_ptr = MakeParty();
  Party& party = *party_ptr;
  // Straight to the core: a plain MESSAGE from the party's own address.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, Other().c_str(), &src.sin_addr);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src));
  std::string m = "MESSAGE sip:alice@example.org SIP/2.0\r\nVia: SIP/2.0/UDP " + Other() +
                  ":9;branch=z9hG4bKdirect\r\nMax-Forwards: 70\r\nFrom: <sip:carol@example.org>;tag=d\r\n"
                  "To: <sip:alice@example.org>\r\nCall-ID: direct@party\r\nCSeq: 1 MESSAGE\r\n"
                  "Content-Length: 0\r\n\r\n";
  sockaddr_in core{};
  core.sin_family = AF_INET;
  core.sin_port = htons(core_.port());
  inet_pton(AF_INET, coreAddress_.c_str(), &core.sin_addr);
  ASSERT_EQ(static_cast<ssize_t>(m.size()),
            sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&core), sizeof core));
  EXPECT_EQ(200, party.Message(Proxy(), kAlice.uri, "relayed", 5000).value_or(0)) << "the same through the proxy";
  EXPECT_EQ(0u, core_.Count("request 33 <sip:carol@example.org>;tag=d")) << core_.Notes();
  EXPECT_EQ(1u, core_.Count("request 33 <sip:carol@example.org>")) << "only the relayed one arrived: " << core_.Notes();
  close(fd);

  // A TCP connection from elsewhere is closed at once.
  fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src));
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&core), sizeof core));
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 5000));
  char b;
  EXPECT_EQ(0, recv(fd, &b, 1, 0));
  close(fd);
}

// Over TCP with a keep-alive of 2 s, a registrar that stops answering
// without closing the connection is noticed and the registration redone
// once it answers again.
TEST_F(RegistrarTest, KeepAliveNoticesASilentProxyAndRegistersAgain) {
  ASSERT_NO_FATAL_FAILURE(StartKamailio());
  if (IsSkipped()) return;
  Core::Options o = Alice(true);
  o.keepalive = "2";
  o.retry = "1";
  o.t1 = "50";
  ASSERT_TRUE(core_.Start(o));
  ASSERT_TRUE(core_.WaitNote("available 0")) << core_.Notes() << kamailio_.Log();
  // Pongs keep the registration: nothing is lost over several pings.
  EXPECT_FALSE(core_.WaitNote("unavailable 1 0", 1, 7)) << core_.Notes();
  ASSERT_TRUE(kamailio_.Freeze());
  auto frozen = Clock::now();
  bool lost = core_.WaitNote("unavailable 1 0", 1, 12);
  ASSERT_TRUE(kamailio_.Thaw());
  ASSERT_TRUE(lost) << core_.Notes();
  // Noticed at the ping after the unanswered one.
  EXPECT_LT(core_.When("unavailable 1 0", 0) - frozen, std::chrono::seconds(6));
  ASSERT_TRUE(core_.WaitNote("available 0", 2, 30)) << core_.Notes() << kamailio_.Log();
}

// Two instances, alice here and bob in a forked child, each registered
// with its own password, exchange a MESSAGE and an OPTIONS both ways
// through Kamailio; once bob's task has ended (no unsubscribe: the end of
// the task de-registers), a MESSAGE to him gets 404.
TEST_F(RegistrarTest, TwoInstancesExchangeMessageAndOptionsThroughTheProxy) {
  ASSERT_NO_FATAL_FAILURE(StartKamailio());
  if (IsSkipped()) return;
  int to_child[2], from_child[2];
  ASSERT_EQ(0, pipe(to_child));
  ASSERT_EQ(0, pipe(from_child));
  Core::Options bob = Alice(false);
  bob.addr = secondAddress_.Text();
  bob.user = kBob;
  bob.password = kBob.password;
  bob.tcp = true;
  bob.instance = "urn:uuid:00000000-0000-4000-8000-000000000002";
  // Forked before this process starts its own task: the child has one
  // thread, and gets a task of its own.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(to_child[1]);
    close(from_child[0]);
    auto say = [&](const std::string& s) {
      std::string line = s + "\n";
      (void)!write(from_child[1], line.data(), line.size());
    };
    auto await = [&](char want) {
      char c = 0;
      while (read(to_child[0], &c, 1) == 1 && c != want) {
      }
      return c == want;
    };
    int rc = 0;
    {
      Core core;
      if (!core.Start(bob) || !core.WaitNote("available 0")) {
        say("bob not registered: " + core.Notes());
        _exit(2);
      }
      say("registered");
      // Alice sends first; then bob.
      if (!await('g')) _exit(3);
      core.Send("MESSAGE", kAlice.uri);
      core.Send("OPTIONS", kAlice.uri);
      bool ok = core.WaitNote("response 27 200") && core.WaitNote("response 80 200");
      ok = ok && core.Count("request 33 <sip:alice@example.org>") == 1 &&
           core.Count("request 79 <sip:alice@example.org>") == 1;
      say(ok ? "exchanged" : "bob saw: " + core.Notes());
      if (!await('s')) _exit(4);
      // The end of the task de-registers by itself.
      core.Stop();
      say("stopped");
      rc = ok ? 0 : 5;
    }
    _exit(rc);
  }
  close(to_child[0]);
  close(from_child[1]);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{child};
  std::string buffer;
  auto hear = [&](const std::string& want) {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      size_t nl = buffer.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (line == want) return std::string();
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{from_child[0], POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return std::string("(nothing from the child)");
      char b[512];
      ssize_t n = read(from_child[0], b, sizeof b);
      if (n <= 0) return std::string("(the child ended)");
      buffer.append(b, static_cast<size_t>(n));
    }
  };
  auto tell = [&](char c) { ASSERT_EQ(1, write(to_child[1], &c, 1)); };

  ASSERT_TRUE(core_.Start(Alice(false)));
  ASSERT_TRUE(core_.WaitNote("available 0")) << core_.Notes() << kamailio_.Log();
  ASSERT_EQ("", hear("registered")) << kamailio_.Log();

  core_.Send("MESSAGE", kBob.uri);
  core_.Send("OPTIONS", kBob.uri);
  EXPECT_TRUE(core_.WaitNote("response 27 200")) << core_.Notes() << kamailio_.Log();
  EXPECT_TRUE(core_.WaitNote("response 80 200")) << core_.Notes();

  tell('g');
  EXPECT_EQ("", hear("exchanged")) << kamailio_.Log();
  EXPECT_EQ(1u, core_.Count("request 33 <sip:bob@example.org>")) << core_.Notes();
  EXPECT_EQ(1u, core_.Count("request 79 <sip:bob@example.org>")) << core_.Notes();
  EXPECT_EQ(2, kamailio_.CountInLog("register-seen user=bob")) << "bob's own password answered the challenge";

  tell('s');
  EXPECT_EQ("", hear("stopped"));
  int status = -1;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  reaper.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Bob's de-registration reached the registrar. Bob does not wait for
  // its answer, and the registrar saves it in its TCP worker while the
  // MESSAGE is looked up in its UDP worker: the lookup waits until the
  // removal is saved.
  EXPECT_TRUE(kamailio_.WaitInLog("binding-saved user=bob expires=0", 1, 10000)) << kamailio_.Log();
  core_.Send("MESSAGE", kBob.uri);
  EXPECT_TRUE(core_.WaitNote("response 28 404")) << core_.Notes() << kamailio_.Log();
  close(to_child[1]);
  close(from_child[0]);
}

}  // namespace
