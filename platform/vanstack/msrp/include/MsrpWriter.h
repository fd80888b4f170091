// Writes MSRP requests and responses in one exact form (RFC 4975): the
// start line, To-Path and From-Path first, the other headers in a fixed
// order, CRLF line ends, and the end line with its flag.
//
// Every text handed in is checked before anything is written: a control
// character (CR, LF, NUL...) in any field, a malformed path URI or id, or
// an inconsistent Byte-Range makes the call fail with kBadField and leave
// the output untouched, so library texts cannot inject headers or lines.
// Pure code; any thread.
#ifndef VANSTACK_MSRP_WRITER_H
#define VANSTACK_MSRP_WRITER_H

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "MsrpByteRange.h"
#include "MsrpStatus.h"
#include "MsrpTransaction.h"
#include "MsrpUri.h"

namespace vanstack {

enum class MsrpWriteResult {
  kOk,
  kBadField,       // a field is missing, malformed or holds a control character
  kEndLineInBody,  // the body holds this transaction's end line; pick another id
};

struct MsrpSendFields {
  std::string_view transactionId;  // 4 to 32 ident characters
  std::span<const MsrpUri> toPath;
  std::span<const MsrpUri> fromPath;
  std::string_view messageId;      // required
  std::optional<MsrpByteRange> byteRange;
  std::optional<MsrpReportMode> successReport;  // kYes or kNo
  std::optional<MsrpReportMode> failureReport;
  // Empty: a SEND without body (no Content-Type, no blank line). Otherwise
  // the body section follows, possibly with no data.
  std::string_view contentType;
};

struct MsrpReportFields {
  std::string_view transactionId;
  std::span<const MsrpUri> toPath;
  std::span<const MsrpUri> fromPath;
  std::string_view messageId;
  std::optional<MsrpByteRange> byteRange;
  MsrpStatus status;
};

struct MsrpResponseFields {
  std::string_view transactionId;
  std::span<const MsrpUri> toPath;    // the request's From-Path, in the simple case
  std::span<const MsrpUri> fromPath;  // this end's URI
  int code = 200;
  // Nothing: the usual phrase for the code (ReasonPhrase); an empty text:
  // no comment at all.
  std::optional<std::string_view> comment;
};

class MsrpWriter {
 public:
  // Longest Message-ID written. The grammar asks for 4 to 32 ident
  // characters, but the library names messages with short counters and
  // borrowed ids, so any 1 to 255 visible characters are written.
  static constexpr size_t kMaxMessageIdLength = 255;

  // A whole SEND: head, body and end line. With a Byte-Range whose end is
  // known, the body size must match it. Appends to *out.
  static MsrpWriteResult WriteSend(const MsrpSendFields& f, std::string_view body,
                                   MsrpContinuation flag, std::string* out);

  // The head of a SEND: start line, headers and, when there is a content
  // type, the blank line before the body. The caller then writes the body
  // (checked with BodyHasEndLine over its whole extent) and ends it with
  // WriteEndLine. This lets a chunk in progress be ended with "#".
  static MsrpWriteResult WriteSendHead(const MsrpSendFields& f, std::string* out);

  // The To-Path and From-Path header lines, checked as WriteSendHead
  // checks them. They are the same for every transaction of a session, so
  // a session formats them once and hands them to the *WithPaths writers.
  static MsrpWriteResult FormatPathLines(std::span<const MsrpUri> toPath, std::span<const MsrpUri> fromPath,
                                         std::string* out);
  // WriteSendHead with the path lines from FormatPathLines (f's paths are
  // not used).
  static MsrpWriteResult WriteSendHeadWithPaths(const MsrpSendFields& f, std::string_view pathLines,
                                                std::string* out);
  // WriteResponse with the path lines from FormatPathLines.
  static MsrpWriteResult WriteResponseWithPaths(std::string_view transactionId, int code,
                                                std::optional<std::string_view> comment,
                                                std::string_view pathLines, std::string* out);

  // The end line; afterBody adds the CRLF that closes a body section.
  static MsrpWriteResult WriteEndLine(std::string_view transactionId, bool afterBody,
                                      MsrpContinuation flag, std::string* out);

  // A REPORT: start line, To-Path, From-Path, Message-ID, Byte-Range (when
  // set), Status, end line with "$".
  static MsrpWriteResult WriteReport(const MsrpReportFields& f, std::string* out);

  // A response: start line with code and comment, To-Path, From-Path, end
  // line with "$".
  static MsrpWriteResult WriteResponse(const MsrpResponseFields& f, std::string* out);

  // "OK", "Bad Request", ... for the codes this stack answers with; NULL
  // for others.
  static const char* ReasonPhrase(int code);

  // Whether "-------<id>" followed by a flag character occurs in body. The
  // sender must then choose a new transaction id.
  static bool BodyHasEndLine(std::string_view transactionId, std::string_view body);

  // Whether "-------" followed by prefix occurs in body: when it does not,
  // no transaction id starting with prefix can end the body early.
  static bool BodyHasIdPrefix(std::string_view prefix, std::string_view body);
};

}  // namespace vanstack

#endif
