#include "IMSCdUtil.h"

#include <strings.h>

#include <string_view>

#include <string.h>

#include <string>
#include <vector>

#include "IMSCdDB.h"
#include "RequestProcessor.h"
#include "SipHeaderList.h"
#include "vanplat.h"

namespace {

constexpr const char* kIcsiRef = "+g.3gpp.icsi-ref";
constexpr const char* kIariRef = "+g.3gpp.iari-ref";

constexpr const char* kIariIm = "urn:urn-7:3gpp-application.ims.iari.rcse.im";
constexpr const char* kIariIs = "urn:urn-7:3gpp-application.ims.iari.rcse.is";
constexpr const char* kIariFt = "urn:urn-7:3gpp-application.ims.iari.rcse.ft";
constexpr const char* kIariVs = "urn:urn-7:3gpp-application.ims.iari.gsma-vs";
constexpr const char* kIariSp = "urn:urn-7:3gpp-application.ims.iari.rcse.sp";
constexpr const char* kIariDp = "urn:urn-7:3gpp-application.ims.iari.rcse.dp";
constexpr const char* kIariGeoPull = "urn:urn-7:3gpp-application.ims.iari.rcs.geopull";
constexpr const char* kIariGeoPush = "urn:urn-7:3gpp-application.ims.iari.rcs.geopush";
constexpr const char* kIariFtThumb = "urn:urn-7:3gpp-application.ims.iari.rcs.ftthumb";
constexpr const char* kIariFtSnF = "urn:urn-7:3gpp-application.ims.iari.rcs.ftstandfw";
constexpr const char* kIariFtHttp = "urn:urn-7:3gpp-application.ims.iari.rcs.fthttp";
constexpr const char* kIariSnFGroup = "urn:urn-7:3gpp-application.ims.iari.rcs.fullsfgroupchat";
constexpr const char* kIcsiMmtel = "urn:urn-7:3gpp-service.ims.icsi.mmtel";
constexpr const char* kIcsiCpmMsg = "urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg";
constexpr const char* kIcsiCpmLargeMsg = "urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg";
constexpr const char* kVideo = "video";
constexpr const char* kCsVoice = "+g.3gpp.cs-voice";

// The record flag of each service bit.
struct FlagRow {
  uint32_t bit;
  uint8_t KRCSCAPABILITIES::*flag;
};
constexpr FlagRow kFlags[] = {
    {KRCS_IM, &KRCSCAPABILITIES::bImSupported},
    {KRCS_IS, &KRCSCAPABILITIES::bIsSupported},
    {KRCS_FT, &KRCSCAPABILITIES::bFtSupported},
    {KRCS_VsDuringCS, &KRCSCAPABILITIES::bVsDuringCSSupported},
    {KRCS_VS, &KRCSCAPABILITIES::bVsSupported},
    {KRCS_SP, &KRCSCAPABILITIES::bSpSupported},
    {KRCS_PRESENCE, &KRCSCAPABILITIES::bCDViaPresenceSupported},
    {KRCS_VoLTE, &KRCSCAPABILITIES::bIPVoiceSupported},
    {KRCS_VT, &KRCSCAPABILITIES::bIPVideoSupported},
    {KRCS_GeoPull, &KRCSCAPABILITIES::bGeoPullSupported},
    {KRCS_GeoPush, &KRCSCAPABILITIES::bGeoPushSupported},
    {KRCS_SM, &KRCSCAPABILITIES::bSMSupported},
    {KRCS_FTThumb, &KRCSCAPABILITIES::bFtThumbSupported},
    {KRCS_FTSnF, &KRCSCAPABILITIES::bFtSnFSupported},
    {KRCS_FTHTTP, &KRCSCAPABILITIES::bFtHttpSupported},
    {KRCS_SnFGroupChat, &KRCSCAPABILITIES::bFullSnFGroupChatSupported},
};

// What a remote Contact must carry for a bit: one feature parameter, or two
// (both CPM message ICSIs for standalone messaging). A NULL value is a
// parameter without value ("video").
struct TagRow {
  uint32_t bit;
  const char* name;
  const char* value;
  const char* value2;
};
// Bit 0x80 (social presence) is never taken from a remote party.
constexpr TagRow kRemoteTags[] = {
    {KRCS_IM, kIariRef, kIariIm, nullptr},
    {KRCS_IS, kIariRef, kIariIs, nullptr},
    {KRCS_FT, kIariRef, kIariFt, nullptr},
    {KRCS_VS, kIariRef, kIariVs, nullptr},
    {KRCS_VoLTE, kIcsiRef, kIcsiMmtel, nullptr},
    {KRCS_VT, kVideo, nullptr, nullptr},
    {KRCS_VsDuringCS, kCsVoice, nullptr, nullptr},
    {KRCS_PRESENCE, kIariRef, kIariDp, nullptr},
    {KRCS_GeoPull, kIariRef, kIariGeoPull, nullptr},
    {KRCS_GeoPush, kIariRef, kIariGeoPush, nullptr},
    {KRCS_FTThumb, kIariRef, kIariFtThumb, nullptr},
    {KRCS_FTSnF, kIariRef, kIariFtSnF, nullptr},
    {KRCS_FTHTTP, kIariRef, kIariFtHttp, nullptr},
    {KRCS_SnFGroupChat, kIariRef, kIariSnFGroup, nullptr},
    {KRCS_SM, kIcsiRef, kIcsiCpmMsg, kIcsiCpmLargeMsg},
};

// The IARI list of the own string, in its fixed order; in-call entries only
// during a call.
struct IariRow {
  uint32_t bit;
  const char* value;
  bool inCallOnly;
};
constexpr IariRow kOwnIaris[] = {
    {KRCS_PRESENCE, kIariDp, false},     {KRCS_IS, kIariIs, true},           {KRCS_VS, kIariVs, true},
    {KRCS_IM, kIariIm, false},           {KRCS_FT, kIariFt, false},          {KRCS_SP, kIariSp, false},
    {KRCS_GeoPull, kIariGeoPull, false}, {KRCS_GeoPush, kIariGeoPush, false}, {KRCS_FTThumb, kIariFtThumb, false},
    {KRCS_FTSnF, kIariFtSnF, false},     {KRCS_FTHTTP, kIariFtHttp, false},  {KRCS_SnFGroupChat, kIariSnFGroup, false},
};

bool HasFeature(const std::vector<std::string>& contact, const char* name, const char* value) {
  vanstack::SipAppString tag;
  tag.sip = true;
  tag.tag_name = name;
  tag.tag_has_value = value != nullptr;
  if (value) tag.tag_value = value;
  return vanstack::SipAcceptContactMatches(contact, tag);
}

// Appends item to a part, separated by sep; bounded by the part's size.
void Append(char* part, const char* sep, const char* item) {
  if (*part) __strlcat(part, sep, IMSCdUtil::kCapPartSize);
  __strlcat(part, item, IMSCdUtil::kCapPartSize);
}

// A quoted list: name="v1,v2" (nothing when values is empty).
void Quoted(char* out, const char* name, const char* values) {
  if (!*values) return;
  __strlcpy(out, name, IMSCdUtil::kCapPartSize);
  __strlcat(out, "=\"", IMSCdUtil::kCapPartSize);
  __strlcat(out, values, IMSCdUtil::kCapPartSize);
  __strlcat(out, "\"", IMSCdUtil::kCapPartSize);
}

bool EqualsNoCase(const char* a, size_t an, const char* b, size_t bn) {
  if (an != bn) return false;
  for (size_t i = 0; i < an; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The parts of a URI that name a party: scheme, user and host (with port),
// without URI parameters or headers. The user part ends at "@", and also at
// ";" (a tel or phone-context parameter of a number).
struct UriParts {
  const char* scheme = nullptr;
  size_t schemeLen = 0;
  const char* user = nullptr;
  size_t userLen = 0;
  const char* host = nullptr;
  size_t hostLen = 0;
};

bool SplitUri(const char* uri, size_t len, UriParts* out) {
  const char* end = uri + len;
  const char* colon = static_cast<const char*>(memchr(uri, ':', len));
  if (!colon) return false;
  out->scheme = uri;
  out->schemeLen = static_cast<size_t>(colon - uri);
  const char* rest = colon + 1;
  const char* at = static_cast<const char*>(memchr(rest, '@', static_cast<size_t>(end - rest)));
  const char* userEnd = at ? at : end;
  const char* semi = static_cast<const char*>(memchr(rest, ';', static_cast<size_t>(userEnd - rest)));
  out->user = rest;
  out->userLen = static_cast<size_t>((semi ? semi : userEnd) - rest);
  if (at) {
    const char* host = at + 1;
    size_t n = 0;
    while (host + n < end && host[n] != ';' && host[n] != '?') ++n;
    out->host = host;
    out->hostLen = n;
  }
  return out->userLen > 0 || out->hostLen > 0;
}

}  // namespace

KRCSCDINFO* IMSCdUtil::CdUtil_NewCdInfo(uint32_t word, uint32_t timeMs) {
  auto* info = static_cast<KRCSCDINFO*>(__malloc(sizeof(KRCSCDINFO)));
  if (!info) return nullptr;
  memset(info, 0, sizeof *info);
  CdUtil_FillCdInfo(info, word);
  info->stCapabilities.uTime = timeMs;
  return info;
}

void IMSCdUtil::CdUtil_FillCdInfo(KRCSCDINFO* info, uint32_t word) {
  if (!info) return;
  info->Registered = (word & KRCS_Registered) ? 1 : 0;
  for (const FlagRow& r : kFlags) info->stCapabilities.*r.flag = (word & r.bit) ? 1 : 0;
  info->Capable = info->stCapabilities.bImSupported;
}

uint32_t IMSCdUtil::CdUtil_WordFromCdInfo(uint32_t current, const KRCSCDINFO* info) {
  if (!info) return current;
  uint32_t word = current;
  word = info->Registered ? (word | KRCS_Registered) : (word & ~static_cast<uint32_t>(KRCS_Registered));
  for (const FlagRow& r : kFlags) word = (info->stCapabilities.*r.flag) ? (word | r.bit) : (word & ~r.bit);
  return word;
}

KRCSCDINFO* IMSCdUtil::CdUtil_CreateCdInfo(const CapDBRecord* record) {
  if (!record) return nullptr;
  return CdUtil_NewCdInfo(record->uCapWord, record->uTime);
}

void IMSCdUtil::CdUtil_FreeCdInfo(KRCSCDINFO* info) {
  if (!info) return;
  if (char** list = info->stCapabilities.ppExtensionList) {
    for (uint32_t i = 0; i < info->stCapabilities.uExtensionCount; ++i) __free(list[i]);
    __free(list);
  }
  __free(info);
}

uint32_t IMSCdUtil::CdUtil_WordFromContact(const char* joinedContact) {
  if (!joinedContact) return 0;
  uint32_t word = KRCS_Registered;
  const std::vector<std::string> values = vanstack::SplitSipList(joinedContact);
  for (const TagRow& r : kRemoteTags) {
    if (!HasFeature(values, r.name, r.value)) continue;
    if (r.value2 && !HasFeature(values, r.name, r.value2)) continue;
    word |= r.bit;
  }
  return word;
}

char* IMSCdUtil::CdUtil_JoinValues(const char* const* values) {
  if (!values || !values[0]) return nullptr;
  size_t total = 1;
  for (const char* const* v = values; *v; ++v) total += strlen(*v) + 1;
  auto* out = static_cast<char*>(__malloc(total));
  if (!out) return nullptr;
  out[0] = '\0';
  for (const char* const* v = values; *v; ++v) {
    if (v != values) __strlcat(out, ",", total);
    __strlcat(out, *v, total);
  }
  return out;
}

char* IMSCdUtil::CdUtil_CapabilityString(uint32_t word, int inCall) {
  auto* work = static_cast<char*>(__malloc(4 * kCapPartSize));
  if (!work) return nullptr;
  memset(work, 0, 4 * kCapPartSize);
  char* icsi = work;
  char* media = work + kCapPartSize;
  char* iari = work + 2 * kCapPartSize;
  char* scratch = work + 3 * kCapPartSize;

  if (word & KRCS_VoLTE) Append(scratch, ",", kIcsiMmtel);
  if (word & KRCS_SM) {
    Append(scratch, ",", kIcsiCpmMsg);
    Append(scratch, ",", kIcsiCpmLargeMsg);
  }
  Quoted(icsi, kIcsiRef, scratch);

  if (word & KRCS_VT) Append(media, ";", kVideo);
  if (inCall && (word & KRCS_VsDuringCS)) Append(media, ";", kCsVoice);

  scratch[0] = '\0';
  for (const IariRow& r : kOwnIaris) {
    if (!(word & r.bit) || (r.inCallOnly && !inCall)) continue;
    Append(scratch, ",", r.value);
  }
  Quoted(iari, kIariRef, scratch);

  size_t size = strlen(icsi) + strlen(media) + strlen(iari) + 3;
  auto* out = static_cast<char*>(__malloc(size));
  if (out) {
    out[0] = '\0';
    for (const char* part : {icsi, media, iari}) {
      if (!*part) continue;
      if (*out) __strlcat(out, ";", size);
      __strlcat(out, part, size);
    }
  }
  __free(work);
  return out;
}

bool IMSCdUtil::CdUtil_AddressOf(const char* headerValue, char* out, size_t size) {
  if (!headerValue || !out || size == 0) return false;
  out[0] = '\0';
  const char* start = headerValue;
  size_t len = 0;
  if (const char* lt = strchr(headerValue, '<')) {
    const char* gt = strchr(lt, '>');
    if (!gt) return false;
    start = lt + 1;
    len = static_cast<size_t>(gt - start);
  } else {
    while (*start == ' ' || *start == '\t') ++start;
    len = strcspn(start, ";");
    while (len > 0 && (start[len - 1] == ' ' || start[len - 1] == '\t')) --len;
  }
  if (len == 0 || len >= size) return false;
  memcpy(out, start, len);
  out[len] = '\0';
  return true;
}

bool IMSCdUtil::CdUtil_IsRoutableUri(const char* uri, bool directMode) {
  if (!uri || !*uri) return false;
  size_t n = strnlen(uri, kMaxQueryUriLength + 1);
  if (n > kMaxQueryUriLength) return false;
  int angle = 0, square = 0;
  for (size_t i = 0; i < n; ++i) {
    angle += uri[i] == '<' ? 1 : uri[i] == '>' ? -1 : 0;
    square += uri[i] == '[' ? 1 : uri[i] == ']' ? -1 : 0;
    if (angle < 0 || angle > 1 || square < 0 || square > 1) return false;
  }
  if (angle || square) return false;
  const char* start = uri;
  const char* end = uri + n;
  while (start < end && *start == ' ') ++start;
  if (start < end && *start == '<') {
    const char* close = static_cast<const char*>(memchr(start, '>', static_cast<size_t>(end - start)));
    ++start;
    end = close;
  } else if (const char* open = static_cast<const char*>(memchr(start, '<', static_cast<size_t>(end - start)))) {
    // A display name before the address.
    start = open + 1;
    end = static_cast<const char*>(memchr(start, '>', static_cast<size_t>(end - start)));
  }
  if (!end || end <= start) return false;
  const char* colon = static_cast<const char*>(memchr(start, ':', static_cast<size_t>(end - start)));
  if (!colon) return false;
  std::string_view scheme(start, static_cast<size_t>(colon - start));
  auto is = [&](const char* name) {
    return scheme.size() == strlen(name) && strncasecmp(scheme.data(), name, scheme.size()) == 0;
  };
  std::string_view rest(colon + 1, static_cast<size_t>(end - colon - 1));
  if (is("tel")) {
    if (directMode) return false;
    size_t stop = rest.find_first_of(";?");
    return stop != 0 && !rest.empty();
  }
  if (!is("sip") && !is("sips")) return false;
  size_t at = rest.find('@');
  if (at == 0) return false;  // an empty user
  std::string_view host = at == std::string_view::npos ? rest : rest.substr(at + 1);
  host = host.substr(0, host.find_first_of(";?>"));
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return close != std::string_view::npos && close > 1;
  }
  host = host.substr(0, host.find(':'));
  return !host.empty();
}

bool IMSCdUtil::CdUtil_IsSendableUri(const char* uri) {
  if (!uri || !*uri) return false;
  size_t n = strnlen(uri, kMaxUriLength + 1);
  if (n > kMaxUriLength) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(uri[i]);
    if (c <= ' ' || c == 0x7F || c == '?') return false;
  }
  return true;
}

bool IMSCdUtil::CdUtil_IsCallParty(const char* uri, const char* party, int digitMode) {
  if (!uri || !party || !*party) return false;
  char addr[kMaxUriLength + 1];
  if (!CdUtil_AddressOf(uri, addr, sizeof addr)) return false;
  UriParts u;
  if (!SplitUri(addr, strlen(addr), &u)) return false;
  if (digitMode == 2) {
    char partyAddr[kMaxUriLength + 1];
    if (!CdUtil_AddressOf(party, partyAddr, sizeof partyAddr)) return false;
    UriParts p;
    if (!SplitUri(partyAddr, strlen(partyAddr), &p)) return false;
    return EqualsNoCase(u.scheme, u.schemeLen, p.scheme, p.schemeLen) && u.userLen == p.userLen &&
           memcmp(u.user, p.user, u.userLen) == 0 && EqualsNoCase(u.host ? u.host : "", u.hostLen,
                                                                  p.host ? p.host : "", p.hostLen);
  }
  size_t n = strlen(party);
  return u.userLen == n && memcmp(u.user, party, n) == 0;
}
