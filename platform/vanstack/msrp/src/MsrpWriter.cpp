#include "MsrpWriter.h"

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

bool MsrpWriter::BodyHasEndLine(std::string_view tid, std::string_view body) {
  std::string needle = "-------";
  needle += tid;
  for (size_t pos = body.find(needle); pos != std::string_view::npos;
       pos = body.find(needle, pos + 1)) {
    size_t f = pos + needle.size();
    if (f < body.size() && (body[f] == '$' || body[f] == '+' || body[f] == '#')) return true;
  }
  return false;
}

MsrpWriteResult MsrpWriter::WriteSendHead(const MsrpSendFields& f, std::string* out) {
  if (!out || !IsIdent(f.transactionId) || !ValidMessageId(f.messageId)) {
    return MsrpWriteResult::kBadField;
  }
  std::string to;
  std::string from;
  if (!FormatPath(f.toPath, &to) || !FormatPath(f.fromPath, &from)) return MsrpWriteResult::kBadField;
  if (f.byteRange && !f.byteRange->Consistent()) return MsrpWriteResult::kBadField;
  if (f.successReport == MsrpReportMode::kPartial) return MsrpWriteResult::kBadField;
  if (!f.contentType.empty() && !ValidContentType(f.contentType)) return MsrpWriteResult::kBadField;

  std::string s;
  StartLine(f.transactionId, "SEND", &s);
  Header("To-Path", to, &s);
  Header("From-Path", from, &s);
  Header("Message-ID", f.messageId, &s);
  if (f.successReport) Header("Success-Report", ReportText(*f.successReport), &s);
  if (f.failureReport) Header("Failure-Report", ReportText(*f.failureReport), &s);
  if (f.byteRange) Header("Byte-Range", f.byteRange->ToString(), &s);
  if (!f.contentType.empty()) {
    Header("Content-Type", f.contentType, &s);
    s += kCrlf;
  }
  *out += s;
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
  if (!out || !IsIdent(f.transactionId) || f.code < 100 || f.code > 999) {
    return MsrpWriteResult::kBadField;
  }
  std::string_view comment;
  if (f.comment) {
    comment = *f.comment;
  } else if (const char* phrase = ReasonPhrase(f.code)) {
    comment = phrase;
  }
  if (!IsText(comment)) return MsrpWriteResult::kBadField;
  std::string to;
  std::string from;
  if (!FormatPath(f.toPath, &to) || !FormatPath(f.fromPath, &from)) return MsrpWriteResult::kBadField;

  std::string tail = std::to_string(f.code);
  if (!comment.empty()) {
    tail += ' ';
    tail += comment;
  }
  std::string s;
  StartLine(f.transactionId, tail, &s);
  Header("To-Path", to, &s);
  Header("From-Path", from, &s);
  EndLine(f.transactionId, false, MsrpContinuation::kComplete, &s);
  *out += s;
  return MsrpWriteResult::kOk;
}

}  // namespace vanstack
