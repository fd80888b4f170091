#include "MsrpParser.h"

#include <cstring>

#include "MsrpSyntax.h"

namespace vanstack {

namespace {

using msrp_syntax::EqualsNoCase;
using msrp_syntax::IsAlpha;
using msrp_syntax::IsDigit;
using msrp_syntax::IsIdent;
using msrp_syntax::IsIdentChar;
using msrp_syntax::IsText;
using msrp_syntax::IsToken;

constexpr std::string_view kDashes = "-------";
constexpr size_t kMaxMethodLength = 32;
// Message-IDs are kept to what the event record holds. The grammar asks
// for at least four characters; shorter ones are accepted because the
// peer's ids are only echoed and compared, never interpreted.
constexpr size_t kMaxMessageIdLength = 63;

bool ValidMessageId(std::string_view s) {
  if (s.empty() || s.size() > kMaxMessageIdLength) return false;
  for (char c : s) {
    if (!IsIdentChar(c)) return false;
  }
  return true;
}

bool ValidHeaderName(std::string_view s) {
  if (s.empty() || !IsAlpha(s.front())) return false;
  for (char c : s) {
    if (!IsToken(c)) return false;
  }
  return true;
}

// type "/" subtype *( ";" gen-param ); the parameters are only checked as
// text (the header line already was).
bool ValidMediaType(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  for (size_t i = 0; i < slash; ++i) {
    if (!IsToken(s[i])) return false;
  }
  size_t i = slash + 1;
  size_t subStart = i;
  while (i < s.size() && IsToken(s[i])) ++i;
  if (i == subStart) return false;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i == s.size() || s[i] == ';';
}

std::optional<MsrpReportMode> ParseReport(std::string_view v, bool partialAllowed) {
  if (EqualsNoCase(v, "yes")) return MsrpReportMode::kYes;
  if (EqualsNoCase(v, "no")) return MsrpReportMode::kNo;
  if (partialAllowed && EqualsNoCase(v, "partial")) return MsrpReportMode::kPartial;
  return std::nullopt;
}

std::string_view TrimWhitespace(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Whether the terminator matches at p (n bytes available, n <= its size):
// in full when n is its size, else as far as the bytes go.
bool MatchesAt(const char* p, size_t n, std::string_view terminator, size_t flagPos) {
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (i == flagPos ? (c != '$' && c != '+' && c != '#') : c != terminator[i]) return false;
  }
  return true;
}

// Where in s the first byte is that may begin the terminator: a full end
// line, or at the end of s as much of one as s holds. Everything before
// that is body for certain, whatever follows s.
//
// A full end line has seven dashes at its offset 2, so those are found
// with a vector search for a run of seven dashes, and only the few runs
// found are checked; a search for CR would stop every 256 bytes or so on binary
// data. The last bytes, where only part of an end line fits, are checked
// one CR at a time.
size_t BodyBefore(std::string_view s, std::string_view terminator, size_t flagPos) {
  const char* const b = s.data();
  const size_t n = s.size();
  const size_t t = terminator.size();
  if (n >= t) {
    const size_t lastFull = n - t;  // the last start a full end line can have
    size_t q = 2;
    while (q <= lastFull + 2) {
      size_t len = lastFull + 9 - q;  // runs starting up to lastFull + 2
      size_t k = msrp_syntax::FindDashRun(b + q, len);
      if (k == len) break;
      size_t p = q + k - 2;
      if (MatchesAt(b + p, t, terminator, flagPos)) return p;
      q += k + 1;
    }
  }
  const char* p = b + (n >= t ? n - t + 1 : 0);
  const char* const end = b + n;
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
    if (!p) return n;
    if (MatchesAt(p, static_cast<size_t>(end - p), terminator, flagPos)) return static_cast<size_t>(p - b);
    ++p;
  }
  return n;
}

}  // namespace

MsrpParser::MsrpParser() : MsrpParser(Limits{}) {}

MsrpParser::MsrpParser(const Limits& limits) : limits_(limits) {}

const char* MsrpParser::ErrorText(Error e) {
  switch (e) {
    case Error::kNone: return "no error";
    case Error::kLineTooLong: return "line too long";
    case Error::kBadLineEnd: return "line not ended by CRLF";
    case Error::kBadStartLine: return "malformed start line";
    case Error::kBadTransactionId: return "malformed transaction id";
    case Error::kBadHeaderLine: return "malformed header line";
    case Error::kTooManyHeaders: return "too many headers";
    case Error::kHeadersTooLong: return "header section too long";
    case Error::kBadEndLine: return "malformed end line";
    case Error::kBodyInResponse: return "body in a response";
    case Error::kSkippedTooLong: return "oversized body never ended";
  }
  return "unknown error";
}

bool MsrpParser::Idle() const {
  return state_ == State::kStartLine && line_.empty();
}

MsrpParser::Event MsrpParser::Fail(Error e) {
  state_ = State::kError;
  error_ = e;
  line_.clear();
  held_.clear();
  data_ = {};
  return Event::kError;
}

MsrpParser::Event MsrpParser::Next(std::string_view* input) {
  data_ = {};
  while (true) {
    switch (state_) {
      case State::kError:
        return Event::kError;
      case State::kPendingEnd:
        state_ = State::kStartLine;
        headerBytes_ = 0;
        return Event::kEnd;
      case State::kBody:
        return ScanBody(input);
      case State::kStartLine:
      case State::kHeaders: {
        LineResult r = ReadLine(input);
        if (r == LineResult::kNeedMore) return Event::kNeedMore;
        if (r == LineResult::kError) return Event::kError;
        std::string line;
        line.swap(line_);
        Event ev = state_ == State::kStartLine ? OnStartLine(line) : OnHeaderLine(line);
        if (ev != Event::kNeedMore) return ev;
        break;
      }
    }
  }
}

MsrpParser::LineResult MsrpParser::ReadLine(std::string_view* input) {
  if (input->empty()) return LineResult::kNeedMore;
  const void* nl = std::memchr(input->data(), '\n', input->size());
  size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - input->data()) + 1 : input->size();
  // Room for the line, its CR and its LF.
  if (line_.size() + take > limits_.maxLineLength + 2) {
    Fail(Error::kLineTooLong);
    return LineResult::kError;
  }
  line_.append(input->data(), take);
  input->remove_prefix(take);
  if (!nl) return LineResult::kNeedMore;

  headerBytes_ += line_.size();
  if (headerBytes_ > limits_.maxHeaderBytes) {
    Fail(Error::kHeadersTooLong);
    return LineResult::kError;
  }
  if (line_.size() < 2 || line_[line_.size() - 2] != '\r') {
    Fail(Error::kBadLineEnd);
    return LineResult::kError;
  }
  line_.resize(line_.size() - 2);
  if (line_.find('\r') != std::string::npos) {
    Fail(Error::kBadLineEnd);
    return LineResult::kError;
  }
  return LineResult::kLine;
}

MsrpParser::Event MsrpParser::OnStartLine(std::string_view line) {
  {
    // The paths (and their texts) stay for the comparison with the next
    // ones; everything else starts afresh.
    MsrpTransaction fresh;
    fresh.toPath.swap(txn_.toPath);
    fresh.fromPath.swap(txn_.fromPath);
    fresh.toPathText.swap(txn_.toPathText);
    fresh.fromPathText.swap(txn_.fromPathText);
    txn_ = std::move(fresh);
  }
  headerCount_ = 0;
  seenToPath_ = false;
  seenFromPath_ = false;
  bodyBytes_ = 0;
  skipping_ = false;
  tooLargePending_ = false;
  skipped_ = 0;

  if (line.substr(0, 5) != "MSRP ") return Fail(Error::kBadStartLine);
  line.remove_prefix(5);
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return Fail(Error::kBadStartLine);
  std::string_view tid = line.substr(0, sp);
  if (!IsIdent(tid)) return Fail(Error::kBadTransactionId);
  std::string_view tail = line.substr(sp + 1);

  if (tail.size() >= 3 && IsDigit(tail[0]) && IsDigit(tail[1]) && IsDigit(tail[2]) &&
      (tail.size() == 3 || tail[3] == ' ')) {
    std::string_view comment = tail.size() > 3 ? tail.substr(4) : std::string_view();
    if (!IsText(comment)) return Fail(Error::kBadStartLine);
    txn_.isRequest = false;
    txn_.statusCode = (tail[0] - '0') * 100 + (tail[1] - '0') * 10 + (tail[2] - '0');
    txn_.comment.assign(comment);
  } else {
    if (tail.empty() || tail.size() > kMaxMethodLength) return Fail(Error::kBadStartLine);
    for (char c : tail) {
      if (c < 'A' || c > 'Z') return Fail(Error::kBadStartLine);
    }
    txn_.isRequest = true;
    txn_.methodName.assign(tail);
    txn_.method = tail == "SEND" ? MsrpMethod::kSend
                  : tail == "REPORT" ? MsrpMethod::kReport
                                     : MsrpMethod::kOther;
  }
  txn_.transactionId.assign(tid);
  state_ = State::kHeaders;
  return Event::kNeedMore;
}

MsrpParser::Event MsrpParser::OnHeaderLine(std::string_view line) {
  if (line.empty()) {
    if (!txn_.isRequest) return Fail(Error::kBodyInResponse);
    txn_.hasBody = true;
    FinishHeaders();
    state_ = State::kBody;
    return Event::kStart;
  }
  if (line.substr(0, kDashes.size()) == kDashes) {
    std::string_view rest = line.substr(kDashes.size());
    if (rest.size() != txn_.transactionId.size() + 1 ||
        rest.substr(0, txn_.transactionId.size()) != txn_.transactionId) {
      return Fail(Error::kBadEndLine);
    }
    char f = rest.back();
    if (f != '$' && f != '+' && f != '#') return Fail(Error::kBadEndLine);
    flag_ = static_cast<MsrpContinuation>(f);
    FinishHeaders();
    state_ = State::kPendingEnd;
    return Event::kStart;
  }
  if (++headerCount_ > limits_.maxHeaders) return Fail(Error::kTooManyHeaders);
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Fail(Error::kBadHeaderLine);
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  if (!ValidHeaderName(name) || !IsText(value)) return Fail(Error::kBadHeaderLine);
  // The grammar puts exactly one space after the colon; more whitespace,
  // or none, is harmless and tolerated.
  OnHeader(name, TrimWhitespace(value));
  return Event::kNeedMore;
}

void MsrpParser::SetDefect(std::string_view header) {
  if (txn_.defect.empty()) txn_.defect.assign(header);
}

void MsrpParser::OnHeader(std::string_view name, std::string_view value) {
  auto once = [&](bool alreadySet, std::string_view canonical) {
    if (alreadySet) SetDefect(canonical);
    return !alreadySet;
  };
  if (EqualsNoCase(name, "To-Path")) {
    if (!once(seenToPath_, "To-Path")) return;
    seenToPath_ = true;
    OnPath(value, &txn_.toPathText, &txn_.toPath, &toParsed_, &toOk_, "To-Path");
  } else if (EqualsNoCase(name, "From-Path")) {
    if (!once(seenFromPath_, "From-Path")) return;
    seenFromPath_ = true;
    OnPath(value, &txn_.fromPathText, &txn_.fromPath, &fromParsed_, &fromOk_, "From-Path");
  } else if (EqualsNoCase(name, "Message-ID")) {
    if (!once(txn_.messageId.has_value(), "Message-ID")) return;
    txn_.messageId.emplace(value);
    if (!ValidMessageId(value)) SetDefect("Message-ID");
  } else if (EqualsNoCase(name, "Byte-Range")) {
    if (!once(txn_.byteRange.has_value(), "Byte-Range")) return;
    auto r = MsrpByteRange::Parse(value);
    if (r) txn_.byteRange = *r; else SetDefect("Byte-Range");
  } else if (EqualsNoCase(name, "Success-Report")) {
    if (!once(txn_.successReport.has_value(), "Success-Report")) return;
    txn_.successReport = ParseReport(value, false);
    if (!txn_.successReport) SetDefect("Success-Report");
  } else if (EqualsNoCase(name, "Failure-Report")) {
    if (!once(txn_.failureReport.has_value(), "Failure-Report")) return;
    txn_.failureReport = ParseReport(value, true);
    if (!txn_.failureReport) SetDefect("Failure-Report");
  } else if (EqualsNoCase(name, "Status")) {
    if (!once(txn_.status.has_value(), "Status")) return;
    txn_.status = MsrpStatus::Parse(value);
    if (!txn_.status) SetDefect("Status");
  } else if (EqualsNoCase(name, "Content-Type")) {
    if (!once(txn_.contentType.has_value(), "Content-Type")) return;
    txn_.contentType.emplace(value);
    if (!ValidMediaType(value)) SetDefect("Content-Type");
  } else {
    txn_.otherHeaders.push_back({std::string(name), std::string(value)});
  }
}

void MsrpParser::OnPath(std::string_view value, std::string* text, std::vector<MsrpUri>* path, bool* parsed,
                        bool* ok, std::string_view name) {
  if (!*parsed || value != *text) {
    text->assign(value);
    auto p = MsrpUri::ParsePath(value);
    *parsed = true;
    *ok = p.has_value();
    if (p) {
      *path = std::move(*p);
    } else {
      path->clear();
    }
  }
  if (!*ok) SetDefect(name);
}

void MsrpParser::FinishHeaders() {
  if (!seenToPath_) {
    SetDefect("To-Path");
    txn_.toPath.clear();
    txn_.toPathText.clear();
    toParsed_ = false;
  }
  if (!seenFromPath_) {
    SetDefect("From-Path");
    txn_.fromPath.clear();
    txn_.fromPathText.clear();
    fromParsed_ = false;
  }
  if (txn_.hasBody && !txn_.contentType) SetDefect("Content-Type");
  if (txn_.hasBody) {
    terminator_ = "\r\n";
    terminator_ += kDashes;
    terminator_ += txn_.transactionId;
    flagPos_ = terminator_.size();
    terminator_ += "?\r\n";
    held_.clear();
  }
}

bool MsrpParser::Matches(size_t pos, char c) const {
  if (pos == flagPos_) return c == '$' || c == '+' || c == '#';
  return terminator_[pos] == c;
}

bool MsrpParser::IsTerminatorPrefix(std::string_view s) const {
  for (size_t i = 0; i < s.size(); ++i) {
    if (!Matches(i, s[i])) return false;
  }
  return true;
}

// The body ends at CRLF "-------" id flag CRLF. Everything else, including
// lines that look like end lines of other transactions (another id, or
// this id followed by more ident characters), is body. Bytes that may
// begin the terminator are held until they match it or prove not to.
//
// A CR that is plainly not the start of the terminator does not end a
// piece: the scan goes on to the next CR, so one piece reaches up to the
// next real candidate or the end of the slice. On binary data a CR comes
// about every 256 bytes, and each piece costs the caller a step of its own.
MsrpParser::Event MsrpParser::ScanBody(std::string_view* input) {
  if (tooLargePending_) {
    tooLargePending_ = false;
    return Event::kTooLarge;
  }
  if (skipping_ && skipped_ > limits_.maxSkippedBody) return Fail(Error::kSkippedTooLong);
  while (true) {
    if (held_.empty()) {
      if (input->empty()) return Event::kNeedMore;
      size_t n = BodyBefore(*input, terminator_, flagPos_);
      if (n > 0) {
        std::string_view piece = input->substr(0, n);
        input->remove_prefix(n);
        Event ev = Deliver(piece);
        if (ev != Event::kNeedMore) return ev;
        continue;
      }
      held_.push_back('\r');
      input->remove_prefix(1);
      continue;
    }
    if (input->empty()) return Event::kNeedMore;
    char c = input->front();
    if (Matches(held_.size(), c)) {
      held_.push_back(c);
      input->remove_prefix(1);
      if (held_.size() == terminator_.size()) {
        flag_ = static_cast<MsrpContinuation>(held_[flagPos_]);
        held_.clear();
        state_ = State::kStartLine;
        headerBytes_ = 0;
        return Event::kEnd;
      }
      continue;
    }
    // Mismatch: the shortest prefix of the held bytes after which the rest
    // may still begin a terminator is body. The byte that did not match
    // stays in the input and is tried again.
    size_t k = 1;
    while (k < held_.size() && !IsTerminatorPrefix(std::string_view(held_).substr(k))) ++k;
    out_.assign(held_, 0, k);
    held_.erase(0, k);
    Event ev = Deliver(out_);
    if (ev != Event::kNeedMore) return ev;
  }
}

MsrpParser::Event MsrpParser::Deliver(std::string_view piece) {
  if (skipping_) {
    skipped_ += piece.size();
    if (skipped_ > limits_.maxSkippedBody) return Fail(Error::kSkippedTooLong);
    return Event::kNeedMore;
  }
  uint64_t room = limits_.maxChunkBody - bodyBytes_;
  if (piece.size() > room) {
    // The bytes up to the bound still go out, so how the stream was sliced
    // does not change what is reported; kTooLarge comes on the next call.
    skipping_ = true;
    skipped_ = piece.size() - room;
    if (room == 0) return Event::kTooLarge;
    tooLargePending_ = true;
    piece = piece.substr(0, static_cast<size_t>(room));
  }
  bodyBytes_ += piece.size();
  data_ = piece;
  return Event::kData;
}

}  // namespace vanstack
