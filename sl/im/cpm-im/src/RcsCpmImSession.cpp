// The CPM chat session: life cycle, states, the host's requests, the
// INVITE out and in, and the error report. The SDP and the MSRP channel are
// in RcsCpmImSessionMedia.cpp.
#include "RcsCpmImSession.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "CPIMParser.h"
#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSEvent.h"
#include "IMSMemTrack.h"
#include "IMSSipText.h"
#include "KRCSCommonUtils.h"
#include "KRCSConfigTypes.h"
#include "KRCSRecordHelpers.h"
#include "RcsChatText.h"
#include "RcsImImdnParser.h"
#include "RcsImConferenceInfo.h"
#include "RcsImIsComposing.h"
#include "RcsImResourceListParser.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "vanplat.h"

// Runs one chat dialog from set-up to its end, for either side. SessionInit comes first. An
// outgoing chat then goes through HandleOutGoingSession, which checks the configuration, opens a
// service and lets StartImSession send the INVITE, while an incoming one goes through
// HandleIncomingSession, which rings, reads the body and asks the manager for a verdict. Base
// state changes arrive in UpdateSessionState, which starts the channel, informs manager and host,
// and finishes through EndSession. m_pComponent is the current dialog, and m_bFinalSent keeps an
// incoming INVITE from getting a second final answer.
#define CPM_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

using krcs_records::AllocZeroed;

namespace {

using chattext::ContainsNoCase;
using chattext::DisplayNameOf;
using chattext::Dup;
using chattext::PartType;
using chattext::StartsWithNoCase;

constexpr unsigned kText = RcsCpmImSession::kTextSize;

// The quoted CPM ICSI and the feature tags built from it.
const std::string kQuotedIcsi = std::string("\"") + RcsCpmImSession::kCpmIcsi + "\"";
// A complete header value: the leading * stands for any URI, and the parameter narrows it to
// clients that carry this service tag. kContactTag lacks the * because it is appended to a Contact
// that has its own URI. Both are built from kQuotedIcsi, which must stay above them, since
// namespace-scope objects in one source file are initialised in the order they are defined.
const std::string kAcceptContact = "*;+g.3gpp.icsi-ref=" + kQuotedIcsi;
const std::string kContactTag = "+g.3gpp.icsi-ref=" + kQuotedIcsi;

// An identifier header as it may be kept (at most kIdMax characters).
bool IdUsable(const char* value) { return IMSIsUsableId(value, RcsCpmImSession::kIdMax); }
std::string UriOf(const char* value) { return IMSUriOfNameAddr(value, kText); }

// The length type of the CPIM reader's content accessor.
template <class T>
struct FirstArgOf;
template <class R, class C, class A>
struct FirstArgOf<R (C::*)(A*, int)> {
  using type = A;
};
using CpimLength = FirstArgOf<decltype(&CPIMParser::GetMimeContentAtIndex)>::type;

}  // namespace

RcsCpmImSessionEvent::~RcsCpmImSessionEvent() = default;

// ---------------------------------------------------------------------------
// Life

RcsCpmImSession::RcsCpmImSession(RcsImSessionListener* manager) : m_pSessionObjListener(manager) {}

RcsCpmImSession::~RcsCpmImSession() {
  // A session deleted while its dialog lives (the manager's clean-up) lets
  // go of its platform objects first, so nothing calls back into it.
  if (m_pMediaTrans) {
    m_pMediaTrans->RCSMedia_Close();
    IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pMediaTrans);
  }
  EndSubscription();
  // When the chat ended in the normal way EndSession has already called this, so it runs here a
  // second time and must cope with a dialog that is gone. The same holds for EndSubscription
  // above.
  ReleaseComponent();
  KRCS_FreeSessionCreationInfo(m_pSessionCreationInfo);
  __free(m_pRemoteUri);
  __free(m_pOldContribId);
  __free(m_pFirstMessageId);
  // Usually empty by now, since HandleIncomingSession releases the message after the verdict. It
  // still matters for a session that is deleted before it gets that far.
  ReleaseFirstMessage();
  if (m_pIncomingContactInfo) {
    __free(m_pIncomingContactInfo->pReferredBy);
    __free(m_pIncomingContactInfo->pAssertedIdentity);
    __free(m_pIncomingContactInfo->pFrom);
    __free(m_pIncomingContactInfo->pIMDNRecordRoute);
    __free(m_pIncomingContactInfo->pDeviceID);
    __free(m_pIncomingContactInfo->pOriginalTo);
    __free(m_pIncomingContactInfo);
  }
  ReleaseSdp(m_pLocalSdpContainer);
  ReleaseSdp(m_pRemoteSdpContainer);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pCpimParser);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pImdnParser);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pImIsComposing);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pResourceListParser);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pRcsImConferenceInfoParser);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pRemoteContactList);
  __free(m_SubscribeUri);
  __free(m_pImdnRoute);
}

// The order matters: storage, then the INVITE's headers, then the base, then the manager's
// consent, then the media object. A return of 0 at a later step leaves what was already allocated
// in the members, and the destructor frees it when the manager deletes the session.
int RcsCpmImSession::SessionInit(RequestProcessor* processor, IMSConfigMgr* config, IMSDevice* device,
                                 ZuMsrpSessionManager* msrp, SipSessionEvent* incoming) {
  if (!processor || !config || !device || !msrp) return 0;
  // Both blocks have to exist before the headers are read: RetriveSipHeadersFromIncomingReq writes
  // the identifiers into the creation record, and SetRemoteUri does nothing when either block is
  // absent.
  m_pSessionCreationInfo = AllocZeroed<KRCS_SESSION_CREATION_INFO>();
  m_pRemoteUri = static_cast<char*>(__malloc(kText));
  if (!m_pSessionCreationInfo || !m_pRemoteUri) return 0;
  memset(m_pRemoteUri, 0, kText);
  m_pRequestProcessorRef = processor;
  m_pConfigMgr = config;
  m_pDeviceRef = device;
  if (incoming) {
    int refusal = RetriveSipHeadersFromIncomingReq(incoming);
    if (refusal != 0) {
      // No session comes of it: the one answer, and the manager deletes us.
      CommonComponentsBase* c = incoming->GetComponent();
      if (IsRequestHandler(c)) {
        auto* handler = static_cast<RequestHandler*>(c);
        // The response is sent only if it could be initialised, but the handler is closed in both
        // cases, because no later step of this session will do it.
        if (handler->InitResponse(refusal) == 0) handler->ZuSendMessage();
        handler->Close();
      }
      m_bFinalSent = true;
      // The header reader may have stored the handler before it failed, for example when no remote
      // URI was kept. It is closed now, so the pointer is cleared to keep the destructor's
      // ReleaseComponent away from it.
      m_pComponent = nullptr;
      return 0;
    }
  }
  if (SessionBaseInit(this) != 1) return 0;
  m_pSingoConfig = SingoConfig::GetInstance();
  if (!m_pSingoConfig) return 0;
  char* deviceId = nullptr;
  GetOriginatorDeviceId(&deviceId);
  __free(deviceId);
  // The manager must both agree and give the session a handle through SetSessionHandle. The handle
  // is what host callbacks and the ended event carry, so a session without one could not be named
  // to anybody and is given up here.
  if (m_pSessionObjListener->HandleSessionObjEvent(IM_SESSION_INIT, this) == 0 || !m_pSessionHandle) {
    // An outgoing session has no dialog at this point and fails silently on the wire. An incoming
    // INVITE is still waiting for its answer, so it gets 488 before the manager deletes the
    // session.
    if (IsRequestHandler(m_pComponent)) {
      m_bFinalSent = true;
      SendResponse(static_cast<RequestHandler*>(m_pComponent), 488, 1);
    }
    return 0;
  }
  if (!m_pMediaTrans) m_pMediaTrans = IMS_NEW(TYMEMLOG_CAT_IM, RCSMediaMsrp);
  return m_pMediaTrans ? 1 : 0;
}

// ---------------------------------------------------------------------------
// States

void RcsCpmImSession::UpdateSessionState(int state) {
  switch (state) {
    case IMS_RCS_SESSION_INIT:
      m_eChatState = 1;
      break;
    case IMS_RCS_SESSION_PENDING:
      m_eChatState = 2;
      break;
    case IMS_RCS_SESSION_CONNECTED: {
      m_eChatState = 3;
      // Only the side that opens the MSRP connection starts its channel here. The passive side
      // began listening in rcsCpmImSession_UserAcceptIncomingSession before its 200, and
      // m_bMsrpStarted keeps a channel that is already up from being started again.
      if (m_MsrpIsSend == 1 && !m_bMsrpStarted && StartMsrp() != 1) {
        // Without its channel the chat cannot carry anything: told and ended.
        NotifySessionError(2);
        CloseSession();
        return;
      }
      const uint32_t type = GetSessionType();
      const bool group = type == KRCS_SESSION_TYPE_GROUP_CHAT || type == KRCS_SESSION_TYPE_GROUP_CHAT_EXTEND;
      // A group chat replaces the chat it grew from before the host hears it up.
      if (group) m_pSessionObjListener->HandleSessionObjEvent(IM_SESSION_GROUP_ESTABLISHED, this);
      // The host is called synchronously and may close the chat from inside this callback. That is
      // why the group subscription below looks at m_eChatState again instead of relying on the 3
      // set at the top of this case.
      if (m_pImSessionListener && m_pImSessionListener->pHandleSessionEstablishFn && m_pSessionHandle)
        m_pImSessionListener->pHandleSessionEstablishFn(m_pSessionHandle, m_ListenterHandleRef);
      // A rejoin (type 4) subscribes to nothing.
      if (group && m_eChatState == 3) StartSubsribeService();
      m_pSessionObjListener->HandleSessionObjEvent(IM_SESSION_CONNECTED, this);
      break;
    }
    case IMS_RCS_SESSION_TERMINATING:
      break;
    case IMS_RCS_SESSION_TERMINATED:
      m_eChatState = 4;
      // Ends with or without a host listener, so the manager never keeps a
      // finished session. The host hears it last: a host that stops the
      // service at once then finds the session's deletion queued before
      // its stop, and nothing of the session is left behind.
      m_pSessionObjListener->HandleSessionObjEvent(IM_SESSION_TERMINATED, this);
      // Texts still waiting for the peer's answer are refused now, so the host gets a status for
      // each of them before it hears that the session is closed.
      FailHeldTexts();
      if (m_pMediaTrans) m_pMediaTrans->RCSMedia_Close();
      // This posts the ended event but does not delete anything, so the handle and the listener
      // may still be read for the host callback that follows.
      EndSession();
      if (m_pImSessionListener && m_pImSessionListener->pHandleSessionClosed)
        m_pImSessionListener->pHandleSessionClosed(m_pSessionHandle, m_ListenterHandleRef);
      break;
    default:
      // A value beyond TERMINATED gives chat state 0, which is outside the normal range of 1 to 4.
      // Any other unlisted value leaves the chat state unchanged.
      if (state > IMS_RCS_SESSION_TERMINATED) m_eChatState = 0;
      break;
  }
}

// Ends the chat by whichever route its dialog allows. An incoming INVITE that is still open needs
// care, because closing it counts as its one final answer; a session without a dialog has nothing
// to send and just drives the state machine to its end.
void RcsCpmImSession::CloseSession() {
  if (IsRequestHandler(m_pComponent) && GetSessionState() <= IMS_RCS_SESSION_PENDING) {
    if (m_bFinalSent) {
      // Answered already: nothing more goes out, the session just ends.
      Move(eIMS_SESSION_MEV_FORCED_END);
      return;
    }
    // Set before Terminate, so a RefuseIncoming or a host request that comes in while the session
    // is closing sees the INVITE as answered.
    m_bFinalSent = true;
  }
  if (!m_pComponent) {
    Move(eIMS_SESSION_MEV_FORCED_END);
    return;
  }
  Terminate();
}

void RcsCpmImSession::EndSession() {
  // Makes a repeated call harmless: the manager deletes the session when the ended event arrives,
  // so a second event would refer to a session that no longer exists.
  if (m_bEnded) return;
  m_bEnded = true;
  EndSubscription();
  ReleaseComponent();
  SendPostEventToSvcMgr(RCS_IM_SESSION_EVT_ENDED);
}

// Lets go of the dialog: the outgoing INVITE's service is detached, closed
// and deleted, an incoming INVITE's handler closed. The base is told first
// by clearing the pointer, so nothing reaches a deleted object.
void RcsCpmImSession::ReleaseComponent() { ReleaseDialog(m_pOwnService, TYMEMLOG_CAT_IM); }

void RcsCpmImSession::SendPostEventToSvcMgr(RCS_IM_SESSION_EVT_ID id) {
  // Posted instead of called directly, because the manager deletes the session on this event while
  // the caller is still running inside one of the session's own methods. The event carries the
  // session handle as its parameter, not the object's address.
  auto* ev = IMS_NEW(TYMEMLOG_CAT_CORE, RcsCpmImSessionEvent, eIMS_EVT_TYPE_IM_SESSION, id, m_pSessionHandle);
  if (!ev) {
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> no memory for the ended event");
    return;
  }
  IMSEventBase::IMS_PostEvent(m_pSessionObjListener, ev);
}

int RcsCpmImSession::IMS_EventHandler(IMSEvent*) { return 0; }

// Passes the peer's CANCEL on to the host and nothing more. No answer is sent and no state is
// changed in this method.
void RcsCpmImSession::HandleIncomingSessionCancel() {
  if (m_pImSessionListener && m_pImSessionListener->pHandleSessionCanceledFn)
    m_pImSessionListener->pHandleSessionCanceledFn(m_pSessionHandle, m_ListenterHandleRef);
}

// ---------------------------------------------------------------------------
// Host listener, request status, error report

void RcsCpmImSession::AddSessionListener(KRCS_IM_SESSION_LISTENER* table, void* userData) {
  m_pImSessionListener = table;
  // Clearing with a NULL table leaves the old user data in place. The callbacks here test the
  // table before they use it, so the stale value is not handed out.
  if (table) m_ListenterHandleRef = userData;
}

int RcsCpmImSession::RemoveSessionListener(KRCS_IM_SESSION_LISTENER* table) {
  // The caller must name the table that is registered now. A late removal of a table that has
  // since been replaced returns 1 and leaves the new listener alone.
  if (!table || table != m_pImSessionListener) return 1;
  m_pImSessionListener = nullptr;
  m_ListenterHandleRef = nullptr;
  return 0;
}

void RcsCpmImSession::HandleSessionRequestStatus(const char* messageId, KRCS_REQ_ID request,
                                                 void* requestUserData, KRCS_STATUSCODE status) {
  if (!m_pImSessionListener || !m_pImSessionListener->pHandleSessionReqStatusFn) return;
  // This record and the status below live on the stack, and pIDHeaderInfo points into the
  // session's own record. The host may therefore read them only during the callback and has to
  // copy what it wants to keep.
  KRCS_IMDN_REQ_INFO imdn{const_cast<char*>(messageId), nullptr, 0};
  KRCS_REQ_STATUS st{};
  st.eRequestId = request;
  st.eStatusCode = status;
  st.pIDHeaderInfo = m_pSessionCreationInfo ? &m_pSessionCreationInfo->sIDHeaderInfo : nullptr;
  st.iMode = KRCS_REQ_MODE_CPM_CHAT;
  st.pIMDNReqInfo = messageId ? &imdn : nullptr;
  st.pRequestUserData = requestUserData;
  m_pImSessionListener->pHandleSessionReqStatusFn(m_pSessionHandle, m_ListenterHandleRef, &st);
}

void RcsCpmImSession::Report(KRCS_REQ_ID request, void* requestUserData, bool done) {
  HandleSessionRequestStatus(nullptr, request, requestUserData, done ? KRCS_SUCCESS : KRCS_FAILURE);
}

// Builds one text from the status number, the Reason header, a bar, a hint and the Warning header.
// For example, 403 in operation mode 2 with no Reason and a Warning of "122 x" gives
// "403|reinitiate the group chat122 x". Text beyond the buffer is cut.
void RcsCpmImSession::NotifySessionError(unsigned statusCode) {
  char text[kText];
  snprintf(text, sizeof text, "%u", statusCode % 1000);
  // Errors found by ValidateConfigInputs are reported before any dialog exists, so there are no
  // headers to read and the text is just the number and the bar, such as "4|".
  const char* reason = m_pComponent ? m_pComponent->GetHeaderValue("Reason", 0, 0) : nullptr;
  const char* warning = m_pComponent ? m_pComponent->GetHeaderValue("Warning", 0, 0) : nullptr;
  if (reason) __strlcat(text, reason, sizeof text);
  __strlcat(text, "|", sizeof text);
  if (warning) {
    if (statusCode == 403 && m_pConfigMgr && m_pConfigMgr->GetOperationMode() == 2) {
      if (strstr(warning, "127"))
        __strlcat(text, "permanent error", sizeof text);
      else if (strstr(warning, "102"))
        __strlcat(text, "maximim participents reached", sizeof text);
      else if (strstr(warning, "122"))
        __strlcat(text, "reinitiate the group chat", sizeof text);
    }
    __strlcat(text, warning, sizeof text);
  }
  // SIP statuses are folded into the single code 8, and the real number survives at the start of
  // the text. Small codes such as 2, 4, 6 and 7 pass unchanged, while the configuration code 678
  // lies inside the range and so reaches the host as 8 with a text starting "678".
  unsigned code = statusCode >= 101 && statusCode <= 699 ? 8u : statusCode;
  CPM_LOG(ZU_LOG_NORMAL, "<RcsCpmImSession> error %u reported as %u", statusCode, code);
  if (m_pImSessionListener && m_pImSessionListener->pHandleIMErrorFn)
    m_pImSessionListener->pHandleIMErrorFn(m_pSessionHandle, m_ListenterHandleRef, 0, code, text);
}

// ---------------------------------------------------------------------------
// Reads

const char* RcsCpmImSession::GetSessionCallId() {
  return m_pComponent ? m_pComponent->GetHeaderValue("Call-ID", 0, 0) : nullptr;
}

const char* RcsCpmImSession::GetContributionId() const {
  return m_pSessionCreationInfo ? m_pSessionCreationInfo->sIDHeaderInfo.pContributionID : nullptr;
}

const char* RcsCpmImSession::GetConversationId() const {
  return m_pSessionCreationInfo ? m_pSessionCreationInfo->sIDHeaderInfo.pConversationID : nullptr;
}

uint32_t RcsCpmImSession::GetSessionType() const {
  return m_pSessionCreationInfo ? m_pSessionCreationInfo->eSessionType : 0;
}

// Builds the copy step by step and keeps ok as a running verdict. A failure at any step skips the
// later ones and ends in the one clean-up near the bottom, so the caller gets either a complete
// record or none, and *out is written only on success.
int RcsCpmImSession::rcsCpmImSession_GetSessionInfo(KRCS_SESSION_INFO** out) {
  if (!out) return 1;
  auto* info = AllocZeroed<KRCS_SESSION_INFO>();
  if (!info) return 1;
  bool ok = true;
  info->pSessionHandle = m_pSessionHandle;
  info->eSessionState = m_eChatState;
  info->eSessionType = GetSessionType();
  // Read from the flag kept since the INVITE arrived, not from the type of m_pComponent, because
  // the dialog is released when the session ends and the direction must still be right after that.
  info->bIsOutgoingSession = m_bAnswering ? 0 : 1;
  info->bIsDeliveryReportEnabled = 1;
  if (m_pSessionCreationInfo) {
    ok = KRCS_CopyIdHeaderInfo(&info->sIDHeaderInfo, &m_pSessionCreationInfo->sIDHeaderInfo) == 1 &&
         krcs_records::DupIfNotEmpty(&info->pSubject, m_pSessionCreationInfo->pSubject) &&
         krcs_records::DupIfNotEmpty(&info->pGroupName, m_pSessionCreationInfo->pGroupName);
  }
  if (ok && info->eSessionType == KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT && GetImRemoteContact()) {
    info->pParticipantList = krcs_records::AllocZeroedArray<KRCS_PARTICIPANT>(1);
    ok = info->pParticipantList != nullptr;
    if (ok) {
      // The entry is counted before its strings are copied, so if one of the copies fails, freeing
      // the record also covers what this entry already holds.
      info->iParticipantListLen = 1;
      info->pParticipantList[0].pURI = __strdup(m_pRemoteUri);
      // The asserted identity goes before the From header. An outgoing session has no contact
      // record, so its participant is listed by URI without a display name.
      const char* named = m_pIncomingContactInfo ? (m_pIncomingContactInfo->pAssertedIdentity
                                                        ? m_pIncomingContactInfo->pAssertedIdentity
                                                        : m_pIncomingContactInfo->pFrom)
                                                 : nullptr;
      std::string display = DisplayNameOf(named);
      if (!display.empty()) info->pParticipantList[0].pDisplayName = __strdup(display.c_str());
      ok = info->pParticipantList[0].pURI && (display.empty() || info->pParticipantList[0].pDisplayName);
    }
  }
  if (ok && info->eSessionType != KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT && m_pSessionCreationInfo) {
    // A group: its participants and its focus, as far as they are known.
    const KRCS_SESSION_CREATION_INFO& c = *m_pSessionCreationInfo;
    // A rejoin is described by its conference focus and not by a participant list, so it skips the
    // copy. For the other group types an unfilled list is no error, but a list that exists and
    // cannot be copied is.
    if (info->eSessionType != KRCS_SESSION_TYPE_GROUP_CHAT_REJOIN && c.pParticipantList && c.iParticipantListLen) {
      info->pParticipantList = KRCS_CopyParticipantList(c.pParticipantList, c.iParticipantListLen);
      info->iParticipantListLen = info->pParticipantList ? c.iParticipantListLen : 0;
      ok = info->pParticipantList != nullptr;
    }
    // The text returned here goes into the record without being duplicated and is freed with it.
    // Only when there is none does the focus from the creation record serve, as a copy.
    char* focus = getConferenceFocusId();
    info->pConferenceFocusURI = focus ? focus : (c.pConferenceFocusURI ? __strdup(c.pConferenceFocusURI) : nullptr);
    if (c.pConferenceFocusURI && !info->pConferenceFocusURI) ok = false;
  }
  if (!ok) {
    KRCS_FreeSessionInfo(info);
    return 1;
  }
  *out = info;
  return 0;
}

int RcsCpmImSession::rcsCpmImSession_FreeSessionInfo(void*, KRCS_SESSION_INFO* info) {
  if (!info) return 1;
  KRCS_FreeSessionInfo(info);
  return 0;
}

// ---------------------------------------------------------------------------
// Host requests

int RcsCpmImSession::rcsCpmImSession_CloseSession(void* requestUserData) {
  // Read before anything is done, since CloseSession may move the state and the report below has
  // to describe the request as it was judged.
  const int state = GetSessionState();
  bool allowed = m_pComponent && state >= IMS_RCS_SESSION_INIT && state <= IMS_RCS_SESSION_CONNECTED;
  if (allowed) CloseSession();
  Report(KRCS_REQ_ID_IM_CLOSE, requestUserData, allowed);
  return allowed ? 0 : 1;
}

int RcsCpmImSession::rcsCpmImSession_UserAcceptIncomingSession(void*, void* requestUserData) {
  // The INVITE must be incoming, still pending and not yet answered. The flag is needed besides
  // the state, because the state may still be PENDING after a 200 or a refusal has been sent.
  if (!IsRequestHandler(m_pComponent) || m_bFinalSent || GetSessionState() != IMS_RCS_SESSION_PENDING) {
    Report(KRCS_REQ_ID_IM_ACCEPT, requestUserData, false);
    return 1;
  }
  // The answer is generated before StartMsrp because it also replaces the local description that
  // the channel works with. An active side (m_MsrpIsSend 1) does not start its channel here but
  // once the session is CONNECTED.
  char* sdp = GenerateSdpBody(0);
  // The passive end listens before its 200, so the peer's connection finds it.
  bool media = sdp && (m_MsrpIsSend == 1 || StartMsrp() == 1);
  // Reached when no answer could be generated or when the passive side could not listen. The host
  // gets error 2 only in the second case, while the peer gets 488 in both and the session ends.
  if (!media) {
    __free(sdp);
    if (sdp) NotifySessionError(2);
    RefuseIncoming(488);
    Report(KRCS_REQ_ID_IM_ACCEPT, requestUserData, false);
    return 1;
  }
  IMSHeaderList headers;
  char acceptContact[kText] = {};
  bool listed = true;
  // The call stands to the left of &&, so a header is still tried after an earlier one has failed,
  // and listed stays false from the first failure on.
  auto add = [&](const char* name, const char* value) { listed = headers.AddIfPresent(name, value) && listed; };
  add("Content-Type", "application/sdp");
  const KRCS_ID_HEADER_INFO& ids = m_pSessionCreationInfo->sIDHeaderInfo;
  add("Contribution-ID", ids.pContributionID);
  add("Conversation-ID", ids.pConversationID);
  add("InReplyTo-Contribution-ID", ids.pInReplyToContributionID);
  if (m_pLocalSipInstance) {
    snprintf(acceptContact, sizeof acceptContact, "*;%s;require;explicit", m_pLocalSipInstance);
    add("Accept-Contact", acceptContact);
  }
  // Nothing has been sent and m_bFinalSent is still false, so the INVITE remains open and the host
  // can still reject it.
  if (!listed) {
    __free(sdp);
    Report(KRCS_REQ_ID_IM_ACCEPT, requestUserData, false);
    return 1;
  }
  // Marked before sending and left set when sending fails. The failure path then ends the session
  // through the state machine without trying another final answer.
  m_bFinalSent = true;
  int sent = AcceptIncomingSession(sdp, &headers);
  __free(sdp);
  if (sent != 1) {
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> the 200 did not go out: the session ends");
    Move(eIMS_SESSION_MEV_FORCED_END);
  }
  Report(KRCS_REQ_ID_IM_ACCEPT, requestUserData, sent == 1);
  return sent == 1 ? 0 : 1;
}

int RcsCpmImSession::rcsCpmImSession_RejectSession(void*, void* requestUserData) {
  bool done = false;
  if (IsRequestHandler(m_pComponent)) {
    const int state = GetSessionState();
    // An INVITE that was just accepted may still be PENDING. The flag then prevents a 486 from
    // following the 200, and the request is reported as failed.
    if (state == IMS_RCS_SESSION_PENDING && !m_bFinalSent) {
      m_bFinalSent = true;
      RejectIncomingSession();  // 486
      done = true;
    } else if (state == IMS_RCS_SESSION_CONNECTED) {
      RejectIncomingSession();  // BYE
      done = true;
    }
  }
  Report(KRCS_REQ_ID_IM_REJECT, requestUserData, done);
  return 0;
}

int RcsCpmImSession::rcsCpmImSession_CancelSession(void*, void* requestUserData) {
  bool done = false;
  // Only the calling side can cancel. For an incoming session, or one whose dialog is gone, done
  // stays false and the host receives a failure status.
  if (m_pComponent && !IsRequestHandler(m_pComponent)) {
    switch (GetSessionState()) {
      case IMS_RCS_SESSION_INIT:
        // No provisional answer yet, so no CANCEL may leave: closing the
        // service has the platform cancel on the first 1xx.
        Terminate();
        done = true;
        break;
      case IMS_RCS_SESSION_PENDING:
      case IMS_RCS_SESSION_CONNECTED:
        CancelOutgoingSession();  // CANCEL, or BYE once connected
        done = true;
        break;
      default:
        break;
    }
  }
  Report(KRCS_REQ_ID_IM_CANCEL, requestUserData, done);
  return 0;
}

// ---------------------------------------------------------------------------
// Outgoing INVITE

int RcsCpmImSession::HandleOutGoingSession(CpmImSessionInputs* inputs, const char* remoteUri) {
  // Checked before any platform object is created, so a refused request has nothing to undo.
  if (!inputs || ValidateConfigInputs(inputs) != 1) return 0;
  if (!m_pRequestProcessorRef || !remoteUri || !inputs->m_pSetupUri) return 0;
  auto* service = IMS_NEW(TYMEMLOG_CAT_IM, SessionService, m_pRequestProcessorRef);
  if (!service) return 0;
  service->SetRequestListener(this);
  service->SetResponseListener(this);
  service->AddSipSessionListener(this);
  if (service->Open(inputs->m_pSetupUri) != 0) {
    // The service is not in m_pComponent or m_pOwnService yet, so ReleaseComponent would not find
    // it. The listener has to come off before the delete, or the service would still refer to this
    // session on its way out.
    service->RemoveSessionListener(this);
    IMS_TrackDelete(TYMEMLOG_CAT_IM, service);
    return 0;
  }
  m_pComponent = service;
  // Two pointers for one object: m_pComponent is the dialog in use on either side, and
  // m_pOwnService marks a service this session created and must delete. An incoming handler is
  // never stored here, so it is closed but not deleted.
  m_pOwnService = service;
  SetRemoteUri(remoteUri);
  if (StartImSession(inputs) == 1) return 1;
  // The common clean-up for any step of StartImSession that fails, which is why those steps simply
  // return 0 without releasing the service themselves.
  ReleaseComponent();
  return 0;
}

int RcsCpmImSession::ValidateConfigInputs(CpmImSessionInputs* inputs) {
  auto* services = static_cast<RCS_SERVICES_CONFIG*>(m_pConfigMgr->RcsConfig_GetXMLConfigGroup(eAutoConfigSERVICES));
  auto* im = static_cast<RCS_IM_CONFIG*>(m_pConfigMgr->RcsConfig_GetXMLConfigGroup(eAutoConfigIM));
  const KRCS_SESSION_CREATION_INFO* info = inputs->m_pSessionCreationInfo;
  const KRCS_CONTENT_INFO* first = inputs->m_pFirstMessage;
  // The first matching rule decides the code: a request with chat switched off and no participants
  // gives 678, not 6. A configuration group that is absent skips its rules, and a limit of 0 or
  // less means no limit. With MaxSize1to1 at 1000, a first message of 1000 passes and one of 1001
  // gives 4.
  unsigned code = 0;
  if (services && services->ChatAuth == 0)
    code = 678;
  else if (!info || info->iParticipantListLen == 0)
    code = 6;
  else if (im && im->imMsgTech == 0)
    code = 6;
  else if (im && im->firstMessageInvite == 1 && !first && info->eSessionType == KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT)
    code = 7;  // a group chat carries no first message in its INVITE
  else if (im && im->max_adhoc_group_size > 0 &&
           info->iParticipantListLen > static_cast<uint32_t>(im->max_adhoc_group_size))
    code = 4;
  else if (im && first && info->eSessionType == KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT && im->MaxSize1to1 > 0 &&
           first->iTotalSize > static_cast<uint32_t>(im->MaxSize1to1))
    code = 4;
  else if (im && first && info->eSessionType != KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT && im->MaxSize1toM > 0 &&
           first->iTotalSize > static_cast<uint32_t>(im->MaxSize1toM))
    code = 4;
  if (code != 0) {
    NotifySessionError(code);
    return 0;
  }
  if (first && (first->eContentType != KRCS_CONTENT_TYPE_TEXT || !first->pTextMsg || !first->pTextMsg[0])) {
    // Only a text can go first: anything else would be lost.
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> a first message that is not a text: refused");
    return 0;
  }
  return 1;
}

void RcsCpmImSession::SetRemoteUri(const char* uri) {
  // The dialog must be stored before this is called, because its type decides how the text is
  // read. An incoming header value is reduced to its bare URI, while an outgoing URI is copied as
  // given, up to 299 characters.
  if (!m_pComponent || !m_pSessionCreationInfo || !m_pRemoteUri) return;
  // A starting value for both directions. For an outgoing chat SetSessionInfo later overwrites it
  // with the count from the request.
  m_pSessionCreationInfo->iParticipantListLen = 1;
  if (!uri) return;
  if (IsRequestHandler(m_pComponent)) {
    std::string u = UriOf(uri);
    __strlcpy(m_pRemoteUri, u.c_str(), kText);
  } else {
    __strlcpy(m_pRemoteUri, uri, kText);
  }
}

int RcsCpmImSession::SetSessionInfo(CpmImSessionInputs* inputs) {
  const KRCS_SESSION_CREATION_INFO* req = inputs->m_pSessionCreationInfo;
  KRCS_ID_HEADER_INFO& ids = m_pSessionCreationInfo->sIDHeaderInfo;
  // Picks one identifier: a given one is copied if usable and otherwise fails the whole request,
  // while an absent or empty one is replaced by a random id of 10 characters, with the eleventh
  // byte for the terminator.
  auto idOf = [](const char* given, char** out) -> bool {
    if (given && given[0]) {
      if (!IdUsable(given)) return false;  // never cut, never sent broken
      *out = __strdup(given);
      return *out != nullptr;
    }
    char random[11] = {};
    KRCS_GenerateRandomId(random, 10);
    *out = __strdup(random);
    return *out != nullptr;
  };
  if (!idOf(req->sIDHeaderInfo.pContributionID, &ids.pContributionID)) return 0;
  if (!idOf(req->sIDHeaderInfo.pConversationID, &ids.pConversationID)) return 0;
  const char* reply = req->sIDHeaderInfo.pInReplyToContributionID;
  if (reply && reply[0]) {
    if (!IdUsable(reply)) return 0;
    ids.pInReplyToContributionID = __strdup(reply);
    if (!ids.pInReplyToContributionID) return 0;
  }
  if (req->iParticipantListLen == 0) return 0;
  if (!krcs_records::DupIfNotEmpty(&m_pSessionCreationInfo->pSubject, req->pSubject) ||
      !krcs_records::DupIfNotEmpty(&m_pSessionCreationInfo->pGroupName, req->pGroupName) ||
      !krcs_records::DupIfNotEmpty(&m_pSessionCreationInfo->pConferenceFocusURI, req->pConferenceFocusURI))
    return 0;
  m_pSessionCreationInfo->eSessionType = req->eSessionType;
  m_pSessionCreationInfo->iParticipantListLen = req->iParticipantListLen;
  // Only a single participant is copied here. For a longer list just the count is taken over at
  // this point.
  if (req->iParticipantListLen == 1 && req->pParticipantList) {
    m_pSessionCreationInfo->pParticipantList = KRCS_CopyParticipantList(req->pParticipantList, 1);
    if (!m_pSessionCreationInfo->pParticipantList) return 0;
  }
  return 1;
}

int RcsCpmImSession::AddSipHeadersForInvite(SessionService* service, CpmImSessionInputs* inputs) {
  // These identifiers are filled in by SetSessionInfo, which therefore has to run first;
  // StartImSession ensures this through the order of its && condition.
  const KRCS_ID_HEADER_INFO& ids = m_pSessionCreationInfo->sIDHeaderInfo;
  service->AddHeader("Contribution-ID", ids.pContributionID, 0);
  service->AddHeader("Conversation-ID", ids.pConversationID, 0);
  if (ids.pInReplyToContributionID && ids.pInReplyToContributionID[0])
    service->AddHeader("InReplyTo-Contribution-ID", ids.pInReplyToContributionID, 0);
  SetAcceptContactHeader(service);
  UpdateContactHeader(service);
  service->AddHeader("User-Agent", kUserAgent, 0);
  service->AddHeader("Supported", "gruu", 0);
  const char* ppi = service->GetHeaderValue("P-Preferred-Identity", 0, 0);
  const char* name = inputs->m_pDisplayName;
  // A display name that would break the quoted string is left out.
  if (ppi && name && name[0] && !strpbrk(name, "\"\\") && !IMSHasControl(name)) {
    char value[kText];
    // Composed before the header is removed, because ppi refers to the old header value, which
    // goes away with the removal below.
    snprintf(value, sizeof value, "\"%s\" %s", name, ppi);
    service->RemoveHeader("P-Preferred-Identity", 0);
    service->SetHeader("P-Preferred-Identity", value, 0);
  }
  return 1;
}

int RcsCpmImSession::StartImSession(CpmImSessionInputs* inputs) {
  if (!m_pComponent || IsRequestHandler(m_pComponent)) return 0;
  auto* service = static_cast<SessionService*>(m_pComponent);
  const uint32_t type = inputs->m_pSessionCreationInfo->eSessionType;
  if (type < KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT || type > KRCS_SESSION_TYPE_GROUP_CHAT_REJOIN) {
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> session type %u is no chat", type);
    return 0;
  }
  // A rejoin is deliberately not counted as a group here. It takes the plain path below, with an
  // INVITE whose body is just the SDP offer.
  const bool group = type == KRCS_SESSION_TYPE_GROUP_CHAT || type == KRCS_SESSION_TYPE_GROUP_CHAT_EXTEND;
  // This prepares the request without sending it, so it comes before the headers and the body. The
  // INVITE leaves only with InviteExSend further down.
  if (service->InviteEx() != 0) return 0;
  if (SetSessionInfo(inputs) != 1 || AddSipHeadersForInvite(service, inputs) != 1) return 0;
  if (m_pConfigMgr) service->SetLocalPort(m_pConfigMgr->GetSipPort());
  auto* im = static_cast<RCS_IM_CONFIG*>(m_pConfigMgr->RcsConfig_GetXMLConfigGroup(eAutoConfigIM));
  const KRCS_CONTENT_INFO* first = inputs->m_pFirstMessage;
  // Only a one-to-one INVITE carries a first message; a group one goes
  // over the channel once it is up.
  const bool inInvite = first && im && im->firstMessageInvite == 1 && type == KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
  if (first) {
    // One id for the first message: the one the host is given with the
    // session handle is the one it goes under.
    char id[RcsChatMessageIds::kIdSize] = {};
    GenerateMessageId(id, sizeof id);
    // Kept before the manager hears of the outgoing session, so that GetOutgoingFirstMessageId
    // already has an answer when the event below arrives.
    m_pFirstMessageId = __strdup(id);
    if (!m_pFirstMessageId) return 0;
  }
  if (!inInvite && !group) service->SetHeader("Content-Type", "application/sdp", 0);
  m_pSessionObjListener->HandleSessionObjEvent(IM_SESSION_OUTGOING, this);
  int sent = 1;
  if (group) {
    if (PrepareGroupInvite(service, inputs) != 1) return 0;
    Move(eIMS_SESSION_MEV_CREATED_OUTGOING);
    sent = service->InviteExSend();
  } else if (inInvite) {
    if (SendFirstMessageInInvite(service, first) != 1) return 0;
    Move(eIMS_SESSION_MEV_CREATED_OUTGOING);
    sent = service->InviteExSend();
  } else {
    char* sdp = GenerateSdpBody(1);
    if (!sdp || !sdp[0]) {
      __free(sdp);
      return 0;
    }
    char length[24];
    // The length goes to the platform as decimal text. The largest 64-bit size has 20 digits, so
    // 24 bytes hold it together with its terminator.
    snprintf(length, sizeof length, "%zu", strlen(sdp));
    // The state machine learns of the outgoing INVITE before it is sent, so whatever the send
    // brings back is judged in the right state. The other two branches keep the same order.
    Move(eIMS_SESSION_MEV_CREATED_OUTGOING);
    sent = service->InviteExSend(sdp, length, 1);
    __free(sdp);
  }
  if (sent != 0) return 0;
  // The chat counts as pending as soon as the INVITE is out, without waiting for the base to
  // report PENDING.
  m_eChatState = 2;
  if (first && !inInvite) SendFirstMessageAfterInvite(first);
  return 1;
}

void RcsCpmImSession::SetAcceptContactHeader(CommonComponentsBase* component) {
  // The test looks at the session's own dialog, not at the argument, so an answering session
  // leaves the header alone whichever component is passed in.
  if (!component || IsRequestHandler(m_pComponent)) return;
  if (component->GetHeaderValue("Accept-Contact", 0, 0))
    component->SetHeaderParam("Accept-Contact", 0, "+g.3gpp.icsi-ref", kQuotedIcsi.c_str(), 0);
  else
    component->SetHeader("Accept-Contact", kAcceptContact.c_str(), 0);
}

void RcsCpmImSession::UpdateContactHeader(CommonComponentsBase* component) {
  if (!component) return;
  std::string tags = kContactTag;
  uint32_t type = GetSessionType();
  if (type == KRCS_SESSION_TYPE_GROUP_CHAT_EXTEND || type == KRCS_SESSION_TYPE_GROUP_CHAT_REJOIN)
    tags += ";+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft,"
            "urn:urn-7:3gpp-application.ims.iari.rcs.ftthumb\"";
  if (m_pLocalPublicGruu && m_pLocalPublicGruu[0]) {
    // A GRUU is the Contact's URI (RFC 5627), not one of its parameters.
    std::string contact = std::string("<") + m_pLocalPublicGruu + ">;" + tags;
    component->SetHeader("Contact", contact.c_str(), 0);
    return;
  }
  // Without a GRUU the instance goes in as one more parameter, and the tags are appended to the
  // Contact already present so that its URI is kept.
  if (m_pLocalSipInstance) tags += std::string(";") + m_pLocalSipInstance;
  AppendToContactHeader(component, tags.c_str());
}

// Adds the text after a semicolon to an existing Contact and returns 1. Without one, the text
// becomes the whole header and the result is 0.
int RcsCpmImSession::AppendToContactHeader(CommonComponentsBase* component, const char* text) {
  const char* contact = component->GetHeaderValue("Contact", 0, 0);
  if (!contact) {
    component->SetHeader("Contact", text, 0);
    return 0;
  }
  std::string value = std::string(contact) + ";" + text;
  component->SetHeader("Contact", value.c_str(), 0);
  return 1;
}

// ---------------------------------------------------------------------------
// Incoming INVITE

int RcsCpmImSession::RetriveSipHeadersFromIncomingReq(SipSessionEvent* event) {
  CommonComponentsBase* c = event ? event->GetComponent() : nullptr;
  if (!IsRequestHandler(c)) return 400;
  const char* contribution = c->GetHeaderValue("Contribution-ID", 0, 0);
  const char* conversation = c->GetHeaderValue("Conversation-ID", 0, 0);
  const char* replyTo = c->GetHeaderValue("InReplyTo-Contribution-ID", 0, 0);
  const char* replaces = c->GetHeaderValue("Session-Replaces", 0, 0);
  const char* from = c->GetHeaderValue("From", 0, 0);
  const char* contact = c->GetHeaderValue("Contact", 0, 0);
  const char* subject = c->GetHeaderValue("Subject", 0, 0);
  const char* asserted = c->GetHeaderValue("P-Asserted-Identity", 0, 0);
  const char* referredBy = c->GetHeaderValue("Referred-By", 0, 0);
  // The two conversation identifiers are required. The reply and replace identifiers may be
  // absent, but one that is present has to be usable too. All of this is checked before anything
  // is copied, so a bad INVITE leaves no half-filled record.
  if (!IdUsable(contribution) || !IdUsable(conversation) || (replyTo && !IdUsable(replyTo)) ||
      (replaces && !IdUsable(replaces)) || !from || !contact || !c->GetContactAddress()) {
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> an INVITE without usable identifiers, From or Contact: 400");
    return 400;
  }
  // With a registrar the network asserts the caller; in direct mode nothing
  // does, and the From names the party.
  SingoConfig* identity = SingoConfig::GetInstance();
  bool registrar = identity && !identity->IsDirectMode();
  const char* party = registrar && asserted ? asserted : from;
  std::string uri = UriOf(party);
  // A URI of 299 characters is the longest that fits the buffer with its terminator. Longer ones
  // are refused here because SetRemoteUri would cut them without notice, and the chat would then
  // carry a different address.
  if (uri.empty() || uri.size() >= kText || IMSHasControl(uri.c_str())) return 400;
  KRCS_ID_HEADER_INFO& ids = m_pSessionCreationInfo->sIDHeaderInfo;
  ids.pContributionID = Dup(contribution);
  ids.pConversationID = Dup(conversation);
  ids.pInReplyToContributionID = Dup(replyTo);
  m_pOldContribId = Dup(replaces);
  m_pSessionCreationInfo->pSubject = Dup(subject);
  m_pIncomingContactInfo = AllocZeroed<KRCS_INCOMING_CONTACT_INFO>();
  // Dup gives NULL for an absent header as well as for lack of memory. Optional values are
  // therefore tested only when the header was there, so a missing one is accepted and a failed
  // copy becomes 500.
  if (!ids.pContributionID || !ids.pConversationID || (replyTo && !ids.pInReplyToContributionID) ||
      (replaces && !m_pOldContribId) || (subject && !m_pSessionCreationInfo->pSubject) || !m_pIncomingContactInfo)
    return 500;
  m_pIncomingContactInfo->pFrom = Dup(from);
  // In direct mode an asserted identity is not stored even if the INVITE carries one, in line with
  // the choice of party above. Code that prefers this field over From then falls back to From.
  m_pIncomingContactInfo->pAssertedIdentity = registrar ? Dup(asserted) : nullptr;
  m_pIncomingContactInfo->pReferredBy = Dup(referredBy);
  if (!m_pIncomingContactInfo->pFrom || (registrar && asserted && !m_pIncomingContactInfo->pAssertedIdentity) ||
      (referredBy && !m_pIncomingContactInfo->pReferredBy))
    return 500;
  // Set before SetRemoteUri, which returns at once without a dialog and needs to see a request
  // handler in order to take the URI out of the header value.
  m_pComponent = c;
  m_bAnswering = true;
  SetRemoteUri(party);
  return GetImRemoteContact() ? 0 : 400;
}

void RcsCpmImSession::RefuseIncoming(int status) {
  // Turns the call into a no-op once a final answer has gone out, so callers can refuse without
  // first checking whether the manager or the host has already answered.
  if (m_bFinalSent || !IsRequestHandler(m_pComponent)) return;
  m_bFinalSent = true;
  SendResponse(static_cast<RequestHandler*>(m_pComponent), status, 0);
  Move(eIMS_SESSION_MEV_FORCED_END);
}

int RcsCpmImSession::HandleIncomingSession(SipSessionEvent* event) {
  CommonComponentsBase* c = event ? event->GetComponent() : nullptr;
  if (!IsRequestHandler(c)) return 0;
  if (!m_pComponent) m_pComponent = c;
  auto* handler = static_cast<RequestHandler*>(m_pComponent);
  UpdateSessionTimerConfigParms(1, handler);
  int device = SetRecepientDeviceId();
  if (m_pIncomingContactInfo && !m_pIncomingContactInfo->pDeviceID) {
    // The result tells which member holds the device: 1 the GRUU, 2 the instance tag. Any other
    // result leaves the device id unset.
    if (device == 1) m_pIncomingContactInfo->pDeviceID = Dup(m_pRemoteGruu);
    if (device == 2) m_pIncomingContactInfo->pDeviceID = Dup(m_pSipInstanceTag);
  }
  Move(ZUE_SIP_SESSION_INCOMING_EV);
  // Ringing goes out before the body is read. A body that turns out to be unusable is therefore
  // refused with a final answer after the 180.
  SendResponse(handler, 180, 0);
  int refusal = ProcessPendingState();
  if (refusal != 0) {
    RefuseIncoming(refusal);
    return 1;
  }
  // Without a participant list so far, the caller becomes the only participant. A list that is
  // already there is left as it is.
  if (!m_pSessionCreationInfo->pParticipantList) {
    m_pSessionCreationInfo->pParticipantList = krcs_records::AllocZeroedArray<KRCS_PARTICIPANT>(1);
    if (m_pSessionCreationInfo->pParticipantList) {
      m_pSessionCreationInfo->pParticipantList[0].pURI = __strdup(m_pRemoteUri);
      m_pSessionCreationInfo->iParticipantListLen = 1;
    }
    if (!m_pSessionCreationInfo->pParticipantList || !m_pSessionCreationInfo->pParticipantList[0].pURI) {
      RefuseIncoming(500);
      return 1;
    }
  }
  int verdict = m_pSessionObjListener->HandleSessionObjEvent(IM_SESSION_INCOMING, this);
  // Done while the first message and its id are still held, since the next line frees them, and
  // only for an offered chat, so a refused INVITE brings no delivery notification.
  if (verdict == RCS_IM_VERDICT_OFFERED) ConfirmFirstMessage();
  ReleaseFirstMessage();
  switch (verdict) {
    case RCS_IM_VERDICT_OFFERED:
      break;
    case RCS_IM_VERDICT_NO_SUCH_CALL:
      RefuseIncoming(481);
      break;
    case RCS_IM_VERDICT_UNAVAILABLE:
      RefuseIncoming(480);
      break;
    default:
      RefuseIncoming(488);  // nothing when the manager had it answered already
      break;
  }
  return 1;
}

int RcsCpmImSession::ProcessPendingState() {
  if (!IsRequestHandler(m_pComponent)) return 488;
  const char* type = m_pComponent->GetHeaderValue("Content-Type", 0, 0);
  // The default for a missing Content-Type or one that is neither multipart nor SDP. Each reader
  // replaces it with its own result, where 0 means usable.
  int refusal = 488;
  if (StartsWithNoCase(type, "multipart/mixed"))
    refusal = HandleMultipartBody();
  else if (ContainsNoCase(type, "application/sdp"))
    refusal = ProcessInviteWithNoMultipart();
  if (refusal != 0) return refusal;
  // HandleMultipartBody sets the extended group type when it finds a resource list. Any other
  // usable INVITE is treated as a one-to-one chat with one participant.
  if (m_pSessionCreationInfo->eSessionType != KRCS_SESSION_TYPE_GROUP_CHAT_EXTEND) {
    m_pSessionCreationInfo->eSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
    m_pSessionCreationInfo->iParticipantListLen = 1;
  }
  return 0;
}

// The INVITE's body as a NUL-terminated copy (caller frees): 0, 488 for an
// empty body, 500 without memory.
int RcsCpmImSession::CopyBody(char** out, unsigned* length) {
  *out = nullptr;
  *length = m_pComponent->GetBodyLength(0);
  if (*length == 0) return 488;
  // One byte more than the body, cleared in advance, so the copy ends in a NUL and can be read as
  // text by the SDP parser.
  auto* body = static_cast<char*>(__malloc(*length + 1));
  if (!body) return 500;
  memset(body, 0, *length + 1);
  m_pComponent->GetBody(body, *length + 1, 0);
  *out = body;
  return 0;
}

int RcsCpmImSession::ProcessInviteWithNoMultipart() {
  char* body = nullptr;
  unsigned length = 0;
  // On a refusal CopyBody has left body at NULL, so returning here leaks nothing.
  if (int refusal = CopyBody(&body, &length)) return refusal;
  int ok = ParseSdpBodyContents(body);
  __free(body);
  return ok == 1 ? 0 : 488;
}

// Walks the parts in any order and stops at the first refusal. An SDP and a CPIM text give a
// one-to-one chat with a first message, and an SDP and a resource list give a group chat. Two
// SDPs, or a CPIM text alone, give 488.
int RcsCpmImSession::HandleMultipartBody() {
  char* body = nullptr;
  unsigned length = 0;
  if (int refusal = CopyBody(&body, &length)) return refusal;
  SipMultipartMessageBody* parts = m_pComponent->GetMultiPartContent(0, body, length);
  int sdps = 0;
  int lists = 0;
  int refusal = 0;
  for (SipMultipartMessageBody* p = parts; p && refusal == 0; p = p->next) {
    const char* type = PartType(p);
    if (ContainsNoCase(type, "application/sdp")) {
      // One offer, and one the library accepts.
      if (++sdps > 1 || !p->body || ParseSdpBodyContents(p->body) != 1) refusal = 488;
    } else if (ContainsNoCase(type, "message/cpim")) {
      // A part that is not a usable text is dropped without refusing the INVITE. If there are
      // several CPIM parts, a later one replaces the one taken before.
      if (p->body) TakeFirstMessage(p->body, p->length);
    } else if (ContainsNoCase(type, "application/resource-lists+xml")) {
      // A group chat the network offers: one list, naming somebody.
      std::string list = p->body ? std::string(p->body, p->length) : std::string();
      // The part is parsed from a copy of exactly its stated length, because the parser is handed
      // a pointer without a length and needs the terminator that the string supplies.
      if (++lists > 1 || list.empty() || ParseResourceList(list.data()) != 1) refusal = 488;
    }
  }
  __free(body);
  // Counted only after the loop, because the SDP may come after the other parts.
  if (refusal == 0 && sdps == 0) refusal = 488;
  if (refusal == 0 && lists == 1) {
    // Its focus is the INVITE's Contact, subscribed to once connected.
    const char* focus = m_pComponent->GetContactAddress();
    if (!focus || strlen(focus) >= kText || !SetSubscribeUri(focus)) refusal = 488;
    else m_pSessionCreationInfo->eSessionType = KRCS_SESSION_TYPE_GROUP_CHAT_EXTEND;
  }
  // A first message may have been taken before a later part caused the refusal. It is dropped so
  // that it cannot outlive the INVITE it came with.
  if (refusal != 0) ReleaseFirstMessage();
  return refusal;
}

// A text message the INVITE carried: given to the host with the offer.
void RcsCpmImSession::TakeFirstMessage(const char* cpim, size_t length) {
  ReleaseFirstMessage();
  // The CRLF before the multipart delimiter belongs to the delimiter; the
  // CPIM reader wants the body's own line end back.
  std::string text(cpim, length);
  // Remembers whether the line end was added here, so that it can be taken off the content again.
  // A part ending in "Hi" that states no length is read as "Hi" plus CRLF, 4 bytes, and is cut
  // back to 2 below. With a stated length of 2 the content is "Hi" from the start and nothing is
  // cut.
  const bool added = text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0;
  if (added) text += "\r\n";
  CPIMParser parser;
  RcsChatCpimIn in;
  if (text.size() > kRcsChatCpimMax ||
      RcsChatReadCpim(&parser, text.c_str(), static_cast<unsigned>(text.size()), &in) != RCS_CHAT_CPIM_TEXT) {
    CPM_LOG(ZU_LOG_NORMAL, "<RcsCpmImSession> the INVITE's message is not a text: not offered");
    return;
  }
  // A part without a length runs to its end, which then holds the line end
  // put back above.
  if (added && in.uLength >= 2 && in.pContent[in.uLength - 2] == '\r' && in.pContent[in.uLength - 1] == '\n')
    in.uLength -= 2;
  m_pUIContent = AllocZeroed<KRCS_CONTENT_INFO>();
  // The id and the content are copied now because they were read through the parser and text that
  // are local to this method and vanish when it returns.
  m_pUIMessageId = __strdup(in.pMessageId);
  char* message = static_cast<char*>(__malloc(in.uLength + 1));
  // All three allocations must succeed, or none is kept. The message text is freed separately
  // because it does not belong to m_pUIContent until it is assigned below.
  if (!m_pUIContent || !m_pUIMessageId || !message) {
    __free(message);
    ReleaseFirstMessage();
    return;
  }
  memcpy(message, in.pContent, in.uLength);
  message[in.uLength] = '\0';
  m_pUIContent->eContentType = KRCS_CONTENT_TYPE_TEXT;
  m_pUIContent->pTextMsg = message;
  // Counts the characters only, without the terminator added above.
  m_pUIContent->iTotalSize = in.uLength;
  // Stored outside the content record, so ReleaseFirstMessage does not reset it. It is set last,
  // once the message has been taken over completely.
  m_eFirstDnReq = in.eDnReq;
}

// Clears both pointers after freeing, because it is called from several places: before a new
// message is taken, after a refusal, after the verdict and from the destructor. A repeated call
// then finds nothing left to free.
void RcsCpmImSession::ReleaseFirstMessage() {
  KRCS_FreeContentInfo(m_pUIContent);
  m_pUIContent = nullptr;
  __free(m_pUIMessageId);
  m_pUIMessageId = nullptr;
}
