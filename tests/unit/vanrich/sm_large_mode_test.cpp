// Large-mode sending against a scripted loopback SIP peer and a plain-socket
// MSRP end: the INVITE and its offer, the CPIM body on the MSRP connection,
// one outcome only once the peer holds the message, then BYE; and one error
// for every end before that (failure answers, unusable answers, a dead
// path, the sender's cancel, the guard timer).
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "RcsSmLargeMode.h"
#include "sm_large_doubles.h"

namespace {

using smtest::Message;
using smtest::SmHeard;
using smtest::SmTest;

using smtest::Has;
using smtest::LongText;

class SmLarge : public smtest::SmLargeTest {
 protected:
  void Reply(const std::string& w, int code, const std::string& extra = "", const std::string& body = "") {
    peer_.SendTo(sippeer::Answer(*last_.at(w), code, extra, body), LocalAddress(), sipPort_);
    Run();
  }
  // The peer's SDP answer: passive unless told, on the given path.
  static std::string Sdp(const std::string& path, const std::string& setup = "passive", int port = 9,
                         const std::string& addr = "127.0.0.1") {
    std::string t = "v=0\r\no=- 1 1 IN IP4 " + addr + "\r\ns=-\r\nc=IN IP4 " + addr + "\r\nt=0 0\r\nm=message " +
                    std::to_string(port) + " TCP/MSRP *\r\na=accept-types:message/CPIM\r\n";
    if (!path.empty()) t += "a=path:" + path + "\r\n";
    if (!setup.empty()) t += "a=setup:" + setup + "\r\n";
    return t + "a=recvonly\r\n";
  }
  std::string OkHeaders() const {
    return "Contact: <sip:bob@" + peer_.hostport() + ">\nContent-Type: application/sdp\n";
  }
  // Sends a large text: its request status (mode 2 expected) and the INVITE.
  SmHeard SendLarge(Message& m) {
    SmHeard s = Send(m);
    EXPECT_EQ(0, s.status);
    EXPECT_EQ(2u, s.mode);
    EXPECT_TRUE(WaitFor("INVITE"));
    return s;
  }

};

TEST_F(SmLarge, ALongTextCrossesMsrpWholeAndSucceedsOnceThenBye) {
  ASSERT_NE(nullptr, Make(smtest::kCpmTag.c_str()));
  const std::string text = LongText(2000);
  Message m({Bob()}, text, KRCS_DN_REQ_DELIVERY);
  SmHeard s = SendLarge(m);
  ASSERT_TRUE(last_.count("INVITE"));
  const vanstack::SipMessage& inv = *last_.at("INVITE");
  auto h = [&](const char* name) {
    const std::string* v = inv.Header(name);
    return v ? *v : std::string("(none)");
  };
  EXPECT_EQ(Bob(), inv.request_uri());
  EXPECT_EQ("application/sdp", h("Content-Type"));
  EXPECT_EQ("CPM-client/OMA1.0", h("User-Agent"));
  bool gruu = false;
  for (size_t i = 0; const std::string* v = inv.Header("Supported", i); ++i) gruu = gruu || Has(*v, "gruu");
  EXPECT_TRUE(gruu);
  EXPECT_EQ("(none)", h("Require"));
  EXPECT_EQ("(none)", h("Expires"));
  EXPECT_EQ("*;+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\"", h("Accept-Contact"));
  EXPECT_TRUE(Has(h("Contact"), "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\""));
  EXPECT_NE("(none)", h("Contribution-ID"));
  EXPECT_NE("(none)", h("Conversation-ID"));
  const std::string& offer = inv.body();
  EXPECT_TRUE(Has(offer, "m=message ")) << offer;
  EXPECT_TRUE(Has(offer, "a=accept-types:message/CPIM\r\n")) << offer;
  EXPECT_TRUE(Has(offer, "a=accept-wrapped-types:*\r\n")) << offer;
  EXPECT_TRUE(Has(offer, "a=sendonly")) << offer;
  EXPECT_TRUE(Has(offer, "a=setup:active")) << offer;
  EXPECT_TRUE(Has(offer, "a=path:msrp://")) << offer;
  EXPECT_FALSE(Has(offer, "a=file-selector")) << offer;
  EXPECT_EQ(1u, mgr_->LargeModeObjCount());
  RcsSmLargeMode* o = mgr_->GetLargeModeObjbyTransId(s.id);
  ASSERT_NE(nullptr, o);

  ASSERT_TRUE(msrp_.Listen(LocalAddress()));
  Reply("INVITE", 180);
  Reply("INVITE", 200, OkHeaders(), Sdp(msrp_.Url(), "passive", msrp_.Port(), LocalAddress()));
  // The body arrives as one SEND; the peer answers it 200; then BYE.
  ASSERT_TRUE(RunUntil([&] {
    for (const auto& send : msrp_.Sends())
      if (!send.body.empty()) return true;
    return false;
  }));
  ASSERT_TRUE(WaitFor("BYE"));
  EXPECT_EQ(1u, Count("ACK"));
  std::string body;
  std::string type;
  for (const auto& send : msrp_.Sends())
    if (!send.body.empty()) {
      body += send.body;
      type = send.contentType;
    }
  EXPECT_EQ("message/CPIM", type);
  EXPECT_TRUE(Has(body, "imdn.Message-ID: " + s.msgId)) << body.substr(0, 400);
  EXPECT_TRUE(Has(body, "To: <" + Bob() + ">")) << body.substr(0, 400);
  EXPECT_TRUE(Has(body, "positive-delivery")) << body.substr(0, 400);
  EXPECT_TRUE(Has(body, "Content-Length: 2000")) << body.substr(0, 400);
  EXPECT_TRUE(Has(body, "\r\n\r\n" + text)) << "the whole text, every line of it";
  EXPECT_EQ(1u, host_.Of("started").size());
  Reply("BYE", 200);
  Run();
  auto out = host_.Outcomes();
  ASSERT_EQ(1u, out.size()) << "one outcome";
  EXPECT_EQ("success", out[0].slot);
  EXPECT_EQ(s.id, out[0].id);
  EXPECT_EQ(0u, mgr_->LargeModeObjCount()) << "the ended session is deleted";
  EXPECT_EQ(nullptr, mgr_->GetLargeModeObjbyTransId(s.id));
}

// A file above the pager size: its own selector in the offer (its own type
// text, not the host copy's text/plain nor a stand-in), the CPIM header
// block in front of the bytes on MSRP, one success once the peer has the
// last chunk, then BYE.
TEST_F(SmLarge, AFileGoesWithItsSelectorAndHeaderBlockAndSucceedsOnce) {
  ASSERT_NE(nullptr, Make(smtest::kCpmTag.c_str()));
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
  std::ofstream(stateDir_ + "/doc.bin", std::ios::binary) << bytes;
  Message m({Bob()}, "", KRCS_DN_REQ_DELIVERY);
  m.SetFile(stateDir_, "doc.bin", "application/x-test");
  // The host's copy types a file's content as text.
  m.content.pContent = static_cast<KRCS_CONTENT*>(__malloc(sizeof(KRCS_CONTENT)));
  memset(m.content.pContent, 0, sizeof(KRCS_CONTENT));
  m.content.pContent->pContentType = __strdup("text/plain");
  SmHeard s = SendLarge(m);
  ASSERT_TRUE(last_.count("INVITE"));
  const std::string offer = last_.at("INVITE")->body();
  EXPECT_TRUE(Has(offer, "a=file-selector:name:\"doc.bin\" type:application/x-test size:5000\r\n")) << offer;
  EXPECT_TRUE(Has(offer, "a=file-range:1-5000")) << offer;
  const size_t id = offer.find("a=file-transfer-id:");
  ASSERT_NE(std::string::npos, id) << offer;
  EXPECT_EQ(32u, offer.find("\r\n", id) - id - 19) << "a 32-character transfer id";
  EXPECT_TRUE(Has(offer, "a=sendonly")) << offer;
  ASSERT_TRUE(msrp_.Listen(LocalAddress()));
  Reply("INVITE", 180);
  Reply("INVITE", 200, OkHeaders(), Sdp(msrp_.Url(), "passive", msrp_.Port(), LocalAddress()));
  ASSERT_TRUE(WaitFor("BYE"));
  std::string body;
  for (const auto& send : msrp_.Sends()) body += send.body;
  const size_t head = body.find("\r\n\r\n" + bytes);
  ASSERT_NE(std::string::npos, head) << "the header block, then the bytes";
  const std::string block = body.substr(0, head);
  EXPECT_TRUE(Has(block, "Content-Type: application/x-test")) << block;
  EXPECT_TRUE(Has(block, "Content-Length: 5000")) << block;
  EXPECT_TRUE(Has(block, "imdn.Message-ID: " + s.msgId)) << block;
  Reply("BYE", 200);
  Run();
  auto out = host_.Outcomes();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("success", out[0].slot);
  EXPECT_EQ(0u, mgr_->LargeModeObjCount());
}

// Every end before the peer holds the message gives one error and leaves
// no session behind.
TEST_F(SmLarge, EveryEarlyEndGivesOneErrorAndFreesTheSession) {
  ASSERT_NE(nullptr, Make(smtest::kCpmTag.c_str()));
  struct Row {
    const char* name;
    int answer;            // the final answer to the INVITE
    std::string sdpKind;   // for 200: "dead", "nopath", "holdconn", "port0"
    int error;             // the error the host hears
    bool bye;              // a BYE follows the 200
  } rows[] = {{"486", 486, "", 486, false},
              {"dead path", 200, "dead", 12, true},
              {"no path", 200, "nopath", 12, true},
              {"holdconn", 200, "holdconn", 12, true},
              {"port 0", 200, "port0", 12, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Forget();
    Message m({Bob()}, LongText(1500));
    SmHeard s = SendLarge(m);
    ASSERT_TRUE(last_.count("INVITE"));
    // A port nobody listens on: reserved for this test, never bound.
    testnet::ReservedPort dead(LocalAddress());
    const std::string deadUrl = std::string("msrp://") + LocalAddress() + ":" + std::to_string(dead.Number()) + "/x;tcp";
    if (r.answer != 200) {
      Reply("INVITE", r.answer);
    } else {
      std::string sdp = r.sdpKind == "dead"       ? Sdp(deadUrl, "passive", dead.Number(), LocalAddress())
                        : r.sdpKind == "nopath"   ? Sdp("", "passive")
                        : r.sdpKind == "holdconn" ? Sdp(deadUrl, "holdconn", dead.Number(), LocalAddress())
                                                  : Sdp(deadUrl, "passive", 0, LocalAddress());
      Reply("INVITE", 200, OkHeaders(), sdp);
    }
    ASSERT_TRUE(RunUntil([&] {
      Gather();
      return !host_.Outcomes().empty() && (!r.bye || last_.count("BYE"));
    })) << ::testing::PrintToString(words_);
    if (r.bye) Reply("BYE", 200);
    Advance(40000);  // any retransmission time passes; nothing more is reported
    auto out = host_.Outcomes();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("error", out[0].slot);
    EXPECT_EQ(s.id, out[0].id);
    EXPECT_EQ(r.error, out[0].status);
    EXPECT_EQ(0u, mgr_->LargeModeObjCount());
  }
}

TEST_F(SmLarge, CancelBeforeTheAnswerSendsCancelAndGivesOneError) {
  ASSERT_NE(nullptr, Make(smtest::kCpmTag.c_str()));
  Message m({Bob()}, LongText(1300));
  SmHeard s = SendLarge(m);
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_CancelInvite(s.id + 7, nullptr)) << "an unknown id";
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_CancelInvite(0, nullptr));
  Reply("INVITE", 180);
  EXPECT_EQ(0, mgr_->RcsSmSvcMgr_CancelInvite(s.id, nullptr));
  ASSERT_TRUE(WaitFor("CANCEL"));
  Reply("CANCEL", 200);
  Reply("INVITE", 487);
  Advance(40000);
  auto out = host_.Outcomes();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("error", out[0].slot);
  EXPECT_EQ(s.id, out[0].id);
  EXPECT_EQ(0u, mgr_->LargeModeObjCount());
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_CancelInvite(s.id, nullptr)) << "the ended session is gone";
}

TEST_F(SmLarge, ASessionThatNeverConnectsEndsOnItsGuardTimer) {
  ASSERT_NE(nullptr, Make(smtest::kCpmTag.c_str()));
  Message m({Bob()}, LongText(1400));
  SmHeard s = SendLarge(m);
  Reply("INVITE", 180);
  Advance(RcsSmLargeMode::kGuardMs - 1000);
  EXPECT_TRUE(host_.Outcomes().empty());
  Advance(2000);
  ASSERT_TRUE(WaitFor("CANCEL"));
  Reply("CANCEL", 200);
  Reply("INVITE", 487);
  Advance(40000);
  auto out = host_.Outcomes();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("error", out[0].slot);
  EXPECT_EQ(s.id, out[0].id);
  EXPECT_EQ(0u, mgr_->LargeModeObjCount());
}

// Where the text goes: up to 1299 bytes pager mode, above it large mode;
// a manager without the large tag refuses what pager mode cannot carry.
TEST_F(SmLarge, TheLengthPicksTheModeAGroupGoesToTheListServerAndAPagerOnlyManagerRefuses) {
  ASSERT_NE(nullptr, Make(smtest::kCpmTag.c_str()));
  {
    Message m({Bob()}, LongText(1299));
    SmHeard s = Send(m);
    EXPECT_EQ(0, s.status);
    EXPECT_EQ(1u, s.mode);
    EXPECT_EQ(0u, mgr_->LargeModeObjCount());
  }
  {
    Message m({Bob()}, LongText(1300));
    SmHeard s = Send(m);
    EXPECT_EQ(0, s.status);
    EXPECT_EQ(2u, s.mode);
    EXPECT_EQ(1u, mgr_->LargeModeObjCount());
  }
  {
    // Two recipients: one INVITE to the list server with the offer and the
    // recipient list (too long for UDP: it goes over TCP).
    const std::string exploder = "sip:exploder@" + peer_.hostport();
    __strlcpy(Store()->Config_GetIM()->exploder_uri, exploder.c_str(), sizeof Store()->Config_GetIM()->exploder_uri);
    smtest::TcpPeer tcp(LocalAddress(), peer_.port());
    Message m({Bob(), "sip:carol@example.org"}, LongText(1300));
    SmHeard s = Send(m);
    EXPECT_EQ(0, s.status);
    EXPECT_EQ(2u, s.mode);
    EXPECT_EQ(2u, mgr_->LargeModeObjCount());
    std::unique_ptr<vanstack::SipMessage> req;
    ASSERT_TRUE(RunUntil([&] {
      req = tcp.Take();
      return req != nullptr;
    }));
    const vanstack::SipMessage& inv = *req;
    EXPECT_EQ("INVITE", inv.method());
    EXPECT_EQ(exploder, inv.request_uri());
    const std::string type = inv.Header("Content-Type") ? *inv.Header("Content-Type") : "";
    EXPECT_EQ(0u, type.find("multipart/mixed;boundary=\"")) << type;
    EXPECT_TRUE(inv.Header("Require") && Has(*inv.Header("Require"), "recipient-list-invite"));
    const std::string& body = inv.body();
    const size_t sdp = body.find("Content-Type: application/sdp");
    const size_t list = body.find("Content-Type: application/resource-lists+xml");
    ASSERT_NE(std::string::npos, sdp) << body;
    ASSERT_NE(std::string::npos, list) << body;
    EXPECT_LT(sdp, list) << "the offer first";
    EXPECT_TRUE(Has(body, "Content-Disposition: recipient-list")) << body;
    EXPECT_TRUE(Has(body, "a=sendonly")) << body;
    EXPECT_TRUE(Has(body, Bob()) && Has(body, "sip:carol@example.org")) << body;
    tcp.Send(sippeer::Answer(inv, 486));
    ASSERT_TRUE(RunUntil([&] { return host_.Outcomes().size() == 1; }));
    EXPECT_EQ(486, host_.Outcomes()[0].status);
    EXPECT_EQ(s.id, host_.Outcomes()[0].id);
  }
  ASSERT_NE(nullptr, Make(smtest::kSipImTag.c_str()));
  Message m({Bob()}, LongText(1300));
  SmHeard s = Send(m);
  EXPECT_EQ(static_cast<int>(KRCS_FAILURE), s.status);
  EXPECT_EQ(0u, mgr_->LargeModeObjCount());
}

}  // namespace
