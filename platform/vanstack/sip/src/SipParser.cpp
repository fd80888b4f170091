#include "SipParser.h"

#include <string>

namespace vanstack {

size_t SipParser::FindHeaderEnd(std::string_view text, size_t from) {
  size_t pos = text.find("\r\n\r\n", from);
  return pos == std::string_view::npos ? pos : pos + 4;
}

SipParseError SipParser::ParseHeaderBlock(std::string_view block, SipHeaderList& out) {
  SipParseError bound = SipParseError::kNone;
  size_t fields = 0;
  size_t field_start = 0;   // offset of the current field's first line
  bool have_field = false;  // a field is open and may be continued
  std::string name, value;  // the open field
  auto flush = [&] {
    if (have_field) out.AppendUnchecked(std::move(name), std::move(value));
    have_field = false;
  };
  size_t pos = 0;
  while (pos < block.size()) {
    size_t eol = block.find("\r\n", pos);
    if (eol == std::string_view::npos) return SipParseError::kMalformed;
    std::string_view line = block.substr(pos, eol - pos);
    // A lone CR or LF, or a NUL, is not allowed anywhere in a header line;
    // accepting one would let the line mean different things to different
    // readers.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
      return SipParseError::kMalformed;
    }
    if (line.empty()) return SipParseError::kMalformed;  // the block holds no empty line

    if (line[0] == ' ' || line[0] == '\t') {
      // Folded continuation: LWS is one SP (RFC 3261 section 7.3.1).
      if (!have_field) return SipParseError::kMalformed;
      std::string_view more = TrimSipWhitespace(line);
      if (!more.empty()) {
        if (!value.empty()) value += ' ';
        value.append(more.data(), more.size());
      }
    } else {
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return SipParseError::kMalformed;
      std::string_view n = TrimSipWhitespace(line.substr(0, colon));
      if (!SipHeaderList::IsValidName(n)) return SipParseError::kMalformed;
      flush();
      if (++fields > kSipMaxHeaderFields && bound == SipParseError::kNone) {
        bound = SipParseError::kTooManyHeaders;
      }
      name.assign(n);
      value.assign(TrimSipWhitespace(line.substr(colon + 1)));
      have_field = true;
      field_start = pos;
    }
    pos = eol + 2;
    if (pos - field_start - 2 > kSipMaxHeaderFieldSize && bound == SipParseError::kNone) {
      bound = SipParseError::kFieldTooLong;
    }
  }
  flush();
  return bound;
}

}  // namespace vanstack
