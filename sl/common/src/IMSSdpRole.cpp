/*
 * Works out from the SDP setup roles which end opens the connection, and fills and frees the
 * session-level part of an SDP container. One role function picks our answer to an offer, the
 * other reads the peer's answer to ours. Both set isActive to 1 when this end connects, and return
 * 0 without touching the outputs when the roles don't fit.
 */
#include "IMSSdpRole.h"

#include "IMSDevice.h"
#include "dmx_app_sdp.h"
#include "vanplat.h"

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
      // The offerer leaves the choice to us: behind a NAT we connect out, since an inbound
      // connection may not get through.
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
    // Here an answer without a=setup is refused, unlike above: actpass names no role that could be
    // inferred from silence.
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

int IMSSdpInitContainer(dmx_app_sdp_container_type* record, IMSDevice* device, int enablerType) {
  if (!record || !device) return 0;
  char host[ZU_DPL_HOST_BUF_LEN] = {};
  int kind = device->IMSDevGetLocalHost(enablerType, host);
  // Checked before the first write, so a failure leaves the record as it was.
  if (kind == 0 || !host[0]) return 0;
  const uint8_t type = kind == 1 ? DMX_SDP_ADDR_IPV4 : DMX_SDP_ADDR_IPV6;
  const unsigned long long now = zuDplGetTimeInSeconds();
  record->origin.present = 1;
  __strlcpy(record->origin.user_name, "-", sizeof record->origin.user_name);
  record->origin.session_id = now;
  record->origin.session_version = now;
  __strlcpy(record->origin.net_type, "IN", sizeof record->origin.net_type);
  record->origin.address.addr_type = type;
  __strlcpy(record->origin.address.addr, host, sizeof record->origin.address.addr);
  record->session_name.present = 1;
  __strlcpy(record->session_name.name, "-", sizeof record->session_name.name);
  record->connection.present = 1;
  __strlcpy(record->connection.net_type, "IN", sizeof record->connection.net_type);
  record->connection.address.addr_type = type;
  __strlcpy(record->connection.address.addr, host, sizeof record->connection.address.addr);
  return 1;
}

void IMSSdpReleaseContainer(dmx_app_sdp_container_type*& record) {
  if (!record) return;
  // The array goes first because its pointer lives in the record. Nulling the caller's reference
  // makes a second call harmless.
  __free(record->mlines.media_array);
  __free(record);
  record = nullptr;
}
