// Line-level reading of SIP and MIME header sections: CRLF lines, folded
// continuation lines, "name: value" fields, bounded. Shared by the message
// parser, the multipart reader and the TCP framer so all three agree on
// where a header ends.
#ifndef VANSTACK_SIP_PARSER_H
#define VANSTACK_SIP_PARSER_H

#include <cstddef>
#include <string_view>

#include "SipHeaderList.h"

namespace vanstack {

enum class SipParseError {
  kNone,
  kTooLarge,        // the message is over kSipMaxMessageSize
  kTooManyHeaders,  // over kSipMaxHeaderFields
  kFieldTooLong,    // one field over kSipMaxHeaderFieldSize
  kMalformed,       // forbidden by the grammar
};

class SipParser {
 public:
  // Offset of the first byte after the empty line that ends the header
  // section starting at text[0], or npos when it has not arrived.
  static size_t FindHeaderEnd(std::string_view text, size_t from = 0);

  // Reads the header lines of block (every line ends with CRLF; the empty
  // line is not part of it) into out, unfolding continuation lines. A bound
  // overrun is reported but the rest is still read, so a request can be
  // answered; a malformed line stops reading. Bounds are per field and per
  // block.
  static SipParseError ParseHeaderBlock(std::string_view block, SipHeaderList& out);
};

}  // namespace vanstack

#endif
