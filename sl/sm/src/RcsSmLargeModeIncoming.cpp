// The receiving side of a large-mode message: the INVITE is answered 180
// and checked at once; only an offer this side can take (a usable MSRP
// line, for a file a name, a size within the limit and room for it) is
// offered to the user, any other is answered and ended. After the user's
// acceptance this side answers 200 with its own description, receives the
// message whole (a text as one CPIM body, a file after its CPIM header
// block) and reports it; the sender ends the session.
#include <string.h>
#include <strings.h>

#include <string>

#include "IMSConfigMgr.h"
#include "IMSConfigMgrApi.h"
#include "IMSDevice.h"
#include "IMSFile.h"
#include "IMSMemTrack.h"
#include "IMSSdpFileType.h"
#include "IMSSdpRole.h"
#include "KRCSRecordHelpers.h"
#include "RcsSmLargeMode.h"
#include "RcsSmPagerMode.h"
#include "SingoConfig.h"
#include "vanplat.h"
#include "zu_io.h"

#define SML_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kServer = "CPM-Serv/1.0";

bool ContainsNoCase(const char* text, const char* part) { return text && strcasestr(text, part) != nullptr; }

const char* PartHeader(const SipMultipartMessageBody* part, const char* name) {
  for (SipHeader** h = part->headers; h && *h; ++h)
    if (strcasecmp((*h)->GetName(), name) == 0) return (*h)->GetValue();
  return nullptr;
}

}  // namespace

int RcsSmLargeMode::HandleIncomingSession(SipSessionEvent* event) {
  CommonComponentsBase* c = event ? event->GetComponent() : nullptr;
  if (!IsRequestHandler(c) || m_pComponent || !m_pPager) return 0;
  auto* handler = static_cast<RequestHandler*>(c);
  m_bIsIncoming = 1;
  m_pComponent = c;
  UpdateSessionTimerConfigParms(1, handler);
  Move(ZUE_SIP_SESSION_INCOMING_EV);
  // Without Contact there is no dialog to answer in: refused, and no 180.
  if (!handler->GetHeaderValue("Contact", 0, 0)) {
    RefuseIncoming(400);
    return 1;
  }
  m_pIncoming = RcsSmPagerMode::NewIncomingRecord();
  if (!m_pIncoming) {
    RefuseIncoming(500);
    return 1;
  }
  KRCS_SM_MESSAGE_INFO* msg = m_pIncoming->pMsgInfo;
  KRCS_INCOMING_CONTACT_INFO* contact = m_pIncoming->pContactInfo;
  m_pPager->SetRemoteContactInfo(handler, contact, msg);
  m_pPager->SetMessageIdInfo(handler, msg->pIDHeaderInfo);
  if (const char* expires = handler->GetHeaderValue("Expires", 0, 0))
    msg->iExpires = static_cast<uint32_t>(strtoul(expires, nullptr, 10));
  if (SetRecepientDeviceId() == 1 && m_pRemoteGruu) contact->pDeviceID = __strdup(m_pRemoteGruu);
  SendResponse(handler, 180, 0);  // PENDING
  ResetSessionTimer(kGuardMs);
  ProcessPendingState();
  return 1;
}

void RcsSmLargeMode::RefuseIncoming(int status) {
  if (m_bAnswered || !IsRequestHandler(m_pComponent)) return;
  m_bAnswered = true;
  m_bOffered = false;
  SendResponse(static_cast<RequestHandler*>(m_pComponent), status, 0);
  Move(eIMS_SESSION_MEV_FORCED_END);
}

// An offer that cannot be answered is ended here rather than offered: the
// user could only accept it into a failure.
void RcsSmLargeMode::ProcessPendingState() {
  auto* handler = static_cast<RequestHandler*>(m_pComponent);
  const char* type = handler ? handler->GetHeaderValue("Content-Type", 0, 0) : nullptr;
  const unsigned length = handler ? handler->GetBodyLength(0) : 0;
  std::string body(length + 1, '\0');
  if (length) handler->GetBody(body.data(), length + 1, 0);
  body.resize(length);
  int refusal = 415;
  if (ContainsNoCase(type, "multipart/mixed"))
    refusal = ParseMultipartMessage(body.c_str(), length, type);
  else if (ContainsNoCase(type, "application/sdp"))
    refusal = CheckOffer(body.c_str());
  if (refusal != 0) {
    SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> incoming message refused [%d]", refusal);
    RefuseIncoming(refusal);
    return;
  }
  m_bOffered = true;
  m_pListener->HandleSmObjEvent(SM_LARGEMODE_INCOMING, this);
}

int RcsSmLargeMode::ParseMultipartMessage(const char* body, unsigned length, const char* type) {
  if (!m_pComponent || !body || length == 0 || !type) return 488;
  SipMultipartMessageBody* parts = m_pComponent->GetMultiPartContent(0, body, length + 1);
  // The SDP part decides; a body without a usable one is refused. The
  // recipient list names who else the message went to.
  int refusal = 488;
  bool offer = false;
  for (SipMultipartMessageBody* part = parts; part; part = part->next) {
    if (!part->body) continue;
    const char* partType = PartHeader(part, "Content-Type");
    if (!offer && ContainsNoCase(partType, "application/sdp")) {
      offer = true;
      refusal = CheckOffer(part->body);
    } else if (ContainsNoCase(partType, "application/resource-lists+xml")) {
      m_pPager->ReadRecipientList(part->body, m_pIncoming);
    }
  }
  return refusal;
}

int RcsSmLargeMode::CheckOffer(const char* sdp) {
  if (!sdp || ParseSdpBody(sdp) != 1) return 488;
  const dmx_app_sdp_container_type* c = m_pRemoteSdpContainer;
  const dmx_app_sdp_media_line_type& line = c->mlines.media_array[0];
  // The peer sends: an offer that only receives is not a message for us.
  const uint8_t dir = line.direction.present ? line.direction.dir : c->sess_attr.dir;
  if (dir == DMX_SDP_DIR_RECVONLY) return 488;
  uint8_t role = 0;
  uint32_t active = 0;
  const int behindNat = m_pSingoConfig ? m_pSingoConfig->IsUEBehindNAT(0) : 0;
  const uint8_t offered = line.setup.present ? line.setup.role : static_cast<uint8_t>(DMX_SDP_SETUP_NOT_SET);
  if (IMSSdpAnswerRole(offered, behindNat, &role, &active) != 1) return 488;
  if (line.message_attr.file_attr.num_of_file_selectors > 0 || line.file_transfer)
    return ParseFileInfoFromSDPContainer() == 1 ? 0 : 488;
  return 0;
}

int RcsSmLargeMode::ParseFileInfoFromSDPContainer() {
  const dmx_app_sdp_media_line_type& line = m_pRemoteSdpContainer->mlines.media_array[0];
  const dmx_app_sdp_file_selector_type& sel = line.message_attr.file_attr.selector;
  const uint64_t size = sel.size;
  if (size == 0 || size >= (uint64_t{1} << 32)) {
    SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> the announced file size %llu cannot be taken",
            static_cast<unsigned long long>(size));
    return 0;
  }
  IMSConfigMgrApi* store = m_pConfigMgr ? m_pConfigMgr->GetAutoConfigStore() : nullptr;
  const int limit = store ? store->Config_GetCPM()->MaxSizeStandalone : 0;
  if (m_pConfigMgr && m_pConfigMgr->GetOperationMode() != eIMS_OPRT_MODE_OTHER && limit > 0 &&
      size > static_cast<uint64_t>(limit)) {
    SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> the announced file is above the %d-byte limit", limit);
    return 0;
  }
  unsigned long long room = 0;
  if (zuDplIOGetFSStat(RCSMediaMsrp::kDefaultDownloadPath, &room) == 0 && room < size) {
    SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> no room for the announced file");
    return 0;
  }
  // The peer's name is reduced to a plain one for the download directory;
  // the receive takes a free name beside any file already there.
  const std::string fallback = "file-" + std::to_string(m_iObjTransId);
  char* name = FT_FILEService::ReduceReceivedName(sel.name, fallback.c_str());
  if (!name) return 0;
  __free(m_pFileName);
  m_pFileName = name;
  __free(m_pFileType);
  const char* type = IMSSdpFileTypeText(&sel);
  m_pFileType = type ? __strdup(type) : nullptr;
  m_iFileSize = static_cast<uint32_t>(size);
  m_bIsMediatransfer = 1;
  KRCS_CONTENT_INFO* content = m_pIncoming->pMsgInfo->pContent;
  krcs_records::FreeFile(content->pFileInfo);
  content->pFileInfo = krcs_records::AllocZeroed<KRCS_FILE>();
  if (!content->pFileInfo) return 0;
  content->eContentType = KRCS_CONTENT_TYPE_FILE;
  content->pFileInfo->pFileName = __strdup(m_pFileName);
  content->pFileInfo->pFilePath = __strdup(RCSMediaMsrp::kDefaultDownloadPath);
  if (m_pFileType) content->pFileInfo->pContentType = __strdup(m_pFileType);
  content->iTotalSize = m_iFileSize;
  content->iTotalSizeRemaining = m_iFileSize;
  return content->pFileInfo->pFileName && content->pFileInfo->pFilePath ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The user's answer

int RcsSmLargeMode::UserAcceptIncomingInvitation() {
  if (!m_bOffered || m_bAnswered || !IsRequestHandler(m_pComponent) ||
      GetSessionState() != IMS_RCS_SESSION_PENDING)
    return 1;
  m_bOffered = false;
  // From here on an end before the message is whole is reported as such.
  m_bAccepted = true;
  char* sdp = CreateSdpMessage(0);
  // The listening end opens before its 200, so the peer's connection finds
  // it; the connecting end opens once the ACK is in.
  if (!sdp || (m_MsrpIsSend != 1 && StartMsrp() != 1)) {
    __free(sdp);
    SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> the answer cannot be made: the invitation ends");
    RefuseIncoming(488);
    return 0;
  }
  IMSHeaderList headers;
  bool listed = true;
  auto add = [&](const char* name, const char* value) { listed = headers.AddIfPresent(name, value) && listed; };
  add("Content-Type", "application/sdp");
  add("Server", kServer);
  const KRCS_ID_HEADER_INFO* ids = m_pIncoming->pMsgInfo->pIDHeaderInfo;
  if (ids && m_pConfigMgr && m_pConfigMgr->GetOperationMode() != eIMS_OPRT_MODE_OTHER) {
    add("Contribution-ID", ids->pContributionID);
    add("Conversation-ID", ids->pConversationID);
    add("InReplyTo-Contribution-ID", ids->pInReplyToContributionID);
  }
  m_bAnswered = true;
  const int sent = listed ? AcceptIncomingSession(sdp, &headers) : 0;
  __free(sdp);
  if (sent != 1) {
    SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> the 200 did not go out: the session ends");
    Move(eIMS_SESSION_MEV_FORCED_END);
  }
  return 0;
}

int RcsSmLargeMode::UserRejectIncomingInvitation() {
  if (!m_bOffered || m_bAnswered || !IsRequestHandler(m_pComponent)) return 1;
  m_bOffered = false;
  m_bAnswered = true;
  RejectIncomingSession();  // 486
  return 0;
}

void RcsSmLargeMode::HandleIncomingSessionCancel() {
  if (!m_bIsIncoming || m_bAnswered || m_bEndReported) return;
  m_bEndReported = true;
  m_bOffered = false;
  m_pListener->HandleSmObjEvent(SM_LARGEMODE_CANCEL, this);
}

void RcsSmLargeMode::TimerEventCallback() {
  // An invitation nobody answered in time is gone for the user as if the
  // sender had cancelled it.
  if (m_bIsIncoming && m_bOffered && !m_bEndReported) {
    m_bEndReported = true;
    m_bOffered = false;
    m_pListener->HandleSmObjEvent(SM_LARGEMODE_CANCEL, this);
  }
  if (!m_bIsIncoming) ReportFailure(kSendError);
  m_bAnswered = true;
  Terminate();
}

void RcsSmLargeMode::ReportEndedEarly() {
  if (!m_bIsIncoming || !m_bAccepted || m_bIsMsgReceived || m_bEndReported) return;
  m_bEndReported = true;
  m_pListener->HandleSmObjEvent(SM_LARGEMODE_TERMINATED, this);
}

// ---------------------------------------------------------------------------
// Received content

int RcsSmLargeMode::ParseSmMessage(const char* data, unsigned length) {
  if (!data || !m_pIncoming || !m_pPager) return 0;
  if (m_pPager->ParseSmMessage(data, m_pIncoming, length, m_bIsMediatransfer == 1) != 1) return 0;
  const KRCS_CONTENT_INFO* content = m_pIncoming->pMsgInfo->pContent;
  if (!m_pIncoming->pMsgID || !content) return 0;
  if (!m_bIsMediatransfer && (content->eContentType != KRCS_CONTENT_TYPE_TEXT || !content->pTextMsg)) return 0;
  __free(m_pCpimMsgID);
  m_pCpimMsgID = __strdup(m_pIncoming->pMsgID);
  __free(m_pStrDateTime);
  m_pStrDateTime = m_pIncoming->pDateTime ? __strdup(m_pIncoming->pDateTime) : nullptr;
  return m_pCpimMsgID ? 1 : 0;
}

void RcsSmLargeMode::HandleReceivedBuffer(RCS_MEDIA_DATA* data) {
  if (m_bIsMsgReceived || !m_bAccepted || data->eContentType != RCS_IM_CONTENT_CPIM || !data->pData) return;
  if (ParseSmMessage(data->pData, data->nLength) != 1) {
    // Unreadable: nothing reaches the user, and the session is over.
    SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> the received message cannot be read: the session ends");
    ReportEndedEarly();
    Terminate();
    return;
  }
  if (m_bIsMediatransfer) return;  // the file follows
  m_pListener->HandleSmObjEvent(SM_LARGEMODE_INCOMING_MESSAGE, this);
}

void RcsSmLargeMode::HandleReceivedFile() {
  if (m_bIsMsgReceived || !m_bAccepted || !m_pMediaTrans) return;
  KRCS_CONTENT_INFO* content = m_pIncoming->pMsgInfo->pContent;
  const char* kept = m_pMediaTrans->FileInfo().GetFileName();
  if (!m_pCpimMsgID || !content || !kept) {
    // A file without its header block names no message to confirm.
    SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> a file arrived without its message header");
    ReportEndedEarly();
    Terminate();
    return;
  }
  if (!content->pFileInfo) content->pFileInfo = krcs_records::AllocZeroed<KRCS_FILE>();
  if (!content->pFileInfo) return;
  content->eContentType = KRCS_CONTENT_TYPE_FILE;
  __free(content->pFileInfo->pFileName);
  content->pFileInfo->pFileName = __strdup(kept);
  __free(content->pFileInfo->pFilePath);
  content->pFileInfo->pFilePath = __strdup(RCSMediaMsrp::kDefaultDownloadPath);
  if (!content->pFileInfo->pContentType && m_pFileType) content->pFileInfo->pContentType = __strdup(m_pFileType);
  content->iTotalSize = m_iFileSize;
  content->iTotalSizeRemaining = 0;
  m_pListener->HandleSmObjEvent(SM_LARGEMODE_INCOMING_MESSAGE, this);
}

void RcsSmLargeMode::Update_SessionProgress(unsigned count) {
  KRCS_CONTENT_INFO* content = m_pIncoming && m_pIncoming->pMsgInfo ? m_pIncoming->pMsgInfo->pContent : nullptr;
  if (!content || content->iTotalSize == 0) return;
  content->iTotalSizeRemaining = count <= content->iTotalSize ? content->iTotalSize - count : 0;
  m_pListener->HandleSmObjEvent(SM_LARGEMODE_PROGRESS, this);
}
