// One SIP message, received or being built.
//
// A received message keeps its header lines in order exactly as received
// (names as spelled, values with folding unfolded) and its raw body bytes;
// osip2's structured parse is kept next to them for the fields the stack
// routes on. The raw texts are what callers read, because osip2's own writer
// renames headers, splits Contact lists and re-frames multipart bodies.
//
// A message being built is the framework's ordered header list plus a body;
// Serialize writes one canonical form. Task thread only.
#ifndef VANSTACK_SIP_MESSAGE_H
#define VANSTACK_SIP_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "SipHeaderList.h"

struct osip_message;

namespace vanstack {

enum class SipTransport { kUdp, kTcp };

// Why a received text could not be read at all (no message object made), or
// what was wrong with one that was (see SipMessage::parse_error).
enum class SipReadError {
  kNone,
  kTooLarge,        // over kSipMaxMessageSize: dropped, never answered
  kNoStartLine,     // not a SIP request or response line: dropped
  kTooManyHeaders,  // over kSipMaxHeaderFields
  kFieldTooLong,    // one field over kSipMaxHeaderFieldSize
  kMalformed,       // a header line, or a header osip2 could not parse
};

class SipMessage {
 public:
  ~SipMessage();
  SipMessage(const SipMessage&) = delete;
  SipMessage& operator=(const SipMessage&) = delete;

  // Reads one datagram or one framed TCP message. Returns NULL, with *error
  // set, when the text is over the size bound or has no SIP start line.
  // Otherwise returns the message; a message whose header section broke a
  // bound or the grammar is still returned with parse_error() set, so that
  // validation can answer a request with 400 (its Via, From, To, Call-ID and
  // CSeq lines are kept when they could be read).
  static std::unique_ptr<SipMessage> Parse(std::string_view text, SipReadError* error = nullptr);

  // A new request or response to build. NULL when the method is not a token,
  // the URI is empty or holds whitespace or control characters, the status
  // is outside 100..699, or the reason phrase holds CR, LF or NUL.
  static std::unique_ptr<SipMessage> MakeRequest(std::string_view method, std::string_view uri);
  static std::unique_ptr<SipMessage> MakeResponse(int status, std::string_view reason);

  bool IsRequest() const { return status_ == 0; }
  const std::string& method() const { return method_; }          // requests
  const std::string& request_uri() const { return uri_; }        // requests
  int status() const { return status_; }                         // responses
  const std::string& reason() const { return reason_; }          // responses

  SipHeaderList& headers() { return headers_; }
  const SipHeaderList& headers() const { return headers_; }
  // Raw value text of the index-th instance of name, or NULL.
  const std::string* Header(std::string_view name, size_t index = 0) const {
    return headers_.Find(name, index);
  }

  const std::string& body() const { return body_; }
  void SetBody(std::string_view bytes) { body_.assign(bytes.data(), bytes.size()); }

  // Received messages only.
  SipReadError parse_error() const { return parse_error_; }
  // Whether a Content-Length header was received, and its value. When the
  // value is smaller than the bytes after the header section the body is cut
  // to it (RFC 3261 section 18.3); when larger, body_truncated() is true.
  bool has_content_length() const { return has_content_length_; }
  uint64_t content_length() const { return content_length_; }
  bool body_truncated() const { return body_truncated_; }
  // osip2's structured view of the header section; NULL for built messages
  // and when osip2 refused the text. Owned by this message.
  const osip_message* structure() const { return osip_.get(); }

  // Convenience reads of the routing fields (empty when absent).
  std::string CallId() const;
  std::string FromTag() const;
  std::string ToTag() const;
  std::string TopViaBranch() const;
  // CSeq number and method; false when CSeq is absent or malformed.
  bool CSeq(uint32_t* number, std::string* cseq_method) const;

  // Writes the canonical form: the start line, each header as
  // "Name: value\r\n" in list order except any Content-Length, then
  // "Content-Length: <body size>\r\n", an empty line and the body. Returns
  // false (out untouched) when a header name or value is invalid, which can
  // only happen through AppendUnchecked.
  bool Serialize(std::string& out) const;

 private:
  struct OsipDeleter {
    void operator()(osip_message* m) const;
  };
  SipMessage() = default;

  std::string method_;
  std::string uri_;
  int status_ = 0;
  std::string reason_;
  SipHeaderList headers_;
  std::string body_;
  SipReadError parse_error_ = SipReadError::kNone;
  bool has_content_length_ = false;
  bool body_truncated_ = false;
  uint64_t content_length_ = 0;
  std::unique_ptr<osip_message, OsipDeleter> osip_;
};

}  // namespace vanstack

#endif
