// A large-mode standalone message: its INVITE session, its SDP, its MSRP
// channel and the one outcome the sender reports.
//
// The outcome: success only once the peer has answered the last chunk of
// the body with 200 (the channel raises its buffer-sent event a second
// time, without a message id, for that answer); the BYE follows. Any end
// before that (failure answer, refused connection, network error, ended
// transfer, guard timer, cancel) reports error 12 once, or the SIP status
// of a failure answer.
#include "RcsSmLargeMode.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "IMSChatSdp.h"
#include "IMSMsrpSdp.h"
#include "IMSSdpFileType.h"
#include "IMSSdpRole.h"
#include "RcsImResourceListParser.h"
#include "RcsSmPagerMode.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "vanplat.h"

#define SML_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// The quotation marks are part of the value. The two constants below embed this one, so it must
// stay first: constants in one file are built in the order they are written.
const std::string kQuotedIcsi = std::string("\"") + RcsSmLargeMode::kLargeIcsi + "\"";
const std::string kAcceptContact = "*;+g.3gpp.icsi-ref=" + kQuotedIcsi;
const std::string kContactTag = "+g.3gpp.icsi-ref=" + kQuotedIcsi;

// A null source gives null as well, so a caller must look at the source to tell an absent field
// from a failed allocation.
char* Dup(const char* text) { return text ? __strdup(text) : nullptr; }

}  // namespace

RcsSmSessionEvent::~RcsSmSessionEvent() = default;

// Only stores the manager. LargeModeInit does the set-up that can fail, and HandleOutGoingMessage
// refuses to send until the request processor it stores is there.
RcsSmLargeMode::RcsSmLargeMode(RcsSmListener* manager) : m_pListener(manager) {}

RcsSmLargeMode::~RcsSmLargeMode() {
  // Deleted with its dialog alive (the manager's clean-up): the platform
  // objects let go of it first, and nothing more is sent or reported.
  StopTimer();
  if (m_pMediaTrans) {
    m_pMediaTrans->RCSMedia_Close();
    IMS_TrackDelete(TYMEMLOG_CAT_SM, m_pMediaTrans);
  }
  ReleaseComponent();
  ReleaseSdp(m_pLocalSdpContainer);
  ReleaseSdp(m_pRemoteSdpContainer);
  __free(m_pCpimBody);
  __free(m_pCpimMsgID);
  __free(m_pStrDateTime);
  __free(m_pFilePath);
  __free(m_pFileName);
  __free(m_pFileType);
  RcsSmPagerMode::CleanSmIncomingMsgInfo(m_pIncoming);
}

int RcsSmLargeMode::LargeModeInit(RequestProcessor* processor, IMSConfigMgr* config, IMSDevice* device) {
  if (!processor || !config || !device || !m_pListener) return 0;
  if (SessionBaseInit(this) != 1) return 0;
  m_pRequestProcessor = processor;
  m_pConfigMgr = config;
  m_pDevice = device;
  m_pSingoConfig = SingoConfig::GetInstance();
  if (!m_pSingoConfig) return 0;
  // Announced last, when every pointer stored here is set, so the manager can use the object from
  // within this event. An initialisation that gives 0 is not announced.
  m_pListener->HandleSmObjEvent(SM_LARGEMODE_INIT, this);
  return 1;
}

// ---------------------------------------------------------------------------
// Outgoing

int RcsSmLargeMode::HandleOutGoingMessage(const KRCS_SM_MESSAGE_INFO* msg, const char* setupUri, const char* cpim,
                                          unsigned cpimLength, const KRCS_IMDN_REQ_INFO* imdn) {
  if (!msg || !setupUri || !cpim || cpimLength == 0 || !imdn || !imdn->pMsgID || !imdn->pMsgID[0] ||
      !m_pRequestProcessor)
    return 0;
  if (m_pComponent) return 0;  // one message per object
  // Copies, because the body and its id go out only once the INVITE has been answered and the MSRP
  // channel is connected, long after this call has returned. The extra byte ends the text: a
  // 500-byte body takes 501 bytes while m_iCpimLength stays 500. The file path needs that end, as
  // it passes the body without a length. If a copy fails, the destructor frees the others.
  m_pCpimBody = static_cast<char*>(__malloc(cpimLength + 1));
  m_pCpimMsgID = __strdup(imdn->pMsgID);
  m_pStrDateTime = Dup(imdn->pDateTime);
  if (!m_pCpimBody || !m_pCpimMsgID || (imdn->pDateTime && !m_pStrDateTime)) return 0;
  memcpy(m_pCpimBody, cpim, cpimLength);
  m_pCpimBody[cpimLength] = '\0';
  m_iCpimLength = cpimLength;
  m_eDNReq = msg->eDNReq;
  auto* service = IMS_NEW(TYMEMLOG_CAT_SM, SessionService, m_pRequestProcessor);
  if (!service) return 0;
  service->SetRequestListener(this);
  service->SetResponseListener(this);
  service->AddSipSessionListener(this);
  if (service->Open(setupUri) != 0) {
    // The service is not in m_pComponent yet, so ReleaseComponent would not find it; it has to be
    // detached and deleted here.
    service->RemoveSessionListener(this);
    IMS_TrackDelete(TYMEMLOG_CAT_SM, service);
    return 0;
  }
  service->SetLocalPort(m_pConfigMgr->GetSipPort());
  // Both members point to the same service. m_pComponent is what the session code works on, while
  // m_pOwnService marks it as this object's to delete.
  m_pComponent = service;
  m_pOwnService = service;
  if (StartSmSession(msg) == 1) {
    // The guard runs only once the INVITE is out. It is started afresh when the session connects,
    // so the transfer gets its own full period.
    ResetSessionTimer(kGuardMs);
    return 1;
  }
  // No failure event is raised on this path: the caller learns of it from the 0.
  ReleaseComponent();
  return 0;
}

int RcsSmLargeMode::HandleOutGoingFile(const KRCS_SM_MESSAGE_INFO* msg, const char* setupUri, const char* cpim,
                                       unsigned cpimLength, const KRCS_IMDN_REQ_INFO* imdn, const KRCS_FILE* file,
                                       unsigned size) {
  // HandleOutGoingMessage tests m_pComponent too, but only after the file fields below would have
  // been overwritten, so a second message is refused here first.
  if (!file || !file->pFilePath || !file->pFileName || size == 0 || m_pComponent) return 0;
  m_pFilePath = __strdup(file->pFilePath);
  m_pFileName = __strdup(file->pFileName);
  m_pFileType = Dup(file->pContentType);
  if (!m_pFilePath || !m_pFileName || (file->pContentType && !m_pFileType)) return 0;
  m_iFileSize = size;
  // Must be set before the call below: the offer is written during it, and CreateSdpMessage adds
  // the file selector only when this flag is up.
  m_bIsMediatransfer = 1;
  return HandleOutGoingMessage(msg, setupUri, cpim, cpimLength, imdn);
}

int RcsSmLargeMode::StartSmSession(const KRCS_SM_MESSAGE_INFO* msg) {
  // The cast below holds only for a session this side started; an incoming one has a request
  // handler as its component.
  if (!m_pComponent || IsRequestHandler(m_pComponent)) return 0;
  auto* service = static_cast<SessionService*>(m_pComponent);
  // InviteEx comes before any header is added and InviteExSend after the last one, so new headers
  // belong between the two.
  if (service->InviteEx() != 0) return 0;
  if (msg->pReplyToURI && msg->pReplyToURI[0]) service->AddHeader("Reply-To", msg->pReplyToURI, 0);
  // An iExpires of 0 leaves the header out; 3600 gives "Expires: 3600".
  if (msg->iExpires != 0) service->AddHeader("Expires", std::to_string(msg->iExpires).c_str(), 0);
  if (const KRCS_ID_HEADER_INFO* ids = msg->pIDHeaderInfo) {
    if (ids->pContributionID && ids->pContributionID[0]) service->AddHeader("Contribution-ID", ids->pContributionID, 0);
    if (ids->pConversationID && ids->pConversationID[0]) service->AddHeader("Conversation-ID", ids->pConversationID, 0);
    if (ids->pInReplyToContributionID && ids->pInReplyToContributionID[0])
      service->AddHeader("InReplyTo-Contribution-ID", ids->pInReplyToContributionID, 0);
  }
  service->AddHeader("Supported", "gruu", 0);
  service->AddHeader("User-Agent", kUserAgent, 0);
  SetAcceptContactHeader(service);
  UpdateContactHeader(service);
  // A single recipient is already the set-up URI, so the offer is the whole body. From two on, the
  // list has to travel with it, and SendGroupInvite sets its own Content-Type.
  if (msg->iRecipientCount >= 2) return SendGroupInvite(service, msg);
  service->SetHeader("Content-Type", "application/sdp", 0);
  char* sdp = CreateSdpMessage(1);
  if (!sdp) return 0;
  // The length is passed as text. A 64-bit size has at most 20 digits, so 24 bytes hold it with
  // its terminator.
  char length[24];
  snprintf(length, sizeof length, "%zu", strlen(sdp));
  // Moved before the send, so that whatever the INVITE sets off finds the session already in its
  // outgoing state.
  Move(eIMS_SESSION_MEV_CREATED_OUTGOING);
  int sent = service->InviteExSend(sdp, length, 1);
  __free(sdp);
  return sent == 0 ? 1 : 0;
}

// To several recipients: the offer and the recipient list in one
// multipart body, for the list server to fan out.
int RcsSmLargeMode::SendGroupInvite(SessionService* service, const KRCS_SM_MESSAGE_INFO* msg) {
  if (!m_pPager) return 0;
  char boundary[32] = {};
  IMSDevice::IMSDevGenerateRandomId(boundary, 0);
  service->AddHeader("Require", "recipient-list-invite", 0);
  // The header must name the very boundary that SetMultipartMessage puts between the parts, so
  // both read it from the same buffer.
  const std::string type = std::string("multipart/mixed;boundary=\"") + boundary + "\"";
  service->SetHeader("Content-Type", type.c_str(), 0);
  char* sdp = CreateSdpMessage(1);
  auto* list = static_cast<char*>(__malloc(RcsImResourceListParser::kOutputSize));
  // A missing offer or list turns ok to 0 instead of returning, so that both buffers are freed and
  // ReleaseMultipart runs on every path from here on.
  int ok = sdp && list && m_pPager->CreateResourceList(const_cast<KRCS_SM_MESSAGE_INFO*>(msg), list) == 1;
  const char* types[2] = {"application/sdp", "application/resource-lists+xml"};
  const char* bodies[2] = {sdp, list};
  if (ok) ok = RcsSmPagerMode::SetMultipartMessage(service, boundary, types, bodies, 2);
  __free(sdp);
  __free(list);
  if (ok) {
    Move(eIMS_SESSION_MEV_CREATED_OUTGOING);
    ok = service->InviteExSend() == 0;
  }
  service->ReleaseMultipart();
  return ok ? 1 : 0;
}

// An existing header only gains the parameter, which keeps what else it carries; without one the
// whole value is written.
void RcsSmLargeMode::SetAcceptContactHeader(CommonComponentsBase* component) {
  if (!component) return;
  if (component->GetHeaderValue("Accept-Contact", 0, 0))
    component->SetHeaderParam("Accept-Contact", 0, "+g.3gpp.icsi-ref", kQuotedIcsi.c_str(), 0);
  else
    component->SetHeader("Accept-Contact", kAcceptContact.c_str(), 0);
}

void RcsSmLargeMode::UpdateContactHeader(CommonComponentsBase* component) {
  if (!component) return;
  std::string tags = kContactTag;
  if (m_pLocalPublicGruu && m_pLocalPublicGruu[0]) {
    // A GRUU is the Contact's URI (RFC 5627), not one of its parameters.
    std::string contact = std::string("<") + m_pLocalPublicGruu + ">;" + tags;
    component->SetHeader("Contact", contact.c_str(), 0);
    return;
  }
  // Without a GRUU the present Contact is kept and extended: a value X becomes X;tag, or
  // X;tag;instance when a SIP instance is known.
  if (m_pLocalSipInstance) tags += std::string(";") + m_pLocalSipInstance;
  const char* contact = component->GetHeaderValue("Contact", 0, 0);
  std::string value = contact ? std::string(contact) + ";" + tags : tags;
  component->SetHeader("Contact", value.c_str(), 0);
}

// Answers 0 when the invitation is being ended, and 1 when there is nothing to cancel: no
// component, an incoming session, or a state other than INIT and PENDING.
int RcsSmLargeMode::UserCancelOutgoingInvitation() {
  if (!m_pComponent || IsRequestHandler(m_pComponent)) return 1;
  const int state = GetSessionState();
  if (state == IMS_RCS_SESSION_INIT) {
    Terminate();  // no provisional answer yet: the service is closed
    return 0;
  }
  if (state != IMS_RCS_SESSION_PENDING) return 1;
  CancelOutgoingSession();
  return 0;
}

void RcsSmLargeMode::UserTerminate() { Terminate(); }

int RcsSmLargeMode::HandleSipMessageReceived(RequestHandler* message) {
  SendResponse(message, 200, 0);
  return 1;
}


// ---------------------------------------------------------------------------
// States

void RcsSmLargeMode::UpdateSessionState(int state) {
  switch (state) {
    case IMS_RCS_SESSION_CONNECTED:
      if (m_bIsIncoming && !m_bAccepted) return;  // a stray ACK
      // The guard covers the transfer too (the 200 stopped it).
      ResetSessionTimer(kGuardMs);
      // m_MsrpIsSend is 1 when the set-up roles made this end the active one, and only then is the
      // channel opened here. The outcome is reported before Terminate, so the session's end finds
      // it settled.
      if (m_MsrpIsSend == 1 && StartMsrp() != 1) {
        SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> the MSRP channel did not start: the session ends");
        if (m_bIsIncoming)
          ReportEndedEarly();
        else
          ReportFailure(kSendError);
        Terminate();
        return;
      }
      m_pListener->HandleSmObjEvent(SM_LARGEMODE_ESTABLISHED, this);
      break;
    case IMS_RCS_SESSION_TERMINATED:
      StopTimer();
      // Closed but not deleted: this can run beneath one of the channel's own events, since
      // HandleMediaEvent calls Terminate. The destructor deletes it.
      if (m_pMediaTrans) m_pMediaTrans->RCSMedia_Close();
      // An outgoing message that ends without its outcome failed; an
      // accepted incoming one that is not whole ended early.
      if (!m_bIsIncoming) ReportFailure(kSendError);
      else if (m_bAccepted && !m_bIsMsgReceived) ReportEndedEarly();
      // Comes last because it releases the component and posts the expiry; the outcome has to
      // reach the manager before that.
      EndSession();
      break;
    default:
      break;
  }
}

void RcsSmLargeMode::NotifySessionError(unsigned statusCode) {
  // A SIP status passes through as the error code, so 486 is reported as 486; a status of 0 means
  // there was no answer to quote and becomes kSendError.
  ReportFailure(statusCode != 0 ? static_cast<KRCS_ERROR>(statusCode) : kSendError);
}

// m_bOutcome lets just one result through, whichever comes first. After a success, the session's
// end still calls ReportFailure, and this flag is what drops that second report. It is set before
// the event goes out, so a call made from within the handler is dropped too.
void RcsSmLargeMode::ReportSuccess() {
  if (m_bOutcome) return;
  m_bOutcome = true;
  m_pListener->HandleSmObjEvent(SM_LARGEMODE_SEND_SUCCESSFUL, this);
}

void RcsSmLargeMode::ReportFailure(KRCS_ERROR code) {
  if (m_bOutcome) return;
  m_bOutcome = true;
  // Stored before the event, which carries only the object: the handler has to read the code from
  // there.
  m_eErrorCode = code;
  m_pListener->HandleSmObjEvent(SM_LARGEMODE_SEND_FAIL, this);
}

void RcsSmLargeMode::EndSession() {
  // Several paths can end the session, but the expiry may be posted only once, because the manager
  // lets go of the object on it. Posting rather than calling keeps the object alive until the
  // calls now running on it have returned.
  if (m_bEnded) return;
  m_bEnded = true;
  ReleaseComponent();
  auto* ev = IMS_NEW(TYMEMLOG_CAT_CORE, RcsSmSessionEvent, eIMS_SM_SESSION_EXPIRED_EVT, this);
  if (!ev) {
    SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> no memory for the expiry event");
    return;
  }
  // The manager is the event base the object reports to.
  IMSEventBase::IMS_PostEvent(dynamic_cast<IMSEventBase*>(m_pListener), ev);
}

void RcsSmLargeMode::ReleaseComponent() {
  SessionService* service = m_pOwnService;
  CommonComponentsBase* component = m_pComponent;
  // Cleared before anything is closed, so a call that comes back in during Close finds no
  // component, and a second release has nothing left to do.
  m_pOwnService = nullptr;
  m_pComponent = nullptr;
  if (service) {
    // The three listener roles taken in HandleOutGoingMessage are given up before Close, so
    // closing the service cannot call back into this object.
    service->RemoveSessionListener(this);
    service->SetRequestListener(nullptr);
    service->SetResponseListener(nullptr);
    service->Close();
    IMS_TrackDelete(TYMEMLOG_CAT_SM, service);
  } else if (IsRequestHandler(component)) {
    // An incoming request's handler is closed but not deleted, as it is not owned here.
    static_cast<RequestHandler*>(component)->Close();
  }
}

const char* RcsSmLargeMode::GetSessionCallId() {
  // Null once ReleaseComponent has run, so an ended object has no Call-ID to be found by. The text
  // belongs to the component and must not be kept beyond it.
  return m_pComponent ? m_pComponent->GetHeaderValue("Call-ID", 0, 0) : nullptr;
}

// ---------------------------------------------------------------------------
// SDP

void RcsSmLargeMode::ReleaseSdp(dmx_app_sdp_container_type*& record) { IMSSdpReleaseContainer(record); }

char* RcsSmLargeMode::CreateSdpMessage(int isOffer) {
  // The old record goes first. If anything below fails there is no local record at all, and
  // StartMsrp then refuses to open a channel.
  ReleaseSdp(m_pLocalSdpContainer);
  if (!m_pDevice) return nullptr;
  const int behindNat = m_pSingoConfig ? m_pSingoConfig->IsUEBehindNAT(0) : 0;
  dmx_app_sdp_container_type* record = IMSMsrpSdpNew(m_pDevice, IMS_RCS_SM, m_pDevice->GetMSRPPort());
  if (!record) return nullptr;
  dmx_app_sdp_media_line_type* line = record->mlines.media_array;
  // The outer type is limited to message/CPIM, while the content wrapped inside it may be of any
  // type.
  line->accept_types.present = line->accept_types.valid = 1;
  line->accept_types.count = 1;
  line->accept_types.codes[0] = DMX_SDP_CT_MESSAGE_CPIM;
  line->accept_wrapped_types.present = line->accept_wrapped_types.valid = 1;
  line->accept_wrapped_types.count = 1;
  line->accept_wrapped_types.codes[0] = DMX_SDP_CT_ANY;
  line->direction.present = 1;
  // The message travels one way: the offering side only sends and the answering side only
  // receives.
  line->direction.dir = isOffer ? DMX_SDP_DIR_SENDONLY : DMX_SDP_DIR_RECVONLY;
  if (m_bIsMediatransfer) {
    // A file: its selector (offer), the whole range and the direction at
    // session level too.
    record->sess_attr.dir = line->direction.dir;
    dmx_app_sdp_file_attr_type& f = line->message_attr.file_attr;
    if (isOffer) {
      f.present = 1;
      f.num_of_file_selectors = 1;
      __strlcpy(f.selector.name, m_pFileName ? m_pFileName : "", sizeof f.selector.name);
      IMSSdpSetFileType(&f.selector, m_pFileType);
      f.selector.size = m_iFileSize;
      char id[33] = {};
      IMSDevice::IMSDevGenerateRandomId(id, 32);
      __strlcpy(f.transfer_id, id, sizeof f.transfer_id);
      f.transfer_id_flag = f.transfer_id_value = 1;
    }
    // The range counts from 1 and includes its last byte, so a 1000-byte file is 1 to 1000.
    f.start_offset = 1;
    f.end_offset = m_iFileSize;
  }
  bool ok = true;
  if (isOffer) {
    line->setup.present = 1;
    line->setup.role = DMX_SDP_SETUP_ACTIVE;
    // Provisional: the offer proposes the active role, and HandleSdpReceived replaces this value
    // with what the peer's answer settles.
    m_MsrpIsSend = 1;
    char* id = m_pDevice->IMSDevGetUniqueMSRPSessionID();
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
    // An offer without a set-up attribute is passed on as NOT_SET. With no remote line, or a role
    // that cannot be answered, ok becomes 0 and the record is released below.
    ok = remote && IMSSdpAnswerRole(offered, behindNat, &role, &active) == 1;
    if (ok) {
      line->setup.present = 1;
      line->setup.role = role;
      m_MsrpIsSend = active;
      __strlcpy(line->msrp_path.session_id, remote->msrp_path.session_id, sizeof line->msrp_path.session_id);
    }
  }
  // The caller frees the text. The record is kept only if its text could be made, because
  // ConstructMsrpUrl later builds the local URL from it.
  char* text = ok ? IMSMsrpSdpText(record) : nullptr;
  if (!text) {
    ReleaseSdp(record);
    return nullptr;
  }
  m_pLocalSdpContainer = record;
  return text;
}

int RcsSmLargeMode::ParseSdpBody(const char* sdp) {
  dmx_app_sdp_container_type* record = IMSChatSdpParse(sdp);
  if (!record) {
    SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> the peer's SDP has no usable MSRP line");
    return 0;
  }
  // Released only after the new text has parsed, so a bad SDP leaves the earlier record in place.
  ReleaseSdp(m_pRemoteSdpContainer);
  m_pRemoteSdpContainer = record;
  return 1;
}

int RcsSmLargeMode::HandleSdpReceived(char* sdp) {
  SetRecepientDeviceId();
  if (ParseSdpBody(sdp) != 1) {
    ReportFailure(kSendError);
    return 0;
  }
  const dmx_app_sdp_media_line_type* remote = m_pRemoteSdpContainer->mlines.media_array;
  const uint8_t answered = remote->setup.present ? remote->setup.role : static_cast<uint8_t>(DMX_SDP_SETUP_NOT_SET);
  uint32_t active = 0;
  // The offer always proposes active, so the answer is checked against that role. A mismatch
  // reports the failure and gives 0 without ending the session here.
  if (IMSSdpOfferorRole(DMX_SDP_SETUP_ACTIVE, answered, &active) != 1) {
    SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> the answer's set-up role %u does not fit the offer", answered);
    ReportFailure(kSendError);
    return 0;
  }
  m_MsrpIsSend = active;
  return 1;
}

// ---------------------------------------------------------------------------
// MSRP

void RcsSmLargeMode::ConstructMsrpUrl(char* buffer, int local) const {
  // A local of 1 picks our own record and any other value the peer's. The buffer's size is not
  // passed in, so it must hold kTextSize bytes.
  IMSChatMsrpUrl(local == 1 ? m_pLocalSdpContainer : m_pRemoteSdpContainer, buffer, kTextSize);
}

int RcsSmLargeMode::StartMsrp() {
  // A repeated call succeeds without opening a second channel. The flag goes up only after a
  // successful open, so a failed attempt can be made again and reuses the media object.
  if (m_bMsrpStarted) return 1;
  if (!m_pLocalSdpContainer || !m_pRemoteSdpContainer) return 0;
  char localUrl[kTextSize];
  char remoteUrl[kTextSize];
  ConstructMsrpUrl(localUrl, 1);
  ConstructMsrpUrl(remoteUrl, 0);
  if (!localUrl[0] || !remoteUrl[0]) return 0;
  if (!m_pMediaTrans) m_pMediaTrans = IMS_NEW(TYMEMLOG_CAT_SM, RCSMediaMsrp);
  if (!m_pMediaTrans) return 0;
  m_pMediaTrans->RCSMedia_Init(m_bIsMediatransfer ? RCS_MEDIA_WITH_CPIM_TPT : RCS_CHAT_SM_ONLY_TPT, nullptr, 0, this,
                               m_pDevice, this);
  m_pMediaTrans->RCSMedia_SetLocalURL(localUrl);
  m_pMediaTrans->RCSMedia_SetRemoteURL(remoteUrl);
  // A received file is written under the announced (reduced) name; it is
  // ready before any byte can arrive.
  if (m_bIsIncoming && m_bIsMediatransfer) {
    char fallback[16] = "file-";
    // The limit of 14 counts the terminator, so "file-" is followed by at most 8 characters of the
    // id: abcdefghijkl gives file-abcdefgh.
    if (m_pCpimMsgID) __strlcat(fallback, m_pCpimMsgID, 14);
    if (m_pMediaTrans->RCSMedia_SaveFile(m_pCpimMsgID ? fallback : nullptr, m_pFileName, m_iFileSize) !=
        RCS_MEDIA_SUCCESS) {
      SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> the received file cannot be kept");
      return 0;
    }
  }
  if (m_pMediaTrans->RCSMedia_Open(static_cast<int>(m_MsrpIsSend), IMS_RCS_SM) != 0) {
    SML_LOG(ZU_LOG_ALERT, "<RcsSmLargeMode> the MSRP channel did not open");
    return 0;
  }
  m_bMsrpStarted = true;
  return 1;
}

void RcsSmLargeMode::HandleMsrpConnectionEstablish() {
  // The connected event may come more than once; m_bSent keeps the message from going out twice.
  // The receiving side has nothing to send.
  if (m_bIsIncoming || m_bSent) return;
  if ((m_bIsMediatransfer ? SendMultimediaOverMSRP() : SendMessageOverMSRP()) != 1) {
    ReportFailure(kSendError);
    Terminate();
  }
}

int RcsSmLargeMode::SendMessageOverMSRP() {
  if (!m_pMediaTrans || !m_pCpimBody || !m_pCpimMsgID) return 0;
  MEDIA_DATA_PARAM param{};
  param.pContentType = const_cast<char*>("message/CPIM");
  unsigned idLength = static_cast<unsigned>(strlen(m_pCpimMsgID));
  int r = m_pMediaTrans->RCSMedia_SendContent(RCS_MEDIA_PRIORITY_NORMAL, m_pCpimBody, m_iCpimLength, m_pCpimMsgID,
                                               &idLength, &param);
  if (r != RCS_MEDIA_SUCCESS) return 0;
  // Set only when the channel has accepted the body. HandleMediaEvent takes no buffer-sent or
  // file-sent event as success while this is down.
  m_bSent = true;
  return 1;
}

int RcsSmLargeMode::SendMultimediaOverMSRP() {
  if (!m_pMediaTrans || !m_pCpimBody || !m_pCpimMsgID || !m_pFilePath || !m_pFileName) return 0;
  // Here the id is an empty buffer and idLength its full size with the terminator, whereas the
  // text path passes an existing id and its true length.
  char id[RCSMediaMsrp::kMessageIdMax + 1] = {};
  unsigned idLength = sizeof id;
  if (m_pMediaTrans->RCSMedia_SendFile(RCS_MEDIA_PRIORITY_NORMAL, m_pFilePath, m_pFileName, "message/CPIM", id,
                                       &idLength, 0, m_pCpimBody) != RCS_MEDIA_SUCCESS)
    return 0;
  m_bSent = true;
  return 1;
}

void RcsSmLargeMode::HandleMediaEvent(RCS_MEDIA_DATA* data) {
  if (!data) return;
  // A received message is whole: what the channel does now changes
  // nothing, and the sender ends the session.
  if (m_bIsIncoming && m_bIsMsgReceived) return;
  switch (data->nEventID) {
    case eRCS_MEDIA_EVT_STATE_CHANGED:
      if (data->eMediaState == RCS_MEDIA_CONNECTED) {
        HandleMsrpConnectionEstablish();
      } else if (data->eMediaState == RCS_MEDIA_FAIL_TO_CONNECT || data->eMediaState == 6 ||
                 data->eMediaState == RCS_MEDIA_DISCONNECTED) {
        // In each failing branch the report comes before Terminate, and the receiving side reports
        // an early end instead of a send error.
        if (!m_bIsIncoming) ReportFailure(kSendError);
        else if (!m_bIsMsgReceived) ReportEndedEarly();
        Terminate();
      }
      break;
    case eRCS_MEDIA_EVT_BUFFER_SEND_DONE:
      // Raised when the channel hands the body to the stack (with its id)
      // and again when the peer has answered the last chunk (without):
      // only the second means the peer holds the message.
      if (!m_bIsIncoming && m_bSent && !m_bIsMediatransfer && data->szMessageId[0] == '\0') {
        // The order matters: Terminate can lead to the TERMINATED state, where an outgoing message
        // without an outcome is reported as failed. Swapping the two lines could turn a delivered
        // message into error 12.
        ReportSuccess();
        Terminate();
      }
      break;
    case eRCS_MEDIA_EVT_FILE_SEND_DONE:
      // Raised once the peer has answered the file's last chunk.
      if (!m_bIsIncoming && m_bSent && m_bIsMediatransfer) {
        // Reported before Terminate for the same reason as the text message. A file ignores the
        // buffer-sent event above and counts only this one.
        ReportSuccess();
        Terminate();
      }
      break;
    case eRCS_MEDIA_EVT_BUFFER_RECV_DONE:
      if (m_bIsIncoming) HandleReceivedBuffer(data);
      break;
    case eRCS_MEDIA_EVT_FILE_RECV_DONE:
      if (m_bIsIncoming && m_bIsMediatransfer) HandleReceivedFile();
      break;
    case eRCS_MEDIA_EVT_PROGRESS_STATUS:
      if (m_bIsIncoming) Update_SessionProgress(data->nLength);
      break;
    case eRCS_MEDIA_EVT_OUTGOING_CANCELLED:
    case eRCS_MEDIA_EVT_NETWORK_ERR_EV:
    case eRCS_MEDIA_EVT_BUFFER_SEND_TERMINATED:
    case eRCS_MEDIA_EVT_BUFFER_RECV_TERMINATED:
    case eRCS_MEDIA_EVT_FILE_SEND_TERMINATED:
    case eRCS_MEDIA_EVT_FILE_RECV_TERMINATED:
      // The message cannot arrive whole any more.
      if (!m_bIsIncoming) ReportFailure(kSendError);
      else if (!m_bIsMsgReceived) ReportEndedEarly();
      Terminate();
      break;
    default:
      break;
  }
}
