#include "MsrpWriter.h"

#include <cstring>

#include "MsrpSyntax.h"

namespace vanstack {

namespace {

using msrp_syntax::IsIdent;
using msrp_syntax::IsText;
using msrp_syntax::IsToken;

constexpr std::string_view kCrlf = "\r\n";

// Formats a path, and checks that each URI's text is one the parser would
// take back (the fields of an MsrpUri may have been set by hand).
bool FormatPath(std::span<const MsrpUri> path, std::string* text) {
  if (path.empty()) return false;
  text->clear();
  for (const MsrpUri& uri : path) {
    std::string s = uri.ToString();
    if (!MsrpUri::Parse(s)) return false;
    if (!text->empty()) text->push_back(' ');
    *text += s;
  }
  return true;
}

bool ValidMessageId(std::string_view id) {
  if (id.empty() || id.size() > MsrpWriter::kMaxMessageIdLength) return false;
  for (char c : id) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

bool ValidContentType(std::string_view s) {
  if (!IsText(s)) return false;
  size_t slash = s.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == s.size()) return false;
  size_t i = 0;
  for (; i < slash; ++i) {
    if (!IsToken(s[i])) return false;
  }
  for (i = slash + 1; i < s.size() && s[i] != ';'; ++i) {
    if (!IsToken(s[i])) return false;
  }
  return i > slash + 1;
}

void StartLine(std::string_view tid, std::string_view tail, std::string* out) {
  *out += "MSRP ";
  *out += tid;
  *out += ' ';
  *out += tail;
  *out += kCrlf;
}

void Header(std::string_view name, std::string_view value, std::string* out) {
  *out += name;
  *out += ": ";
  *out += value;
  *out += kCrlf;
}

void EndLine(std::string_view tid, bool afterBody, MsrpContinuation flag, std::string* out) {
  if (afterBody) *out += kCrlf;
  *out += "-------";
  *out += tid;
  out->push_back(static_cast<char>(flag));
  *out += kCrlf;
}

bool ValidFlag(MsrpContinuation flag) {
  return flag == MsrpContinuation::kComplete || flag == MsrpContinuation::kMore ||
         flag == MsrpContinuation::kAborted;
}

const char* ReportText(MsrpReportMode m) {
  switch (m) {
    case MsrpReportMode::kYes: return "yes";
    case MsrpReportMode::kNo: return "no";
    case MsrpReportMode::kPartial: return "partial";
  }
  return "";
}

}  // namespace

const char* MsrpWriter::ReasonPhrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 408: return "Request Timeout";
    case 413: return "Message Too Large";
    case 415: return "Unsupported Media Type";
    case 423: return "Parameter Out Of Bounds";
    case 481: return "Session Does Not Exist";
    case 501: return "Not Implemented";
    case 506: return "Session Already Bound";
    default: return nullptr;
  }
}

namespace {

// Whether "-------" followed by id occurs in body, and when flag is set
// also followed by a flag character. Every occurrence starts with a run of
// seven dashes, which a vector search finds.
bool HasDashedId(std::string_view id, std::string_view body, bool flag) {
  const size_t need = 7 + id.size() + (flag ? 1 : 0);
  if (body.size() < need) return false;
  const char* const b = body.data();
  const size_t last = body.size() - need;  // the last start an occurrence can have
  size_t q = 0;
  while (q <= last) {
    size_t len = last + 7 - q;  // runs starting up to last
    size_t k = msrp_syntax::FindDashRun(b + q, len);
    if (k == len) return false;
    const char* p = b + q + k;
    if (std::memcmp(p + 7, id.data(), id.size()) == 0) {
      char f = flag ? p[7 + id.size()] : '$';
      if (f == '$' || f == '+' || f == '#') return true;
    }
    q += k + 1;
  }
  return false;
}

}  // namespace

bool MsrpWriter::BodyHasEndLine(std::string_view tid, std::string_view body) {
  return HasDashedId(tid, body, true);
}

bool MsrpWriter::BodyHasIdPrefix(std::string_view prefix, std::string_view body) {
  return HasDashedId(prefix, body, false);
}

MsrpWriteResult MsrpWriter::FormatPathLines(std::span<const MsrpUri> toPath,
                                            std::span<const MsrpUri> fromPath, std::string* out) {
  std::string to;
  std::string from;
  if (!out || !FormatPath(toPath, &to) || !FormatPath(fromPath, &from)) return MsrpWriteResult::kBadField;
  Header("To-Path", to, out);
  Header("From-Path", from, out);
  return MsrpWriteResult::kOk;
}

MsrpWriteResult MsrpWriter::WriteSendHead(const MsrpSendFields& f, std::string* out) {
  std::string paths;
  if (FormatPathLines(f.toPath, f.fromPath, &paths) != MsrpWriteResult::kOk) return MsrpWriteResult::kBadField;
  return WriteSendHeadWithPaths(f, paths, out);
}

MsrpWriteResult MsrpWriter::WriteSendHeadWithPaths(const MsrpSendFields& f, std::string_view pathLines,
                                                   std::string* out) {
  if (!out || !IsIdent(f.transactionId) || !ValidMessageId(f.messageId)) {
    return MsrpWriteResult::kBadField;
  }
  if (f.byteRange && !f.byteRange->Consistent()) return MsrpWriteResult::kBadField;
  if (f.successReport == MsrpReportMode::kPartial) return MsrpWriteResult::kBadField;
  if (!f.contentType.empty() && !ValidContentType(f.contentType)) return MsrpWriteResult::kBadField;

  out->reserve(out->size() + pathLines.size() + f.messageId.size() + f.contentType.size() + 128);
  StartLine(f.transactionId, "SEND", out);
  *out += pathLines;
  Header("Message-ID", f.messageId, out);
  if (f.successReport) Header("Success-Report", ReportText(*f.successReport), out);
  if (f.failureReport) Header("Failure-Report", ReportText(*f.failureReport), out);
  if (f.byteRange) {
    *out += "Byte-Range: ";
    f.byteRange->AppendTo(out);
    *out += kCrlf;
  }
  if (!f.contentType.empty()) {
    Header("Content-Type", f.contentType, out);
    *out += kCrlf;
  }
  return MsrpWriteResult::kOk;
}

MsrpWriteResult MsrpWriter::WriteEndLine(std::string_view tid, bool afterBody, MsrpContinuation flag,
                                         std::string* out) {
  if (!out || !IsIdent(tid) || !ValidFlag(flag)) return MsrpWriteResult::kBadField;
  EndLine(tid, afterBody, flag, out);
  return MsrpWriteResult::kOk;
}

MsrpWriteResult MsrpWriter::WriteSend(const MsrpSendFields& f, std::string_view body,
                                      MsrpContinuation flag, std::string* out) {
  if (!out || !ValidFlag(flag)) return MsrpWriteResult::kBadField;
  bool hasBody = !f.contentType.empty();
  if (!hasBody && !body.empty()) return MsrpWriteResult::kBadField;
  if (f.byteRange && f.byteRange->end &&
      *f.byteRange->end - (f.byteRange->start - 1) != body.size()) {
    return MsrpWriteResult::kBadField;
  }
  std::string s;
  MsrpWriteResult r = WriteSendHead(f, &s);
  if (r != MsrpWriteResult::kOk) return r;
  if (BodyHasEndLine(f.transactionId, body)) return MsrpWriteResult::kEndLineInBody;
  s += body;
  EndLine(f.transactionId, hasBody, flag, &s);
  *out += s;
  return MsrpWriteResult::kOk;
}

MsrpWriteResult MsrpWriter::WriteReport(const MsrpReportFields& f, std::string* out) {
  if (!out || !IsIdent(f.transactionId) || !ValidMessageId(f.messageId)) {
    return MsrpWriteResult::kBadField;
  }
  std::string to;
  std::string from;
  if (!FormatPath(f.toPath, &to) || !FormatPath(f.fromPath, &from)) return MsrpWriteResult::kBadField;
  if (f.byteRange && !f.byteRange->Consistent()) return MsrpWriteResult::kBadField;
  std::string status = f.status.ToString();
  if (status.empty()) return MsrpWriteResult::kBadField;

  std::string s;
  StartLine(f.transactionId, "REPORT", &s);
  Header("To-Path", to, &s);
  Header("From-Path", from, &s);
  Header("Message-ID", f.messageId, &s);
  if (f.byteRange) Header("Byte-Range", f.byteRange->ToString(), &s);
  Header("Status", status, &s);
  EndLine(f.transactionId, false, MsrpContinuation::kComplete, &s);
  *out += s;
  return MsrpWriteResult::kOk;
}

MsrpWriteResult MsrpWriter::WriteResponse(const MsrpResponseFields& f, std::string* out) {
  std::string paths;
  if (FormatPathLines(f.toPath, f.fromPath, &paths) != MsrpWriteResult::kOk) return MsrpWriteResult::kBadField;
  return WriteResponseWithPaths(f.transactionId, f.code, f.comment, paths, out);
}

MsrpWriteResult MsrpWriter::WriteResponseWithPaths(std::string_view tid, int code,
                                                   std::optional<std::string_view> comment,
                                                   std::string_view pathLines, std::string* out) {
  if (!out || !IsIdent(tid) || code < 100 || code > 999) return MsrpWriteResult::kBadField;
  std::string_view text;
  if (comment) {
    text = *comment;
  } else if (const char* phrase = ReasonPhrase(code)) {
    text = phrase;
  }
  if (!IsText(text)) return MsrpWriteResult::kBadField;
  char digits[4] = {static_cast<char>('0' + code / 100), static_cast<char>('0' + code / 10 % 10),
                    static_cast<char>('0' + code % 10), '\0'};
  out->reserve(out->size() + 2 * tid.size() + pathLines.size() + text.size() + 24);
  *out += "MSRP ";
  *out += tid;
  *out += ' ';
  *out += digits;
  if (!text.empty()) {
    *out += ' ';
    *out += text;
  }
  *out += kCrlf;
  *out += pathLines;
  EndLine(tid, false, MsrpContinuation::kComplete, out);
  return MsrpWriteResult::kOk;
}

}  // namespace vanstack
