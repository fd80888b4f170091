// INVITE sessions through the session base against sipp on loopback, over
// UDP and TCP, with a minimal session class: outgoing and incoming calls
// ended by either side, 100rel with PRACK, CANCEL before and after the
// 180, a 486, and a 200 without SDP (acknowledged, then ended). sipp's exit
// status is the peer's verdict; the session's state reports must be exactly
// the expected forward moves, and the session is deleted through its
// posted event. Each case has its own reserved 127.0.0.N and ports.
#define VANSTACK_SIPP VANRICH_SIPP
#define VANSTACK_SCENARIOS VANRICH_SCENARIOS "/../../vanstack/scenarios"
#include "../vanstack/support/sip_sipp.cpp"  // the shared sipp harness
#include "../../unit/vanrich/session_doubles.h"

namespace {

using sesstest::SessionOwner;
using sesstest::TestSession;
using siptest::Sipp;

enum class Side { kCaller, kCallee };
enum class Act { kNone, kByeWhenConnected, kCancelWhenPending, kTerminateAtOnce, kAcceptOnRing, kAcceptAfterPrack };

struct WireCase {
  const char* name;
  Side side;
  const char* scenario;  // of the shared folder, or ../../vanrich/scenarios/...
  bool tcp;
  std::vector<Act> acts;
  std::vector<int> states;
};
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

bool Has(const std::vector<Act>& acts, Act a) { return std::find(acts.begin(), acts.end(), a) != acts.end(); }

// The session reports its moves to the test and acts on them as a chat
// session would on the host's calls.
class WireSession : public TestSession {
 public:
  WireSession(SessionOwner* owner, siptest::SipIntegrationTest* test, std::function<void(int)> record,
              std::vector<Act> acts)
      : TestSession(owner), record_(std::move(record)), acts_(std::move(acts)) {
    (void)test;
  }
  void UpdateSessionState(int state) override {
    record_(state);
    TestSession::UpdateSessionState(state);
    if (state == IMS_RCS_SESSION_PENDING && Has(acts_, Act::kCancelWhenPending)) CancelOutgoingSession();
    if (state == IMS_RCS_SESSION_PENDING && Has(acts_, Act::kAcceptOnRing)) Accept();
    if (state == IMS_RCS_SESSION_CONNECTED && Has(acts_, Act::kByeWhenConnected)) Terminate();
  }
  int HandleIncomingPrack(CommonComponentsBase* c) override {
    int r = TestSession::HandleIncomingPrack(c);
    if (Has(acts_, Act::kAcceptAfterPrack)) Accept();
    return r;
  }
  void Accept() {
    IMSHeaderList headers;
    char sdp[] = "v=0\r\no=- 2 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=message 9 TCP/MSRP *\r\n";
    AcceptIncomingSession(sdp, &headers);
  }

 private:
  std::function<void(int)> record_;
  std::vector<Act> acts_;
};

class SessionSipp : public siptest::SipIntegrationTest,
                    public SipListener,
                    public ::testing::WithParamInterface<WireCase> {
 protected:
  // The processor's session events: a new INVITE makes a ringing session.
  void update(EventObject& ev) override {
    auto& e = static_cast<SipSessionEvent&>(ev);
    if (e.GetEvent() == 7) {
      auto* s = IMS_NEW(TYMEMLOG_CAT_CORE, WireSession, &owner_, this, [this](int st) { Record(st); },
                        GetParam().acts);
      ASSERT_EQ(1, s->Init(e.GetComponent()));
      owner_.sessions.push_back(s);
      s->GetStateMachine()->Transition(7, 0);
      s->SendResponse(static_cast<RequestHandler*>(e.GetComponent()), 180, 0);
      return;
    }
    for (TestSession* s : owner_.sessions)
      if (s->Component() == e.GetComponent()) s->update(ev);
  }
  void TearDown() override {
    OnTask([this] {
      for (TestSession* s : owner_.sessions) IMS_TrackDelete(TYMEMLOG_CAT_CORE, s);
      owner_.sessions.clear();
      IMS_TrackDelete(TYMEMLOG_CAT_IM, service_);
      IMS_TrackDelete(TYMEMLOG_CAT_CORE, processor_);
    });
    SipIntegrationTest::TearDown();
  }

  SessionOwner owner_;
  RequestProcessor* processor_ = nullptr;
  SessionService* service_ = nullptr;
};

TEST_P(SessionSipp, Call) {
  const WireCase& c = GetParam();
  StartPlatform();
  unsigned baseline = 0;
  OnTask([this, &baseline] {
    baseline = tymemlog_outstanding(TYMEMLOG_CAT_CORE);
    processor_ = IMS_NEW(TYMEMLOG_CAT_CORE, RequestProcessor);
    processor_->Open("sip:5060;type=\"+g.oma.sip-im\"");
    processor_->AddSipSessionListener(this);
  });
  Sipp sipp;
  if (c.side == Side::kCallee) {
    ASSERT_TRUE(sipp.Start(c.scenario, addr_, sipp_port_, Remote(), c.tcp, CoreKey()));
  } else {
    ASSERT_TRUE(sipp.Start(c.scenario, addr_, sipp_port_, "", c.tcp, CoreKey()));
    ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, c.tcp));
    OnTask([this, &c] {
      service_ = IMS_NEW(TYMEMLOG_CAT_IM, SessionService, processor_);
      std::string target = "sip:peer@" + addr_ + ":" + std::to_string(sipp_port_) + (c.tcp ? ";transport=tcp" : "");
      ASSERT_EQ(0, service_->Open(("alice@example.org?example.org?pw?" + target).c_str()));
      auto* s = IMS_NEW(TYMEMLOG_CAT_CORE, WireSession, &owner_, this, [this](int st) { Record(st); }, c.acts);
      ASSERT_EQ(1, s->Init(service_));
      owner_.sessions.push_back(s);
      service_->AddSipSessionListener(s);
      ASSERT_EQ(0, service_->InviteEx());
      s->GetStateMachine()->Transition(eIMS_SESSION_MEV_CREATED_OUTGOING, 0);
      s->ResetSessionTimer(120000);
      ASSERT_EQ(0, service_->InviteExSend(sesstest::kSdp, nullptr, 1));
      if (Has(c.acts, Act::kTerminateAtOnce)) {
        s->Terminate();
        s->ForgetComponent();
      }
    });
  }
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_EQ(c.states, WaitFor(IMS_RCS_SESSION_TERMINATED, 10));
  // The deletion is posted after the last move; give it a turn of the task.
  for (int i = 0; i < 50; ++i) {
    int deleted = 0;
    OnTask([this, &deleted] { deleted = owner_.deleted; });
    if (deleted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  OnTask([this, baseline] {
    EXPECT_EQ(1, owner_.deleted) << "deleted through its posted event";
    EXPECT_TRUE(owner_.sessions.empty());
    IMS_TrackDelete(TYMEMLOG_CAT_IM, service_);
    service_ = nullptr;
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, processor_);
    processor_ = nullptr;
    EXPECT_EQ(baseline, tymemlog_outstanding(TYMEMLOG_CAT_CORE)) << "tracker back where it was";
  });
}

constexpr int P = IMS_RCS_SESSION_PENDING, C = IMS_RCS_SESSION_CONNECTED, G = IMS_RCS_SESSION_TERMINATING,
              T = IMS_RCS_SESSION_TERMINATED, I = IMS_RCS_SESSION_INIT;

INSTANTIATE_TEST_SUITE_P(
    Sipp, SessionSipp,
    ::testing::Values(
        WireCase{"OutgoingWeHangUpUdp", Side::kCaller, "../../vanrich/scenarios/sess_uas_answer.xml", false,
                  {Act::kByeWhenConnected}, {I, P, C, G, T}},
        WireCase{"OutgoingWeHangUpTcp", Side::kCaller, "../../vanrich/scenarios/sess_uas_answer.xml", true,
                  {Act::kByeWhenConnected}, {I, P, C, G, T}},
        WireCase{"OutgoingPeerHangsUpUdp", Side::kCaller, "../../vanrich/scenarios/sess_uas_peer_bye.xml", false,
                  {}, {I, P, C, T}},
        WireCase{"OutgoingBusyUdp", Side::kCaller, "uas_invite_486.xml", false,  {}, {I, T}},
        WireCase{"OutgoingBusyTcp", Side::kCaller, "uas_invite_486.xml", true,  {}, {I, T}},
        WireCase{"OutgoingCancelAfter180Udp", Side::kCaller, "uas_invite_cancel.xml", false, 
                 {Act::kCancelWhenPending}, {I, P, T}},
        WireCase{"OutgoingEndedBefore180Udp", Side::kCaller, "uas_invite_cancel_early.xml", false, 
                 {Act::kTerminateAtOnce}, {I, T}},
        WireCase{"OutgoingPrackThen200WithoutSdpUdp", Side::kCaller, "uas_invite_100rel.xml", false, 
                 {}, {I, P, G, T}},
        WireCase{"IncomingPeerHangsUpUdp", Side::kCallee, "uac_invite_bye.xml", false, 
                 {Act::kAcceptOnRing}, {I, P, C, T}},
        WireCase{"IncomingPeerHangsUpTcp", Side::kCallee, "uac_invite_bye.xml", true, 
                 {Act::kAcceptOnRing}, {I, P, C, T}},
        WireCase{"IncomingWeHangUpUdp", Side::kCallee, "../../vanrich/scenarios/sess_uac_we_bye.xml", false,
                  {Act::kAcceptOnRing, Act::kByeWhenConnected}, {I, P, C, G, T}},
        WireCase{"IncomingReliableRingingUdp", Side::kCallee, "uac_invite_100rel.xml", false, 
                 {Act::kAcceptAfterPrack}, {I, P, C, T}},
        WireCase{"IncomingCancelledUdp", Side::kCallee, "uac_invite_cancel.xml", false,  {},
                 {I, P, T}}),
    [](const ::testing::TestParamInfo<WireCase>& i) { return std::string(i.param.name); });

}  // namespace
