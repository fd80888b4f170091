#include "IMSChatSdp.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMsrpSdp.h"
#include "IMSRcs.h"
#include "IMSRcsMediaMsrp.h"
#include "IMSSdpRole.h"
#include "KRCSConfigTypes.h"
#include "SingoConfig.h"
#include "vanplat.h"

#define SDP_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// A path attribute naming more than one URL (a relay chain, RFC 4976):
// chat sessions speak to their peer directly only.
bool HasRelayPath(const char* sdp, size_t length) {
  std::string text(sdp, length);
  size_t pos = 0;
  while ((pos = text.find("a=path:", pos)) != std::string::npos) {
    size_t end = text.find_first_of("\r\n", pos);
    std::string value = text.substr(pos + 7, end == std::string::npos ? std::string::npos : end - pos - 7);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    size_t first = value.find_first_not_of(" \t");
    if (first != std::string::npos && value.find_first_of(" \t", first) != std::string::npos) return true;
    pos += 7;
  }
  return false;
}

}  // namespace

char* IMSChatSdpGenerate(const IMSChatSdpParams& params, int isOffer, const dmx_app_sdp_container_type* remoteSdp,
                         dmx_app_sdp_container_type** local, uint32_t* msrpIsSend) {
  if (local) *local = nullptr;
  IMSDevice* device = params.device;
  if (!device || !local || !msrpIsSend) return nullptr;
  const int behindNat = params.identity ? params.identity->IsUEBehindNAT(0) : 0;
  char host[ZU_DPL_HOST_BUF_LEN] = {};
  const int kind = device->IMSDevGetLocalHost(IMS_RCS_IM, host);
  const unsigned port = device->GetMSRPPort() & 0xFFFFu;
  auto* im = params.config ? static_cast<RCS_IM_CONFIG*>(params.config->RcsConfig_GetXMLConfigGroup(eAutoConfigIM))
                           : nullptr;
  auto* record = static_cast<dmx_app_sdp_container_type*>(__malloc(sizeof(dmx_app_sdp_container_type)));
  if (!record) return nullptr;
  memset(record, 0, sizeof *record);
  auto* line = static_cast<dmx_app_sdp_media_line_type*>(__malloc(sizeof(dmx_app_sdp_media_line_type)));
  if (line) memset(line, 0, sizeof *line);
  record->mlines.media_array = line;
  if (!line || IMSSdpInitContainer(record, device, IMS_RCS_IM) != 1 || port == 0) {
    IMSSdpReleaseContainer(record);
    return nullptr;
  }
  record->mlines.num_media_lines = 1;
  line->media.present = 1;
  line->media.kind = DMX_SDP_MEDIA_MESSAGE;
  line->media.port = static_cast<uint16_t>(port);
  line->media.port_flag = 1;
  line->media.protocol = DMX_SDP_PROTO_TCP_MSRP;
  __strlcpy(line->msrp_path.transport, "tcp", sizeof line->msrp_path.transport);
  line->msrp_path.present = 1;
  __strlcpy(line->msrp_path.host, host, sizeof line->msrp_path.host);
  line->msrp_path.addr_type = kind == 1 ? DMX_SDP_ADDR_IPV4 : DMX_SDP_ADDR_IPV6;
  line->msrp_path.port = static_cast<uint16_t>(port);
  line->max_size.present = 1;
  if (im) line->max_size.value = static_cast<uint32_t>(params.oneToOne ? im->MaxSize1to1 : im->MaxSize1toM);
  // What the chat carries: CPIM with text or notifications inside, and bare
  // is-composing documents; or anything in a multimedia chat.
  line->accept_types.present = line->accept_types.valid = 1;
  if (im && im->bMultiMediaChat) {
    line->accept_types.count = 1;
    line->accept_types.codes[0] = DMX_SDP_CT_ANY;
  } else {
    line->accept_types.count = 2;
    line->accept_types.codes[0] = DMX_SDP_CT_MESSAGE_CPIM;
    line->accept_types.codes[1] = DMX_SDP_CT_ISCOMPOSING;
    line->accept_wrapped_types.present = line->accept_wrapped_types.valid = 1;
    line->accept_wrapped_types.count = 2;
    line->accept_wrapped_types.codes[0] = DMX_SDP_CT_TEXT_PLAIN;
    line->accept_wrapped_types.codes[1] = DMX_SDP_CT_IMDN;
  }
  if (params.featureToken) {
    line->gen_attr.feature.present = 1;
    __strlcpy(line->gen_attr.feature.token, params.featureToken, sizeof line->gen_attr.feature.token);
  }
  bool ok = true;
  if (isOffer) {
    line->setup.present = 1;
    line->setup.role = DMX_SDP_SETUP_ACTIVE;
    *msrpIsSend = 1;
    char* id = device->IMSDevGetUniqueMSRPSessionID();
    ok = id != nullptr;
    if (id) __strlcpy(line->msrp_path.session_id, id, sizeof line->msrp_path.session_id);
    IMSDevice::IMSDevFreeSessionID(id);
  } else {
    const dmx_app_sdp_media_line_type* remote =
        remoteSdp && remoteSdp->mlines.num_media_lines ? remoteSdp->mlines.media_array : nullptr;
    uint8_t role = DMX_SDP_SETUP_PASSIVE;
    uint32_t active = 0;
    const uint8_t offered =
        remote && remote->setup.present ? remote->setup.role : static_cast<uint8_t>(DMX_SDP_SETUP_NOT_SET);
    ok = remote && IMSSdpAnswerRole(offered, behindNat, &role, &active) == 1;
    if (ok) {
      line->setup.present = 1;
      line->setup.role = role;
      *msrpIsSend = active;
      __strlcpy(line->msrp_path.session_id, remote->msrp_path.session_id, sizeof line->msrp_path.session_id);
    }
  }
  char* text = ok ? IMSMsrpSdpText(record) : nullptr;
  if (!text) {
    IMSSdpReleaseContainer(record);
    return nullptr;
  }
  *local = record;
  return text;
}

dmx_app_sdp_container_type* IMSChatSdpParse(const char* text) {
  if (!text) return nullptr;
  const size_t length = strlen(text);
  if (length == 0 || length > 0xFFFF) return nullptr;
  if (HasRelayPath(text, length)) {
    SDP_LOG(ZU_LOG_ALERT, "<IMSChatSdp> an MSRP path through relays is not taken");
    return nullptr;
  }
  auto* record = static_cast<dmx_app_sdp_container_type*>(__malloc(sizeof(dmx_app_sdp_container_type)));
  if (!record) return nullptr;
  memset(record, 0, sizeof *record);
  dmx_app_sdp_text_type in{text, static_cast<uint16_t>(length)};
  if (dmx_app_oa_parse_sdp(record, &in) != DMX_SDP_OK) {
    __free(record);
    return nullptr;
  }
  // One MSRP line over TCP with a path this side can reach.
  const dmx_app_sdp_media_line_type* line = record->mlines.num_media_lines ? record->mlines.media_array : nullptr;
  bool usable = line && line->media.kind == DMX_SDP_MEDIA_MESSAGE && line->media.protocol == DMX_SDP_PROTO_TCP_MSRP &&
                line->media.port != 0 && line->msrp_path.host[0] && line->msrp_path.port != 0 &&
                line->msrp_path.session_id[0] && !(line->setup.present && line->setup.role == DMX_SDP_SETUP_HOLDCONN);
  if (!usable) {
    SDP_LOG(ZU_LOG_ALERT, "<IMSChatSdp> the peer's SDP has no usable MSRP line");
    IMSSdpReleaseContainer(record);
    return nullptr;
  }
  return record;
}

int IMSChatSdpCheckAnswer(const dmx_app_sdp_container_type* remoteSdp, uint32_t* active) {
  if (!remoteSdp || !remoteSdp->mlines.num_media_lines || !remoteSdp->mlines.media_array || !active) return 0;
  const dmx_app_sdp_media_line_type* remote = remoteSdp->mlines.media_array;
  const uint8_t answered = remote->setup.present ? remote->setup.role : static_cast<uint8_t>(DMX_SDP_SETUP_NOT_SET);
  if (IMSSdpOfferorRole(DMX_SDP_SETUP_ACTIVE, answered, active) != 1) {
    SDP_LOG(ZU_LOG_ALERT, "<IMSChatSdp> the answer's set-up role %u does not fit the offer", answered);
    return 0;
  }
  return 1;
}

void IMSChatMsrpUrl(const dmx_app_sdp_container_type* c, char* buffer, unsigned size) {
  if (!buffer || size == 0) return;
  buffer[0] = '\0';
  if (!c || !c->mlines.num_media_lines || !c->mlines.media_array) return;
  const dmx_app_sdp_msrp_path_type& path = c->mlines.media_array[0].msrp_path;
  const bool v6 = path.addr_type == DMX_SDP_ADDR_IPV6;
  snprintf(buffer, size, v6 ? "msrp://[%s]:%u/%s" : "msrp://%s:%u/%s", path.host, static_cast<unsigned>(path.port),
           path.session_id);
}

int IMSChatStartMsrp(RCSMediaMsrp* channel, const dmx_app_sdp_container_type* local,
                     const dmx_app_sdp_container_type* remote, uint32_t isSend, IMSEventBase* owner,
                     IMSDevice* device, RcsMediaListener* listener) {
  if (!channel || !local || !remote) return 0;
  char localUrl[300];
  char remoteUrl[300];
  IMSChatMsrpUrl(local, localUrl, sizeof localUrl);
  IMSChatMsrpUrl(remote, remoteUrl, sizeof remoteUrl);
  if (!localUrl[0] || !remoteUrl[0]) return 0;
  channel->RCSMedia_Init(RCS_MEDIA_CHAT_TPT, nullptr, 0, owner, device, listener);
  channel->RCSMedia_SetLocalURL(localUrl);
  channel->RCSMedia_SetRemoteURL(remoteUrl);
  if (channel->RCSMedia_Open(static_cast<int>(isSend), IMS_RCS_IM) != 0) {
    SDP_LOG(ZU_LOG_ALERT, "<IMSChatSdp> the MSRP channel did not open");
    return 0;
  }
  return 1;
}
