// Request processors: application strings, Accept-Contact matching, and
// the routing of out-of-dialog requests (method processors, first opened
// wins, fallbacks after every tag, 488 for no match).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SipHeaderList.h"
#include "SipStack.h"
#include "reserve.h"
#include "sip_test_support.h"

namespace vanstack {
namespace {

struct MatchCase {
  const char* name;
  const char* app;
  const char* accept_contact;  // header value
  bool match;
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class MatchTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTable, AcceptContact) {
  SipAppString s;
  ASSERT_TRUE(ParseSipAppString(GetParam().app, 0, nullptr, &s));
  SipHeaderList h;
  h.Add("Accept-Contact", GetParam().accept_contact);
  EXPECT_EQ(GetParam().match, SipAcceptContactMatches(h.Values("Accept-Contact"), s));
}

const char kIari[] = "sip:5060;type=\"+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.dp\"\"";
const char kIcsi[] = "sip:5060;type=\"+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"\"";

INSTANTIATE_TEST_SUITE_P(
    Tags, MatchTable,
    ::testing::Values(
        MatchCase{"BareTag", "sip:5060;type=\"+g.oma.sip-im\"", "*;+g.oma.sip-im", true},
        MatchCase{"BareTagExplicitRequire", "sip:5060;type=\"+g.oma.sip-im\"", "*;+g.oma.sip-im;explicit;require",
                  true},
        MatchCase{"NameCaseInsensitive", "sip:5060;type=\"+g.oma.SIP-IM\"", "*;+G.OMA.sip-im", true},
        MatchCase{"OtherTag", "sip:5060;type=\"+g.oma.sip-im\"", "*;+g.oma.sip-im-other", false},
        MatchCase{"TagInDisplayNameIgnored", "sip:5060;type=\"+g.oma.sip-im\"", "\"+g.oma.sip-im\" <sip:x@y>", false},
        MatchCase{"NestedQuotes", kIari, "*;+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.dp\"", true},
        MatchCase{"NestedQuotesWrongValue", kIari, "*;+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft\"",
                  false},
        MatchCase{"PercentEncodedIari", kIari,
                  "*;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.dp\";explicit", true},
        MatchCase{"PercentEncodedIcsi", kIcsi,
                  "*;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.session\";require;explicit",
                  true},
        MatchCase{"ValueList", kIari,
                  "*;+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft,"
                  "urn:urn-7:3gpp-application.ims.iari.rcse.dp\"",
                  true},
        MatchCase{"SecondAcceptContactValue", kIcsi,
                  "*;+g.oma.sip-im, *;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.session\"", true},
        MatchCase{"ValueRequiredButAbsent", kIari, "*;+g.3gpp.iari-ref", false},
        MatchCase{"EmptyTagMatchesNothing", "sip:5060;type=\"\"", "*;+g.oma.sip-im", false},
        MatchCase{"BareNameMatchesNothing", "PresenceEnabler", "*;+g.oma.sip-im;PresenceEnabler", false}),
    [](const ::testing::TestParamInfo<MatchCase>& i) { return std::string(i.param.name); });

TEST(SipAppString, TagOfNestedFormKeepsInnerQuotes) {
  SipAppString s;
  ASSERT_TRUE(ParseSipAppString(kIari, 0, nullptr, &s));
  EXPECT_TRUE(s.sip);
  EXPECT_EQ(5060, s.port);
  EXPECT_EQ("+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.dp\"", s.tag);
  EXPECT_EQ("+g.3gpp.iari-ref", s.tag_name);
  EXPECT_EQ("urn:urn-7:3gpp-application.ims.iari.rcse.dp", s.tag_value);
  EXPECT_FALSE(ParseSipAppString(nullptr, 0, nullptr, &s));
  EXPECT_FALSE(ParseSipAppString("", 0, nullptr, &s));
}

// Records notifyRequest calls as "<processor>:<code>:<method>".
struct Recorder : RequestListener {
  std::string name;
  std::vector<std::string>* log = nullptr;
  int answer = 200;
  void notifyRequest(RequestHandler* h, zuErrorCodes code) override {
    log->push_back(name + ":" + std::to_string(code) + ":" + h->GetMethod());
    if (answer && h->InitResponse(answer) == 0) h->ZuSendMessage();
  }
};

class SipRoutingTest : public siptest::SipKitTest {
 protected:
  std::string Request(const std::string& method, const std::string& extra, const std::string& branch) {
    return siptest::Fill(method + " sip:alice@127.0.0.1:[port] SIP/2.0\n"
                         "Via: SIP/2.0/UDP [peer];branch=z9hG4bK[branch];rport\n"
                         "Max-Forwards: 70\n"
                         "From: <sip:bob@example.org>;tag=b1\n"
                         "To: <sip:alice@example.org>\n"
                         "Call-ID: [branch]@peer\n"
                         "CSeq: 1 " + method + "\n" + extra + "Content-Length: 0\n\n",
                         {{"port", std::to_string(sip_port_)}, {"peer", peer_.hostport()}, {"branch", branch}});
  }
  int Exchange(const std::string& text) {
    peer_.SendTo(text, "127.0.0.1", sip_port_);
    Run();
    auto r = peer_.Receive();
    return r ? r->status() : 0;
  }
  siptest::SipUdpPeer peer_;
  std::vector<std::string> log_;
};

TEST_F(SipRoutingTest, MethodProcessorFirstOpenedAnd488) {
  RequestProcessor im, cd, late;
  Recorder rim, rcd, rlate;
  rim.name = "im", rcd.name = "cd", rlate.name = "late";
  rim.log = rcd.log = rlate.log = &log_;
  im.SetRequestListener(&rim);
  cd.SetRequestListener(&rcd);
  late.SetRequestListener(&rlate);
  ASSERT_EQ(0, im.Open("sip:5060;type=\"+g.oma.sip-im\""));
  ASSERT_EQ(0, im.Open("sip:5060;type=\"+g.oma.sip-im\""));  // again: no change
  ASSERT_EQ(0, cd.Open("sip:5060;type=\"OptionEnabler\"", 10, "OPTIONS"));
  ASSERT_EQ(0, late.Open("sip:5060;type=\"+g.oma.sip-im\""));
  ASSERT_EQ(1u, im.opened().size());

  EXPECT_EQ(200, Exchange(Request("MESSAGE", "Accept-Contact: *;+g.oma.sip-im\n", "m1")));
  EXPECT_EQ(200, Exchange(Request("OPTIONS", "Accept-Contact: *;+g.oma.sip-im\n", "o1")));
  EXPECT_EQ(488, Exchange(Request("MESSAGE", "Accept-Contact: *;+g.other\n", "m2")));
  EXPECT_EQ(488, Exchange(Request("MESSAGE", "", "m3")));
  im.Close(const_cast<char*>("+g.oma.sip-im"));
  EXPECT_EQ(200, Exchange(Request("MESSAGE", "Accept-Contact: *;+g.oma.sip-im\n", "m4")));
  EXPECT_EQ((std::vector<std::string>{"im:33:MESSAGE", "cd:79:OPTIONS", "late:33:MESSAGE"}), log_);
}

// A fallback of a method takes only what every method processor and every
// tag left: a tagged MESSAGE still reaches its tag's processor, whichever
// was opened first, and an OPTIONS fallback does not take a MESSAGE.
TEST_F(SipRoutingTest, FallbackTakesOnlyWhatNoTagTook) {
  RequestProcessor sm, chat, options;
  Recorder rsm, rchat, roptions;
  rsm.name = "sm", rchat.name = "chat", roptions.name = "options";
  rsm.log = rchat.log = roptions.log = &log_;
  sm.SetRequestListener(&rsm);
  chat.SetRequestListener(&rchat);
  options.SetRequestListener(&roptions);
  // An empty tag, as a short-code service opens: by itself it matches nothing.
  ASSERT_EQ(0, sm.Open("sip:5060;type=\"\""));
  ASSERT_EQ(0, sm.Open("sip:5060;type=\"\"", ZU_PROCESSOR_OPEN_FALLBACK, "MESSAGE"));
  ASSERT_EQ(0, sm.Open("sip:5060;type=\"\"", ZU_PROCESSOR_OPEN_FALLBACK, "MESSAGE"));  // again: no change
  ASSERT_EQ(2u, sm.opened().size());
  ASSERT_EQ(0, chat.Open("sip:5060;type=\"+g.oma.sip-im\""));
  ASSERT_EQ(0, options.Open("sip:5060;type=\"Other\"", ZU_PROCESSOR_OPEN_FALLBACK, "OPTIONS"));

  EXPECT_EQ(200, Exchange(Request("MESSAGE", "", "f1")));
  EXPECT_EQ(200, Exchange(Request("MESSAGE", "Accept-Contact: *;+g.other\n", "f2")));
  EXPECT_EQ(200, Exchange(Request("MESSAGE", "Accept-Contact: *;+g.oma.sip-im\n", "f3")));
  EXPECT_EQ(200, Exchange(Request("OPTIONS", "", "f4")));
  EXPECT_EQ(488, Exchange(Request("SUBSCRIBE", "Event: presence\n", "f5")));
  sm.Close(nullptr);
  EXPECT_EQ(488, Exchange(Request("MESSAGE", "", "f6")));
  EXPECT_EQ((std::vector<std::string>{"sm:33:MESSAGE", "sm:33:MESSAGE", "chat:33:MESSAGE", "options:79:OPTIONS"}),
            log_);
}

TEST_F(SipRoutingTest, OrderOfChecksAndSafetyNet) {
  RequestProcessor p;
  Recorder r;
  r.name = "p";
  r.log = &log_;
  r.answer = 0;  // leaves requests unanswered: the framework answers 500
  p.SetRequestListener(&r);
  ASSERT_EQ(0, p.Open("sip:5060;type=\"+g.oma.sip-im\""));
  std::string no_call_id = Request("MESSAGE", "Accept-Contact: *;+g.oma.sip-im\n", "v1");
  no_call_id.erase(no_call_id.find("Call-ID"), no_call_id.find("CSeq") - no_call_id.find("Call-ID"));
  EXPECT_EQ(400, Exchange(no_call_id));
  std::string unknown_dialog = Request("MESSAGE", "Accept-Contact: *;+g.oma.sip-im\n", "d1");
  unknown_dialog.replace(unknown_dialog.find("To: <sip:alice@example.org>"), 27, "To: <sip:alice@example.org>;tag=zz");
  EXPECT_EQ(481, Exchange(unknown_dialog));
  std::string bad_scheme = Request("MESSAGE", "", "u1");
  bad_scheme.replace(bad_scheme.find("sip:alice"), 3, "xyz");
  EXPECT_EQ(416, Exchange(bad_scheme));
  EXPECT_EQ(500, Exchange(Request("MESSAGE", "Accept-Contact: *;+g.oma.sip-im\n", "s1")));
  EXPECT_EQ(std::vector<std::string>{"p:33:MESSAGE"}, log_);
  // An out-of-dialog handler is destroyed when its callback returns.
  auto* stack = SipStack::Existing();
  ASSERT_NE(nullptr, stack);
  EXPECT_EQ(0u, stack->handler_count());
}

// With an outbound proxy, only its address may send requests: the rest is
// dropped without an answer, even when malformed.
class SipTrustedSourceTest : public SipRoutingTest {
 protected:
  void Configure() override { zuDplTestSetSetting("sip.outbound_proxy", (proxy_.Text() + ":5060").c_str()); }
  // Nothing is sent to it; reserved all the same, so that no other test's
  // socket is ever on the trusted address.
  testnet::ReservedAddress proxy_;
};

TEST_F(SipTrustedSourceTest, RequestsFromOtherAddressesAreDropped) {
  RequestProcessor p;
  Recorder r;
  r.name = "p";
  r.log = &log_;
  p.SetRequestListener(&r);
  ASSERT_EQ(0, p.Open("sip:5060;type=\"+g.oma.sip-im\""));
  EXPECT_EQ(0, Exchange(Request("MESSAGE", "Accept-Contact: *;+g.oma.sip-im\n", "t1")));
  std::string no_call_id = Request("MESSAGE", "", "t2");
  no_call_id.erase(no_call_id.find("Call-ID"), no_call_id.find("CSeq") - no_call_id.find("Call-ID"));
  EXPECT_EQ(0, Exchange(no_call_id));
  EXPECT_TRUE(log_.empty());
  // Outgoing requests carry the pre-loaded route.
  auto* stack = SipStack::Existing();
  ASSERT_NE(nullptr, stack);
  EXPECT_EQ("<sip:" + proxy_.Text() + ":5060;lr>", stack->PreloadedRoute());
  EXPECT_FALSE(stack->Trusted(*SipAddr::Numeric("127.0.0.1", 5060)));
  EXPECT_TRUE(stack->Trusted(*SipAddr::Numeric(proxy_.Text(), 40000)));
}

}  // namespace
}  // namespace vanstack
