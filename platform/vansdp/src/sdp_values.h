// Attribute values of the SDP lines this library understands: texts, numbers,
// content-type lists, MSRP paths, file selectors and ranges. The line
// structure itself is osip2's; everything after "a=<name>:" is handled here.
#ifndef VANSDP_SDP_VALUES_H
#define VANSDP_SDP_VALUES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dmx_app_sdp.h"

namespace vansdp {

// Copies v into a fixed field. A value that does not fit (terminator
// included) or holds a NUL is refused, never cut: a shortened host or id
// would silently address someone else.
bool CopyText(char* dst, size_t cap, std::string_view v);
template <size_t N>
bool CopyText(char (&dst)[N], std::string_view v) {
  return CopyText(dst, N, v);
}
// The text of a fixed field, up to its terminator or its end.
template <size_t N>
std::string_view FieldText(const char (&f)[N]) {
  size_t n = 0;
  while (n < N && f[n] != '\0') ++n;
  return std::string_view(f, n);
}

std::string_view Trim(std::string_view v);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Decimal numbers: digits only, no sign, no blanks; overflow refused.
bool ParseU64(std::string_view v, uint64_t* out);
bool ParseU32(std::string_view v, uint32_t* out);
bool ParseU16(std::string_view v, uint16_t* out);

// Checks for texts placed into generated lines.
bool IsWord(std::string_view v);      // visible ASCII, no blanks, not empty
bool IsToken(std::string_view v);     // SDP token characters, not empty
bool IsLineText(std::string_view v);  // no CR, LF or NUL, not empty

// "IP4"/"IP6" <-> DMX_SDP_ADDR_IPV4/IPV6.
const char* AddrTypeWord(uint8_t type);
bool ParseAddrType(std::string_view word, uint8_t* type);

// Content types: the text of a code (NULL for codes outside 0..9), and the
// code of a text (-1 when it has none). Matching ignores case.
const char* ContentTypeText(uint8_t code);
int ContentTypeCode(std::string_view text);

// accept-types / accept-wrapped-types values.
int FormatTypes(const dmx_app_sdp_types_type& t, std::string* out);
int ParseTypes(std::string_view value, dmx_app_sdp_types_type* t);

// a=path value. msrps selects the "msrps" scheme (TLS lines).
int FormatPath(const dmx_app_sdp_msrp_path_type& p, bool msrps, std::string* out);
// Keeps the last URL of the list; *urls receives how many there were.
int ParsePath(std::string_view value, dmx_app_sdp_msrp_path_type* p, int* urls);

// a=file-selector value.
int FormatFileSelector(const dmx_app_sdp_file_selector_type& s, std::string* out);
int ParseFileSelector(std::string_view value, dmx_app_sdp_file_selector_type* s);

// a=file-range value: "<start>-<end>", end "*" giving 0.
int ParseFileRange(std::string_view value, uint64_t* start, uint64_t* end);

// a=setup value <-> DMX_SDP_SETUP_*.
const char* SetupWord(uint8_t role);
int ParseSetup(std::string_view value, uint8_t* role);

// Direction attribute names <-> DMX_SDP_DIR_*.
const char* DirectionWord(uint8_t dir);
uint8_t DirectionOf(std::string_view name);

// m= words <-> codes. Unknown words give DMX_SDP_MEDIA_OTHER / DMX_SDP_PROTO_OTHER.
const char* MediaWord(uint8_t kind);
uint8_t MediaKindOf(std::string_view word);
const char* ProtocolWord(uint8_t protocol);
uint8_t ProtocolOf(std::string_view word);

}  // namespace vansdp

#endif
