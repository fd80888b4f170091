// Small helpers shared by the transport, transaction and API layers of the
// SIP core: socket addresses, header parameters, Via, URIs, identifiers and
// the SIP settings. Task thread only unless stated.
#ifndef VANSTACK_SIP_CORE_UTIL_H
#define VANSTACK_SIP_CORE_UTIL_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vanstack {

// An IPv4 or IPv6 socket address.
struct SipAddr {
  sockaddr_storage ss{};
  socklen_t len = 0;

  bool valid() const { return len != 0; }
  bool is_v6() const { return ss.ss_family == AF_INET6; }
  std::string Ip() const;        // numeric, without brackets
  std::string HostText() const;  // numeric, IPv6 in brackets
  uint16_t Port() const;
  void SetPort(uint16_t port);
  std::string ToString() const;  // HostText() ":" port
  bool SameIp(const SipAddr& o) const;
  bool operator==(const SipAddr& o) const;

  // A numeric address (brackets allowed around IPv6); nothing otherwise.
  static std::optional<SipAddr> Numeric(std::string_view host, uint16_t port);
  // Numeric, else an A/AAAA lookup of a name (first answer).
  static std::optional<SipAddr> Resolve(std::string_view host, uint16_t port);
};

// Host, port and transport named by a SIP URI or a "host[:port]" text.
struct SipHostPort {
  std::string host;       // without brackets
  uint16_t port = 0;      // 0 when absent
  std::string transport;  // lower-case ;transport= value, empty when absent
};
std::optional<SipHostPort> ParseSipTarget(std::string_view uri_or_hostport);

// The user part of a sip:/sips:/tel: URI ("alice" of sip:alice@host), or
// the whole number of a tel URI; empty when none.
std::string SipUserPart(std::string_view uri);

// The value of a header parameter (after the address for name-addr forms,
// after the first ';' otherwise). Nothing when absent; an empty text for a
// parameter without value. Quotes are kept.
std::optional<std::string> SipHeaderParam(std::string_view value, std::string_view name);

// Parts of a Via value.
struct SipVia {
  std::string transport;  // "UDP", "TCP"
  std::string host;       // without brackets
  uint16_t port = 0;      // 0 when absent
  std::string branch;
  bool has_rport = false;
  std::string rport;  // value of rport, empty when none
  std::string received;
};
std::optional<SipVia> ParseSipVia(std::string_view value);

// Lower-case hex of n random bytes from the strong random source.
std::string SipRandomToken(size_t bytes);
// A fresh RFC 3261 branch (with the magic cookie).
std::string SipNewBranch();

// Percent-decodes %XX sequences; other text unchanged.
std::string SipPercentDecode(std::string_view s);
// Removes one level of surrounding double quotes.
std::string_view SipUnquote(std::string_view s);

// Standard reason phrase for a status code.
const char* SipReasonPhrase(int status);

// The SIP settings the core reads at start.
struct SipSettings {
  std::string local_address = "127.0.0.1";
  uint16_t local_port = 5060;
  bool prefer_tcp = false;
  std::string registrar;       // empty in direct mode
  std::string outbound_proxy;  // empty when none
  std::string access_network_info;
  unsigned t1 = 500, t2 = 4000, t4 = 5000;
  // Bounds on what peers can make the core hold.
  unsigned max_tcp_connections = 512;        // accepted TCP connections held at once
  unsigned tcp_message_timeout_ms = 32000;   // a message begun on TCP must complete within this
  unsigned tcp_idle_timeout_s = 600;         // an idle connection without a dialog or registration closes
  size_t max_conn_buffer = 262144;           // received bytes held per connection
  size_t max_total_buffer = 33554432;        // received and queued bytes over all connections
  unsigned max_server_transactions = 65536;  // live server transactions; beyond, 503
  // First wait after a failed or lost registration, doubled up to 1800 s.
  unsigned register_retry_s = 30;
  // Double-CRLF keep-alive interval on the TCP connection to the outbound
  // proxy (RFC 5626 section 4.4.1); 0 sends none.
  unsigned keepalive_s = 120;

  bool direct_mode() const { return registrar.empty() && outbound_proxy.empty(); }
  // The next hop of every request outside direct mode.
  const std::string& proxy() const { return outbound_proxy.empty() ? registrar : outbound_proxy; }
  static SipSettings Load();
};

}  // namespace vanstack

#endif
