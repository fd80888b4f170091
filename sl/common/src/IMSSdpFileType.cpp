/*
 * Converts between MIME type strings and the type fields of an SDP file selector. A type found in
 * the table is stored as its code alone; other valid types are stored as text with the unknown
 * code, so non-empty text takes precedence on reading. Both directions apply the same syntax
 * check.
 */
#include "IMSSdpFileType.h"

#include <string.h>
#include <strings.h>

#include "vanplat.h"

namespace {

const struct {
  const char* text;
  uint8_t code;
} kTypeCodes[] = {
    {"text/plain", DMX_SDP_CT_TEXT_PLAIN}, {"message/CPIM", DMX_SDP_CT_MESSAGE_CPIM},
    {"text/html", DMX_SDP_CT_TEXT_HTML},   {"image/jpeg", DMX_SDP_CT_IMAGE_JPEG},
    {"image/png", DMX_SDP_CT_IMAGE_PNG},   {"image/bmp", DMX_SDP_CT_IMAGE_BMP},
    {"image/gif", DMX_SDP_CT_IMAGE_GIF},
};

constexpr const char kOctets[] = "application/octet-stream";

}  // namespace

int IMSSdpIsPlainMimeType(const char* type) {
  if (!type || !type[0] || strlen(type) >= DMX_SDP_FILE_TYPE_SIZE) return 0;
  int slashes = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(type); *p; ++p) {
    if (*p == '/') {
      ++slashes;
      continue;
    }
    // Spaces, controls, non-ASCII bytes and separators fail, and so do parameters:
    // "text/plain;charset=x" is refused at the semicolon.
    if (*p <= 0x20 || *p >= 0x7F || strchr("\"();,<>@[]\\:?={}", *p)) return 0;
  }
  return slashes == 1 && type[0] != '/' && type[strlen(type) - 1] != '/' ? 1 : 0;
}

void IMSSdpSetFileType(dmx_app_sdp_file_selector_type* selector, const char* type, const char* fallback) {
  if (!selector) return;
  // Cleared before a code is stored, because leftover text would win over that code in
  // IMSSdpFileTypeText.
  selector->type_text[0] = '\0';
  if (!IMSSdpIsPlainMimeType(type)) type = IMSSdpIsPlainMimeType(fallback) ? fallback : kOctets;
  for (const auto& t : kTypeCodes)
    if (strcasecmp(type, t.text) == 0) {
      selector->type_code = t.code;
      return;
    }
  selector->type_code = DMX_SDP_CT_UNKNOWN;
  __strlcpy(selector->type_text, type, sizeof selector->type_text);
}

const char* IMSSdpFileTypeText(const dmx_app_sdp_file_selector_type* selector) {
  if (!selector) return nullptr;
  if (selector->type_text[0]) return IMSSdpIsPlainMimeType(selector->type_text) ? selector->type_text : nullptr;
  for (const auto& t : kTypeCodes)
    if (selector->type_code == t.code) return t.text;
  return nullptr;
}
