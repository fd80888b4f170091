/*
 * Text helpers for chat handling: display names, case-blind searches, comparison of contacts and
 * the type of a multipart body part. SameContact is the most involved; it reduces both URIs to a
 * key of scheme, user and host and then weighs their ports apart. The other helpers stand alone,
 * and all of them accept a null text.
 */
#include "RcsChatText.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "CommonComponentsBase.h"
#include "IMSSipText.h"
#include "vanplat.h"

namespace chattext {

// A null result means no memory only when text was not null.
char* Dup(const char* text) { return text ? __strdup(text) : nullptr; }

std::string DisplayNameOf(const char* value) {
  if (!value) return "";
  std::string v(value);
  size_t lt = v.find('<');
  if (lt == std::string::npos) return "";
  std::string name = v.substr(0, lt);
  IMSTrimBlanks(name);
  // Blanks are trimmed first, or the one before the bracket would hide the closing quote. The size
  // test keeps a lone quote from counting as both ends.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return name;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

bool ContainsNoCase(const char* text, const char* what) { return text && strcasestr(text, what) != nullptr; }

namespace {

// "scheme:user@host" of a URI, scheme and host in lower case; empty when
// the text has no scheme or host.
std::string ContactKey(const char* uri) {
  std::string s(uri);
  // Cut first, so that a colon or an at sign among the URI's headers is not taken for part of the
  // address.
  s = s.substr(0, s.find('?'));
  const size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  const size_t at = s.find('@', colon + 1);
  const size_t hostStart = at == std::string::npos ? colon + 1 : at + 1;
  size_t hostEnd = std::string::npos;
  // An IPv6 address holds colons of its own, so the host ends at the bracket and not at the first
  // colon.
  if (hostStart < s.size() && s[hostStart] == '[') {
    const size_t close = s.find(']', hostStart);
    if (close == std::string::npos) return "";
    hostEnd = close + 1;
  } else {
    hostEnd = s.find_first_of(":;", hostStart);
  }
  std::string host = s.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  if (host.empty()) return "";
  std::string scheme = s.substr(0, colon);
  for (std::string* part : {&scheme, &host})
    for (char& c : *part) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // The user part keeps its case: SIP:Bob@Host:5070 becomes sip:Bob@host.
  return scheme + s.substr(colon, hostStart - colon) + host;
}

// The port a URI names after its host, or "" when it names none.
std::string ContactPort(const char* uri) {
  std::string s(uri);
  s = s.substr(0, s.find_first_of(";?"));
  const size_t at = s.find('@');
  // Without a user part the search starts behind the scheme's colon, which would otherwise be read
  // as the start of a port.
  size_t hostStart = at == std::string::npos ? s.find(':') + 1 : at + 1;
  if (hostStart < s.size() && s[hostStart] == '[') {
    const size_t close = s.find(']', hostStart);
    if (close == std::string::npos) return "";
    // Starting at the closing bracket skips the address's own colons: sip:[::1]:5070 gives 5070.
    hostStart = close;
  }
  const size_t colon = s.find(':', hostStart);
  return colon == std::string::npos ? "" : s.substr(colon + 1);
}

}  // namespace

bool SameContact(const char* a, const char* b, bool withoutPort) {
  if (!a || !b) return false;
  if (strcmp(a, b) == 0) return true;
  // Without the flag only identical text matches. With it, sip:a@h:5060 matches sip:a@h but not
  // sip:a@h:5070.
  if (!withoutPort) return false;
  const std::string ka = ContactKey(a);
  if (ka.empty() || ka != ContactKey(b)) return false;
  // Two ports name two peers on one address; a URI without one (a From)
  // matches either.
  const std::string pa = ContactPort(a), pb = ContactPort(b);
  return pa.empty() || pb.empty() || pa == pb;
}

// Walks a header array that ends with a null entry. The result is the header's own text, not a
// copy, and null when the part, its headers or the type is missing.
const char* PartType(const SipMultipartMessageBody* part) {
  for (SipHeader** h = part ? part->headers : nullptr; h && *h; ++h)
    if (strcasecmp((*h)->GetName(), "Content-Type") == 0) return (*h)->GetValue();
  return nullptr;
}

}  // namespace chattext
