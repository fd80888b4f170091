#pragma once
// The SDP of a chat session, shared by both chat variants: the local offer
// or answer with its one MSRP line, the checks of the peer's description,
// and the MSRP URLs made from them. Task-only; every container here is a
// __malloc block with its media array, released by IMSSdpReleaseContainer.
#include <stdint.h>

#include "IMSSdpRole.h"
#include "dmx_app_sdp.h"

class IMSConfigMgr;
class IMSDevice;
class IMSEventBase;
class RCSMediaMsrp;
class RcsMediaListener;
class SingoConfig;

struct IMSChatSdpParams {
  IMSDevice* device;
  SingoConfig* identity;    // for the NAT question; may be NULL
  IMSConfigMgr* config;     // for the IM group; may be NULL
  int oneToOne;             // 1 one-to-one (its maximum size), 0 a group
  const char* featureToken; // the group chat's media feature token, or NULL
};

// The local description: an offer (active, a new MSRP session id) or the
// answer to remote (RFC 4145 roles). A new text the caller frees, or NULL;
// *local takes the container the text was made from (NULL on failure), and
// *msrpIsSend whether this side connects.
char* IMSChatSdpGenerate(const IMSChatSdpParams& params, int isOffer, const dmx_app_sdp_container_type* remote,
                         dmx_app_sdp_container_type** local, uint32_t* msrpIsSend);

// The peer's description parsed and checked: one MSRP line over TCP with a
// direct path, a port, a session id and a role other than holdconn. A new
// container, or NULL when refused.
dmx_app_sdp_container_type* IMSChatSdpParse(const char* text);

// The offerer's check of an answer to an active offer: 1 and *active set,
// 0 when its role does not fit.
int IMSChatSdpCheckAnswer(const dmx_app_sdp_container_type* remote, uint32_t* active);

// "msrp://host:port/id" of the container's first line into buffer (size
// bytes); empty when there is none.
void IMSChatMsrpUrl(const dmx_app_sdp_container_type* record, char* buffer, unsigned size);

// Opens a chat session's MSRP channel between its two descriptions (this
// side connects when isSend is 1); events reach owner and listener. 1
// opened; 0 without a channel, a description or its URL, or when the open
// fails.
int IMSChatStartMsrp(RCSMediaMsrp* channel, const dmx_app_sdp_container_type* local,
                     const dmx_app_sdp_container_type* remote, uint32_t isSend, IMSEventBase* owner,
                     IMSDevice* device, RcsMediaListener* listener);
