// Cuts SIP messages out of a TCP byte stream by Content-Length (RFC 3261
// section 18.3). One per connection; task thread only.
#ifndef VANSTACK_SIP_STREAM_FRAMER_H
#define VANSTACK_SIP_STREAM_FRAMER_H

#include <cstddef>
#include <string>
#include <string_view>

namespace vanstack {

class SipStreamFramer {
 public:
  enum class Result {
    kNeedMore,  // no complete message buffered yet
    kMessage,   // *message holds one complete message
    kError,     // the stream cannot be framed; close the connection
  };

  // Appends received bytes. Returns false once the stream is in error.
  bool Feed(std::string_view bytes);
  // Takes the next complete message. The error is sticky: a message over
  // the size bound, a header section that never ends within it, a missing,
  // repeated-and-different or malformed Content-Length all end the stream.
  // CRLFs between messages (RFC 5626 keep-alives) are skipped.
  Result Next(std::string* message);
  // Double-CRLF keep-alive pings seen since the last call; the transport
  // answers each with a single CRLF.
  size_t TakePings();
  // CRLFs seen between messages since the last call: the single-CRLF pong
  // that answers our own keep-alive is one of them.
  size_t TakeCrlfs();
  // A CRLF run so far was the peer's pong, not the start of its ping.
  void ForgetCrlfRun() { crlf_run_ = 0; }

  size_t buffered() const { return buffer_.size() - start_; }
  bool failed() const { return failed_; }

 private:
  void Compact();
  // Reads Content-Length from a complete header section into body_len_;
  // false when it is missing, malformed, contradictory or over the bound.
  bool ReadLength(std::string_view head, size_t head_end);

  std::string buffer_;
  size_t start_ = 0;   // first unconsumed byte
  size_t scan_ = 0;    // where the search for the header end resumes
  size_t head_end_ = 0;  // end of the pending message's header section, 0 = not found
  size_t body_len_ = 0;  // its Content-Length, once head_end_ is known
  size_t pings_ = 0;
  size_t crlf_run_ = 0;  // CRLFs skipped in a row before a message
  size_t crlfs_ = 0;
  bool failed_ = false;
};

}  // namespace vanstack

#endif
