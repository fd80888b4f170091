#pragma once
// The local SDP of a large-mode message session: this device's description
// with one MSRP media line over TCP, and its text. What the line accepts,
// its direction and its set-up role are the session's own. The peer's
// description, its checks and the MSRP URLs are IMSChatSdp's.
#include "dmx_app_sdp.h"

class IMSDevice;

// A new description (session part and one message line with the port and
// the MSRP path host, no session id yet) of the device's local address for
// the enabler type; NULL without an address, a port or memory. Freed with
// IMSSdpReleaseContainer.
dmx_app_sdp_container_type* IMSMsrpSdpNew(IMSDevice* device, int enablerType, unsigned port);
// The text of a description in a new DMX_SDP_DEFAULT_BUFFER-byte block
// (__free), or NULL when it cannot be written.
char* IMSMsrpSdpText(const dmx_app_sdp_container_type* record);
