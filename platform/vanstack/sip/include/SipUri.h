// Minimal URI helpers for the message layer: the scheme, for the 416 check,
// and the address inside a Contact-like value.
#ifndef VANSTACK_SIP_URI_H
#define VANSTACK_SIP_URI_H

#include <optional>
#include <string>
#include <string_view>

namespace vanstack {

class SipUri {
 public:
  // The scheme of an absolute URI ("sip", "sips", "tel", ...), lower-cased;
  // empty when text does not start with an RFC 3986 scheme and a colon.
  static std::string Scheme(std::string_view text);
  // sip, sips or tel: the schemes this stack answers requests for.
  static bool IsSupportedScheme(std::string_view text);
  // The URI of the first value of a Contact, From, To or Route-style header:
  // the text inside the angle brackets, with its URI parameters and without
  // the header parameters after ">"; without angle brackets, the text up to
  // the first ";". Nothing when the value is empty or the bracket unclosed.
  static std::optional<std::string> AddressOf(std::string_view value);
};

}  // namespace vanstack

#endif
