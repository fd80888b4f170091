// The scripted peer's side of a subscription for the presence tests: the
// requests it got, and the NOTIFYs it sends in a subscription's dialog.
#pragma once

#include "presence_doubles.h"

namespace prestest {

// What the tests share: SUBSCRIBEs the peer got, NOTIFYs it sends.
class SubscribeTestBase : public PresenceTest {
 protected:
  // Takes in all that has arrived, then returns the requests of this method gathered since seen_
  // was last cleared, old ones included.
  std::vector<std::shared_ptr<vanstack::SipMessage>> Requests(const char* method) {
    Run();
    for (auto& m : peer_.Receive()) {
      if (m->IsRequest()) {
        bool again = false;
        // A retransmission over UDP repeats the topmost Via branch, so requests with a known
        // branch are dropped.
        for (auto& o : seen_) again = again || o->TopViaBranch() == m->TopViaBranch();
        if (!again) seen_.push_back(m);
      } else {
        // One read returns requests and answers mixed; the answers are kept here for Notify, or
        // they would be lost.
        answers_.push_back(m);
      }
    }
    std::vector<std::shared_ptr<vanstack::SipMessage>> out;
    for (auto& m : seen_)
      if (m->method() == method) out.push_back(m);
    return out;
  }
  std::shared_ptr<vanstack::SipMessage> TakeSubscribe() {
    auto all = Requests("SUBSCRIBE");
    if (all.empty()) return nullptr;
    auto last = all.back();
    // This forgets requests of other methods and the known branches too, so a copy that arrives
    // later counts as a new request.
    seen_.clear();
    return last;
  }
  // The text "(none)" lets an expectation tell a missing header from an empty one.
  static std::string H(const vanstack::SipMessage& m, const char* name) {
    const std::string* v = m.Header(name);
    return v ? *v : std::string("(none)");
  }
  // A NOTIFY of the subscription sub (answered with tag peer1); returns the
  // final answers the library sent.
  std::vector<int> Notify(const vanstack::SipMessage& sub, const std::string& state, const std::string& type,
                          const std::string& body, const std::string& extra = "") {
    // Counts on over all tests of the program, so each NOTIFY has a higher CSeq and a new branch
    // and is not taken for a repeat.
    static int cseq = 0;
    // The peer sends this request, so the From and To of the SUBSCRIBE trade places. The tag has
    // to equal that of the answer, or the NOTIFY belongs to no dialog.
    std::string from = H(sub, "To");
    if (from.find("tag=") == std::string::npos) from += ";tag=peer1";
    std::string text = "NOTIFY sip:alice@127.0.0.1:" + std::to_string(sipPort_) + " SIP/2.0\n";
    text += "Via: SIP/2.0/UDP " + peer_.hostport() + ";branch=z9hG4bKn" + std::to_string(++cseq) + "\n";
    text += "Max-Forwards: 70\nFrom: " + from + "\nTo: " + H(sub, "From") + "\nCall-ID: " + H(sub, "Call-ID") +
            "\nCSeq: " + std::to_string(cseq) + " NOTIFY\nContact: <sip:peer@" + peer_.hostport() +
            ">\nEvent: presence\n";
    if (!state.empty()) text += "Subscription-State: " + state + "\n";
    if (!type.empty()) text += "Content-Type: " + type + "\n";
    // Text in extra must end with its own line break, as the next header follows directly.
    text += extra + "Content-Length: " + std::to_string(body.size()) + "\n\n";
    answers_.clear();
    // The body is added after the line ends are converted, so its length still equals
    // Content-Length.
    peer_.Reply(sub, sippeer::Crlf(text) + body, sipPort_);
    std::vector<int> finals;
    // Waits at most 50 steps of 10 ms. Requests is called for its effect on answers_.
    for (int i = 0; i < 50 && finals.empty(); ++i) {
      Requests("NOTIFY");
      for (auto& a : answers_)
        if (a->status() >= 200 && H(*a, "CSeq").find("NOTIFY") != std::string::npos) finals.push_back(a->status());
      if (finals.empty()) Advance(10);
    }
    Run();
    Requests("NOTIFY");
    // Counts afresh after one more round, so that a second final answer appears as a second
    // element, for example {200, 200}.
    finals.clear();
    for (auto& a : answers_)
      if (a->status() >= 200 && H(*a, "CSeq").find("NOTIFY") != std::string::npos) finals.push_back(a->status());
    return finals;
  }

  std::vector<std::shared_ptr<vanstack::SipMessage>> seen_;
  std::vector<std::shared_ptr<vanstack::SipMessage>> answers_;
};

}  // namespace prestest
