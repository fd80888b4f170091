#include "MsrpByteRange.h"

#include <charconv>

#include "MsrpSyntax.h"

namespace vanstack {

namespace {

std::optional<std::optional<uint64_t>> ParseOrStar(std::string_view s) {
  if (s == "*") return std::optional<uint64_t>();
  auto v = msrp_syntax::ParseDecimal(s);
  if (!v) return std::nullopt;
  return std::optional<uint64_t>(*v);
}

}  // namespace

std::optional<MsrpByteRange> MsrpByteRange::Parse(std::string_view text) {
  size_t dash = text.find('-');
  size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  MsrpByteRange r;
  auto start = msrp_syntax::ParseDecimal(text.substr(0, dash));
  auto end = ParseOrStar(text.substr(dash + 1, slash - dash - 1));
  auto total = ParseOrStar(text.substr(slash + 1));
  if (!start || !end || !total) return std::nullopt;
  r.start = *start;
  r.end = *end;
  r.total = *total;
  if (!r.Consistent()) return std::nullopt;
  return r;
}

bool MsrpByteRange::Consistent() const {
  if (start == 0) return false;
  if (end && *end < start - 1) return false;
  if (end && total && *end > *total) return false;
  if (!end && total && start - 1 > *total) return false;
  return true;
}

std::string MsrpByteRange::ToString() const {
  std::string s;
  AppendTo(&s);
  return s;
}

void MsrpByteRange::AppendTo(std::string* out) const {
  auto number = [out](std::optional<uint64_t> v) {
    if (!v) {
      out->push_back('*');
      return;
    }
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, *v);
    out->append(buf, r.ptr);
  };
  number(start);
  out->push_back('-');
  number(end);
  out->push_back('/');
  number(total);
}

}  // namespace vanstack
