// The CPM chat session's SDP offer and answer, the checks of the peer's
// SDP, and its MSRP channel: who connects, the URLs, the channel's start
// and the media events of the session's set-up and end.
#include <stdio.h>
#include <string.h>

#include <string>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSChatSdp.h"
#include "KRCSConfigTypes.h"
#include "RcsCpmImSession.h"
#include "SingoConfig.h"
#include "vanplat.h"

#define CPM_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kGroupToken = "org.3gpp.urn%3Aurn-7%3A3gpp-application.ims.iari.rcs.closedgroupchat";

}  // namespace

void RcsCpmImSession::ReleaseSdp(dmx_app_sdp_container_type*& record) { IMSSdpReleaseContainer(record); }

char* RcsCpmImSession::GenerateSdpBody(int isOffer) {
  // The previous description goes in every case: what is kept is always
  // the one the last text was made from, or none.
  ReleaseSdp(m_pLocalSdpContainer);
  const bool oneToOne = GetSessionType() == KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
  IMSChatSdpParams params{m_pDeviceRef, m_pSingoConfig, m_pConfigMgr, oneToOne ? 1 : 0,
                          oneToOne ? nullptr : kGroupToken};
  return IMSChatSdpGenerate(params, isOffer, m_pRemoteSdpContainer, &m_pLocalSdpContainer, &m_MsrpIsSend);
}

int RcsCpmImSession::ParseSdpBodyContents(const char* text) {
  dmx_app_sdp_container_type* record = IMSChatSdpParse(text);
  if (!record) return 0;
  ReleaseSdp(m_pRemoteSdpContainer);
  m_pRemoteSdpContainer = record;
  return 1;
}

int RcsCpmImSession::HandleSdpReceived(char* sdp) {
  SetRecepientDeviceId();
  if (ParseSdpBodyContents(sdp) != 1) return 0;
  uint32_t active = 0;
  if (IMSChatSdpCheckAnswer(m_pRemoteSdpContainer, &active) != 1) return 0;
  m_MsrpIsSend = active;
  SendHeldTexts();
  return 1;
}

void RcsCpmImSession::ConstructMsrpUrl(char* buffer, int local) {
  IMSChatMsrpUrl(local == 1 ? m_pLocalSdpContainer : m_pRemoteSdpContainer, buffer, kTextSize);
}

int RcsCpmImSession::StartMsrp() {
  if (m_bMsrpStarted) return 1;
  if (IMSChatStartMsrp(m_pMediaTrans, m_pLocalSdpContainer, m_pRemoteSdpContainer, m_MsrpIsSend, this, m_pDeviceRef,
                       this) != 1)
    return 0;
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
    case eRCS_MEDIA_EVT_BUFFER_SEND_DONE:
      // Every message the channel sent, notifications included, under its id.
      ReportDelivery(data->szMessageId, nullptr, nullptr, KRCS_DS_SENT);
      break;
    case eRCS_MEDIA_EVT_BUFFER_RECV_DONE:
      if (data->pData) HandleReceivedMsrpMessage(data->pData, data->nLength, data->eContentType);
      break;
    default:
      break;
  }
}
