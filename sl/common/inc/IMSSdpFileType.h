#pragma once

// The type of a file as an SDP file selector carries it: the SDP library's
// code for the types it names, else the MIME type's own text (never a
// stand-in type), and back.
#include "dmx_app_sdp.h"

// Fills the selector's type from a MIME type; a missing or malformed type
// becomes fallback (a MIME type itself).
void IMSSdpSetFileType(dmx_app_sdp_file_selector_type* selector, const char* type,
                       const char* fallback = "application/octet-stream");
// The selector's type as text, or NULL when it names none.
const char* IMSSdpFileTypeText(const dmx_app_sdp_file_selector_type* selector);
// 1 when type is type "/" subtype of token bytes and fits a selector.
int IMSSdpIsPlainMimeType(const char* type);
