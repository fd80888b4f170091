// INVITE dialogs against a scripted loopback peer on the virtual clock: the
// end-of-dialog event sequences of both sides, each event in its case and
// no other, reliable provisionals, CANCEL timing, the framework's own
// answers inside a dialog, and the session timer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SessionService.h"
#include "sip_test_support.h"

namespace vanstack {
namespace {

using siptest::Answer;

// Records every session event with the status and method the component
// reads while it runs, and acts as a scripted library.
struct Library : SipListener {
  std::vector<std::string> events;
  RequestHandler* handler = nullptr;
  std::function<void(int, CommonComponentsBase*)> on_event;
  void update(EventObject& ev) override {
    auto& e = static_cast<SipSessionEvent&>(ev);
    CommonComponentsBase* c = e.GetComponent();
    const char* m = c->GetMethod();
    events.push_back(std::to_string(e.GetEvent()) + "/" + std::to_string(c->GetStatusCode(0)) + "/" +
                     (m ? m : "-"));
    if (e.GetEvent() == 7) handler = static_cast<RequestHandler*>(c);
    if (on_event) on_event(e.GetEvent(), c);
  }
  std::string Events() const {
    std::string out;
    for (const std::string& s : events) out += (out.empty() ? "" : " ") + s;
    return out;
  }
};

class SipDialogTest : public siptest::SipKitTest {
 public:
  void SetUp() override {
    siptest::SipKitTest::SetUp();
    proc_ = std::make_unique<RequestProcessor>();
    proc_->Open("sip:5060;type=\"+g.oma.sip-im\"");
    proc_->AddSipSessionListener(&lib_);
  }
  void TearDown() override {
    service_.reset();
    proc_.reset();
    siptest::SipKitTest::TearDown();
  }

  // ---- the peer as caller ----
  std::string InviteText(const std::string& extra = "", const std::string& body = "v=0\n") {
    std::string b = siptest::Crlf(body);
    return "INVITE sip:alice@127.0.0.1:" + std::to_string(sip_port_) +
           " SIP/2.0\n"
           "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-inv" + std::to_string(++branch_) +
           ";rport\n"
           "Max-Forwards: 70\n"
           "From: <sip:bob@127.0.0.1>;tag=bobtag\n"
           "To: <sip:alice@example.org>\n"
           "Call-ID: dlg-call-1\n"
           "CSeq: 1 INVITE\n"
           "Contact: <sip:bob@" + peer_.hostport() + ">\n"
           "Accept-Contact: *;+g.oma.sip-im\n" + extra +
           "Content-Type: application/sdp\n"
           "Content-Length: " + std::to_string(b.size()) + "\n\n" + body;
  }
  // A request from the peer inside the dialog it opened (its To tag is
  // ours, read from the last response it got).
  std::string InDialog(const std::string& method, int cseq, const std::string& extra = "",
                       const std::string& cseq_method = "") {
    return method + " sip:alice@127.0.0.1:" + std::to_string(sip_port_) +
           " SIP/2.0\n"
           "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-dlg" + std::to_string(++branch_) +
           ";rport\n"
           "Max-Forwards: 70\n"
           "From: <sip:bob@127.0.0.1>;tag=bobtag\n"
           "To: " + our_to_ + "\n"
           "Call-ID: dlg-call-1\n"
           "CSeq: " + std::to_string(cseq) + " " + (cseq_method.empty() ? method : cseq_method) + "\n" + extra +
           "Content-Length: 0\n\n";
  }
  void Send(const std::string& text) {
    peer_.SendTo(text, "127.0.0.1", sip_port_);
    Run();
  }
  // Everything the peer received since the last call; remembers the To of
  // the last response (our tag) and the last request.
  std::vector<std::unique_ptr<SipMessage>> Got() {
    Run();
    auto all = peer_.ReceiveAll();
    for (auto& m : all) {
      if (!m->IsRequest() && m->Header("To") && m->ToTag().size()) our_to_ = *m->Header("To");
    }
    return all;
  }
  static std::string Summary(const std::vector<std::unique_ptr<SipMessage>>& all) {
    std::string out;
    for (const auto& m : all) {
      out += out.empty() ? "" : " ";
      if (m->IsRequest()) out += m->method();
      else out += std::to_string(m->status());
    }
    return out;
  }
  // The last request of a method the peer received.
  static const SipMessage* Last(const std::vector<std::unique_ptr<SipMessage>>& all, const std::string& method) {
    const SipMessage* r = nullptr;
    for (const auto& m : all) {
      if (m->IsRequest() && m->method() == method) r = m.get();
    }
    return r;
  }
  void Reply(const SipMessage* req, int status, const std::string& extra = "") {
    ASSERT_NE(nullptr, req);
    Send(Answer(*req, status, extra));
  }

  // The ACK for a non-2xx final: the INVITE's branch (RFC 3261 17.1.1.3).
  std::string AckFor(const std::string& invite) {
    std::string ack = invite.substr(0, invite.find("Contact:"));
    ack.replace(0, 6, "ACK");
    ack.replace(ack.find("1 INVITE"), 8, "1 ACK");
    ack.replace(ack.find("To: <sip:alice@example.org>"), 27, "To: " + our_to_);
    return ack + "Content-Length: 0\n\n";
  }

  // ---- the library as caller ----
  SessionService& StartCall(const std::string& extra_setup = "") {
    service_ = std::make_unique<SessionService>(proc_.get());
    EXPECT_EQ(0, service_->Open(("alice@example.org?example.org?pw?sip:bob@" + peer_.hostport() + extra_setup).c_str()));
    EXPECT_EQ(0, service_->InviteEx());
    EXPECT_EQ(0, service_->InviteExSend("v=0\r\n", nullptr, 1));
    auto all = Got();
    invite_ = all.empty() ? nullptr : std::move(all.back());
    EXPECT_TRUE(invite_ && invite_->method() == "INVITE");
    return *service_;
  }
  // An answer to our INVITE with the peer's tag and Contact.
  void AnswerInvite(int status, const std::string& extra = "") {
    Reply(invite_.get(), status, "Contact: <sip:bob@" + peer_.hostport() + ">\n" + extra);
  }

  siptest::SipUdpPeer peer_;
  Library lib_;
  std::unique_ptr<RequestProcessor> proc_;
  std::unique_ptr<SessionService> service_;
  std::unique_ptr<SipMessage> invite_;
  std::string our_to_;
  int branch_ = 0;
};

// ------------------------------------------------------------ UAS side

struct UasCase {
  const char* name;
  // Drives the dialog once the library has answered 200 and the ACK came
  // (or, for the early cases, right after event 7).
  std::function<void(SipDialogTest&)> script;
  int first_answer;  // what the library answers inside event 7
  bool ack;          // the peer ACKs the 200
  const char* events;
};
void PrintTo(const UasCase& c, std::ostream* os) { *os << c.name; }

class UasEnd : public SipDialogTest, public ::testing::WithParamInterface<UasCase> {
 public:
  using SipDialogTest::Got;
  using SipDialogTest::InDialog;
  using SipDialogTest::Last;
  using SipDialogTest::Reply;
  using SipDialogTest::Send;
  using SipDialogTest::Advance;
  Library& lib() { return lib_; }
};

TEST_P(UasEnd, EventSequence) {
  const UasCase& c = GetParam();
  lib_.on_event = [&](int ev, CommonComponentsBase* comp) {
    auto* h = static_cast<RequestHandler*>(comp);
    if (ev == 7) {
      ASSERT_EQ(0, h->InitResponse(180));
      EXPECT_EQ(1, h->ZuSendMessage());
      if (c.first_answer) {
        ASSERT_EQ(0, h->InitResponse(c.first_answer));
        if (c.first_answer == 200) {
          h->SetHeader("Content-Type", "application/sdp");
          h->SetBody("v=0\r\no=answer\r\n");
        }
        EXPECT_EQ(1, h->ZuSendMessage());
      }
    }
    // The session base closes the handler on these.
    if (ev == 6 || ev == 20 || ev == 26) h->Close();
  };
  Send(InviteText());
  auto got = Got();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(100, got[0]->status());
  if (c.ack) Send(InDialog("ACK", 1));
  c.script(*this);
  Run();
  Advance(64 * 500);
  EXPECT_EQ(c.events, lib_.Events());
}

const std::vector<UasCase> kUasCases = {
    {"ByeReceived",
     [](SipDialogTest& dt) {
       auto& u = static_cast<UasEnd&>(dt);
       u.Send(u.InDialog("BYE", 2));
       EXPECT_EQ("200", SipDialogTest::Summary(u.Got()));
     },
     200, true, "7/0/INVITE 20/0/ACK 5/0/BYE 6/0/BYE 58/0/BYE"},
    {"ByeSentOk",
     [](SipDialogTest& dt) {
       auto& u = static_cast<UasEnd&>(dt);
       ASSERT_EQ(0, u.lib().handler->InitByeMessage());
       ASSERT_EQ(0, u.lib().handler->SendByeMessage());
       auto got = u.Got();
       u.Reply(SipDialogTest::Last(got, "BYE"), 200);
     },
     200, true, "7/0/INVITE 20/0/ACK 22/200/BYE 6/200/BYE 58/200/BYE"},
    {"ByeSentRefused",
     [](SipDialogTest& dt) {
       auto& u = static_cast<UasEnd&>(dt);
       ASSERT_EQ(0, u.lib().handler->SendByeMessage());  // prepares it itself
       auto got = u.Got();
       u.Reply(SipDialogTest::Last(got, "BYE"), 500);
     },
     200, true, "7/0/INVITE 20/0/ACK 15/500/BYE 6/500/BYE 58/500/BYE"},
    {"Refused486", [](SipDialogTest&) {}, 486, false, "7/0/INVITE 6/0/INVITE 58/0/INVITE"},
    {"NoAck",
     [](SipDialogTest& dt) {
       auto& u = static_cast<UasEnd&>(dt);
       u.Advance(64 * 500);
       auto got = u.Got();
       u.Reply(SipDialogTest::Last(got, "BYE"), 200);
     },
     200, false, "7/0/INVITE 23/0/INVITE 22/200/BYE 6/200/BYE 58/200/BYE"},
    {"InDialogRequest481",
     [](SipDialogTest& dt) {
       auto& u = static_cast<UasEnd&>(dt);
       ASSERT_EQ(0, u.lib().handler->GenericMessageEx("MESSAGE"));
       u.lib().handler->SetHeader("Content-Type", "text/plain");
       ASSERT_EQ(0, u.lib().handler->GenericMessageExSend("hi", 2));
       auto got = u.Got();
       u.Reply(SipDialogTest::Last(got, "MESSAGE"), 481);
       // The dialog is over: nothing more is sent.
       EXPECT_NE(0, u.lib().handler->GenericMessageEx("MESSAGE"));
     },
     200, true, "7/0/INVITE 20/0/ACK 15/481/MESSAGE 6/481/MESSAGE 58/481/MESSAGE"},
};

INSTANTIATE_TEST_SUITE_P(Dialog, UasEnd, ::testing::ValuesIn(kUasCases),
                         [](const ::testing::TestParamInfo<UasCase>& i) { return std::string(i.param.name); });

// A CANCEL (same branch as the INVITE) gets 200, the INVITE 487; once the
// ACK is absorbed the dialog ends.
TEST_F(SipDialogTest, UasCancelled) {
  lib_.on_event = [&](int ev, CommonComponentsBase* comp) {
    auto* h = static_cast<RequestHandler*>(comp);
    if (ev == 7 && h->InitResponse(180) == 0) h->ZuSendMessage();
    if (ev == 6 || ev == 26) h->Close();
  };
  std::string invite = InviteText();
  Send(invite);
  Got();
  std::string cancel = invite.substr(0, invite.find("Contact:"));
  cancel.replace(0, 6, "CANCEL");
  cancel.replace(cancel.find("1 INVITE"), 8, "1 CANCEL");
  Send(cancel + "Content-Length: 0\n\n");
  auto got = Got();
  EXPECT_EQ("200 487", Summary(got));
  Send(AckFor(invite));
  EXPECT_EQ("7/0/INVITE 26/0/CANCEL 6/0/CANCEL 58/0/CANCEL", lib_.Events());
  // The dialog is gone: requests for it get 481.
  Send(InDialog("BYE", 2));
  EXPECT_EQ("481", Summary(Got()));
}

TEST_F(SipDialogTest, UnkeptInviteIs488AndRaisesNothingMore) {
  Send(InviteText());
  EXPECT_EQ("100 488", Summary(Got()));
  Send(InDialog("ACK", 1));
  Advance(64 * 500);
  EXPECT_EQ("7/0/INVITE", lib_.Events());
}

TEST_F(SipDialogTest, InviteWithoutSessionListenerIs488) {
  proc_->RemoveSessionListener(&lib_);
  Send(InviteText());
  EXPECT_EQ("488", Summary(Got()));
  EXPECT_EQ("", lib_.Events());
}

// Requests the framework answers itself inside a confirmed dialog raise
// nothing; the ones it hands on raise exactly their event.
TEST_F(SipDialogTest, UasInDialogRequests) {
  lib_.on_event = [&](int ev, CommonComponentsBase* comp) {
    auto* h = static_cast<RequestHandler*>(comp);
    if (ev == 7 && h->InitResponse(200) == 0) {
      h->SetHeader("Content-Type", "application/sdp");
      h->SetBody("v=0\r\no=local\r\n");
      h->ZuSendMessage();
    }
    if (ev == 16) {
      const char* ct = h->GetHeaderValue("Content-Type");
      EXPECT_STREQ("text/plain", ct);
      if (h->InitResponse(200) == 0) h->ZuSendMessage();
      h->Close();
    }
  };
  Send(InviteText());
  Got();
  Send(InDialog("ACK", 1));
  struct Step {
    std::string request;
    std::string answer;
  };
  std::vector<Step> steps = {
      {InDialog("UPDATE", 2), "200"},
      {InDialog("OPTIONS", 3), "200"},
      {InDialog("INFO", 4), "488"},
      {InDialog("NOTIFY", 5, "Event: refer\n"), "488"},  // we sent no REFER
      {InDialog("REFER", 6, "Refer-To: <sip:carol@example.org>\n"), "488"},
      {InDialog("PRACK", 7, "RAck: 1 1 INVITE\n"), "481"},
      {InDialog("MESSAGE", 8, "Content-Type: text/plain\n"), "200"},
      {InDialog("MESSAGE", 5), "500"},  // CSeq went backwards
  };
  for (const Step& s : steps) {
    Send(s.request);
    EXPECT_EQ(s.answer, Summary(Got())) << s.request.substr(0, 10);
  }
  // A re-INVITE gets the last local SDP.
  Send(InDialog("INVITE", 9, "Contact: <sip:bob@" + peer_.hostport() + ">\n"));
  auto got = Got();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(200, got[0]->status());
  EXPECT_EQ("v=0\r\no=local\r\n", got[0]->body());
  Send(InDialog("ACK", 9));
  // Unknown dialog: 481.
  std::string stray = InDialog("BYE", 10);
  stray.replace(stray.find("tag=bobtag"), 10, "tag=other");
  Send(stray);
  EXPECT_EQ("481", Summary(Got()));
  EXPECT_EQ("7/0/INVITE 20/0/ACK 16/0/MESSAGE", lib_.Events());
}

// An INVITE that requires 100rel gets reliable provisionals: re-sent until
// the PRACK, which is raised as 29 with the PRACK as current request.
TEST_F(SipDialogTest, UasReliableProvisionalAndPrack) {
  lib_.on_event = [&](int ev, CommonComponentsBase* comp) {
    auto* h = static_cast<RequestHandler*>(comp);
    if (ev == 7 && h->InitResponse(180) == 0) h->ZuSendMessage();
    if (ev == 29) {
      EXPECT_STREQ("PRACK", h->GetMethod());
      if (h->InitResponse(200) == 0) h->ZuSendMessage();
      h->Close();
    }
  };
  Send(InviteText("Require: 100rel\nSupported: 100rel\n"));
  auto got = Got();
  ASSERT_EQ(2u, got.size());
  ASSERT_NE(nullptr, got[1]->Header("RSeq"));
  std::string rseq = *got[1]->Header("RSeq");
  EXPECT_EQ("100rel", *got[1]->Header("Require"));
  Advance(500);
  EXPECT_EQ("180", Summary(Got()));  // re-sent after T1
  Send(InDialog("PRACK", 2, "RAck: 99 1 INVITE\n"));
  EXPECT_EQ("481", Summary(Got()));
  Send(InDialog("PRACK", 3, "RAck: " + rseq + " 1 INVITE\n"));
  EXPECT_EQ("200", Summary(Got()));
  Advance(4000);
  EXPECT_EQ("", Summary(Got()));  // no more retransmissions
  EXPECT_EQ("7/0/INVITE 29/0/PRACK", lib_.Events());
}

TEST_F(SipDialogTest, UasReliableProvisionalWithoutPrackEndsWith500) {
  lib_.on_event = [&](int ev, CommonComponentsBase* comp) {
    auto* h = static_cast<RequestHandler*>(comp);
    if (ev == 7 && h->InitResponse(183) == 0) h->ZuSendMessage();
  };
  std::string invite = InviteText("Require: 100rel\n");
  Send(invite);
  Got();
  Advance(64 * 500);
  auto got = Got();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(500, got.back()->status());
  Send(AckFor(invite));
  EXPECT_EQ("7/0/INVITE 6/0/INVITE 58/0/INVITE", lib_.Events());
}

// An in-dialog MESSAGE nobody answers gets 488 after its event.
TEST_F(SipDialogTest, UasUnansweredMessageInEarlyDialogIs488) {
  lib_.on_event = [&](int ev, CommonComponentsBase* comp) {
    auto* h = static_cast<RequestHandler*>(comp);
    if (ev == 7 && h->InitResponse(180) == 0) h->ZuSendMessage();
  };
  Send(InviteText());
  Got();
  Send(InDialog("MESSAGE", 2, "Content-Type: text/plain\n"));
  EXPECT_EQ("488", Summary(Got()));
  EXPECT_EQ("7/0/INVITE 16/0/MESSAGE", lib_.Events());
}

TEST_F(SipDialogTest, UasSessionIntervalBelowMinimumIs422) {
  zuSessionTimerConfigParams p{};
  p.sessionExpires = 1800;
  p.minSE = 90;
  ASSERT_EQ(1, proc_->EnableSessionTimer(&p));
  Send(InviteText("Session-Expires: 60\nSupported: timer\n"));
  auto got = Got();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(422, got[0]->status());
  EXPECT_EQ("90", *got[0]->Header("Min-SE"));
  EXPECT_EQ("", lib_.Events());
}

// ------------------------------------------------------------ UAC side

struct UacCase {
  const char* name;
  std::function<void(SipDialogTest&)> script;
  const char* events;
};
void PrintTo(const UacCase& c, std::ostream* os) { *os << c.name; }

class UacEnd : public SipDialogTest, public ::testing::WithParamInterface<UacCase> {
 public:
  using SipDialogTest::AnswerInvite;
  using SipDialogTest::Got;
  using SipDialogTest::InDialog;
  using SipDialogTest::Last;
  using SipDialogTest::Reply;
  using SipDialogTest::Send;
  using SipDialogTest::Advance;
  using SipDialogTest::StartCall;
  SessionService& svc() { return *service_; }
  // The peer's request inside the dialog we opened.
  std::string PeerRequest(const std::string& method, int cseq) {
    return method + " sip:alice@127.0.0.1:" + std::to_string(sip_port_) + " SIP/2.0\n" +
           "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bK-p" + std::to_string(cseq) + "\n" +
           "Max-Forwards: 70\nFrom: " + *invite_->Header("To") + ";tag=peer1\nTo: " + *invite_->Header("From") +
           "\nCall-ID: " + invite_->CallId() + "\nCSeq: " + std::to_string(cseq) + " " + method +
           "\nContent-Length: 0\n\n";
  }
};

TEST_P(UacEnd, EventSequence) {
  lib_.on_event = [&](int ev, CommonComponentsBase* comp) {
    if (ev == 4) {
      EXPECT_EQ(0, static_cast<SessionService*>(comp)->Ack());
    }
  };
  StartCall();
  GetParam().script(*this);
  Run();
  Advance(64 * 500);
  Got();
  EXPECT_EQ(GetParam().events, lib_.Events());
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, UacEnd,
    ::testing::Values(
        UacCase{"ByeReceived",
                [](SipDialogTest& dt) {
                  auto& u = static_cast<UacEnd&>(dt);
                  u.AnswerInvite(180);
                  u.AnswerInvite(200);
                  EXPECT_EQ("ACK", SipDialogTest::Summary(u.Got()));
                  u.Send(u.PeerRequest("BYE", 5));
                  EXPECT_EQ("200", SipDialogTest::Summary(u.Got()));
                },
                "1/180/INVITE 4/200/INVITE 5/0/BYE 6/0/BYE 57/0/BYE"},
        UacCase{"ByeSentOk",
                [](SipDialogTest& dt) {
                  auto& u = static_cast<UacEnd&>(dt);
                  u.AnswerInvite(200);
                  u.Got();
                  ASSERT_EQ(0, u.svc().Bye());
                  auto got = u.Got();
                  u.Reply(SipDialogTest::Last(got, "BYE"), 200);
                },
                "4/200/INVITE 22/200/BYE 6/200/BYE 57/200/BYE"},
        UacCase{"ByeSentFails",
                [](SipDialogTest& dt) {
                  auto& u = static_cast<UacEnd&>(dt);
                  u.AnswerInvite(200);
                  u.Got();
                  ASSERT_EQ(0, u.svc().Bye());
                  u.Advance(64 * 500);  // no answer at all
                },
                "4/200/INVITE 15/408/BYE 6/408/BYE 57/408/BYE"},
        UacCase{"Refused486", [](SipDialogTest& dt) { static_cast<UacEnd&>(dt).AnswerInvite(486); },
                "0/486/INVITE 6/486/INVITE 57/486/INVITE"},
        UacCase{"CancelledAfter180",
                [](SipDialogTest& dt) {
                  auto& u = static_cast<UacEnd&>(dt);
                  u.AnswerInvite(180);
                  ASSERT_EQ(0, u.svc().Cancel());
                  auto got = u.Got();
                  u.Reply(SipDialogTest::Last(got, "CANCEL"), 200);
                  u.AnswerInvite(487);
                  EXPECT_EQ("ACK", SipDialogTest::Summary(u.Got()));
                },
                "1/180/INVITE 0/487/INVITE 6/487/INVITE 57/487/INVITE"},
        UacCase{"TimedOut", [](SipDialogTest& dt) { static_cast<UacEnd&>(dt).Advance(64 * 500); },
                "25/408/INVITE 6/408/INVITE 57/408/INVITE"},
        UacCase{"InDialog481",
                [](SipDialogTest& dt) {
                  auto& u = static_cast<UacEnd&>(dt);
                  u.AnswerInvite(200);
                  u.Got();
                  ASSERT_EQ(0, u.svc().ReferEx("<sip:carol@example.org>"));
                  ASSERT_EQ(0, u.svc().ReferExSend(nullptr, 0));
                  auto got = u.Got();
                  u.Reply(SipDialogTest::Last(got, "REFER"), 481);
                  EXPECT_NE(0, u.svc().Bye());  // over: nothing more is sent
                },
                "4/200/INVITE 15/481/REFER 6/481/REFER 57/481/REFER"}),
    [](const ::testing::TestParamInfo<UacCase>& i) { return std::string(i.param.name); });

// A challenged INVITE is sent again once with credentials for the home
// domain (once more after a stale nonce); anything else fails the call,
// and nothing is sent for a challenge that is not answered.
struct UacChallengeCase {
  const char* name;
  std::vector<std::string> challenges;  // "401 <header line>" or "407 <header line>"
  size_t invites;                        // INVITEs the peer sees
  const char* events;
};
void PrintTo(const UacChallengeCase& c, std::ostream* os) { *os << c.name; }

class UacChallenge : public SipDialogTest, public ::testing::WithParamInterface<UacChallengeCase> {};

TEST_P(UacChallenge, AnsweredOnceForTheHomeDomain) {
  const UacChallengeCase& c = GetParam();
  lib_.on_event = [&](int ev, CommonComponentsBase* comp) {
    if (ev == 4) {
      EXPECT_EQ(0, static_cast<SessionService*>(comp)->Ack());
    }
  };
  StartCall();
  std::unique_ptr<SipMessage> current = std::move(invite_);
  size_t invites = 1;
  for (size_t i = 0;; ++i) {
    if (i > 0) {
      const char* header = c.challenges[i - 1][2] == '7' ? "Proxy-Authorization" : "Authorization";
      ASSERT_NE(nullptr, current->Header(header)) << i;
      const std::string& auth = *current->Header(header);
      EXPECT_EQ("alice@example.org", siptest::DigestParam(auth, "username"));
      EXPECT_EQ(current->request_uri(), siptest::DigestParam(auth, "uri"));
      EXPECT_EQ(siptest::ExpectedDigestResponse(auth, "INVITE", "pw"), siptest::DigestParam(auth, "response"));
      EXPECT_EQ(std::to_string(i + 1) + " INVITE", *current->Header("CSeq"));
    }
    invite_ = std::move(current);
    if (i == c.challenges.size()) {
      AnswerInvite(200);
      break;
    }
    const std::string& ch = c.challenges[i];
    Reply(invite_.get(), std::stoi(ch.substr(0, 3)), ch.substr(4) + "\n");
    auto got = Got();
    EXPECT_NE(nullptr, Last(got, "ACK")) << "the challenge is acknowledged";
    const SipMessage* next = Last(got, "INVITE");
    if (!next) break;
    ++invites;
    EXPECT_EQ(invite_->CallId(), next->CallId());
    std::string text;
    ASSERT_TRUE(next->Serialize(text));
    current = SipMessage::Parse(text);
  }
  Run();
  Got();
  EXPECT_EQ(c.invites, invites);
  EXPECT_EQ(c.events, lib_.Events());
}

const std::string kInvite401 = "401 WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n1\", qop=\"auth\"";
const std::string kInviteStale =
    "401 WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n2\", qop=\"auth\", stale=true";

INSTANTIATE_TEST_SUITE_P(
    Dialog, UacChallenge,
    ::testing::Values(
        UacChallengeCase{"WwwChallengeAnswered", {kInvite401}, 2, "4/200/INVITE"},
        UacChallengeCase{"ProxyChallengeAnswered",
                         {"407 Proxy-Authenticate: Digest realm=\"example.org\", nonce=\"p1\", algorithm=MD5"},
                         2,
                         "4/200/INVITE"},
        UacChallengeCase{"StaleNonceAnsweredOnceMore", {kInvite401, kInviteStale}, 3, "4/200/INVITE"},
        UacChallengeCase{"SecondChallengeFails", {kInvite401, kInvite401}, 2,
                         "0/401/INVITE 6/401/INVITE 57/401/INVITE"},
        UacChallengeCase{"ChallengeAfterStaleFails", {kInvite401, kInviteStale, kInviteStale}, 3,
                         "0/401/INVITE 6/401/INVITE 57/401/INVITE"},
        UacChallengeCase{"ForeignRealmFails",
                         {"401 WWW-Authenticate: Digest realm=\"elsewhere.example\", nonce=\"x\""},
                         1,
                         "0/401/INVITE 6/401/INVITE 57/401/INVITE"},
        UacChallengeCase{"UnknownAlgorithmFails",
                         {"401 WWW-Authenticate: Digest realm=\"example.org\", nonce=\"x\", algorithm=SHA-256"},
                         1,
                         "0/401/INVITE 6/401/INVITE 57/401/INVITE"}),
    [](const ::testing::TestParamInfo<UacChallengeCase>& i) { return std::string(i.param.name); });

// Each fork's early dialog is kept: the PRACK for a fork's reliable
// provisional goes to that fork's Contact with its tag; a BYE while only
// early dialogs exist cancels the INVITE.
TEST_F(SipDialogTest, UacEarlyDialogsArePerForkAndEndedByCancel) {
  StartCall();
  AnswerInvite(180);
  std::string second = Answer(*invite_, 183, "Contact: <sip:fork@" + peer_.hostport() + ">\nRequire: 100rel\nRSeq: 3\n");
  second.replace(second.find("tag=peer1"), 9, "tag=fork2");
  Send(second);
  Got();
  ASSERT_EQ(0, service_->PrackEx(nullptr, 0));
  ASSERT_EQ(0, service_->PrackExSend(nullptr, 0, nullptr, 0));
  auto got = Got();
  const SipMessage* prack = Last(got, "PRACK");
  ASSERT_NE(nullptr, prack);
  EXPECT_EQ("sip:fork@" + peer_.hostport(), prack->request_uri());
  EXPECT_EQ("fork2", prack->ToTag());
  Reply(prack, 200);
  ASSERT_EQ(0, service_->Bye());
  got = Got();
  const SipMessage* cancel = Last(got, "CANCEL");
  ASSERT_NE(nullptr, cancel) << Summary(got);
  EXPECT_EQ(nullptr, Last(got, "BYE"));
  Reply(cancel, 200);
  AnswerInvite(487);
  EXPECT_EQ("1/180/INVITE 1/183/INVITE 0/487/INVITE 6/487/INVITE 57/487/INVITE", lib_.Events());
}

// A CANCEL waits for a provisional response; without one it goes with the
// transaction.
TEST_F(SipDialogTest, UacCancelIsDeferredUntilAProvisional) {
  StartCall();
  ASSERT_EQ(0, service_->Cancel());
  EXPECT_EQ("", Summary(Got()));
  AnswerInvite(100);
  auto got = Got();
  ASSERT_EQ("CANCEL", Summary(got));
  EXPECT_EQ(invite_->TopViaBranch(), got[0]->TopViaBranch());
  EXPECT_EQ("", lib_.Events());  // 100 raises nothing
}

// A 2xx crossing our CANCEL is acknowledged and ended with BYE; event 4 is
// not raised.
TEST_F(SipDialogTest, UacOkCrossingCancel) {
  StartCall();
  AnswerInvite(180);
  service_->Cancel();
  Got();
  AnswerInvite(200);
  auto got = Got();
  EXPECT_EQ("ACK BYE", Summary(got));
  Reply(Last(got, "BYE"), 200);
  EXPECT_EQ("1/180/INVITE 22/200/BYE 6/200/BYE 57/200/BYE", lib_.Events());
}

// Bye before Ack acknowledges first; a 2xx from another fork gets ACK and
// BYE with no event; the service's own listeners take precedence.
TEST_F(SipDialogTest, UacByeAcksFirstAndForksAreEnded) {
  Library own;
  StartCall();
  service_->AddSipSessionListener(&own);
  AnswerInvite(200);
  Reply(invite_.get(), 200, "Contact: <sip:fork@" + peer_.hostport() + ">\n");  // tag peer1 again: retransmit
  std::string fork = Answer(*invite_, 200, "Contact: <sip:fork@" + peer_.hostport() + ">\n");
  fork.replace(fork.find("tag=peer1"), 9, "tag=fork2");
  Send(fork);
  auto got = Got();
  EXPECT_EQ("ACK BYE", Summary(got));
  EXPECT_EQ("sip:fork@" + peer_.hostport(), Last(got, "BYE")->request_uri());
  ASSERT_EQ(0, service_->Bye());
  got = Got();
  EXPECT_EQ("ACK BYE", Summary(got));
  EXPECT_EQ(*invite_->Header("CSeq"), std::to_string(1) + " INVITE");
  Reply(Last(got, "BYE"), 200);
  EXPECT_EQ("", lib_.Events());
  EXPECT_EQ("4/200/INVITE 22/200/BYE 6/200/BYE 57/200/BYE", own.Events());
}

// PRACK only for a reliable 18x; a retransmitted reliable 18x raises
// nothing.
TEST_F(SipDialogTest, UacPrackOnlyForReliableProvisionals) {
  StartCall();
  EXPECT_EQ("100rel, timer", *invite_->Header("Supported"));
  AnswerInvite(180, "Supported: 100rel\n");
  EXPECT_NE(0, service_->PrackEx(nullptr, 0));
  AnswerInvite(183, "Require: 100rel\nRSeq: 7\n");
  AnswerInvite(183, "Require: 100rel\nRSeq: 7\n");
  ASSERT_EQ(0, service_->PrackEx(nullptr, 0));
  ASSERT_EQ(0, service_->PrackExSend(nullptr, 0, nullptr, 0));
  auto got = Got();
  const SipMessage* prack = Last(got, "PRACK");
  ASSERT_NE(nullptr, prack);
  EXPECT_EQ("7 1 INVITE", *prack->Header("RAck"));
  EXPECT_EQ("sip:bob@" + peer_.hostport(), prack->request_uri());
  Reply(prack, 200);
  EXPECT_EQ("1/180/INVITE 1/183/INVITE", lib_.Events());
}

// The UAC side's listener answers an in-dialog MESSAGE on the handler the
// service gives while event 16 is delivered (and only then).
TEST_F(SipDialogTest, UacListenerAnswersAnInDialogMessage) {
  StartCall();
  AnswerInvite(180);
  std::string body;
  RequestHandler* during = nullptr;
  lib_.on_event = [&](int ev, CommonComponentsBase* comp) {
    if (ev != ZUE_SIP_SESSION_OUTGOING_MESSAGE_EV) return;
    ASSERT_EQ(service_.get(), comp);
    during = service_->GetInDialogRequest();
    ASSERT_NE(nullptr, during);
    EXPECT_STREQ("MESSAGE", during->GetMethod());
    char buf[16] = {};
    during->GetBody(buf, sizeof buf, 0);
    body = buf;
    ASSERT_EQ(0, during->InitResponse(202));
    EXPECT_EQ(1, during->ZuSendMessage());
    EXPECT_NE(0, during->InitResponse(200)) << "one final response";
  };
  EXPECT_EQ(nullptr, service_->GetInDialogRequest());
  std::string req = "MESSAGE sip:alice@127.0.0.1:" + std::to_string(sip_port_) + " SIP/2.0\nVia: SIP/2.0/UDP " +
                    peer_.hostport() + ";branch=z9hG4bK-m1\nMax-Forwards: 70\nFrom: " + *invite_->Header("To") +
                    ";tag=peer1\nTo: " + *invite_->Header("From") + "\nCall-ID: " + invite_->CallId() +
                    "\nCSeq: 3 MESSAGE\nContent-Type: text/plain\nContent-Length: 2\n\nhi";
  Send(req);
  auto got = Got();
  ASSERT_EQ("202", Summary(got));
  EXPECT_NE(std::string::npos, got[0]->Header("To")->find("tag=")) << "answered in the dialog";
  EXPECT_EQ(invite_->FromTag(), got[0]->ToTag());
  EXPECT_EQ("hi", body);
  EXPECT_NE(nullptr, during);
  EXPECT_EQ(nullptr, service_->GetInDialogRequest());
  EXPECT_EQ("1/180/INVITE 16/0/MESSAGE", lib_.Events());
}

// An in-dialog MESSAGE to the UAC side that nobody answers gets 488 after
// its event; our MESSAGE's 2xx raises 19.
TEST_F(SipDialogTest, UacMessagesBothWays) {
  StartCall();
  AnswerInvite(180);
  std::string req = "MESSAGE sip:alice@127.0.0.1:" + std::to_string(sip_port_) + " SIP/2.0\nVia: SIP/2.0/UDP " +
                    peer_.hostport() + ";branch=z9hG4bK-m1\nMax-Forwards: 70\nFrom: " + *invite_->Header("To") +
                    ";tag=peer1\nTo: " + *invite_->Header("From") + "\nCall-ID: " + invite_->CallId() +
                    "\nCSeq: 3 MESSAGE\nContent-Type: text/plain\nContent-Length: 2\n\nhi";
  Send(req);
  EXPECT_EQ("488", Summary(Got()));
  ASSERT_EQ(0, service_->GenericMessageEx("MESSAGE"));  // the early dialog
  service_->SetHeader("Content-Type", "text/plain");
  ASSERT_EQ(0, service_->GenericMessageExSend("yo", 2));
  auto got = Got();
  Reply(Last(got, "MESSAGE"), 200);
  EXPECT_EQ("1/180/INVITE 16/0/MESSAGE 19/200/MESSAGE", lib_.Events());
}

TEST_F(SipDialogTest, UacDestructorCancelsThenEndsALate2xx) {
  StartCall();
  AnswerInvite(180);
  service_.reset();
  auto got = Got();
  EXPECT_EQ("CANCEL", Summary(got));
  AnswerInvite(200);
  got = Got();
  EXPECT_EQ("ACK BYE", Summary(got));
  Reply(Last(got, "BYE"), 200);
  EXPECT_EQ("1/180/INVITE", lib_.Events());
}

// ------------------------------------------------------------ session timer

struct TimerCase {
  const char* name;
  uint32_t method;        // record's refresh method
  const char* answer_se;  // Session-Expires of the peer's 200
  const char* allow;
  const char* refresh;    // the request we send at half the interval, or "" (we expect to expire)
};
void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

class UacTimer : public SipDialogTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(UacTimer, RefreshOrExpiry) {
  const TimerCase& c = GetParam();
  zuSessionTimerConfigParams p{};
  p.sessionExpires = 90;
  p.minSE = 90;
  p.refresher = 0;
  p.refreshMethod = c.method;
  ASSERT_EQ(1, proc_->EnableSessionTimer(&p));
  lib_.on_event = [&](int ev, CommonComponentsBase* comp) {
    if (ev == 4) static_cast<SessionService*>(comp)->Ack();
  };
  StartCall();
  EXPECT_EQ("90;refresher=uac", *invite_->Header("Session-Expires"));
  EXPECT_EQ("90", *invite_->Header("Min-SE"));
  AnswerInvite(200, std::string("Session-Expires: ") + c.answer_se + "\nRequire: timer\n" + c.allow);
  Got();
  Advance(44000);
  EXPECT_EQ("", Summary(Got()));
  Advance(1000);
  auto got = Got();
  if (*c.refresh) {
    ASSERT_EQ(c.refresh, Summary(got));
    Reply(got[0].get(), 200, std::string("Session-Expires: ") + c.answer_se + "\n");
    if (std::string(c.refresh) == "INVITE") {
      EXPECT_EQ("ACK", Summary(Got()));
    }
    Advance(45000);
    EXPECT_EQ(c.refresh, Summary(Got()));  // again at half the interval
    EXPECT_EQ("4/200/INVITE", lib_.Events());
  } else {
    Advance(15000);  // 90 - 30 s: the peer did not refresh
    EXPECT_EQ("4/200/INVITE 25/200/INVITE", lib_.Events());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, UacTimer,
    ::testing::Values(TimerCase{"ReInvite", 0, "90;refresher=uac", "", "INVITE"},
                      TimerCase{"UpdateWhenAllowed", 1, "90;refresher=uac", "Allow: INVITE, UPDATE\n", "UPDATE"},
                      TimerCase{"ReInviteWhenUpdateNotAllowed", 1, "90;refresher=uac", "Allow: INVITE\n", "INVITE"},
                      TimerCase{"PeerRefreshesAndDoesNot", 0, "90;refresher=uas", "", ""}),
    [](const ::testing::TestParamInfo<TimerCase>& i) { return std::string(i.param.name); });

TEST_F(SipDialogTest, UacResendsAfter422WithTheAskedMinimum) {
  zuSessionTimerConfigParams p{};
  p.sessionExpires = 90;
  p.minSE = 90;
  ASSERT_EQ(1, proc_->EnableSessionTimer(&p));
  StartCall();
  AnswerInvite(422, "Min-SE: 300\n");
  auto got = Got();
  const SipMessage* again = Last(got, "INVITE");
  ASSERT_NE(nullptr, again);
  EXPECT_EQ("300", *again->Header("Session-Expires"));
  EXPECT_EQ("300", *again->Header("Min-SE"));
  EXPECT_EQ(invite_->CallId(), again->CallId());
  EXPECT_EQ("2 INVITE", *again->Header("CSeq"));
  Reply(again, 200, "Contact: <sip:bob@" + peer_.hostport() + ">\n");
  EXPECT_EQ("4/200/INVITE", lib_.Events());
}

// As UAS the framework puts Session-Expires on the 2xx; a peer refresh
// (UPDATE) re-arms it; without one the handler gets 23.
TEST_F(SipDialogTest, UasTimerExpiresWithoutRefresh) {
  zuSessionTimerConfigParams p{};
  p.sessionExpires = 90;
  p.minSE = 90;
  ASSERT_EQ(1, proc_->EnableSessionTimer(&p));
  lib_.on_event = [&](int ev, CommonComponentsBase* comp) {
    auto* h = static_cast<RequestHandler*>(comp);
    if (ev == 7 && h->InitResponse(200) == 0) h->ZuSendMessage();
  };
  Send(InviteText("Session-Expires: 90\nSupported: timer\n"));
  auto got = Got();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("90;refresher=uac", *got[1]->Header("Session-Expires"));
  Send(InDialog("ACK", 1));
  Advance(50000);
  Send(InDialog("UPDATE", 2, "Session-Expires: 90;refresher=uac\nSupported: timer\n"));
  EXPECT_EQ("200", Summary(Got()));
  Advance(50000);  // 100 s after the ACK, 50 s after the refresh
  EXPECT_EQ("7/0/INVITE 20/0/ACK", lib_.Events());
  Advance(10000);
  // No message comes with the expiry: reads answer from the last event's.
  EXPECT_EQ("7/0/INVITE 20/0/ACK 23/0/ACK", lib_.Events());
}

}  // namespace
}  // namespace vanstack
