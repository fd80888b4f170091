// The INVITE session base through a minimal session class: the state
// machine's table and its forward-only rule, and whole dialogs against a
// scripted peer on loopback UDP, on the virtual clock: offering and
// answering side, 100rel, CANCEL, 486, the guard timer, the session timer,
// and the mended faults (ACK before BYE on a refused 200, a session ended
// before any provisional response, 488 for refused in-dialog requests).
#include <functional>
#include <map>

#include "IMSSessionStateMachine.h"
#include "SessionService.h"
#include "session_doubles.h"

namespace {

using namespace sesstest;
using Msgs = std::vector<std::shared_ptr<vanstack::SipMessage>>;

// ---------------------------------------------------------------------------
// The machine alone

struct Recorder : IMSSessionStateListener {
  // Keeps each state the machine reports, in order and with repeats, so a move told twice shows up
  // as an extra entry.
  void UpdateSessionState(int s) override { moves.push_back(s); }
  std::vector<int> moves;
};

// Runs each event number from -100 to 200 against the expected table. The rows join without gaps
// from 0 to 69, and the last two cover numbers outside that range, which must give -6 just like
// the invalid events within it. A change to the machine's mapping needs the same change here.
TEST(SessionStateMachine, EveryEventMapsAsTheTableSays) {
  // {first event, last event, state}
  const struct {
    // Both ends are inclusive: {1, 3, 1} says that events 1, 2 and 3 each lead to state 1.
    int from, to, state;
  } rows[] = {{0, 0, 4},   {1, 3, 1},   {4, 4, 2},   {5, 6, 4},   {7, 7, 0},   {8, 9, 2},   {10, 10, -6},
              {11, 20, 2}, {21, 22, 4}, {23, 24, 3}, {25, 26, 4}, {27, 27, 2}, {28, 31, 1}, {32, 32, 3},
              {33, 35, 2}, {36, 37, 1}, {38, 39, 2}, {40, 40, 3}, {41, 42, 2}, {43, 43, 1}, {44, 45, 2},
              {46, 46, 3}, {47, 53, 2}, {54, 54, -6}, {55, 55, 2}, {56, 56, -6}, {57, 59, 4}, {60, 60, 2},
              {61, 62, 3}, {63, 63, 2}, {64, 65, 3}, {66, 66, 0}, {67, 67, -6}, {68, 68, 3}, {69, 69, 4},
              {-100, -1, -6}, {70, 200, -6}};
  for (const auto& r : rows) {
    for (int e = r.from; e <= r.to; ++e) {
      // A new recorder and machine for each event, because states only move forward: on a shared
      // machine, event 0 (state 4) would block the move of event 1 (state 1).
      Recorder rec;
      IMSSessionStateMachine m(&rec);
      // A second argument of 1 only asks which state the event maps to, while 0 also makes the
      // move. The query comes first so that the check after it can show the machine is still
      // unmoved.
      EXPECT_EQ(r.state, m.Transition(e, 1)) << "event " << e;
      EXPECT_EQ(IMS_RCS_SESSION_INVALID, m.GetState()) << "a query moves nothing";
      EXPECT_EQ(r.state, m.Transition(e, 0)) << "event " << e;
      // A fresh machine moves on its first valid event, whatever the state.
      EXPECT_EQ(r.state == -6 ? std::vector<int>{} : std::vector<int>{r.state}, rec.moves) << "event " << e;
    }
  }
}

// Feeds event sequences to one machine and checks which moves reach the listener. In "ringing
// after connected", 66 gives 0, 1 gives 1 and 4 gives 2. The later 1, 7 and 28 map to 1, 0 and 1,
// all behind 2, so they are dropped and {0, 1, 2} remains.
TEST(SessionStateMachine, StatesOnlyMoveForwardAndEachMoveIsToldOnce) {
  const struct {
    // Printed with a failed check, to tell which sequence broke.
    const char* name;
    // Fed in order with a second argument of 0, so each may move the machine.
    std::vector<int> events;
    // The states the listener should hear. Events that map to the current state, to an earlier one
    // or to -6 add nothing.
    std::vector<int> moves;
  } cases[] = {
      {"answered call", {7, 28, 20, 5, 6, 58}, {0, 1, 2, 4}},
      {"ringing after connected", {66, 1, 4, 1, 7, 28}, {0, 1, 2}},
      {"cancel from init", {66, 26, 1, 4}, {0, 4}},
      {"unknown events never move", {10, 54, 56, 67, -1, 70, 7}, {0}},
      {"terminating then forced end", {7, 68, 68, 69, 69}, {0, 3, 4}},
      {"create again after pending", {7, 1, 66, 7}, {0, 1}},
  };
  for (const auto& c : cases) {
    Recorder rec;
    IMSSessionStateMachine m(&rec);
    for (int e : c.events) m.Transition(e, 0);
    EXPECT_EQ(c.moves, rec.moves) << c.name;
    // Strictly less, so a state told twice fails as surely as a step back.
    for (size_t i = 1; i < rec.moves.size(); ++i) EXPECT_LT(rec.moves[i - 1], rec.moves[i]) << c.name;
    EXPECT_EQ(c.moves.empty() ? -6 : c.moves.back(), m.GetState()) << c.name;
    EXPECT_EQ(1, m.IsState(m.GetState()));
    // Of the states reached here only 4 counts as terminated; a session in state 3 is still on its
    // way out.
    EXPECT_EQ(m.GetState() < 4 ? 0 : 1, m.IsState(IMS_RCS_SESSION_TERMINATED)) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Dialogs on the wire

// Routes the processor's session events: a new INVITE makes a session,
// which rings at once; other events go to the session of their dialog.
class TestManager : public SipListener {
 public:
  // The owner is borrowed. It holds the session list that this class adds to and searches.
  explicit TestManager(SessionOwner* owner) : owner_(owner) {}
  // Handles the answering side only. Sessions made by Call listen to their service directly and do
  // not depend on this routing.
  void update(EventObject& ev) override {
    auto& e = static_cast<SipSessionEvent&>(ev);
    // Event 7 is the new INVITE, and the same number fed to the state machine below gives state 0.
    if (e.GetEvent() == 7) {
      auto* s = IMS_NEW(TYMEMLOG_CAT_CORE, TestSession, owner_);
      // The session takes the event's component as its own. Later events are matched against that
      // pointer, so a session that failed here could not be found again.
      ASSERT_EQ(1, s->Init(e.GetComponent()));
      // Listed before the first move and the 180, so that the session can already be found when
      // later events arrive for its dialog.
      owner_->sessions.push_back(s);
      s->GetStateMachine()->Transition(7, 0);
      // The cast relies on the component of a new INVITE being its RequestHandler. Sending the 180
      // is what takes the session to state 1, which is why the answering scripts find {0, 1} after
      // the first Run.
      s->SendResponse(static_cast<RequestHandler*>(e.GetComponent()), 180, 0);
      return;
    }
    // Matches by component pointer. A finished session is deleted from a posted event and not
    // within update, which is what lets this loop walk the owner's list directly.
    for (TestSession* s : owner_->sessions)
      if (s->Component() == e.GetComponent()) s->update(ev);
  }

 private:
  SessionOwner* owner_;
};

// Base of the dialog tests: one processor listening for INVITEs, plus helpers to place a call and
// to read what the peer got. The usual step in a script is Send, then Run so the library reacts,
// then Drain so that Last finds the reply.
class SessionWire : public SipTaskTest {
 public:
  void SetUp() override {
    // The base comes first, since the processor is made on the stack it brings up.
    SipTaskTest::SetUp();
    processor_ = IMS_NEW(TYMEMLOG_CAT_CORE, RequestProcessor);
    ASSERT_EQ(0, processor_->Open("sip:5060;type=\"+g.oma.sip-im\""));
    // From here an INVITE that reaches the processor becomes a session through manager_.
    processor_->AddSipSessionListener(&manager_);
  }
  void Stop() override {
    // Taken down in the reverse of the order they were made: sessions use the service or handler
    // as their component, and the service was built on the processor. Sessions already deleted
    // through their event are no longer in the list.
    for (TestSession* s : owner_.sessions) IMS_TrackDelete(TYMEMLOG_CAT_CORE, s);
    owner_.sessions.clear();
    // Each delete names the category its object was created under: IM for the service, CORE for
    // the sessions and the processor. On the answering side no service was made and service_ is
    // still null here.
    IMS_TrackDelete(TYMEMLOG_CAT_IM, service_);
    service_ = nullptr;
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, processor_);
    processor_ = nullptr;
  }

  // Offering side: a session sends its INVITE to the peer.
  TestSession* Call(UdpPeer& peer, unsigned guardMs = 0) {
    service_ = IMS_NEW(TYMEMLOG_CAT_IM, SessionService, processor_);
    // Four parts divided by question marks. The last one carries the peer's own host and port, so
    // the INVITE goes to this test's socket.
    std::string setup = "alice@example.org?example.org?pw?sip:bob@" + peer.hostport();
    EXPECT_EQ(0, service_->Open(setup.c_str()));
    auto* s = IMS_NEW(TYMEMLOG_CAT_CORE, TestSession, &owner_);
    EXPECT_EQ(1, s->Init(service_));
    // Init has already set up the state machine, so a second attempt has to return 0.
    EXPECT_EQ(0, s->SessionBaseInit(s)) << "one machine per session";
    owner_.sessions.push_back(s);
    // The session hears its service directly, so it must be registered before the INVITE goes out
    // or it could miss the first responses.
    service_->AddSipSessionListener(s);
    EXPECT_EQ(0, service_->InviteEx());
    // State 0 is recorded before anything is sent, which is why the expected state lists for
    // outgoing calls begin with 0.
    s->GetStateMachine()->Transition(eIMS_SESSION_MEV_CREATED_OUTGOING, 0);
    // Started before the send so that it also covers a peer that stays silent. With 0 the call has
    // no guard timer, as the session timer tests need.
    if (guardMs) s->ResetSessionTimer(guardMs);
    EXPECT_EQ(0, service_->InviteExSend(kSdp, nullptr, 1));
    Run();
    return s;
  }
  // The first session in the list, or null when no INVITE produced one, so scripts check it before
  // use.
  TestSession* Only() { return owner_.sessions.empty() ? nullptr : owner_.sessions.front(); }

  // Everything the peer received, as words; the last message of each kind
  // is kept for answering.
  std::vector<std::string> Drain(UdpPeer& peer) {
    // Takes the messages waiting at the peer, adds their words to trace_ and returns just this
    // batch.
    std::vector<std::string> words;
    for (auto& m : peer.Receive()) {
      words.push_back(Word(*m));
      // A later message of the same kind replaces the earlier one: after a re-INVITE,
      // Last("INVITE") gives the re-INVITE.
      last_[Word(*m)] = m;
    }
    // Collected over the whole test and compared at the end with the expected list, so draining
    // more or less often does not change the result.
    trace_.insert(trace_.end(), words.begin(), words.end());
    return words;
  }
  // The word must have been drained before, otherwise at() throws. The reference is good only
  // until a Drain takes in another message of the same word, as that replaces the stored pointer.
  const vanstack::SipMessage& Last(const std::string& word) { return *last_.at(word); }
  // Moves the clock a second at a time until the peer receives word; the
  // seconds it took.
  unsigned StepUntil(UdpPeer& peer, const std::string& word, unsigned maxSeconds) {
    // Gives 1 when the word arrives within the first second. If it does not come, the result is
    // maxSeconds + 1, so a check for an upper limit fails by itself: 95 seconds without a BYE
    // gives 96.
    for (unsigned i = 1; i <= maxSeconds; ++i) {
      Advance(1000);
      // Drain has already stored the whole batch, so returning at the first match loses nothing
      // from trace_ or last_.
      for (const std::string& got : Drain(peer))
        if (got == word) return i;
    }
    return maxSeconds + 1;
  }

  SessionOwner owner_;
  // Built with the address of owner_, so both must live equally long, as members of the same
  // fixture do.
  TestManager manager_{&owner_};
  RequestProcessor* processor_ = nullptr;
  SessionService* service_ = nullptr;
  // Keyed by the word Drain made: the method for requests, the status code for responses.
  std::map<std::string, std::shared_ptr<vanstack::SipMessage>> last_;
  std::vector<std::string> trace_;
  std::vector<int> states_;  // of the session, kept past its deletion
};

std::string OkWithSdp(const vanstack::SipMessage& invite, const std::string& peerHostport,
                      const std::string& type = "application/sdp", const std::string& extra = "") {
  // The gr parameter sits inside the angle brackets, so it belongs to the URI and gives the
  // session a GRUU to find. extra is put in as it is and must consist of whole lines, each with
  // its own newline. An empty type drops only the Content-Type line and the body still goes out.
  return Answer(invite, 200, "Contact: <sip:bob@" + peerHostport + ";gr=urn:uuid:1>\n" + extra +
                                 (type.empty() ? "" : "Content-Type: " + type + "\n"),
                kSdp);
}

// One outgoing call as a table row: the script plays the peer, and the lists say what must have
// happened by the end.
struct OfferCase {
  const char* name;
  // The peer's side of the dialog, and what the library does between.
  std::function<void(SessionWire&, UdpPeer&, TestSession*)> script;
  // Every state over the session's life. It is compared with the copy the owner keeps, since the
  // session itself is gone by then.
  std::vector<int> states;
  // All requests and responses the peer received, in order, with the first INVITE included.
  std::vector<std::string> peerSaw;
  std::vector<unsigned> errors;
};

// A BYE from the peer in the dialog the library set up.
std::string PeerBye(UdpPeer& peer, const vanstack::SipMessage& invite) {
  // From and To are the INVITE's swapped, because this request runs the other way. The tag peer1
  // has to be the one the peer gave in its 200, or the BYE would not match the dialog.
  std::string t = "BYE " + std::string("sip:alice@example.org") + " SIP/2.0\n";
  t += "Via: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-peerbye;rport\nMax-Forwards: 70\n";
  t += "From: " + *invite.Header("To") + ";tag=peer1\nTo: " + *invite.Header("From") + "\n";
  // Each side of a dialog counts its own CSeq, so 5 need not follow the number in the INVITE.
  t += "Call-ID: " + *invite.Header("Call-ID") + "\nCSeq: 5 BYE\nContent-Length: 0\n\n";
  return t;
}

// An in-dialog MESSAGE from the peer, in the early dialog of its 180.
std::string PeerMessage(UdpPeer& peer, const vanstack::SipMessage& invite, int cseq, const std::string& body) {
  std::string t = "MESSAGE sip:alice@example.org SIP/2.0\n";
  // The CSeq is part of the branch, so two messages in one dialog are separate transactions and
  // the second is not taken for a retransmission of the first.
  t += "Via: SIP/2.0/UDP " + peer.hostport() + ";branch=z9hG4bK-peermsg" + std::to_string(cseq) +
       ";rport\nMax-Forwards: 70\n";
  t += "From: " + *invite.Header("To") + ";tag=peer1\nTo: " + *invite.Header("From") + "\n";
  t += "Call-ID: " + *invite.Header("Call-ID") + "\nCSeq: " + std::to_string(cseq) + " MESSAGE\n";
  // The length is counted from the body, so a script can pass text of its own choice.
  t += "Content-Type: message/cpim\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body;
  return t;
}

class Offering : public SessionWire, public ::testing::WithParamInterface<OfferCase> {};

// Shared run of all outgoing cases: place the call, let the script play the peer, then check wire,
// deletion and states.
TEST_P(Offering, Dialog) {
  const OfferCase& c = GetParam();
  UdpPeer peer(LocalAddress());
  // 120000 ms is the time GuardTimerEndsAnUnansweredCall counts on with its steps of 119 and 1
  // seconds.
  TestSession* s = Call(peer, 120000);
  ASSERT_NE(nullptr, s);
  c.script(*this, peer, s);
  // Scripts end on a Send, so this Run is where the last answer is handled and, in many cases,
  // where the session is deleted. After it s must not be used.
  Run();
  Drain(peer);
  EXPECT_EQ(c.peerSaw, trace_);
  ASSERT_EQ(1, owner_.deleted) << "the session is deleted through its posted event";
  EXPECT_TRUE(owner_.sessions.empty());
  EXPECT_EQ(c.states, owner_.finalStates) << "every move told once, forward only";
}

// Each script sees the session alive until it reaches TERMINATED and is
// deleted by the owner's posted event; the states are read before that.
#define STATES(s) (s)->states

INSTANTIATE_TEST_SUITE_P(
    Session, Offering,
    ::testing::Values(
        OfferCase{"RingingAnsweredThenOurBye",
                  [](SessionWire& w, UdpPeer& p, TestSession* s) {
                    // Reading the INVITE first is what makes Last("INVITE") available for the
                    // answers.
                    w.Drain(p);
                    const auto& inv = w.Last("INVITE");
                    w.Send(p, Answer(inv, 180));
                    w.Run();
                    EXPECT_EQ((std::vector<int>{0, 1}), s->states);
                    w.Send(p, OkWithSdp(inv, p.hostport()));
                    w.Run();
                    EXPECT_EQ((std::vector<int>{0, 1, 2}), s->states);
                    EXPECT_EQ(std::string(kSdp), s->receivedSdp);
                    EXPECT_EQ(0, s->IsRunning()) << "the 200 stops the guard timer";
                    EXPECT_EQ(1, s->SetRecepientDeviceId());
                    EXPECT_STREQ(("sip:bob@" + p.hostport() + ";gr=urn:uuid:1").c_str(), s->RemoteGruu());
                    // Takes the ACK off the socket before the session is ended, so the next Drain
                    // brings the BYE.
                    w.Drain(p);
                    // In a connected session this leads to state 3 and a BYE. State 4 follows only
                    // when the 200 sent at the end of the script is handled.
                    s->Terminate();
                    w.Run();
                    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), s->states);
                    w.Drain(p);
                    w.Send(p, Answer(w.Last("BYE"), 200));
                  },
                  {0, 1, 2, 3, 4}, {"INVITE", "ACK", "BYE"}, {}},
        OfferCase{"InDialogMessagesReachTheCallingSession",
                  [](SessionWire& w, UdpPeer& p, TestSession* s) {
                    w.Drain(p);
                    const auto& inv = w.Last("INVITE");
                    w.Send(p, Answer(inv, 180));
                    w.Run();
                    // Taken and answered by the session, then one it refuses.
                    s->messageVerdicts = {1, 0};
                    // The verdicts are used up in order: the first message is accepted and
                    // answered with 200, the second is refused and answered with 488. Neither
                    // moves the state.
                    w.Send(p, PeerMessage(p, inv, 2, "early notification"));
                    w.Run();
                    w.Send(p, PeerMessage(p, inv, 3, "refused"));
                    w.Run();
                    EXPECT_EQ((std::vector<std::string>{"early notification", "refused"}), s->messages);
                    EXPECT_EQ(nullptr, w.service_->GetInDialogRequest()) << "only while its event is delivered";
                    s->CancelOutgoingSession();
                    w.Run();
                    w.Drain(p);
                    w.Send(p, Answer(w.Last("CANCEL"), 200));
                    // The 487 closes the INVITE transaction, and the last ACK the peer sees
                    // answers it.
                    w.Send(p, Answer(w.Last("INVITE"), 487));
                  },
                  {0, 1, 4}, {"INVITE", "200", "488", "CANCEL", "ACK"}, {}},
        OfferCase{"PeerHangsUp",
                  [](SessionWire& w, UdpPeer& p, TestSession* s) {
                    w.Drain(p);
                    const auto& inv = w.Last("INVITE");
                    // No ringing came first, so the state goes from 0 straight to 2.
                    w.Send(p, OkWithSdp(inv, p.hostport()));
                    w.Run();
                    EXPECT_EQ((std::vector<int>{0, 2}), s->states);
                    // State 3 is skipped: the peer ended the call, so there is no answer to wait
                    // for and the session goes from 2 to 4.
                    w.Send(p, PeerBye(p, inv));
                  },
                  {0, 2, 4}, {"INVITE", "ACK", "200"}, {}},
        OfferCase{"Busy",
                  [](SessionWire& w, UdpPeer& p, TestSession*) {
                    w.Drain(p);
                    w.Send(p, Answer(w.Last("INVITE"), 180));
                    w.Run();
                    w.Send(p, Answer(w.Last("INVITE"), 486));
                    w.Run();
                    // Read from the owner, because the Run above has already deleted the session.
                    EXPECT_EQ((std::vector<unsigned>{486}), w.owner_.finalErrors);
                  },
                  {0, 1, 4}, {"INVITE", "ACK"}, {}},
        OfferCase{"CancelAfterRinging",
                  [](SessionWire& w, UdpPeer& p, TestSession* s) {
                    w.Drain(p);
                    w.Send(p, Answer(w.Last("INVITE"), 180));
                    w.Run();
                    s->CancelOutgoingSession();
                    // Checked before Run, since reaching TERMINATED has posted the session's
                    // deletion and s is gone afterwards.
                    EXPECT_EQ((std::vector<int>{0, 1, 4}), s->states) << "TERMINATED as the CANCEL leaves";
                    w.Run();
                    w.Drain(p);
                    // The session no longer exists here, yet the 487 must still be acknowledged;
                    // the ACK in the expected list shows that the transaction outlives it.
                    w.Send(p, Answer(w.Last("CANCEL"), 200));
                    w.Send(p, Answer(w.Last("INVITE"), 487));
                  },
                  {0, 1, 4}, {"INVITE", "CANCEL", "ACK"}, {}},
        OfferCase{"EndedBeforeAnyProvisionalCancelsAfterTheFirst",
                  [](SessionWire& w, UdpPeer& p, TestSession* s) {
                    w.Drain(p);
                    s->Terminate();
                    EXPECT_EQ((std::vector<int>{0, 4}), s->states) << "TERMINATED at once";
                    // The session must let go of its component before Run deletes it, because the
                    // service has to stay and finish the call.
                    s->ForgetComponent();  // the owner releases the service now
                    w.Run();
                    EXPECT_TRUE(w.Drain(p).empty()) << "no CANCEL before a provisional response";
                    // SIP allows a CANCEL only after a provisional response, so this 180 is what
                    // releases the one held back. The session is gone by now, so no state 1
                    // appears in the expected list.
                    w.Send(p, Answer(w.Last("INVITE"), 180));
                    w.Run();
                    w.Drain(p);
                    w.Send(p, Answer(w.Last("CANCEL"), 200));
                    w.Send(p, Answer(w.Last("INVITE"), 487));
                  },
                  {0, 4}, {"INVITE", "CANCEL", "ACK"}, {}},
        OfferCase{"EndedBeforeAnyProvisionalOkCrosses",
                  [](SessionWire& w, UdpPeer& p, TestSession* s) {
                    w.Drain(p);
                    s->Terminate();
                    s->ForgetComponent();
                    w.Run();
                    // The INVITE has its final answer now and can no longer be cancelled. The call
                    // has to be acknowledged and then ended with a BYE.
                    w.Send(p, OkWithSdp(w.Last("INVITE"), p.hostport()));
                    w.Run();
                    w.Drain(p);
                    w.Send(p, Answer(w.Last("BYE"), 200));
                  },
                  {0, 4}, {"INVITE", "ACK", "BYE"}, {}},
        OfferCase{"OkWithoutSdpIsAcknowledgedThenEnded",
                  [](SessionWire& w, UdpPeer& p, TestSession* s) {
                    w.Drain(p);
                    // The body is the usual SDP and only the parameter on Content-Type differs.
                    // The case expects this to count as an answer without SDP: ACK, then BYE, and
                    // state 2 is not passed.
                    w.Send(p, OkWithSdp(w.Last("INVITE"), p.hostport(), "application/sdp;charset=utf-8"));
                    w.Run();
                    EXPECT_EQ((std::vector<int>{0, 3}), s->states);
                    w.Drain(p);
                    w.Send(p, Answer(w.Last("BYE"), 200));
                  },
                  {0, 3, 4}, {"INVITE", "ACK", "BYE"}, {}},
        OfferCase{"RefusedSdpIsAcknowledgedThenEnded",
                  [](SessionWire& w, UdpPeer& p, TestSession* s) {
                    // Must be set before the 200 arrives. The session then refuses a well-formed
                    // answer and ends just as in the case before.
                    s->acceptSdp = 0;
                    w.Drain(p);
                    w.Send(p, OkWithSdp(w.Last("INVITE"), p.hostport()));
                    w.Run();
                    w.Drain(p);
                    w.Send(p, Answer(w.Last("BYE"), 200));
                  },
                  {0, 3, 4}, {"INVITE", "ACK", "BYE"}, {}},
        OfferCase{"ReliableProvisionalGetsPrack",
                  [](SessionWire& w, UdpPeer& p, TestSession* s) {
                    w.Drain(p);
                    // Require: 100rel together with an RSeq makes this response reliable, so it
                    // must be confirmed with a PRACK. Like a 180 it gives state 1.
                    w.Send(p, Answer(w.Last("INVITE"), 183, "Require: 100rel\nRSeq: 1\n"));
                    w.Run();
                    w.Drain(p);
                    EXPECT_EQ("*;+g.oma.sip-im", *w.Last("PRACK").Header("Accept-Contact"));
                    w.Send(p, Answer(w.Last("PRACK"), 200));
                    w.Send(p, OkWithSdp(w.Last("INVITE"), p.hostport()));
                    w.Run();
                    EXPECT_EQ((std::vector<int>{0, 1, 2}), s->states);
                    s->Terminate();
                    w.Run();
                    w.Drain(p);
                    w.Send(p, Answer(w.Last("BYE"), 200));
                  },
                  {0, 1, 2, 3, 4}, {"INVITE", "PRACK", "ACK", "BYE"}, {}},
        OfferCase{"UnreliableProvisionalWithSupportedOnlyGetsNoPrack",
                  [](SessionWire& w, UdpPeer& p, TestSession* s) {
                    w.Drain(p);
                    // Supported only says what the peer could do. Without Require the response is
                    // an ordinary one, and the expected list has no PRACK.
                    w.Send(p, Answer(w.Last("INVITE"), 180, "Supported: 100rel\n"));
                    w.Run();
                    EXPECT_EQ((std::vector<int>{0, 1}), s->states);
                    // Only a provisional response has come so far, so ending the session sends a
                    // CANCEL, not a BYE, and goes to 4 without passing 3.
                    s->Terminate();
                    w.Run();
                    w.Drain(p);
                    w.Send(p, Answer(w.Last("CANCEL"), 200));
                    w.Send(p, Answer(w.Last("INVITE"), 487));
                  },
                  {0, 1, 4}, {"INVITE", "CANCEL", "ACK"}, {}},
        OfferCase{"GuardTimerEndsAnUnansweredCall",
                  [](SessionWire& w, UdpPeer& p, TestSession* s) {
                    w.Drain(p);
                    w.Send(p, Answer(w.Last("INVITE"), 180));
                    w.Run();
                    // One second short of the 120 set by the test body: ringing has not stopped
                    // the timer, and it has not run out either.
                    w.Advance(119000);
                    EXPECT_EQ((std::vector<int>{0, 1}), s->states);
                    // Completes the 120 seconds. The session may be deleted in this step, so from
                    // here on s is left alone and the outcome is read through the owner.
                    w.Advance(1000);
                    w.Drain(p);
                    w.Send(p, Answer(w.Last("CANCEL"), 200));
                    w.Send(p, Answer(w.Last("INVITE"), 487));
                  },
                  {0, 1, 4}, {"INVITE", "CANCEL", "ACK"}, {}}),
    [](const ::testing::TestParamInfo<OfferCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Answering side

struct AnswerCase {
  const char* name;
  std::function<void(SessionWire&, UdpPeer&)> script;
  std::vector<std::string> peerSaw;
};

class Answering : public SessionWire, public ::testing::WithParamInterface<AnswerCase> {};

// Unlike the outgoing side, no session exists at the start: the script's INVITE creates it through
// TestManager.
TEST_P(Answering, Dialog) {
  const AnswerCase& c = GetParam();
  UdpPeer peer(LocalAddress());
  c.script(*this, peer);
  Run();
  Drain(peer);
  EXPECT_EQ(c.peerSaw, trace_);
  EXPECT_EQ(1, owner_.deleted) << "the session is deleted through its posted event";
}

// The library's 200 with its headers, after the session accepts.
void AcceptNow(TestSession* s) {
  // Supplies the Contact for the 200 and accepts with a fixed SDP. A failed ASSERT leaves only
  // this helper, not the test that called it.
  IMSHeaderList headers;
  IMSHeaderNode* n = headers.AddHeaderNode();
  ASSERT_NE(nullptr, n);
  // These point at string literals; the casts only satisfy the field type, so nothing may write to
  // them or free them.
  n->pName = const_cast<char*>("Contact");
  n->pValue = const_cast<char*>("<sip:alice@127.0.0.151>;+g.oma.sip-im");
  // A local array, as are the headers above: both are gone once this function returns.
  char sdp[] = "v=0\r\no=- 2 2 IN IP4 127.0.0.151\r\ns=-\r\nc=IN IP4 127.0.0.151\r\nt=0 0\r\nm=message 9 TCP/MSRP *\r\n";
  s->AcceptIncomingSession(sdp, &headers);
}

INSTANTIATE_TEST_SUITE_P(
    Session, Answering,
    ::testing::Values(
        AnswerCase{"AcceptedThenPeerHangsUp",
                   [](SessionWire& w, UdpPeer& p) {
                     w.Send(p, w.Invite(p, "in-1"));
                     w.Run();
                     TestSession* s = w.Only();
                     ASSERT_NE(nullptr, s);
                     EXPECT_EQ((std::vector<int>{0, 1}), s->states);
                     EXPECT_EQ(0, s->SetRecepientDeviceId()) << "no GRUU or instance in the Contact";
                     AcceptNow(s);
                     w.Run();
                     w.Drain(p);
                     const auto& ok = w.Last("200");
                     EXPECT_EQ("<sip:alice@127.0.0.151>;+g.oma.sip-im", *ok.Header("Contact"));
                     EXPECT_EQ((std::vector<int>{0, 1}), s->states) << "the ACK, not the 200, connects";
                     // The ACK repeats the INVITE's CSeq number 1, while the BYE after it is a new
                     // request and takes 2.
                     w.Send(p, w.InDialog(p, ok, "ACK", 1, "ack1"));
                     w.Run();
                     EXPECT_EQ((std::vector<int>{0, 1, 2}), s->states);
                     // The second 200 in the expected list is the answer to this BYE.
                     w.Send(p, w.InDialog(p, ok, "BYE", 2, "bye1"));
                     w.Run();
                   },
                   {"100", "180", "200", "200"}},
        AnswerCase{"AcceptedThenOurBye",
                   [](SessionWire& w, UdpPeer& p) {
                     w.Send(p, w.Invite(p, "in-2"));
                     w.Run();
                     TestSession* s = w.Only();
                     ASSERT_NE(nullptr, s);
                     AcceptNow(s);
                     w.Run();
                     w.Drain(p);
                     w.Send(p, w.InDialog(p, w.Last("200"), "ACK", 1, "ack2"));
                     w.Run();
                     s->Terminate();
                     w.Run();
                     EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), s->states);
                     w.Drain(p);
                     // Handled by the Run in the test body, which moves the session from 3 to 4
                     // and deletes it.
                     w.Send(p, Answer(w.Last("BYE"), 200));
                   },
                   {"100", "180", "200", "BYE"}},
        AnswerCase{"RejectedWithBusy",
                   [](SessionWire& w, UdpPeer& p) {
                     w.Send(p, w.Invite(p, "in-3"));
                     w.Run();
                     TestSession* s = w.Only();
                     ASSERT_NE(nullptr, s);
                     s->RejectIncomingSession();
                     // Read before Run for the same reason as on the calling side: the deletion is
                     // already posted.
                     EXPECT_EQ((std::vector<int>{0, 1, 4}), s->states);
                     w.Run();
                     w.Drain(p);
                     // The ACK of a refusal belongs to the INVITE's own transaction, so its branch
                     // is built from the call name in-3. The ACK of a 200 is a transaction of its
                     // own and can use a free one such as ack1.
                     w.Send(p, w.InDialog(p, w.Last("486"), "ACK", 1, "z9hG4bK-in-3-1"));
                   },
                   {"100", "180", "486"}},
        AnswerCase{"CancelledByPeer",
                   [](SessionWire& w, UdpPeer& p) {
                     std::string invite = w.Invite(p, "in-4");
                     w.Send(p, invite);
                     w.Run();
                     ASSERT_NE(nullptr, w.Only());
                     // A CANCEL must repeat the INVITE's Via, From, To and Call-ID, so the text
                     // before CSeq is kept and the rest, body included, is cut. This needs Invite
                     // to write those headers ahead of CSeq.
                     std::string cancel = invite.substr(0, invite.find("CSeq:"));
                     // INVITE and CANCEL both have six letters, so the request line keeps its URI
                     // and version.
                     cancel.replace(0, 6, "CANCEL");
                     // The number stays 1 as in the INVITE; only the method changes. The peer then
                     // gets a 200 for the CANCEL and a 487 for the INVITE.
                     cancel += "CSeq: 1 CANCEL\nContent-Length: 0\n\n";
                     w.Send(p, cancel);
                     w.Run();
                   },
                   {"100", "180", "200", "487"}},
        AnswerCase{"ReliableRingingAndPrack",
                   [](SessionWire& w, UdpPeer& p) {
                     // Requiring 100rel forces the 180 to be sent reliably, which is why it has to
                     // carry an RSeq.
                     w.Send(p, w.Invite(p, "in-5", "*;+g.oma.sip-im", "Require: 100rel\nSupported: 100rel\n"));
                     w.Run();
                     TestSession* s = w.Only();
                     ASSERT_NE(nullptr, s);
                     w.Drain(p);
                     const auto& ringing = w.Last("180");
                     ASSERT_NE(nullptr, ringing.Header("RSeq"));
                     std::string prack = w.InDialog(p, ringing, "PRACK", 2, "prack1");
                     // RAck names the response being confirmed: its RSeq, then the CSeq number and
                     // method of the INVITE. An RSeq of 1 would give "1 1 INVITE". It goes in
                     // before Content-Length so that it stays among the headers.
                     prack.insert(prack.find("Content-Length"), "RAck: " + *ringing.Header("RSeq") + " 1 INVITE\n");
                     w.Send(p, prack);
                     w.Run();
                     w.Drain(p);
                     // The call was only ringing, so ending it refuses the INVITE with 486. The
                     // 200 before that in the expected list answers the PRACK.
                     s->Terminate();
                     w.Run();
                     w.Drain(p);
                     w.Send(p, w.InDialog(p, w.Last("486"), "ACK", 1, "z9hG4bK-in-5-1"));
                   },
                   {"100", "180", "200", "486"}},
        AnswerCase{"InDialogMessageTheSessionRefusesGets488",
                   [](SessionWire& w, UdpPeer& p) {
                     w.Send(p, w.Invite(p, "in-6"));
                     w.Run();
                     TestSession* s = w.Only();
                     ASSERT_NE(nullptr, s);
                     AcceptNow(s);
                     w.Run();
                     w.Drain(p);
                     const auto& ok = w.Last("200");
                     w.Send(p, w.InDialog(p, ok, "ACK", 1, "ack6"));
                     w.Run();
                     // No verdict was set for this session, and it refuses the message.
                     w.Send(p, w.InDialog(p, ok, "MESSAGE", 2, "msg6"));
                     w.Run();
                     // The refusal must leave the dialog up: this BYE is still answered with 200.
                     w.Send(p, w.InDialog(p, ok, "BYE", 3, "bye6"));
                     w.Run();
                   },
                   {"100", "180", "200", "488", "200"}}),
    [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Session timer

class SessionTimer : public SessionWire {
 public:
  // Call this before placing the call, as it changes the processor the service is then built on. A
  // refresher of 0 means this side refreshes, 1 means the peer does.
  void Arm(int refresher, uint32_t method) {
    zuSessionTimerConfigParams p{};
    // 90 seconds is the smallest interval the SIP session timer standard allows, which keeps the
    // stepped tests short.
    p.sessionExpires = 90;
    p.minSE = 90;
    p.refresher = refresher;
    p.refreshMethod = method;
    ASSERT_EQ(1, processor_->EnableSessionTimer(&p));
  }
};

// We refresh at half the interval; a peer that does not allow UPDATE is
// refreshed with re-INVITE.
TEST_F(SessionTimer, RefreshedWithReInviteWhenThePeerDoesNotAllowUpdate) {
  Arm(0, ZUE_SES_REFRESH_UPDATE);
  UdpPeer peer(LocalAddress());
  // No guard timer here, so only the session timer can act on the call while the clock moves.
  TestSession* s = Call(peer);
  Drain(peer);
  Send(peer, OkWithSdp(Last("INVITE"), peer.hostport(), "application/sdp",
                       "Session-Expires: 90;refresher=uac\nRequire: timer\nAllow: INVITE, ACK, BYE, CANCEL\n"));
  Run();
  ASSERT_EQ((std::vector<int>{0, 2}), s->states);
  zuSessionTimerConfigParams* params = service_->GetSessionTimerConfigParams();
  ASSERT_NE(nullptr, params);
  // Armed with UPDATE, but the peer's Allow list lacks it, so the call's own record must have
  // changed to INVITE.
  EXPECT_EQ(uint32_t{ZUE_SES_REFRESH_INVITE}, params->refreshMethod);
  Drain(peer);
  // Half of 90 is 45 seconds. The clock moves in whole seconds, so one second either way is
  // accepted.
  unsigned waited = StepUntil(peer, "INVITE", 60);
  EXPECT_GE(waited, 44u);
  EXPECT_LE(waited, 46u) << "refreshed at half the interval";
  EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "INVITE"}), trace_);
  // StepUntil has drained the second INVITE, so this answers the refresh and not the first
  // request.
  Send(peer, OkWithSdp(Last("INVITE"), peer.hostport(), "application/sdp", "Session-Expires: 90;refresher=uac\n"));
  Run();
  // 30 seconds is less than the 45 to the next refresh, so no further request needs an answer.
  Advance(30000);
  EXPECT_EQ((std::vector<int>{0, 2}), s->states) << "a refreshed session stays up";
  s->Terminate();
  Run();
  Drain(peer);
  Send(peer, Answer(Last("BYE"), 200));
  Run();
  EXPECT_EQ(1, owner_.deleted);
}

// The counterpart of the test above: with UPDATE in the Allow list, the refresh method stays as it
// was armed.
TEST_F(SessionTimer, UpdateAllowedLeavesTheRecordAlone) {
  Arm(0, ZUE_SES_REFRESH_UPDATE);
  UdpPeer peer(LocalAddress());
  TestSession* s = Call(peer);
  Drain(peer);
  Send(peer, OkWithSdp(Last("INVITE"), peer.hostport(), "application/sdp",
                       "Session-Expires: 90;refresher=uac\nAllow: INVITE, ACK, BYE, UPDATE\n"));
  Run();
  ASSERT_EQ((std::vector<int>{0, 2}), s->states);
  EXPECT_EQ(uint32_t{ZUE_SES_REFRESH_UPDATE}, service_->GetSessionTimerConfigParams()->refreshMethod);
  s->Terminate();
  Run();
  Drain(peer);
  Send(peer, Answer(Last("BYE"), 200));
  Run();
}

// The peer is the refresher and never refreshes: the session ends with BYE.
TEST_F(SessionTimer, ExpiryWithoutRefreshEndsTheSession) {
  // The peer is to refresh. It received the INVITE, so its answer names it as refresher=uas.
  Arm(1, ZUE_SES_REFRESH_INVITE);
  UdpPeer peer(LocalAddress());
  TestSession* s = Call(peer);
  Drain(peer);
  Send(peer, OkWithSdp(Last("INVITE"), peer.hostport(), "application/sdp",
                       "Session-Expires: 90;refresher=uas\nRequire: timer\n"));
  Run();
  ASSERT_EQ((std::vector<int>{0, 2}), s->states);
  Drain(peer);
  // The search runs to 95 seconds, past the limit of 90, so a late BYE is told apart from one that
  // does not come.
  EXPECT_LE(StepUntil(peer, "BYE", 95), 90u) << "BYE before the session expires";
  EXPECT_EQ((std::vector<std::string>{"INVITE", "ACK", "BYE"}), trace_);
  // The BYE is not answered yet, so the session must still exist in state 3 before its states are
  // read.
  ASSERT_EQ(1u, owner_.sessions.size());
  EXPECT_EQ((std::vector<int>{0, 2, 3}), s->states);
  Send(peer, Answer(Last("BYE"), 200));
  Run();
  EXPECT_EQ(1, owner_.deleted);
}

// ---------------------------------------------------------------------------
// Identities

TEST_F(SessionWire, RecipientIdentityFromTheContact) {
  // Result 1 means a GRUU was found, 2 an instance tag and 0 neither; the matching getter gives
  // the text and the other gives null. In the third row the URI has no angle brackets, so gr is a
  // parameter of the header and not of the URI, and it does not count.
  const struct {
    const char* contact;
    int result;
    const char* gruu;
    const char* instance;
  } cases[] = {
      {"<sip:bob@h;gr=urn:uuid:7>", 1, "sip:bob@h;gr=urn:uuid:7", nullptr},
      {"<sip:bob@h>;+sip.instance=\"<urn:gsma:imei:3540-01>\"", 2, nullptr, "+sip.instance=\"<urn:gsma:imei:3540-01>"},
      {"sip:bob@h;gr=1", 0, nullptr, nullptr},
      {"<sip:bob@h>", 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    UdpPeer peer(LocalAddress());
    std::string callId = "id-" + std::to_string(c.result) + c.contact;
    // The position in the table, id0 to id3, gives each pass its own call.
    std::string inv = Invite(peer, "id" + std::to_string(&c - cases));
    // Replaces the whole Contact line up to its newline. Invite has to write exactly this
    // spelling, since find would otherwise return npos and replace would throw.
    inv.replace(inv.find("Contact: "), inv.find('\n', inv.find("Contact: ")) - inv.find("Contact: "),
                std::string("Contact: ") + c.contact);
    Send(peer, inv);
    Run();
    ASSERT_EQ(1u, owner_.sessions.size()) << c.contact;
    TestSession* s = owner_.sessions.back();
    EXPECT_EQ(c.result, s->SetRecepientDeviceId()) << c.contact;
    EXPECT_STREQ(c.gruu, s->RemoteGruu()) << c.contact;
    EXPECT_STREQ(c.instance, s->SipInstanceTag()) << c.contact;
    EXPECT_EQ((std::vector<int>{0, 1}), s->states) << "a Contact without identity does not reject";
    // Taken off the list before it is deleted by hand, so Stop does not delete it a second time
    // and the next pass again finds exactly one session.
    owner_.sessions.clear();
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, s);
    Run();
  }
}

class DeviceIdentity : public SessionWire {
 public:
  void Configure() override { zuDplTestSetSetting("device.imei", imei_); }
  void TearDown() override {
    // The base stops first, so the setting stays in place until then. It is cleared afterwards so
    // that it does not carry over into the next test.
    SessionWire::TearDown();
    zuDplTestSetSetting("device.imei", nullptr);
  }
  const char* imei_ = "490154203237518";
};

TEST_F(DeviceIdentity, OriginatorIsTheImeiInstanceWithoutGruu) {
  // Lives on the stack and is not put in the owner's list, so Stop does not try to delete it.
  TestSession s(&owner_);
  char* id = nullptr;
  // 2 stands for an instance tag, as with the recipient's identity. The IMEI comes from the
  // setting this fixture makes.
  EXPECT_EQ(2, s.GetOriginatorDeviceId(&id));
  ASSERT_NE(nullptr, id);
  EXPECT_STREQ("+sip.instance=\"<urn:gsma:imei:490154203237518>\"", id);
  EXPECT_STREQ(id, s.LocalSipInstance());
  // The returned string belongs to the caller and is released here.
  __free(id);
}

class NoDeviceIdentity : public SessionWire {};

TEST_F(NoDeviceIdentity, OriginatorWithNeitherLeavesTheOutParameter) {
  TestSession s(&owner_);
  // A known pointer that is not null, so a call that leaves the parameter alone can be told from
  // one that sets it to null. It is the address of a local object and must not be freed.
  char* id = reinterpret_cast<char*>(&s);
  EXPECT_EQ(0, s.GetOriginatorDeviceId(&id));
  EXPECT_EQ(reinterpret_cast<char*>(&s), id);
}

}  // namespace
