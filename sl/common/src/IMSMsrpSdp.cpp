#include "IMSMsrpSdp.h"

#include <stdio.h>
#include <string.h>

#include "IMSDevice.h"
#include "IMSSdpRole.h"
#include "vanplat.h"

dmx_app_sdp_container_type* IMSMsrpSdpNew(IMSDevice* device, int enablerType, unsigned port) {
  if (!device || port == 0 || port > 0xFFFF) return nullptr;
  char host[ZU_DPL_HOST_BUF_LEN] = {};
  const int kind = device->IMSDevGetLocalHost(enablerType, host);
  if ((kind != 1 && kind != 2) || !host[0]) return nullptr;
  auto* record = static_cast<dmx_app_sdp_container_type*>(__malloc(sizeof(dmx_app_sdp_container_type)));
  if (!record) return nullptr;
  memset(record, 0, sizeof *record);
  auto* line = static_cast<dmx_app_sdp_media_line_type*>(__malloc(sizeof(dmx_app_sdp_media_line_type)));
  record->mlines.media_array = line;
  if (!line) {
    IMSSdpReleaseContainer(record);
    return nullptr;
  }
  memset(line, 0, sizeof *line);
  if (IMSSdpInitContainer(record, device, enablerType) != 1) {
    IMSSdpReleaseContainer(record);
    return nullptr;
  }
  const uint8_t type = kind == 1 ? DMX_SDP_ADDR_IPV4 : DMX_SDP_ADDR_IPV6;
  record->mlines.num_media_lines = 1;
  line->media.present = 1;
  line->media.kind = DMX_SDP_MEDIA_MESSAGE;
  line->media.port = static_cast<uint16_t>(port);
  line->media.port_flag = 1;
  line->media.protocol = DMX_SDP_PROTO_TCP_MSRP;
  line->msrp_path.present = 1;
  __strlcpy(line->msrp_path.transport, "tcp", sizeof line->msrp_path.transport);
  __strlcpy(line->msrp_path.host, host, sizeof line->msrp_path.host);
  line->msrp_path.addr_type = type;
  line->msrp_path.port = static_cast<uint16_t>(port);
  return record;
}

char* IMSMsrpSdpText(const dmx_app_sdp_container_type* record) {
  if (!record) return nullptr;
  char* text = static_cast<char*>(__malloc(DMX_SDP_DEFAULT_BUFFER));
  if (!text) return nullptr;
  memset(text, 0, DMX_SDP_DEFAULT_BUFFER);
  dmx_app_sdp_buffer_type out{text, static_cast<uint16_t>(DMX_SDP_DEFAULT_BUFFER)};
  if (dmx_app_oa_generate_sdp(const_cast<dmx_app_sdp_container_type*>(record), &out) != DMX_SDP_OK) {
    __free(text);
    return nullptr;
  }
  return text;
}
