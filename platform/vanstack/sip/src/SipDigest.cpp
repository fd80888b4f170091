#include "SipDigest.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "SipCoreUtil.h"
#include "SipHeaderList.h"
#include "SipMessage.h"

namespace vanstack {

namespace {

// ---- MD5 (RFC 1321) ----

constexpr uint32_t kK[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr unsigned kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t Rotl(uint32_t x, unsigned c) { return (x << c) | (x >> (32 - c)); }

void Md5Block(uint32_t h[4], const uint8_t* p) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = static_cast<uint32_t>(p[i * 4]) | static_cast<uint32_t>(p[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(p[i * 4 + 2]) << 16 | static_cast<uint32_t>(p[i * 4 + 3]) << 24;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (unsigned i = 0; i < 64; ++i) {
    uint32_t f;
    unsigned g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kK[i] + m[g], kS[i]);
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

// Text we may place inside a quoted string of our own header.
bool SafeQuoted(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return o;
}

// "a=1, b="x,y"" -> {{a, 1}, {b, x,y}}, names lower-case, values unquoted.
// False for an unterminated quote or an escape inside one.
bool SplitAuthParams(std::string_view s, std::vector<std::pair<std::string, std::string>>& out) {
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) ++i;
    if (i >= s.size()) break;
    size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) return false;
    std::string name = Lower(TrimSipWhitespace(s.substr(i, eq - i)));
    i = eq + 1;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      size_t close = s.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      value = std::string(s.substr(i + 1, close - i - 1));
      if (value.find('\\') != std::string::npos) return false;
      i = close + 1;
    } else {
      size_t comma = s.find(',', i);
      value = std::string(TrimSipWhitespace(s.substr(i, comma == std::string_view::npos ? s.npos : comma - i)));
      i = comma == std::string_view::npos ? s.size() : comma;
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

}  // namespace

std::array<uint8_t, 16> SipMd5(std::string_view data) {
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t full = data.size() / 64;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t i = 0; i < full; ++i) Md5Block(h, bytes + i * 64);
  uint8_t tail[128] = {};
  size_t rest = data.size() - full * 64;
  if (rest) std::memcpy(tail, bytes + full * 64, rest);
  tail[rest] = 0x80;
  size_t tail_len = rest < 56 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_len - 8 + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
  Md5Block(h, tail);
  if (tail_len == 128) Md5Block(h, tail + 64);
  std::array<uint8_t, 16> out{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[static_cast<size_t>(i * 4 + j)] = static_cast<uint8_t>(h[i] >> (8 * j));
  }
  return out;
}

std::string SipMd5Hex(std::string_view data) {
  std::array<uint8_t, 16> d = SipMd5(data);
  return Hex(d.data(), d.size());
}

std::optional<SipDigestChallenge> ParseSipDigestChallenge(std::string_view value) {
  std::string_view v = TrimSipWhitespace(value);
  if (v.size() < 7 || !SipEqualsNoCase(v.substr(0, 6), "Digest") || (v[6] != ' ' && v[6] != '\t')) {
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> params;
  if (!SplitAuthParams(v.substr(7), params)) return std::nullopt;
  SipDigestChallenge c;
  bool have_realm = false, have_nonce = false, qop_offered = false;
  for (auto& [name, val] : params) {
    if (name == "realm") {
      c.realm = val;
      have_realm = true;
    } else if (name == "nonce") {
      c.nonce = val;
      have_nonce = true;
    } else if (name == "opaque") {
      c.opaque = val;
      c.has_opaque = true;
    } else if (name == "algorithm") {
      if (!SipEqualsNoCase(val, "MD5")) return std::nullopt;
    } else if (name == "qop") {
      qop_offered = true;
      for (std::string_view rest = val; !rest.empty();) {
        size_t comma = rest.find(',');
        if (SipEqualsNoCase(TrimSipWhitespace(rest.substr(0, comma)), "auth")) c.qop_auth = true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    } else if (name == "stale") {
      c.stale = SipEqualsNoCase(val, "true");
    }
  }
  if (!have_realm || !have_nonce || c.nonce.empty() || (qop_offered && !c.qop_auth)) return std::nullopt;
  if (!SafeQuoted(c.realm) || !SafeQuoted(c.nonce) || !SafeQuoted(c.opaque)) return std::nullopt;
  // Bounded: the answer must fit in one header field.
  if (c.realm.size() + c.nonce.size() + c.opaque.size() > 2048) return std::nullopt;
  return c;
}

std::optional<SipDigestChallenge> FindSipDigestChallenge(const SipMessage& response, std::string_view realm,
                                                         bool* foreign) {
  if (foreign) *foreign = false;
  bool saw = false;
  for (const char* name : {"WWW-Authenticate", "Proxy-Authenticate"}) {
    for (size_t i = 0; const std::string* v = response.Header(name, i); ++i) {
      auto c = ParseSipDigestChallenge(*v);
      if (!c) continue;
      saw = true;
      c->proxy = name[0] == 'P';
      if (SipEqualsNoCase(c->realm, realm)) return c;
    }
  }
  if (foreign) *foreign = saw;
  return std::nullopt;
}

std::optional<SipDigestChallenge> NextSipDigestChallenge(const SipMessage& response, std::string_view realm,
                                                         int answered, bool* foreign) {
  auto c = FindSipDigestChallenge(response, realm, foreign);
  if (!c || answered >= 2 || (answered == 1 && !c->stale)) return std::nullopt;
  return c;
}

std::optional<SipDigestAnswer> SipDigestRespond(const SipDigestChallenge& c, std::string_view user,
                                                std::string_view password, std::string_view method,
                                                std::string_view uri, uint32_t nc, std::string_view cnonce) {
  if (!SafeQuoted(user) || !SafeQuoted(uri) || !SafeQuoted(cnonce) || user.empty()) return std::nullopt;
  std::string ha1 = SipMd5Hex(std::string(user) + ":" + c.realm + ":" + std::string(password));
  std::string ha2 = SipMd5Hex(std::string(method) + ":" + std::string(uri));
  char ncs[9];
  std::snprintf(ncs, sizeof ncs, "%08x", nc);
  std::string response = c.qop_auth
                             ? SipMd5Hex(ha1 + ":" + c.nonce + ":" + ncs + ":" + std::string(cnonce) + ":auth:" + ha2)
                             : SipMd5Hex(ha1 + ":" + c.nonce + ":" + ha2);
  SipDigestAnswer a;
  a.header = c.proxy ? "Proxy-Authorization" : "Authorization";
  a.value = "Digest username=\"" + std::string(user) + "\", realm=\"" + c.realm + "\", nonce=\"" + c.nonce +
            "\", uri=\"" + std::string(uri) + "\", response=\"" + response + "\", algorithm=MD5";
  if (c.has_opaque) a.value += ", opaque=\"" + c.opaque + "\"";
  if (c.qop_auth) a.value += ", qop=auth, nc=" + std::string(ncs) + ", cnonce=\"" + std::string(cnonce) + "\"";
  return a;
}

bool SipDigestAuthorize(SipMessage& request, const SipDigestChallenge& challenge, std::string_view user,
                        std::string_view password, uint32_t nc) {
  if (!request.IsRequest()) return false;
  auto a = SipDigestRespond(challenge, user, password, request.method(), request.request_uri(), nc,
                            SipRandomToken(16));
  if (!a) return false;
  return request.headers().Set(a->header, a->value);
}

}  // namespace vanstack
