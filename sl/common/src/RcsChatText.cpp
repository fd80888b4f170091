#include "RcsChatText.h"

#include <string.h>
#include <strings.h>

#include "CommonComponentsBase.h"
#include "IMSSipText.h"
#include "vanplat.h"

namespace chattext {

char* Dup(const char* text) { return text ? __strdup(text) : nullptr; }

std::string DisplayNameOf(const char* value) {
  if (!value) return "";
  std::string v(value);
  size_t lt = v.find('<');
  if (lt == std::string::npos) return "";
  std::string name = v.substr(0, lt);
  IMSTrimBlanks(name);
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
