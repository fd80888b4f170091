// The SIP core against sipp on loopback, as client and as server, over UDP
// and TCP. Each test has its own reserved 127.0.0.N, the core on any free
// port there and sipp on a reserved one. sipp's exit status is the peer's
// verdict.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "InstantMessageService.h"
#include "OptionService.h"
#include "PublishService.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SubscribeService.h"
#include "sip_sipp.h"

namespace {

using siptest::Sipp;

class SippTest : public siptest::SipIntegrationTest, public ResponseListener, public RequestListener {
 protected:
  void notifyResponse(CommonComponentsBase*, zuErrorCodes code) override { Record(code); }
  void notifyRequest(RequestHandler* h, zuErrorCodes code) override {
    Record(code);
    if (h->InitResponse(200) == 0) h->ZuSendMessage();
  }
  std::string SetupString(const std::string& params = "") {
    return "alice@example.org?example.org?pw?sip:peer@" + addr_ + ":" + std::to_string(sipp_port_) + params;
  }
  // Serves requests for the IM tag and every OPTIONS.
  void OpenProcessor() {
    OnTask([this] {
      processor_ = std::make_unique<RequestProcessor>();
      processor_->SetRequestListener(this);
      processor_->Open("sip:5060;type=\"+g.oma.sip-im\"");
      processor_->Open("sip:5060;type=\"OptionEnabler\"", 10, "OPTIONS");
    });
  }
  void TearDown() override {
    OnTask([this] {
      components_.clear();
      processor_.reset();
    });
    SipIntegrationTest::TearDown();
  }
  template <typename T>
  T* Make() {
    auto c = std::make_unique<T>(processor_.get());
    T* raw = c.get();
    components_.push_back(std::move(c));
    return raw;
  }

  std::unique_ptr<RequestProcessor> processor_;
  std::vector<std::unique_ptr<CommonComponentsBase>> components_;
};

TEST_F(SippTest, OptionsOutgoingUdp) {
  StartPlatform();
  Sipp sipp;
  ASSERT_TRUE(sipp.Start("uas_options.xml", addr_, sipp_port_, "", false));
  ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, false));
  OpenProcessor();
  OnTask([this] {
    OptionService* o = Make<OptionService>();
    o->SetResponseListener(this);
    ASSERT_EQ(0, o->Open(SetupString().c_str()));
    ASSERT_EQ(0, o->OptionEx());
    ASSERT_EQ(0, o->OptionExSend());
  });
  EXPECT_EQ((std::vector<int>{80, 111}), WaitFor(111));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
}

struct Incoming {
  const char* name;
  const char* scenario;
  bool tcp;
  std::vector<int> codes;  // notifyRequest codes seen
};
void PrintTo(const Incoming& c, std::ostream* os) { *os << c.name; }

class IncomingTable : public SippTest, public ::testing::WithParamInterface<Incoming> {};

TEST_P(IncomingTable, SippAsClient) {
  StartPlatform();
  OpenProcessor();
  Sipp sipp;
  ASSERT_TRUE(sipp.Start(GetParam().scenario, addr_, sipp_port_, Remote(), GetParam().tcp));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(GetParam().codes, codes_);
}

INSTANTIATE_TEST_SUITE_P(
    Sipp, IncomingTable,
    ::testing::Values(Incoming{"OptionsUdp", "uac_options.xml", false, {79}},
                      Incoming{"OptionsTcp", "uac_options.xml", true, {79}},
                      Incoming{"MessageUdp", "uac_message.xml", false, {33}},
                      Incoming{"MessageTcp", "uac_message.xml", true, {33}},
                      Incoming{"UnmatchedTag488", "uac_unmatched.xml", false, {}},
                      Incoming{"TwoCallIds400", "uac_bad_callid.xml", false, {}},
                      Incoming{"UnknownDialog481", "uac_unknown_dialog.xml", false, {}}),
    [](const ::testing::TestParamInfo<Incoming>& i) { return std::string(i.param.name); });

struct Outgoing {
  const char* name;
  bool tcp_peer;
  size_t body_size;
};
void PrintTo(const Outgoing& c, std::ostream* os) { *os << c.name; }

class OutgoingMessage : public SippTest, public ::testing::WithParamInterface<Outgoing> {};

// A MESSAGE above the UDP size limit must reach a peer that only speaks TCP.
TEST_P(OutgoingMessage, SippAsServer) {
  StartPlatform();
  Sipp sipp;
  ASSERT_TRUE(sipp.Start("uas_message.xml", addr_, sipp_port_, "", GetParam().tcp_peer));
  ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, GetParam().tcp_peer));
  OpenProcessor();
  size_t size = GetParam().body_size;
  OnTask([this, size] {
    InstantMessageService* m = Make<InstantMessageService>();
    m->SetResponseListener(this);
    ASSERT_EQ(0, m->Open(SetupString().c_str()));
    ASSERT_EQ(0, m->InstantMessageEx());
    ASSERT_EQ(0, m->SetHeader("Content-Type", "text/plain"));
    std::string body(size, 'x');
    ASSERT_EQ(0, m->InstantMessageExSend(body.data(), static_cast<unsigned>(body.size())));
  });
  EXPECT_EQ((std::vector<int>{27, 111}), WaitFor(111));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
}

INSTANTIATE_TEST_SUITE_P(Sipp, OutgoingMessage,
                         ::testing::Values(Outgoing{"SmallOverUdp", false, 20},
                                           Outgoing{"LargeOverTcp", true, 1500}),
                         [](const ::testing::TestParamInfo<Outgoing>& i) { return std::string(i.param.name); });

TEST_F(SippTest, PublishThenRefreshWithSipIfMatch) {
  StartPlatform();
  Sipp sipp;
  ASSERT_TRUE(sipp.Start("uas_publish.xml", addr_, sipp_port_, "", false));
  ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, false));
  OpenProcessor();
  PublishService* p = nullptr;
  auto publish = [this, &p](bool refresh) {
    OnTask([this, &p, refresh] {
      if (!p) {
        p = Make<PublishService>();
        p->SetResponseListener(this);
        ASSERT_EQ(0, p->Open(SetupString().c_str()));
      }
      ASSERT_EQ(0, p->PublishEx());
      p->SetHeader("Event", "presence");
      p->SetHeader("Expires", "600");
      if (refresh) p->SetHeader("SIP-If-Match", p->etag().c_str());
      ASSERT_EQ(0, p->PublishExSend("application/pidf+xml", refresh ? nullptr : "<presence/>", nullptr));
    });
  };
  publish(false);
  ASSERT_EQ(std::vector<int>{16}, WaitFor(16));
  publish(true);
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(35), [this] { return codes_.size() >= 2; });
    EXPECT_EQ((std::vector<int>{16, 16}), codes_);
  }
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
}

TEST_F(SippTest, SubscribeWithNotifyBeforeOk) {
  StartPlatform();
  Sipp sipp;
  ASSERT_TRUE(sipp.Start("uas_subscribe.xml", addr_, sipp_port_, "", false));
  ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, false));
  OpenProcessor();
  OnTask([this] {
    auto s = std::make_unique<SubscribeService>(processor_.get(), nullptr);
    s->SetResponseListener(this);
    s->SetRequestListener(this);
    s->SetSendFinalResponse(0);
    ASSERT_EQ(0, s->Open(SetupString().c_str()));
    ASSERT_EQ(0, s->SubscribeEx(("sip:list@" + addr_ + ":" + std::to_string(sipp_port_)).c_str(), "presence"));
    ASSERT_EQ(0, s->SubscribeExSend());
    components_.push_back(std::move(s));
  });
  EXPECT_EQ((std::vector<int>{30, 12}), WaitFor(12));
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
}

// A request without any Call-ID cannot be matched by sipp to its call, so
// a plain socket checks that one gets 400.
TEST_F(SippTest, MissingCallIdGets400) {
  StartPlatform();
  OpenProcessor();
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, addr_.c_str(), &a.sin_addr);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string text = "MESSAGE sip:alice@" + addr_ + " SIP/2.0\r\nVia: SIP/2.0/UDP " + addr_ + ":" +
                     std::to_string(ntohs(a.sin_port)) +
                     ";branch=z9hG4bKnocid;rport\r\nMax-Forwards: 70\r\nFrom: <sip:b@x>;tag=1\r\n"
                     "To: <sip:alice@x>\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(core_port_));
  inet_pton(AF_INET, addr_.c_str(), &to.sin_addr);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  char buf[4096];
  ssize_t r = recv(fd, buf, sizeof buf, 0);
  close(fd);
  ASSERT_GT(r, 12);
  EXPECT_EQ("SIP/2.0 400 ", std::string(buf, 12));
}

}  // namespace
