// The Byte-Range header value "start-end/total", with "*" for an end or a
// total that is not known yet.
#ifndef VANSTACK_MSRP_BYTE_RANGE_H
#define VANSTACK_MSRP_BYTE_RANGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vanstack {

struct MsrpByteRange {
  uint64_t start = 1;              // first byte of the chunk, counted from 1
  std::optional<uint64_t> end;     // last byte; none for "*"
  std::optional<uint64_t> total;   // message size; none for "*"

  // Parses the value. Refuses a start of 0, an end before start - 1 (an
  // empty chunk is "n-(n-1)"), an end beyond the total, numbers that do not
  // fit 64 bits, and anything that is not the exact grammar.
  static std::optional<MsrpByteRange> Parse(std::string_view text);

  // Whether Parse would accept the fields.
  bool Consistent() const;

  std::string ToString() const;
  // Appends the value to *out.
  void AppendTo(std::string* out) const;

  bool operator==(const MsrpByteRange&) const = default;
};

}  // namespace vanstack

#endif
