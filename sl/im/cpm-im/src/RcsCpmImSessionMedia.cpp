// The CPM chat session's SDP offer and answer, the checks of the peer's
// SDP, and its MSRP channel: who connects, the URLs, the channel's start
// and the media events of the session's set-up and end.
#include <stdio.h>
#include <string.h>

#include <string>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMsrpSdp.h"
#include "IMSSdpRole.h"
#include "KRCSConfigTypes.h"
#include "RcsCpmImSession.h"
#include "SingoConfig.h"
#include "vanplat.h"

#define CPM_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kGroupToken = "org.3gpp.urn%3Aurn-7%3A3gpp-application.ims.iari.rcs.closedgroupchat";

// A path attribute naming more than one URL (a relay chain, RFC 4976):
// this session speaks to its peer directly only.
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

void RcsCpmImSession::ReleaseSdp(dmx_app_sdp_container_type*& record) { IMSMsrpSdpFree(record); }

char* RcsCpmImSession::GenerateSdpBody(int isOffer) {
  // The previous description goes in every case: what is kept is always
  // the one the last text was made from, or none.
  ReleaseSdp(m_pLocalSdpContainer);
  if (!m_pDeviceRef) return nullptr;
  const int behindNat = m_pSingoConfig ? m_pSingoConfig->IsUEBehindNAT(0) : 0;
  auto* im = m_pConfigMgr ? static_cast<RCS_IM_CONFIG*>(m_pConfigMgr->RcsConfig_GetXMLConfigGroup(eAutoConfigIM))
                          : nullptr;
  dmx_app_sdp_container_type* record = IMSMsrpSdpNew(m_pDeviceRef, IMS_RCS_IM, m_pDeviceRef->GetMSRPPort());
  if (!record) return nullptr;
  dmx_app_sdp_media_line_type* line = record->mlines.media_array;
  const uint32_t type = GetSessionType();
  line->max_size.present = 1;
  if (im) line->max_size.value = static_cast<uint32_t>(type == KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT ? im->MaxSize1to1 : im->MaxSize1toM);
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
  if (type != KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT) {
    line->gen_attr.feature.present = 1;
    __strlcpy(line->gen_attr.feature.token, kGroupToken, sizeof line->gen_attr.feature.token);
  }
  bool ok = true;
  if (isOffer) {
    line->setup.present = 1;
    line->setup.role = DMX_SDP_SETUP_ACTIVE;
    m_MsrpIsSend = 1;
    char* id = m_pDeviceRef->IMSDevGetUniqueMSRPSessionID();
    ok = id != nullptr;
    if (id) __strlcpy(line->msrp_path.session_id, id, sizeof line->msrp_path.session_id);
    IMSDevice::IMSDevFreeSessionID(id);
  } else {
    const dmx_app_sdp_media_line_type* remote =
        m_pRemoteSdpContainer && m_pRemoteSdpContainer->mlines.num_media_lines ? m_pRemoteSdpContainer->mlines.media_array
                                                                               : nullptr;
    uint8_t role = DMX_SDP_SETUP_PASSIVE;
    uint32_t active = 0;
    const uint8_t offered = remote && remote->setup.present ? remote->setup.role : static_cast<uint8_t>(DMX_SDP_SETUP_NOT_SET);
    ok = remote && IMSSdpAnswerRole(offered, behindNat, &role, &active) == 1;
    if (ok) {
      line->setup.present = 1;
      line->setup.role = role;
      m_MsrpIsSend = active;
      __strlcpy(line->msrp_path.session_id, remote->msrp_path.session_id, sizeof line->msrp_path.session_id);
    }
  }
  char* text = ok ? IMSMsrpSdpText(record) : nullptr;
  if (!text) {
    ReleaseSdp(record);
    return nullptr;
  }
  m_pLocalSdpContainer = record;
  return text;
}

int RcsCpmImSession::ParseSdpBodyContents(const char* text) {
  if (!text) return 0;
  const size_t length = strlen(text);
  if (length == 0 || length > 0xFFFF) return 0;
  if (HasRelayPath(text, length)) {
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> an MSRP path through relays is not taken");
    return 0;
  }
  dmx_app_sdp_container_type* record = IMSMsrpSdpParse(text);
  if (!record) {
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> the peer's SDP has no usable MSRP line");
    return 0;
  }
  ReleaseSdp(m_pRemoteSdpContainer);
  m_pRemoteSdpContainer = record;
  return 1;
}

int RcsCpmImSession::HandleSdpReceived(char* sdp) {
  SetRecepientDeviceId();
  if (ParseSdpBodyContents(sdp) != 1) return 0;
  const dmx_app_sdp_media_line_type* remote = m_pRemoteSdpContainer->mlines.media_array;
  const uint8_t answered = remote->setup.present ? remote->setup.role : static_cast<uint8_t>(DMX_SDP_SETUP_NOT_SET);
  uint32_t active = 0;
  if (IMSSdpOfferorRole(DMX_SDP_SETUP_ACTIVE, answered, &active) != 1) {
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> the answer's set-up role %u does not fit the offer", answered);
    return 0;
  }
  m_MsrpIsSend = active;
  return 1;
}

void RcsCpmImSession::ConstructMsrpUrl(char* buffer, int local) {
  IMSMsrpUrl(buffer, kTextSize, local == 1 ? m_pLocalSdpContainer : m_pRemoteSdpContainer);
}

int RcsCpmImSession::StartMsrp() {
  if (m_bMsrpStarted) return 1;
  if (!m_pMediaTrans || !m_pLocalSdpContainer || !m_pRemoteSdpContainer) return 0;
  char localUrl[kTextSize];
  char remoteUrl[kTextSize];
  ConstructMsrpUrl(localUrl, 1);
  ConstructMsrpUrl(remoteUrl, 0);
  if (!localUrl[0] || !remoteUrl[0]) return 0;
  m_pMediaTrans->RCSMedia_Init(RCS_MEDIA_CHAT_TPT, nullptr, 0, this, m_pDeviceRef, this);
  m_pMediaTrans->RCSMedia_SetLocalURL(localUrl);
  m_pMediaTrans->RCSMedia_SetRemoteURL(remoteUrl);
  if (m_pMediaTrans->RCSMedia_Open(static_cast<int>(m_MsrpIsSend), IMS_RCS_IM) != 0) {
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> the MSRP channel did not open");
    return 0;
  }
  m_bMsrpStarted = true;
  return 1;
}

void RcsCpmImSession::HandleMediaEvent(RCS_MEDIA_DATA* data) {
  if (!data) return;
  switch (data->nEventID) {
    case eRCS_MEDIA_EVT_STATE_CHANGED:
      if (data->eMediaState == RCS_MEDIA_FAIL_TO_CONNECT) {
        // The chat cannot carry anything: the host hears it, and it ends.
        NotifySessionError(2);
        CloseSession();
      } else if (data->eMediaState == 6 || data->eMediaState == RCS_MEDIA_DISCONNECTED) {
        CloseSession();
      }
      break;
    case eRCS_MEDIA_EVT_OUTGOING_CANCELLED:
      NotifySessionError(12);
      break;
    case eRCS_MEDIA_EVT_NETWORK_ERR_EV:
      NotifySessionError(2);
      CloseSession();
      break;
    case eRCS_MEDIA_EVT_BUFFER_SEND_TERMINATED:
    case eRCS_MEDIA_EVT_BUFFER_RECV_TERMINATED:
      CloseSession();
      break;
    default:
      break;  // messages sent and received are the messaging code's
  }
}
