// The non-INVITE services end to end against a scripted loopback peer on
// the virtual clock: outcome codes and their order, the clean-up callback,
// the current-message rule, PUBLISH and SUBSCRIBE code tables, NOTIFY
// delivery and the subscription refresh.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reserve.h"
#include "InstantMessageService.h"
#include "OptionService.h"
#include "PublishService.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SubscribeService.h"
#include "sip_test_support.h"

namespace vanstack {
namespace {

using siptest::Answer;

// Records each callback with the status and method the component reads
// while it runs; optionally closes or deletes the component on a code.
struct Log : ResponseListener, RequestListener {
  std::vector<std::string> items;
  int close_on = -1;
  int delete_on = -1;
  std::unique_ptr<CommonComponentsBase>* owner = nullptr;
  void notifyResponse(CommonComponentsBase* c, zuErrorCodes code) override {
    const char* m = c->GetMethod();
    items.push_back(std::to_string(code) + "/" + std::to_string(c->GetStatusCode(0)) + "/" + (m ? m : "-"));
    if (code == close_on) {
      if (auto* o = dynamic_cast<OptionService*>(c)) o->Close();
      if (auto* o = dynamic_cast<InstantMessageService*>(c)) o->Close();
    }
    if (code == delete_on && owner) owner->reset();
  }
  void notifyRequest(RequestHandler* h, zuErrorCodes code) override {
    const char* state = h->GetHeaderValue("Subscription-State");
    items.push_back("req" + std::to_string(code) + "/" + h->GetMethod() + "/" + (state ? state : "-"));
    if (h->InitResponse(200) == 0) h->ZuSendMessage();
  }
};

class SipServicesTest : public siptest::SipKitTest {
 protected:
  std::string SetupString(const char* params = "") {
    return "alice@example.org?example.org?secret?sip:bob@" + peer_.hostport() + params;
  }
  // The peer takes the newest request and answers it (status 0: no
  // answer); older datagrams are retransmissions of earlier requests.
  std::unique_ptr<SipMessage> Serve(int status, const std::string& extra = "") {
    Run();
    auto all = peer_.ReceiveAll();
    std::unique_ptr<SipMessage> req = all.empty() ? nullptr : std::move(all.back());
    if (req && status) peer_.SendTo(Answer(*req, status, extra), "127.0.0.1", sip_port_);
    Run();
    return req;
  }
  siptest::SipUdpPeer peer_;
  Log log_;
};

struct OutcomeCase {
  const char* name;
  int answer;  // 0: none (Timer F)
  std::vector<std::string> options;
  std::vector<std::string> message;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OutcomeTable : public SipServicesTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTable, OptionsAndMessage) {
  RequestProcessor proc;
  {
    OptionService o(&proc);
    o.SetResponseListener(&log_);
    ASSERT_EQ(0, o.Open(SetupString().c_str()));
    ASSERT_EQ(0, o.OptionEx());
    ASSERT_EQ(0, o.OptionExSend());
    EXPECT_TRUE(log_.items.empty());  // never inside the call
    Serve(GetParam().answer);
    Advance(64 * 500);
    EXPECT_EQ(GetParam().options, log_.items);
    peer_.ReceiveAll();  // retransmissions of the unanswered OPTIONS
  }
  log_.items.clear();
  InstantMessageService m(&proc);
  m.SetResponseListener(&log_);
  ASSERT_EQ(0, m.Open(SetupString().c_str()));
  ASSERT_EQ(0, m.InstantMessageEx());
  ASSERT_EQ(0, m.SetHeader("Content-Type", "text/plain"));
  ASSERT_EQ(0, m.InstantMessageExSend("hello", 5));
  auto req = Serve(GetParam().answer);
  ASSERT_TRUE(req);
  EXPECT_EQ("hello", req->body());
  EXPECT_EQ(nullptr, req->Header("Contact"));  // MESSAGE carries none
  Advance(64 * 500);
  EXPECT_EQ(GetParam().message, log_.items);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, OutcomeTable,
    ::testing::Values(OutcomeCase{"Ok", 200, {"80/200/OPTIONS", "111/200/OPTIONS"}, {"27/200/MESSAGE", "111/200/MESSAGE"}},
                      OutcomeCase{"Refused", 486, {"81/486/OPTIONS", "111/486/OPTIONS"},
                                  {"28/486/MESSAGE", "111/486/MESSAGE"}},
                      OutcomeCase{"TimerF", 0, {"81/408/OPTIONS", "111/408/OPTIONS"},
                                  {"28/408/MESSAGE", "111/408/MESSAGE"}}),
    [](const ::testing::TestParamInfo<OutcomeCase>& i) { return std::string(i.param.name); });

TEST_F(SipServicesTest, TransportFailureIs503) {
  RequestProcessor proc;
  OptionService o(&proc);
  o.SetResponseListener(&log_);
  // Nothing listens on the peer's port over TCP: the connection is refused.
  ASSERT_EQ(0, o.Open(SetupString(";transport=tcp").c_str()));
  ASSERT_EQ(0, o.OptionEx());
  ASSERT_EQ(0, o.OptionExSend());
  for (int i = 0; i < 20 && log_.items.size() < 2; ++i) Run();
  EXPECT_EQ((std::vector<std::string>{"81/503/OPTIONS", "111/503/OPTIONS"}), log_.items);
  EXPECT_STREQ("Service Unavailable", o.GetReasonPhrase());
}

TEST_F(SipServicesTest, AnUnreachableUdpPortIs503WithoutWaitingForTimerF) {
  // A port of this test's own where nothing is bound: the kernel answers
  // its datagrams with ICMP port unreachable.
  testnet::ReservedPort silent("127.0.0.1");
  RequestProcessor proc;
  OptionService o(&proc);
  o.SetResponseListener(&log_);
  std::string target = "alice@example.org?example.org?secret?sip:bob@" + silent.HostPort();
  ASSERT_EQ(0, o.Open(target.c_str()));
  ASSERT_EQ(0, o.OptionEx());
  ASSERT_EQ(0, o.OptionExSend());
  // No clock advance: the outcome comes from the network, not a timer.
  for (int i = 0; i < 200 && log_.items.size() < 2; ++i) Run();
  EXPECT_EQ((std::vector<std::string>{"81/503/OPTIONS", "111/503/OPTIONS"}), log_.items);
}

TEST_F(SipServicesTest, CleanupOnceAndLastAcrossCloseAndDelete) {
  RequestProcessor proc;
  // Close inside the outcome: 111 still follows, once.
  auto o = std::make_unique<OptionService>(&proc);
  o->SetResponseListener(&log_);
  log_.close_on = 80;
  ASSERT_EQ(0, o->Open(SetupString().c_str()));
  ASSERT_EQ(0, o->OptionEx());
  ASSERT_EQ(0, o->OptionExSend());
  Serve(200);
  EXPECT_EQ((std::vector<std::string>{"80/200/OPTIONS", "111/200/OPTIONS"}), log_.items);

  // Close before any answer: only 111; the late answer is not reported.
  log_.items.clear();
  ASSERT_EQ(0, o->OptionEx());
  ASSERT_EQ(0, o->OptionExSend());
  o->Close();
  Serve(200);
  Advance(64 * 500);
  ASSERT_EQ(1u, log_.items.size());
  EXPECT_EQ("111", log_.items[0].substr(0, 3));

  // Deleted inside the outcome: nothing more, nothing touched.
  log_.items.clear();
  std::unique_ptr<CommonComponentsBase> owned = std::make_unique<InstantMessageService>(&proc);
  auto* m = static_cast<InstantMessageService*>(owned.get());
  m->SetResponseListener(&log_);
  log_.owner = &owned;
  log_.delete_on = 27;
  ASSERT_EQ(0, m->Open(SetupString().c_str()));
  ASSERT_EQ(0, m->InstantMessageEx());
  ASSERT_EQ(0, m->InstantMessageExSend(nullptr, 0));
  Serve(200);
  Advance(64 * 500);
  EXPECT_EQ(std::vector<std::string>{"27/200/MESSAGE"}, log_.items);
  EXPECT_FALSE(owned);
}

// Counts every call that reaches a listener of this kind, live or not.
struct Counted : Log {
  static inline int calls = 0;
  void notifyResponse(CommonComponentsBase* c, zuErrorCodes code) override {
    ++calls;
    Log::notifyResponse(c, code);
  }
};

TEST_F(SipServicesTest, RemovedOrDestroyedListenerGetsNothingQueued) {
  RequestProcessor proc;
  Counted::calls = 0;
  OptionService o(&proc);
  auto gone = std::make_unique<Counted>();
  o.SetResponseListener(gone.get());
  ASSERT_EQ(0, o.Open(SetupString().c_str()));
  ASSERT_EQ(0, o.OptionEx());
  ASSERT_EQ(0, o.OptionExSend());
  Run();
  auto req = peer_.Receive();
  ASSERT_TRUE(req);
  peer_.SendTo(Answer(*req, 200), "127.0.0.1", sip_port_);
  ASSERT_EQ(1, zuDplTestRunOne());  // the datagram: the outcome is now queued
  EXPECT_NE(200, o.GetStatusCode(0)) << "the outcome is still queued, not delivered";
  gone.reset();
  Run();
  // The answer was received and its outcome ran, but reached no listener.
  EXPECT_EQ(200, o.GetStatusCode(0));
  EXPECT_EQ(0, Counted::calls) << "an outcome reached the destroyed listener";
  // Past every retransmission timer: the answered request is not sent again
  // and nothing else goes out.
  Advance(64 * 500);
  EXPECT_TRUE(peer_.ReceiveAll().empty());
  EXPECT_EQ(0, Counted::calls);
}

TEST_F(SipServicesTest, CurrentMessageRule) {
  RequestProcessor proc;
  OptionService o(&proc);
  struct Reader : ResponseListener {
    std::string to, contact;
    void notifyResponse(CommonComponentsBase* c, zuErrorCodes code) override {
      if (code != CC_OPTIONS_SUCCESS) return;
      to = c->GetHeaderValue("t");  // compact form
      const char* ct = c->GetContactAddress();
      contact = ct ? ct : "";
    }
  } reader;
  o.SetResponseListener(&reader);
  ASSERT_EQ(0, o.Open(SetupString().c_str()));
  EXPECT_EQ(nullptr, o.GetHeaderValue("Call-ID"));  // nothing yet
  ASSERT_EQ(0, o.OptionEx());
  // 1. The message under construction.
  const char* call_id = o.GetHeaderValue("Call-ID");
  ASSERT_NE(nullptr, call_id);
  std::string id = call_id;
  EXPECT_NE(0, o.SetHeader("Call-ID", "forged"));
  EXPECT_NE(0, o.SetHeader("Subject", "a\r\nInjected: 1"));
  EXPECT_EQ(0, o.SetHeader("Subject", "hi"));
  EXPECT_STREQ(id.c_str(), call_id);  // a later write keeps handed-out texts
  ASSERT_EQ(0, o.OptionExSend());
  // 4. The last request sent, until something is delivered.
  EXPECT_STREQ(id.c_str(), o.GetHeaderValue("Call-ID"));
  EXPECT_STREQ("hi", o.GetHeaderValue("Subject"));
  EXPECT_NE(0, o.SetHeader("Subject", "late"));  // nothing under construction
  Serve(200, "Contact: <sip:bob@127.0.0.1;gr=urn:uuid:1>;+g.oma.sip-im\n");
  // 3. The delivered message, also after the callback.
  EXPECT_NE(std::string::npos, reader.to.find("tag=peer1"));
  EXPECT_EQ("sip:bob@127.0.0.1;gr=urn:uuid:1", reader.contact);
  EXPECT_EQ(200, o.GetStatusCode(0));
  EXPECT_EQ(nullptr, o.GetHeaderValue("Subject"));
}

TEST_F(SipServicesTest, HandlerReadsRequestThenResponseUnderConstruction) {
  RequestProcessor proc;
  struct Answerer : RequestListener {
    std::vector<std::string> seen;
    void notifyRequest(RequestHandler* h, zuErrorCodes) override {
      seen.push_back(h->GetHeaderValue("Accept-Contact"));
      ASSERT_EQ(0, h->InitResponse(200));
      const char* contact = h->GetHeaderValue("Contact");  // the 2xx to OPTIONS has one
      seen.push_back(contact ? contact : "-");
      std::string extended = std::string(contact) + ";+g.oma.sip-im";
      EXPECT_EQ(0, h->SetHeader("Contact", extended.c_str()));
      EXPECT_EQ(1, h->ZuSendMessage());
      EXPECT_NE(0, h->InitResponse(486));  // already answered
    }
  } answerer;
  proc.SetRequestListener(&answerer);
  ASSERT_EQ(0, proc.Open("CD"));
  ASSERT_EQ(0, proc.Open("sip:5060;type=\"OptionEnabler\"", 10, "OPTIONS"));
  peer_.SendTo(siptest::Fill("OPTIONS sip:alice@127.0.0.1 SIP/2.0\n"
                             "Via: SIP/2.0/UDP [peer];branch=z9hG4bKh1\n"
                             "Max-Forwards: 70\nFrom: <sip:bob@example.org>;tag=b\nTo: <sip:alice@example.org>\n"
                             "Call-ID: h1\nCSeq: 1 OPTIONS\nAccept-Contact: *;+g.3gpp.icsi-ref=\"x\"\n"
                             "Content-Length: 0\n\n",
                             {{"peer", peer_.hostport()}}),
               "127.0.0.1", sip_port_);
  Run();
  ASSERT_EQ(2u, answerer.seen.size());
  EXPECT_EQ("*;+g.3gpp.icsi-ref=\"x\"", answerer.seen[0]);
  EXPECT_EQ(0u, answerer.seen[1].find("<sip:alice@127.0.0.1:"));
  auto r = peer_.Receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(200, r->status());
  EXPECT_NE(std::string::npos, r->Header("Contact")->find("+g.oma.sip-im"));
  EXPECT_FALSE(r->ToTag().empty());
}

struct PubCase {
  const char* name;
  int kind;                  // 0 PUBLISH, 1 un-PUBLISH, 2 refresh, each after a first PUBLISH's 200
  std::vector<int> answers;  // one per request the peer sees; 0 = none
  int code;
  int status;
};
void PrintTo(const PubCase& c, std::ostream* os) { *os << c.name; }

class PublishTable : public SipServicesTest, public ::testing::WithParamInterface<PubCase> {};

TEST_P(PublishTable, Codes) {
  RequestProcessor proc;
  PublishService p(&proc);
  p.SetResponseListener(&log_);
  ASSERT_EQ(0, p.Open(SetupString().c_str()));
  const int kind = GetParam().kind;
  if (kind != 0) {
    ASSERT_EQ(0, p.PublishEx());
    p.SetHeader("Event", "presence");
    p.SetHeader("Expires", "600");
    ASSERT_EQ(0, p.PublishExSend("application/pidf+xml", "<presence/>", "11"));
    Serve(200, "SIP-ETag: e1\nExpires: 600\n");
    log_.items.clear();
    if (kind == 1) {
      ASSERT_EQ(0, p.UnPublishEx());
      ASSERT_EQ(0, p.UnPublishExSend());
    } else {
      ASSERT_EQ(0, p.RefreshEx());
      ASSERT_EQ(0, p.RefreshExSend());
    }
  } else {
    EXPECT_EQ(1, p.RefreshEx()) << "nothing to refresh before a SIP-ETag";
    ASSERT_EQ(0, p.PublishEx());
    p.SetHeader("Event", "presence");
    p.SetHeader("Expires", "60");
    ASSERT_EQ(0, p.PublishExSend("application/pidf+xml", "<presence/>", "11"));
  }
  std::vector<std::unique_ptr<SipMessage>> seen;
  for (int a : GetParam().answers) seen.push_back(Serve(a, a == 423 ? "Min-Expires: 1200\n" : "SIP-ETag: e2\n"));
  Advance(64 * 500);
  ASSERT_EQ(1u, log_.items.size());
  EXPECT_EQ(std::to_string(GetParam().code) + "/" + std::to_string(GetParam().status) + "/PUBLISH", log_.items[0]);
  if (kind != 0) {
    ASSERT_TRUE(seen[0]);
    EXPECT_EQ(kind == 1 ? "0" : "600", *seen[0]->Header("Expires"));
    EXPECT_EQ("e1", *seen[0]->Header("SIP-If-Match"));
    EXPECT_EQ("presence", *seen[0]->Header("Event"));
    EXPECT_TRUE(seen[0]->body().empty());
    EXPECT_EQ(nullptr, seen[0]->Header("Content-Type"));
  }
  if (kind == 2 && GetParam().code == 18) {
    EXPECT_EQ("e2", p.etag()) << "the refresh's SIP-ETag replaces the old";
  }
  if (GetParam().answers.size() == 2) {
    ASSERT_TRUE(seen[1]);
    EXPECT_EQ("1200", *seen[1]->Header("Expires"));
    EXPECT_NE(seen[0]->TopViaBranch(), seen[1]->TopViaBranch());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PublishTable,
    ::testing::Values(PubCase{"Ok", 0, {200}, 16, 200}, PubCase{"Refused", 0, {403}, 17, 403},
                      PubCase{"IntervalTooBriefResentOnce", 0, {423, 200}, 16, 200},
                      PubCase{"TwiceTooBrief", 0, {423, 423}, 17, 423},
                      PubCase{"TimerF", 0, {0}, 140, 408}, PubCase{"UnpublishOk", 1, {200}, 20, 200},
                      PubCase{"UnpublishRefused", 1, {412}, 21, 412},
                      PubCase{"UnpublishTimerF", 1, {0}, 21, 408}, PubCase{"RefreshOk", 2, {200}, 18, 200},
                      PubCase{"RefreshRefused", 2, {412}, 19, 412}, PubCase{"RefreshTimerF", 2, {0}, 19, 408}),
    [](const ::testing::TestParamInfo<PubCase>& i) { return std::string(i.param.name); });

TEST_F(SipServicesTest, SubscribeNotifyBeforeOkThenRefreshInDialog) {
  RequestProcessor proc;
  SubscribeService s(&proc, nullptr);
  s.SetResponseListener(&log_);
  s.SetRequestListener(&log_);
  s.SetSendFinalResponse(0);
  ASSERT_EQ(0, s.Open(SetupString().c_str()));
  ASSERT_EQ(0, s.SubscribeEx(("sip:list@" + peer_.hostport()).c_str(), "presence"));
  s.SetHeader("Expires", "600");
  ASSERT_EQ(0, s.SubscribeExSend());
  Run();
  auto sub = peer_.Receive();
  ASSERT_TRUE(sub);
  EXPECT_EQ("presence", *sub->Header("Event"));
  std::string notify = siptest::Fill(
      "NOTIFY sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP [peer];branch=z9hG4bK[b]\nMax-Forwards: 70\n"
      "From: <sip:list@example.org>;tag=srv\nTo: [to]\nCall-ID: [cid]\nCSeq: [n] NOTIFY\nEvent: presence\n"
      "Subscription-State: [state]\nContact: <sip:srv@[peer]>\nContent-Length: 0\n\n",
      {{"peer", peer_.hostport()}, {"to", *sub->Header("From")}, {"cid", sub->CallId()}});
  // A NOTIFY before the 2xx, then the 2xx.
  peer_.SendTo(siptest::Fill(notify, {{"b", "n1"}, {"n", "1"}, {"state", "active;expires=600"}}), "127.0.0.1",
               sip_port_);
  Run();
  auto notify_answer = peer_.Receive();
  ASSERT_TRUE(notify_answer);
  EXPECT_EQ(200, notify_answer->status());
  peer_.SendTo(Answer(*sub, 200, "Expires: 600\nContact: <sip:srv@" + peer_.hostport() + ">\n"), "127.0.0.1",
               sip_port_);
  Run();
  // A NOTIFY naming another tag is not ours.
  std::string stranger = siptest::Fill(notify, {{"b", "n2"}, {"n", "2"}, {"state", "active"}});
  stranger.replace(stranger.find(";tag=srv"), 8, ";tag=xxx");
  peer_.SendTo(stranger, "127.0.0.1", sip_port_);
  Run();
  auto stranger_answer = peer_.Receive();
  ASSERT_TRUE(stranger_answer);
  EXPECT_EQ(481, stranger_answer->status());
  EXPECT_EQ((std::vector<std::string>{"req30/NOTIFY/active;expires=600", "12/200/SUBSCRIBE"}), log_.items);

  // The refresh comes at 600 - 300 s, inside the dialog; its 2xx raises nothing.
  Advance(299 * 1000);
  EXPECT_FALSE(peer_.Receive());
  Advance(1000);
  auto refresh = peer_.Receive();
  ASSERT_TRUE(refresh);
  EXPECT_EQ("sip:srv@" + peer_.hostport(), refresh->request_uri());
  EXPECT_EQ("srv", refresh->ToTag());
  EXPECT_EQ(sub->CallId(), refresh->CallId());
  EXPECT_EQ("600", *refresh->Header("Expires"));
  peer_.SendTo(Answer(*refresh, 200, "Expires: 600\n"), "127.0.0.1", sip_port_);
  Run();
  EXPECT_EQ(2u, log_.items.size());

  // Terminated: the refresh stops; un-SUBSCRIBE goes in the dialog.
  peer_.SendTo(siptest::Fill(notify, {{"b", "n3"}, {"n", "3"}, {"state", "terminated;reason=timeout"}}),
               "127.0.0.1", sip_port_);
  Run();
  ASSERT_TRUE(peer_.Receive());
  Advance(3600 * 1000);
  EXPECT_FALSE(peer_.Receive());
  EXPECT_EQ("req30/NOTIFY/terminated;reason=timeout", log_.items.back());
}

TEST_F(SipServicesTest, SubscribeFailuresAndUnsubscribe) {
  RequestProcessor proc;
  SubscribeService s(&proc);
  s.SetResponseListener(&log_);
  ASSERT_EQ(0, s.Open(SetupString().c_str()));
  EXPECT_NE(0, s.SubscribeEx(nullptr, "presence"));
  ASSERT_EQ(0, s.SubscribeEx(("sip:x@" + peer_.hostport()).c_str(), "presence"));
  ASSERT_EQ(0, s.SubscribeExSend());
  auto first = Serve(489);
  ASSERT_TRUE(first);
  EXPECT_EQ("3600", *first->Header("Expires"));
  ASSERT_EQ(0, s.SubscribeEx(("sip:x@" + peer_.hostport()).c_str(), "presence"));
  ASSERT_EQ(0, s.SubscribeExSend());
  Serve(0);
  Advance(64 * 500);
  ASSERT_EQ(0, s.SubscribeEx(("sip:x@" + peer_.hostport()).c_str(), "presence"));
  ASSERT_EQ(0, s.SubscribeExSend());
  Serve(200, "Expires: 100\nContact: <sip:x@" + peer_.hostport() + ">\n");
  ASSERT_EQ(0, s.UnSubscribeEx("sip:ignored@example.org", "presence"));
  ASSERT_EQ(0, s.UnSubscribeExSend());
  auto unsub = Serve(200);
  ASSERT_TRUE(unsub);
  EXPECT_EQ("0", *unsub->Header("Expires"));
  EXPECT_EQ("peer1", unsub->ToTag());
  EXPECT_EQ((std::vector<std::string>{"13/489/SUBSCRIBE", "13/408/SUBSCRIBE", "12/200/SUBSCRIBE",
                                      "14/200/SUBSCRIBE"}),
            log_.items);
  s.Close();
}

}  // namespace
}  // namespace vanstack
