#include "MsrpUri.h"

#include <arpa/inet.h>

#include <cstring>

#include "MsrpSyntax.h"

namespace vanstack {

namespace {

using msrp_syntax::EqualsNoCase;
using msrp_syntax::IsAlnum;
using msrp_syntax::IsHex;
using msrp_syntax::IsToken;
using msrp_syntax::IsUnreserved;
using msrp_syntax::ToLower;

// reg-name / IPv4 host: unreserved characters and percent-escapes. The
// remaining sub-delims of RFC 3986 are refused; no MSRP host uses them and
// ";" among them would blur the transport.
bool ValidRegName(std::string_view h) {
  if (h.empty()) return false;
  for (size_t i = 0; i < h.size(); ++i) {
    char c = h[i];
    if (c == '%') {
      if (i + 2 >= h.size()) return false;
      if (!IsHex(h[i + 1]) || !IsHex(h[i + 2])) return false;
      i += 2;
    } else if (!IsUnreserved(c)) {
      return false;
    }
  }
  return true;
}

bool ValidUserinfo(std::string_view u) {
  for (size_t i = 0; i < u.size(); ++i) {
    char c = u[i];
    if (c == '%') {
      if (i + 2 >= u.size()) return false;
      if (!IsHex(u[i + 1]) || !IsHex(u[i + 2])) return false;
      i += 2;
    } else if (!IsUnreserved(c) && !std::strchr("!$&'()*+,=:", c)) {
      return false;
    }
  }
  return true;
}

std::optional<uint16_t> ParsePort(std::string_view p) {
  if (p.empty() || p.size() > 5) return std::nullopt;
  uint32_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

bool ValidSessionId(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsUnreserved(c) && c != '+' && c != '=' && c != '/') return false;
  }
  return true;
}

bool ValidParam(std::string_view p) {
  size_t eq = p.find('=');
  std::string_view name = p.substr(0, eq);
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsToken(c)) return false;
  }
  if (eq == std::string_view::npos) return true;
  std::string_view value = p.substr(eq + 1);
  if (value.empty()) return false;
  for (char c : value) {
    if (!IsToken(c)) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return ToLower(c) - 'a' + 10;
}

// Lower-cased host with percent-escapes decoded, for comparison only.
std::string NormalHost(const std::string& h) {
  std::string out;
  out.reserve(h.size());
  for (size_t i = 0; i < h.size(); ++i) {
    if (h[i] == '%' && i + 2 < h.size()) {
      out.push_back(ToLower(static_cast<char>(HexValue(h[i + 1]) * 16 + HexValue(h[i + 2]))));
      i += 2;
    } else {
      out.push_back(ToLower(h[i]));
    }
  }
  return out;
}

}  // namespace

std::optional<MsrpUri> MsrpUri::Parse(std::string_view text) {
  if (text.empty() || text.size() > kMaxLength) return std::nullopt;
  MsrpUri uri;
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view scheme = text.substr(0, sep);
  if (EqualsNoCase(scheme, "msrp")) {
    uri.secure = false;
  } else if (EqualsNoCase(scheme, "msrps")) {
    uri.secure = true;
  } else {
    return std::nullopt;
  }
  std::string_view rest = text.substr(sep + 3);

  size_t authEnd = rest.find_first_of("/;");
  std::string_view authority = rest.substr(0, authEnd);
  rest = authEnd == std::string_view::npos ? std::string_view() : rest.substr(authEnd);

  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view ui = authority.substr(0, at);
    if (!ValidUserinfo(ui)) return std::nullopt;
    uri.userinfo.assign(ui);
    authority = authority.substr(at + 1);
  }

  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string literal(authority.substr(1, close - 1));
    unsigned char addr[16];
    if (literal.empty() || inet_pton(AF_INET6, literal.c_str(), addr) != 1) return std::nullopt;
    uri.host = literal;
    uri.ipv6 = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    size_t colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (!ValidRegName(host)) return std::nullopt;
    uri.host.assign(host);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
  }
  if (hasPort) {
    uri.port = ParsePort(portText);
    if (!uri.port) return std::nullopt;
  }

  if (!rest.empty() && rest.front() == '/') {
    size_t semi = rest.find(';');
    std::string_view sid = rest.substr(1, semi == std::string_view::npos ? std::string_view::npos : semi - 1);
    if (!ValidSessionId(sid)) return std::nullopt;
    uri.sessionId.assign(sid);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi);
  }

  // What is left is either nothing or ";transport" followed by parameters.
  bool first = true;
  while (!rest.empty()) {
    if (rest.front() != ';') return std::nullopt;
    rest.remove_prefix(1);
    size_t semi = rest.find(';');
    std::string_view item = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi);
    if (first) {
      if (item.empty()) return std::nullopt;
      for (char c : item) {
        if (!IsAlnum(c)) return std::nullopt;
      }
      uri.transport.assign(item);
      first = false;
    } else {
      if (!ValidParam(item)) return std::nullopt;
      uri.params.emplace_back(item);
    }
  }
  return uri;
}

std::optional<std::vector<MsrpUri>> MsrpUri::ParsePath(std::string_view text) {
  std::vector<MsrpUri> out;
  if (text.empty()) return std::nullopt;
  while (true) {
    size_t sp = text.find(' ');
    auto uri = Parse(text.substr(0, sp));
    if (!uri) return std::nullopt;
    out.push_back(std::move(*uri));
    if (sp == std::string_view::npos) break;
    text.remove_prefix(sp + 1);
  }
  return out;
}

std::string MsrpUri::ToString() const {
  std::string s = secure ? "msrps://" : "msrp://";
  if (!userinfo.empty()) {
    s += userinfo;
    s += '@';
  }
  if (ipv6) {
    s += '[';
    s += host;
    s += ']';
  } else {
    s += host;
  }
  if (port) {
    s += ':';
    s += std::to_string(*port);
  }
  if (!sessionId.empty()) {
    s += '/';
    s += sessionId;
  }
  s += ';';
  s += transport.empty() ? std::string("tcp") : transport;
  for (const auto& p : params) {
    s += ';';
    s += p;
  }
  return s;
}

bool MsrpUri::Equivalent(const MsrpUri& a, const MsrpUri& b) {
  if (a.secure != b.secure) return false;
  if (a.port != b.port) return false;
  if (a.sessionId != b.sessionId) return false;
  if (a.ipv6 != b.ipv6) return false;
  if (a.ipv6) {
    unsigned char x[16];
    unsigned char y[16];
    if (inet_pton(AF_INET6, a.host.c_str(), x) != 1 || inet_pton(AF_INET6, b.host.c_str(), y) != 1) {
      return false;
    }
    return std::memcmp(x, y, sizeof x) == 0;
  }
  return NormalHost(a.host) == NormalHost(b.host);
}

}  // namespace vanstack
