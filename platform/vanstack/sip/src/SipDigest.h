// HTTP digest authentication for SIP (RFC 3261 section 22, RFC 2617): the
// MD5 hash, reading a WWW-Authenticate or Proxy-Authenticate challenge and
// writing the matching Authorization or Proxy-Authorization value. Only MD5
// with qop "auth" or without qop is answered. The password and the values
// written here are secrets: callers never log them. Any thread.
#ifndef VANSTACK_SIP_DIGEST_H
#define VANSTACK_SIP_DIGEST_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vanstack {

class SipMessage;

// RFC 1321 MD5.
std::array<uint8_t, 16> SipMd5(std::string_view data);
std::string SipMd5Hex(std::string_view data);

struct SipDigestChallenge {
  bool proxy = false;     // from Proxy-Authenticate (407)
  std::string realm;
  std::string nonce;
  std::string opaque;     // empty when absent
  bool has_opaque = false;
  bool qop_auth = false;  // "auth" among the offered qop values
  bool stale = false;
};

// One challenge value ("Digest realm=..., nonce=..."). Nothing when the
// scheme is not Digest, realm or nonce is missing, the algorithm is other
// than MD5, qop is offered without "auth", or a value holds a quote, a
// backslash or a control character: such a value would be copied into our
// answer and could break out of its quoted string.
std::optional<SipDigestChallenge> ParseSipDigestChallenge(std::string_view value);

// The challenge of a 401 or 407 that may be answered for realm (compared
// case-insensitively). *foreign is set when the response carried digest
// challenges, none of them for realm.
std::optional<SipDigestChallenge> FindSipDigestChallenge(const SipMessage& response, std::string_view realm,
                                                         bool* foreign = nullptr);

// The challenge of a 401 or 407 to a request whose earlier forms were
// challenged `answered` times, when it is still to be answered: the first
// one; one more when it says stale=true (RFC 2617 section 3.2.1: the
// credentials were right, only the nonce had run out); never a third.
// *foreign as above.
std::optional<SipDigestChallenge> NextSipDigestChallenge(const SipMessage& response, std::string_view realm,
                                                         int answered, bool* foreign = nullptr);

struct SipDigestAnswer {
  std::string header;  // "Authorization" or "Proxy-Authorization"
  std::string value;
};

// The answer to challenge for a request (method, Request-URI) with nonce
// count nc and client nonce cnonce (used only with qop). Nothing when the
// user name holds a quote, backslash or control character.
std::optional<SipDigestAnswer> SipDigestRespond(const SipDigestChallenge& challenge, std::string_view user,
                                                std::string_view password, std::string_view method,
                                                std::string_view uri, uint32_t nc, std::string_view cnonce);

// Adds the answer to request (replacing an earlier one for the same
// header), with a fresh cnonce from the strong random source. False when
// no answer could be written.
bool SipDigestAuthorize(SipMessage& request, const SipDigestChallenge& challenge, std::string_view user,
                        std::string_view password, uint32_t nc);

}  // namespace vanstack

#endif
