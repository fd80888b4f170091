#include "IMSSdpRole.h"

#include "dmx_app_sdp.h"

int IMSSdpAnswerRole(uint8_t offerRole, int behindNat, uint8_t* answerRole, uint32_t* isActive) {
  uint8_t role = 0;
  uint32_t active = 0;
  switch (offerRole) {
    case DMX_SDP_SETUP_ACTIVE:
    case DMX_SDP_SETUP_NOT_SET:  // without a=setup the offerer is the active end
      role = DMX_SDP_SETUP_PASSIVE;
      break;
    case DMX_SDP_SETUP_PASSIVE:
      role = DMX_SDP_SETUP_ACTIVE;
      active = 1;
      break;
    case DMX_SDP_SETUP_ACTPASS:
      role = behindNat ? DMX_SDP_SETUP_ACTIVE : DMX_SDP_SETUP_PASSIVE;
      active = behindNat ? 1 : 0;
      break;
    default:  // holdconn: no connection now; anything else is not a role
      return 0;
  }
  if (answerRole) *answerRole = role;
  if (isActive) *isActive = active;
  return 1;
}

int IMSSdpOfferorRole(uint8_t offeredRole, uint8_t answeredRole, uint32_t* isActive) {
  uint32_t active = 0;
  if (offeredRole == DMX_SDP_SETUP_ACTIVE) {
    // An answer without a=setup takes the role the offer left it.
    if (answeredRole != DMX_SDP_SETUP_PASSIVE && answeredRole != DMX_SDP_SETUP_NOT_SET) return 0;
    active = 1;
  } else if (offeredRole == DMX_SDP_SETUP_PASSIVE) {
    if (answeredRole != DMX_SDP_SETUP_ACTIVE && answeredRole != DMX_SDP_SETUP_NOT_SET) return 0;
  } else if (offeredRole == DMX_SDP_SETUP_ACTPASS) {
    if (answeredRole == DMX_SDP_SETUP_PASSIVE)
      active = 1;
    else if (answeredRole != DMX_SDP_SETUP_ACTIVE)
      return 0;
  } else {
    return 0;
  }
  if (isActive) *isActive = active;
  return 1;
}
