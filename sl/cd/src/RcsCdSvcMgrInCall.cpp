// The in-call part of the capability-discovery manager: the voice calls it
// follows, the OPTIONS it sends the party of a call it originated, the share
// SDP it shows that party, and the operations of in-library clients.
#include <string.h>

#include "IMSCdUtil.h"
#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "RcsCdSession.h"
#include "RcsCdSvcMgr.h"
#include "SingoConfig.h"
#include "vanplat.h"
#include "zu_callctrl.h"

#define CD_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kSdpType = "application/sdp";
constexpr size_t kCallIdOffset = 136;  // of the party kinds of call-control data

}  // namespace

bool RcsCdSvcMgr::AnyCallTracked() const {
  for (const RcsCDCallInfo& c : m_CallInfo)
    if (c.bValid) return true;
  return false;
}

int RcsCdSvcMgr::RcsCd_GetNewCallIndex() const {
  for (unsigned i = 0; i < kCallCount; ++i)
    if (!m_CallInfo[i].bValid) return static_cast<int>(i);
  CD_LOG(ZU_LOG_ALERT, "<RcsCDSvcMgr> no free call record");
  return -1;
}

int RcsCdSvcMgr::RcsCd_GetCallStorageCallIndex(unsigned char callId) const {
  // Only records in use: a free record is all zero, and would otherwise
  // answer for call id 0.
  for (unsigned i = 0; i < kCallCount; ++i)
    if (m_CallInfo[i].bValid && m_CallInfo[i].dwCallId == callId) return static_cast<int>(i);
  CD_LOG(ZU_LOG_NORMAL, "<RcsCDSvcMgr> no call record for call id [%u]", static_cast<unsigned>(callId));
  return -1;
}

void RcsCdSvcMgr::HandleCallEvent(const IMS_DEV_CALL_CTRL_DATA* data) {
  if (!data || !data->pCallCtrlData) return;
  const auto* raw = static_cast<const uint8_t*>(data->pCallCtrlData);
  const uint32_t type = data->eCallbackType;
  if (type == ZU_CALLCTRL_ORIGINATED || type == ZU_CALLCTRL_INCOMING) {
    const int i = RcsCd_GetNewCallIndex();
    if (i < 0) {
      if (type == ZU_CALLCTRL_ORIGINATED)
        CD_LOG(ZU_LOG_ALERT, "<RcsCDSvcMgr>Stored the Call Info in [%d] Call Id[%d] - Did NOT STORE", i,
               static_cast<int>(raw[kCallIdOffset]));
      return;
    }
    RcsCDCallInfo& c = m_CallInfo[i];
    memset(&c, 0, sizeof c);
    c.bValid = 1;
    c.dwCallId = raw[kCallIdOffset];
    memcpy(c.aParty, raw, RcsCDCallInfo::kPartySize);
    c.aParty[127] = '\0';  // the party text stays within its 128 bytes
    c.dwCallState = type == ZU_CALLCTRL_ORIGINATED ? eRCS_CD_CALL_ORIGINATED : eRCS_CD_CALL_RECEIVED;
    return;
  }
  const int i = RcsCd_GetCallStorageCallIndex(raw[0]);
  if (i < 0) return;
  RcsCDCallInfo& c = m_CallInfo[i];
  const bool originated = (c.dwCallState & eRCS_CD_CALL_ORIGINATED) != 0;
  switch (type) {
    case ZU_CALLCTRL_ANSWERED:
      if (c.dwCallState & eRCS_CD_CALL_ANSWERED)
        c.dwCallState &= ~static_cast<uint32_t>(eRCS_CD_CALL_ON_HOLD);
      else
        c.dwCallState |= eRCS_CD_CALL_ANSWERED;
      if (originated)
        RcsCd_SendOptionRequest(&c, 1);
      else
        CD_LOG(ZU_LOG_NORMAL,
               "<RcsCDSvcMgr>Stored the Call Info in [%d] Call Id[%d] - CallState [0x%x], Not an Orig, So No "
               "OPTION being Sent",
               i, static_cast<int>(c.dwCallId), c.dwCallState);
      break;
    case ZU_CALLCTRL_ENDED:
      if (originated) RcsCd_SendOptionRequest(&c, 0);
      memset(&c, 0, sizeof c);
      break;
    case ZU_CALLCTRL_HOLD:
      c.dwCallState |= eRCS_CD_CALL_ON_HOLD;
      if (originated) RcsCd_SendOptionRequest(&c, 0);
      break;
    case ZU_CALLCTRL_ACTIVE:
      c.dwCallState &= ~static_cast<uint32_t>(eRCS_CD_CALL_ON_HOLD);
      if (originated) RcsCd_SendOptionRequest(&c, 1);
      break;
    default:
      break;
  }
}

void RcsCdSvcMgr::RcsCd_SendOptionRequest(const RcsCDCallInfo* call, int bIsInCall) {
  if (!call || !m_pConfigMgr) {
    CD_LOG(ZU_LOG_ALERT, "<RcsCDSvcMgr> Invalied Input param");
    return;
  }
  if (!isRegistered()) {
    CD_LOG(ZU_LOG_ALERT, "<RCS_CD_ALERT> NOT REGISTERED");
    return;
  }
  char uri[kMaxCallUriLength + 1];
  const char* party = call->PartyText();
  size_t needed = 0;
  if (call->DigitMode() == ZU_CALLCTRL_DIGIT_MODE_URI) {
    needed = __strlcpy(uri, party, sizeof uri);
  } else {
    IMSConfigMgr* cfg = Config();
    const char* domain = cfg && cfg->m_stAppConfigParams.m_arrSipHomeDomain[0]
                             ? cfg->m_stAppConfigParams.m_arrSipHomeDomain
                             : (SingoConfig::GetInstance() ? SingoConfig::GetInstance()->GetDomainName() : "");
    __strlcpy(uri, "sip:", sizeof uri);
    __strlcat(uri, party, sizeof uri);
    __strlcat(uri, "@", sizeof uri);
    needed = __strlcat(uri, domain ? domain : "", sizeof uri);
  }
  // A URI cut to fit would reach somebody else: refuse it instead.
  if (needed > kMaxCallUriLength || !IMSCdUtil::CdUtil_IsSendableUri(uri)) {
    CD_LOG(ZU_LOG_ALERT, "<RcsCDSvcMgr> the call party's URI cannot be sent");
    return;
  }
  auto* session = IMS_NEW(TYMEMLOG_CAT_CD, RcsCdSession);
  if (!session || !session->SessionInit(m_pRequestProcessor, m_pConfigMgr, &m_SessionList, this, nullptr)) {
    CD_LOG(ZU_LOG_ALERT, "<RcsCDSvcMgr> SessionInit failed");
    if (session && session->GetHandle()) m_SessionList.InxList_RemoveItemByHandle(session->GetHandle());
    DeleteSession(session);
    return;
  }
  setCapability(KRCS_IS | KRCS_VS, bIsInCall);
  char* caps = generateAcceptContactlist(bIsInCall);
  const int sent = session->SessionFetchCapability(caps, uri, nullptr, nullptr);
  __free(caps);
  if (!sent) {
    CD_LOG(ZU_LOG_ALERT, "<RcsCDSvcMgr> Failed to fetch the Capability");
    m_SessionList.InxList_RemoveItemByHandle(session->GetHandle());
    DeleteSession(session);
  }
}

int RcsCdSvcMgr::IsInCallWithRemoteParty(const char* uri) {
  if (!uri) return 0;
  for (const RcsCDCallInfo& c : m_CallInfo) {
    if (!c.bValid || !(c.dwCallState & eRCS_CD_CALL_ANSWERED) || (c.dwCallState & eRCS_CD_CALL_ON_HOLD)) continue;
    if (!IMSCdUtil::CdUtil_IsCallParty(uri, c.PartyText(), c.DigitMode())) continue;
    CD_LOG(ZU_LOG_ALERT, "<RCS_CD_ALERT> IsInCallWithRemoteParty[%s][%s][%d] ", uri, c.PartyText(),
           static_cast<int>(c.dwCallId));
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// In-library clients

int RcsCdSvcMgr::RcsCd_AddPrivateListener(RcsCdSvcMgrPrivateListener* client) {
  return m_PrivateListenerList.Append(client);
}

int RcsCdSvcMgr::RcsCd_RemovePrivateListener(RcsCdSvcMgrPrivateListener* client) {
  for (void* item = m_PrivateListenerList.IteratorFirst(); item; item = m_PrivateListenerList.IteratorMoveNext()) {
    if (item != client) continue;
    m_PrivateListenerList.IteratorRemoveCurrent();
    return 1;
  }
  return 0;
}

int RcsCdSvcMgr::InitSdpContainer(dmx_app_sdp_container_type* c) {
  IMSDevice* dev = Device();
  char host[ZU_DPL_HOST_BUF_LEN] = {};
  const int type = dev ? dev->IMSDevGetLocalHost(IMS_RCS_CD, host) : 0;
  if (type == 0) {
    CD_LOG(ZU_LOG_ALERT, "<RcsImSession> InitSdpContainer() Uknown IP Address Type");
    return 0;
  }
  const uint8_t addrType = type == ZU_DCM_ADDR_IPV4 ? DMX_SDP_ADDR_IPV4 : DMX_SDP_ADDR_IPV6;
  const uint64_t now = zuDplGetTimeInSeconds();
  c->origin.present = 1;
  __strlcpy(c->origin.user_name, "-", sizeof c->origin.user_name);
  c->origin.session_id = now;
  c->origin.session_version = now;
  __strlcpy(c->origin.net_type, "IN", sizeof c->origin.net_type);
  c->origin.address.addr_type = addrType;
  __strlcpy(c->origin.address.addr, host, sizeof c->origin.address.addr);
  c->session_name.present = 1;
  __strlcpy(c->session_name.name, "-", sizeof c->session_name.name);
  c->connection.present = 1;
  __strlcpy(c->connection.net_type, "IN", sizeof c->connection.net_type);
  c->connection.address.addr_type = addrType;
  __strlcpy(c->connection.address.addr, host, sizeof c->connection.address.addr);
  return 1;
}

int RcsCdSvcMgr::RcsCd_SetSupportedCodec(IMS_RCS_ENABLER_TYPE type, const dmx_app_sdp_media_line_type* lines,
                                         unsigned short count) {
  if (count == 0) {
    CD_LOG(ZU_LOG_ALERT, "<RCS CD ALERT> RcsCd_SetSupportedCodec() n_iNumofLines is Null");
    return KRCS_NOT_SUPPORTED;
  }
  if (!lines || (type != IMS_RCS_IS && type != IMS_RCS_VS)) {
    CD_LOG(ZU_LOG_ALERT, "<RCS CD ALERT> Non IS/VS is setting the Codec");
    return KRCS_NOT_SUPPORTED;
  }
  const size_t lineSize = sizeof(dmx_app_sdp_media_line_type);
  auto* copy = static_cast<dmx_app_sdp_media_line_type*>(__malloc(count * lineSize));
  if (!copy) return KRCS_NOT_SUPPORTED;
  memcpy(copy, lines, count * lineSize);

  dmx_app_sdp_container_type container;
  memset(&container, 0, sizeof container);
  if (!InitSdpContainer(&container)) {
    __free(copy);
    return KRCS_NOT_SUPPORTED;
  }
  const bool image = type == IMS_RCS_IS;
  dmx_app_sdp_media_line_type*& mine = image ? m_pIsLines : m_pVsLines;
  unsigned short& mineCount = image ? m_uIsLineCount : m_uVsLineCount;
  const dmx_app_sdp_media_line_type* other = image ? m_pVsLines : m_pIsLines;
  const unsigned short otherCount = image ? m_uVsLineCount : m_uIsLineCount;
  __free(mine);
  mine = copy;
  mineCount = count;

  int result = KRCS_NOT_SUPPORTED;
  dmx_app_sdp_media_line_type* merged = nullptr;
  const unsigned total = static_cast<unsigned>(otherCount) + count;
  if (otherCount && total <= DMX_SDP_MAX_MEDIA_LINES) {
    merged = static_cast<dmx_app_sdp_media_line_type*>(__malloc(total * lineSize));
    if (merged) {
      memcpy(merged, other, otherCount * lineSize);
      memcpy(merged + otherCount, copy, count * lineSize);
    }
  }
  dmx_app_sdp_media_line_type* media = otherCount ? merged : copy;
  auto* buffer = static_cast<char*>(__malloc(kSdpBufferSize));
  if (media && buffer) {
    container.mlines.num_media_lines = static_cast<uint16_t>(otherCount ? total : count);
    container.mlines.media_array = media;
    dmx_app_sdp_buffer_type out{buffer, static_cast<uint16_t>(kSdpBufferSize)};
    const int rc = dmx_app_oa_generate_sdp(&container, &out);
    if (rc == DMX_SDP_OK) {
      char* text = __strdup(buffer);
      char* contentType = __strdup(kSdpType);
      if (text && contentType) {
        __free(m_stInCallBody.pBody);
        __free(m_stInCallBody.pContentType);
        m_stInCallBody = {text, contentType};
        CD_LOG(ZU_LOG_NORMAL, "<RCS CD ALERT> SDP Generated [%s]", text);
        result = KRCS_SUCCESS;
      } else {
        __free(text);
        __free(contentType);
      }
    } else {
      CD_LOG(ZU_LOG_ALERT, "<RCS CD ALERT> RcsCd_SetSupportedCodec() Unable to generate SDP error: %d", rc);
    }
  }
  __free(buffer);
  __free(merged);
  if (result != KRCS_SUCCESS) {
    __free(mine);
    mine = nullptr;
    mineCount = 0;
  }
  return result;
}

int RcsCdSvcMgr::RcsCd_GetCdInfoByPrivateClient(const char* uri, KRCSCDINFO** info, OptionMsgInfo** body) {
  if (!uri || !*uri || !info) return KRCS_INVALID_ARGUMENT;
  if (body) {
    *body = nullptr;
    for (const RcsCDCallInfo& c : m_CallInfo) {
      if (!c.bValid) continue;
      auto* msg = static_cast<OptionMsgInfo*>(__malloc(sizeof(OptionMsgInfo)));
      if (!msg) break;
      msg->pBody = c.pSdpBody ? __strdup(c.pSdpBody) : nullptr;
      msg->pContentType = c.pContentType ? __strdup(c.pContentType) : nullptr;
      if ((c.pSdpBody && !msg->pBody) || (c.pContentType && !msg->pContentType)) {
        RcsCd_FreeSdpInfo(msg);
        return KRCS_OUT_OF_MEMORY;
      }
      *body = msg;
      break;
    }
  }
  CapDBRecord* record = m_CapDB.GetRecord(uri);
  if (!record) {
    CD_LOG(ZU_LOG_NORMAL, "<RcsCDSvcMgr> DATABASE GetRecord:Record NOT FOUND for [%s]", uri);
    return KRCS_NO_CACHED_RECORD;
  }
  KRCSCDINFO* made = IMSCdUtil::CdUtil_CreateCdInfo(record);
  if (!made) return KRCS_OUT_OF_MEMORY;
  *info = made;
  return KRCS_SUCCESS;
}

int RcsCdSvcMgr::RcsCd_RequestCdInfoByPrivateClient(const char* uri, KRCSCDINFO** info, OptionMsgInfo** body) {
  if (!uri || !*uri) return KRCS_INVALID_ARGUMENT;
  KRCSCDINFO* cached = nullptr;
  OptionMsgInfo* msg = nullptr;
  RcsCd_GetCdInfoByPrivateClient(uri, info ? info : &cached, body ? body : &msg);
  // What the caller gave no place for is not kept.
  IMSCdUtil::CdUtil_FreeCdInfo(cached);
  RcsCd_FreeSdpInfo(msg);
  return RcsCd_SendRequest(uri, nullptr);
}

int RcsCdSvcMgr::RcsCd_FreeSdpInfo(OptionMsgInfo* info) {
  if (!info) return KRCS_SUCCESS;
  __free(info->pBody);
  __free(info->pContentType);
  __free(info);
  return KRCS_SUCCESS;
}
