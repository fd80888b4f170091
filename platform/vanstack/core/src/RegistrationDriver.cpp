#include "RegistrationDriver.h"

#include <atomic>

#include "zu_task.h"

namespace vanstack {

namespace {

std::atomic<RegistrationDriverGetter> g_getter{nullptr};

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  return b == std::string_view::npos ? std::string_view() : s.substr(b, e - b + 1);
}

std::string_view Unquote(std::string_view s) {
  s = Trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

std::string PercentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::vector<FeatureTag> ParseFeatureTags(std::string_view text) {
  std::string_view t = Trim(text);
  // The whole list in quotes, but not a list whose last value is quoted.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  std::vector<FeatureTag> out;
  auto flush = [&](std::string_view item) {
    item = Trim(item);
    if (item.empty()) return;
    size_t eq = item.find('=');
    FeatureTag tag;
    tag.name = std::string(Trim(item.substr(0, eq)));
    for (char& c : tag.name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (eq != std::string_view::npos) tag.value = PercentDecode(Unquote(item.substr(eq + 1)));
    // Only RFC 3840 tag characters and quote-safe values go on a Contact.
    if (tag.name.empty() || tag.name.find_first_of(" \t\"<>,\r\n") != std::string::npos ||
        tag.value.find_first_of("\"\\\r\n") != std::string::npos) {
      return;
    }
    out.push_back(std::move(tag));
  };
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '"') quoted = !quoted;
    if (t[i] == ';' && !quoted) {
      flush(t.substr(start, i - start));
      start = i + 1;
    }
  }
  flush(t.substr(start));
  return out;
}

std::string FormatFeatureTags(const std::vector<FeatureTag>& tags) {
  std::string out;
  for (const FeatureTag& t : tags) {
    if (!out.empty()) out += ';';
    out += t.name;
    if (!t.value.empty()) out += "=\"" + t.value + "\"";
  }
  return out;
}

void SetRegistrationDriverGetter(RegistrationDriverGetter getter) { g_getter.store(getter); }

RegistrationDriver* GetRegistrationDriver(bool create) {
  RegistrationDriverGetter g = g_getter.load();
  if (!g || !zuDplIsInDplContext()) return nullptr;
  return g(create);
}

}  // namespace vanstack
