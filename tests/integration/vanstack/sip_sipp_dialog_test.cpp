// INVITE dialogs against sipp on loopback, over UDP and TCP: the framework
// as callee (sipp calls) and as caller (sipp answers). Each case has its
// own reserved 127.0.0.N and ports; sipp's exit status is the peer's
// verdict, and the session events the library saw must be exactly the
// expected ones.
#include <memory>
#include <string>
#include <vector>

#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SessionService.h"
#include "sip_sipp.h"

namespace {

using siptest::Sipp;

enum class Side { kCallee, kCaller };

struct DialogCase {
  const char* name;
  Side side;
  const char* scenario;
  bool tcp;
  std::vector<int> events;
  bool bye_when_ringing = false;  // the caller hangs up in the early dialog
};
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class SippDialog : public siptest::SipIntegrationTest,
                   public SipListener,
                   public RequestListener,
                   public ::testing::WithParamInterface<DialogCase> {
 protected:
  // The library's side, on the task.
  void update(EventObject& e) override {
    auto& ev = static_cast<SipSessionEvent&>(e);
    int n = ev.GetEvent();
    Record(n);
    std::string sc = GetParam().scenario;
    if (auto* h = dynamic_cast<RequestHandler*>(ev.GetComponent())) {
      OnCallee(n, h, sc);
    } else {
      OnCaller(n, static_cast<SessionService*>(ev.GetComponent()), sc);
    }
  }
  // Requests outside the dialog: answered 200, so that the peer can tell
  // the answer reached it.
  void notifyRequest(RequestHandler* h, zuErrorCodes) override {
    if (h->InitResponse(200) == 0) h->ZuSendMessage();
  }
  static void Answer(RequestHandler* h, int code, bool sdp) {
    if (h->InitResponse(code) != 0) return;
    if (sdp) {
      h->SetHeader("Content-Type", "application/sdp");
      h->SetBody("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=message 9 TCP/MSRP *\r\n");
    }
    h->ZuSendMessage();
  }
  void OnCallee(int n, RequestHandler* h, const std::string& sc) {
    if (n == 7) {
      Answer(h, 180, false);
      if (sc == "uac_invite_bye.xml") Answer(h, 200, true);
    }
    if (n == 29) {  // PRACK: answered with close, then the call is taken
      Answer(h, 200, false);
      h->Close();
      Answer(h, 200, true);
    }
    if (n == 16) {
      Answer(h, 200, false);
      h->Close();
      if (!answered_) Answer(h, 200, true);  // the early MESSAGE came first
      answered_ = true;
    }
    if (n == 6 || n == 20 || n == 26) h->Close();
  }
  void OnCaller(int n, SessionService* s, const std::string& sc) {
    if (n == 1 && GetParam().bye_when_ringing) {
      EXPECT_EQ(0, s->Bye(nullptr)) << "a caller may end an early dialog";
      return;
    }
    if (n == 1 && (sc == "uas_invite_cancel.xml" || sc == "uas_invite_crossing.xml")) s->Cancel();
    if (n == 1 && sc == "uas_invite_100rel.xml" && s->PrackEx(nullptr, 0) == 0) s->PrackExSend(nullptr, 0, nullptr, 0);
    if (n == 4) {
      s->Ack(nullptr);
      if (sc == "uas_invite_bye.xml" || sc == "uas_invite_100rel.xml" || sc == "uas_invite_auth.xml" ||
          sc == "uas_invite_message.xml")
        s->Bye(nullptr);
      if (sc == "uas_invite_refer.xml") {
        s->GenericMessageEx("MESSAGE");
        s->SetHeader("Content-Type", "text/plain");
        s->GenericMessageExSend("hello", 5);
      }
    }
    if (n == 19) {
      s->ReferEx(("<sip:carol@" + addr_ + ">").c_str());
      s->ReferExSend(nullptr, 0);
    }
  }
  void TearDown() override {
    OnTask([this] {
      service_.reset();
      processor_.reset();
    });
    SipIntegrationTest::TearDown();
  }

  std::unique_ptr<RequestProcessor> processor_;
  std::unique_ptr<SessionService> service_;
  bool answered_ = false;
};

TEST_P(SippDialog, Call) {
  const DialogCase& c = GetParam();
  StartPlatform();
  OnTask([this, &c] {
    processor_ = std::make_unique<RequestProcessor>();
    processor_->Open("sip:5060;type=\"+g.oma.sip-im\"");
    processor_->AddSipSessionListener(this);
    processor_->SetRequestListener(this);
    if (std::string(c.scenario) == "uas_invite_timer.xml") {
      zuSessionTimerConfigParams p{};
      p.sessionExpires = 4;
      p.minSE = 2;
      p.refresher = 0;
      p.refreshMethod = ZUE_SES_REFRESH_INVITE;
      processor_->EnableSessionTimer(&p);
    }
  });
  Sipp sipp;
  if (c.side == Side::kCallee) {
    ASSERT_TRUE(sipp.Start(c.scenario, addr_, sipp_port_, Remote(), c.tcp, CoreKey()));
  } else {
    ASSERT_TRUE(sipp.Start(c.scenario, addr_, sipp_port_, "", c.tcp, CoreKey()));
    ASSERT_TRUE(sipp.WaitListening(addr_, sipp_port_, c.tcp));
    OnTask([this, &c] {
      service_ = std::make_unique<SessionService>(processor_.get());
      std::string target = "sip:peer@" + addr_ + ":" + std::to_string(sipp_port_) + (c.tcp ? ";transport=tcp" : "");
      ASSERT_EQ(0, service_->Open(("alice@example.org?example.org?pw?" + target).c_str()));
      ASSERT_EQ(0, service_->InviteEx());
      ASSERT_EQ(0, service_->InviteExSend("v=0\r\n", nullptr, 1));
      if (std::string(c.scenario) == "uas_invite_cancel_early.xml") service_->Cancel();
    });
  }
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  int last = c.events.back();
  EXPECT_EQ(c.events, WaitFor(last, 10));
}

INSTANTIATE_TEST_SUITE_P(
    Sipp, SippDialog,
    ::testing::Values(
        DialogCase{"CalleeByeFromPeerUdp", Side::kCallee, "uac_invite_bye.xml", false, {7, 20, 5, 6, 58}},
        DialogCase{"CalleeByeFromPeerTcp", Side::kCallee, "uac_invite_bye.xml", true, {7, 20, 5, 6, 58}},
        DialogCase{"Callee100relUdp", Side::kCallee, "uac_invite_100rel.xml", false,
                   {7, 29, 20, 5, 6, 58}},
        DialogCase{"Callee100relTcp", Side::kCallee, "uac_invite_100rel.xml", true,
                   {7, 29, 20, 5, 6, 58}},
        DialogCase{"CalleeCancelledUdp", Side::kCallee, "uac_invite_cancel.xml", false, {7, 26, 6, 58}},
        DialogCase{"CalleeCancelledTcp", Side::kCallee, "uac_invite_cancel.xml", true, {7, 26, 6, 58}},
        DialogCase{"CalleeInDialogUdp", Side::kCallee, "uac_invite_indialog.xml", false,
                   {7, 16, 20, 16, 5, 6, 58}},
        DialogCase{"CallerByeFromUsUdp", Side::kCaller, "uas_invite_bye.xml", false, {1, 4, 22, 6, 57}},
        DialogCase{"CallerByeFromUsTcp", Side::kCaller, "uas_invite_bye.xml", true, {1, 4, 22, 6, 57}},
        DialogCase{"CallerByeFromPeerUdp", Side::kCaller, "uas_invite_peer_bye.xml", false,
                   {1, 4, 5, 6, 57}},
        DialogCase{"CallerBusyUdp", Side::kCaller, "uas_invite_486.xml", false, {0, 6, 57}},
        DialogCase{"CallerBusyTcp", Side::kCaller, "uas_invite_486.xml", true, {0, 6, 57}},
        DialogCase{"CallerCancelBefore180Udp", Side::kCaller, "uas_invite_cancel_early.xml", false,
                   {0, 6, 57}},
        DialogCase{"CallerCancelAfter180Udp", Side::kCaller, "uas_invite_cancel.xml", false,
                   {1, 0, 6, 57}},
        DialogCase{"CallerOkCrossesCancelUdp", Side::kCaller, "uas_invite_crossing.xml", false,
                   {1, 22, 6, 57}},
        DialogCase{"Caller100relUdp", Side::kCaller, "uas_invite_100rel.xml", false, {1, 4, 22, 6, 57}},
        DialogCase{"CallerReferAndMessageUdp", Side::kCaller, "uas_invite_refer.xml", false,
                   {4, 19, 17, 5, 6, 57}},
        DialogCase{"CallerReferAndMessageTcp", Side::kCaller, "uas_invite_refer.xml", true,
                   {4, 19, 17, 5, 6, 57}},
        // A MESSAGE outside the dialog on the connection the library opened
        // for the INVITE is answered on that connection.
        DialogCase{"CallerMessageOnItsOwnConnectionTcp", Side::kCaller, "uas_invite_message.xml", true,
                   {4, 22, 6, 57}},
        DialogCase{"CallerSessionTimerRefreshUdp", Side::kCaller, "uas_invite_timer.xml", false,
                   {4, 5, 6, 57}},
        // A BYE while only provisional answers came ends the early dialogs
        // with a CANCEL.
        DialogCase{"CallerByeInEarlyDialogUdp", Side::kCaller, "uas_invite_cancel.xml", false,
                   {1, 0, 6, 57}, true},
        DialogCase{"CallerByeInEarlyDialogTcp", Side::kCaller, "uas_invite_cancel.xml", true,
                   {1, 0, 6, 57}, true},
        // 401 to the INVITE and to the BYE, each answered once.
        DialogCase{"CallerChallengedInviteAndByeUdp", Side::kCaller, "uas_invite_auth.xml", false,
                   {4, 22, 6, 57}},
        DialogCase{"CallerChallengedInviteAndByeTcp", Side::kCaller, "uas_invite_auth.xml", true,
                   {4, 22, 6, 57}},
        DialogCase{"CallerChallengedTwiceFailsUdp", Side::kCaller, "uas_invite_auth_twice.xml", false,
                   {0, 6, 57}},
        // Two early dialogs and a 2xx in each: the first wins.
        DialogCase{"CallerForkedTwoEarlyDialogsUdp", Side::kCaller, "uas_invite_fork.xml", false,
                   {1, 1, 4, 5, 6, 57}},
        DialogCase{"CallerForkedTwoEarlyDialogsTcp", Side::kCaller, "uas_invite_fork.xml", true,
                   {1, 1, 4, 5, 6, 57}}),
    [](const ::testing::TestParamInfo<DialogCase>& i) { return std::string(i.param.name); });

}  // namespace
