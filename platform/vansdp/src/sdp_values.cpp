/*
 * Checks, reads and writes the single values inside SDP lines: numbers, address types, content
 * types, MSRP paths, file selectors, set-up roles and directions. Format functions build text from
 * record fields, and Parse functions turn received text into fields; a value that breaks its rules
 * is reported, not cut to fit. Both sides share constant word tables whose order matches the codes
 * of the public header, character tests, and CopyText for bounded copies. No state changes between
 * calls. A failed path, selector or range leaves its output record as it was, while ParseTypes may
 * leave a partly filled one.
 */
#include "sdp_values.h"

#include <array>
#include <cstring>
#include <limits>

namespace vansdp {
namespace {

// Maps ASCII letters only and ignores the locale, so protocol words compare the same way on every
// system.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsDigit(c) || IsAlpha(c); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Returns -1 for a character that is not a hex digit, which callers test by sign.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  char l = Lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

bool StartsWithNoCase(std::string_view v, std::string_view prefix) {
  return v.size() >= prefix.size() && EqualsNoCase(v.substr(0, prefix.size()), prefix);
}

// Unsigned decimal of at most max.
bool ParseBounded(std::string_view v, uint64_t max, uint64_t* out) {
  // Empty text is not a number. Signs and blanks fail the digit test, leading zeros are accepted,
  // and the output is written only on success.
  if (v.empty()) return false;
  uint64_t n = 0;
  for (char c : v) {
    if (!IsDigit(c)) return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before it can happen: n * 10 + d stays within max exactly when n is at
    // most (max - d) / 10. For max 65535 and n 6553, the digit 5 passes (65530 / 10 is 6553) and
    // the digit 6 fails (65529 / 10 is 6552). The limit must be at least 9, or max - d would wrap.
    if (n > (max - d) / 10) return false;
    n = n * 10 + d;
  }
  *out = n;
  return true;
}

// The index is the DMX_SDP_CT_* code, so the order must match the header; "*" is code 9.
constexpr std::array<const char*, 10> kContentTypes = {
    "text/plain",       "message/CPIM", "application/im-iscomposing+xml",
    "message/imdn+xml", "text/html",    "image/jpeg",
    "image/png",        "image/bmp",    "image/gif",
    "*"};

// RFC 4975 session-id characters: unreserved / "+" / "=" / "/".
bool IsSessionIdChar(char c) {
  return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '=' ||
         c == '/';
}
// reg-name characters of a URI host (unreserved, sub-delims, pct-encoded).
bool IsRegNameChar(char c) {
  return IsAlnum(c) || std::strchr("-._~%!$&'()*+,=", c) != nullptr;
}
bool IsIpv6Char(char c) { return HexValue(c) >= 0 || c == ':' || c == '.'; }

// Splits at the dots and needs exactly four numbers of 0 to 255, each with at most three digits.
// "1.2.3" has too few parts, and a dot at the end leaves an empty part that ParseBounded refuses.
bool IsDottedQuad(std::string_view h) {
  int parts = 0;
  while (true) {
    size_t dot = h.find('.');
    std::string_view part = h.substr(0, dot);
    uint64_t n = 0;
    if (part.size() > 3 || !ParseBounded(part, 255, &n)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    h.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// A host fit for the authority of a generated URL.
bool IsHostFor(std::string_view host, uint8_t type) {
  if (host.empty()) return false;
  for (char c : host) {
    // Brackets and colons are not allowed in a host name, so only the IPv6 type lets a colon
    // through.
    if (type == DMX_SDP_ADDR_IPV6 ? !IsIpv6Char(c) : !IsRegNameChar(c)) return false;
  }
  return true;
}

}  // namespace

// The capacity includes the terminator: an array of 32 takes at most 31 characters. A NUL inside
// the value is refused because readers of the copy would stop there. On false the destination is
// unchanged.
bool CopyText(char* dst, size_t cap, std::string_view v) {
  if (cap == 0 || v.size() >= cap || v.find('\0') != std::string_view::npos) return false;
  std::memcpy(dst, v.data(), v.size());
  dst[v.size()] = '\0';
  return true;
}

// The result is a view into the same text and lives no longer than that text does.
std::string_view Trim(std::string_view v) {
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  return v;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Equal lengths are established first, so one index serves both views.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool ParseU64(std::string_view v, uint64_t* out) {
  return ParseBounded(v, std::numeric_limits<uint64_t>::max(), out);
}
bool ParseU32(std::string_view v, uint32_t* out) {
  uint64_t n = 0;
  if (!ParseBounded(v, std::numeric_limits<uint32_t>::max(), &n)) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}
bool ParseU16(std::string_view v, uint16_t* out) {
  uint64_t n = 0;
  if (!ParseBounded(v, std::numeric_limits<uint16_t>::max(), &n)) return false;
  *out = static_cast<uint16_t>(n);
  return true;
}

// Bytes above 0x7e are refused whether char is signed or not: as signed values they are negative
// and fail the lower bound.
bool IsWord(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

// The range test must come before strchr, which would also match a NUL with the end of its list.
bool IsToken(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    // RFC 4566 token-char: visible ASCII except  " ( ) , / : ; < = > ? @ [ \ ]
    if (c < 0x21 || c > 0x7e || std::strchr("\"(),/:;<=>?@[\\]", c) != nullptr) return false;
  }
  return true;
}

bool IsLineText(std::string_view v) {
  // The length 3 is given because the set contains a NUL, where a plain literal would end.
  return !v.empty() && v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The host type has no word of its own here and gives null, like an unknown code.
const char* AddrTypeWord(uint8_t type) {
  switch (type) {
    case DMX_SDP_ADDR_IPV4: return "IP4";
    case DMX_SDP_ADDR_IPV6: return "IP6";
    default: return nullptr;
  }
}

bool ParseAddrType(std::string_view word, uint8_t* type) {
  if (EqualsNoCase(word, "IP4")) {
    *type = DMX_SDP_ADDR_IPV4;
  } else if (EqualsNoCase(word, "IP6")) {
    *type = DMX_SDP_ADDR_IPV6;
  } else {
    return false;
  }
  return true;
}

const char* ContentTypeText(uint8_t code) {
  return code < kContentTypes.size() ? kContentTypes[code] : nullptr;
}

// Compares the whole text, so "text/plain;charset=utf-8" gives -1; a caller that accepts
// parameters must cut them off first.
int ContentTypeCode(std::string_view text) {
  for (size_t i = 0; i < kContentTypes.size(); ++i) {
    if (EqualsNoCase(text, kContentTypes[i])) return static_cast<int>(i);
  }
  return -1;
}

// Codes 1 and 0 give "message/CPIM text/plain", in the order of the record. A count of 0 succeeds
// with empty text. After an error the output may hold the types written so far.
int FormatTypes(const dmx_app_sdp_types_type& t, std::string* out) {
  if (t.count > DMX_SDP_MAX_TYPES) return DMX_SDP_ERR_VALUE;
  out->clear();
  for (uint16_t i = 0; i < t.count; ++i) {
    const char* text = ContentTypeText(t.codes[i]);
    if (text == nullptr) return DMX_SDP_ERR_VALUE;
    if (i > 0) out->push_back(' ');
    out->append(text);
  }
  return DMX_SDP_OK;
}

// Keeps the whole value as text and lists the codes of the known types. "message/CPIM x/y
// text/plain" gives codes 1 and 0 with count 2, while x/y remains in the text alone. One malformed
// entry refuses the whole list.
int ParseTypes(std::string_view value, dmx_app_sdp_types_type* t) {
  value = Trim(value);
  if (value.empty()) return DMX_SDP_ERR_VALUE;
  if (!CopyText(t->text, value)) return DMX_SDP_ERR_TOO_LONG;
  t->present = 1;
  t->valid = 1;
  t->count = 0;
  while (!value.empty()) {
    size_t end = 0;
    while (end < value.size() && !IsBlank(value[end])) ++end;
    std::string_view entry = value.substr(0, end);
    value = Trim(value.substr(end));
    // format-entry: "*" or type "/" subtype (subtype may be "*").
    if (entry != "*") {
      size_t slash = entry.find('/');
      // Refuses "/plain", "text" and "text/": both sides of the slash need at least one character.
      if (slash == 0 || slash == std::string_view::npos || slash + 1 == entry.size() ||
          !IsWord(entry)) {
        return DMX_SDP_ERR_VALUE;
      }
    }
    int code = ContentTypeCode(entry);
    if (code < 0) continue;  // kept in the text only
    // The limit counts stored codes, repeated ones included; skipped types take no place.
    if (t->count >= DMX_SDP_MAX_TYPES) return DMX_SDP_ERR_TOO_LONG;
    t->codes[t->count++] = static_cast<uint8_t>(code);
  }
  return DMX_SDP_OK;
}

// Checks every part before it writes, so on an error the output keeps its old content. The session
// id may be empty and is then left out together with its slash.
int FormatPath(const dmx_app_sdp_msrp_path_type& p, bool msrps, std::string* out) {
  std::string_view host = FieldText(p.host);
  std::string_view id = FieldText(p.session_id);
  std::string_view transport = FieldText(p.transport);
  if (transport.empty()) transport = "tcp";
  // The type is checked first, because IsHostFor would treat an unknown type as a host name.
  if (p.addr_type > DMX_SDP_ADDR_HOST || !IsHostFor(host, p.addr_type)) return DMX_SDP_ERR_VALUE;
  for (char c : id) {
    if (!IsSessionIdChar(c)) return DMX_SDP_ERR_VALUE;
  }
  for (char c : transport) {
    if (!IsAlnum(c)) return DMX_SDP_ERR_VALUE;
  }
  out->assign(msrps ? "msrps://" : "msrp://");
  if (p.addr_type == DMX_SDP_ADDR_IPV6) {
    out->append("[").append(host).append("]");
  } else {
    out->append(host);
  }
  out->append(":").append(std::to_string(p.port));
  if (!id.empty()) out->append("/").append(id);
  out->append(";").append(transport);
  return DMX_SDP_OK;
}

// Walks over the blank-separated URLs, counts them and parses the last one only; the earlier ones
// are not checked. The count is set even when the parse fails. The scheme must be one of the two
// known ones but is not stored.
int ParsePath(std::string_view value, dmx_app_sdp_msrp_path_type* p, int* urls) {
  value = Trim(value);
  *urls = 0;
  std::string_view last;
  while (!value.empty()) {
    size_t end = 0;
    while (end < value.size() && !IsBlank(value[end])) ++end;
    last = value.substr(0, end);
    ++*urls;
    value = Trim(value.substr(end));
  }
  if (*urls == 0) return DMX_SDP_ERR_VALUE;

  // msrp-uri = msrp-scheme "://" authority ["/" session-id] ";" transport *(";" URI-parameter)
  std::string_view u = last;
  if (StartsWithNoCase(u, "msrp://")) {
    u.remove_prefix(7);
  } else if (StartsWithNoCase(u, "msrps://")) {
    u.remove_prefix(8);
  } else {
    return DMX_SDP_ERR_VALUE;
  }
  // Whichever of the two characters comes first ends the authority. The remainder therefore starts
  // with "/" or ";", which the steps below depend on.
  size_t auth_end = u.find_first_of("/;");
  if (auth_end == std::string_view::npos) return DMX_SDP_ERR_VALUE;  // no transport
  std::string_view authority = u.substr(0, auth_end);
  std::string_view rest = u.substr(auth_end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);  // userinfo is not used

  dmx_app_sdp_msrp_path_type r{};
  std::string_view host;
  std::string_view port;
  bool has_port = false;
  // IPv6 addresses contain colons, so the brackets have to be handled before any search for the
  // port's colon.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return DMX_SDP_ERR_VALUE;
    // For "[a:b]" the closing bracket is at 4, so three characters from index 1 give "a:b".
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return DMX_SDP_ERR_VALUE;
      port = after.substr(1);
      has_port = true;
    }
    r.addr_type = DMX_SDP_ADDR_IPV6;
    if (!IsHostFor(host, DMX_SDP_ADDR_IPV6)) return DMX_SDP_ERR_VALUE;
  } else {
    // The first colon splits host and port; a second one lands in the port text and fails the
    // number check.
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      has_port = true;
    }
    if (!IsHostFor(host, DMX_SDP_ADDR_HOST)) return DMX_SDP_ERR_VALUE;
    r.addr_type = IsDottedQuad(host) ? DMX_SDP_ADDR_IPV4 : DMX_SDP_ADDR_HOST;
  }
  // The default holds only when no colon was given. A colon with nothing after it counts as a port
  // and fails as an empty number.
  r.port = DMX_SDP_MSRP_DEFAULT_PORT;
  if (has_port && !ParseU16(port, &r.port)) return DMX_SDP_ERR_NUMBER;
  if (!CopyText(r.host, host)) return DMX_SDP_ERR_TOO_LONG;

  if (rest.front() == '/') {
    size_t semi = rest.find(';');
    if (semi == std::string_view::npos) return DMX_SDP_ERR_VALUE;  // no transport
    // For "/abc;tcp" the semicolon is at 4, so the id is "abc" and ";tcp" remains. An empty id is
    // accepted.
    std::string_view id = rest.substr(1, semi - 1);
    for (char c : id) {
      if (!IsSessionIdChar(c)) return DMX_SDP_ERR_VALUE;
    }
    if (!CopyText(r.session_id, id)) return DMX_SDP_ERR_TOO_LONG;
    rest.remove_prefix(semi);
  }
  rest.remove_prefix(1);  // the ';'
  // Parameters after the transport are dropped: "tcp;x=1" gives "tcp".
  std::string_view transport = rest.substr(0, rest.find(';'));
  if (transport.empty()) return DMX_SDP_ERR_VALUE;
  for (char c : transport) {
    if (!IsAlnum(c)) return DMX_SDP_ERR_VALUE;
  }
  if (!CopyText(r.transport, transport)) return DMX_SDP_ERR_TOO_LONG;
  r.present = 1;
  *p = r;
  return DMX_SDP_OK;
}

// Writes name, type and size in that order, separated by blanks. Name and type are left out when
// there is nothing to write, but the size always appears, even as 0, so the text never ends in a
// blank.
int FormatFileSelector(const dmx_app_sdp_file_selector_type& s, std::string* out) {
  out->clear();
  std::string_view name = FieldText(s.name);
  if (!name.empty()) {
    // The name is quoted; the characters that would end the quote or the
    // line, and "%" itself, travel percent-encoded.
    out->append("name:\"");
    static const char kHex[] = "0123456789ABCDEF";
    for (char c : name) {
      if (c == '%' || c == '"' || c == '\r' || c == '\n') {
        unsigned char b = static_cast<unsigned char>(c);
        out->push_back('%');
        // The high half of the byte comes first: a double quote, 0x22, becomes %22.
        out->push_back(kHex[b >> 4]);
        out->push_back(kHex[b & 0xf]);
      } else {
        out->push_back(c);
      }
    }
    out->append("\" ");
  }
  std::string_view type = FieldText(s.type_text);
  // The kept text goes before the code. Code 9 is excluded because "*" has no slash and would fail
  // the check below; the type is then simply omitted.
  if (type.empty() && s.type_code != DMX_SDP_CT_ANY) {
    const char* text = ContentTypeText(s.type_code);
    if (text != nullptr) type = text;
  }
  if (!type.empty()) {
    // A blank inside the type would end the selector early for whoever reads it, so the type must
    // be one word.
    if (!IsWord(type) || type.find('/') == std::string_view::npos) return DMX_SDP_ERR_VALUE;
    out->append("type:").append(type).append(" ");
  }
  out->append("size:").append(std::to_string(s.size));
  return DMX_SDP_OK;
}

int ParseFileSelector(std::string_view value, dmx_app_sdp_file_selector_type* s) {
  dmx_app_sdp_file_selector_type r{};
  // Without a type selector the code must not stay 0, which means text/plain.
  r.type_code = DMX_SDP_CT_UNKNOWN;
  value = Trim(value);
  while (!value.empty()) {
    // One selector runs to the next blank outside double quotes. A file name
    // has no escapes: its quotes and "%" arrive percent-encoded.
    size_t end = 0;
    // Blanks inside quotes belong to the name: in name:"a b.txt" size:5 the first selector ends
    // after the closing quote.
    bool quoted = false;
    for (; end < value.size(); ++end) {
      char c = value[end];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && IsBlank(c)) {
        break;
      }
    }
    if (quoted) return DMX_SDP_ERR_VALUE;
    std::string_view sel = value.substr(0, end);
    value = Trim(value.substr(end));

    if (StartsWithNoCase(sel, "name:")) {
      std::string_view q = sel.substr(5);
      // Three characters are two quotes and at least one between them, so an empty name is
      // refused.
      if (q.size() < 3 || q.front() != '"' || q.back() != '"') return DMX_SDP_ERR_VALUE;
      q = q.substr(1, q.size() - 2);
      std::string name;
      for (size_t i = 0; i < q.size(); ++i) {
        char c = q[i];
        if (c == '"') return DMX_SDP_ERR_VALUE;
        if (c == '%') {
          // Both hex digits must lie inside the name. For "ab%2" the percent sign is at 2 and the
          // size is 4, so the test fails and the name is refused. "%41" passes and gives 4 * 16 +
          // 1 = 65, the letter A.
          int hi = i + 2 < q.size() ? HexValue(q[i + 1]) : -1;
          int lo = i + 2 < q.size() ? HexValue(q[i + 2]) : -1;
          if (hi < 0 || lo < 0) return DMX_SDP_ERR_VALUE;
          c = static_cast<char>(hi * 16 + lo);
          i += 2;
          // A name that decodes to a line end or a NUL could cut or inject
          // text wherever the name is later written.
          if (c == '\0' || c == '\r' || c == '\n') return DMX_SDP_ERR_VALUE;
        }
        name.push_back(c);
      }
      // The decoded length counts here, so an encoded name may be longer than the field.
      if (!CopyText(r.name, name)) return DMX_SDP_ERR_TOO_LONG;
    } else if (StartsWithNoCase(sel, "type:")) {
      std::string_view type = sel.substr(5);
      size_t slash = type.find('/');
      if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) {
        return DMX_SDP_ERR_VALUE;  // type "/" subtype
      }
      if (!CopyText(r.type_text, type)) return DMX_SDP_ERR_TOO_LONG;
      // Parameters are cut off for the lookup only: "image/png;x=1" gives code 6, and its full
      // text stays in type_text.
      std::string_view bare = Trim(type.substr(0, type.find(';')));
      int code = ContentTypeCode(bare);
      r.type_code = (code >= 0 && code != DMX_SDP_CT_ANY) ? static_cast<uint8_t>(code)
                                                          : uint8_t{DMX_SDP_CT_UNKNOWN};
    } else if (StartsWithNoCase(sel, "size:")) {
      if (!ParseU64(sel.substr(5), &r.size)) return DMX_SDP_ERR_NUMBER;
    }
    // hash: selectors and unknown ones are not used.
  }
  *s = r;
  return DMX_SDP_OK;
}

// "1-2048" gives 1 and 2048, and "1-*" gives 1 and 0. Both outputs are written only after both
// halves were accepted.
int ParseFileRange(std::string_view value, uint64_t* start, uint64_t* end) {
  value = Trim(value);
  // The split is at the first dash; a second one stays in the stop text and fails as a number.
  size_t dash = value.find('-');
  if (dash == std::string_view::npos) return DMX_SDP_ERR_VALUE;
  uint64_t s = 0;
  uint64_t e = 0;
  if (!ParseU64(value.substr(0, dash), &s)) return DMX_SDP_ERR_NUMBER;
  std::string_view stop = value.substr(dash + 1);
  if (stop != "*" && !ParseU64(stop, &e)) return DMX_SDP_ERR_NUMBER;
  *start = s;
  *end = e;
  return DMX_SDP_OK;
}

const char* SetupWord(uint8_t role) {
  switch (role) {
    case DMX_SDP_SETUP_ACTIVE: return "active";
    case DMX_SDP_SETUP_PASSIVE: return "passive";
    case DMX_SDP_SETUP_ACTPASS: return "actpass";
    case DMX_SDP_SETUP_HOLDCONN: return "holdconn";
    default: return nullptr;
  }
}

int ParseSetup(std::string_view value, uint8_t* role) {
  value = Trim(value);
  // The "not set" role is absent from this list because SetupWord returns null for it, which
  // cannot be compared.
  for (uint8_t r : {uint8_t{DMX_SDP_SETUP_ACTIVE}, uint8_t{DMX_SDP_SETUP_PASSIVE},
                    uint8_t{DMX_SDP_SETUP_ACTPASS}, uint8_t{DMX_SDP_SETUP_HOLDCONN}}) {
    if (EqualsNoCase(value, SetupWord(r))) {
      *role = r;
      return DMX_SDP_OK;
    }
  }
  return DMX_SDP_ERR_VALUE;
}

const char* DirectionWord(uint8_t dir) {
  switch (dir) {
    case DMX_SDP_DIR_RECVONLY: return "recvonly";
    case DMX_SDP_DIR_SENDONLY: return "sendonly";
    case DMX_SDP_DIR_SENDRECV: return "sendrecv";
    default: return nullptr;
  }
}

// The loop covers exactly the codes 1 to 3 that have a word. Result 0 also tells ReadAttribute
// that the name is not a direction.
uint8_t DirectionOf(std::string_view name) {
  for (uint8_t d = DMX_SDP_DIR_RECVONLY; d <= DMX_SDP_DIR_SENDRECV; ++d) {
    if (EqualsNoCase(name, DirectionWord(d))) return d;
  }
  return DMX_SDP_DIR_NONE;
}

namespace {
constexpr std::array<const char*, 6> kMediaWords = {"audio",       "video",   "text",
                                                    "application", "message", "image"};
// Code 0 stands for other protocols and has no entry, so the index is the code minus one:
// "TCP/MSRP" is at 1 and has code 2.
constexpr std::array<const char*, 3> kProtocolWords = {"RTP/AVP", "TCP/MSRP", "TCP/TLS/MSRP"};
}  // namespace

const char* MediaWord(uint8_t kind) {
  // The table has six words, so kind 6, whose word is kept in the record, gives null.
  return kind < kMediaWords.size() ? kMediaWords[kind] : nullptr;
}

uint8_t MediaKindOf(std::string_view word) {
  for (size_t i = 0; i < kMediaWords.size(); ++i) {
    if (EqualsNoCase(word, kMediaWords[i])) return static_cast<uint8_t>(i);
  }
  return DMX_SDP_MEDIA_OTHER;
}

const char* ProtocolWord(uint8_t protocol) {
  // The lower bound keeps protocol 0 from turning into index -1.
  return (protocol >= 1 && protocol <= kProtocolWords.size()) ? kProtocolWords[protocol - 1]
                                                              : nullptr;
}

uint8_t ProtocolOf(std::string_view word) {
  for (size_t i = 0; i < kProtocolWords.size(); ++i) {
    if (EqualsNoCase(word, kProtocolWords[i])) return static_cast<uint8_t>(i + 1);
  }
  return DMX_SDP_PROTO_OTHER;
}

}  // namespace vansdp
