// Reading received SIP messages, validating them, and writing outgoing ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipMessage.h"
#include "SipUri.h"
#include "SipValidator.h"

namespace vanstack {
namespace {

std::string Crlf(std::string text) {
  // Test texts are written with \n; the wire has CRLF.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

const char kInvite[] =
    "INVITE sip:bob@example.org SIP/2.0\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK776asdhds;rport\n"
    "v: SIP/2.0/TCP 10.0.0.2;branch=z9hG4bKnashds8\n"
    "Max-Forwards: 70\n"
    "To: Bob <sip:bob@example.org>\n"
    "f: \"Alice, A.\" <sip:alice@example.org>;tag=1928301774\n"
    "i: a84b4c76e66710@pc33.example.org\n"
    "CSeq: 314159 INVITE\n"
    "m: \"Al, the <first>\" <sip:alice@10.0.0.1;gr=urn:uuid:1>;+g.oma.sip-im, <sip:alice@10.0.0.9>;q=0.5\n"
    "Subject: folded\n"
    "  across\n"
    "\tlines\n"
    "k: 100rel, timer\n"
    "c: application/sdp\n"
    "l: 4\n"
    "\n"
    "v=0\n";

TEST(SipMessageRead, KeepsRawHeadersAndStructure) {
  std::string text = Crlf(kInvite);
  SipReadError err;
  auto m = SipMessage::Parse(text, &err);
  ASSERT_TRUE(m);
  EXPECT_EQ(err, SipReadError::kNone);
  EXPECT_EQ(m->parse_error(), SipReadError::kNone);
  ASSERT_TRUE(m->IsRequest());
  EXPECT_EQ(m->method(), "INVITE");
  EXPECT_EQ(m->request_uri(), "sip:bob@example.org");

  // Names as received, in order; compact forms found by long name and back.
  ASSERT_EQ(m->headers().size(), 12u);
  EXPECT_EQ(m->headers().at(1).name, "v");
  EXPECT_EQ(m->headers().Count("VIA"), 2u);
  ASSERT_TRUE(m->Header("via", 1));
  EXPECT_EQ(*m->Header("via", 1), "SIP/2.0/TCP 10.0.0.2;branch=z9hG4bKnashds8");
  EXPECT_EQ(m->Header("Via", 2), nullptr);
  EXPECT_EQ(*m->Header("call-id"), "a84b4c76e66710@pc33.example.org");
  EXPECT_EQ(*m->Header("I"), "a84b4c76e66710@pc33.example.org");
  EXPECT_EQ(*m->Header("Subject"), "folded across lines");
  EXPECT_EQ(*m->Header("Contact"),
            "\"Al, the <first>\" <sip:alice@10.0.0.1;gr=urn:uuid:1>;+g.oma.sip-im, "
            "<sip:alice@10.0.0.9>;q=0.5");

  // Comma lists split outside quotes and brackets; single-valued headers not.
  std::vector<std::string> contacts = m->headers().Values("Contact");
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0], "\"Al, the <first>\" <sip:alice@10.0.0.1;gr=urn:uuid:1>;+g.oma.sip-im");
  EXPECT_EQ(contacts[1], "<sip:alice@10.0.0.9>;q=0.5");
  EXPECT_EQ(m->headers().Values("Supported"), (std::vector<std::string>{"100rel", "timer"}));
  EXPECT_EQ(m->headers().Values("From").size(), 1u);
  EXPECT_EQ(SipUri::AddressOf(*m->Header("Contact")), "sip:alice@10.0.0.1;gr=urn:uuid:1");

  // The structured view and the body.
  EXPECT_EQ(m->CallId(), "a84b4c76e66710@pc33.example.org");
  EXPECT_EQ(m->FromTag(), "1928301774");
  EXPECT_EQ(m->ToTag(), "");
  EXPECT_EQ(m->TopViaBranch(), "z9hG4bK776asdhds");
  uint32_t cseq = 0;
  std::string method;
  ASSERT_TRUE(m->CSeq(&cseq, &method));
  EXPECT_EQ(cseq, 314159u);
  EXPECT_EQ(method, "INVITE");
  EXPECT_EQ(m->body(), "v=0\r");  // Content-Length cuts the body
  EXPECT_EQ(ValidateSipMessage(*m, SipTransport::kUdp).action, SipVerdict::kAccept);
}

TEST(SipMessageRead, ResponseAndUnreadableTexts) {
  auto r = SipMessage::Parse(Crlf("SIP/2.0 180 Ringing Now\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\n"
                                  "To: <sip:b@h>;tag=x\nFrom: <sip:a@h>;tag=y\nCall-ID: c\n"
                                  "CSeq: 1 INVITE\nContent-Length: 0\n\n"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->IsRequest());
  EXPECT_EQ(r->status(), 180);
  EXPECT_EQ(r->reason(), "Ringing Now");
  EXPECT_EQ(r->ToTag(), "x");
  EXPECT_EQ(ValidateSipMessage(*r, SipTransport::kTcp).action, SipVerdict::kAccept);

  struct Case {
    std::string text;
    SipReadError error;
  } cases[] = {
      {"", SipReadError::kNoStartLine},
      {"INVITE sip:a@b SIP/2.0", SipReadError::kNoStartLine},       // no line end
      {"INVITE  sip:a@b SIP/2.0\r\n\r\n", SipReadError::kNoStartLine},
      {"INVITE sip:a@b SIP/3.0\r\n\r\n", SipReadError::kNoStartLine},
      {"SIP/2.0 99 Low\r\n\r\n", SipReadError::kNoStartLine},
      {"SIP/2.0 2000 OK\r\n\r\n", SipReadError::kNoStartLine},
      {"IN\"VITE sip:a@b SIP/2.0\r\n\r\n", SipReadError::kNoStartLine},
      {std::string(kSipMaxMessageSize + 1, 'x'), SipReadError::kTooLarge},
  };
  for (const Case& c : cases) {
    SipReadError err = SipReadError::kNone;
    EXPECT_EQ(SipMessage::Parse(c.text, &err), nullptr) << c.text.substr(0, 40);
    EXPECT_EQ(err, c.error) << c.text.substr(0, 40);
  }
}

// A request in which one line is replaced, removed or added.
std::string Request(const std::string& replace_name, const std::string& line,
                    const std::string& uri = "sip:bob@example.org") {
  const std::vector<std::pair<std::string, std::string>> base = {
      {"Via", "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK74bf9"},
      {"Max-Forwards", "Max-Forwards: 70"},
      {"From", "From: <sip:alice@example.org>;tag=9fxced76sl"},
      {"To", "To: <sip:bob@example.org>"},
      {"Call-ID", "Call-ID: 3848276298220188511@example.org"},
      {"CSeq", "CSeq: 1 MESSAGE"},
  };
  std::string text = "MESSAGE " + uri + " SIP/2.0\r\n";
  bool replaced = false;
  for (const auto& [name, l] : base) {
    if (name == replace_name) {
      replaced = true;
      if (!line.empty()) text += line + "\r\n";
    } else {
      text += l + "\r\n";
    }
  }
  if (!replaced && !line.empty()) text += line + "\r\n";
  return text + "Content-Length: 0\r\n\r\n";
}

TEST(SipValidation, RequestVerdicts) {
  struct Case {
    const char* what;
    std::string text;
    SipVerdict::Action action;
    int status;
    std::string unsupported;
  } cases[] = {
      {"valid", Request("", ""), SipVerdict::kAccept, 0, ""},
      {"compact mandatory headers",
       Crlf("MESSAGE sip:b@h SIP/2.0\nv: SIP/2.0/UDP h;branch=z9hG4bK1\nMax-Forwards: 1\n"
            "f: <sip:a@h>;tag=1\nt: <sip:b@h>\ni: x@h\nCSeq: 2 MESSAGE\nl: 0\n\n"),
       SipVerdict::kAccept, 0, ""},
      {"upper-case name, space before colon, empty value",
       Request("Call-ID", "CALL-ID : 3848@example.org\r\nSubject:"), SipVerdict::kAccept, 0, ""},
      {"missing Call-ID", Request("Call-ID", ""), SipVerdict::kReject, 400, ""},
      {"missing Via", Request("Via", ""), SipVerdict::kReject, 400, ""},
      {"missing From", Request("From", ""), SipVerdict::kReject, 400, ""},
      {"missing To", Request("To", ""), SipVerdict::kReject, 400, ""},
      {"missing CSeq", Request("CSeq", ""), SipVerdict::kReject, 400, ""},
      {"missing Max-Forwards", Request("Max-Forwards", ""), SipVerdict::kReject, 400, ""},
      {"two Call-IDs", Request("", "i: other@h"), SipVerdict::kReject, 400, ""},
      {"CSeq method mismatch", Request("CSeq", "CSeq: 1 INVITE"), SipVerdict::kReject, 400, ""},
      {"CSeq not a number", Request("CSeq", "CSeq: x1 MESSAGE"), SipVerdict::kReject, 400, ""},
      {"CSeq over 2^31", Request("CSeq", "CSeq: 2147483648 MESSAGE"), SipVerdict::kReject, 400, ""},
      {"Max-Forwards 0", Request("Max-Forwards", "Max-Forwards: 0"), SipVerdict::kReject, 483, ""},
      {"Max-Forwards 00", Request("Max-Forwards", "Max-Forwards: 00"), SipVerdict::kReject, 483, ""},
      {"Max-Forwards text", Request("Max-Forwards", "Max-Forwards: ten"), SipVerdict::kReject, 400, ""},
      {"tel URI", Request("", "", "tel:+15551234567"), SipVerdict::kAccept, 0, ""},
      {"SIPS URI upper case", Request("", "", "SIPS:bob@example.org"), SipVerdict::kAccept, 0, ""},
      {"http URI", Request("", "", "http://example.org/"), SipVerdict::kReject, 416, ""},
      {"known Require", Request("", "Require: 100rel, Timer"), SipVerdict::kAccept, 0, ""},
      {"unknown Require", Request("", "Require: 100rel, foo, bar\r\nRequire: foo, precondition"),
       SipVerdict::kReject, 420, "foo, bar, precondition"},
      {"line without colon", Request("", "Garbage line"), SipVerdict::kReject, 400, ""},
      {"lone LF in a value", Request("", "Subject: a\nb"), SipVerdict::kReject, 400, ""},
      {"NUL in a value", Request("", std::string("Subject: a\0b", 12)), SipVerdict::kReject, 400, ""},
      {"continuation first",
       Crlf("MESSAGE sip:b@h SIP/2.0\n folded\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\n\n"),
       SipVerdict::kReject, 400, ""},
      {"Content-Length too big", Request("", "Content-Length: 10"), SipVerdict::kReject, 400, ""},
      {"Content-Length not a number", Request("", "l: 1x"), SipVerdict::kReject, 400, ""},
      {"field too long", Request("", "Subject: " + std::string(kSipMaxHeaderFieldSize, 'a')),
       SipVerdict::kReject, 400, ""},
  };
  for (const Case& c : cases) {
    auto m = SipMessage::Parse(c.text);
    ASSERT_TRUE(m) << c.what;
    SipVerdict v = ValidateSipMessage(*m, SipTransport::kUdp);
    EXPECT_EQ(v.action, c.action) << c.what;
    EXPECT_EQ(v.status, c.status) << c.what;
    EXPECT_EQ(v.unsupported, c.unsupported) << c.what;
  }
}

TEST(SipValidation, BoundsAndTransport) {
  // Exactly at the header-count bound is fine; one more is a 400 for a
  // request and a drop for a response, and the routing lines are kept.
  std::string extra;
  for (size_t i = 0; i < kSipMaxHeaderFields - 7; ++i) extra += "X-N: " + std::to_string(i) + "\r\n";
  std::string at_bound = Request("", extra.substr(0, extra.size() - 2));
  auto ok = SipMessage::Parse(at_bound);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->headers().size(), kSipMaxHeaderFields);
  EXPECT_EQ(ValidateSipMessage(*ok, SipTransport::kUdp).action, SipVerdict::kAccept);

  auto over = SipMessage::Parse(Request("", extra + "X-N: last"));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->parse_error(), SipReadError::kTooManyHeaders);
  EXPECT_EQ(ValidateSipMessage(*over, SipTransport::kUdp).status, 400);
  EXPECT_EQ(over->CallId(), "3848276298220188511@example.org");

  std::string response = Crlf("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nTo: <sip:b@h>;tag=1\n"
                              "From: <sip:a@h>;tag=2\nCall-ID: c\nCSeq: 1 MESSAGE\n") +
                         extra + "X-N: 1\r\nX-N: 2\r\nX-N: 3\r\n\r\n";  // 257 fields
  auto r = SipMessage::Parse(response);
  ASSERT_TRUE(r);
  EXPECT_EQ(ValidateSipMessage(*r, SipTransport::kUdp).action, SipVerdict::kDrop);

  // A response without Call-ID is dropped, not answered.
  auto r2 = SipMessage::Parse(Crlf("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\n"
                                   "To: <sip:b@h>;tag=1\nFrom: <sip:a@h>;tag=2\nCSeq: 1 MESSAGE\n\n"));
  ASSERT_TRUE(r2);
  EXPECT_EQ(ValidateSipMessage(*r2, SipTransport::kUdp).action, SipVerdict::kDrop);

  // On TCP Content-Length is mandatory; over UDP the datagram ends the body.
  std::string no_length = Request("", "");
  no_length.erase(no_length.find("Content-Length: 0\r\n"), 19);
  auto nl = SipMessage::Parse(no_length);
  ASSERT_TRUE(nl);
  EXPECT_EQ(ValidateSipMessage(*nl, SipTransport::kUdp).action, SipVerdict::kAccept);
  EXPECT_EQ(ValidateSipMessage(*nl, SipTransport::kTcp).status, 400);
}

TEST(SipMessageWrite, CanonicalBytes) {
  auto m = SipMessage::MakeRequest("MESSAGE", "sip:bob@example.org");
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->headers().Add("Via", "SIP/2.0/TCP 10.0.0.1:5060;branch=z9hG4bKx;rport"));
  ASSERT_TRUE(m->headers().Add("Max-Forwards", "70"));
  ASSERT_TRUE(m->headers().Add("Content-Length", "999"));  // never trusted
  ASSERT_TRUE(m->headers().Add("Accept-Contact", "*"));
  ASSERT_TRUE(m->headers().SetParam("a", 0, "+g.oma.sip-im", std::nullopt));
  ASSERT_TRUE(m->headers().SetParam("Accept-Contact", 0, "explicit", std::nullopt));
  ASSERT_TRUE(m->headers().Add("Contact", "<sip:a@h;transport=tcp>;expires=60"));
  ASSERT_TRUE(m->headers().SetParam("Contact", 0, "EXPIRES", std::string_view("30")));
  ASSERT_TRUE(m->headers().Add("Content-Type", "text/plain"));
  m->SetBody("hi");
  std::string out;
  ASSERT_TRUE(m->Serialize(out));
  EXPECT_EQ(out,
            "MESSAGE sip:bob@example.org SIP/2.0\r\n"
            "Via: SIP/2.0/TCP 10.0.0.1:5060;branch=z9hG4bKx;rport\r\n"
            "Max-Forwards: 70\r\n"
            "Accept-Contact: *;+g.oma.sip-im;explicit\r\n"
            "Contact: <sip:a@h;transport=tcp>;EXPIRES=30\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 2\r\n"
            "\r\n"
            "hi");

  // Set replaces every instance at the place of the first.
  ASSERT_TRUE(m->headers().Set("v", "SIP/2.0/UDP h;branch=z9hG4bKy"));
  EXPECT_EQ(m->headers().Count("Via"), 1u);
  EXPECT_EQ(m->headers().at(0).name, "v");
  EXPECT_EQ(m->headers().Remove("content-type"), 1u);

  auto r = SipMessage::MakeResponse(200, "OK");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->Serialize(out));
  EXPECT_EQ(out, "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n");

  // A written message reads back to the same headers.
  ASSERT_TRUE(m->Serialize(out));
  auto back = SipMessage::Parse(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->headers().size(), m->headers().size());
  EXPECT_EQ(back->body(), "hi");
}

TEST(SipMessageWrite, InjectionRefused) {
  auto m = SipMessage::MakeRequest("MESSAGE", "sip:b@h");
  ASSERT_TRUE(m);
  const std::string bad_values[] = {"a\r\nVia: evil", "a\rb", "a\nb", std::string("a\0b", 3)};
  for (const std::string& v : bad_values) {
    EXPECT_FALSE(m->headers().Add("Subject", v));
    EXPECT_FALSE(m->headers().Set("Subject", v));
  }
  const std::string bad_names[] = {"", "Sub ject", "Subject:", "X\r\nY", "Sü", std::string("A\0", 2)};
  for (const std::string& n : bad_names) EXPECT_FALSE(m->headers().Add(n, "v")) << n;
  ASSERT_TRUE(m->headers().Add("Accept-Contact", "*"));
  EXPECT_FALSE(m->headers().SetParam("Accept-Contact", 0, "p", std::string_view("x\r\ny")));
  EXPECT_FALSE(m->headers().SetParam("Accept-Contact", 0, "a=b", std::nullopt));
  EXPECT_FALSE(m->headers().SetParam("Accept-Contact", 1, "p", std::nullopt));
  EXPECT_EQ(*m->Header("Accept-Contact"), "*");
  EXPECT_EQ(m->headers().size(), 1u);

  // Unchecked appends (the parser's path) still never reach the wire.
  m->headers().AppendUnchecked("Subject", "x\r\nEvil: 1");
  std::string out = "untouched";
  EXPECT_FALSE(m->Serialize(out));
  EXPECT_EQ(out, "untouched");

  EXPECT_EQ(SipMessage::MakeRequest("MES SAGE", "sip:b@h"), nullptr);
  EXPECT_EQ(SipMessage::MakeRequest("MESSAGE", "sip:b@h\r\nVia: x"), nullptr);
  EXPECT_EQ(SipMessage::MakeResponse(200, "OK\r\nVia: x"), nullptr);
  EXPECT_EQ(SipMessage::MakeResponse(99, "Low"), nullptr);
}

TEST(SipUri, SchemesAndAddresses) {
  EXPECT_EQ(SipUri::Scheme("TeL:+1"), "tel");
  EXPECT_EQ(SipUri::Scheme("1sip:x"), "");
  EXPECT_EQ(SipUri::Scheme("sip"), "");
  EXPECT_EQ(SipUri::AddressOf("sip:a@h;expires=5, sip:b@h"), "sip:a@h");
  EXPECT_EQ(SipUri::AddressOf("\"x;<y>\" <sip:a@h;gr>;p"), "sip:a@h;gr");
  EXPECT_EQ(SipUri::AddressOf("<sip:a@h"), std::nullopt);
  EXPECT_EQ(SipUri::AddressOf("  "), std::nullopt);
}

}  // namespace
}  // namespace vanstack
