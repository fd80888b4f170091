// The shared SIP service manager on a live task (virtual clock, SIP on a
// loopback address, a scripted peer): tags and listeners, routing of new
// INVITEs by Accept-Contact (with the split of the OMA SIMPLE IM tag by
// content), dialog events and OPTIONS by Call-ID, the 488 rule, routes
// removed with their sessions, and the tracker back at zero after stop.
#include "IMSCdSvcMgrIf.h"
#include "IMSDevice.h"
#include "IMSRcs.h"
#include "IMSSipSvcMgr.h"
#include "rcs_init.h"
#include "session_doubles.h"

namespace {

using namespace sesstest;

constexpr const char* kCpmIcsi = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"";

// An enabler using the shared processor: a new INVITE becomes a session
// routed by its Call-ID, which rings at once.
class TestEnabler : public IMSSipSvcMgrListener {
 public:
  TestEnabler(IMS_RCS_ENABLER_TYPE type, SessionOwner* owner) : type_(type), owner_(owner) {}
  void HandleSipNotifyRequest(RequestHandler* r, zuErrorCodes) override {
    notified.push_back(r->GetMethod());
    if (r->InitResponse(200) == 0) r->ZuSendMessage();
  }
  void HandleSipUpdate(EventObject& ev) override {
    auto& e = static_cast<SipSessionEvent&>(ev);
    ++invites;
    auto* s = IMS_NEW(TYMEMLOG_CAT_CORE, TestSession, owner_);
    ASSERT_EQ(1, s->Init(e.GetComponent()));
    owner_->sessions.push_back(s);
    ASSERT_EQ(1, IMSSipSvcMgr::GetInstance()->SetSipListener(e.GetComponent()->GetHeaderValue("Call-ID"), s));
    s->GetStateMachine()->Transition(7, 0);
    s->SendResponse(static_cast<RequestHandler*>(e.GetComponent()), 180, 0);
  }
  IMS_RCS_ENABLER_TYPE GetEnablerType() override { return type_; }
  int invites = 0;
  std::vector<std::string> notified;

 private:
  IMS_RCS_ENABLER_TYPE type_;
  SessionOwner* owner_;
};

class SipSvcMgrTest : public SipTaskTest {
 public:
  void SetUp() override {
    SipTaskTest::SetUp();
    IMSCdSvcMgrIf::SetProvider(nullptr);  // this test's processor is the only one
    zuStackTestDisableRegistrationClient();
    IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr);
    Run();
    zuStackTestServiceAvailable(0, 0, "+g.oma.sip-im");
    Run();
    mgr_ = IMSSipSvcMgr::GetInstance();
    ASSERT_NE(nullptr, mgr_);
    Run();  // the device's welcome event to its new listener
    ASSERT_EQ(1, mgr_->InitSipService());
    ASSERT_EQ(1, mgr_->AddFeatureTag("+g.oma.sip-im", &chat_));
    ASSERT_EQ(1, mgr_->AddFeatureTag("+g.oma.sip-im", &ft_));
    ASSERT_EQ(1, mgr_->AddFeatureTag(kCpmIcsi, &cpm_));
  }
  void Stop() override {
    for (TestSession* s : owner_.sessions) IMS_TrackDelete(TYMEMLOG_CAT_CORE, s);
    owner_.sessions.clear();
    IMSRcs::DeleteRcsObject();
    RcsInit::DeleteRcsInitObject();
  }
  void TearDown() override {
    SipTaskTest::TearDown();
    IMSCdSvcMgrIf::SetProvider(nullptr);
  }
  std::vector<std::string> Words(UdpPeer& peer) {
    std::vector<std::string> out;
    for (auto& m : peer.Receive()) {
      out.push_back(Word(*m));
      last_[Word(*m)] = m;
    }
    return out;
  }

  IMSSipSvcMgr* mgr_ = nullptr;
  SessionOwner owner_;
  TestEnabler chat_{IMS_RCS_IM, &owner_};
  TestEnabler ft_{IMS_RCS_FT, &owner_};
  TestEnabler cpm_{IMS_RCS_IM, &owner_};
  std::map<std::string, std::shared_ptr<vanstack::SipMessage>> last_;
};

constexpr const char* kFileSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=message 9 TCP/MSRP *\r\na=accept-types:image/jpeg\r\na=file-selector:name:\"a.jpg\" type:image/jpeg size:10\r\n"
    "a=path:msrp://127.0.0.1:9/s1;tcp\r\n";
constexpr const char* kTwoLineSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=message 9 TCP/MSRP *\r\na=accept-types:text/plain\r\nm=message 10 TCP/MSRP *\r\na=accept-types:text/plain\r\n";

struct InviteCase {
  const char* name;
  const char* acceptContact;
  const char* type;
  const char* body;
  int chat, ft, cpm;    // INVITEs each listener received
  const char* answer;   // the peer's last response word
};

class InviteRouting : public SipSvcMgrTest, public ::testing::WithParamInterface<InviteCase> {};

TEST_P(InviteRouting, ReachesItsEnablerOrIsRefused) {
  const InviteCase& c = GetParam();
  UdpPeer peer(LocalAddress());
  Send(peer, Invite(peer, std::string("rt-") + c.name, c.acceptContact, "", c.body, c.type));
  Run();
  std::vector<std::string> words = Words(peer);
  EXPECT_EQ(c.chat, chat_.invites);
  EXPECT_EQ(c.ft, ft_.invites);
  EXPECT_EQ(c.cpm, cpm_.invites);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(c.answer, words.back());
}

INSTANTIATE_TEST_SUITE_P(
    Shared, InviteRouting,
    ::testing::Values(
        InviteCase{"MultipartIsChat", "*;+g.oma.sip-im", "multipart/mixed;boundary=b1", "--b1\r\n\r\nx\r\n--b1--\r\n",
                   1, 0, 0, "180"},
        InviteCase{"PlainSdpIsChat", "*;+g.oma.sip-im", "application/sdp", kSdp, 1, 0, 0, "180"},
        InviteCase{"FileSdpIsFileTransfer", "*;+g.oma.sip-im", "application/sdp", kFileSdp, 0, 1, 0, "180"},
        InviteCase{"TwoMediaLinesRefused", "*;+g.oma.sip-im", "application/sdp", kTwoLineSdp, 0, 0, 0, "488"},
        InviteCase{"OtherContentRefused", "*;+g.oma.sip-im", "text/plain", "hello", 0, 0, 0, "488"},
        InviteCase{"FurtherParametersStillMatch", "*;+g.oma.sip-im;explicit;require", "application/sdp", kSdp, 1, 0,
                   0, "180"},
        InviteCase{"PercentEncodedIcsiMatches",
                   "*;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.session\"", "application/sdp",
                   kSdp, 0, 0, 1, "180"},
        InviteCase{"UnregisteredTagRefused", "*;+g.3gpp.iari-ref=\"urn:x\"", "application/sdp", kSdp, 0, 0, 0, "488"},
        InviteCase{"NoAcceptContactRefused", "", "application/sdp", kSdp, 0, 0, 0, "488"}),
    [](const ::testing::TestParamInfo<InviteCase>& i) { return std::string(i.param.name); });

TEST_F(SipSvcMgrTest, DialogEventsAndOptionsReachTheSessionByCallId) {
  UdpPeer peer(LocalAddress());
  Send(peer, Invite(peer, "dlg-1"));
  Run();
  ASSERT_EQ(1u, owner_.sessions.size());
  TestSession* s = owner_.sessions.front();
  EXPECT_EQ(s, mgr_->FindSession("dlg-1"));
  Words(peer);
  const auto& ringing = *last_.at("180");

  // An OPTIONS outside the dialog with the session's Call-ID.
  std::string options = "OPTIONS sip:alice@example.org SIP/2.0\nVia: SIP/2.0/UDP " + peer.hostport() +
                        ";branch=z9hG4bK-opt1;rport\nMax-Forwards: 70\nFrom: <sip:bob@example.org>;tag=o1\n"
                        "To: <sip:alice@example.org>\nCall-ID: dlg-1\nCSeq: 9 OPTIONS\n"
                        "Accept-Contact: *;+g.oma.sip-im\nContent-Length: 0\n\n";
  Send(peer, options);
  Run();
  EXPECT_EQ((std::vector<std::string>{"OPTIONS"}), s->requests);
  EXPECT_EQ((std::vector<std::string>{"200"}), Words(peer));

  // A CANCEL of the ringing INVITE arrives as a session event by Call-ID.
  std::string invite = Invite(peer, "dlg-1");
  std::string cancel = invite.substr(0, invite.find("CSeq:"));
  cancel.replace(0, 6, "CANCEL");
  cancel += "CSeq: 1 CANCEL\nContent-Length: 0\n\n";
  Send(peer, cancel);
  Run();
  EXPECT_EQ((std::vector<std::string>{"200", "487"}), Words(peer));
  Send(peer, InDialog(peer, ringing, "ACK", 1, "z9hG4bK-dlg-1-1"));
  Run();
  EXPECT_EQ(1, owner_.deleted);
  EXPECT_EQ((std::vector<int>{0, 1, 4}), owner_.finalStates);
  EXPECT_EQ(nullptr, mgr_->FindSession("dlg-1")) << "the route went with the session";
  EXPECT_TRUE(chat_.notified.empty());
}

TEST_F(SipSvcMgrTest, OptionsWithoutDialogGoesToTheTagAndOtherMethodsAre488) {
  UdpPeer peer(LocalAddress());
  // The OMA SIMPLE IM tag is split by content, so a bodiless OPTIONS for it
  // serves nobody.
  const struct {
    const char* method;
    const char* acceptContact;
    const char* answer;
  } cases[] = {{"OPTIONS", "*;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.session\"", "200"},
               {"OPTIONS", "*;+g.oma.sip-im", "488"},
               {"MESSAGE", "*;+g.oma.sip-im", "488"},
               {"NOTIFY", "*;+g.oma.sip-im", "488"}};
  for (const auto& c : cases) {
    std::string m = c.method;
    std::string t = m + " sip:alice@example.org SIP/2.0\nVia: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-" +
                    m + c.answer + std::to_string(&c - cases) + ";rport\nMax-Forwards: 70\nFrom: <sip:bob@example.org>;tag=o1\nTo: <sip:alice@example.org>\n"
                        "Call-ID: ood-" + m + c.answer + "\nCSeq: 1 " + m + "\nAccept-Contact: " + c.acceptContact + "\n" +
                    (m == "NOTIFY" ? "Event: x\n" : "") + "Content-Length: 0\n\n";
    Send(peer, t);
    Run();
    EXPECT_EQ((std::vector<std::string>{c.answer}), Words(peer)) << m;
  }
  EXPECT_EQ((std::vector<std::string>{"OPTIONS"}), cpm_.notified);
  EXPECT_TRUE(chat_.notified.empty());
}

TEST_F(SipSvcMgrTest, TagsAndListeners) {
  EXPECT_EQ(0, mgr_->IsFeatureTagPresent("+g.oma.sip-im", &chat_));
  EXPECT_EQ(1, mgr_->IsFeatureTagPresent(kCpmIcsi, &chat_));
  EXPECT_EQ(-1, mgr_->IsFeatureTagPresent("+g.none", &chat_));
  EXPECT_EQ(1, mgr_->AddFeatureTag("+g.oma.sip-im", &chat_)) << "again: nothing changes";
  EXPECT_EQ(1, mgr_->InitSipService()) << "a second set-up keeps what is registered";
  EXPECT_EQ(0, mgr_->IsFeatureTagPresent("+g.oma.sip-im", &ft_));
  EXPECT_EQ(nullptr, mgr_->CreateOutgoingSipService(1));
  EXPECT_EQ(nullptr, mgr_->CreateOutgoingSipService(3));
  for (int type : {0, 2, 4, 5, 6}) {
    CommonComponentsBase* c = mgr_->CreateOutgoingSipService(type);
    ASSERT_NE(nullptr, c) << type;
    EXPECT_EQ(type, c->GetObjectType());
    IMS_TrackDelete(TYMEMLOG_CAT_IM, c);
  }

  // One of two listeners goes: the tag is still served.
  mgr_->RemoveSupportForFeatureTag("+g.oma.sip-im", &ft_);
  EXPECT_EQ(0, mgr_->IsFeatureTagPresent("+g.oma.sip-im", &chat_));
  UdpPeer peer(LocalAddress());
  Send(peer, Invite(peer, "tag-1"));
  Run();
  EXPECT_EQ(1, chat_.invites);
  // The last one goes: the processor no longer serves it.
  mgr_->RemoveSupportForFeatureTag("+g.oma.sip-im", &chat_);
  EXPECT_EQ(-1, mgr_->IsFeatureTagPresent("+g.oma.sip-im", &chat_));
  Send(peer, Invite(peer, "tag-2"));
  Run();
  EXPECT_EQ(1, chat_.invites);
}

TEST_F(SipSvcMgrTest, ForcedCleanupLeavesNoProcessorBehind) {
  TestSession* s = IMS_NEW(TYMEMLOG_CAT_CORE, TestSession, &owner_);
  ASSERT_EQ(1, mgr_->SetSipListener("c-1", s));
  ASSERT_EQ(1, mgr_->SetSipListener("c-2", s));
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, s);
  EXPECT_EQ(nullptr, mgr_->FindSession("c-1")) << "every route of a deleted session goes";
  EXPECT_EQ(nullptr, mgr_->FindSession("c-2"));
  EXPECT_EQ(1, mgr_->DoForceCleanup());
  EXPECT_EQ(0, mgr_->IsSipServiceAvailable());
  EXPECT_EQ(nullptr, mgr_->GetRequestProcessor());
  EXPECT_EQ(nullptr, mgr_->CreateOutgoingSipService(0));
  EXPECT_EQ(0, mgr_->AddFeatureTag("+g.new", &chat_)) << "no processor to open";
  EXPECT_EQ(1, mgr_->DoRegInit());
  EXPECT_EQ(1, mgr_->IsSipServiceAvailable());
}

}  // namespace
