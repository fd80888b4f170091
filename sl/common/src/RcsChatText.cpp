#include "RcsChatText.h"

#include <string.h>
#include <strings.h>

#include "CommonComponentsBase.h"
#include "vanplat.h"

namespace chattext {

namespace {

void Trim(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  s.erase(0, i);
}

}  // namespace

bool HasControl(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return true;
  return false;
}

bool IdUsable(const char* value, size_t max) {
  return value && value[0] && strnlen(value, max + 1) <= max && !HasControl(value);
}

char* Dup(const char* text) { return text ? __strdup(text) : nullptr; }

std::string UriOf(const char* value, size_t limit) {
  if (!value) return "";
  std::string v(value, strnlen(value, limit));
  size_t lt = v.find('<');
  if (lt != std::string::npos) {
    size_t gt = v.find('>', lt + 1);
    if (gt == std::string::npos) return "";
    std::string uri = v.substr(lt + 1, gt - lt - 1);
    Trim(uri);
    return uri;
  }
  // Without angle brackets the header parameters begin at the first ";".
  std::string uri = v.substr(0, v.find(';'));
  Trim(uri);
  return uri.find(' ') == std::string::npos ? uri : "";
}

std::string DisplayNameOf(const char* value) {
  if (!value) return "";
  std::string v(value);
  size_t lt = v.find('<');
  if (lt == std::string::npos) return "";
  std::string name = v.substr(0, lt);
  Trim(name);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return name;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

bool ContainsNoCase(const char* text, const char* what) { return text && strcasestr(text, what) != nullptr; }

const char* PartType(const SipMultipartMessageBody* part) {
  for (SipHeader** h = part ? part->headers : nullptr; h && *h; ++h)
    if (strcasecmp((*h)->GetName(), "Content-Type") == 0) return (*h)->GetValue();
  return nullptr;
}

}  // namespace chattext
