#include "SipHeaderList.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vanstack {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct Compact {
  char letter;
  std::string_view name;
};

// RFC 3261 7.3.3 plus the compact forms registered by its extensions.
constexpr std::array<Compact, 19> kCompact{{
    {'a', "Accept-Contact"},  {'b', "Referred-By"},        {'c', "Content-Type"},
    {'d', "Request-Disposition"}, {'e', "Content-Encoding"}, {'f', "From"},
    {'i', "Call-ID"},         {'j', "Reject-Contact"},     {'k', "Supported"},
    {'l', "Content-Length"},  {'m', "Contact"},            {'o', "Event"},
    {'r', "Refer-To"},        {'s', "Subject"},            {'t', "To"},
    {'u', "Allow-Events"},    {'v', "Via"},                {'x', "Session-Expires"},
    {'y', "Identity"},
}};

// Headers whose single value may itself contain commas, or whose grammar
// has no list form; splitting them would break the value.
constexpr std::array<std::string_view, 30> kSingleValued{{
    "Authorization", "Proxy-Authorization", "WWW-Authenticate", "Proxy-Authenticate",
    "Authentication-Info", "Date", "Subject", "From", "To", "Call-ID", "CSeq",
    "Content-Length", "Content-Type", "Max-Forwards", "Expires", "Min-Expires",
    "Retry-After", "User-Agent", "Server", "Organization", "Timestamp", "Refer-To",
    "Referred-By", "Session-Expires", "Min-SE", "RSeq", "RAck", "Event",
    "Subscription-State", "Identity",
}};

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '!': case '%': case '*': case '_': case '+': case '`':
    case '\'': case '~':
      return true;
    default:
      return false;
  }
}

// Where the header parameters of a single value start: the first ';' after
// the closing '>' when there is an address in brackets, else the first ';'
// outside quotes. npos when there are none.
size_t HeaderParamStart(std::string_view v) {
  bool quoted = false;
  size_t from = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      size_t close = v.find('>', i);
      if (close == std::string_view::npos) return std::string_view::npos;
      from = close + 1;
      break;
    } else if (c == ';') {
      return i;
    }
  }
  if (from == 0) return std::string_view::npos;
  size_t semi = v.find(';', from);
  return semi;
}

}  // namespace

std::string_view TrimSipWhitespace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool SipEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view SipHeaderList::ExpandCompact(std::string_view name) {
  if (name.size() != 1) return name;
  char c = Lower(name[0]);
  for (const Compact& k : kCompact) {
    if (k.letter == c) return k.name;
  }
  return name;
}

bool SipHeaderList::NamesEqual(std::string_view a, std::string_view b) {
  return SipEqualsNoCase(ExpandCompact(a), ExpandCompact(b));
}

bool SipHeaderList::IsValidName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

bool SipHeaderList::IsValidValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool SipHeaderList::AllowsList(std::string_view name) {
  std::string_view full = ExpandCompact(name);
  for (std::string_view s : kSingleValued) {
    if (SipEqualsNoCase(s, full)) return false;
  }
  return true;
}

const std::string* SipHeaderList::Find(std::string_view name, size_t index) const {
  for (const SipHeaderField& f : fields_) {
    if (NamesEqual(f.name, name)) {
      if (index == 0) return &f.value;
      --index;
    }
  }
  return nullptr;
}

size_t SipHeaderList::Count(std::string_view name) const {
  return static_cast<size_t>(std::count_if(fields_.begin(), fields_.end(), [&](const SipHeaderField& f) {
    return NamesEqual(f.name, name);
  }));
}

std::vector<std::string> SipHeaderList::Values(std::string_view name) const {
  std::vector<std::string> out;
  bool split = AllowsList(name);
  for (const SipHeaderField& f : fields_) {
    if (!NamesEqual(f.name, name)) continue;
    if (split) {
      for (std::string& item : SplitSipList(f.value)) out.push_back(std::move(item));
    } else {
      std::string_view v = TrimSipWhitespace(f.value);
      if (!v.empty()) out.emplace_back(v);
    }
  }
  return out;
}

bool SipHeaderList::Set(std::string_view name, std::string_view value) {
  if (!IsValidName(name) || !IsValidValue(value)) return false;
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const SipHeaderField& f) { return NamesEqual(f.name, name); });
  if (first == fields_.end()) {
    fields_.push_back({std::string(name), std::string(value)});
    return true;
  }
  first->name.assign(name);
  first->value.assign(value);
  auto rest = std::remove_if(first + 1, fields_.end(),
                             [&](const SipHeaderField& f) { return NamesEqual(f.name, name); });
  fields_.erase(rest, fields_.end());
  return true;
}

bool SipHeaderList::Add(std::string_view name, std::string_view value) {
  if (!IsValidName(name) || !IsValidValue(value)) return false;
  fields_.push_back({std::string(name), std::string(value)});
  return true;
}

size_t SipHeaderList::Remove(std::string_view name) {
  size_t before = fields_.size();
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const SipHeaderField& f) { return NamesEqual(f.name, name); }),
                fields_.end());
  return before - fields_.size();
}

bool SipHeaderList::SetParam(std::string_view name, size_t index, std::string_view param,
                             std::optional<std::string_view> value) {
  if (!IsValidName(param)) return false;
  if (value && !IsValidValue(*value)) return false;
  SipHeaderField* field = nullptr;
  for (SipHeaderField& f : fields_) {
    if (NamesEqual(f.name, name)) {
      if (index == 0) {
        field = &f;
        break;
      }
      --index;
    }
  }
  if (field == nullptr) return false;

  std::string item(param);
  if (value) {
    item += '=';
    item.append(value->data(), value->size());
  }

  std::string_view v = TrimSipWhitespace(field->value);
  size_t p = HeaderParamStart(v);
  std::string result(v.substr(0, p == std::string_view::npos ? v.size() : p));
  bool replaced = false;
  if (p != std::string_view::npos) {
    // Walk the ";name[=value]" items, quotes respected.
    std::string_view rest = v.substr(p + 1);
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i <= rest.size(); ++i) {
      if (i < rest.size()) {
        char c = rest[i];
        if (quoted) {
          if (c == '\\') ++i;
          else if (c == '"') quoted = false;
          continue;
        }
        if (c == '"') {
          quoted = true;
          continue;
        }
        if (c != ';') continue;
      }
      std::string_view one = TrimSipWhitespace(rest.substr(start, std::min(i, rest.size()) - start));
      start = i + 1;
      if (one.empty()) continue;
      std::string_view pname = TrimSipWhitespace(one.substr(0, one.find('=')));
      result += ';';
      if (!replaced && SipEqualsNoCase(pname, param)) {
        result += item;
        replaced = true;
      } else {
        result.append(one.data(), one.size());
      }
    }
  }
  if (!replaced) {
    result += ';';
    result += item;
  }
  field->value = std::move(result);
  return true;
}

void SipHeaderList::AppendUnchecked(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

std::vector<std::string> SplitSipList(std::string_view value) {
  std::vector<std::string> out;
  bool quoted = false;
  int angle = 0;
  size_t start = 0;
  auto emit = [&](size_t end) {
    std::string_view item = TrimSipWhitespace(value.substr(start, end - start));
    if (!item.empty()) out.emplace_back(item);
  };
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted) {
      if (c == '\\' && i + 1 < value.size()) ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>') {
      if (angle > 0) --angle;
    } else if (c == ',' && angle == 0) {
      emit(i);
      start = i + 1;
    }
  }
  emit(value.size());
  return out;
}

}  // namespace vanstack
