// Digest authentication pieces against published values: the RFC 1321 MD5
// test suite, the RFC 2617 worked example, and the challenges that must not
// be answered.
#include <gtest/gtest.h>

#include <string>

#include "SipDigest.h"
#include "SipMessage.h"

namespace vanstack {
namespace {

struct Md5Case {
  const char* input;
  const char* hex;
};

TEST(SipDigest, Md5MatchesTheRfc1321Suite) {
  const Md5Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Md5Case& c : cases) EXPECT_EQ(c.hex, SipMd5Hex(c.input)) << '"' << c.input << '"';
}

TEST(SipDigest, AnswersTheRfc2617Example) {
  auto c = ParseSipDigestChallenge(
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->qop_auth);
  auto a = SipDigestRespond(*c, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, "0a4f113b");
  ASSERT_TRUE(a);
  EXPECT_EQ("Authorization", a->header);
  EXPECT_EQ(
      "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "uri=\"/dir/index.html\", response=\"6629fae49393a05397450978507c4ef1\", algorithm=MD5, "
      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, cnonce=\"0a4f113b\"",
      a->value);
}

TEST(SipDigest, WithoutQopTheRfc2069FormIsUsed) {
  auto c = ParseSipDigestChallenge("Digest realm=\"example.org\", nonce=\"abc\"");
  ASSERT_TRUE(c);
  auto a = SipDigestRespond(*c, "alice", "pw", "REGISTER", "sip:example.org", 1, "ignored");
  ASSERT_TRUE(a);
  // MD5(MD5(alice:example.org:pw) ":" abc ":" MD5(REGISTER:sip:example.org))
  std::string expected =
      SipMd5Hex(SipMd5Hex("alice:example.org:pw") + ":abc:" + SipMd5Hex("REGISTER:sip:example.org"));
  EXPECT_NE(std::string::npos, a->value.find("response=\"" + expected + "\""));
  EXPECT_EQ(std::string::npos, a->value.find("cnonce"));
  EXPECT_EQ(std::string::npos, a->value.find("qop"));
}

struct RefusedCase {
  const char* name;
  const char* value;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedChallenge : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedChallenge, IsNotAnswered) { EXPECT_FALSE(ParseSipDigestChallenge(GetParam().value)); }

INSTANTIATE_TEST_SUITE_P(
    SipDigest, RefusedChallenge,
    ::testing::Values(RefusedCase{"BasicScheme", "Basic realm=\"example.org\""},
                      RefusedCase{"NoNonce", "Digest realm=\"example.org\""},
                      RefusedCase{"NoRealm", "Digest nonce=\"abc\""},
                      RefusedCase{"Sha256", "Digest realm=\"example.org\", nonce=\"abc\", algorithm=SHA-256"},
                      RefusedCase{"Md5Sess", "Digest realm=\"example.org\", nonce=\"abc\", algorithm=MD5-sess"},
                      RefusedCase{"OnlyAuthInt", "Digest realm=\"example.org\", nonce=\"abc\", qop=\"auth-int\""},
                      RefusedCase{"EscapedQuoteInNonce", "Digest realm=\"example.org\", nonce=\"a\\\"b\""},
                      RefusedCase{"UnterminatedQuote", "Digest realm=\"example.org, nonce=\"abc"},
                      RefusedCase{"ControlCharacter", "Digest realm=\"exa\tmple.org\", nonce=\"abc\""},
                      RefusedCase{"CrLfInNonce", "Digest realm=\"example.org\", nonce=\"ab\r\nFrom: x\""}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(SipDigest, OnlyTheRequestedRealmIsPicked) {
  auto r = SipMessage::Parse(
      "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKx\r\nFrom: <sip:a@b>;tag=1\r\n"
      "To: <sip:a@b>;tag=2\r\nCall-ID: c\r\nCSeq: 1 REGISTER\r\n"
      "WWW-Authenticate: Digest realm=\"other.example\", nonce=\"n1\"\r\n"
      "WWW-Authenticate: Digest realm=\"Example.ORG\", nonce=\"n2\", stale=TRUE\r\n"
      "Content-Length: 0\r\n\r\n");
  ASSERT_TRUE(r);
  bool foreign = false;
  auto c = FindSipDigestChallenge(*r, "example.org", &foreign);
  ASSERT_TRUE(c);
  EXPECT_EQ("n2", c->nonce);
  EXPECT_TRUE(c->stale);
  EXPECT_FALSE(c->proxy);
  EXPECT_FALSE(FindSipDigestChallenge(*r, "third.example", &foreign));
  EXPECT_TRUE(foreign);
}

}  // namespace
}  // namespace vanstack
