#include <gtest/gtest.h>

#include <string>

#include "MsrpWriter.h"

using namespace vanstack;

namespace {

const MsrpUri kBob = *MsrpUri::Parse("msrp://bob.example.com:8888/9di4eae923wzd;tcp");
const MsrpUri kAlice = *MsrpUri::Parse("msrp://alicepc.example.com:7777/iau39soe2843z");  // no ;tcp

MsrpSendFields Send() {
  MsrpSendFields f;
  f.transactionId = "a786hjs2";
  f.toPath = {&kBob, 1};
  f.fromPath = {&kAlice, 1};
  f.messageId = "87652491";
  return f;
}

const std::string kHead =
    "To-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\r\n"
    "From-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\r\n";

}  // namespace

TEST(MsrpWriter, WritesSendRequestsByteExact) {
  struct Case {
    const char* name;
    std::optional<MsrpByteRange> range;
    std::optional<MsrpReportMode> success;
    std::optional<MsrpReportMode> failure;
    const char* contentType;
    std::string body;
    MsrpContinuation flag;
    std::string expected;
  } cases[] = {
      {"empty", MsrpByteRange{1, 0, 0}, {}, {}, "", "", MsrpContinuation::kComplete,
       "MSRP a786hjs2 SEND\r\n" + kHead +
           "Message-ID: 87652491\r\nByte-Range: 1-0/0\r\n-------a786hjs2$\r\n"},
      {"text", MsrpByteRange{1, 23, 23}, {}, {}, "text/plain", "Hey Bob, are you there?",
       MsrpContinuation::kComplete,
       "MSRP a786hjs2 SEND\r\n" + kHead +
           "Message-ID: 87652491\r\nByte-Range: 1-23/23\r\nContent-Type: text/plain\r\n\r\n"
           "Hey Bob, are you there?\r\n-------a786hjs2$\r\n"},
      {"chunk", MsrpByteRange{1, 4, 10}, {}, MsrpReportMode::kYes, "message/cpim", "abcd",
       MsrpContinuation::kMore,
       "MSRP a786hjs2 SEND\r\n" + kHead +
           "Message-ID: 87652491\r\nFailure-Report: yes\r\nByte-Range: 1-4/10\r\n"
           "Content-Type: message/cpim\r\n\r\nabcd\r\n-------a786hjs2+\r\n"},
      {"abort", MsrpByteRange{5, std::nullopt, std::nullopt}, MsrpReportMode::kNo,
       MsrpReportMode::kPartial, "application/octet-stream", "ef", MsrpContinuation::kAborted,
       "MSRP a786hjs2 SEND\r\n" + kHead +
           "Message-ID: 87652491\r\nSuccess-Report: no\r\nFailure-Report: partial\r\n"
           "Byte-Range: 5-*/*\r\nContent-Type: application/octet-stream\r\n\r\n"
           "ef\r\n-------a786hjs2#\r\n"},
      {"no range, empty data", {}, {}, {}, "text/plain", "", MsrpContinuation::kComplete,
       "MSRP a786hjs2 SEND\r\n" + kHead +
           "Message-ID: 87652491\r\nContent-Type: text/plain\r\n\r\n\r\n-------a786hjs2$\r\n"},
  };
  for (const auto& c : cases) {
    MsrpSendFields f = Send();
    f.byteRange = c.range;
    f.successReport = c.success;
    f.failureReport = c.failure;
    f.contentType = c.contentType;
    std::string out = "prefix";
    ASSERT_EQ(MsrpWriter::WriteSend(f, c.body, c.flag, &out), MsrpWriteResult::kOk) << c.name;
    EXPECT_EQ(out, "prefix" + c.expected) << c.name;
  }
}

TEST(MsrpWriter, HeadAndEndLineCompose) {
  MsrpSendFields f = Send();
  f.byteRange = MsrpByteRange{1, std::nullopt, 100};
  f.contentType = "text/plain";
  std::string out;
  ASSERT_EQ(MsrpWriter::WriteSendHead(f, &out), MsrpWriteResult::kOk);
  out += "partial data";
  ASSERT_EQ(MsrpWriter::WriteEndLine("a786hjs2", true, MsrpContinuation::kAborted, &out),
            MsrpWriteResult::kOk);
  EXPECT_EQ(out, "MSRP a786hjs2 SEND\r\n" + kHead +
                     "Message-ID: 87652491\r\nByte-Range: 1-*/100\r\nContent-Type: text/plain\r\n\r\n"
                     "partial data\r\n-------a786hjs2#\r\n");
}

TEST(MsrpWriter, WritesReport) {
  MsrpReportFields f;
  f.transactionId = "dkei38sd";
  f.toPath = {&kAlice, 1};
  f.fromPath = {&kBob, 1};
  f.messageId = "12339sdqwer";
  f.byteRange = MsrpByteRange{1, 106, 106};
  f.status = MsrpStatus{0, 200, "OK"};
  std::string out;
  ASSERT_EQ(MsrpWriter::WriteReport(f, &out), MsrpWriteResult::kOk);
  EXPECT_EQ(out,
            "MSRP dkei38sd REPORT\r\n"
            "To-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\r\n"
            "From-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\r\n"
            "Message-ID: 12339sdqwer\r\nByte-Range: 1-106/106\r\nStatus: 000 200 OK\r\n"
            "-------dkei38sd$\r\n");
}

TEST(MsrpWriter, WritesResponses) {
  struct Case {
    int code;
    std::optional<std::string_view> comment;
    const char* startLine;
  } cases[] = {
      {200, {}, "MSRP a786hjs2 200 OK"},
      {400, {}, "MSRP a786hjs2 400 Bad Request"},
      {403, {}, "MSRP a786hjs2 403 Forbidden"},
      {408, {}, "MSRP a786hjs2 408 Request Timeout"},
      {413, {}, "MSRP a786hjs2 413 Message Too Large"},
      {415, {}, "MSRP a786hjs2 415 Unsupported Media Type"},
      {481, {}, "MSRP a786hjs2 481 Session Does Not Exist"},
      {501, {}, "MSRP a786hjs2 501 Not Implemented"},
      {506, {}, "MSRP a786hjs2 506 Session Already Bound"},
      {299, {}, "MSRP a786hjs2 299"},
      {200, std::string_view(""), "MSRP a786hjs2 200"},
      {400, std::string_view("Byte-Range does not continue"),
       "MSRP a786hjs2 400 Byte-Range does not continue"},
  };
  for (const auto& c : cases) {
    MsrpResponseFields f;
    f.transactionId = "a786hjs2";
    f.toPath = {&kAlice, 1};
    f.fromPath = {&kBob, 1};
    f.code = c.code;
    f.comment = c.comment;
    std::string out;
    ASSERT_EQ(MsrpWriter::WriteResponse(f, &out), MsrpWriteResult::kOk) << c.code;
    EXPECT_EQ(out, std::string(c.startLine) +
                       "\r\nTo-Path: msrp://alicepc.example.com:7777/iau39soe2843z;tcp\r\n"
                       "From-Path: msrp://bob.example.com:8888/9di4eae923wzd;tcp\r\n"
                       "-------a786hjs2$\r\n");
  }
}

TEST(MsrpWriter, RefusesBadFieldsAndWritesNothing) {
  MsrpUri injected = kBob;
  injected.sessionId = "abc\r\nX-Evil: 1";
  MsrpUri spaced = kBob;
  spaced.host = "bob example";

  struct Case {
    const char* name;
    void (*edit)(MsrpSendFields&);
    std::string body;
  } cases[] = {
      {"CR in Message-ID", [](MsrpSendFields& f) { f.messageId = "12\r3"; }, ""},
      {"space in Message-ID", [](MsrpSendFields& f) { f.messageId = "12 3"; }, ""},
      {"empty Message-ID", [](MsrpSendFields& f) { f.messageId = ""; }, ""},
      {"LF in Content-Type", [](MsrpSendFields& f) { f.contentType = "text/plain\nX: y"; }, "x"},
      {"NUL in Content-Type",
       [](MsrpSendFields& f) { f.contentType = std::string_view("text/plain\0", 11); }, "x"},
      {"Content-Type without slash", [](MsrpSendFields& f) { f.contentType = "text"; }, "x"},
      {"short transaction id", [](MsrpSendFields& f) { f.transactionId = "abc"; }, ""},
      {"transaction id with CRLF", [](MsrpSendFields& f) { f.transactionId = "abcd\r\n"; }, ""},
      {"no To-Path", [](MsrpSendFields& f) { f.toPath = {}; }, ""},
      {"partial Success-Report", [](MsrpSendFields& f) { f.successReport = MsrpReportMode::kPartial; },
       ""},
      {"inconsistent range", [](MsrpSendFields& f) { f.byteRange = MsrpByteRange{5, 3, 10}; }, ""},
      {"range does not match body",
       [](MsrpSendFields& f) {
         f.contentType = "text/plain";
         f.byteRange = MsrpByteRange{1, 4, 4};
       },
       "abc"},
      {"body without type", [](MsrpSendFields&) {}, "abc"},
  };
  for (const auto& c : cases) {
    MsrpSendFields f = Send();
    c.edit(f);
    std::string out = "keep";
    EXPECT_EQ(MsrpWriter::WriteSend(f, c.body, MsrpContinuation::kComplete, &out),
              MsrpWriteResult::kBadField)
        << c.name;
    EXPECT_EQ(out, "keep") << c.name;
  }

  for (const MsrpUri* bad : {&injected, &spaced}) {
    MsrpSendFields f = Send();
    f.fromPath = {bad, 1};
    std::string out;
    EXPECT_EQ(MsrpWriter::WriteSend(f, "", MsrpContinuation::kComplete, &out), MsrpWriteResult::kBadField);
    EXPECT_TRUE(out.empty());
  }

  MsrpResponseFields r;
  r.transactionId = "a786hjs2";
  r.toPath = {&kAlice, 1};
  r.fromPath = {&kBob, 1};
  r.comment = std::string_view("OK\r\nX: y");
  std::string out;
  EXPECT_EQ(MsrpWriter::WriteResponse(r, &out), MsrpWriteResult::kBadField);
  r.comment.reset();
  r.code = 42;
  EXPECT_EQ(MsrpWriter::WriteResponse(r, &out), MsrpWriteResult::kBadField);
  EXPECT_TRUE(out.empty());

  MsrpReportFields rep;
  rep.transactionId = "dkei38sd";
  rep.toPath = {&kAlice, 1};
  rep.fromPath = {&kBob, 1};
  rep.messageId = "m1";
  rep.status = MsrpStatus{0, 200, "O\nK"};
  EXPECT_EQ(MsrpWriter::WriteReport(rep, &out), MsrpWriteResult::kBadField);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(MsrpWriter::WriteEndLine("abcd", false, static_cast<MsrpContinuation>('!'), &out),
            MsrpWriteResult::kBadField);
  EXPECT_EQ(MsrpWriter::WriteSend(Send(), "", MsrpContinuation::kComplete, nullptr),
            MsrpWriteResult::kBadField);
}

TEST(MsrpWriter, RefusesBodyHoldingItsOwnEndLine) {
  MsrpSendFields f = Send();
  f.contentType = "text/plain";
  std::string out;
  for (const char* body : {"x\r\n-------a786hjs2$\r\ny", "-------a786hjs2+", "a-------a786hjs2#"}) {
    EXPECT_EQ(MsrpWriter::WriteSend(f, body, MsrpContinuation::kComplete, &out),
              MsrpWriteResult::kEndLineInBody)
        << body;
  }
  EXPECT_TRUE(out.empty());
  // Another id, or this id without a flag, is harmless.
  for (const char* body : {"\r\n-------a786hjs3$\r\n", "-------a786hjs2", "-------a786hjs2x$"}) {
    EXPECT_EQ(MsrpWriter::WriteSend(f, body, MsrpContinuation::kComplete, &out), MsrpWriteResult::kOk)
        << body;
  }
}

// Path lines formatted once give the bytes the one-call writers give.
TEST(MsrpWriter, PreformattedPathsWriteTheSameBytes) {
  std::string paths;
  ASSERT_EQ(MsrpWriteResult::kOk, MsrpWriter::FormatPathLines({&kBob, 1}, {&kAlice, 1}, &paths));
  EXPECT_EQ(kHead, paths);

  MsrpSendFields f = Send();
  f.failureReport = MsrpReportMode::kYes;
  f.byteRange = MsrpByteRange{65537, 131072, 4294967295u};
  f.contentType = "application/octet-stream";
  std::string once, each;
  ASSERT_EQ(MsrpWriteResult::kOk, MsrpWriter::WriteSendHead(f, &once));
  ASSERT_EQ(MsrpWriteResult::kOk, MsrpWriter::WriteSendHeadWithPaths(f, paths, &each));
  EXPECT_EQ(once, each);

  for (int code : {200, 400, 413, 481, 299}) {
    MsrpResponseFields r;
    r.transactionId = "a786hjs2";
    r.toPath = {&kBob, 1};
    r.fromPath = {&kAlice, 1};
    r.code = code;
    std::string one, pre;
    ASSERT_EQ(MsrpWriteResult::kOk, MsrpWriter::WriteResponse(r, &one)) << code;
    ASSERT_EQ(MsrpWriteResult::kOk, MsrpWriter::WriteResponseWithPaths("a786hjs2", code, std::nullopt, paths, &pre));
    EXPECT_EQ(one, pre) << code;
  }
  // The checks of the fields other than the paths stay.
  f.messageId = "bad id";
  std::string out;
  EXPECT_EQ(MsrpWriteResult::kBadField, MsrpWriter::WriteSendHeadWithPaths(f, paths, &out));
  EXPECT_EQ(MsrpWriteResult::kBadField,
            MsrpWriter::WriteResponseWithPaths("a786hjs2", 200, std::string_view("bad\r\n"), paths, &out));
  EXPECT_TRUE(out.empty());
}

// A body holds a session's id prefix after seven dashes exactly when some
// id with that prefix could end it early.
TEST(MsrpWriter, FindsIdPrefixesAndEndLinesWherePlacedInTheBody) {
  const std::string prefix = "Qx7abc01";
  for (size_t at : {0u, 1u, 31u, 32u, 63u, 64u, 65u, 1000u}) {
    for (size_t tail : {0u, 1u, 2u, 40u}) {
      std::string body(at, 'z');
      std::string with = body + "-------" + prefix + "7$" + std::string(tail, 'y');
      EXPECT_TRUE(MsrpWriter::BodyHasIdPrefix(prefix, with)) << at << " " << tail;
      EXPECT_TRUE(MsrpWriter::BodyHasEndLine(prefix + "7", with)) << at << " " << tail;
      EXPECT_FALSE(MsrpWriter::BodyHasEndLine(prefix + "8", with)) << at << " " << tail;
      std::string six = body + "------" + prefix + "7$" + std::string(tail, 'y');
      EXPECT_FALSE(MsrpWriter::BodyHasIdPrefix(prefix, six)) << at << " " << tail;
      std::string eight = body + "--------" + prefix + "7#";
      EXPECT_TRUE(MsrpWriter::BodyHasEndLine(prefix + "7", eight)) << at;
      std::string noFlag = body + "-------" + prefix + "7x";
      EXPECT_FALSE(MsrpWriter::BodyHasEndLine(prefix + "7", noFlag)) << at;
    }
  }
}
