// RFC 3261 transactions on the virtual clock: retransmission schedules,
// time-outs, absorption of retransmitted requests and responses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SipTransaction.h"
#include "sip_test_support.h"

namespace vanstack {
namespace {

using siptest::Crlf;

// Records what the layer sends, with the virtual time of each send.
class RecordingSender : public SipSender {
 public:
  bool SendBytes(std::string_view bytes, const SipPeer&, uint64_t* conn) override {
    if (conn) *conn = 7;
    if (fail) return false;
    sent.emplace_back(bytes);
    times.push_back(zuDplGetMonotonicMilliSeconds() - start);
    return true;
  }
  std::vector<std::string> sent;
  std::vector<unsigned long long> times;
  unsigned long long start = 0;
  bool fail = false;
};

std::shared_ptr<SipMessage> Request(const std::string& method, const std::string& branch = "z9hG4bKabc") {
  return SipMessage::Parse(Crlf(method + " sip:bob@127.0.0.1 SIP/2.0\n"
                                "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=" + branch + ";rport\n"
                                "Max-Forwards: 70\n"
                                "From: <sip:alice@example.org>;tag=a1\n"
                                "To: <sip:bob@example.org>\n"
                                "Call-ID: c1\n"
                                "CSeq: 1 " + method + "\n"
                                "Content-Length: 0\n\n"));
}

std::shared_ptr<SipMessage> Response(int status, const std::string& method, const std::string& branch = "z9hG4bKabc") {
  return SipMessage::Parse(Crlf("SIP/2.0 " + std::to_string(status) + " X\n"
                                "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=" + branch + ";rport\n"
                                "From: <sip:alice@example.org>;tag=a1\n"
                                "To: <sip:bob@example.org>;tag=b1\n"
                                "Call-ID: c1\n"
                                "CSeq: 1 " + method + "\n"
                                "Content-Length: 0\n\n"));
}

class SipTransactionTest : public siptest::SipKitTest {
 protected:
  void SetUp() override {
    SipKitTest::SetUp();
    sender_.start = zuDplGetMonotonicMilliSeconds();
    layer_ = std::make_unique<SipTransactionLayer>(sender_, SipTimerBase{500, 4000, 5000});
  }
  void TearDown() override {
    layer_.reset();
    SipKitTest::TearDown();
  }
  SipPeer Udp() {
    SipPeer p;
    p.addr = *SipAddr::Numeric("127.0.0.1", 5070);
    return p;
  }
  uint64_t StartClient(const std::string& method, SipPeer dest) {
    SipTransactionLayer::ClientCallbacks cb;
    cb.on_response = [this](std::shared_ptr<SipMessage> r) { responses_.push_back(r->status()); };
    cb.on_failure = [this](int status) { failures_.push_back(status); };
    return layer_->StartClient(Request(method), dest, cb);
  }

  RecordingSender sender_;
  std::unique_ptr<SipTransactionLayer> layer_;
  std::vector<int> responses_;
  std::vector<int> failures_;
};

// Timer E doubles up to T2 (RFC 3261 17.1.2.2); Timer F fires at 64*T1.
// Timer A doubles without a cap; Timer B at 64*T1.
struct RetransmitCase {
  const char* name;
  const char* method;
  std::vector<unsigned long long> times;
};
void PrintTo(const RetransmitCase& c, std::ostream* os) { *os << c.name; }

class RetransmitTable : public SipTransactionTest, public ::testing::WithParamInterface<RetransmitCase> {};

TEST_P(RetransmitTable, ScheduleUntilTimeout) {
  ASSERT_NE(0u, StartClient(GetParam().method, Udp()));
  Advance(64 * 500 + 1);
  EXPECT_EQ(GetParam().times, sender_.times);
  EXPECT_EQ(std::vector<int>{408}, failures_);
  EXPECT_EQ(0u, layer_->client_count());
}

INSTANTIATE_TEST_SUITE_P(
    Timers, RetransmitTable,
    ::testing::Values(RetransmitCase{"NonInviteTimerE", "OPTIONS",
                                     {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}},
                      RetransmitCase{"InviteTimerA", "INVITE", {0, 500, 1500, 3500, 7500, 15500, 31500}}),
    [](const ::testing::TestParamInfo<RetransmitCase>& i) { return std::string(i.param.name); });

TEST_F(SipTransactionTest, ProvisionalMovesTimerEToT2AndFinalIsDeliveredOnce) {
  ASSERT_NE(0u, StartClient("MESSAGE", Udp()));
  Advance(100);
  EXPECT_TRUE(layer_->OnResponse(Response(100, "MESSAGE")));
  Advance(5000);  // one retransmission at 100 + 4000
  EXPECT_EQ((std::vector<unsigned long long>{0, 4100}), sender_.times);
  EXPECT_TRUE(layer_->OnResponse(Response(200, "MESSAGE")));
  EXPECT_TRUE(layer_->OnResponse(Response(200, "MESSAGE")));  // absorbed
  EXPECT_EQ((std::vector<int>{100, 200}), responses_);
  Advance(5000);  // Timer K (T4) ends it
  EXPECT_EQ(0u, layer_->client_count());
  EXPECT_TRUE(failures_.empty());
}

TEST_F(SipTransactionTest, TcpHasNoRetransmissionsAndLostConnectionFails503) {
  SipPeer tcp = Udp();
  tcp.transport = SipTransport::kTcp;
  ASSERT_NE(0u, StartClient("OPTIONS", tcp));
  Advance(10000);
  EXPECT_EQ(1u, sender_.sent.size());
  layer_->OnConnectionLost(7);
  EXPECT_EQ(std::vector<int>{503}, failures_);
}

TEST_F(SipTransactionTest, FirstSendFailureStartsNothing) {
  sender_.fail = true;
  EXPECT_EQ(0u, StartClient("OPTIONS", Udp()));
  EXPECT_EQ(0u, layer_->client_count());
}

TEST_F(SipTransactionTest, InviteNonSuccessIsAckedAgainOnRetransmission) {
  ASSERT_NE(0u, StartClient("INVITE", Udp()));
  layer_->OnResponse(Response(486, "INVITE"));
  layer_->OnResponse(Response(486, "INVITE"));
  ASSERT_EQ(3u, sender_.sent.size());
  for (size_t i : {1u, 2u}) {
    auto ack = SipMessage::Parse(sender_.sent[i]);
    ASSERT_TRUE(ack);
    EXPECT_EQ("ACK", ack->method());
    EXPECT_EQ("b1", ack->ToTag());
    EXPECT_EQ("z9hG4bKabc", ack->TopViaBranch());
  }
  EXPECT_EQ(std::vector<int>{486}, responses_);
  Advance(32000);  // Timer D
  EXPECT_EQ(0u, layer_->client_count());
}

TEST_F(SipTransactionTest, ServerNonInviteResendsLastResponseUntilTimerJ) {
  SipPeer from = Udp();
  auto req = Request("MESSAGE", "z9hG4bKsrv");
  EXPECT_EQ(SipTransactionLayer::RequestMatch::kNew, layer_->OnRequest(*req, from));
  uint64_t id = layer_->CreateServer(req, from);
  ASSERT_NE(0u, id);
  // In Trying a retransmission is absorbed silently.
  EXPECT_EQ(SipTransactionLayer::RequestMatch::kAbsorbed, layer_->OnRequest(*req, from));
  EXPECT_TRUE(sender_.sent.empty());
  ASSERT_TRUE(layer_->Respond(id, Response(200, "MESSAGE", "z9hG4bKsrv")));
  EXPECT_FALSE(layer_->Respond(id, Response(500, "MESSAGE", "z9hG4bKsrv")));  // already final
  EXPECT_EQ(SipTransactionLayer::RequestMatch::kAbsorbed, layer_->OnRequest(*req, from));
  ASSERT_EQ(2u, sender_.sent.size());
  EXPECT_EQ(sender_.sent[0], sender_.sent[1]);
  Advance(64 * 500);
  EXPECT_EQ(0u, layer_->server_count());
  EXPECT_EQ(SipTransactionLayer::RequestMatch::kNew, layer_->OnRequest(*req, from));
}

TEST_F(SipTransactionTest, ServerInviteTimerGUntilAckThenTimerI) {
  SipPeer from = Udp();
  auto req = Request("INVITE", "z9hG4bKinv");
  int acks = 0;
  SipTransactionLayer::ServerCallbacks cb;
  cb.on_ack = [&] { ++acks; };
  uint64_t id = layer_->CreateServer(req, from, cb);
  ASSERT_TRUE(layer_->Respond(id, Response(488, "INVITE", "z9hG4bKinv")));
  Advance(1600);  // Timer G at 500 and 1500
  EXPECT_EQ((std::vector<unsigned long long>{0, 500, 1500}), sender_.times);
  auto ack = Request("ACK", "z9hG4bKinv");
  EXPECT_EQ(SipTransactionLayer::RequestMatch::kAbsorbed, layer_->OnRequest(*ack, from));
  EXPECT_EQ(1, acks);
  EXPECT_EQ(SipTxnState::kConfirmed, layer_->ServerState(id));
  Advance(10000);
  EXPECT_EQ(3u, sender_.sent.size());
  EXPECT_EQ(0u, layer_->server_count());
}

TEST_F(SipTransactionTest, ServerInviteTimerHWithoutAck) {
  SipPeer from = Udp();
  int timeouts = 0;
  SipTransactionLayer::ServerCallbacks cb;
  cb.on_timeout = [&] { ++timeouts; };
  uint64_t id = layer_->CreateServer(Request("INVITE", "z9hG4bKh"), from, cb);
  ASSERT_TRUE(layer_->Respond(id, Response(486, "INVITE", "z9hG4bKh")));
  Advance(64 * 500);
  EXPECT_EQ(1, timeouts);
  EXPECT_EQ(0u, layer_->server_count());
}

TEST_F(SipTransactionTest, ResponseGoesToRportOrSentByPort) {
  SipPeer from = Udp();  // source port 5070
  auto with_rport = Request("OPTIONS");
  EXPECT_EQ(5070, SipTransactionLayer::ResponseDestination(*with_rport, from).addr.Port());
  auto without = SipMessage::Parse(Crlf("OPTIONS sip:b@h SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:5090;branch=z9hG4bKx\n"
                                        "Max-Forwards: 70\nFrom: <sip:a@h>;tag=1\nTo: <sip:b@h>\nCall-ID: x\n"
                                        "CSeq: 1 OPTIONS\n\n"));
  EXPECT_EQ(5090, SipTransactionLayer::ResponseDestination(*without, from).addr.Port());
}

}  // namespace
}  // namespace vanstack
