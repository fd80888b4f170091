#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MsrpParser.h"
#include "MsrpSyntax.h"
#include "MsrpWriter.h"

using namespace vanstack;

namespace {

// What the parser reported for one transaction, with the body pieces
// joined (how the stream was sliced must not matter).
struct Seen {
  MsrpTransaction txn;
  std::string body;
  bool tooLarge = false;
  bool ended = false;
  char flag = 0;
};

struct Outcome {
  std::vector<Seen> txns;
  MsrpParser::Error error = MsrpParser::Error::kNone;
  bool idle = false;
};

Outcome Feed(MsrpParser& p, std::string_view stream, const std::vector<size_t>& cuts) {
  Outcome o;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t to : ends) {
    std::string slice(stream.substr(from, to - from));  // its own buffer, like a recv()
    from = to;
    std::string_view in = slice;
    while (true) {
      MsrpParser::Event ev = p.Next(&in);
      if (ev == MsrpParser::Event::kNeedMore) break;
      if (ev == MsrpParser::Event::kError) {
        o.error = p.error();
        o.idle = p.Idle();
        return o;
      }
      if (ev == MsrpParser::Event::kStart) {
        o.txns.push_back(Seen{p.transaction(), "", false, false, 0});
        continue;
      }
      EXPECT_FALSE(o.txns.empty());
      if (o.txns.empty()) return o;
      Seen& s = o.txns.back();
      EXPECT_FALSE(s.ended);
      if (ev == MsrpParser::Event::kData) {
        EXPECT_FALSE(p.data().empty());
        s.body += p.data();
      } else if (ev == MsrpParser::Event::kTooLarge) {
        s.tooLarge = true;
      } else if (ev == MsrpParser::Event::kEnd) {
        s.ended = true;
        s.flag = static_cast<char>(p.flag());
      }
    }
  }
  o.idle = p.Idle();
  return o;
}

Outcome RunWhole(std::string_view stream, MsrpParser::Limits limits = {}) {
  MsrpParser p(limits);
  return Feed(p, stream, {});
}

Outcome RunBytewise(std::string_view stream, MsrpParser::Limits limits = {}) {
  MsrpParser p(limits);
  std::vector<size_t> cuts;
  for (size_t i = 1; i < stream.size(); ++i) cuts.push_back(i);
  return Feed(p, stream, cuts);
}

void ExpectSameOutcome(const Outcome& a, const Outcome& b, const std::string& what) {
  ASSERT_EQ(a.error, b.error) << what;
  ASSERT_EQ(a.txns.size(), b.txns.size()) << what;
  for (size_t i = 0; i < a.txns.size(); ++i) {
    EXPECT_EQ(a.txns[i].txn.transactionId, b.txns[i].txn.transactionId) << what;
    EXPECT_EQ(a.txns[i].txn.defect, b.txns[i].txn.defect) << what;
    EXPECT_EQ(a.txns[i].body, b.txns[i].body) << what;
    EXPECT_EQ(a.txns[i].flag, b.txns[i].flag) << what;
    EXPECT_EQ(a.txns[i].tooLarge, b.txns[i].tooLarge) << what;
  }
}

// The examples of RFC 4975, with CRLF line ends as on the wire.
std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\r\n"; else out += c;
  }
  return out;
}

const std::string kRfcExchange = Crlf(
    "MSRP a786hjs2 SEND\n"
    "To-Path: msrp://biloxi.example.com:12763/kjhd37s2s20w2a;tcp\n"
    "From-Path: msrp://atlanta.example.com:7654/jshA7weztas;tcp\n"
    "Message-ID: 87652491\n"
    "Byte-Range: 1-25/25\n"
    "Content-Type: text/plain\n"
    "\n"
    "Hey Bob, are you there?\n"
    "-------a786hjs2$\n"
    "MSRP a786hjs2 200 OK\n"
    "To-Path: msrp://atlanta.example.com:7654/jshA7weztas;tcp\n"
    "From-Path: msrp://biloxi.example.com:12763/kjhd37s2s20w2a;tcp\n"
    "-------a786hjs2$\n");

const std::string kRfcChunksAndReport = Crlf(
    "MSRP d93kswow SEND\n"
    "To-Path: msrp://relay.example.com:2855/r83nd9k;tcp msrp://bob.example.com:8888/9di4eae923wzd;tcp\n"
    "From-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\n"
    "Message-ID: 12339sdqwer\n"
    "Byte-Range: 1-16/30\n"
    "Success-Report: yes\n"
    "Failure-Report: no\n"
    "Content-Type: text/html\n"
    "\n"
    "<html><body>Hi \n"
    "-------d93kswow+\n"
    "MSRP op2nc9a SEND\n"
    "To-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\n"
    "From-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\n"
    "Message-ID: 12339sdqwer\n"
    "Byte-Range: 17-30/30\n"
    "Content-Type: text/html\n"
    "\n"
    "</body></html>\n"
    "-------op2nc9a$\n"
    "MSRP dkei38sd REPORT\n"
    "To-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\n"
    "From-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\n"
    "Message-ID: 12339sdqwer\n"
    "Byte-Range: 1-30/30\n"
    "Status: 000 200 OK\n"
    "-------dkei38sd$\n"
    "MSRP 7kd3j2lq SEND\n"
    "To-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\n"
    "From-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\n"
    "Message-ID: 4sd7f8\n"
    "Byte-Range: 1-*/1000\n"
    "Content-Type: image/jpeg\n"
    "\n"
    "partial\n"
    "-------7kd3j2lq#\n");

}  // namespace

TEST(MsrpParser, ReadsTheRfcSendAndItsResponse) {
  Outcome o = RunWhole(kRfcExchange);
  ASSERT_EQ(o.error, MsrpParser::Error::kNone);
  EXPECT_TRUE(o.idle);
  ASSERT_EQ(o.txns.size(), 2u);

  const Seen& send = o.txns[0];
  EXPECT_TRUE(send.txn.Valid()) << send.txn.defect;
  EXPECT_TRUE(send.txn.isRequest);
  EXPECT_EQ(send.txn.method, MsrpMethod::kSend);
  EXPECT_EQ(send.txn.transactionId, "a786hjs2");
  ASSERT_EQ(send.txn.toPath.size(), 1u);
  EXPECT_EQ(send.txn.toPath[0].host, "biloxi.example.com");
  EXPECT_EQ(send.txn.toPath[0].port, 12763);
  EXPECT_EQ(send.txn.toPath[0].sessionId, "kjhd37s2s20w2a");
  EXPECT_EQ(send.txn.fromPath[0].sessionId, "jshA7weztas");
  EXPECT_EQ(send.txn.messageId, "87652491");
  EXPECT_EQ(send.txn.byteRange, (MsrpByteRange{1, 25, 25}));
  EXPECT_EQ(send.txn.contentType, "text/plain");
  EXPECT_TRUE(send.txn.hasBody);
  EXPECT_EQ(send.body, "Hey Bob, are you there?");
  EXPECT_EQ(send.flag, '$');

  const Seen& ok = o.txns[1];
  EXPECT_TRUE(ok.txn.Valid());
  EXPECT_FALSE(ok.txn.isRequest);
  EXPECT_EQ(ok.txn.statusCode, 200);
  EXPECT_EQ(ok.txn.comment, "OK");
  EXPECT_FALSE(ok.txn.hasBody);
  EXPECT_EQ(ok.body, "");
  EXPECT_EQ(ok.flag, '$');
}

TEST(MsrpParser, ReadsChunksReportsAndAborts) {
  Outcome o = RunWhole(kRfcChunksAndReport);
  ASSERT_EQ(o.error, MsrpParser::Error::kNone);
  ASSERT_EQ(o.txns.size(), 4u);
  for (const Seen& s : o.txns) EXPECT_TRUE(s.txn.Valid()) << s.txn.defect;

  EXPECT_EQ(o.txns[0].txn.toPath.size(), 2u);
  EXPECT_EQ(o.txns[0].txn.successReport, MsrpReportMode::kYes);
  EXPECT_EQ(o.txns[0].txn.failureReport, MsrpReportMode::kNo);
  EXPECT_EQ(o.txns[0].body, "<html><body>Hi ");
  EXPECT_EQ(o.txns[0].flag, '+');
  EXPECT_EQ(o.txns[1].body, "</body></html>");
  EXPECT_EQ(o.txns[1].flag, '$');
  EXPECT_EQ(o.txns[1].txn.byteRange, (MsrpByteRange{17, 30, 30}));

  const MsrpTransaction& report = o.txns[2].txn;
  EXPECT_EQ(report.method, MsrpMethod::kReport);
  EXPECT_EQ(report.methodName, "REPORT");
  ASSERT_TRUE(report.status);
  EXPECT_EQ(report.status->code, 200);
  EXPECT_EQ(report.status->reason, "OK");
  EXPECT_FALSE(report.hasBody);

  EXPECT_EQ(o.txns[3].txn.byteRange, (MsrpByteRange{1, std::nullopt, 1000}));
  EXPECT_EQ(o.txns[3].body, "partial");
  EXPECT_EQ(o.txns[3].flag, '#');
}

TEST(MsrpParser, AnySlicingGivesTheSameResult) {
  for (const std::string* stream : {&kRfcExchange, &kRfcChunksAndReport}) {
    Outcome whole = RunWhole(*stream);
    ExpectSameOutcome(whole, RunBytewise(*stream), "byte by byte");
    for (size_t i = 0; i <= stream->size(); ++i) {
      MsrpParser p;
      ExpectSameOutcome(whole, Feed(p, *stream, {i}), "cut at " + std::to_string(i));
    }
  }
}

TEST(MsrpParser, HandsOutTheCallersBytes) {
  MsrpParser p;
  std::string_view in = kRfcExchange;
  const char* begin = in.data();
  const char* end = in.data() + in.size();
  size_t pieces = 0;
  for (MsrpParser::Event ev = p.Next(&in); ev != MsrpParser::Event::kNeedMore; ev = p.Next(&in)) {
    if (ev == MsrpParser::Event::kData) {
      ++pieces;
      EXPECT_GE(p.data().data(), begin);
      EXPECT_LE(p.data().data() + p.data().size(), end);
    }
  }
  EXPECT_EQ(pieces, 1u);
}

TEST(MsrpParser, LookAlikeEndLinesAreBody) {
  const std::string head = Crlf(
      "MSRP abcd1234 SEND\n"
      "To-Path: msrp://b.example.com:1/s2;tcp\n"
      "From-Path: msrp://a.example.com:1/s1;tcp\n"
      "Message-ID: m1\n"
      "Content-Type: text/plain\n"
      "\n");
  const char* bodies[] = {
      "x\r\n-------abcd1235$\r\ny",   // another transaction's id
      "x\r\n-------abcd123$\r\ny",    // a shorter id
      "x\r\n-------abcd1234+5$\r\ny", // "abcd1234+5" is an id of its own
      "x\r\n-------abcd1234$y",       // no CRLF after the flag
      "x\r\n-------abcd1234$\ry",
      "x\r\n-------abcd1234!\r\ny",   // not a flag
      "x\n-------abcd1234$\r\ny",     // bare LF before the dashes
      "-------abcd1234$\r\ny",        // no CRLF before the dashes
      "\r\r\n\r\n------abcd1234$\r\n",
      "\r\n",
      "\r\n\r\n",
      "\r",
      "",
  };
  for (const char* body : bodies) {
    std::string stream = head + body + "\r\n-------abcd1234$\r\n";
    Outcome whole = RunWhole(stream);
    ASSERT_EQ(whole.error, MsrpParser::Error::kNone) << body;
    ASSERT_EQ(whole.txns.size(), 1u) << body;
    EXPECT_EQ(whole.txns[0].body, body);
    EXPECT_EQ(whole.txns[0].flag, '$');
    EXPECT_TRUE(whole.idle);
    ExpectSameOutcome(whole, RunBytewise(stream), body);
  }
}

// A CR that cannot begin this transaction's end line does not cut the
// body: fed whole, the body comes out in as few pieces as the held-back
// candidates allow, and any slicing still gives the same bytes.
TEST(MsrpParser, BodyPiecesRunPastCrsThatCannotEndIt) {
  const std::string head = Crlf(
      "MSRP abcd1234 SEND\n"
      "To-Path: msrp://b.example.com:1/s2;tcp\n"
      "From-Path: msrp://a.example.com:1/s1;tcp\n"
      "Message-ID: m1\n"
      "Content-Type: application/octet-stream\n"
      "\n");
  const std::string end = "\r\n-------abcd1234$\r\n";
  struct Case {
    std::string body;
    size_t pieces;  // kData events when the stream is fed whole
  } cases[] = {
      {"plain", 1},
      {"a\rb\rc\r\r\rd", 1},
      {"a\r\nb\r\n\r\nc\r\n", 1},
      {"\r\r\r", 1},
      {"x\r\n-------abcd1235$\r\ny", 1},     // another id
      {"x\r\n-------abcd123$\r\ny", 1},      // a shorter id
      {"x\r\n-------abcd1234+5$\r\ny", 1},   // a longer id
      {"x\r\n-------abcd1234$y", 1},         // no CRLF after the flag
      {"x\r\n-------abcd1234$\ry", 1},
      {"x\r\n-------abcd1234!\r\ny", 1},     // not a flag
      {"x\r\n------abcd1234$\r\ny", 1},      // six dashes
      {"ab\r", 1},                           // a CR just before the end line
      {"ab\r\r\n", 1},
      {std::string("\0\r\xff\r\n\x80", 6), 1},
      {std::string(5000, '\r'), 1},
  };
  for (const auto& c : cases) {
    std::string stream = head + c.body + end;
    MsrpParser p;
    std::string_view in = stream;
    const char* begin = in.data();
    const char* limit = in.data() + in.size();
    size_t pieces = 0;
    bool ended = false;
    for (MsrpParser::Event ev = p.Next(&in); ev != MsrpParser::Event::kNeedMore; ev = p.Next(&in)) {
      ASSERT_NE(ev, MsrpParser::Event::kError) << c.body;
      if (ev == MsrpParser::Event::kData) {
        ++pieces;
        EXPECT_GE(p.data().data(), begin);  // a view of the caller's slice
        EXPECT_LE(p.data().data() + p.data().size(), limit);
      }
      if (ev == MsrpParser::Event::kEnd) ended = true;
    }
    EXPECT_TRUE(ended) << c.body;
    EXPECT_EQ(pieces, c.pieces) << c.body;
    EXPECT_EQ(p.bodyBytes(), c.body.size()) << c.body;

    Outcome whole = RunWhole(stream);
    ASSERT_EQ(whole.txns.size(), 1u);
    EXPECT_EQ(whole.txns[0].body, c.body);
    ExpectSameOutcome(whole, RunBytewise(stream), "byte by byte: " + c.body);
    for (size_t i = head.size(); i <= stream.size(); ++i) {
      MsrpParser q;
      ExpectSameOutcome(whole, Feed(q, stream, {i}), "cut at " + std::to_string(i) + ": " + c.body);
    }
  }
}

// A body full of near end lines, cut in many ways: the slices may end
// anywhere inside a candidate, and a candidate may fail at any byte.
TEST(MsrpParser, NearEndLinesUnderManySlicings) {
  const std::string head = Crlf(
      "MSRP Qx7-id.01 SEND\n"
      "To-Path: msrp://b.example.com:1/s2;tcp\n"
      "From-Path: msrp://a.example.com:1/s1;tcp\n"
      "Message-ID: m1\n"
      "Content-Type: application/octet-stream\n"
      "\n");
  const std::string term = "\r\n-------Qx7-id.01+\r\n";
  std::string body;
  // Every proper prefix of the end line, and every one-byte corruption of
  // it, each followed by an ordinary byte.
  for (size_t n = 1; n < term.size(); ++n) body += term.substr(0, n) + "z";
  for (size_t i = 0; i < term.size(); ++i) {
    std::string bad = term;
    bad[i] = bad[i] == 'x' ? 'y' : 'x';
    body += bad;
  }
  body += "\r\r\n\r\n-------Qx7-id.01\r\n";
  const std::string next = Crlf(
      "MSRP next0001 SEND\n"
      "To-Path: msrp://b.example.com:1/s2;tcp\n"
      "From-Path: msrp://a.example.com:1/s1;tcp\n"
      "Content-Type: text/plain\n"
      "\n"
      "\n"  // the body: one CRLF
      "\n-------next0001#\n");
  std::string stream = head + body + term + next;
  Outcome whole = RunWhole(stream);
  ASSERT_EQ(whole.error, MsrpParser::Error::kNone);
  ASSERT_EQ(whole.txns.size(), 2u);
  EXPECT_EQ(whole.txns[0].body, body);
  EXPECT_EQ(whole.txns[0].flag, '+');
  EXPECT_EQ(whole.txns[1].body, "\r\n");
  EXPECT_EQ(whole.txns[1].flag, '#');
  EXPECT_TRUE(whole.idle);
  ExpectSameOutcome(whole, RunBytewise(stream), "byte by byte");
  for (size_t step : {2u, 3u, 5u, 7u, 11u, 17u, 19u, 20u, 21u, 64u}) {
    for (size_t offset = 0; offset < step; ++offset) {
      std::vector<size_t> cuts;
      for (size_t i = offset; i < stream.size(); i += step) {
        if (i > 0) cuts.push_back(i);
      }
      MsrpParser p;
      ExpectSameOutcome(whole, Feed(p, stream, cuts),
                        "every " + std::to_string(step) + " from " + std::to_string(offset));
    }
  }
}

// The chunk bound holds for one long piece as for many short ones.
TEST(MsrpParser, ChunkBoundInsideOneLongPiece) {
  const std::string head = Crlf(
      "MSRP big00001 SEND\n"
      "To-Path: msrp://b.example.com:1/s2;tcp\n"
      "From-Path: msrp://a.example.com:1/s1;tcp\n"
      "Message-ID: m1\n"
      "Content-Type: application/octet-stream\n"
      "\n");
  MsrpParser::Limits small;
  small.maxChunkBody = 10;
  small.maxSkippedBody = 64;
  std::string crs;
  for (int i = 0; i < 20; ++i) crs += i % 3 ? 'a' : '\r';
  struct Case {
    std::string body;
    bool ends;  // false: the skipped rest is too long and the stream fails
    MsrpParser::Error error;
  } cases[] = {
      {"0123456789", true, MsrpParser::Error::kNone},
      {crs, true, MsrpParser::Error::kNone},
      {crs + std::string(54, '\r'), true, MsrpParser::Error::kNone},
      {crs + std::string(55, '\r'), false, MsrpParser::Error::kSkippedTooLong},
      {std::string(200, 'z'), false, MsrpParser::Error::kSkippedTooLong},
  };
  for (const auto& c : cases) {
    std::string stream = head + c.body + "\r\n-------big00001$\r\n";
    Outcome whole = RunWhole(stream, small);
    EXPECT_EQ(whole.error, c.error) << c.body;
    ExpectSameOutcome(whole, RunBytewise(stream, small), "byte by byte: " + c.body);
    if (!c.ends) continue;
    ASSERT_EQ(whole.txns.size(), 1u);
    EXPECT_EQ(whole.txns[0].body, c.body.substr(0, 10));
    EXPECT_EQ(whole.txns[0].tooLarge, c.body.size() > 10);
    EXPECT_EQ(whole.txns[0].flag, '$');
  }
}

TEST(MsrpParser, OversizeChunkIsReportedAndSkipped) {
  const std::string head = Crlf(
      "MSRP big00001 SEND\n"
      "To-Path: msrp://b.example.com:1/s2;tcp\n"
      "From-Path: msrp://a.example.com:1/s1;tcp\n"
      "Message-ID: m1\n"
      "Content-Type: application/octet-stream\n"
      "\n");
  const std::string next = Crlf(
      "MSRP next0001 200 OK\n"
      "To-Path: msrp://a.example.com:1/s1;tcp\n"
      "From-Path: msrp://b.example.com:1/s2;tcp\n"
      "-------next0001$\n");
  const uint64_t limit = MsrpParser::Limits{}.maxChunkBody;
  ASSERT_EQ(limit, 2097152u);
  for (uint64_t size : {limit, limit + 1}) {
    std::string stream = head + std::string(size, 'z') + "\r\n-------big00001#\r\n" + next;
    Outcome o = RunWhole(stream);
    ASSERT_EQ(o.error, MsrpParser::Error::kNone);
    ASSERT_EQ(o.txns.size(), 2u);
    EXPECT_EQ(o.txns[0].tooLarge, size > limit);
    EXPECT_EQ(o.txns[0].flag, '#');
    EXPECT_EQ(o.txns[0].body.size(), limit);  // the bytes up to the bound are delivered
    EXPECT_EQ(o.txns[1].txn.statusCode, 200);
  }

  // The data before the bound is delivered, then kTooLarge once, however
  // the stream is sliced.
  MsrpParser::Limits small;
  small.maxChunkBody = 10;
  small.maxSkippedBody = 64;
  std::string stream = head + "0123456789abcdef\r\n-------big00001$\r\n" + next;
  Outcome o = RunBytewise(stream, small);
  ExpectSameOutcome(o, RunWhole(stream, small), "sliced or whole");
  ASSERT_EQ(o.error, MsrpParser::Error::kNone);
  ASSERT_EQ(o.txns.size(), 2u);
  EXPECT_EQ(o.txns[0].body, "0123456789");
  EXPECT_TRUE(o.txns[0].tooLarge);

  // A skipped body that never ends is not followed for ever.
  Outcome endless = RunBytewise(head + std::string(200, 'z'), small);
  EXPECT_EQ(endless.error, MsrpParser::Error::kSkippedTooLong);
}

TEST(MsrpParser, MalformedFramingIsAnError) {
  const std::string paths = Crlf(
      "To-Path: msrp://b.example.com:1/s2;tcp\n"
      "From-Path: msrp://a.example.com:1/s1;tcp\n");
  using E = MsrpParser::Error;
  struct Case {
    std::string stream;
    E error;
  } cases[] = {
      {"msrp abcd SEND\r\n", E::kBadStartLine},
      {"MSRP abcd send\r\n", E::kBadStartLine},
      {"MSRP abcd  SEND\r\n", E::kBadStartLine},
      {"MSRP abcd\r\n", E::kBadStartLine},
      {"MSRP abcd 20\r\n", E::kBadStartLine},
      {"MSRP abcd 2000\r\n", E::kBadStartLine},
      {"MSRP abcd 200 O\x01K\r\n", E::kBadStartLine},
      {"MSRP abcd S3ND\r\n", E::kBadStartLine},
      {"HTTP/1.1 200 OK\r\n", E::kBadStartLine},
      {"\r\n", E::kBadStartLine},
      {"MSRP abc SEND\r\n", E::kBadTransactionId},
      {"MSRP .abc SEND\r\n", E::kBadTransactionId},
      {"MSRP ab_cd SEND\r\n", E::kBadTransactionId},
      {"MSRP " + std::string(33, 'a') + " SEND\r\n", E::kBadTransactionId},
      {"MSRP abcd SEND\n", E::kBadLineEnd},
      {"MSRP ab\rcd SEND\r\n", E::kBadLineEnd},
      {"MSRP abcd SEND " + std::string(9000, 'A'), E::kLineTooLong},
      {"MSRP abcd SEND\r\nTo-Path msrp://b:1/s;tcp\r\n", E::kBadHeaderLine},
      {"MSRP abcd SEND\r\n1To: x\r\n", E::kBadHeaderLine},
      {"MSRP abcd SEND\r\nTo Path: x\r\n", E::kBadHeaderLine},
      {"MSRP abcd SEND\r\n: x\r\n", E::kBadHeaderLine},
      {std::string("MSRP abcd SEND\r\nX-A: a\0b\r\n", 27), E::kBadHeaderLine},
      {"MSRP abcd SEND\r\nX-A: a\x7f\r\n", E::kBadHeaderLine},
      {"MSRP abcd SEND\r\nX-A: a\n", E::kBadLineEnd},
      {"MSRP abcd SEND\r\n" + paths + "-------abce$\r\n", E::kBadEndLine},
      {"MSRP abcd SEND\r\n" + paths + "-------abcd!\r\n", E::kBadEndLine},
      {"MSRP abcd SEND\r\n" + paths + "-------abcd$$\r\n", E::kBadEndLine},
      {"MSRP abcd 200 OK\r\n" + paths + "\r\nbody\r\n-------abcd$\r\n", E::kBodyInResponse},
  };
  for (const auto& c : cases) {
    Outcome whole = RunWhole(c.stream);
    EXPECT_EQ(whole.error, c.error) << c.stream;
    ExpectSameOutcome(whole, RunBytewise(c.stream), c.stream);
  }

  // The error is sticky: valid bytes after it are not parsed.
  MsrpParser p;
  std::string_view bad = "MSRP x SEND\r\n";
  EXPECT_EQ(p.Next(&bad), MsrpParser::Event::kError);
  std::string_view good = kRfcExchange;
  EXPECT_EQ(p.Next(&good), MsrpParser::Event::kError);
  EXPECT_STRNE(MsrpParser::ErrorText(p.error()), "no error");
}

TEST(MsrpParser, HeaderBoundsAreEnforced) {
  MsrpParser::Limits limits;
  limits.maxHeaders = 4;
  limits.maxLineLength = 100;
  limits.maxHeaderBytes = 300;
  const std::string start = "MSRP abcd SEND\r\n";
  auto headers = [](int n, size_t len) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "X-H: " + std::string(len, 'v') + "\r\n";
    return s;
  };
  using E = MsrpParser::Error;
  EXPECT_EQ(RunWhole(start + headers(4, 10) + "-------abcd$\r\n", limits).error, E::kNone);
  EXPECT_EQ(RunWhole(start + headers(5, 10), limits).error, E::kTooManyHeaders);
  EXPECT_EQ(RunWhole(start + headers(1, 95), limits).error, E::kNone);
  EXPECT_EQ(RunWhole(start + headers(1, 96), limits).error, E::kLineTooLong);
  EXPECT_EQ(RunWhole(start + headers(4, 90), limits).error, E::kHeadersTooLong);
  // The byte count starts again with each transaction.
  std::string two = start + headers(3, 70) + "-------abcd$\r\n";
  EXPECT_EQ(RunWhole(two + two, limits).error, E::kNone);
}

TEST(MsrpParser, ReportsDefectsAndStaysInStep) {
  const std::string to = "To-Path: msrp://b.example.com:1/s2;tcp\r\n";
  const std::string from = "From-Path: msrp://a.example.com:1/s1;tcp\r\n";
  struct Case {
    std::string headers;
    bool body;
    const char* defect;
  } cases[] = {
      {from, false, "To-Path"},
      {to, false, "From-Path"},
      {to + to + from, false, "To-Path"},
      {"To-Path: msrp://b.example.com:1/s2;tcp msrp://\r\n" + from, false, "To-Path"},
      {to + "From-Path: sip:a@b\r\n", false, "From-Path"},
      {to + from + "Message-ID: bad id\r\n", false, "Message-ID"},
      {to + from + "Message-ID: a\r\nMessage-ID: b\r\n", false, "Message-ID"},
      {to + from + "Byte-Range: 0-5/5\r\n", false, "Byte-Range"},
      {to + from + "Byte-Range: 1-6/5\r\n", false, "Byte-Range"},
      {to + from + "Success-Report: partial\r\n", false, "Success-Report"},
      {to + from + "Failure-Report: maybe\r\n", false, "Failure-Report"},
      {to + from + "Status: 200 OK\r\n", false, "Status"},
      {to + from + "Content-Type: text\r\n", true, "Content-Type"},
      {to + from, true, "Content-Type"},
      {to + from + "Failure-Report: PARTIAL\r\nX-Foo: bar\r\nContent-Type: text/plain;charset=utf-8\r\n",
       true, ""},
  };
  const std::string after = "MSRP next0001 200 OK\r\n" + to + from + "-------next0001$\r\n";
  for (const auto& c : cases) {
    std::string stream = "MSRP abcd1234 SEND\r\n" + c.headers +
                         (c.body ? "\r\nhello\r\n" : "") + "-------abcd1234$\r\n" + after;
    Outcome o = RunWhole(stream);
    ASSERT_EQ(o.error, MsrpParser::Error::kNone) << c.headers;
    ASSERT_EQ(o.txns.size(), 2u) << c.headers;
    EXPECT_EQ(o.txns[0].txn.defect, c.defect) << c.headers;
    EXPECT_EQ(o.txns[0].body, c.body ? "hello" : "");
    EXPECT_TRUE(o.txns[1].txn.Valid());
  }

  // Names are case-insensitive; unknown headers are kept as sent; extra
  // whitespace around a value is tolerated.
  Outcome o = RunWhole("MSRP abcd1234 SEND\r\nto-path:  msrp://b.example.com:1/s2;tcp \r\n" + from +
                       "X-Foo:\tbar baz\r\nFAILURE-REPORT: partial\r\n-------abcd1234$\r\n");
  ASSERT_EQ(o.txns.size(), 1u);
  EXPECT_TRUE(o.txns[0].txn.Valid()) << o.txns[0].txn.defect;
  EXPECT_EQ(o.txns[0].txn.failureReport, MsrpReportMode::kPartial);
  ASSERT_EQ(o.txns[0].txn.otherHeaders.size(), 1u);
  EXPECT_EQ(o.txns[0].txn.otherHeaders[0].name, "X-Foo");
  EXPECT_EQ(o.txns[0].txn.otherHeaders[0].value, "bar baz");
}

TEST(MsrpParser, UnknownMethodsAndIdleState) {
  MsrpParser p;
  std::string stream = "MSRP abcd1234 NICKNAME\r\nTo-Path: msrp://b:1/s;tcp\r\nFrom-Path: msrp://a:1/s;tcp\r\n";
  Outcome o = Feed(p, stream, {});
  EXPECT_TRUE(o.txns.empty());
  EXPECT_FALSE(o.idle);  // a transaction was cut short if the peer closes now
  std::string_view rest = "-------abcd1234$\r\n";
  ASSERT_EQ(p.Next(&rest), MsrpParser::Event::kStart);
  EXPECT_EQ(p.transaction().method, MsrpMethod::kOther);
  EXPECT_EQ(p.transaction().methodName, "NICKNAME");
  ASSERT_EQ(p.Next(&rest), MsrpParser::Event::kEnd);
  EXPECT_EQ(p.Next(&rest), MsrpParser::Event::kNeedMore);
  EXPECT_TRUE(p.Idle());
}

// What the writer produces, the parser reads back field for field.
TEST(MsrpCodec, WriterOutputParsesBack) {
  const MsrpUri bob = *MsrpUri::Parse("msrp://[2001:db8::7]:8888/9di4eae923wzd");
  const MsrpUri alice = *MsrpUri::Parse("msrps://alice.example.com:7777/iau39soe2843z;tcp");
  struct Case {
    const char* name;
    std::optional<MsrpByteRange> range;
    const char* contentType;
    std::string body;
    MsrpContinuation flag;
  } cases[] = {
      {"empty SEND", MsrpByteRange{1, 0, 0}, "", "", MsrpContinuation::kComplete},
      {"text SEND", MsrpByteRange{1, 5, 5}, "text/plain", "hello", MsrpContinuation::kComplete},
      {"first chunk", MsrpByteRange{1, 6, 12}, "message/cpim", "\r\nab\r\n", MsrpContinuation::kMore},
      {"aborted chunk", MsrpByteRange{7, std::nullopt, 12}, "message/cpim", "-------x$",
       MsrpContinuation::kAborted},
      {"binary", {}, "image/png", std::string("\0\r\n\xff-------", 12), MsrpContinuation::kComplete},
  };
  std::string stream;
  for (const auto& c : cases) {
    MsrpSendFields f;
    f.transactionId = "Tx0001abcd";
    f.toPath = {&bob, 1};
    f.fromPath = {&alice, 1};
    f.messageId = "msg-1";
    f.byteRange = c.range;
    f.failureReport = MsrpReportMode::kYes;
    f.contentType = c.contentType;
    ASSERT_EQ(MsrpWriter::WriteSend(f, c.body, c.flag, &stream), MsrpWriteResult::kOk) << c.name;
  }
  MsrpReportFields rep;
  rep.transactionId = "rep00001";
  rep.toPath = {&alice, 1};
  rep.fromPath = {&bob, 1};
  rep.messageId = "msg-1";
  rep.byteRange = MsrpByteRange{1, 12, 12};
  rep.status = MsrpStatus{0, 413, "Too big"};
  ASSERT_EQ(MsrpWriter::WriteReport(rep, &stream), MsrpWriteResult::kOk);
  const int codes[] = {200, 400, 403, 408, 413, 415, 481, 501, 506};
  for (int code : codes) {
    MsrpResponseFields r;
    r.transactionId = "Tx0001abcd";
    r.toPath = {&alice, 1};
    r.fromPath = {&bob, 1};
    r.code = code;
    ASSERT_EQ(MsrpWriter::WriteResponse(r, &stream), MsrpWriteResult::kOk);
  }

  Outcome o = RunWhole(stream);
  ExpectSameOutcome(o, RunBytewise(stream), "byte by byte");
  ASSERT_EQ(o.error, MsrpParser::Error::kNone);
  ASSERT_EQ(o.txns.size(), std::size(cases) + 1 + std::size(codes));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const Seen& s = o.txns[i];
    EXPECT_TRUE(s.txn.Valid()) << c.name << ": " << s.txn.defect;
    EXPECT_EQ(s.txn.method, MsrpMethod::kSend) << c.name;
    EXPECT_EQ(s.txn.transactionId, "Tx0001abcd");
    ASSERT_EQ(s.txn.toPath.size(), 1u);
    EXPECT_TRUE(MsrpUri::Equivalent(s.txn.toPath[0], bob));
    EXPECT_EQ(s.txn.toPath[0].transport, "tcp");
    EXPECT_TRUE(MsrpUri::Equivalent(s.txn.fromPath[0], alice));
    EXPECT_EQ(s.txn.messageId, "msg-1");
    EXPECT_EQ(s.txn.byteRange, c.range) << c.name;
    EXPECT_EQ(s.txn.failureReport, MsrpReportMode::kYes);
    EXPECT_FALSE(s.txn.successReport);
    EXPECT_EQ(s.txn.hasBody, *c.contentType != '\0') << c.name;
    EXPECT_EQ(s.txn.contentType.value_or(""), c.contentType) << c.name;
    EXPECT_EQ(s.body, c.body) << c.name;
    EXPECT_EQ(s.flag, static_cast<char>(c.flag)) << c.name;
  }
  const Seen& report = o.txns[std::size(cases)];
  EXPECT_EQ(report.txn.method, MsrpMethod::kReport);
  EXPECT_EQ(report.txn.status, rep.status);
  EXPECT_EQ(report.txn.byteRange, rep.byteRange);
  for (size_t i = 0; i < std::size(codes); ++i) {
    const Seen& s = o.txns[std::size(cases) + 1 + i];
    EXPECT_FALSE(s.txn.isRequest);
    EXPECT_EQ(s.txn.statusCode, codes[i]);
    EXPECT_EQ(s.txn.comment, MsrpWriter::ReasonPhrase(codes[i]));
    EXPECT_TRUE(s.txn.Valid());
  }
}

// One parser reads a connection's transactions: a path text repeated from
// the last transaction keeps its parse, a new one (good or bad) is parsed,
// and a missing one leaves nothing behind from before.
TEST(MsrpParser, PathsFollowEachTransactionsOwnText) {
  const std::string a = "msrp://a.example.com:1/s1;tcp";
  const std::string b = "msrp://b.example.com:1/s2;tcp";
  const std::string c = "msrp://c.example.com:7/s3;tcp";
  auto txn = [](const std::string& tid, const std::string& headers) {
    return "MSRP " + tid + " 200 OK\r\n" + headers + "-------" + tid + "$\r\n";
  };
  const std::string stream = txn("t0000001", "To-Path: " + a + "\r\nFrom-Path: " + b + "\r\n") +
                             txn("t0000002", "To-Path: " + a + "\r\nFrom-Path: " + b + "\r\n") +
                             txn("t0000003", "To-Path: " + c + "\r\nFrom-Path: " + b + "\r\n") +
                             txn("t0000004", "To-Path: sip:x@y\r\nFrom-Path: " + b + "\r\n") +
                             txn("t0000005", "To-Path: sip:x@y\r\nFrom-Path: " + b + "\r\n") +
                             txn("t0000006", "From-Path: " + b + "\r\n") +
                             txn("t0000007", "To-Path: " + a + "\r\nFrom-Path: " + b + "\r\n");
  struct Want {
    std::string to;  // the To-Path URI as written back, "" for none
    const char* defect;
  } want[] = {{a, ""}, {a, ""}, {c, ""}, {"", "To-Path"}, {"", "To-Path"}, {"", "To-Path"}, {a, ""}};
  Outcome whole = RunWhole(stream);
  ASSERT_EQ(whole.error, MsrpParser::Error::kNone);
  ASSERT_EQ(whole.txns.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const MsrpTransaction& t = whole.txns[i].txn;
    EXPECT_EQ(t.defect, want[i].defect) << i;
    EXPECT_EQ(t.toPath.size(), want[i].to.empty() ? 0u : 1u) << i;
    if (!t.toPath.empty()) {
      EXPECT_EQ(t.toPath[0].ToString(), want[i].to) << i;
    }
    ASSERT_EQ(t.fromPath.size(), 1u) << i;
    EXPECT_EQ(t.fromPath[0].ToString(), b) << i;
    EXPECT_EQ(t.fromPathText, b) << i;
  }
  ExpectSameOutcome(whole, RunBytewise(stream), "byte by byte");
}

// The vector search for a run of seven dashes finds what a plain loop
// finds, at every length and alignment, including runs across its 4-byte
// words and its 64- and 128-byte steps, runs of six, and runs at the very end.
TEST(MsrpSyntax, DashRunSearchAgreesWithAPlainLoop) {
  auto plain = [](const std::string& s) {
    for (size_t i = 0; i + 7 <= s.size(); ++i) {
      if (s.compare(i, 7, "-------") == 0) return i;
    }
    return s.size();
  };
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t len = 0; len < 600; ++len) {
    for (int round = 0; round < 24; ++round) {
      std::string s(len, 'a');
      for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Mostly other bytes, dashes often, so long runs are rare.
        c = (x & 3) == 0 ? '-' : static_cast<char>('a' + (x >> 8) % 26);
      }
      // A planted run of four to eight dashes somewhere.
      const size_t run = 4 + (x >> 20) % 5;
      if (len >= run && round % 3 == 0) {
        size_t at = (x >> 24) % (len - run + 1);
        s.replace(at, run, run, '-');
      }
      EXPECT_EQ(plain(s), msrp_syntax::FindDashRun(s.data(), s.size())) << len << " " << s;
    }
  }
}
