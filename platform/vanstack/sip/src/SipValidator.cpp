#include "SipValidator.h"

#include <osipparser2/osip_message.h>

#include <vector>

#include "SipUri.h"

namespace vanstack {
namespace {

SipVerdict Reject(int status, const char* reason) {
  SipVerdict v;
  v.action = SipVerdict::kReject;
  v.status = status;
  v.reason = reason;
  return v;
}

// A problem with the message itself: requests are told 400, responses are
// dropped (there is nobody to tell).
SipVerdict Bad(const SipMessage& m, const char* reason) {
  if (!m.IsRequest()) {
    SipVerdict v;
    v.action = SipVerdict::kDrop;
    return v;
  }
  return Reject(400, reason);
}

bool IsSupportedOption(std::string_view option) {
  for (std::string_view s : kSipSupportedOptions) {
    if (SipEqualsNoCase(s, option)) return true;
  }
  return false;
}

// The structured header osip2 made from exactly one raw instance. A second
// From, To, Call-ID, CSeq or Max-Forwards is as malformed as a broken one:
// the two readings would disagree about the dialog.
bool Single(const SipMessage& m, std::string_view name) {
  return m.headers().Count(name) == 1 && !TrimSipWhitespace(*m.Header(name)).empty();
}

}  // namespace

SipVerdict ValidateSipMessage(const SipMessage& m, SipTransport transport) {
  switch (m.parse_error()) {
    case SipReadError::kNone:
      break;
    case SipReadError::kTooManyHeaders:
      return Bad(m, "Too Many Headers");
    case SipReadError::kFieldTooLong:
      return Bad(m, "Header Too Long");
    default:
      return Bad(m, "Malformed Header");
  }
  const osip_message* s = m.structure();
  if (s == nullptr) return Bad(m, "Malformed Header");

  // Mandatory headers (RFC 3261 section 8.1.1).
  if (m.headers().Count("Via") == 0 || osip_list_size(&s->vias) <= 0) return Bad(m, "Missing Via");
  if (!Single(m, "From") || s->from == nullptr || s->from->url == nullptr) return Bad(m, "Bad From");
  if (!Single(m, "To") || s->to == nullptr || s->to->url == nullptr) return Bad(m, "Bad To");
  if (!Single(m, "Call-ID") || s->call_id == nullptr) return Bad(m, "Bad Call-ID");
  uint32_t cseq = 0;
  std::string cseq_method;
  if (m.headers().Count("CSeq") != 1 || !m.CSeq(&cseq, &cseq_method)) return Bad(m, "Bad CSeq");
  if (m.IsRequest() && cseq_method != m.method()) return Bad(m, "CSeq Method Mismatch");
  if (m.IsRequest()) {
    if (!Single(m, "Max-Forwards")) return Bad(m, "Bad Max-Forwards");
  }

  // Content-Length: a stream is framed by it, so it must be there and
  // equal to the body; a datagram may omit it but not claim more than came.
  if (transport == SipTransport::kTcp && !m.has_content_length()) {
    return Bad(m, "Missing Content-Length");
  }
  if (m.body_truncated()) return Bad(m, "Bad Content-Length");

  if (!m.IsRequest()) return {};

  if (!SipUri::IsSupportedScheme(m.request_uri())) return Reject(416, "Unsupported URI Scheme");

  std::string_view mf = TrimSipWhitespace(*m.Header("Max-Forwards"));
  bool digits = !mf.empty() && mf.size() <= 10;
  for (char c : mf) digits = digits && c >= '0' && c <= '9';
  if (!digits) return Reject(400, "Bad Max-Forwards");
  if (mf.find_first_not_of('0') == std::string_view::npos) return Reject(483, "Too Many Hops");

  // ACK and CANCEL are never refused for their Require (RFC 3261 8.2.2.3).
  if (m.method() != "ACK" && m.method() != "CANCEL") {
    std::vector<std::string> unknown;
    for (const std::string& option : m.headers().Values("Require")) {
      if (IsSupportedOption(option)) continue;
      bool seen = false;
      for (const std::string& u : unknown) seen = seen || SipEqualsNoCase(u, option);
      if (!seen) unknown.push_back(option);
    }
    if (!unknown.empty()) {
      SipVerdict v = Reject(420, "Bad Extension");
      for (size_t i = 0; i < unknown.size(); ++i) {
        if (i) v.unsupported += ", ";
        v.unsupported += unknown[i];
      }
      return v;
    }
  }
  return {};
}

}  // namespace vanstack
