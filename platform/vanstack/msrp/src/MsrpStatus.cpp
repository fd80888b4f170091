#include "MsrpStatus.h"

#include "MsrpSyntax.h"

namespace vanstack {

namespace {

std::optional<int> ThreeDigits(std::string_view s) {
  if (s.size() != 3) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (!msrp_syntax::IsDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<MsrpStatus> MsrpStatus::Parse(std::string_view text) {
  if (text.size() < 7 || text[3] != ' ') return std::nullopt;
  auto ns = ThreeDigits(text.substr(0, 3));
  auto code = ThreeDigits(text.substr(4, 3));
  if (!ns || !code) return std::nullopt;
  MsrpStatus st;
  st.ns = *ns;
  st.code = *code;
  if (text.size() > 7) {
    if (text[7] != ' ') return std::nullopt;
    std::string_view reason = text.substr(8);
    if (!msrp_syntax::IsText(reason)) return std::nullopt;
    st.reason.assign(reason);
  }
  return st;
}

std::string MsrpStatus::ToString() const {
  if (ns < 0 || ns > 999 || code < 0 || code > 999 || !msrp_syntax::IsText(reason)) return {};
  auto three = [](int v, std::string* out) {
    out->push_back(static_cast<char>('0' + v / 100));
    out->push_back(static_cast<char>('0' + v / 10 % 10));
    out->push_back(static_cast<char>('0' + v % 10));
  };
  std::string s;
  three(ns, &s);
  s += ' ';
  three(code, &s);
  if (!reason.empty()) {
    s += ' ';
    s += reason;
  }
  return s;
}

}  // namespace vanstack
