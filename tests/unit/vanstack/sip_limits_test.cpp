// What a hostile or careless peer can make the SIP core hold: accepted TCP
// connections (cap, message and idle time-outs, buffer bounds) and server
// transaction state (Timer J, the cap answered 503, out-of-dialog handlers
// gone when their callback returns). Real loopback sockets, virtual clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SipStack.h"
#include "sip_test_support.h"

namespace vanstack {
namespace {

// A plain TCP client on loopback.
class TcpClient {
 public:
  explicit TcpClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TcpClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // True once the core has closed its end (EOF or reset); received bytes
  // are kept in received_.
  bool Closed() {
    char buf[4096];
    for (;;) {
      ssize_t r = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) {
        received_.append(buf, static_cast<size_t>(r));
        continue;
      }
      return r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

// An OPTIONS to the core (LF line ends); via is "UDP host:port" or the like.
std::string OptionsText(uint16_t port, const std::string& via, const std::string& branch) {
  return siptest::Fill("OPTIONS sip:alice@127.0.0.1:[port] SIP/2.0\n"
                       "Via: SIP/2.0/[via];branch=z9hG4bK[branch]\n"
                       "Max-Forwards: 70\n"
                       "From: <sip:bob@example.org>;tag=b1\n"
                       "To: <sip:alice@example.org>\n"
                       "Call-ID: [branch]@peer\n"
                       "CSeq: 1 OPTIONS\n"
                       "Content-Length: 0\n\n",
                       {{"port", std::to_string(port)}, {"via", via}, {"branch", branch}});
}

class SipTcpLimitsTest : public siptest::SipKitTest {
 protected:
  void SetUp() override {
    siptest::SipKitTest::SetUp();
    stack_ = SipStack::Get();
    ASSERT_NE(nullptr, stack_);
  }
  std::unique_ptr<TcpClient> Connect() {
    auto c = std::make_unique<TcpClient>(sip_port_);
    EXPECT_TRUE(c->connected());
    Run();
    return c;
  }
  std::string Options(const std::string& branch) {
    return siptest::Crlf(OptionsText(sip_port_, "TCP 127.0.0.1:9", branch));
  }
  SipStack* stack_ = nullptr;
};

class SipTcpCapTest : public SipTcpLimitsTest {
 protected:
  void Configure() override { zuDplTestSetSetting("sip.max_tcp_connections", "3"); }
};

TEST_F(SipTcpCapTest, ConnectionBeyondTheCapIsClosedAtOnce) {
  std::vector<std::unique_ptr<TcpClient>> held;
  for (int i = 0; i < 3; ++i) held.push_back(Connect());
  EXPECT_EQ(3u, stack_->transport().accepted_count());
  auto extra = Connect();
  EXPECT_TRUE(extra->Closed());
  for (auto& c : held) EXPECT_FALSE(c->Closed());
  EXPECT_EQ(3u, stack_->transport().accepted_count());
  // A slot freed is a slot to take.
  held.pop_back();
  Run();
  auto again = Connect();
  EXPECT_FALSE(again->Closed());
  EXPECT_EQ(3u, stack_->transport().accepted_count());
}

TEST_F(SipTcpLimitsTest, TrickledMessageIsClosedAtTheMessageTimeout) {
  auto slow = Connect();
  std::string msg = Options("slow1");
  unsigned long long elapsed = 0;
  size_t sent = 0;
  // One byte a second: the message never completes within 32 s.
  while (!slow->Closed() && sent < msg.size() && elapsed < 40000) {
    ASSERT_TRUE(slow->Send(msg.substr(sent++, 1)));
    Run();
    Advance(1000);
    elapsed += 1000;
  }
  EXPECT_TRUE(slow->Closed());
  EXPECT_GE(elapsed, 32000u);
  EXPECT_LE(elapsed, 33000u);
  EXPECT_EQ(0u, stack_->transport().accepted_count());
}

TEST_F(SipTcpLimitsTest, IdleConnectionClosesAndTrafficKeepsItOpen) {
  auto idle = Connect();
  auto chatty = Connect();
  // A keep-alive every five minutes is activity.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(chatty->Send("\r\n\r\n"));
    Run();
    Advance(300000);
  }
  EXPECT_TRUE(idle->Closed());
  EXPECT_FALSE(chatty->Closed());
  EXPECT_EQ("\r\n\r\n\r\n", chatty->received());  // one CRLF answer per ping
  Advance(600000);
  EXPECT_TRUE(chatty->Closed());
}

// Accepts every INVITE dialog it is given.
struct Accepter : SipListener {
  void update(EventObject& ev) override {
    auto& e = static_cast<SipSessionEvent&>(ev);
    auto* h = static_cast<RequestHandler*>(e.GetComponent());
    if (e.GetEvent() == 7 && h->InitResponse(200) == 0) h->ZuSendMessage();
  }
};

TEST_F(SipTcpLimitsTest, ConnectionCarryingADialogOutlivesTheIdleTimeout) {
  RequestProcessor proc;
  Accepter accepter;
  ASSERT_EQ(0, proc.Open("sip:5060;type=\"+g.oma.sip-im\""));
  proc.AddSipSessionListener(&accepter);
  auto plain = Connect();
  auto dialog = Connect();
  const std::string body = "v=0\r\n";
  std::string head = "INVITE sip:alice@127.0.0.1:" + std::to_string(sip_port_) + " SIP/2.0\n"
                     "Via: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-dlgtcp\n"
                     "Max-Forwards: 70\n"
                     "From: <sip:bob@127.0.0.1>;tag=bobtag\n"
                     "To: <sip:alice@example.org>\n"
                     "Call-ID: idle-dialog-1\n"
                     "CSeq: 1 INVITE\n"
                     "Contact: <sip:bob@127.0.0.1:9;transport=tcp>\n"
                     "Accept-Contact: *;+g.oma.sip-im\n"
                     "Content-Type: application/sdp\n";
  ASSERT_TRUE(dialog->Send(siptest::Crlf(head + "Content-Length: " + std::to_string(body.size()) + "\n\n") + body));
  Run();
  EXPECT_FALSE(dialog->Closed());
  const std::string& got = dialog->received();
  size_t ok = got.find("SIP/2.0 200");
  ASSERT_NE(std::string::npos, ok) << got;
  size_t to = got.find("\r\nTo: ", ok);
  ASSERT_NE(std::string::npos, to);
  std::string to_line = got.substr(to + 2, got.find("\r\n", to + 2) - to - 2);
  std::string ack = "ACK sip:bob@127.0.0.1:9;transport=tcp SIP/2.0\n"
                    "Via: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-dlgack\n"
                    "Max-Forwards: 70\n"
                    "From: <sip:bob@127.0.0.1>;tag=bobtag\n" + to_line + "\n"
                    "Call-ID: idle-dialog-1\n"
                    "CSeq: 1 ACK\n"
                    "Content-Length: 0\n\n";
  ASSERT_TRUE(dialog->Send(siptest::Crlf(ack)));
  Run();
  Advance(600000 + 1000);
  EXPECT_TRUE(plain->Closed());
  EXPECT_FALSE(dialog->Closed()) << "the dialog's connection was closed as idle";
  EXPECT_EQ(1u, stack_->transport().accepted_count());
}

class SipTcpBufferTest : public SipTcpLimitsTest {
 protected:
  void Configure() override {
    zuDplTestSetSetting("sip.max_conn_buffer", "8192");
    zuDplTestSetSetting("sip.max_total_buffer", "65536");
  }
  // An unterminated header block of n bytes.
  static std::string OpenHeader(size_t n) {
    std::string s = "OPTIONS sip:a@b SIP/2.0\r\nX-Fill: ";
    s.append(n - s.size(), 'x');
    return s;
  }
};

TEST_F(SipTcpBufferTest, ConnectionHoldingTooMuchOfOneMessageIsClosed) {
  auto within = Connect();
  auto over = Connect();
  ASSERT_TRUE(within->Send(OpenHeader(8000)));
  ASSERT_TRUE(over->Send(OpenHeader(9000)));
  Run();
  EXPECT_FALSE(within->Closed());
  EXPECT_TRUE(over->Closed());
  EXPECT_EQ(8000u, stack_->transport().buffered_total());
}

TEST_F(SipTcpBufferTest, TotalOverTheBoundClosesTheLargestHolder) {
  std::vector<std::unique_ptr<TcpClient>> conns;
  for (int i = 0; i < 8; ++i) {
    conns.push_back(Connect());
    ASSERT_TRUE(conns.back()->Send(OpenHeader(i == 3 ? 8100 : 7900)));
    Run();
  }
  // 7 * 7900 + 8100 = 63400 fits; one more takes the total over 65536.
  EXPECT_EQ(63400u, stack_->transport().buffered_total());
  conns.push_back(Connect());
  ASSERT_TRUE(conns.back()->Send(OpenHeader(7900)));
  Run();
  for (size_t i = 0; i < conns.size(); ++i) EXPECT_EQ(i == 3, conns[i]->Closed()) << i;
  EXPECT_EQ(8u * 7900u, stack_->transport().buffered_total());
}

// Answers every request 200 and counts the calls.
struct Answerer : RequestListener {
  int calls = 0;
  void notifyRequest(RequestHandler* h, zuErrorCodes) override {
    ++calls;
    if (h->InitResponse(200) == 0) h->ZuSendMessage();
  }
};

class SipServerTransactionTest : public siptest::SipKitTest {
 protected:
  void SetUp() override {
    siptest::SipKitTest::SetUp();
    processor_.SetRequestListener(&answerer_);
    ASSERT_EQ(0, processor_.Open("sip:5060;type=\"OptionEnabler\"", 10, "OPTIONS"));
    stack_ = SipStack::Existing();
    ASSERT_NE(nullptr, stack_);
  }
  std::string Options(const std::string& branch) {
    return OptionsText(sip_port_, "UDP " + peer_.hostport(), branch);
  }
  std::unique_ptr<SipMessage> Exchange(const std::string& text) {
    peer_.SendTo(text, "127.0.0.1", sip_port_);
    Run();
    return peer_.Receive();
  }
  siptest::SipUdpPeer peer_;
  Answerer answerer_;
  RequestProcessor processor_;
  SipStack* stack_ = nullptr;
};

TEST_F(SipServerTransactionTest, CompletedOverUdpLastTimerJAndAbsorbRetransmissions) {
  auto first = Exchange(Options("j1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(200, first->status());
  // The handler is gone with its callback; the transaction waits Timer J.
  EXPECT_EQ(0u, stack_->handler_count());
  EXPECT_EQ(1u, stack_->transactions().server_count());
  Advance(64 * 500 - 1);
  auto again = Exchange(Options("j1"));
  ASSERT_TRUE(again);
  EXPECT_EQ(200, again->status());
  EXPECT_EQ(*first->Header("To"), *again->Header("To"));  // the same response, re-sent
  EXPECT_EQ(1, answerer_.calls);
  Advance(1);
  EXPECT_EQ(0u, stack_->transactions().server_count());
}

TEST_F(SipServerTransactionTest, CompletedOverTcpEndsAtOnce) {
  TcpClient c(sip_port_);
  ASSERT_TRUE(c.connected());
  Run();
  std::string req = Options("t1");
  req.replace(req.find("SIP/2.0/UDP"), 11, "SIP/2.0/TCP");
  ASSERT_TRUE(c.Send(siptest::Crlf(req)));
  Run();
  EXPECT_FALSE(c.Closed());
  EXPECT_NE(std::string::npos, c.received().find("SIP/2.0 200"));
  EXPECT_EQ(0u, stack_->transactions().server_count());
  EXPECT_EQ(0u, stack_->handler_count());
}

class SipServerCapTest : public SipServerTransactionTest {
 protected:
  void Configure() override { zuDplTestSetSetting("sip.max_server_transactions", "2"); }
};

TEST_F(SipServerCapTest, BeyondTheCapAnswers503WithRetryAfterStatelessly) {
  EXPECT_EQ(200, Exchange(Options("c1"))->status());
  EXPECT_EQ(200, Exchange(Options("c2"))->status());
  auto refused = Exchange(Options("c3"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(503, refused->status());
  ASSERT_NE(nullptr, refused->Header("Retry-After"));
  EXPECT_EQ(2, answerer_.calls);
  EXPECT_EQ(2u, stack_->transactions().server_count());  // nothing kept for the refused one
  // Once Timer J has run, requests are served again.
  Advance(64 * 500);
  EXPECT_EQ(200, Exchange(Options("c4"))->status());
}

}  // namespace
}  // namespace vanstack
