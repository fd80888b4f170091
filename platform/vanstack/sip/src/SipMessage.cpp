#include "SipMessage.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <cstdarg>
#include <mutex>

#include "SipParser.h"

namespace vanstack {
namespace {

constexpr std::string_view kVersion = "SIP/2.0";

// osip2's traces would go to stdout and may quote peer text (including
// credentials); the layer reports its own errors instead.
void NoTrace(const char*, int, osip_trace_level_t, const char*, va_list) {}

// osip2 builds its header-name tables once; parsing before that fails.
void EnsureOsipParser() {
  static std::once_flag once;
  std::call_once(once, [] {
    osip_trace_initialize_func(TRACE_LEVEL0, &NoTrace);
    parser_init();
  });
}

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal number of at most max; false for anything else.
bool ParseNumber(std::string_view s, uint64_t max, uint64_t* out) {
  if (!IsDigits(s) || s.size() > 19) return false;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  if (v > max) return false;
  *out = v;
  return true;
}

bool IsValidUri(std::string_view uri) {
  if (uri.empty()) return false;
  for (char c : uri) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

std::string ParamOf(const osip_list_t* params, const char* name) {
  osip_generic_param_t* p = nullptr;
  if (osip_generic_param_get_byname(const_cast<osip_list_t*>(params), const_cast<char*>(name), &p) != 0 ||
      p == nullptr || p->gvalue == nullptr) {
    return {};
  }
  return p->gvalue;
}

SipReadError FromParseError(SipParseError e) {
  switch (e) {
    case SipParseError::kNone: return SipReadError::kNone;
    case SipParseError::kTooLarge: return SipReadError::kTooLarge;
    case SipParseError::kTooManyHeaders: return SipReadError::kTooManyHeaders;
    case SipParseError::kFieldTooLong: return SipReadError::kFieldTooLong;
    case SipParseError::kMalformed: return SipReadError::kMalformed;
  }
  return SipReadError::kMalformed;
}

}  // namespace

void SipMessage::OsipDeleter::operator()(osip_message* m) const { osip_message_free(m); }

SipMessage::~SipMessage() = default;

std::unique_ptr<SipMessage> SipMessage::Parse(std::string_view text, SipReadError* error) {
  SipReadError dummy;
  if (error == nullptr) error = &dummy;
  *error = SipReadError::kNone;
  if (text.size() > kSipMaxMessageSize) {
    *error = SipReadError::kTooLarge;
    return nullptr;
  }
  // Empty lines before the start line are ignored (RFC 3261 section 7.5).
  size_t pos = 0;
  while (text.substr(pos, 2) == "\r\n") pos += 2;
  size_t eol = text.find("\r\n", pos);
  if (eol == std::string_view::npos) {
    *error = SipReadError::kNoStartLine;
    return nullptr;
  }
  std::string_view start = text.substr(pos, eol - pos);
  if (start.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    *error = SipReadError::kNoStartLine;
    return nullptr;
  }

  std::unique_ptr<SipMessage> m(new SipMessage());
  size_t sp1 = start.find(' ');
  if (sp1 == std::string_view::npos) {
    *error = SipReadError::kNoStartLine;
    return nullptr;
  }
  if (SipEqualsNoCase(start.substr(0, sp1), kVersion)) {
    // Status-Line: SIP-Version SP Status-Code SP Reason-Phrase
    std::string_view code = start.substr(sp1 + 1, 3);
    uint64_t status = 0;
    if (!ParseNumber(code, 699, &status) || status < 100 ||
        (start.size() > sp1 + 4 && start[sp1 + 4] != ' ')) {
      *error = SipReadError::kNoStartLine;
      return nullptr;
    }
    m->status_ = static_cast<int>(status);
    if (start.size() > sp1 + 5) m->reason_.assign(start.substr(sp1 + 5));
  } else {
    // Request-Line: Method SP Request-URI SP SIP-Version
    size_t sp2 = start.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) {
      *error = SipReadError::kNoStartLine;
      return nullptr;
    }
    std::string_view method = start.substr(0, sp1);
    std::string_view uri = start.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = start.substr(sp2 + 1);
    if (!SipHeaderList::IsValidName(method) || !IsValidUri(uri) ||
        !SipEqualsNoCase(version, kVersion)) {
      *error = SipReadError::kNoStartLine;
      return nullptr;
    }
    m->method_.assign(method);
    m->uri_.assign(uri);
  }

  // Header section: from after the start line to the empty line.
  size_t body_at;
  std::string_view block;
  SipParseError header_error = SipParseError::kNone;
  if (text.substr(eol, 4) == "\r\n\r\n") {
    body_at = eol + 4;
  } else {
    size_t end = SipParser::FindHeaderEnd(text, eol);
    if (end == std::string_view::npos) {
      // No empty line: read what is there so a request can still be answered.
      header_error = SipParseError::kMalformed;
      size_t last = text.rfind("\r\n");
      block = text.substr(eol + 2, last + 2 - (eol + 2));
      body_at = text.size();
    } else {
      block = text.substr(eol + 2, end - 2 - (eol + 2));
      body_at = end;
    }
  }
  SipParseError e = SipParser::ParseHeaderBlock(block, m->headers_);
  if (header_error == SipParseError::kNone) header_error = e;
  m->parse_error_ = FromParseError(header_error);

  // Content-Length: every instance must agree and be a number.
  std::string_view rest = text.substr(body_at);
  for (const SipHeaderField& f : m->headers_.fields()) {
    if (!SipHeaderList::NamesEqual(f.name, "Content-Length")) continue;
    uint64_t v = 0;
    if (!ParseNumber(f.value, UINT32_MAX, &v) || (m->has_content_length_ && v != m->content_length_)) {
      if (m->parse_error_ == SipReadError::kNone) m->parse_error_ = SipReadError::kMalformed;
      break;
    }
    m->has_content_length_ = true;
    m->content_length_ = v;
  }
  if (m->has_content_length_ && m->content_length_ <= rest.size()) {
    rest = rest.substr(0, static_cast<size_t>(m->content_length_));
  } else if (m->has_content_length_) {
    m->body_truncated_ = true;
  }
  m->body_.assign(rest.data(), rest.size());

  // osip2 reads the structure from the unfolded header lines alone, so its
  // view and ours are of the same lines and it never touches the body
  // (it would re-split multipart bodies and refuse some it cannot split).
  std::string head;
  head.reserve(body_at + 2);
  head.append(start.data(), start.size());
  head += "\r\n";
  for (const SipHeaderField& f : m->headers_.fields()) {
    // Without the length osip2 does not look for a body it was not given.
    if (SipHeaderList::NamesEqual(f.name, "Content-Length")) continue;
    head += f.name;
    head += ": ";
    head += f.value;
    head += "\r\n";
  }
  head += "\r\n";
  EnsureOsipParser();
  osip_message_t* raw = nullptr;
  if (osip_message_init(&raw) == 0) {
    std::unique_ptr<osip_message, OsipDeleter> owned(raw);
    if (osip_message_parse(raw, head.data(), head.size()) == 0) {
      m->osip_ = std::move(owned);
    } else if (m->parse_error_ == SipReadError::kNone) {
      m->parse_error_ = SipReadError::kMalformed;
    }
  } else if (m->parse_error_ == SipReadError::kNone) {
    m->parse_error_ = SipReadError::kMalformed;
  }
  return m;
}

std::unique_ptr<SipMessage> SipMessage::MakeRequest(std::string_view method, std::string_view uri) {
  if (!SipHeaderList::IsValidName(method) || !IsValidUri(uri)) return nullptr;
  std::unique_ptr<SipMessage> m(new SipMessage());
  m->method_.assign(method);
  m->uri_.assign(uri);
  return m;
}

std::unique_ptr<SipMessage> SipMessage::MakeResponse(int status, std::string_view reason) {
  if (status < 100 || status > 699 || !SipHeaderList::IsValidValue(reason)) return nullptr;
  std::unique_ptr<SipMessage> m(new SipMessage());
  m->status_ = status;
  m->reason_.assign(reason);
  return m;
}

std::string SipMessage::CallId() const {
  const std::string* v = Header("Call-ID");
  return v ? *v : std::string();
}

std::string SipMessage::FromTag() const {
  if (!osip_ || osip_->from == nullptr) return {};
  return ParamOf(&osip_->from->gen_params, "tag");
}

std::string SipMessage::ToTag() const {
  if (!osip_ || osip_->to == nullptr) return {};
  return ParamOf(&osip_->to->gen_params, "tag");
}

std::string SipMessage::TopViaBranch() const {
  if (!osip_) return {};
  auto* via = static_cast<osip_via_t*>(osip_list_get(&osip_->vias, 0));
  if (via == nullptr) return {};
  return ParamOf(&via->via_params, "branch");
}

bool SipMessage::CSeq(uint32_t* number, std::string* cseq_method) const {
  const std::string* v = Header("CSeq");
  if (v == nullptr) return false;
  std::string_view s = TrimSipWhitespace(*v);
  size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  uint64_t n = 0;
  // RFC 3261 section 8.1.1.5: the sequence number is below 2**31.
  if (!ParseNumber(s.substr(0, digits), 0x7fffffffu, &n)) return false;
  std::string_view tail = s.substr(digits);
  if (tail.empty() || (tail[0] != ' ' && tail[0] != '\t')) return false;
  tail = TrimSipWhitespace(tail);
  if (!SipHeaderList::IsValidName(tail)) return false;
  if (number) *number = static_cast<uint32_t>(n);
  if (cseq_method) cseq_method->assign(tail);
  return true;
}

bool SipMessage::Serialize(std::string& out) const {
  size_t size = 64 + body_.size() + method_.size() + uri_.size() + reason_.size();
  for (const SipHeaderField& f : headers_.fields()) {
    if (!SipHeaderList::IsValidName(f.name) || !SipHeaderList::IsValidValue(f.value)) return false;
    size += f.name.size() + f.value.size() + 4;
  }
  if (IsRequest()) {
    if (!SipHeaderList::IsValidName(method_) || !IsValidUri(uri_)) return false;
  } else if (!SipHeaderList::IsValidValue(reason_)) {
    return false;
  }

  std::string s;
  s.reserve(size);
  if (IsRequest()) {
    s += method_;
    s += ' ';
    s += uri_;
    s += ' ';
    s += kVersion;
  } else {
    s += kVersion;
    s += ' ';
    s += std::to_string(status_);
    s += ' ';
    s += reason_;
  }
  s += "\r\n";
  for (const SipHeaderField& f : headers_.fields()) {
    // The length is always the body's own; a stale or caller-given one
    // would make the peer cut the stream at the wrong place.
    if (SipHeaderList::NamesEqual(f.name, "Content-Length")) continue;
    s += f.name;
    s += ": ";
    s += f.value;
    s += "\r\n";
  }
  s += "Content-Length: ";
  s += std::to_string(body_.size());
  s += "\r\n\r\n";
  s += body_;
  out = std::move(s);
  return true;
}

}  // namespace vanstack
