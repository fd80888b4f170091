/*
 * Small helpers for the SIP text that calls and messages need: the setup string for an outgoing
 * call, checks on URIs and ids, the URI inside a name-addr header and the text of a feature tag.
 * They keep no state between calls. The checks are separate from the builder: IMSMakeSetupUri does
 * not test its remote itself.
 */
#include "IMSSipText.h"

#include <string.h>

#include "IMSConfigMgr.h"
#include "RequestProcessor.h"
#include "vanplat.h"

void IMSTrimBlanks(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  s.erase(0, i);
}

int IMSMakeSetupUri(IMSConfigMgr* cfg, RequestProcessor* processor, const char* remote, char* out, size_t size) {
  // A zero return leaves out unwritten, so the caller must not read the buffer then.
  if (!cfg || !remote || !out || size == 0) return 0;
  const ZuStructAppConfigParams& p = cfg->m_stAppConfigParams;
  // strnlen stops at the array's end, so a field that fills its array without a terminator is
  // still read within bounds.
  auto field = [](const char* f, size_t n) { return std::string(f, strnlen(f, n)); };
  std::string user;
  switch (cfg->m_eRegMode) {
    case 0:
    case 1:
      user = field(p.m_arrSipPrivateUserId, sizeof p.m_arrSipPrivateUserId);
      break;
    case 2:
    case 3: {
      const char* own = processor ? processor->GetSipPrivateUserId() : nullptr;
      // In modes 2 and 3 the processor's own id wins; a missing processor or an empty id falls
      // back to the configured one.
      user = own && own[0] ? std::string(own) : field(p.m_arrSipPrivateUserId, sizeof p.m_arrSipPrivateUserId);
      break;
    }
    default:
      return 0;
  }
  if (user.empty()) return 0;
  // Four fields joined by "?": user u, domain d, password p and remote sip:b give
  // "sip:u?sip:d?p?sip:b".
  std::string text = "sip:" + user + "?sip:" + field(p.m_arrSipHomeDomain, sizeof p.m_arrSipHomeDomain) + "?" +
                     field(p.m_arrSipUserPassword, sizeof p.m_arrSipUserPassword) + "?" + remote;
  // A cut text would name another target, or none.
  bool fits = text.size() < size;
  if (fits) __strlcpy(out, text.c_str(), size);
  // The password must not linger in freed memory.
  volatile char* wipe = text.data();
  for (size_t i = 0; i < text.size(); ++i) wipe[i] = 0;
  return fits ? 1 : 0;
}

bool IMSHasControl(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return true;
  return false;
}

bool IMSIsUsableRemoteUri(const char* uri) {
  // "?" is refused because it separates the fields of the setup string; a remote holding one would
  // shift them.
  if (!uri || !uri[0]) return false;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(uri); *c; ++c)
    if (*c <= 0x20 || *c == 0x7F || strchr("?<>\"'", *c)) return false;
  return true;
}

bool IMSIsUsableId(const char* value, size_t max) {
  // Reading one byte past max tells a value of exactly max from a longer one: with max 10, eleven
  // characters count 11 and fail. Only then is the text scanned to its terminator.
  return value && value[0] && strnlen(value, max + 1) <= max && !IMSHasControl(value);
}

std::string IMSUriOfNameAddr(const char* value, size_t max) {
  if (!value) return "";
  std::string v(value, strnlen(value, max));
  size_t lt = v.find('<');
  if (lt != std::string::npos) {
    size_t gt = v.find('>', lt + 1);
    if (gt == std::string::npos) return "";
    // Text between the brackets is taken whole, so URI parameters such as ;lr stay while header
    // parameters after the closing bracket are dropped.
    std::string uri = v.substr(lt + 1, gt - lt - 1);
    IMSTrimBlanks(uri);
    return uri;
  }
  // Without angle brackets the header parameters begin at the first ";".
  std::string uri = v.substr(0, v.find(';'));
  IMSTrimBlanks(uri);
  return uri.find(' ') == std::string::npos ? uri : "";
}

std::string IMSFeatureTagText(const char* tag) {
  if (!tag || !tag[0]) return std::string();
  // A complete tag passes unchanged; a bare reference such as urn:x becomes
  // +g.3gpp.iari-ref="urn:x".
  if (tag[0] == '+' || strchr(tag, '=')) return tag;
  return std::string("+g.3gpp.iari-ref=\"") + tag + "\"";
}
