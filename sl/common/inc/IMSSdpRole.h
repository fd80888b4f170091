#pragma once
// Who opens the MSRP connection of a session, from the connection set-up
// roles (a=setup) of its SDP offer and answer. The chat, file-transfer and
// large-message sessions all decide it here. The roles are the SDP
// library's DMX_SDP_SETUP_* codes.
#include <stdint.h>

// The answer to an offer's role. active or none (the offerer connects):
// passive; passive: active; actpass: passive, or active when the device is
// behind a NAT (the peer could not reach a listening end). 1 with the role
// to answer and *isActive (1 when this side connects); 0 when the offer
// cannot be answered (holdconn or an unknown role: the INVITE gets 488).
int IMSSdpAnswerRole(uint8_t offerRole, int behindNat, uint8_t* answerRole, uint32_t* isActive);

// The offerer's side once the answer is in: 1 with *isActive (1 when this
// side connects); 0 when the answer's role does not fit the offer (both
// ends would connect, or neither).
int IMSSdpOfferorRole(uint8_t offeredRole, uint8_t answeredRole, uint32_t* isActive);

// The session part every description of this library carries (origin,
// name, connection, times) for the device's local address of the enabler
// type; the media lines are the caller's. 1 filled; 0 without record,
// device or local address.
struct dmx_app_sdp_container_type;
class IMSDevice;
int IMSSdpInitContainer(dmx_app_sdp_container_type* record, IMSDevice* device, int enablerType);
// Frees a record made by a session (its media lines too) and clears the pointer.
void IMSSdpReleaseContainer(dmx_app_sdp_container_type*& record);
