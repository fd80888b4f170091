// MSRP URIs: msrp://host:port/session-id;tcp and the msrps form, with IPv6
// hosts in brackets. Pure value code, usable from any thread.
#ifndef VANSTACK_MSRP_URI_H
#define VANSTACK_MSRP_URI_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanstack {

struct MsrpUri {
  bool secure = false;       // "msrps"
  std::string userinfo;      // kept for writing back, never compared
  std::string host;          // as written; an IPv6 literal without brackets
  bool ipv6 = false;         // host was a bracketed literal
  std::optional<uint16_t> port;
  std::string sessionId;     // empty when the URI has no session part
  std::string transport;     // empty when ";tcp" was left out
  std::vector<std::string> params;  // further ";name[=value]" items, as written

  // Longest URI text accepted; a path header holds few of them.
  static constexpr size_t kMaxLength = 1024;

  // Parses one URI. The transport may be missing (local and remote URLs
  // handed in by the library often leave it out); everything else follows
  // the MSRP URI grammar. Returns nothing for a malformed or over-long text.
  static std::optional<MsrpUri> Parse(std::string_view text);

  // Parses a path header value: one or more URIs separated by single spaces.
  static std::optional<std::vector<MsrpUri>> ParsePath(std::string_view text);

  // The wire form. A missing transport is written as "tcp", so the text
  // equals the SDP path attribute.
  std::string ToString() const;

  // Whether two URIs name the same session end: scheme and host compare
  // case-insensitively (IPv6 literals by address), the port must match
  // (present in both or in neither), the session id compares exactly, and
  // userinfo and transport are ignored, since the local and remote URLs
  // may or may not carry ";tcp".
  static bool Equivalent(const MsrpUri& a, const MsrpUri& b);
};

}  // namespace vanstack

#endif
