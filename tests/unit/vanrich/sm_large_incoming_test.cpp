// Receiving large-mode messages from a scripted loopback SIP peer with a
// plain-socket MSRP end that connects: the 180 and the checks before the
// user hears of an INVITE, the user's answer (the own 200 with a receive-
// only answer, or 486), the text received whole, a file kept under its
// reduced free name, the delivery notification naming this side, and one
// report for every end (cancel, early BYE, a SEND longer than announced,
// an unanswered invitation on its guard timer).
#include <chrono>
#include <functional>
#include <thread>

#include "RcsSmLargeMode.h"
#include "sm_large_doubles.h"

namespace {

using smtest::SmHeard;

using smtest::Has;
using smtest::LongText;

const char kLargeAccept[] = "*;+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\"";

class SmLargeIncoming : public smtest::SmLargeTest {
 protected:
  void SetUp() override {
    SmLargeTest::SetUp();
    ASSERT_NE(nullptr, MakeRx(smtest::kCpmTag.c_str()));
    mgr_->RcsSmSvcMgr_RemoveListener(&host_.table);
    host_.table.HandleIncomingInvitation = [](void* ud, unsigned id, KRCS_SM_INCOMING_MSG_INFO* m) {
      SmHeard h{"invitation", id, 0};
      const KRCS_CONTENT_INFO* c = m && m->pMsgInfo ? m->pMsgInfo->pContent : nullptr;
      if (c && c->pFileInfo) h.text = smtest::Str(c->pFileInfo->pFileName);
      if (m && m->pContactInfo) h.msgId = smtest::Str(m->pContactInfo->pFrom);
      if (m && m->pMsgInfo) h.mode = m->pMsgInfo->iRecipientCount;
      smtest::SmHost::Self(ud)->Add(h);
    };
    host_.table.HandleReceiveSuccess = [](void* ud, unsigned id, KRCS_SM_INCOMING_MSG_INFO* m) {
      static_cast<SmLargeIncoming*>(self_)->Record(m);
      smtest::SmHost::Self(ud)->Add({"received", id, 0});
    };
    host_.table.HandleInvitationCancelled = [](void* ud, unsigned id) { smtest::SmHost::Self(ud)->Add({"cancelled", id, 0}); };
    host_.table.HandleTransferTerminatedByRemote = [](void* ud, unsigned id) {
      smtest::SmHost::Self(ud)->Add({"terminated", id, 0});
    };
    host_.table.HandleTransferProgress = [](void* ud, unsigned id, const KRCS_CONTENT_INFO* c) {
      smtest::SmHost::Self(ud)->Add({"progress", id, c ? static_cast<int>(c->iTotalSizeRemaining) : -1});
    };
    mgr_->RcsSmSvcMgr_AddListener(&host_.table, &host_);
    host_.Clear();
  }
  bool WaitHost(const std::string& slot, int realMs = 10000) {
    return RunUntil([&] { return !host_.Of(slot).empty(); }, realMs);
  }

  // The peer's offer: active unless told; a file when name is given.
  std::string Offer(const std::string& setup = "active", const std::string& name = "", uint64_t size = 0,
                    const std::string& path = "", int port = 9) const {
    const std::string p = path.empty() ? std::string("msrp://") + LocalAddress() + ":9/peer1;tcp" : path;
    std::string t = std::string("v=0\r\no=- 1 1 IN IP4 ") + LocalAddress() + "\r\ns=-\r\nc=IN IP4 " + LocalAddress() +
                    "\r\nt=0 0\r\nm=message " + std::to_string(port) + " TCP/MSRP *\r\n"
                    "a=accept-types:message/CPIM\r\na=accept-wrapped-types:*\r\n";
    if (p != "none") t += "a=path:" + p + "\r\n";
    if (!setup.empty()) t += "a=setup:" + setup + "\r\n";
    t += "a=sendonly\r\n";
    if (!name.empty())
      t += "a=file-selector:name:\"" + name + "\" type:application/octet-stream size:" + std::to_string(size) + "\r\n"
           "a=file-transfer-id:ftidsm12345\r\na=file-range:1-" + std::to_string(size) + "\r\n";
    return t;
  }
  std::string Invite(const std::string& callId, const std::string& body, const std::string& type = "application/sdp",
                     bool contact = true) const {
    std::string t = "INVITE sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    t += "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-" + callId + "-1;rport\n";
    t += "Max-Forwards: 70\nFrom: \"Bob\" <" + Bob() + ">;tag=bob1\n";
    t += "To: <sip:alice@example.org>\nCall-ID: " + callId + "\nCSeq: 1 INVITE\n";
    if (contact) t += "Contact: <sip:bob@" + peer_.hostport() + ">\n";
    t += std::string("Accept-Contact: ") + kLargeAccept + "\n";
    t += "Contribution-ID: contrib-" + callId + "\nConversation-ID: conv-" + callId + "\n";
    if (!type.empty()) t += "Content-Type: " + type + "\n";
    t += "Content-Length: " + std::to_string(sippeer::Crlf(body).size()) + "\n\n" + body;
    return t;
  }
  // A request in the INVITE's dialog (ACK, BYE, CANCEL), to the library.
  std::string InDialog(const std::string& method, const std::string& callId, int cseq) const {
    const vanstack::SipMessage& ok = *last_.at("200");
    std::string t = method + " sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    t += "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-" + callId + "-" + method + ";rport\n";
    t += "Max-Forwards: 70\nFrom: \"Bob\" <" + Bob() + ">;tag=bob1\n";
    t += "To: " + *ok.Header("To") + "\nCall-ID: " + callId + "\nCSeq: " + std::to_string(cseq) + " " + method +
         "\nContent-Length: 0\n\n";
    return t;
  }
  std::string Cancel(const std::string& callId) const {
    std::string t = "CANCEL sip:alice@" + std::string(LocalAddress()) + ":" + std::to_string(sipPort_) + " SIP/2.0\n";
    t += "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-" + callId + "-1;rport\n";
    t += "Max-Forwards: 70\nFrom: \"Bob\" <" + Bob() + ">;tag=bob1\n";
    t += "To: <sip:alice@example.org>\nCall-ID: " + callId + "\nCSeq: 1 CANCEL\nContent-Length: 0\n\n";
    return t;
  }
  void ToLibrary(const std::string& wire) {
    peer_.SendTo(wire, LocalAddress(), sipPort_);
    Run();
  }
  // An INVITE that reaches the user: its transaction id (0 when none).
  unsigned Offered(const std::string& callId, const std::string& body) {
    ToLibrary(Invite(callId, body));
    if (!WaitHost("invitation")) return 0;
    return host_.Of("invitation").back().id;
  }
  // Accepts, checks the 200's answer, ACKs and connects the MSRP end.
  void AcceptAndConnect(unsigned id, const std::string& callId) {
    ASSERT_EQ(0, mgr_->RcsSmSvcMgr_AcceptInvite(id, nullptr));
    ASSERT_TRUE(WaitFor("200"));
    const vanstack::SipMessage& ok = *last_.at("200");
    const std::string& answer = ok.body();
    EXPECT_TRUE(Has(answer, "a=recvonly")) << answer;
    EXPECT_TRUE(Has(answer, "a=setup:passive")) << answer;
    EXPECT_EQ("CPM-Serv/1.0", ok.Header("Server") ? *ok.Header("Server") : "");
    EXPECT_TRUE(ok.Header("Contact") && Has(*ok.Header("Contact"), "cpm.largemsg"));
    EXPECT_EQ("contrib-" + callId, ok.Header("Contribution-ID") ? *ok.Header("Contribution-ID") : "");
    ToLibrary(InDialog("ACK", callId, 1));
    size_t at = answer.find("a=path:");
    ASSERT_NE(std::string::npos, at);
    ourPath_ = answer.substr(at + 7, answer.find("\r\n", at) - at - 7);
    ASSERT_TRUE(msrp_.Connect(std::string("msrp://") + LocalAddress() + ":9/peer1;tcp", ourPath_));
    Run();
  }

  std::string ourPath_;
};

TEST_F(SmLargeIncoming, ATextIsOfferedAcceptedReceivedWholeAndConfirmedToTheSender) {
  SetDispositions(1, 0);
  const unsigned id = Offered("in-text", Offer());
  ASSERT_NE(0u, id);
  ASSERT_TRUE(WaitFor("180"));
  EXPECT_EQ(Bob(), host_.Of("invitation")[0].msgId) << "the sender";
  EXPECT_EQ(0u, Count("200")) << "nothing answered before the user";
  ASSERT_NO_FATAL_FAILURE(AcceptAndConnect(id, "in-text"));
  EXPECT_EQ(1u, host_.Of("started").size());
  const std::string text = LongText(2000);
  ASSERT_TRUE(msrp_.Send("message/CPIM",
                         Cpim("text/plain", text, "imdn.Disposition-Notification: positive-delivery\r\n",
                              "2026-01-02T03:04:05Z", "big1"),
                         "m1"));
  ASSERT_TRUE(WaitHost("received"));
  ASSERT_EQ(1u, received_.size());
  EXPECT_EQ(text, received_[0].text) << "the whole body, every line";
  EXPECT_EQ("big1", received_[0].msgId);
  EXPECT_EQ(static_cast<uint32_t>(KRCS_DN_REQ_DELIVERY), received_[0].dn);
  EXPECT_EQ(id, host_.Of("received")[0].id);
  // The delivery notification: a MESSAGE naming this side as recipient.
  ASSERT_TRUE(WaitFor("MESSAGE"));
  const std::string& imdn = last_.at("MESSAGE")->body();
  EXPECT_TRUE(Has(imdn, "<message-id>big1</message-id>")) << imdn;
  EXPECT_TRUE(Has(imdn, "<delivered/>")) << imdn;
  const std::string own = Cfg()->m_stAppConfigParams.m_arrSipPublicUserId;
  EXPECT_TRUE(Has(imdn, "<recipient-uri>" + own + "</recipient-uri>")) << imdn;
  EXPECT_FALSE(Has(imdn, "<recipient-uri>" + Bob())) << "never the sender";
  // The sender ends the session.
  ToLibrary(InDialog("BYE", "in-text", 2));
  ASSERT_TRUE(RunUntil([&] { return mgr_->LargeModeObjCount() == 0; }));
  EXPECT_TRUE(host_.Of("terminated").empty());
  EXPECT_TRUE(host_.Of("cancelled").empty());
}

// Offers this side cannot take are answered and ended before the user
// hears of them.
TEST_F(SmLargeIncoming, UnanswerableOffersAreEndedBeforeTheUser) {
  Store()->Config_GetCPM()->MaxSizeStandalone = 5000;
  struct Row {
    const char* name;
    std::string body, type;
    bool contact;
    int status;
    bool ringing;
  } rows[] = {
      {"no path", Offer("active", "", 0, "none"), "application/sdp", true, 488, true},
      {"port 0", Offer("active", "", 0, "", 0), "application/sdp", true, 488, true},
      {"holdconn", Offer("holdconn"), "application/sdp", true, 488, true},
      {"file size 0", Offer("active", "a.bin", 0), "application/sdp", true, 488, true},
      {"file over the limit", Offer("active", "a.bin", 6000), "application/sdp", true, 488, true},
      {"no message line", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "m=audio 4000 RTP/AVP 0\r\n", "application/sdp", true, 488, true},
      {"multipart without SDP", "--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b1--\r\n",
       "multipart/mixed;boundary=b1", true, 488, true},
      {"no Contact", Offer(), "application/sdp", false, 400, false},
      {"plain text", "hello", "text/plain", true, 415, true},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Forget();
    host_.Clear();
    const std::string callId = "bad-" + std::to_string(++n);
    ToLibrary(Invite(callId, r.body, r.type, r.contact));
    ASSERT_TRUE(WaitFor(std::to_string(r.status)));
    EXPECT_EQ(r.ringing ? 1u : 0u, Count("180"));
    EXPECT_TRUE(host_.Of("invitation").empty());
    ASSERT_TRUE(RunUntil([&] { return mgr_->LargeModeObjCount() == 0; })) << "nothing left";
  }
}

TEST_F(SmLargeIncoming, AGroupOfferIsOfferedWithItsRecipients) {
  const std::string list =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\" "
      "xmlns:cp=\"urn:ietf:params:xml:ns:copycontrol\"><list><entry uri=\"sip:alice@example.org\" cp:copyControl=\"to\"/>"
      "<entry uri=\"sip:carol@example.org\" cp:copyControl=\"to\"/></list></resource-lists>";
  const std::string body = "--b1\r\nContent-Type: application/sdp\r\n\r\n" + Offer() +
                           "\r\n--b1\r\nContent-Type: application/resource-lists+xml\r\n"
                           "Content-Disposition: recipient-list\r\n\r\n" + list + "\r\n--b1--\r\n";
  ToLibrary(Invite("grp", body, "multipart/mixed;boundary=b1"));
  ASSERT_TRUE(WaitHost("invitation"));
  EXPECT_EQ(2u, host_.Of("invitation")[0].mode) << "both recipients";
  EXPECT_EQ(0, mgr_->RcsSmSvcMgr_RejectInvite(host_.Of("invitation")[0].id, nullptr));
  ASSERT_TRUE(WaitFor("486"));
  ASSERT_TRUE(RunUntil([&] { return mgr_->LargeModeObjCount() == 0; }));
}

TEST_F(SmLargeIncoming, AnswersToUnknownIdsAndAReusedCallIdAreRefused) {
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_AcceptInvite(77, nullptr));
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_RejectInvite(77, nullptr));
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_CancelInvite(77, nullptr));
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_AcceptInvite(0, nullptr));
  const unsigned id = Offered("dup", Offer());
  ASSERT_NE(0u, id);
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_CancelInvite(id, nullptr)) << "not an outgoing one";
  // A second INVITE (another From tag, a new branch) on the live Call-ID.
  std::string again = Invite("dup", Offer());
  again.replace(again.find("tag=bob1"), 8, "tag=bob2");
  again.replace(again.find("-dup-1;"), 7, "-dup-2;");
  ToLibrary(again);
  ASSERT_TRUE(WaitFor("482"));
  EXPECT_EQ(1u, host_.Of("invitation").size());
  EXPECT_EQ(1u, mgr_->LargeModeObjCount()) << "the live one is untouched";
  // Rejected: 486 and gone; a later answer finds nothing.
  EXPECT_EQ(0, mgr_->RcsSmSvcMgr_RejectInvite(id, nullptr));
  ASSERT_TRUE(WaitFor("486"));
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_AcceptInvite(id, nullptr));
  ASSERT_TRUE(RunUntil([&] { return mgr_->LargeModeObjCount() == 0; }));
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_RejectInvite(id, nullptr));
}

TEST_F(SmLargeIncoming, ACancelBeforeTheAnswerIsReportedOnceAndAfterTheAnswerIsNot) {
  const unsigned id = Offered("cx1", Offer());
  ASSERT_NE(0u, id);
  ToLibrary(Cancel("cx1"));
  ASSERT_TRUE(WaitHost("cancelled"));
  EXPECT_EQ(id, host_.Of("cancelled")[0].id);
  ASSERT_TRUE(WaitFor("487"));
  ASSERT_TRUE(RunUntil([&] { return mgr_->LargeModeObjCount() == 0; }));
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_AcceptInvite(id, nullptr));

  // After the 200 a CANCEL changes nothing; a BYE before the content is an
  // early end.
  host_.Clear();
  words_.clear();
  last_.clear();
  const unsigned second = Offered("cx2", Offer());
  ASSERT_NE(0u, second);
  ASSERT_NO_FATAL_FAILURE(AcceptAndConnect(second, "cx2"));
  ToLibrary(Cancel("cx2"));
  Run();
  EXPECT_TRUE(host_.Of("cancelled").empty());
  EXPECT_EQ(1u, mgr_->LargeModeObjCount());
  ToLibrary(InDialog("BYE", "cx2", 2));
  ASSERT_TRUE(WaitHost("terminated"));
  ASSERT_TRUE(RunUntil([&] { return mgr_->LargeModeObjCount() == 0; }));
  EXPECT_EQ(1u, host_.Of("terminated").size());
  EXPECT_TRUE(host_.Of("received").empty());
}

TEST_F(SmLargeIncoming, AFileIsKeptUnderItsReducedFreeNameAndALongerSendKeepsNothing) {
  std::ofstream(downloads_ + "/x", std::ios::binary) << "earlier";
  const unsigned id = Offered("file1", Offer("actpass", "../../x", 1000));
  ASSERT_NE(0u, id);
  EXPECT_EQ("x", host_.Of("invitation")[0].text) << "the reduced name; no refusal for the name";
  ASSERT_NO_FATAL_FAILURE(AcceptAndConnect(id, "file1"));
  std::string bytes(1000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string head = "From: <sip:bob@example.org>\r\nTo: <sip:alice@example.org>\r\n"
                           "DateTime: 2026-01-02T03:04:05Z\r\nNS: imdn <urn:ietf:params:imdn>\r\n"
                           "imdn.Message-ID: f1\r\n\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Length: 1000\r\n\r\n";
  ASSERT_TRUE(msrp_.Send("message/CPIM", head + bytes + "\r\n\r\n", "fm1"));
  ASSERT_TRUE(WaitHost("received"));
  ASSERT_EQ(1u, received_.size());
  EXPECT_EQ("x (1)", received_[0].fileName) << "beside the file already there";
  EXPECT_EQ(bytes, Slurp(downloads_ + "/x (1)"));
  EXPECT_EQ("earlier", Slurp(downloads_ + "/x"));
  EXPECT_TRUE(OutsideDownloads().empty()) << "nothing outside the download directory";
  EXPECT_FALSE(host_.Of("progress").empty());
  ToLibrary(InDialog("BYE", "file1", 2));
  ASSERT_TRUE(RunUntil([&] { return mgr_->LargeModeObjCount() == 0; }));

  // A SEND longer than the announced size ends the receive; nothing kept.
  host_.Clear();
  words_.clear();
  last_.clear();
  msrp_.Stop();
  const unsigned second = Offered("file2", Offer("active", "y.bin", 100));
  ASSERT_NE(0u, second);
  ASSERT_NO_FATAL_FAILURE(AcceptAndConnect(second, "file2"));
  ASSERT_TRUE(msrp_.Send("message/CPIM", head + std::string(300, 'q') + "\r\n\r\n", "fm2"));
  ASSERT_TRUE(WaitHost("terminated"));
  EXPECT_TRUE(host_.Of("received").empty());
  ASSERT_TRUE(WaitFor("BYE")) << "this side ends the session";
  ToLibrary(sippeer::Answer(*last_.at("BYE"), 200));
  ASSERT_TRUE(RunUntil([&] { return mgr_->LargeModeObjCount() == 0; }));
  for (const std::string& name : DownloadNames()) EXPECT_EQ(std::string::npos, name.find("y")) << name;
}

TEST_F(SmLargeIncoming, AnInvitationNobodyAnswersEndsOnItsGuardTimer) {
  const unsigned id = Offered("idle", Offer());
  ASSERT_NE(0u, id);
  Advance(RcsSmLargeMode::kGuardMs - 1000);
  Run();
  EXPECT_TRUE(host_.Of("cancelled").empty());
  Advance(2000);
  ASSERT_TRUE(WaitHost("cancelled"));
  ASSERT_TRUE(WaitFor("486"));
  ASSERT_TRUE(RunUntil([&] { return mgr_->LargeModeObjCount() == 0; }));
  EXPECT_EQ(1, mgr_->RcsSmSvcMgr_AcceptInvite(id, nullptr));
}

}  // namespace
