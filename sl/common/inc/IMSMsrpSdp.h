#pragma once
// The SDP of an MSRP session (chat, large-mode message): this device's
// description with one MSRP media line over TCP, the text of a description,
// the peer's description read and checked, and the MSRP URL a description
// names. What the media line accepts, its direction and its set-up role are
// the session's own.
#include "dmx_app_sdp.h"

class IMSDevice;

// A new description (session part and one message line with the port and
// the MSRP path host, no session id yet) of the device's local address for
// the enabler type; NULL without an address, a port or memory. Freed with
// IMSMsrpSdpFree.
dmx_app_sdp_container_type* IMSMsrpSdpNew(IMSDevice* device, int enablerType, unsigned port);
// Frees the description and its media lines; record becomes NULL.
void IMSMsrpSdpFree(dmx_app_sdp_container_type*& record);
// The text of a description in a new DMX_SDP_DEFAULT_BUFFER-byte block
// (__free), or NULL when it cannot be written.
char* IMSMsrpSdpText(const dmx_app_sdp_container_type* record);
// The peer's description when it has a usable MSRP line first (message over
// TCP/MSRP, a port, a path with host, port and session id, set-up not
// holdconn); NULL otherwise.
dmx_app_sdp_container_type* IMSMsrpSdpParse(const char* text);
// "msrp://host:port/id" ("[host]" for IPv6) of the description's first
// media line into buffer; empty when there is none.
void IMSMsrpUrl(char* buffer, unsigned size, const dmx_app_sdp_container_type* record);
