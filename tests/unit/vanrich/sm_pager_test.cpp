// Pager-mode sending against a scripted loopback peer on the virtual clock:
// the MESSAGE's headers and CPIM body, the plain text of operator mode 6,
// the recipient list to the exploder, the short code, a file with NULs, and
// the one final outcome of each answer (or of none).
#include <fstream>

#include "sm_doubles.h"

namespace {

using smtest::Message;
using smtest::SmHeard;
using smtest::SmTest;

class SmPager : public SmTest {
 protected:
  // A sent message: its request status and the request the peer got.
  std::unique_ptr<vanstack::SipMessage> SendAndTake(Message& m, SmHeard* status = nullptr) {
    SmHeard s = Send(m);
    if (status) *status = s;
    EXPECT_EQ(0, s.status);
    return Take();
  }
  static std::string H(const vanstack::SipMessage& req, const char* name) {
    const std::string* v = req.Header(name);
    return v ? *v : "(none)";
  }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(SmPager, CpimMessageCarriesIdsImdnAndTheRequestedDispositions) {
  ASSERT_NE(nullptr, Make(smtest::kCpmTag.c_str()));
  struct Row {
    uint32_t dn;
    std::vector<std::string> want, unwanted;
  } rows[] = {{KRCS_DN_REQ_DELIVERY, {"imdn.Disposition-Notification:", "positive-delivery"}, {"display"}},
              {KRCS_DN_REQ_DELIVERY_AND_DISPLAY, {"positive-delivery", "display"}, {}},
              {KRCS_DN_REQ_DISPLAY, {}, {"Disposition-Notification"}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dn);
    Message m({Bob()}, "hello bob", r.dn);
    SmHeard s;
    auto req = SendAndTake(m, &s);
    ASSERT_NE(nullptr, req);
    EXPECT_EQ(1u, s.mode);
    EXPECT_TRUE(s.hadIds);
    ASSERT_FALSE(s.msgId.empty());
    EXPECT_EQ("MESSAGE", req->method());
    EXPECT_EQ(Bob(), req->request_uri());
    EXPECT_EQ("message/CPIM", H(*req, "Content-Type"));
    EXPECT_EQ("CPM-client/OMA1.0", H(*req, "User-Agent"));
    EXPECT_EQ("*;+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg\"", H(*req, "Accept-Contact"));
    EXPECT_NE("(none)", H(*req, "Conversation-ID"));
    EXPECT_NE("(none)", H(*req, "Contribution-ID"));
    const std::string& body = req->body();
    EXPECT_TRUE(Has(body, "imdn.Message-ID: " + s.msgId)) << body;
    EXPECT_TRUE(Has(body, "To: <" + Bob() + ">")) << body;
    EXPECT_TRUE(Has(body, "From: <sip:alice@example.org>")) << body;
    EXPECT_TRUE(Has(body, "\r\n\r\nhello bob")) << body;
    for (const std::string& w : r.want) EXPECT_TRUE(Has(body, w)) << w << "\n" << body;
    for (const std::string& w : r.unwanted) EXPECT_FALSE(Has(body, w)) << w << "\n" << body;
    Reply(*req, 200);
    auto out = host_.Outcomes();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("success", out[0].slot);
    EXPECT_EQ(s.id, out[0].id);
    EXPECT_EQ(0u, mgr_->GetPagerModeObj()->PendingCount());
  }
}

// Every final answer, or none, gives exactly one outcome.
TEST_F(SmPager, OneOutcomePerAnswer) {
  struct Row {
    const char* name;
    std::vector<int> answers;  // empty: silence
    const char* outcome;
  } rows[] = {{"200", {200}, "success"},
              {"202", {202}, "success"},
              {"486", {486}, "error"},
              {"401 then 200", {401, 200}, "success"},
              {"401 twice", {401, 401}, "error"},
              {"silence", {}, "error"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NE(nullptr, Make(smtest::kSipImTag.c_str()));
    Message m({Bob()});
    SmHeard s;
    auto req = SendAndTake(m, &s);
    ASSERT_NE(nullptr, req);
    for (size_t i = 0; i < r.answers.size(); ++i) {
      std::string extra = r.answers[i] == 401 ? "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n" +
                                                    std::to_string(i) + "\", algorithm=MD5, qop=\"auth\"\n"
                                              : "";
      peer_.SendTo(sippeer::Answer(*req, r.answers[i], extra), LocalAddress(), sipPort_);
      Run();
      if (i + 1 < r.answers.size()) {
        req = Take();
        ASSERT_NE(nullptr, req) << "the retry with credentials";
        EXPECT_NE("(none)", H(*req, "Authorization"));
      }
    }
    if (r.answers.empty()) Advance(40000);
    auto out = host_.Outcomes();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(r.outcome, out[0].slot);
    EXPECT_EQ(s.id, out[0].id);
    if (out[0].slot == "error") {
      EXPECT_EQ(9, out[0].status);
      EXPECT_EQ("CC_MESSAGE_SEND_FAILURE", out[0].text);
    }
    Advance(40000);
    EXPECT_EQ(1u, host_.Outcomes().size()) << "nothing more later";
    EXPECT_EQ(0u, mgr_->GetPagerModeObj()->PendingCount());
  }
}

TEST_F(SmPager, AcceptContactForEachTagAndMode) {
  struct Row {
    const std::string* tag;
    unsigned mode;
    const char* want;
  } rows[] = {
      {&smtest::kCpmTag, 0, "*;+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg\""},
      {&smtest::kCpmTag, eIMS_OPRT_MODE_OTHER, "*;+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg\""},
      {&smtest::kSipImTag, 0, "*;+g.oma.sip-im"},
      {&smtest::kSipImTag, eIMS_OPRT_MODE_OTHER, "*;+g.oma.sip-im"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(*r.tag + " mode " + std::to_string(r.mode));
    SetMode(r.mode);
    ASSERT_NE(nullptr, Make(r.tag->c_str()));
    Message m({Bob()});
    auto req = SendAndTake(m);
    ASSERT_NE(nullptr, req);
    EXPECT_EQ(r.want, H(*req, "Accept-Contact"));
    Reply(*req, 200);
  }
  char out[300];
  RcsSmPagerMode::BuildAcceptContact(nullptr, nullptr, out, sizeof out);
  EXPECT_STREQ("", out);
}

TEST_F(SmPager, Mode6PlainTextIsWholeWithItsLineEndAndASubjectOnOneLine) {
  SetMode(eIMS_OPRT_MODE_OTHER);
  ASSERT_NE(nullptr, Make(smtest::kSipImTag.c_str()));
  // 1400 characters: no longer cut at 1299 bytes; the request leaves over
  // TCP, above the UDP limit.
  std::string text = std::string(700, 'a') + "\nsecond line\n" + std::string(687, 'b');
  smtest::TcpPeer tcp(LocalAddress(), peer_.port());
  Message m({Bob()}, text, KRCS_DN_REQ_NONE);
  m.info.pReplyToURI = __strdup("sip:reply@example.org");
  EXPECT_EQ(0, Send(m).status);
  Run();
  auto req = tcp.Take();
  ASSERT_NE(nullptr, req);
  EXPECT_EQ("text/plain", H(*req, "Content-Type"));
  EXPECT_EQ(text + "\r\n", req->body());
  std::string subject = text;
  for (char& c : subject)
    if (c == '\n') c = ' ';
  EXPECT_EQ(subject, H(*req, "Subject"));
  EXPECT_EQ("(none)", H(*req, "Reply-To"));
  EXPECT_EQ("(none)", H(*req, "Conversation-ID"));
  tcp.Send(sippeer::Answer(*req, 200));
  Run();
  EXPECT_EQ(1u, host_.Of("success").size());
}

TEST_F(SmPager, Mode6CpimCarriesSubjectAndTooLongATextIsRefused) {
  SetMode(eIMS_OPRT_MODE_OTHER);
  ASSERT_NE(nullptr, Make(smtest::kSipImTag.c_str()));
  Message m({Bob()}, "two\nlines", KRCS_DN_REQ_DELIVERY);
  auto req = SendAndTake(m);
  ASSERT_NE(nullptr, req);
  EXPECT_EQ("message/CPIM", H(*req, "Content-Type"));
  EXPECT_EQ("two lines", H(*req, "Subject"));
  EXPECT_TRUE(Has(req->body(), "Subject: two lines")) << req->body();
  Reply(*req, 200);
  zuDplTestSetSetting("cpim.max_body", "65536");
  Message big({Bob()}, std::string(70000, 'z'), KRCS_DN_REQ_DELIVERY);
  EXPECT_EQ(1, Send(big).status) << "beyond what the CPIM writer takes";
  EXPECT_EQ(nullptr, Take());
}

TEST_F(SmPager, TwoRecipientsGoToTheExploderWithAResourceList) {
  ASSERT_NE(nullptr, Make(smtest::kCpmTag.c_str()));
  const std::string exploder = "sip:exploder@" + peer_.hostport();
  __strlcpy(Store()->Config_GetIM()->exploder_uri, exploder.c_str(), sizeof Store()->Config_GetIM()->exploder_uri);
  smtest::TcpPeer tcp(LocalAddress(), peer_.port());
  Message m({"sip:bob@example.org", "sip:carol@example.org"}, "to both");
  m.list[1].eCopyControl = KRCS_COPY_CONTROL_CC;
  EXPECT_EQ(0, Send(m).status);
  Run();
  auto req = tcp.Take();
  ASSERT_NE(nullptr, req) << "a request above the UDP limit";
  EXPECT_EQ(exploder, req->request_uri());
  EXPECT_EQ("recipient-list-message", H(*req, "Require"));
  std::string type = H(*req, "Content-Type");
  ASSERT_TRUE(Has(type, "multipart/mixed;boundary=\"")) << type;
  std::string boundary = type.substr(type.find('"') + 1);
  boundary.pop_back();
  const std::string& body = req->body();
  EXPECT_TRUE(Has(body, "--" + boundary + "\r\n")) << body;
  EXPECT_TRUE(Has(body, "--" + boundary + "--")) << body;
  EXPECT_TRUE(Has(body, "Content-Disposition: recipient-list")) << body;
  EXPECT_TRUE(Has(body, "sip:carol@example.org")) << body;
  EXPECT_TRUE(Has(body, "copyControl=\"cc\"")) << body;
  EXPECT_TRUE(Has(body, "To: <" + exploder + ">")) << body;
  tcp.Send(sippeer::Answer(*req, 200));
  Run();
  ASSERT_EQ(1u, host_.Of("success").size());
  // The next message to one party is no group message.
  Message one({Bob()});
  auto next = SendAndTake(one);
  ASSERT_NE(nullptr, next);
  EXPECT_EQ("message/CPIM", H(*next, "Content-Type"));
  EXPECT_EQ("(none)", H(*next, "Require"));
  Reply(*next, 200);
}

TEST_F(SmPager, ShortCodeSendsThePlainTextUnchanged) {
  SetMode(eIMS_OPRT_MODE_OTHER);
  ASSERT_NE(nullptr, Make(nullptr));
  ASSERT_TRUE(mgr_->isRegistered());
  Message m({Bob()}, "STOP");
  auto req = SendAndTake(m);
  ASSERT_NE(nullptr, req);
  EXPECT_EQ("text/plain", H(*req, "Content-Type"));
  EXPECT_EQ("STOP", req->body());
  EXPECT_EQ("(none)", H(*req, "User-Agent"));
  EXPECT_EQ("(none)", H(*req, "Accept-Contact"));
  Reply(*req, 486);
  ASSERT_EQ(1u, host_.Outcomes().size());
  EXPECT_EQ("error", host_.Outcomes()[0].slot);
}

TEST_F(SmPager, FileWithNulsFollowsTheCpimTextAndANamelessFileLaterIsRefused) {
  SetMode(eIMS_OPRT_MODE_OTHER);
  ASSERT_NE(nullptr, Make(smtest::kSipImTag.c_str()));
  std::string bytes(1000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 7 == 0 ? 0 : 'A' + i % 26);
  std::ofstream(stateDir_ + "/pic.bin", std::ios::binary) << bytes;
  Message m({Bob()}, "", KRCS_DN_REQ_DELIVERY);
  m.SetFile(stateDir_, "pic.bin", "image/png");
  // The host's copy types a file's content as text.
  m.content.pContent = static_cast<KRCS_CONTENT*>(__malloc(sizeof(KRCS_CONTENT)));
  memset(m.content.pContent, 0, sizeof(KRCS_CONTENT));
  m.content.pContent->pContentType = __strdup("text/plain");
  smtest::TcpPeer tcp(LocalAddress(), peer_.port());
  EXPECT_EQ(0, Send(m).status);
  Run();
  auto req = tcp.Take();
  ASSERT_NE(nullptr, req);
  const std::string& body = req->body();
  EXPECT_TRUE(Has(body, "Content-Type: image/png")) << body.substr(0, 400);
  ASSERT_GE(body.size(), bytes.size() + 4);
  EXPECT_EQ("\r\n" + bytes + "\r\n", body.substr(body.size() - bytes.size() - 4));
  tcp.Send(sippeer::Answer(*req, 200));
  Run();
  EXPECT_EQ(1u, host_.Of("success").size());
  Message nameless({Bob()}, "", KRCS_DN_REQ_DELIVERY);
  nameless.SetFile(stateDir_, nullptr, "image/png");
  EXPECT_EQ(1, Send(nameless).status) << "never the previous file";
  EXPECT_EQ(nullptr, Take());
}

TEST_F(SmPager, DestroyingTheManagerDropsWaitingMessagesSilently) {
  ASSERT_NE(nullptr, Make(smtest::kCpmTag.c_str()));
  Message a({Bob()}), b({Bob()});
  ASSERT_NE(nullptr, SendAndTake(a));
  ASSERT_NE(nullptr, SendAndTake(b));
  EXPECT_EQ(2u, mgr_->GetPagerModeObj()->PendingCount());
  Drop();
  Advance(40000);
  EXPECT_TRUE(host_.Outcomes().empty());
}

}  // namespace
