// Multipart bodies (RFC 2046): splitting a received multipart/mixed or
// multipart/related body into its parts, and building one part by part.
#ifndef VANSTACK_SIP_MULTIPART_H
#define VANSTACK_SIP_MULTIPART_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SipHeaderList.h"

namespace vanstack {

// A part's body is capped: callers hand part lengths around as 16-bit values.
inline constexpr size_t kSipMaxMultipartPart = 65535;

struct SipBodyPart {
  SipHeaderList headers;
  std::string body;  // the bytes between the part's empty line and the next delimiter
};

// The boundary parameter of a multipart/mixed or multipart/related
// Content-Type value (quoted or not); nothing for other types or when the
// boundary is missing or not 1..70 characters.
std::optional<std::string> SipMultipartBoundary(std::string_view content_type);

// Splits body at the delimiters of boundary. The delimiters alone decide
// where parts end; a part's own Content-Length is ignored and nested
// multiparts stay whole. False when the closing delimiter is missing, a part
// is over kSipMaxMultipartPart bytes, or its headers are malformed or over
// the header bounds.
bool SplitSipMultipart(std::string_view body, std::string_view boundary,
                       std::vector<SipBodyPart>& parts);

// Builds a multipart body from a caller's sequence of boundary, header and
// body calls, producing "--b CRLF headers CRLF CRLF body CRLF --b CRLF ...
// body CRLF --b-- CRLF" whatever padding the caller passes between parts.
class SipMultipartWriter {
 public:
  // t starting with "--": a delimiter line (a CRLF first unless this is the
  // start of the body); t of only CR and LF: nothing; anything else: t as is.
  bool OpenBoundary(std::string_view t);
  // Each field as "Name: value" CRLF, then the empty line. Refuses (writes
  // nothing) a list with an invalid name or a value holding CR, LF or NUL.
  bool SetPartHeaders(const std::vector<SipHeaderField>& fields);
  // The part's bytes as given (binary-safe).
  bool SetPartBody(std::string_view bytes);
  // CRLF, t, CRLF: t is the close delimiter "--b--".
  bool CloseBoundary(std::string_view t);

  const std::string& body() const { return body_; }
  // Frees the text built so far.
  void Release() { std::string().swap(body_); }

 private:
  std::string body_;
};

}  // namespace vanstack

#endif
