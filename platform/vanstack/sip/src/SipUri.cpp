#include "SipUri.h"

namespace vanstack {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string SipUri::Scheme(std::string_view text) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":"
  if (text.empty() || !IsAlpha(text[0])) return {};
  size_t i = 1;
  while (i < text.size() && (IsAlpha(text[i]) || IsDigit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i >= text.size() || text[i] != ':') return {};
  std::string s(text.substr(0, i));
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool SipUri::IsSupportedScheme(std::string_view text) {
  std::string s = Scheme(text);
  return s == "sip" || s == "sips" || s == "tel";
}

std::optional<std::string> SipUri::AddressOf(std::string_view value) {
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      size_t close = value.find('>', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view uri = Trim(value.substr(i + 1, close - i - 1));
      if (uri.empty()) return std::nullopt;
      return std::string(uri);
    } else if (c == ';' || c == ',') {
      // A bare address without angle brackets: its parameters are header
      // parameters.
      std::string_view uri = Trim(value.substr(0, i));
      if (uri.empty()) return std::nullopt;
      return std::string(uri);
    }
  }
  if (quoted) return std::nullopt;
  std::string_view uri = Trim(value);
  if (uri.empty()) return std::nullopt;
  return std::string(uri);
}

}  // namespace vanstack
