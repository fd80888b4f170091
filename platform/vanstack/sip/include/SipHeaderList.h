// Ordered list of SIP header fields, as received or as the framework builds
// them. Names keep the spelling they were given; lookups treat names
// case-insensitively and compact forms (RFC 3261 section 7.3.3 and its
// extensions) as their long names. Task thread only; not synchronised.
#ifndef VANSTACK_SIP_HEADER_LIST_H
#define VANSTACK_SIP_HEADER_LIST_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanstack {

// Bounds on what a peer may send (per message).
inline constexpr size_t kSipMaxMessageSize = 262144;
inline constexpr size_t kSipMaxHeaderFields = 256;
inline constexpr size_t kSipMaxHeaderFieldSize = 8192;

struct SipHeaderField {
  std::string name;   // as received or as set
  std::string value;  // text after the colon, trimmed, folding unfolded
};

class SipHeaderList {
 public:
  // The long form for a compact name ("i" -> "Call-ID"); any other name is
  // returned unchanged.
  static std::string_view ExpandCompact(std::string_view name);
  // Case-insensitive equality, compact forms equal to their long names.
  static bool NamesEqual(std::string_view a, std::string_view b);
  // RFC 3261 token: the only text allowed as a header name.
  static bool IsValidName(std::string_view name);
  // A value must not carry CR, LF or NUL: those would end the header line
  // and let a caller's text inject headers or a body.
  static bool IsValidValue(std::string_view value);
  // Whether the header's grammar allows a comma-separated list of values.
  // Headers such as Date, the authentication headers or From/To carry commas
  // inside one value and are never split.
  static bool AllowsList(std::string_view name);

  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  const SipHeaderField& at(size_t i) const { return fields_.at(i); }
  const std::vector<SipHeaderField>& fields() const { return fields_; }

  // The value of the index-th instance of name (counting from 0), or NULL.
  // The pointer stays valid until the list is modified.
  const std::string* Find(std::string_view name, size_t index = 0) const;
  size_t Count(std::string_view name) const;
  // Every value of every instance, split at commas outside quotes and angle
  // brackets where the header allows lists, each trimmed; empty items are
  // left out.
  std::vector<std::string> Values(std::string_view name) const;

  // Writes. Each refuses (returns false, list unchanged) an invalid name or
  // value. Set replaces all instances with one at the place of the first,
  // or appends.
  bool Set(std::string_view name, std::string_view value);
  bool Add(std::string_view name, std::string_view value);
  // Removes all instances; returns how many were removed.
  size_t Remove(std::string_view name);
  // Adds or replaces ";param=value" (";param" without a value) on the
  // index-th instance, as a header parameter: after the closing ">" when the
  // value has an address in angle brackets.
  bool SetParam(std::string_view name, size_t index, std::string_view param,
                std::optional<std::string_view> value);

  // Appends without checks; for the parser, which has checked the line.
  void AppendUnchecked(std::string name, std::string value);

 private:
  std::vector<SipHeaderField> fields_;
};

// Splits a header value at commas outside double quotes (with backslash
// escapes) and angle brackets; items are trimmed and empty ones dropped.
std::vector<std::string> SplitSipList(std::string_view value);

// Trims SP and HTAB at both ends.
std::string_view TrimSipWhitespace(std::string_view s);

// Case-insensitive ASCII comparison.
bool SipEqualsNoCase(std::string_view a, std::string_view b);

}  // namespace vanstack

#endif
