#include "SipCoreUtil.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "SipHeaderList.h"
#include "zu_random.h"
#include "zu_settings.h"

namespace vanstack {

std::string SipAddr::Ip() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, buf, sizeof buf);
  } else if (ss.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

std::string SipAddr::HostText() const { return is_v6() ? "[" + Ip() + "]" : Ip(); }

uint16_t SipAddr::Port() const {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

void SipAddr::SetPort(uint16_t port) {
  if (ss.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(port);
  if (ss.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(port);
}

std::string SipAddr::ToString() const { return HostText() + ":" + std::to_string(Port()); }

bool SipAddr::SameIp(const SipAddr& o) const {
  if (ss.ss_family != o.ss.ss_family) return false;
  if (ss.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&o.ss)->sin_addr.s_addr;
  }
  if (ss.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&o.ss)->sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

bool SipAddr::operator==(const SipAddr& o) const { return SameIp(o) && Port() == o.Port(); }

std::optional<SipAddr> SipAddr::Numeric(std::string_view host, uint16_t port) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string h(host);
  SipAddr a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.ss);
  if (inet_pton(AF_INET, h.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    a.len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, h.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    a.len = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  a.SetPort(port);
  return a;
}

std::optional<SipAddr> SipAddr::Resolve(std::string_view host, uint16_t port) {
  if (auto a = Numeric(host, port)) return a;
  if (host.empty() || host.size() > 253) return std::nullopt;
  std::string h(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(h.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return std::nullopt;
  std::optional<SipAddr> out;
  for (addrinfo* r = res; r; r = r->ai_next) {
    if ((r->ai_family == AF_INET || r->ai_family == AF_INET6) && r->ai_addrlen <= sizeof(sockaddr_storage)) {
      SipAddr a;
      std::memcpy(&a.ss, r->ai_addr, r->ai_addrlen);
      a.len = r->ai_addrlen;
      a.SetPort(port);
      out = a;
      break;
    }
  }
  freeaddrinfo(res);
  return out;
}

namespace {

std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return o;
}

bool ParsePort(std::string_view s, uint16_t* port) {
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

// Splits "host[:port]" (IPv6 in brackets).
bool SplitHostPort(std::string_view hp, std::string* host, uint16_t* port) {
  *port = 0;
  if (hp.empty()) return false;
  if (hp.front() == '[') {
    size_t close = hp.find(']');
    if (close == std::string_view::npos) return false;
    *host = std::string(hp.substr(1, close - 1));
    std::string_view rest = hp.substr(close + 1);
    if (rest.empty()) return !host->empty();
    if (rest.front() != ':') return false;
    return ParsePort(rest.substr(1), port) && !host->empty();
  }
  size_t colon = hp.rfind(':');
  if (colon != std::string_view::npos && hp.find(':') == colon) {
    *host = std::string(hp.substr(0, colon));
    return ParsePort(hp.substr(colon + 1), port) && !host->empty();
  }
  if (colon != std::string_view::npos) {
    *host = std::string(hp);  // a bare IPv6 address
    return true;
  }
  *host = std::string(hp);
  return !host->empty();
}

}  // namespace

std::optional<SipHostPort> ParseSipTarget(std::string_view text) {
  std::string_view t = TrimSipWhitespace(text);
  if (!t.empty() && t.front() == '<') {
    size_t close = t.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    t = t.substr(1, close - 1);
  }
  std::string lower = Lower(t.substr(0, 5));
  if (lower.rfind("sips:", 0) == 0) t.remove_prefix(5);
  else if (lower.rfind("sip:", 0) == 0) t.remove_prefix(4);
  size_t at = t.find('@');
  size_t params = t.find_first_of(";?");
  if (at != std::string_view::npos && (params == std::string_view::npos || at < params)) {
    t.remove_prefix(at + 1);
    params = t.find_first_of(";?");
  }
  SipHostPort out;
  std::string_view hp = t.substr(0, params);
  if (!SplitHostPort(hp, &out.host, &out.port)) return std::nullopt;
  if (params != std::string_view::npos) {
    std::string_view rest = t.substr(params);
    size_t q = rest.find('?');
    if (q != std::string_view::npos) rest = rest.substr(0, q);
    std::string lr = Lower(rest);
    size_t p = lr.find(";transport=");
    if (p != std::string::npos) {
      size_t s = p + 11;
      size_t e = lr.find(';', s);
      out.transport = lr.substr(s, e == std::string::npos ? std::string::npos : e - s);
    }
  }
  return out;
}

std::string SipUserPart(std::string_view uri) {
  std::string_view t = TrimSipWhitespace(uri);
  if (!t.empty() && t.front() == '<') {
    size_t close = t.find('>');
    t = t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  }
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme = Lower(t.substr(0, colon));
  t.remove_prefix(colon + 1);
  if (scheme == "tel") return std::string(t.substr(0, t.find(';')));
  size_t at = t.find('@');
  if (at == std::string_view::npos) return {};
  std::string_view user = t.substr(0, at);
  return std::string(user.substr(0, user.find(';')));
}

std::optional<std::string> SipHeaderParam(std::string_view value, std::string_view name) {
  std::string_view v = value;
  size_t start = 0;
  size_t close = std::string_view::npos;
  // Skip a quoted display name and the address in angle brackets.
  bool quoted = false;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '<') {
      close = v.find('>', i);
      break;
    } else if (c == ';') {
      break;
    }
  }
  if (close != std::string_view::npos) start = close + 1;
  std::string_view rest = v.substr(start);
  size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(semi + 1);
  quoted = false;
  size_t item = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size()) {
      char c = rest[i];
      if (quoted) {
        if (c == '\\') ++i;
        else if (c == '"') quoted = false;
        continue;
      }
      if (c == '"') {
        quoted = true;
        continue;
      }
      if (c != ';') continue;
    }
    std::string_view one = TrimSipWhitespace(rest.substr(item, std::min(i, rest.size()) - item));
    item = i + 1;
    size_t eq = one.find('=');
    std::string_view pname = TrimSipWhitespace(one.substr(0, eq));
    if (SipEqualsNoCase(pname, name)) {
      if (eq == std::string_view::npos) return std::string();
      return std::string(TrimSipWhitespace(one.substr(eq + 1)));
    }
  }
  return std::nullopt;
}

std::optional<SipVia> ParseSipVia(std::string_view value) {
  std::string_view v = TrimSipWhitespace(value);
  // "SIP / 2.0 / UDP sent-by ;params"
  size_t slash1 = v.find('/');
  if (slash1 == std::string_view::npos) return std::nullopt;
  size_t slash2 = v.find('/', slash1 + 1);
  if (slash2 == std::string_view::npos) return std::nullopt;
  std::string_view rest = TrimSipWhitespace(v.substr(slash2 + 1));
  size_t sp = rest.find_first_of(" \t");
  if (sp == std::string_view::npos) return std::nullopt;
  SipVia via;
  via.transport = std::string(rest.substr(0, sp));
  for (char& c : via.transport) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  rest = TrimSipWhitespace(rest.substr(sp));
  size_t semi = rest.find(';');
  std::string_view sentby = TrimSipWhitespace(rest.substr(0, semi));
  if (!SplitHostPort(sentby, &via.host, &via.port)) return std::nullopt;
  std::string params = "x" + std::string(semi == std::string_view::npos ? "" : rest.substr(semi));
  if (auto b = SipHeaderParam(params, "branch")) via.branch = *b;
  if (auto r = SipHeaderParam(params, "rport")) {
    via.has_rport = true;
    via.rport = *r;
  }
  if (auto r = SipHeaderParam(params, "received")) via.received = *r;
  return via;
}

std::string SipRandomToken(size_t bytes) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char buf[32];
  if (bytes > sizeof buf) bytes = sizeof buf;
  zuDplGetRandomBytes(buf, bytes);
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    out += kHex[buf[i] >> 4];
    out += kHex[buf[i] & 15];
  }
  return out;
}

std::string SipNewBranch() { return "z9hG4bK" + SipRandomToken(12); }

std::string SipPercentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex(s[i + 1]), l = hex(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string_view SipUnquote(std::string_view s) {
  s = TrimSipWhitespace(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

const char* SipReasonPhrase(int status) {
  switch (status) {
    case 100: return "Trying";
    case 180: return "Ringing";
    case 183: return "Session Progress";
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 416: return "Unsupported URI Scheme";
    case 420: return "Bad Extension";
    case 423: return "Interval Too Brief";
    case 480: return "Temporarily Unavailable";
    case 481: return "Call/Transaction Does Not Exist";
    case 483: return "Too Many Hops";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 489: return "Bad Event";
    case 500: return "Server Internal Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 603: return "Decline";
    default: break;
  }
  if (status < 200) return "Provisional";
  if (status < 300) return "OK";
  if (status < 400) return "Redirect";
  if (status < 500) return "Client Error";
  if (status < 600) return "Server Error";
  return "Global Failure";
}

SipSettings SipSettings::Load() {
  SipSettings s;
  auto get = [](const char* key) -> std::string {
    const char* v = zuDplGetSetting(key);
    return v ? std::string(v) : std::string();
  };
  auto num = [&](const char* key, unsigned def) -> unsigned {
    std::string v = get(key);
    if (v.empty()) return def;
    char* end = nullptr;
    unsigned long n = std::strtoul(v.c_str(), &end, 10);
    if (end == v.c_str() || *end != '\0' || n == 0 || n > 600000) return def;
    return static_cast<unsigned>(n);
  };
  std::string addr = get("net.local_address");
  if (!addr.empty()) s.local_address = addr;
  // 0 asks for any free port; the transport reports the one it bound.
  std::string port = get("sip.local_port");
  char* end = nullptr;
  unsigned long p = port.empty() ? 5060 : std::strtoul(port.c_str(), &end, 10);
  if (!port.empty() && (end == port.c_str() || *end != '\0' || p > 65535)) p = 5060;
  s.local_port = static_cast<uint16_t>(p);
  s.prefer_tcp = get("sip.transport") == "tcp";
  s.registrar = get("sip.registrar");
  s.outbound_proxy = get("sip.outbound_proxy");
  s.access_network_info = get("sip.access_network_info");
  s.t1 = num("sip.t1_ms", 500);
  s.t2 = num("sip.t2_ms", 4000);
  s.t4 = num("sip.t4_ms", 5000);
  // The settings table bounds these; a value outside the range here keeps
  // the default.
  auto bounded = [&](const char* key, unsigned long long def, unsigned long long lo,
                     unsigned long long hi) -> unsigned long long {
    std::string v = get(key);
    if (v.empty()) return def;
    char* stop = nullptr;
    unsigned long long n = std::strtoull(v.c_str(), &stop, 10);
    if (stop == v.c_str() || *stop != '\0' || n < lo || n > hi) return def;
    return n;
  };
  s.max_tcp_connections = static_cast<unsigned>(bounded("sip.max_tcp_connections", 512, 1, 65535));
  s.tcp_message_timeout_ms = static_cast<unsigned>(bounded("sip.tcp_message_timeout_ms", 32000, 100, 600000));
  s.tcp_idle_timeout_s = static_cast<unsigned>(bounded("sip.tcp_idle_timeout_s", 600, 1, 86400));
  s.max_conn_buffer = static_cast<size_t>(bounded("sip.max_conn_buffer", 262144, 4096, 262144));
  s.max_total_buffer = static_cast<size_t>(bounded("sip.max_total_buffer", 33554432, 65536, 1073741824));
  s.max_server_transactions = static_cast<unsigned>(bounded("sip.max_server_transactions", 65536, 1, 1000000));
  s.register_retry_s = std::min(num("sip.register_retry_s", 30), 1800u);
  std::string keepalive = get("sip.keepalive_s");
  s.keepalive_s = keepalive == "0" ? 0 : std::min(num("sip.keepalive_s", 120), 3600u);
  return s;
}

}  // namespace vanstack
