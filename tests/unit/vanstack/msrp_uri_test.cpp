/*
 * Checks the text forms the MSRP code reads and writes: URLs and path lists, Byte-Range values and
 * status values. The tests are mostly tables of inputs, with valid ones parsed, compared field by
 * field and often written back, and malformed ones expected to yield an empty result. Parsing is
 * strict, so stray spaces, out-of-range numbers and control characters refuse the whole text. The
 * cases are independent and share no state.
 */
#include <gtest/gtest.h>

#include "MsrpByteRange.h"
#include "MsrpStatus.h"
#include "MsrpUri.h"

using vanstack::MsrpByteRange;
using vanstack::MsrpStatus;
using vanstack::MsrpUri;

TEST(MsrpUri, ParsesTheParts) {
  // The host keeps its letter case, since case is ignored only when URLs are compared. The first
  // parameter after the session id is the transport and is kept apart from params.
  auto u = MsrpUri::Parse("msrps://bob@Biloxi.Example.com:12763/kjhd37s2s20w2a;tcp;foo=bar");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->secure);
  EXPECT_EQ(u->userinfo, "bob");
  EXPECT_EQ(u->host, "Biloxi.Example.com");
  EXPECT_FALSE(u->ipv6);
  EXPECT_EQ(u->port, 12763);
  EXPECT_EQ(u->sessionId, "kjhd37s2s20w2a");
  EXPECT_EQ(u->transport, "tcp");
  EXPECT_EQ(u->params, std::vector<std::string>{"foo=bar"});

  // The brackets mark an IPv6 literal and are not part of host. A slash inside the session id does
  // not end it.
  auto v6 = MsrpUri::Parse("msrp://[2001:db8::1]:2855/a+b=c/d;tcp");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->ipv6);
  EXPECT_EQ(v6->host, "2001:db8::1");
  EXPECT_EQ(v6->sessionId, "a+b=c/d");
}

TEST(MsrpUri, WritesTcpWhenTransportIsMissing) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"msrp://10.0.0.1:30001/abc-1", "msrp://10.0.0.1:30001/abc-1;tcp"},
      {"msrp://10.0.0.1:30001/abc-1;tcp", "msrp://10.0.0.1:30001/abc-1;tcp"},
      {"MSRP://[::1]:7/s", "msrp://[::1]:7/s;tcp"},
      {"msrps://h/s;TCP;x", "msrps://h/s;TCP;x"},
  };
  for (const auto& c : cases) {
    auto u = MsrpUri::Parse(c.in);
    ASSERT_TRUE(u) << c.in;
    // Writing back lowers the scheme but keeps the transport as it was spelt, and a missing port
    // stays missing. Only an absent transport is filled in.
    EXPECT_EQ(u->ToString(), c.out);
  }
}

TEST(MsrpUri, RefusesMalformed) {
  const char* bad[] = {
      "",
      "sip://host:5060/s;tcp",
      "msrp:/host:1/s;tcp",
      "msrp://:1/s;tcp",             // no host
      "msrp://host:/s;tcp",          // empty port
      "msrp://host:65536/s;tcp",     // port out of range
      "msrp://host:12a/s;tcp",
      "msrp://host:1/;tcp",          // empty session id
      "msrp://host:1/s s;tcp",
      "msrp://host:1/s;",            // empty transport
      "msrp://host:1/s;t-p",         // transport is alphanumeric
      "msrp://host:1/s;tcp;=x",
      "msrp://[::1:1/s;tcp",         // unclosed literal
      "msrp://[not-v6]:1/s;tcp",
      "msrp://[::1]x:1/s;tcp",
      "msrp://ho%2/s;tcp",           // short escape
      "msrp://ho\r\nst:1/s;tcp",
      "msrp://host:1/s\x01;tcp",
  };
  for (const char* b : bad) EXPECT_FALSE(MsrpUri::Parse(b)) << b;
  // The session id alone is kMaxLength long. With 11 characters before it and 4 after, the URL is
  // 15 over the limit.
  EXPECT_FALSE(MsrpUri::Parse("msrp://h:1/" + std::string(MsrpUri::kMaxLength, 'a') + ";tcp"));
}

TEST(MsrpUri, ParsesPathLists) {
  auto p = MsrpUri::ParsePath("msrp://relay.example.com:2855/r1;tcp msrp://bob.example.com:8888/9di4eae923wzd;tcp");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[1].sessionId, "9di4eae923wzd");
  EXPECT_FALSE(MsrpUri::ParsePath(""));
  // Exactly one space separates two URLs. A second space, or one at the end, would leave an empty
  // entry, and that refuses the whole list.
  EXPECT_FALSE(MsrpUri::ParsePath("msrp://a:1/s;tcp  msrp://b:1/s;tcp"));
  EXPECT_FALSE(MsrpUri::ParsePath("msrp://a:1/s;tcp "));
}

TEST(MsrpUri, ComparesAsSessionEnds) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"msrp://Host.Example.COM:7/abc;tcp", "MSRP://host.example.com:7/abc;tcp", true},
      {"msrp://host:7/abc", "msrp://host:7/abc;tcp", true},          // transport ignored
      {"msrp://host:7/abc;tcp", "msrp://host:7/abc;sctp", true},
      {"msrp://alice@host:7/abc;tcp", "msrp://host:7/abc;tcp", true},  // userinfo ignored
      {"msrp://h%41st:7/abc;tcp", "msrp://hast:7/abc;tcp", true},     // escapes decoded
      {"msrp://[2001:DB8::1]:7/a;tcp", "msrp://[2001:db8:0:0:0:0:0:1]:7/a;tcp", true},
      {"msrp://host:7/abc;tcp", "msrp://host:7/ABC;tcp", false},     // session id exact
      {"msrp://host:7/abc;tcp", "msrp://host:8/abc;tcp", false},
      {"msrp://host:7/abc;tcp", "msrp://host/abc;tcp", false},       // port in one only
      {"msrp://host:7/abc;tcp", "msrps://host:7/abc;tcp", false},
      {"msrp://host:7/abc;tcp", "msrp://host:7;tcp", false},         // no session in one
      {"msrp://host:7/abc;tcp", "msrp://other:7/abc;tcp", false},
      {"msrp://[::1]:7/a;tcp", "msrp://127.0.0.1:7/a;tcp", false},
  };
  for (const auto& c : cases) {
    auto a = MsrpUri::Parse(c.a);
    auto b = MsrpUri::Parse(c.b);
    // Both sides must parse, so that a false result below comes from the comparison and not from a
    // bad URL.
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(MsrpUri::Equivalent(*a, *b), c.same) << c.a << " / " << c.b;
    // The comparison must not depend on which side is the local one, so each pair is also tried
    // the other way round.
    EXPECT_EQ(MsrpUri::Equivalent(*b, *a), c.same) << c.b << " / " << c.a;
  }
}

TEST(MsrpByteRange, ParsesAndFormats) {
  struct Case {
    const char* text;
    uint64_t start;
    // Empty stands for the * in the text, which is different from a value of 0.
    std::optional<uint64_t> end;
    std::optional<uint64_t> total;
  } cases[] = {
      {"1-25/25", 1, 25, 25},
      {"1-*/*", 1, std::nullopt, std::nullopt},
      {"65537-131072/*", 65537, 131072, std::nullopt},
      {"11-*/20", 11, std::nullopt, 20},
      {"1-0/0", 1, 0, 0},  // the empty message
      {"18446744073709551615-18446744073709551615/18446744073709551615", UINT64_MAX, UINT64_MAX,
       UINT64_MAX},
  };
  for (const auto& c : cases) {
    auto r = MsrpByteRange::Parse(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->start, c.start);
    EXPECT_EQ(r->end, c.end);
    EXPECT_EQ(r->total, c.total);
    // Each text must come back unchanged, including the largest 64-bit value, which a signed or
    // narrower type would lose.
    EXPECT_EQ(r->ToString(), c.text);
  }
}

TEST(MsrpByteRange, RefusesMalformedAndInconsistent) {
  const char* bad[] = {"", "1-5", "1/5", "0-5/5", "6-4/9", "1-6/5", "7-*/5", "*-5/5", "1-5/x",
                       "1 -5/5", "+1-5/5", "1-5/5/5", "18446744073709551616-1/*", "1--5/5"};
  for (const char* b : bad) EXPECT_FALSE(MsrpByteRange::Parse(b)) << b;
}

TEST(MsrpStatus, ParsesAndFormats) {
  auto s = MsrpStatus::Parse("000 200 OK");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ns, 0);
  EXPECT_EQ(s->code, 200);
  EXPECT_EQ(s->reason, "OK");
  EXPECT_EQ(s->ToString(), "000 200 OK");
  // The reason is optional, and without it no trailing space is written.
  auto bare = MsrpStatus::Parse("000 413");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->code, 413);
  EXPECT_EQ(bare->ToString(), "000 413");

  // The namespace and the code are exactly three digits each, with single spaces between the
  // parts.
  const char* bad[] = {"", "200 OK", "000 20", "000  200", "0000 200", "000 200OK", "000 2x0",
                       "000 200 O\nK"};
  for (const char* b : bad) EXPECT_FALSE(MsrpStatus::Parse(b)) << b;
  // A status that cannot be written as a valid line gives an empty string: 1000 does not fit three
  // digits, and a line break in the reason would split the line.
  EXPECT_EQ((MsrpStatus{0, 1000, ""}).ToString(), "");
  EXPECT_EQ((MsrpStatus{0, 200, "a\r\nb"}).ToString(), "");
}
