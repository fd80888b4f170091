// Character classes and small lexical checks shared by the MSRP codec.
// Private to the msrp layer.
#ifndef VANSTACK_MSRP_SYNTAX_H
#define VANSTACK_MSRP_SYNTAX_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANSTACK_MSRP_X86 1
#endif

namespace vanstack::msrp_syntax {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAlnum(char c) { return IsDigit(c) || IsAlpha(c); }
inline bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// RFC 3986 unreserved.
inline bool IsUnreserved(char c) {
  return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The SIP token characters the MSRP grammar borrows.
inline bool IsToken(char c) {
  switch (c) {
    case '-': case '.': case '!': case '%': case '*': case '_':
    case '+': case '`': case '\'': case '~':
      return true;
    default:
      return IsAlnum(c);
  }
}

inline bool IsIdentChar(char c) {
  return IsAlnum(c) || c == '.' || c == '-' || c == '+' || c == '%' || c == '=';
}

// Transaction ids (and, in the grammar, Message-IDs): an alphanumeric
// followed by 3 to 31 ident characters.
constexpr size_t kMinIdent = 4;
constexpr size_t kMaxIdent = 32;

inline bool IsIdent(std::string_view s) {
  if (s.size() < kMinIdent || s.size() > kMaxIdent || !IsAlnum(s.front())) return false;
  for (char c : s) {
    if (!IsIdentChar(c)) return false;
  }
  return true;
}

// utf8text of the grammar: HTAB, printable ASCII and non-ASCII octets.
// Every control character, CR, LF and NUL among them, is refused.
inline bool IsTextChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7F);
}

inline bool IsText(std::string_view s) {
  for (char c : s) {
    if (!IsTextChar(c)) return false;
  }
  return true;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

// 1*DIGIT into a u64; nothing on an empty text, another character, or
// overflow.
inline std::optional<uint64_t> ParseDecimal(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The index of the first i with p[i], ..., p[i + 6] all '-' (i + 7 <= n),
// or n when there is none. Every end line holds seven dashes, so bodies are
// searched for such a run first: on binary or text data it is rare, and the
// search tests whole vectors of four-byte words without stopping, unlike a
// search for CR, which stops about every 256 bytes of binary data.
size_t FindDashRun(const char* p, size_t n);

}  // namespace vanstack::msrp_syntax

#endif
