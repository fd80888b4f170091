// The Status header of a REPORT: "namespace SP status-code [SP reason]",
// where namespace "000" holds the codes of the MSRP responses.
#ifndef VANSTACK_MSRP_STATUS_H
#define VANSTACK_MSRP_STATUS_H

#include <optional>
#include <string>
#include <string_view>

namespace vanstack {

struct MsrpStatus {
  int ns = 0;          // three digits, 0 for the MSRP response codes
  int code = 200;      // three digits
  std::string reason;  // may be empty

  // Parses the value; refuses anything but three digits, one space, three
  // digits, and an optional reason of text characters after one space.
  static std::optional<MsrpStatus> Parse(std::string_view text);

  // "000 200 OK". Empty when a field is out of range or the reason holds
  // a control character.
  std::string ToString() const;

  bool operator==(const MsrpStatus&) const = default;
};

}  // namespace vanstack

#endif
