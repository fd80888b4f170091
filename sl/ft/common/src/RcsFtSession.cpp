// The file-transfer session: life cycle, states, host callbacks and
// requests, the INVITE out and in, accept, reject and cancel. The SDP, the
// file selector and resume, the CPIM part and the MSRP channel are in
// RcsFtSessionMedia.cpp.
#include "RcsFtSession.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "IMSSdpRole.h"
#include "IMSSipSvcMgr.h"
#include "IMSSipText.h"
#include "KRCSCommonUtils.h"
#include "KRCSRecordHelpers.h"
#include "InstantMessageService.h"
#include "RcsFtDeliveryReport.h"
#include "RcsImImdnParser.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "vanplat.h"

#define FT_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

using krcs_records::AllocZeroed;

namespace {

constexpr unsigned kText = RcsFtSession::kTextSize;

const std::string kQuotedIcsi = std::string("\"") + RcsFtSession::kFtIcsi + "\"";
const std::string kContactTag = "+g.3gpp.icsi-ref=" + kQuotedIcsi;

// A null text stays null, so optional headers and fields can be passed straight in. The copy comes
// from __strdup and has to be released with __free, as the destructor does.
char* Dup(const char* text) { return text ? __strdup(text) : nullptr; }

// A substring test, so a header value still matches when parameters follow the media type or its
// letters are in another case. A null text counts as not containing it.
bool ContainsNoCase(const char* text, const char* what) { return text && strcasestr(text, what) != nullptr; }

}  // namespace

RCSSvcEvent::~RCSSvcEvent() = default;

// ---------------------------------------------------------------------------
// Life

RcsFtSession::RcsFtSession(RcsFtSessionListener* listener, SESSION_TYPE type, const char* featureTag)
    : m_pSvcMgrListener(listener), m_eSessionType(type), m_pFeatureTag(Dup(featureTag)) {}

RcsFtSession::~RcsFtSession() {
  // Deleted while its dialog lives (the manager's clean-up): the platform
  // objects are let go first, so nothing calls back into the session, and
  // no Call-ID route is left to hand it later events.
  ResetSessionTimer(0);
  if (m_pSipSvcMgrRef) m_pSipSvcMgrRef->RemoveSipListener(static_cast<IMSSessionBase*>(this));
  rcsFtSession_CloseMsrp();
  ReleaseComponent();
  if (m_pImdnService) {
    // A notification that still waits for its answer is closed before it is deleted. One that is
    // done needs no close, because m_bImdnDone says its exchange is over.
    if (!m_bImdnDone) m_pImdnService->Close();
    IMS_TrackDelete(TYMEMLOG_CAT_FT, m_pImdnService);
    m_pImdnService = nullptr;
  }
  if (m_pImdnParser) {
    IMS_TrackDelete(TYMEMLOG_CAT_FT, m_pImdnParser);
    m_pImdnParser = nullptr;
  }
  KRCS_FreeSessionCreationInfo(m_pSessionCreationInfo);
  KRCS_FreeContentInfo(m_pContentInfo);
  // The session information is a member and not a heap record, so its strings and list are
  // released one by one. The copies that GetSessionInfo hands out go through KRCS_FreeSessionInfo
  // instead.
  KRCS_FreeIdHeaderInfo(&m_strSessionInfo.sIDHeaderInfo);
  __free(m_strSessionInfo.pSubject);
  __free(m_strSessionInfo.pGroupName);
  __free(m_strSessionInfo.pConferenceFocusURI);
  KRCS_FreeParticipantList(m_strSessionInfo.pParticipantList, m_strSessionInfo.iParticipantListLen);
  __free(m_pRemoteUri);
  __free(m_pLocalUri);
  __free(m_pFeatureTag);
  IMSSdpReleaseContainer(m_pLocalSdpContainer);
  IMSSdpReleaseContainer(m_pRemoteSdpContainer);
}

// Members set before a failing step keep their values, so after a 0 the object is fit only for
// deletion. The owner is stored last, once the base has its state machine.
int RcsFtSession::SessionInit(RequestProcessor* processor, IMSEventBase* owner) {
  if (!processor || !owner) return 0;
  m_pRequestProcessorRef = processor;
  m_pConfigMgr = IMSConfigMgr::GetInstance();
  m_pDeviceRef = IMSDevice::GetInstance();
  m_pSingoConfig = SingoConfig::GetInstance();
  if (!m_pConfigMgr || !m_pDeviceRef || !m_pSingoConfig) return 0;
  if (SessionBaseInit(this) != 1) return 0;
  char* deviceId = nullptr;
  GetOriginatorDeviceId(&deviceId);
  __free(deviceId);
  m_pOwner = owner;
  return 1;
}

int RcsFtSession::SessionInit(IMSEventBase* owner) {
  IMSSipSvcMgr* shared = IMSSipSvcMgr::GetInstance();
  if (!owner || !shared || !shared->GetRequestProcessor()) return 0;
  if (SessionInit(shared->GetRequestProcessor(), owner) != 1) return 0;
  // Set only after the common set-up succeeded. A non-null pointer is what makes
  // HandleIncomingSession register the Call-ID and the destructor remove that route again.
  m_pSipSvcMgrRef = shared;
  return 1;
}

void RcsFtSession::HandleIncomingSipRequest(RequestHandler* request, zuErrorCodes) {
  // Only the shared manager hands these on (an OPTIONS from the peer that
  // names the transfer's Call-ID): nothing here serves them, and the
  // transfer is not touched.
  if (!request || request == static_cast<CommonComponentsBase*>(m_pComponent)) return;
  const char* method = request->GetMethod();
  // SIP has no response to an ACK, so it is dropped without an answer and without a close.
  if (method && strcmp(method, "ACK") == 0) return;
  FT_LOG(ZU_LOG_NORMAL, "<RcsFtSession> %s outside the dialog refused", method ? method : "(none)");
  if (request->InitResponse(488) == 0) request->ZuSendMessage();
  request->Close();
}

// Lets go of the dialog: the outgoing INVITE's service is detached, closed
// and deleted, an incoming INVITE's handler closed. The base's pointer is
// cleared first, so nothing reaches a deleted object.
void RcsFtSession::ReleaseComponent() { ReleaseDialog(m_pOwnService, TYMEMLOG_CAT_FT); }

void RcsFtSession::ReleaseMedia() {
  // Does nothing without a channel, so failure paths can call it whether or not one was opened.
  // The pointer is cleared after the delete because UpdateSessionState takes a null pointer to
  // mean that a channel may still be created.
  if (!m_pMediaTrans) return;
  m_pMediaTrans->RCSMedia_Close();
  IMS_TrackDelete(TYMEMLOG_CAT_FT, m_pMediaTrans);
  m_pMediaTrans = nullptr;
}

// The event is queued rather than handled here, so the caller may go on using the session after
// posting its own deletion, as the terminated state does. The handle and the session pointer
// travel together so the manager can tell whether the handle still names the asker. An image share
// uses its own event type.
void RcsFtSession::PostToManager(uint32_t id) {
  if (!m_pSvcMgrListener) return;
  const uint32_t type = m_eSessionType == SESSION_TYPE_IMAGE_SHARE ? eIMS_EVT_TYPE_IS_SVC : eIMS_EVT_TYPE_FT_SVC;
  auto* ev = IMS_NEW(TYMEMLOG_CAT_CORE, RCSSvcEvent, type, id, m_pHandle, this);
  if (!ev) {
    FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> no memory for the event %u to the manager", id);
    return;
  }
  IMSEventBase::IMS_PostEvent(m_pSvcMgrListener, ev);
}

void RcsFtSession::PostToSelf(uint32_t id) {
  const uint32_t type = m_eSessionType == SESSION_TYPE_IMAGE_SHARE ? eIMS_EVT_TYPE_IS_SESSION : eIMS_EVT_TYPE_FT_SESSION;
  auto* ev = IMS_NEW(TYMEMLOG_CAT_CORE, RCSSvcEvent, type, id, nullptr, this);
  if (ev) IMSEventBase::IMS_PostEvent(this, ev);
}

int RcsFtSession::IMS_EventHandler(IMSEvent* event) {
  if (!event) return 0;
  // Both event types are accepted because PostToSelf picks the type from the kind of session.
  // Everything else returns 0 as not handled.
  if ((event->m_EvtType == eIMS_EVT_TYPE_FT_SESSION || event->m_EvtType == eIMS_EVT_TYPE_IS_SESSION) &&
      event->m_EvtId == FT_SESSION_STATE_EV_USER_TERMINATE) {
    CancelUserTerminate();
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// States

void RcsFtSession::UpdateSessionState(int state) {
  // The two states that matter here are connected, which stops the guard timer and brings up the
  // MSRP side, and terminated, which judges completeness, tears down the channel and the dialog,
  // and arranges the deletion. Other states need no action.
  switch (state) {
    case IMS_RCS_SESSION_CONNECTED:
      ResetSessionTimer(0);
      // An answering side has no local URI yet, as nothing on the incoming path sets one. A
      // calling side got its own from the public identity in RcsFt_StartSession and keeps it.
      if (IsRequestHandler(m_pComponent) && m_pConfigMgr && !m_pLocalUri)
        m_pLocalUri = Dup(m_pConfigMgr->m_stAppConfigParams.m_arrSipPrivateUserId);
      if (!IsRequestHandler(m_pComponent)) SetRecepientDeviceId();
      // The MSRP connection: the sending side connects a moment after the
      // dialog is up; a receiving side that connects (it answered active,
      // or it asked for the file) opens now; a listening side opened at
      // its accept.
      if (m_pMediaTrans && m_bMediaUp && m_MsrpIsSend) StartFileSend();
      // A channel that exists was opened by the accept, on a side that listens, and must not be
      // made twice. Without one, a sender that connects waits for the send timer of 1000 ms, and
      // every other combination opens its channel now.
      if (!m_pMediaTrans) {
        // Only a caller that asked for the file decides this here, from the start offset the
        // answer set: an answer range from 401 gives offset 400 and a resume, a range from 1 gives
        // offset 0 and a fresh receive. The answering side set the flag in its accept.
        if (!m_bAnswering && !m_MsrpIsSend) m_bResume = mFileInfo.GetStartoffset() > 0;
        if (m_MsrpIsSend && m_bIsTcpActive) {
          StartMsrpSendTimer();
        } else if (RcsFtSession_CreateMSRPSession() != 1) {
          TransferError(kErrorTransfer);
          Terminate();
        }
      }
      break;
    case IMS_RCS_SESSION_TERMINATED: {
      ResetSessionTimer(0);
      // Complete when every byte of the file went: the start offset plus
      // what moved (the byte counts are the media channel's).
      const bool incoming = m_bAnswering;
      // Complete when the channel reported the whole file and the file
      // holds every byte: its start offset plus what moved.
      const bool complete = m_bMediaDone && BytesInFile() == FileTotal();
      rcsFtSession_CloseMsrp();
      ReleaseComponent();
      // A CPM file received whole is confirmed to its sender when the sender
      // asked for it; the deletion then waits for that MESSAGE's answer (at
      // most kImdnWaitMs). Incomplete, refused or cut receives send nothing.
      if (complete && !m_MsrpIsSend && m_eSessionType == SESSION_TYPE_CPM_FT && (m_cfg_NotificationType & 1) &&
          m_pConfigMgr && m_pConfigMgr->m_stAppConfigParams.m_arrSipPublicUserId[0] && !m_bDeleteAsked) {
        // Reached at most while no deletion has been asked for, so a second pass through this
        // state after that sends no further notification. The bit tested above is the lowest one
        // of the notification type.
        m_eDeliveryStatus = 1;
        const std::string own = IMSUriOfNameAddr(m_pConfigMgr->m_stAppConfigParams.m_arrSipPublicUserId, kText);
        if (GenerateDeliveryNotify(m_pCpimMessageID, own.c_str()) == 1) {
          // The session timer was stopped above and is reused for this wait. The id tells
          // TimerEventCallback that it is the notification's 32000 ms that ran out and not the
          // INVITE's guard time.
          SetTimerID(kImdnTimerId);
          ResetSessionTimer(kImdnWaitMs);
        } else {
          FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the delivered notification could not be sent");
        }
      }
      // The deletion is queued before the host hears the end: a host that
      // stops the service at once then finds it ahead of its stop, and
      // nothing of the session is left behind.
      if (!m_bDeleteAsked && !ImdnPending()) {
        // Set before posting, and tested wherever the deletion is asked for, so the manager gets
        // one delete event. While a notification is pending this step is skipped and is made up
        // for when its wait ends.
        m_bDeleteAsked = true;
        PostToManager(eRCS_SESSION_DELETE_EVT);
      }
      // A complete transfer gives no closed callback. An incomplete one is reported, except to an
      // answering receiver whose own user cancelled it, which m_bDisablePopup records. A sender
      // that cancels, or a caller that asked for the file, is still told.
      const bool tell = !complete && !(incoming && !m_MsrpIsSend && m_bDisablePopup);
      if (tell && m_pFtSessionListenerRef && m_pFtSessionListenerRef->pHandleSessionClosedFn)
        m_pFtSessionListenerRef->pHandleSessionClosedFn(m_pHandle, m_ListenterHandleRef);
      if (tell && m_pIsSessionListenerRef && m_pIsSessionListenerRef->pHandleSessionTerminatedByRemoteFn)
        m_pIsSessionListenerRef->pHandleSessionTerminatedByRemoteFn(m_IsUserData, m_pHandle);
      break;
    }
    default:
      break;
  }
}

void RcsFtSession::TimerEventCallback() {
  // One timer serves two waits. With the notification's id the dialog is already gone, so only the
  // deletion is left to do; with any other id the transfer itself is ended.
  if (GetTimerID() == kImdnTimerId) {
    // The delivered notification got no answer: the session goes anyway.
    FT_LOG(ZU_LOG_NORMAL, "<RcsFtSession> the delivered notification was not answered in time");
    // Marked done first, so ImdnPending turns false and the destructor does not close the
    // notification a second time.
    m_bImdnDone = true;
    if (m_pImdnService) m_pImdnService->Close();
    if (!m_bDeleteAsked) {
      m_bDeleteAsked = true;
      PostToManager(eRCS_SESSION_DELETE_EVT);
    }
    return;
  }
  FT_LOG(ZU_LOG_NORMAL, "<RcsFtSession> no answer in time: the transfer ends");
  Terminate();
}

// Ends the session from whatever state it is in. The media is closed first but not deleted, since
// the terminated state still needs the channel's byte counts. An offer that has not had its final
// answer is marked as answered and gets it through Terminate.
void RcsFtSession::CloseSession() {
  if (m_pMediaTrans) m_pMediaTrans->RCSMedia_Close();
  if (IsRequestHandler(m_pComponent) && GetSessionState() <= IMS_RCS_SESSION_PENDING) {
    if (m_bFinalSent) {
      // The final answer is already out, so the state machine is only moved to its end. Calling
      // Terminate here would answer the INVITE a second time.
      Move(eIMS_SESSION_MEV_FORCED_END);
      return;
    }
    m_bFinalSent = true;
  }
  if (!m_pComponent) {
    // Without a dialog there is nobody to send anything to, but the state machine still has to
    // reach its end.
    Move(eIMS_SESSION_MEV_FORCED_END);
    return;
  }
  Terminate();
}

// The SIP status is only logged; the host gets error code 0, the dialog failure, whatever the
// status was. Deletion is not asked for here but in the terminated state.
void RcsFtSession::NotifySessionError(unsigned statusCode) {
  FT_LOG(ZU_LOG_NORMAL, "<RcsFtSession> the transfer's dialog failed [%u]", statusCode);
  if (m_pFtSessionListenerRef && m_pFtSessionListenerRef->pHandleTransferErrorFn)
    m_pFtSessionListenerRef->pHandleTransferErrorFn(m_pHandle, m_ListenterHandleRef, 0, 0);
  if (m_pIsSessionListenerRef && m_pIsSessionListenerRef->pHandleTransferErrorFn)
    m_pIsSessionListenerRef->pHandleTransferErrorFn(m_IsUserData, m_pHandle, 0);
  rcsFtSession_CloseMsrp();
}

void RcsFtSession::HandleIncomingSessionCancel() {
  // The two flags work apart: m_bCancelled blocks a late accept by the host, and m_bFinalSent
  // keeps reject, refuse and close from sending an answer of their own next to the platform's 487.
  m_bCancelled = true;
  m_bFinalSent = true;  // the platform answers 487
  if (m_pFtSessionListenerRef && m_pFtSessionListenerRef->pHandleSessionCanceledFn)
    m_pFtSessionListenerRef->pHandleSessionCanceledFn(m_pHandle, m_ListenterHandleRef);
  if (m_pIsSessionListenerRef && m_pIsSessionListenerRef->pHandleSessionAbortedFn)
    m_pIsSessionListenerRef->pHandleSessionAbortedFn(m_IsUserData, m_pHandle);
}

// An in-dialog request of a live transfer: answered, and the transfer goes
// on. A delivery report in CPIM is the one kind taken; the session asks
// for its deletion only when it ends.
int RcsFtSession::HandleSipMessageReceived(RequestHandler* request) {
  if (!request) return 0;
  const char* type = request->GetHeaderValue("Content-Type", 0, 0);
  const unsigned length = request->GetBodyLength(0);
  int code = 200;
  // The length is judged first, so a body over 65536 bytes is never copied. Exactly 65536 is still
  // taken.
  if (length > kRcsFtMaxReportBody) {
    code = 413;
  } else if (!type || strncasecmp(type, "message/cpim", 12) != 0) {
    code = 415;
  } else if (m_MsrpIsSend && length > 0) {
    // A delivery report of the file this side sent.
    std::string body(length + 1, '\0');
    request->GetBody(body.data(), length + 1, 0);
    // The buffer was filled with zeros and has room for a terminator, so the text ends where the
    // copied bytes do. If 100 bytes were announced and 80 arrived, 80 are parsed; a NUL inside the
    // body ends it too.
    body.resize(strnlen(body.c_str(), length));
    // The result is not used for the answer: a report that names another file or another party
    // still gets its 200, and only the stored delivery status stays as it was.
    TakeDeliveryReport(body.data(), static_cast<unsigned>(body.size()), RcsFtAssertedSender(request, m_pSingoConfig));
  }
  // The handler is the dialog's (answering side) or the framework's
  // (calling side): answered, never closed here.
  SendResponse(request, code, 0);
  return 1;
}

// ---------------------------------------------------------------------------
// Host listener, records, request status

void RcsFtSession::AddSessionListener(KRCS_FT_SESSION_LISTENER* table, void* userData) {
  // Its slots are not an image share's: a share never calls them.
  if (m_eSessionType == SESSION_TYPE_IMAGE_SHARE) return;
  // The session keeps one listener and the host's own pointer, not a copy, so the table has to
  // stay valid until it is removed. A new table replaces the old one, and a null table clears both
  // the table and its user data.
  m_pFtSessionListenerRef = table;
  m_ListenterHandleRef = table ? userData : nullptr;
}

void RcsFtSession::AddImageShareListener(KRCS_IS_SESSION_LISTENER* table, void* userData) {
  if (m_eSessionType != SESSION_TYPE_IMAGE_SHARE) return;
  m_pIsSessionListenerRef = table;
  m_IsUserData = table ? userData : nullptr;
}

void RcsFtSession::RemoveImageShareListener(KRCS_IS_SESSION_LISTENER* table) {
  // Only the table that is registered now can be removed. A late removal of an earlier table
  // leaves its successor in place; RemoveSessionListener keeps the same rule.
  if (!table || table != m_pIsSessionListenerRef) return;
  m_pIsSessionListenerRef = nullptr;
  m_IsUserData = nullptr;
}

void RcsFtSession::RemoveSessionListener(KRCS_FT_SESSION_LISTENER* table) {
  if (!table || table != m_pFtSessionListenerRef) return;
  m_pFtSessionListenerRef = nullptr;
  m_ListenterHandleRef = nullptr;
}

// Tells the host how one of its requests went. The user data is that of the latest request, which
// is why each request method stores it before doing anything else. The status record lives on the
// stack, so the host has to copy what it wants to keep.
void RcsFtSession::Report(uint32_t request, bool done) {
  if (!m_pFtSessionListenerRef || !m_pFtSessionListenerRef->pHandleSessionReqStatusFn) return;
  KRCS_REQ_STATUS st{};
  st.eRequestId = request;
  st.eStatusCode = done ? KRCS_SUCCESS : KRCS_FAILURE;
  st.iMode = KRCS_REQ_MODE_FILE_TRANSFER;
  st.pRequestUserData = m_pUserData;
  m_pFtSessionListenerRef->pHandleSessionReqStatusFn(m_pHandle, m_ListenterHandleRef, &st);
}

// Returns 0 for success and 1 for failure, the reverse of the session's own start and set-up
// methods. The host gets a deep copy that stays valid after the session is deleted and is given
// back through FreeSessionInfo.
int RcsFtSession::GetSessionInfo(KRCS_SESSION_INFO** out) {
  if (!out) return 1;
  auto* info = AllocZeroed<KRCS_SESSION_INFO>();
  if (!info) return 1;
  const KRCS_SESSION_INFO& s = m_strSessionInfo;
  info->pSessionHandle = m_pHandle;
  info->eSessionState = s.eSessionState;
  info->eSessionType = s.eSessionType;
  info->bIsOutgoingSession = s.bIsOutgoingSession;
  info->bIsSessionStoreAndForward = s.bIsSessionStoreAndForward;
  info->bIsDeliveryReportEnabled = s.bIsDeliveryReportEnabled;
  info->bIsFtSupported = s.bIsFtSupported;
  info->bIsFtThumbSupported = s.bIsFtThumbSupported;
  info->bIsFtStAndFwSupported = s.bIsFtStAndFwSupported;
  info->bIsFtHttpSupported = s.bIsFtHttpSupported;
  info->bIsGeoPushSupported = s.bIsGeoPushSupported;
  // The chain stops at the first copy that fails. Because the record started zeroed, the pointers
  // not reached are null and KRCS_FreeSessionInfo can release the half-filled record.
  bool ok = KRCS_CopyIdHeaderInfo(&info->sIDHeaderInfo, &s.sIDHeaderInfo) == 1 &&
            krcs_records::DupIfNotEmpty(&info->pSubject, s.pSubject) &&
            krcs_records::DupIfNotEmpty(&info->pGroupName, s.pGroupName) &&
            krcs_records::DupIfNotEmpty(&info->pConferenceFocusURI, s.pConferenceFocusURI);
  info->iParticipantListLen = 1;
  if (ok && s.pParticipantList && s.iParticipantListLen) {
    // One participant is copied, as the list of a transfer holds just the peer.
    info->pParticipantList = KRCS_CopyParticipantList(s.pParticipantList, 1);
    ok = info->pParticipantList != nullptr;
  }
  if (!ok) {
    KRCS_FreeSessionInfo(info);
    return 1;
  }
  *out = info;
  return 0;
}

int RcsFtSession::FreeSessionInfo(KRCS_SESSION_INFO* info) {
  if (!info) return 1;
  KRCS_FreeSessionInfo(info);
  return 0;
}

int RcsFtSession::GetContentInfo(KRCS_CONTENT_INFO** out) {
  // Content exists once a start has copied it or an INVITE has been read; before that the host
  // gets 1 and its pointer is left untouched.
  if (!out || !m_pContentInfo) return 1;
  KRCS_CONTENT_INFO* copy = KRCS_CopyContentInfo(m_pContentInfo);
  if (!copy) return 1;
  *out = copy;
  return 0;
}

int RcsFtSession::FreeContentInfo(KRCS_CONTENT_INFO* info) {
  if (info) KRCS_FreeContentInfo(info);
  return 0;
}

const char* RcsFtSession::GetSessionCallId() {
  // The text belongs to the dialog object, so it must not be kept past the release of the dialog.
  // After that release the answer is null.
  return m_pComponent ? m_pComponent->GetHeaderValue("Call-ID", 0, 0) : nullptr;
}

unsigned int RcsFtSession::GetUserSessionState() {
  const int state = GetSessionState();
  // A negative state cannot be shown in the unsigned result and is given as 0.
  return state < 0 ? 0u : static_cast<unsigned>(state);
}

unsigned int RcsFtSession::GetFilesizeRemaining() {
  if (!m_pComponent) return 0;
  const uint32_t total = FileTotal();
  const uint32_t done = BytesInFile();
  // For a file of 1000 bytes with 400 in place this gives 600. The comparison keeps the unsigned
  // subtraction from wrapping to a huge number if the count reaches or passes the total.
  return done < total ? total - done : 0;
}

const char* RcsFtSession::GetFileType() {
  return m_pContentInfo && m_pContentInfo->pFileInfo ? m_pContentInfo->pFileInfo->pContentType : nullptr;
}

// ---------------------------------------------------------------------------
// Outgoing

int RcsFtSession::SaveSessionInfo() {
  KRCS_SESSION_INFO& s = m_strSessionInfo;
  const KRCS_SESSION_CREATION_INFO* c = m_pSessionCreationInfo;
  s.pSessionHandle = m_pHandle;
  s.eSessionState = 1;
  s.eSessionType = c->eSessionType;
  s.bIsOutgoingSession = m_MsrpIsSend;
  s.bIsSessionStoreAndForward = s.bIsDeliveryReportEnabled = s.bIsFtSupported = s.bIsFtThumbSupported = 1;
  s.bIsFtStAndFwSupported = 1;
  if (c->pParticipantList && c->iParticipantListLen) {
    s.pParticipantList = KRCS_CopyParticipantList(c->pParticipantList, 1);
    // The length is set only after the copy succeeded, so the destructor does not free a list by a
    // count that does not fit it.
    if (!s.pParticipantList) return 0;
    s.iParticipantListLen = 1;
  }
  // Yields an identifier for one header: the host's own if it is usable, or a random one if none
  // was given. An unusable one, such as a text longer than 255 characters, fails the whole start,
  // so the host learns that its identifier was not used.
  auto idOf = [](const char* given, unsigned n, char** out) -> bool {
    if (given && given[0]) {
      if (!IMSIsUsableId(given, kIdMax)) return false;  // never cut, never sent broken
      *out = __strdup(given);
      return *out != nullptr;
    }
    char random[20] = {};
    KRCS_GenerateRandomId(random, n);
    *out = __strdup(random);
    return *out != nullptr;
  };
  return idOf(c->sIDHeaderInfo.pContributionID, 8, &s.sIDHeaderInfo.pContributionID) &&
                 idOf(c->sIDHeaderInfo.pConversationID, 10, &s.sIDHeaderInfo.pConversationID)
             ? 1
             : 0;
}

int RcsFtSession::RcsFt_StartSession(const KRCS_SESSION_CREATION_INFO* creation, const KRCS_CONTENT_INFO* content,
                                     const char* setupUri, const char* remote) {
  // A session starts once. The copied creation record stays even when a later check fails, so a
  // second attempt on the same object is refused here and needs a new session.
  if (!creation || !content || !setupUri || !remote || m_pComponent || m_pSessionCreationInfo) return 0;
  m_pSessionCreationInfo = KRCS_CopySessionCreationInfo(creation);
  m_pContentInfo = KRCS_CopyContentInfo(content);
  if (!m_pSessionCreationInfo || !m_pContentInfo) return 0;
  KRCS_FILE* file = m_pContentInfo->pFileInfo;
  if (!file || !file->pFileName || !file->pFileName[0] || !file->pFilePath || !file->pFilePath[0]) {
    FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> a transfer without a file name and directory");
    return 0;
  }
  // The type settles which way the bytes will flow, not who calls: a receive is also an outgoing
  // INVITE, one that asks the peer for a file. Types that are neither are refused before anything
  // is sent.
  const uint32_t type = m_pSessionCreationInfo->eSessionType;
  if (type == KRCS_SESSION_TYPE_FT_SEND || type == KRCS_SESSION_TYPE_GROUP_FT_SEND)
    m_MsrpIsSend = 1;
  else if (type == KRCS_SESSION_TYPE_FT_RECEIVE || type == KRCS_SESSION_TYPE_GROUP_FT_RECEIVE)
    m_MsrpIsSend = 0;
  else
    return 0;
  if (!IMSIsUsableRemoteUri(remote)) return 0;
  if (m_MsrpIsSend) {
    // The host's own file: it must open now (a regular file of at most
    // 2^32 - 1 bytes), and the resume point must lie inside it.
    if (mFileInfo.Open(file->pFilePath, file->pFileName, OPEN_READ_BINARY) != 0) {
      FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the file to send cannot be opened");
      return 0;
    }
    // The open was a check that also measured the file, so the handle is not held while the peer
    // decides.
    mFileInfo.Close();
    // For a file of 1000 bytes, offset 999 passes and leaves one byte to send, while 1000 is
    // refused because nothing would remain. An empty file is the exception: there offset 0 equals
    // the length and is accepted.
    if (file->iStartOffset > mFileInfo.GetFileLength() ||
        (file->iStartOffset == mFileInfo.GetFileLength() && mFileInfo.GetFileLength() != 0)) {
      FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the start offset lies past the file");
      return 0;
    }
    // The sizes come from the file on disk and replace whatever the host wrote into its record.
    m_pContentInfo->iTotalSize = mFileInfo.GetFileLength();
    m_pContentInfo->iTotalSizeRemaining = mFileInfo.GetFileLength() - file->iStartOffset;
  } else {
    // A receive asked for from here: the peer sends what this side lacks.
    if (!FT_FILEService::IsSafeReceivedName(file->pFileName) || m_pContentInfo->iTotalSize == 0) return 0;
    // Nothing can be measured for a file that is still with the peer, so the host must have given
    // its size, and a size of 0 was refused above. The name and directory are only noted here; no
    // file is opened.
    mFileInfo.SetFileName(file->pFileName);
    mFileInfo.SetFilePath(file->pFilePath);
    mFileInfo.SetFileTotalSize(m_pContentInfo->iTotalSize);
  }
  // A receive begins at 0 whatever the host put in its record; the offset that counts is set from
  // the range in the peer's answer.
  mFileInfo.SetStartoffset(m_MsrpIsSend ? file->iStartOffset : 0);
  if (SaveSessionInfo() != 1) return 0;
  __free(m_pRemoteUri);
  m_pRemoteUri = Dup(remote);
  __free(m_pLocalUri);
  m_pLocalUri = nullptr;
  if (m_pConfigMgr && m_pConfigMgr->m_stAppConfigParams.m_arrSipPublicUserId[0]) {
    const std::string own = IMSUriOfNameAddr(m_pConfigMgr->m_stAppConfigParams.m_arrSipPublicUserId, kText);
    m_pLocalUri = own.empty() ? nullptr : __strdup(own.c_str());
  }
  if (!m_pRemoteUri) return 0;
  KRCS_GenerateRandomId(m_sMessageID, 8);
  char* sdp = GenerateSdpBody(1);
  if (!sdp) return 0;
  // Only a CPM transfer carries a CPIM part. For the other types a null text lets the INVITE go
  // out with plain SDP if there is no icon either.
  char* cpim = m_eSessionType == SESSION_TYPE_CPM_FT ? GenerateCpimString() : nullptr;
  int sent = SetupOutgoingInvite(setupUri, sdp, cpim, m_pContentInfo->pContent);
  __free(sdp);
  __free(cpim);
  if (sent != 1) return 0;
  // The guard runs from the moment the INVITE is out. If the dialog is not up within 120000 ms,
  // TimerEventCallback ends the transfer; the connected state stops the timer.
  SetTimerID(kGuardTimerId);
  ResetSessionTimer(kGuardMs);
  return 1;
}

int RcsFtSession::SetMultipartPart(SessionService* service, const char* type, const char* body, unsigned length,
                                   const char* boundary) {
  char lengthText[16];
  snprintf(lengthText, sizeof lengthText, "%u", length);
  SipHeader contentType("Content-Type", type);
  SipHeader contentLength("Content-Length", lengthText);
  std::string cid = std::string("cid:") + m_szIconId;
  SipHeader encoding("Content-Transfer-Encoding", "binary");
  SipHeader disposition("Content-Disposition", "icon");
  SipHeader id("Content-ID", cid.c_str());
  SipHeader* plain[] = {&contentType, &contentLength, nullptr};
  SipHeader* icon[] = {&contentType, &contentLength, &encoding, &disposition, &id, nullptr};
  const bool isIcon = strstr(type, "image") != nullptr;
  const std::string open = std::string("--") + boundary;
  // The order is that of the message on the wire: delimiter, part headers, body, then line breaks
  // that part it from the next delimiter. Openboundary writes those breaks as well, since it takes
  // any text. The chain stops at the first step that fails.
  return service->Openboundary(open.c_str()) == 1 && service->SetMultipartMsgBodyHeaders(isIcon ? icon : plain) == 1 &&
                 service->SetMultipartMsgbody(body, length) == 1 && service->Openboundary("\r\n\r\n") == 1
             ? 1
             : 0;
}

int RcsFtSession::SetupOutgoingInvite(const char* setupUri, const char* sdp, const char* cpim,
                                      const KRCS_CONTENT* icon) {
  if (!m_pRequestProcessorRef) return 0;
  auto* service = IMS_NEW(TYMEMLOG_CAT_FT, SessionService, m_pRequestProcessorRef);
  if (!service) return 0;
  service->SetRequestListener(this);
  service->SetResponseListener(this);
  service->AddSipSessionListener(this);
  if (service->Open(setupUri) != 0) {
    // The session does not point to the service yet, so it is deleted directly here. From the
    // assignments below on, failures go through ReleaseComponent, which clears the pointers too.
    service->RemoveSessionListener(this);
    IMS_TrackDelete(TYMEMLOG_CAT_FT, service);
    return 0;
  }
  // The base works on the dialog through the first pointer, whichever side called. The second is
  // set only for an INVITE made here and marks the service as one the session has to delete.
  m_pComponent = service;
  m_pOwnService = service;
  auto fail = [&] {
    ReleaseComponent();
    return 0;
  };
  if (service->InviteEx() != 0) return fail();
  if (m_pConfigMgr) service->SetLocalPort(m_pConfigMgr->GetSipPort());
  SetAcceptContactHeader(service);
  SetUserAgentHeader(service);
  SetCpmIdHeaders(service);
  UpdateSessionTimerConfigParms(0, service);
  service->AddHeader("Supported", "gruu", 0);
  UpdateContactHeader(service);
  // An icon is optional: one that is empty, larger than 65536 bytes or not an image is left out
  // and the transfer goes on without it. Control characters in its type rule it out because the
  // type is written into a part header, where a line break would start a new header.
  const bool withIcon = icon && icon->pByteArrayBuffer && icon->pContentType && icon->iContentLen > 0 &&
                        icon->iContentLen <= kMaxBody && !IMSHasControl(icon->pContentType) &&
                        ContainsNoCase(icon->pContentType, "image/");
  // The state machine moves before the INVITE is sent, so the session is already in its outgoing
  // state when the first response is handled.
  Move(eIMS_SESSION_MEV_CREATED_OUTGOING);
  int sent = -1;
  if (!cpim && !withIcon) {
    char length[24];
    snprintf(length, sizeof length, "%zu", strlen(sdp));
    service->SetHeader("Content-Type", "application/sdp", 0);
    sent = service->InviteExSend(sdp, length, 1);
  } else {
    char boundary[20] = {};
    IMSDevice::IMSDevGenerateRandomId(boundary, 15);
    std::string type = std::string("multipart/related;type=\"application/sdp\";boundary=\"") + boundary + "\"";
    service->SetHeader("Content-Type", type.c_str(), 0);
    // The SDP goes first because the header names application/sdp as the type of the root part,
    // and without a start parameter the first part of a multipart/related body is the root.
    bool ok = SetMultipartPart(service, "application/sdp", sdp, static_cast<unsigned>(strlen(sdp)), boundary) == 1;
    if (ok && cpim)
      ok = SetMultipartPart(service, "message/CPIM", cpim, static_cast<unsigned>(strlen(cpim)), boundary) == 1;
    if (ok && withIcon)
      ok = SetMultipartPart(service, icon->pContentType, reinterpret_cast<const char*>(icon->pByteArrayBuffer),
                            icon->iContentLen, boundary) == 1;
    // With boundary abc the parts open with --abc and the body ends with --abc--. If a part or
    // this line cannot be written, sent keeps its -1 and the INVITE is given up below.
    const std::string close = std::string("--") + boundary + "--";
    if (ok && service->Closeboundary(close.c_str()) == 1) sent = service->InviteExSend();
  }
  if (sent != 0) return fail();
  return 1;
}

void RcsFtSession::SetAcceptContactHeader(CommonComponentsBase* component) {
  if (!component || IsRequestHandler(component)) return;
  const std::string tag = "+g.3gpp.icsi-ref=" + kQuotedIcsi;
  const char* now = component->GetHeaderValue("Accept-Contact", 0, 0);
  // Without a header the value begins with *, which stands for any contact, followed by the
  // feature tag. An existing value is kept and gets the tag added as a further parameter.
  const std::string value = now ? std::string(now) + ";" + tag : "*;" + tag;
  component->SetHeader("Accept-Contact", value.c_str(), 0);
}

void RcsFtSession::SetUserAgentHeader(CommonComponentsBase* component) {
  if (!component || m_eSessionType != SESSION_TYPE_CPM_FT) return;
  // In SIP a response names its software in Server and a request in User-Agent. An existing header
  // is removed first, so the value set here does not stand next to an older one.
  const bool answering = IsRequestHandler(component);
  const char* name = answering ? "Server" : "User-Agent";
  if (component->GetHeaderValue(name, 0, 0)) component->RemoveHeader(name, 0);
  component->SetHeader(name, answering ? kServer : kUserAgent, 0);
}

void RcsFtSession::SetCpmIdHeaders(CommonComponentsBase* component) {
  if (!component || m_eSessionType != SESSION_TYPE_CPM_FT) return;
  const KRCS_ID_HEADER_INFO& ids = m_strSessionInfo.sIDHeaderInfo;
  if (ids.pContributionID) component->AddHeader("Contribution-ID", ids.pContributionID, 0);
  if (ids.pConversationID) component->AddHeader("Conversation-ID", ids.pConversationID, 0);
}

void RcsFtSession::UpdateContactHeader(CommonComponentsBase* component) {
  if (!component) return;
  std::string tags = m_eSessionType == SESSION_TYPE_CPM_FT ? kContactTag : std::string();
  if (m_pLocalPublicGruu && m_pLocalPublicGruu[0]) {
    // A GRUU is the Contact's URI (RFC 5627), not one of its parameters.
    std::string contact = std::string("<") + m_pLocalPublicGruu + ">" + (tags.empty() ? "" : ";" + tags);
    component->SetHeader("Contact", contact.c_str(), 0);
    return;
  }
  if (m_pLocalSipInstance) tags += (tags.empty() ? "" : ";") + std::string(m_pLocalSipInstance);
  // Happens for a session that is not CPM and has no instance parameter. The Contact then stays as
  // the SIP service made it.
  if (tags.empty()) return;
  const char* contact = component->GetHeaderValue("Contact", 0, 0);
  const std::string value = contact ? std::string(contact) + ";" + tags : tags;
  component->SetHeader("Contact", value.c_str(), 0);
}

// Takes the peer's answer to an outgoing INVITE: first the connection role, then the file range,
// which fixes where the transfer starts. Role, offset and remaining size change only after every
// check has passed.
int RcsFtSession::HandleSdpReceived(char* sdp) {
  // A bad answer ends the transfer with BYE (the base's rule for 0).
  if (!sdp || ParseSdpBody(sdp) != 1) return 0;
  const dmx_app_sdp_media_line_type* line = m_pRemoteSdpContainer->mlines.media_array;
  const uint8_t answered = line->setup.present ? line->setup.role : static_cast<uint8_t>(DMX_SDP_SETUP_NOT_SET);
  // The peer's setup line is read against an offer of active. The result says whether this side
  // opens the TCP connection or waits for it, which the connected state acts on.
  uint32_t active = 0;
  if (IMSSdpOfferorRole(DMX_SDP_SETUP_ACTIVE, answered, &active) != 1) return 0;
  const dmx_app_sdp_file_attr_type& f = line->message_attr.file_attr;
  const uint64_t size = m_MsrpIsSend ? mFileInfo.GetFileLength() : mFileInfo.GetFileTotalSize();
  // No a=file-range is the whole file; a range from 0 is refused.
  const bool ranged = f.start_offset != 0 || f.end_offset != 0;
  // For a file of 1000 bytes, no range gives 1 to 1000. A start of 401 without an end gives 401 to
  // 1000. An empty file without a range gives 1 to 0, which is the form CheckRange expects for it.
  uint64_t start = ranged ? f.start_offset : 1;
  uint64_t end = ranged && f.end_offset ? f.end_offset : size;
  // A receiver may answer from less than was offered (its partial holds
  // less than the sender thought): the sender has the whole file and sends
  // from where the answer says.
  if (CheckRange(start, end, size) != 1) {
    FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the answer's file range does not fit the file");
    return 0;
  }
  m_bIsTcpActive = active;
  // The range counts from 1 and the offset from 0: a range from 401 gives offset 400, and 600 of
  // 1000 bytes remain.
  const uint32_t offset = static_cast<uint32_t>(start - 1);
  mFileInfo.SetStartoffset(offset);
  if (m_pContentInfo && m_pContentInfo->pFileInfo) {
    m_pContentInfo->pFileInfo->iStartOffset = offset;
    m_pContentInfo->iTotalSizeRemaining = static_cast<uint32_t>(size - offset);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Incoming

void RcsFtSession::SetRemoteUri(const char* uri) {
  if (!uri) return;
  __free(m_pRemoteUri);
  m_pRemoteUri = Dup(uri);
}

void RcsFtSession::RefuseIncoming(int status) {
  // An INVITE takes one final answer. If it has had it, or the session is not answering an INVITE
  // at all, the status is dropped and the session only ends.
  if (m_bFinalSent || !IsRequestHandler(m_pComponent)) {
    Move(eIMS_SESSION_MEV_FORCED_END);
    return;
  }
  m_bFinalSent = true;
  SendResponse(static_cast<RequestHandler*>(m_pComponent), status, 0);
  Move(eIMS_SESSION_MEV_FORCED_END);
}

// The INVITE's identity and ids: 0 read, or the status to refuse it with.
int RcsFtSession::ReadIncoming(CommonComponentsBase* c) {
  const char* contribution = c->GetHeaderValue("Contribution-ID", 0, 0);
  const char* conversation = c->GetHeaderValue("Conversation-ID", 0, 0);
  const char* reply = c->GetHeaderValue("Reply-Contribution-ID", 0, 0);
  const char* subject = c->GetHeaderValue("Subject", 0, 0);
  const char* from = c->GetHeaderValue("From", 0, 0);
  // Both ids are required of a CPM transfer alone; the other types may come without them. They are
  // checked before they are stored because SetCpmIdHeaders later writes them into answers.
  if (m_eSessionType == SESSION_TYPE_CPM_FT &&
      (!IMSIsUsableId(contribution, kIdMax) || !IMSIsUsableId(conversation, kIdMax)))
    return 480;
  if ((reply && !IMSIsUsableId(reply, kIdMax)) || !from) return 480;
  // The asserted caller (the From in direct mode); the Contact names a
  // device, never the party.
  const std::string uri = RcsFtAssertedSender(c, m_pSingoConfig);
  if (uri.empty()) return 480;
  SetRemoteUri(uri.c_str());
  // Only direct mode needs the Contact. One that is missing, too long or unusable is passed over
  // and the transfer is still offered.
  if (m_pSingoConfig && m_pSingoConfig->IsDirectMode()) {
    const std::string contact = IMSUriOfNameAddr(c->GetHeaderValue("Contact", 0, 0), kText);
    if (!contact.empty() && contact.size() < kText && IMSIsUsableRemoteUri(contact.c_str()))
      __strlcpy(m_szPeerContact, contact.c_str(), sizeof m_szPeerContact);
  }
  KRCS_SESSION_INFO& s = m_strSessionInfo;
  s.pSessionHandle = m_pHandle;
  s.eSessionState = 2;
  s.bIsDeliveryReportEnabled = s.bIsFtSupported = s.bIsFtThumbSupported = 1;
  s.sIDHeaderInfo.pContributionID = Dup(contribution);
  s.sIDHeaderInfo.pConversationID = Dup(conversation);
  s.sIDHeaderInfo.pInReplyToContributionID = Dup(reply);
  // An unusable subject is left out instead of refusing the INVITE, since it is only shown text.
  // The same holds for the display name below.
  if (subject && !IMSHasControl(subject)) s.pSubject = Dup(subject);
  s.pParticipantList = krcs_records::AllocZeroedArray<KRCS_PARTICIPANT>(1);
  if (!s.pParticipantList || !m_pRemoteUri) return 500;
  // The length follows the allocation, so the destructor's count fits the list on both failure
  // paths here.
  s.iParticipantListLen = 1;
  s.pParticipantList[0].pURI = Dup(m_pRemoteUri);
  s.pParticipantList[0].pDisplayName = IMSHasControl(from) ? nullptr : Dup(from);
  s.pParticipantList[0].participantState = 2;
  if (!s.pParticipantList[0].pURI) return 500;
  return 0;
}

// The INVITE's body: 0 usable; else the status to refuse it with.
int RcsFtSession::ReadBody() {
  const char* type = m_pComponent->GetHeaderValue("Content-Type", 0, 0);
  const unsigned length = m_pComponent->GetBodyLength(0);
  if (!type || length == 0) return 480;
  // A multipart body may hold several parts and so may be larger than one part: the limit is 16
  // times 65536, or 1048576 bytes. It is tested before memory is taken for the length the peer
  // sent.
  if (length > 16 * kMaxBody) return 480;
  auto* body = static_cast<char*>(__malloc(length + 1));
  if (!body) return 500;
  // The zeros leave a terminator behind the body even when fewer bytes are copied, and the SDP is
  // parsed as a NUL-terminated text.
  memset(body, 0, length + 1);
  m_pComponent->GetBody(body, length + 1, 0);
  int refusal = 480;
  // Multipart has to be tested before SDP. A multipart/related header usually names its root in
  // type="application/sdp", as the INVITE built in this file does, so the SDP test would match it
  // as well and the whole body would be parsed as SDP.
  if (ContainsNoCase(type, "multipart/mixed") || ContainsNoCase(type, "multipart/related")) {
    refusal = HandleMultipartMessage(body, length, type);
  } else if (ContainsNoCase(type, "application/sdp")) {
    // An SDP-only offer that cannot be read gets its 488 like any other.
    refusal = length <= kMaxBody && ParseSdpBody(body) == 1 && ParseFileInfoFromSDPContainer() == 1 ? 0 : 488;
  }
  __free(body);
  return refusal;
}

int RcsFtSession::HandleIncomingSession(SipSessionEvent* event, void* handle) {
  CommonComponentsBase* c = event ? event->GetComponent() : nullptr;
  if (!IsRequestHandler(c)) return 0;
  // Dialog, handle and role are set before anything is checked, because RefuseIncoming answers on
  // this dialog and the delete event posted at the end carries this handle.
  m_pComponent = c;
  m_pHandle = handle;
  m_bAnswering = true;
  auto* handler = static_cast<RequestHandler*>(c);
  UpdateSessionTimerConfigParms(1, handler);
  SetRecepientDeviceId();
  if (!m_pComponent) return 0;  // no Contact: refused by the base
  Move(ZUE_SIP_SESSION_INCOMING_EV);
  // On the shared processor the dialog's later events find the session by
  // its Call-ID.
  if (m_pSipSvcMgrRef) {
    // Registered before the INVITE is read, so even a refused transfer has its route until the
    // destructor removes it. Without a Call-ID no later event could be matched to the session,
    // hence the 500.
    const char* callId = c->GetHeaderValue("Call-ID", 0, 0);
    if (!callId || m_pSipSvcMgrRef->SetSipListener(callId, this) != 1) {
      RefuseIncoming(500);
      return 0;
    }
  }
  int refusal = ReadIncoming(c);
  if (refusal == 0) refusal = ReadBody();
  if (refusal != 0) {
    FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> incoming transfer refused [%d]", refusal);
    RefuseIncoming(refusal);
    return 0;
  }
  // The ringing answer goes out once identity, ids, body and file description have all been read.
  // Every failure above has given its final answer instead, so the peer does not see ringing for
  // an unusable offer.
  SendResponse(handler, 180, 0);
  return 1;
}

void RcsFtSession::Reject() {
  if (!IsRequestHandler(m_pComponent)) return;
  // A connected dialog has had its 200, so it can only be ended by Terminate. Before that the
  // INVITE is still open and gets 486.
  if (GetSessionState() == IMS_RCS_SESSION_CONNECTED) {
    Terminate();
    return;
  }
  RefuseIncoming(486);
}

int RcsFtSession::RcsFtSession_RejectSession(void* requestUserData) {
  m_pUserData = requestUserData;
  bool done = false;
  if (IsRequestHandler(m_pComponent) && GetSessionState() == IMS_RCS_SESSION_PENDING && !m_bFinalSent) {
    auto* handler = static_cast<RequestHandler*>(m_pComponent);
    // Set before the 603 is tried, so a failed send is not followed by a different final answer
    // from another path.
    m_bFinalSent = true;
    // The response is built by hand because it carries the Server and id headers, which have to go
    // in between its creation and its sending. Note the two conventions: InitResponse succeeds
    // with 0, ZuSendMessage with 1.
    if (handler->InitResponse(603) == 0) {
      SetUserAgentHeader(handler);
      SetCpmIdHeaders(handler);
      done = handler->ZuSendMessage() == 1;
    }
    // The host hears the result of its request before the session ends, while the handle still
    // names a session that is not on its way out.
    Report(KRCS_REQ_ID_FT_REJECT, done);
    Move(eIMS_SESSION_MEV_FORCED_END);
    return done ? 0 : 1;
  }
  Report(KRCS_REQ_ID_FT_REJECT, false);
  return 1;
}

int RcsFtSession::CancelSession(void* requestUserData) {
  m_pUserData = requestUserData;
  // The cancel is queued and carried out later on the same task, so it does not tear the session
  // down inside the host's call. The 1 returned says nothing about success; that arrives as a
  // request status.
  PostToSelf(FT_SESSION_STATE_EV_USER_TERMINATE);
  return 1;
}

void RcsFtSession::CancelUserTerminate() {
  if (!m_pComponent) {
    Report(KRCS_REQ_ID_FT_CANCEL, false);
    return;
  }
  // Set before the dialog is ended, because the terminated state reads it to decide whether the
  // host still needs to be told of the close.
  m_bDisablePopup = 1;
  bool done = true;
  const bool answering = IsRequestHandler(m_pComponent);
  switch (GetSessionState()) {
    case IMS_RCS_SESSION_INIT:
    case IMS_RCS_SESSION_PENDING:
      if (answering) {
        // The offer gets its final answer: a handler only closed would
        // leave the caller waiting and the session pending.
        m_bFinalSent = true;
        Terminate();  // 486, end
      } else if (GetSessionState() == IMS_RCS_SESSION_PENDING) {
        // A pending INVITE of this side is withdrawn with a cancel. In the initial state there is
        // none to withdraw, so the session is just ended.
        CancelOutgoingSession();
      } else {
        Terminate();
      }
      break;
    case IMS_RCS_SESSION_CONNECTED:
      // The channel is told of the cancel while the dialog is still up, before Terminate takes the
      // dialog down.
      if (m_pMediaTrans) m_pMediaTrans->RCSMedia_Cancel(nullptr);
      Terminate();
      break;
    default:
      // The session is already ending or has ended, so there is nothing left to cancel and the
      // host gets a failure.
      done = false;
      break;
  }
  Report(KRCS_REQ_ID_FT_CANCEL, done);
}

// ---------------------------------------------------------------------------
// Accept

int RcsFtSession::SendAccept(const char* sdp) {
  IMSHeaderList headers;
  bool listed = true;
  // The nodes point to the caller's text without copying it, which works because the constants and
  // the session's ids outlive the call below. A missing or empty value leaves its header out. If a
  // node cannot be made, no answer is sent.
  auto add = [&](const char* name, const char* value) {
    if (!value || !value[0]) return;
    IMSHeaderNode* node = headers.AddHeaderNode();
    if (!node) {
      listed = false;
      return;
    }
    node->pName = const_cast<char*>(name);
    node->pValue = const_cast<char*>(value);
  };
  add("Content-Type", "application/sdp");
  if (m_eSessionType == SESSION_TYPE_CPM_FT) {
    add("Server", kServer);
    add("Contribution-ID", m_strSessionInfo.sIDHeaderInfo.pContributionID);
    add("Conversation-ID", m_strSessionInfo.sIDHeaderInfo.pConversationID);
  }
  if (!listed) return 0;
  return AcceptIncomingSession(const_cast<char*>(sdp), &headers);
}

int RcsFtSession::RcsFtSession_AcceptSession(void* requestUserData, char* downloadPath) {
  m_pUserData = requestUserData;
  // An accept counts only while the offer is pending, unanswered and not withdrawn, with its file
  // description and SDP at hand. Anything else is reported as failed and leaves the session as it
  // is.
  if (!IsRequestHandler(m_pComponent) || GetSessionState() != IMS_RCS_SESSION_PENDING || m_bFinalSent ||
      m_bCancelled || !m_pContentInfo || !m_pContentInfo->pFileInfo || !m_pRemoteSdpContainer) {
    Report(KRCS_REQ_ID_FT_ACCEPT, false);
    return 1;
  }
  const char* dir = downloadPath && downloadPath[0] ? downloadPath : RCSMediaMsrp::kDefaultDownloadPath;
  KRCS_FILE* file = m_pContentInfo->pFileInfo;
  uint32_t offset = 0;
  bool resume = false;
  char* name = nullptr;
  if (m_MsrpIsSend) {
    // The peer asks for a file of ours by its plain name, in this directory.
    name = Dup(file->pFileName);
    // The peer chose this name, so a symbolic link is not followed: the file has to lie under that
    // name in the directory itself.
    if (!name || mFileInfo.Open(dir, name, OPEN_READ_BINARY, ZU_IO_OPT_NOFOLLOW) != 0) {
      __free(name);
      FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the asked-for file is not here");
      RefuseIncoming(486);
      Report(KRCS_REQ_ID_FT_ACCEPT, false);
      return 1;
    }
    mFileInfo.Close();
    // An offset past the end of the file falls back to the whole file: asked for 1500 of a
    // 1000-byte file, this side answers from the start.
    offset = mFileInfo.GetStartoffset() <= mFileInfo.GetFileLength() ? mFileInfo.GetStartoffset() : 0;
  } else {
    // Nothing on disk was touched before the accept. The file is received
    // under the reduced name; a partial of that name in this directory
    // that is shorter than the file is continued when the peer offered a
    // resume, otherwise the receive starts afresh.
    std::string fallback = std::string("file-") + std::string(m_szTransferId, strnlen(m_szTransferId, 8));
    // The reduced name may differ from the one offered. The fallback covers a name of which
    // nothing usable is left and takes up to eight characters of the transfer id.
    name = FT_FILEService::ReduceReceivedName(file->pFileName, fallback.c_str());
    if (!name) {
      RefuseIncoming(486);
      Report(KRCS_REQ_ID_FT_ACCEPT, false);
      return 1;
    }
    const uint32_t total = m_pContentInfo->iTotalSize;
    if (file->iStartOffset > 0) {
      char* temp = RCSMediaMsrp::TemporaryName(name);
      const uint32_t partial = temp ? FT_FILEService::GetFileSizeInDisk(dir, temp, ZU_IO_OPT_NOFOLLOW) : 0;
      __free(temp);
      // This side's own partial decides, not the offset the peer offered. With a file of 1000
      // bytes, an offer from offset 400 and a partial of 300, the offset becomes 300. A partial of
      // 0 or of 1000 bytes and more leads to a fresh receive from 0.
      if (partial > 0 && partial < total) {
        offset = partial;
        resume = true;
      }
    }
    mFileInfo.SetFileName(name);
    mFileInfo.SetFilePath(dir);
  }
  mFileInfo.SetStartoffset(offset);
  // The copies are made before the old texts are freed, so a failed allocation leaves the record
  // intact. The failure itself is caught below, before the answer is used.
  char* dirCopy = __strdup(dir);
  if (dirCopy) {
    __free(file->pFilePath);
    file->pFilePath = dirCopy;
  }
  char* nameCopy = __strdup(name);
  if (nameCopy) {
    __free(file->pFileName);
    file->pFileName = nameCopy;
  }
  file->iStartOffset = offset;
  const uint32_t size = m_MsrpIsSend ? mFileInfo.GetFileLength() : m_pContentInfo->iTotalSize;
  // The offset is limited to the size so that the unsigned subtraction cannot wrap. Offset 300 of
  // 1000 leaves 700.
  m_pContentInfo->iTotalSizeRemaining = size - (offset <= size ? offset : size);
  // Built only now, after the start offset was settled, because the answer tells the peer where
  // the transfer begins.
  dmx_app_sdp_container_type* answer = GenerateContainer_fromRemote(0);
  char* sdp = GenerateSdpBodyFromContainer(answer);
  bool ok = sdp && dirCopy && nameCopy;
  if (ok) {
    IMSSdpReleaseContainer(m_pLocalSdpContainer);
    m_pLocalSdpContainer = answer;
    // The session owns the record from here on. Clearing the local pointer makes the release
    // further down apply only to an answer that was not taken over.
    answer = nullptr;
    // The listening end opens before its 200, so the peer's connection
    // finds it; the file it writes must start where the answer says. The
    // connecting end opens once the dialog is up.
    m_bResume = resume;
    if (!m_bIsTcpActive) ok = RcsFtSession_CreateMSRPSession() == 1;
  }
  IMSSdpReleaseContainer(answer);
  __free(name);
  if (!ok) {
    __free(sdp);
    // A channel opened above is dropped before the refusal, so nothing keeps listening for a
    // transfer that the peer is told will not happen.
    ReleaseMedia();
    RefuseIncoming(486);
    Report(KRCS_REQ_ID_FT_ACCEPT, false);
    return 1;
  }
  // Set before sending: if the 200 fails, the session is moved straight to its end without trying
  // a second final answer.
  m_bFinalSent = true;
  const int sent = SendAccept(sdp);
  __free(sdp);
  if (sent != 1) {
    FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the 200 did not go out: the transfer ends");
    ReleaseMedia();
    Move(eIMS_SESSION_MEV_FORCED_END);
  }
  Report(KRCS_REQ_ID_FT_ACCEPT, sent == 1);
  return sent == 1 ? 0 : 1;
}
