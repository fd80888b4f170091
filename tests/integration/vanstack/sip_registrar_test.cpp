// The registration client against a real Kamailio on loopback: digest over
// UDP and TCP, the refresh, the de-registration at unsubscribe, a wrong
// password, and a request from an address other than the proxy. Each test
// has three reserved loopback addresses of its own: the core on the first
// (any free port), Kamailio on the second (a reserved port), and a plain
// socket on the third as the other party.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RegisterServiceMonitor.h"
#include "SingoConfig.h"
#include "sip_kamailio.h"
#include "sip_sipp.h"
#include "vanplat_testkit.h"

namespace {

constexpr const char* kPassword = "k4m-Secret";

// One UDP socket of the other party, speaking plain text.
class Party {
 public:
  explicit Party(const std::string& addr) : addr_(addr) {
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

  // Sends a MESSAGE for alice to host:port and waits up to ms for a final
  // status; nothing when none came.
  std::optional<int> Message(const std::string& host, int port, const std::string& tag, int ms) {
    std::string m = "MESSAGE sip:alice@example.org SIP/2.0\r\nVia: SIP/2.0/UDP " + addr_ + ":" +
                    std::to_string(port_) + ";branch=z9hG4bK" + tag + ";rport\r\nMax-Forwards: 70\r\n" +
                    "From: <sip:bob@example.org>;tag=" + tag + "\r\nTo: <sip:alice@example.org>\r\nCall-ID: " +
                    tag + "@party\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    sendto(fd_, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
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

 private:
  std::string addr_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

class RegistrarTest : public siptest::SipIntegrationTest {
 protected:
  struct Observer : RegisterServiceMonitor {
    RegistrarTest* t = nullptr;
    void ServiceAvailable(eZuServiceStatus s, char*, unsigned short) override { t->Note("available " + std::to_string(s)); }
    void ServiceUnAvailable(eZuRegistrationFailure f, unsigned short code, char*, unsigned short) override {
      t->Note("unavailable " + std::to_string(f) + " " + std::to_string(code));
    }
  };

  // Starts Kamailio on the proxy address and the core on the base one,
  // registering through it.
  void Start(bool tcp, const std::string& registrar_password, const char* expires = "3600") {
    if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio not installed";
    base_ = address_.Text();
    proxy_ = proxyAddress_.Text();
    other_ = otherAddress_.Text();
    proxy_port_ = proxyPort_.Number();
    ASSERT_TRUE(kamailio_.Start(proxy_, proxy_port_, "example.org", registrar_password)) << kamailio_.error();
    tcp_ = tcp;
    expires_ = expires;
    StartPlatform(base_);
    OnTask([this] {
      observer_ = std::make_unique<Observer>();
      observer_->t = this;
      observer_->SubscribeRegistrationStatus(0);
    });
  }
  void Configure() override {
    zuDplTestSetSetting("sip.registrar", ("sip:" + proxy_ + ":" + std::to_string(proxy_port_)).c_str());
    zuDplTestSetSetting("sip.transport", tcp_ ? "tcp" : "udp");
    zuDplTestSetSetting("identity.home_domain", "example.org");
    zuDplTestSetSetting("identity.password", kPassword);
    zuDplTestSetSetting("sip.register_expires", expires_.c_str());
    zuDplTestSetSetting("sip.feature_tags", "+g.oma.sip-im");
    zuDplTestSetSetting("sip.instance_id", "urn:uuid:00000000-0000-4000-8000-000000000100");
  }
  void TearDown() override {
    if (observer_) OnTask([this] { observer_.reset(); });
    SipIntegrationTest::TearDown();
  }
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    notes_.push_back(what);
    cv_.notify_all();
  }
  // Waits (bounded) until what has been noted count times.
  bool WaitNote(const std::string& what, size_t count = 1, int seconds = 20) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] {
      return static_cast<size_t>(std::count(notes_.begin(), notes_.end(), what)) >= count;
    });
  }
  std::string Notes() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    for (auto& n : notes_) out += n + "; ";
    return out;
  }

  testnet::ReservedAddress proxyAddress_, otherAddress_;
  testnet::ReservedPort proxyPort_{proxyAddress_.Text()};
  siptest::Kamailio kamailio_;
  std::unique_ptr<Observer> observer_;
  std::vector<std::string> notes_;
  std::string base_, proxy_, other_;
  int proxy_port_ = 0;
  bool tcp_ = false;
  std::string expires_;
};

struct TransportCase {
  const char* name;
  bool tcp;
};
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class RegistrarTransport : public RegistrarTest, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(RegistrarTransport, RegistersWithDigestIsReachableAndDeregistersAtUnsubscribe) {
  Start(GetParam().tcp, kPassword);
  ASSERT_TRUE(WaitNote("available 0")) << Notes() << kamailio_.Log();
  std::string associated, gruu;
  OnTask([&] {
    SingoConfig* s = SingoConfig::GetInstance();
    associated = s->GetAssociatedUri(0) ? s->GetAssociatedUri(0) : "";
    char g[300];
    s->GetPubGruu(g, 0);
    gruu = g;
  });
  EXPECT_EQ("<sip:alice@example.org>", associated);
  EXPECT_NE(std::string::npos, gruu.find(";gr=")) << gruu;

  // A request through the registrar reaches the core, which has no
  // processor for it and says so.
  Party party(other_);
  EXPECT_EQ(488, party.Message(proxy_, proxy_port_, "via1", 5000).value_or(0)) << kamailio_.Log();

  OnTask([this] { observer_->UnsubscribeRegistrationStatus(); });
  // The binding is gone: the registrar no longer finds alice.
  std::optional<int> after;
  for (int i = 0; i < 50 && after.value_or(0) != 404; ++i) after = party.Message(proxy_, proxy_port_, "gone" + std::to_string(i), 200);
  EXPECT_EQ(404, after.value_or(0));
  std::string notes = Notes();
  EXPECT_EQ("available 0; ", notes) << "no callback after unsubscribe";
}

INSTANTIATE_TEST_SUITE_P(Registrar, RegistrarTransport,
                         ::testing::Values(TransportCase{"Udp", false}, TransportCase{"Tcp", true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RegistrarTest, RefreshesBeforeTheBindingRunsOut) {
  // 60 s asked and granted: the refresh comes after 30 s.
  Start(false, kPassword, "60");
  ASSERT_TRUE(WaitNote("available 0")) << Notes() << kamailio_.Log();
  auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitNote("available 0", 2, 45)) << Notes() << kamailio_.Log();
  auto waited = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(waited, std::chrono::seconds(28));
  EXPECT_LE(waited, std::chrono::seconds(40));
}

TEST_F(RegistrarTest, WrongPasswordIsRejectedCredentials) {
  Start(false, "another-password");
  ASSERT_TRUE(WaitNote("unavailable 3 401")) << Notes() << kamailio_.Log();
}

TEST_F(RegistrarTest, OnlyTheProxyMayTalkToTheCore) {
  Start(false, kPassword);
  ASSERT_TRUE(WaitNote("available 0")) << Notes() << kamailio_.Log();
  Party party(other_);
  EXPECT_FALSE(party.Message(base_, core_port_, "direct", 2000)) << "a request from elsewhere gets no answer";
  EXPECT_EQ(488, party.Message(proxy_, proxy_port_, "relayed", 5000).value_or(0)) << "the same through the proxy does";

  // A TCP connection from elsewhere is closed at once.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, other_.c_str(), &src.sin_addr);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src));
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(core_port_));
  inet_pton(AF_INET, base_.c_str(), &dst.sin_addr);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst));
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 5000));
  char b;
  EXPECT_EQ(0, recv(fd, &b, 1, 0));
  close(fd);
}

}  // namespace
