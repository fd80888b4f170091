// The simple-IM chat session: life cycle, states, the host's requests, the
// INVITE out and in, the SDP and the MSRP channel. Messaging, notifications
// and participants are in RcsImSessionMessaging.cpp.
#include "RcsImSession.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "IMSChatSdp.h"
#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "IMSSipSvcMgr.h"
#include "IMSSipText.h"
#include "KRCSCommonUtils.h"
#include "KRCSConfigTypes.h"
#include "KRCSRecordHelpers.h"
#include "RcsChatText.h"
#include "RcsImImdnParser.h"
#include "RcsImIsComposing.h"
#include "RcsImConferenceInfo.h"
#include "RcsImResourceListParser.h"
#include "SingoConfig.h"
#include "vanplat.h"

#define IM_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

using krcs_records::AllocZeroed;

namespace {

// Bounds the remote URI buffer, the URI taken from an incoming header, and the identity header
// value built in StartImSession. The count includes the closing NUL.
constexpr unsigned kText = RcsImSession::kTextSize;
// The inner quotes are part of the value: the parameter goes into Accept-Contact as a quoted
// string.
constexpr const char* kIari = "\"urn:urn-7:3gpp-application.ims.iari.rcse.im\"";

using chattext::ContainsNoCase;
using chattext::Dup;
using chattext::PartType;

bool IdUsable(const char* value) { return IMSIsUsableId(value, RcsImSession::kIdMax); }
std::string UriOf(const char* value) { return IMSUriOfNameAddr(value, kText); }

// A header value on one line: CR and LF become spaces.
std::string OneLine(const char* text) {
  // NULL gives an empty text. The length does not change: "hi", CR, LF, "Bob" becomes "hi", two
  // spaces, "Bob".
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

}  // namespace

RCSImSessionEvent::~RCSImSessionEvent() = default;

// ---------------------------------------------------------------------------
// Life

RcsImSession::RcsImSession(RcsImSessionListener* manager) : m_pListenerRef(manager) {}

RcsImSession::~RcsImSession() {
  // A session deleted while its dialog lives (the manager's clean-up) lets
  // go of its platform objects first, so nothing calls back into it.
  if (m_pMediaTrans) {
    m_pMediaTrans->RCSMedia_Close();
    IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pMediaTrans);
  }
  // After EndSession the pointers are already NULL, so a second call finds no dialog to close and
  // only takes this object off the SIP listeners again.
  ReleaseComponent();
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pImIsComposing);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pImdnParser);
  EndSubscription();
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pResourceListParser);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pConferenceInfo);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pRemoteContactList);
  __free(m_pContributionID);
  __free(m_pRemoteUri);
  __free(m_pOldContribId);
  __free(m_pFocusUri);
  __free(m_pFirstContentId);
  // The count must match the array, which is why StartImSession sets it to 0 when the copy fails.
  KRCS_FreeParticipantList(m_pParticipants, m_iParticipantCount);
  if (m_pIncomingContactInfo) {
    __free(m_pIncomingContactInfo->pReferredBy);
    __free(m_pIncomingContactInfo->pAssertedIdentity);
    __free(m_pIncomingContactInfo->pFrom);
    __free(m_pIncomingContactInfo);
  }
  IMSSdpReleaseContainer(m_pLocalSdpContainer);
  IMSSdpReleaseContainer(m_pRemoteSdpContainer);
}

// Makes the session usable: base, references, handle, remote URI buffer and media object, in that
// order. Returns 1 when all are there, otherwise 0. A failed call frees nothing itself; what was
// made so far goes with the destructor.
int RcsImSession::SessionInit(IMSSipSvcMgr* sipSvcMgr, IMSConfigMgr* config, IMSDevice* device) {
  if (!sipSvcMgr || !config || !device) return 0;
  if (SessionBaseInit(this) != 1) return 0;
  m_pSipSvcMgrRef = sipSvcMgr;
  m_pConfigMgr = config;
  m_pDeviceRef = device;
  m_pSingoConfig = SingoConfig::GetInstance();
  if (!m_pSingoConfig) return 0;
  m_OwnUri = config->m_stAppConfigParams.m_arrSipPublicUserId;
  // The manager must both agree and have given the session its handle by the time this call
  // returns. Host callbacks and the ended event name the session by that handle.
  if (m_pListenerRef->HandleSessionObjEvent(IM_SESSION_INIT, this) != 1 || !m_Handle) return 0;
  // Allocated once at a fixed size and zeroed, so that SetRemoteUri can write in place and
  // GetImRemoteContact can test the first character before a party is known.
  m_pRemoteUri = static_cast<char*>(__malloc(kText));
  if (!m_pRemoteUri) return 0;
  memset(m_pRemoteUri, 0, kText);
  if (!m_pMediaTrans) m_pMediaTrans = IMS_NEW(TYMEMLOG_CAT_IM, RCSMediaMsrp);
  return m_pMediaTrans ? 1 : 0;
}

// ---------------------------------------------------------------------------
// States

void RcsImSession::UpdateSessionState(int state) {
  // Maps the base's states to the number GetSessionInfo gives the host: 1 initial, 2 pending, 3
  // connected, and 4 for both terminating and terminated.
  switch (state) {
    case IMS_RCS_SESSION_INIT:
      m_eImState = 1;
      break;
    case IMS_RCS_SESSION_PENDING:
      m_eImState = 2;
      break;
    case IMS_RCS_SESSION_CONNECTED:
      m_eImState = 3;
      // With m_MsrpIsSend at 1, the channel is opened here, once the dialog stands;
      // UserAcceptIncomingSession leaves it to this step. m_bMsrpStarted keeps a channel that
      // already runs from being opened twice.
      if (m_MsrpIsSend == 1 && !m_bMsrpStarted && StartMsrp() != 1) {
        // Without its channel the chat cannot carry anything: told and ended.
        NotifySessionError(2);
        CloseSession();
        // Leaves before the established callback, so the host hears of the error and not of a
        // session it could use.
        return;
      }
      if (m_eImSessionType == KRCS_SESSION_TYPE_GROUP_CHAT)
        m_pListenerRef->HandleSessionObjEvent(IM_SESSION_GROUP_ESTABLISHED, this);
      if (m_pImSessionListener && m_pImSessionListener->pHandleSessionEstablishFn)
        m_pImSessionListener->pHandleSessionEstablishFn(m_Handle, m_ListenterHandleRef);
      // The state is tested again because the host's callback above may have closed the session.
      // It is then no longer 3, and no subscription is started for a chat that is ending.
      if (m_eImSessionType == KRCS_SESSION_TYPE_GROUP_CHAT && m_eImState == 3) StartSubsribeService();
      break;
    case IMS_RCS_SESSION_TERMINATING:
      m_eImState = 4;
      break;
    case IMS_RCS_SESSION_TERMINATED:
      m_eImState = 4;
      // Always ends, with or without a host listener. The host hears it
      // last, so a host that stops at once finds the deletion queued.
      m_pListenerRef->HandleSessionObjEvent(IM_SESSION_TERMINATED, this);
      if (m_pMediaTrans) m_pMediaTrans->RCSMedia_Close();
      // Posts the ended event instead of having the manager delete the session at once, so this
      // object still exists for the host callback that follows.
      EndSession();
      if (m_pImSessionListener && m_pImSessionListener->pHandleSessionClosed)
        m_pImSessionListener->pHandleSessionClosed(m_Handle, m_ListenterHandleRef);
      break;
    default:
      break;
  }
}

// An expired timer is handled like a close by this side, whatever the state; CloseSession picks
// the way out.
void RcsImSession::TimerEventCallback() { CloseSession(); }

void RcsImSession::CloseSession() {
  // An incoming INVITE that is not yet connected may get one final answer. m_bFinalSent is shared
  // with accept, reject and RefuseIncoming, so whichever comes first takes that answer. A second
  // close while still pending finds the flag set and only moves the base to its end. The
  // comparison relies on the initial and pending states being the lowest values.
  if (IsRequestHandler(m_pComponent) && GetSessionState() <= IMS_RCS_SESSION_PENDING) {
    if (m_bFinalSent) {
      // Answered already: nothing more goes out, the session just ends.
      Move(eIMS_SESSION_MEV_FORCED_END);
      return;
    }
    m_bFinalSent = true;
  }
  // Without a dialog, for example when no outgoing service could be made, there is nobody to tell
  // and the base is only moved to its end.
  if (!m_pComponent) {
    Move(eIMS_SESSION_MEV_FORCED_END);
    return;
  }
  Terminate();
}

void RcsImSession::EndSession() {
  // The flag is set before anything is released, so a call that comes back here during the release
  // returns at once and the ended event is posted a single time.
  if (m_bEnded) return;
  m_bEnded = true;
  EndSubscription();
  ReleaseComponent();
  // Texts nobody took go with the session.
  m_Held.clear();
  SendPostEventToSvcMgr(RCS_IM_SESSION_EVT_ENDED);
}

// Lets go of the dialog: the outgoing INVITE's service is detached, closed
// and deleted, an incoming INVITE's handler closed. The base is told first
// by clearing the pointer, so nothing reaches a deleted object.
void RcsImSession::ReleaseComponent() {
  SessionService* service = m_pOwnService;
  CommonComponentsBase* component = m_pComponent;
  m_pOwnService = nullptr;
  m_pComponent = nullptr;
  // Undoes the SetSipListener registrations made under the Call-ID.
  if (m_pSipSvcMgrRef) m_pSipSvcMgrRef->RemoveSipListener(this);
  // An outgoing service belongs to the session and is deleted here. Its three listeners are taken
  // off before Close, so closing cannot report into a session that is letting go. An incoming
  // handler is not owned: it is closed but not deleted.
  if (service) {
    service->RemoveSessionListener(this);
    service->SetRequestListener(nullptr);
    service->SetResponseListener(nullptr);
    service->Close();
    IMS_TrackDelete(TYMEMLOG_CAT_IM, service);
  } else if (IsRequestHandler(component)) {
    static_cast<RequestHandler*>(component)->Close();
  }
}

void RcsImSession::SendPostEventToSvcMgr(RCS_IM_SESSION_EVT_ID id) {
  // The event carries the handle, not the object. If it cannot be allocated, no ended event goes
  // out and the session stays until the manager itself is destroyed.
  auto* ev = IMS_NEW(TYMEMLOG_CAT_CORE, RCSImSessionEvent, eIMS_EVT_TYPE_IM_SESSION, id, m_Handle);
  if (!ev) {
    IM_LOG(ZU_LOG_ALERT, "<RcsImSession> no memory for the ended event");
    return;
  }
  IMSEventBase::IMS_PostEvent(m_pListenerRef, ev);
}

int RcsImSession::IMS_EventHandler(IMSEvent*) { return 0; }

// Only tells the host; it changes no state and releases nothing.
void RcsImSession::HandleIncomingSessionCancel() {
  if (m_pImSessionListener && m_pImSessionListener->pHandleSessionCanceledFn)
    m_pImSessionListener->pHandleSessionCanceledFn(m_Handle, m_ListenterHandleRef);
}

// The code goes to the log only: the host's callback gets zeros and NULL in its place. The session
// is not ended here, so callers that need that call CloseSession or RefuseIncoming next.
void RcsImSession::NotifySessionError(unsigned statusCode) {
  IM_LOG(ZU_LOG_NORMAL, "<RcsImSession> error %u", statusCode);
  if (m_pImSessionListener && m_pImSessionListener->pHandleIMErrorFn)
    m_pImSessionListener->pHandleIMErrorFn(m_Handle, m_ListenterHandleRef, 0, 0, nullptr);
}

// ---------------------------------------------------------------------------
// Host listener and request status

void RcsImSession::AddSessionListener(KRCS_IM_SESSION_LISTENER* table, void* userData) {
  // There is one table at a time: a new one replaces the old without notice, and NULL clears the
  // table and its user data together.
  m_pImSessionListener = table;
  m_ListenterHandleRef = table ? userData : nullptr;
  // Must come after both assignments, since the texts held back for want of a listener are meant
  // for the table just set.
  DeliverHeld();
}

// Returns 0 when removed, 1 for NULL or for a table that is not the current one, which then stays
// in place.
int RcsImSession::RemoveSessionListener(KRCS_IM_SESSION_LISTENER* table) {
  if (!table || table != m_pImSessionListener) return 1;
  m_pImSessionListener = nullptr;
  m_ListenterHandleRef = nullptr;
  return 0;
}

void RcsImSession::HandleSessionRequestStatus(KRCS_REQ_ID request, void* requestUserData, KRCS_STATUSCODE status,
                                              const char* messageId) {
  if (!m_pImSessionListener || !m_pImSessionListener->pHandleSessionReqStatusFn) return;
  // These records live on the stack and only borrow their strings, so what the host receives is
  // valid during the callback and no longer.
  KRCS_ID_HEADER_INFO ids{nullptr, m_pContributionID, nullptr};
  KRCS_IMDN_REQ_INFO imdn{const_cast<char*>(messageId), nullptr, 0};
  KRCS_REQ_STATUS st{};
  st.eRequestId = request;
  st.eStatusCode = status;
  st.pIDHeaderInfo = &ids;
  st.iMode = KRCS_REQ_MODE_SIMPLE_IM_CHAT;
  // NULL tells the host that the status concerns no single message.
  st.pIMDNReqInfo = messageId ? &imdn : nullptr;
  st.pRequestUserData = requestUserData;
  m_pImSessionListener->pHandleSessionReqStatusFn(m_Handle, m_ListenterHandleRef, &st);
}

// Host requests report only when the host gave request user data.
void RcsImSession::Report(KRCS_REQ_ID request, void* requestUserData, bool done) {
  if (requestUserData) HandleSessionRequestStatus(request, requestUserData, done ? KRCS_SUCCESS : KRCS_FAILURE);
}

// ---------------------------------------------------------------------------
// Reads

const char* RcsImSession::GetSessionCallId() {
  // NULL before an INVITE is attached and again after ReleaseComponent.
  return m_pComponent ? m_pComponent->GetHeaderValue("Call-ID", 0, 0) : nullptr;
}

// A group has no single remote party, so it gives NULL, as does an empty buffer.
// ReadIncomingHeaders uses the NULL to learn that SetRemoteUri refused the header's URI.
const char* RcsImSession::GetImRemoteContact() const {
  if (m_eImSessionType == KRCS_SESSION_TYPE_GROUP_CHAT) return nullptr;
  return m_pRemoteUri && m_pRemoteUri[0] ? m_pRemoteUri : nullptr;
}

// For an incoming session the text can be had only until the manager's IM_SESSION_INCOMING
// handling returns; HandleIncomingSession clears it right after.
bool RcsImSession::GetFirstText(std::string* text) const {
  if (m_FirstText.empty() || !text) return false;
  *text = m_FirstText;
  return true;
}

// Returns 0 with a record the caller must give back through KRCS_FreeSessionInfo, or 1 with the
// caller's pointer left untouched. Every string and list in the record is a copy, so it may
// outlive the session.
int RcsImSession::GetSessionInfo(KRCS_SESSION_INFO** out) {
  if (!out) return 1;
  auto* info = AllocZeroed<KRCS_SESSION_INFO>();
  if (!info) return 1;
  info->pSessionHandle = m_Handle;
  info->eSessionState = m_eImState;
  info->eSessionType = m_eImSessionType;
  // The contact record is tested as well because ReleaseComponent clears the component: an
  // incoming session that has ended must still be reported as incoming.
  info->bIsOutgoingSession = IsRequestHandler(m_pComponent) || m_pIncomingContactInfo ? 0 : 1;
  info->bIsDeliveryReportEnabled = 1;
  bool ok = krcs_records::DupIfPresent(&info->sIDHeaderInfo.pContributionID, m_pContributionID);
  if (ok && m_eImSessionType == KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT && GetImRemoteContact()) {
    info->pParticipantList = krcs_records::AllocZeroedArray<KRCS_PARTICIPANT>(1);
    ok = info->pParticipantList != nullptr;
    if (ok) {
      // Set before the URI is copied, so that the clean-up below covers the entry. If the copy
      // fails, the entry is still zeroed.
      info->iParticipantListLen = 1;
      info->pParticipantList[0].pURI = __strdup(m_pRemoteUri);
      ok = info->pParticipantList[0].pURI != nullptr;
    }
  } else if (ok && m_eImSessionType == KRCS_SESSION_TYPE_GROUP_CHAT) {
    if (m_pParticipants && m_iParticipantCount) {
      info->pParticipantList = KRCS_CopyParticipantList(m_pParticipants, m_iParticipantCount);
      ok = info->pParticipantList != nullptr;
      if (ok) info->iParticipantListLen = m_iParticipantCount;
    }
    if (ok) ok = krcs_records::DupIfNotEmpty(&info->pConferenceFocusURI, m_pFocusUri);
  }
  // One failed copy discards the whole record; the host does not see a half-filled one.
  if (!ok) {
    KRCS_FreeSessionInfo(info);
    return 1;
  }
  *out = info;
  return 0;
}

// ---------------------------------------------------------------------------
// Host requests

int RcsImSession::UserAcceptIncomingSession(void* requestUserData) {
  bool done = false;
  // Accepting works once, on an incoming INVITE still pending. An outgoing session, a connected
  // one or one already answered falls through to the failure report.
  if (IsRequestHandler(m_pComponent) && !m_bFinalSent && GetSessionState() == IMS_RCS_SESSION_PENDING) {
    char* sdp = GenerateSdpBody(0);
    // GenerateSdpBody has just set m_MsrpIsSend, so it must run first. At 1 this side connects,
    // and the channel waits for the connected state. At 0 the peer connects, so the channel has to
    // be up before the answer that tells the peer where to go.
    bool media = sdp && (m_MsrpIsSend == 1 || StartMsrp() == 1);
    if (!media) {
      // No answer this side can keep: the one final answer is a refusal.
      NotifySessionError(2);
      RefuseIncoming(488);
    } else {
      IMSHeaderList headers;
      IMSHeaderNode* type = headers.AddHeaderNode();
      if (type) {
        type->pName = const_cast<char*>("Content-Type");
        type->pValue = const_cast<char*>("application/sdp");
        // Set before the answer goes out, so that a close arriving in the meantime does not send a
        // second final answer.
        m_bFinalSent = true;
        done = AcceptIncomingSession(sdp, &headers) == 1;
      }
    }
    __free(sdp);
  }
  Report(KRCS_REQ_ID_IM_ACCEPT, requestUserData, done);
  return done ? 0 : 1;
}

int RcsImSession::UserRejectIncomingSession(void* requestUserData) {
  bool done = false;
  if (IsRequestHandler(m_pComponent)) {
    const int state = GetSessionState();
    // In the pending state the rejection is the final answer and counts as such. A connected
    // session can be rejected too; there m_bFinalSent is not tested, since accepting has already
    // set it.
    if (state == IMS_RCS_SESSION_PENDING && !m_bFinalSent) {
      m_bFinalSent = true;
      RejectIncomingSession();
      done = true;
    } else if (state == IMS_RCS_SESSION_CONNECTED) {
      RejectIncomingSession();
      done = true;
    }
  }
  Report(KRCS_REQ_ID_IM_REJECT, requestUserData, done);
  return done ? 0 : 1;
}

int RcsImSession::UserCancelOutgoingSession(void* requestUserData) {
  // Decided before CloseSession, which may change both the component and the state this reads.
  bool done = m_pComponent && !IsRequestHandler(m_pComponent) && GetSessionState() <= IMS_RCS_SESSION_PENDING;
  if (done) CloseSession();
  Report(KRCS_REQ_ID_IM_CANCEL, requestUserData, done);
  // The listener is read afresh because the close or the status report before it may have run host
  // code that removed the table.
  if (done && m_pImSessionListener && m_pImSessionListener->pHandleSessionCanceledFn)
    m_pImSessionListener->pHandleSessionCanceledFn(m_Handle, m_ListenterHandleRef);
  return done ? 0 : 1;
}

int RcsImSession::UserTerminate(void* requestUserData) {
  bool done = m_pComponent != nullptr && GetSessionState() < IMS_RCS_SESSION_TERMINATING;
  // The report goes first: the end may delete the session's listener view.
  Report(KRCS_REQ_ID_IM_CLOSE, requestUserData, done);
  if (done) {
    if (m_pMediaTrans) m_pMediaTrans->RCSMedia_Close();
    CloseSession();
  }
  return done ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Outgoing INVITE

void RcsImSession::SetRemoteUri(const char* uri) {
  // The outcome is read back from the buffer: it is emptied first, so a NULL or refused URI leaves
  // an empty string and not the former party.
  if (!m_pRemoteUri) return;
  m_pRemoteUri[0] = '\0';
  if (!uri) return;
  // m_pComponent must be set before this call, as it selects the rule. An incoming header value is
  // reduced to its URI, and one that is too long or has control characters is dropped. The host's
  // own remote is copied as given, up to kText - 1 characters.
  if (IsRequestHandler(m_pComponent)) {
    std::string u = UriOf(uri);
    if (u.size() < kText && !IMSHasControl(u.c_str())) __strlcpy(m_pRemoteUri, u.c_str(), kText);
  } else {
    __strlcpy(m_pRemoteUri, uri, kText);
  }
}

// Returns 1 once the INVITE is sent, otherwise 0. The early returns after the service exists free
// nothing: m_pOwnService and m_pContributionID hold what was made, and ReleaseComponent and the
// destructor dispose of it.
int RcsImSession::HandleOutGoingSession(ImSessionInputs* inputs, const char* remote) {
  if (!inputs || !inputs->m_pSessionCreationInfo || !remote || !m_pSipSvcMgrRef) return 0;
  auto* service = static_cast<SessionService*>(m_pSipSvcMgrRef->CreateOutgoingSipService(ZU_OBJ_SESSION_SERVICE));
  if (!service) return 0;
  m_pOwnService = service;
  m_pComponent = service;
  service->SetRequestListener(this);
  service->SetResponseListener(this);
  const KRCS_SESSION_CREATION_INFO* info = inputs->m_pSessionCreationInfo;
  const char* given = info->sIDHeaderInfo.pContributionID;
  m_pContributionID = static_cast<char*>(__malloc(kContribIdMax + 1));
  if (!m_pContributionID) return 0;
  memset(m_pContributionID, 0, kContribIdMax + 1);
  if (given && given[0]) {
    // The id becomes a header of the INVITE, where a line end inside it would split the header, so
    // it is refused and not repaired. An id that is merely too long is cut by the copy below.
    if (IMSHasControl(given)) return 0;
    __strlcpy(m_pContributionID, given, kContribIdMax + 1);
  } else {
    KRCS_GenerateRandomId(m_pContributionID, 10);
  }
  // The manager is asked once the contribution id is set and before the service is opened; any
  // answer but 1 stops here with no INVITE sent.
  if (m_pListenerRef->HandleSessionObjEvent(IM_SESSION_OUTGOING, this) != 1) return 0;
  service->AddSipSessionListener(this);
  // The SIP service reports success as 0, while this class's own steps report it as 1. The same
  // holds for InviteEx and InviteExSend below.
  if (service->Open(inputs->m_pSetupUri) != 0) return 0;
  if (m_pConfigMgr) service->SetLocalPort(static_cast<uint16_t>(m_pConfigMgr->GetSipPort()));
  SetRemoteUri(remote);
  return StartImSession(inputs);
}

// Builds a body of exactly two parts, in the order given. With boundary "abc" and content "hi", a
// part is the line --abc, its Content-Type, Content-Length: 2, an empty line and then hi. The last
// line is --abc--. The boundary must be the one named in the Content-Type header and must not
// occur in either content.
std::string RcsImSession::MultipartBody(const std::string& boundary, const std::string& firstType,
                                        const std::string& first, const std::string& secondType,
                                        const std::string& second) {
  std::string body;
  auto part = [&](const std::string& type, const std::string& content) {
    body += "--" + boundary + "\r\nContent-Type: " + type + "\r\n";
    if (type == "application/resource-lists+xml") body += "Content-Disposition: recipient-list\r\n";
    // Counts the content alone. The line end added after it belongs to the next delimiter, which
    // is how ProcessPendingState treats it when reading.
    body += "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content + "\r\n";
  };
  part(firstType, first);
  part(secondType, second);
  return body + "--" + boundary + "--\r\n";
}

// InviteEx creates the request, the steps after it edit its headers and build its body, and
// InviteExSend sends it, so header changes must stay between the two. The caller has already
// checked inputs and its creation info.
int RcsImSession::StartImSession(ImSessionInputs* inputs) {
  if (!m_pComponent || IsRequestHandler(m_pComponent)) return 0;
  auto* service = static_cast<SessionService*>(m_pComponent);
  const KRCS_SESSION_CREATION_INFO* info = inputs->m_pSessionCreationInfo;
  if (service->InviteEx() != 0) return 0;
  const char* callId = service->GetHeaderValue("Call-ID", 0, 0);
  // Registered before the INVITE is sent, so that what arrives for this Call-ID can find the
  // session from the start.
  if (!callId || m_pSipSvcMgrRef->SetSipListener(callId, this) != 1) return 0;
  const char* ppi = service->GetHeaderValue("P-Preferred-Identity", 0, 0);
  const char* name = inputs->m_pDisplayName;
  // A display name that would break the quoted string is left out.
  if (ppi && name && name[0] && !strpbrk(name, "\"\\") && !IMSHasControl(name)) {
    char value[kText];
    // Built before the header is removed, because ppi was read from that very header.
    snprintf(value, sizeof value, "\"%s\" %s", name, ppi);
    service->RemoveHeader("P-Preferred-Identity", 0);
    service->SetHeader("P-Preferred-Identity", value, 0);
  }
  service->AddHeader("Contribution-ID", m_pContributionID, 0);
  // Fifteen characters and the closing NUL.
  char boundary[16] = {};
  IMSDevice::IMSDevGenerateRandomId(boundary, 15);
  std::string type = std::string("multipart/mixed;boundary=\"") + boundary + "\"";
  service->SetHeader("Content-Type", type.c_str(), 0);
  SetAcceptContactHeader(service);
  service->AddHeader("User-Agent", kUserAgent, 0);
  service->AddHeader("Server", kServer, 0);
  // Must precede GenerateSdpBody, which reads the type for its parameters, and the choice of body
  // below.
  m_eImSessionType = info->eSessionType;
  UpdateContactHeader(service);
  std::string id = GenerateMessageId();
  m_pFirstContentId = Dup(id.c_str());
  if (!m_pFirstContentId) return 0;
  std::string body;
  const char* text = inputs->m_pFirstMessage ? inputs->m_pFirstMessage->pTextMsg : nullptr;
  // From here until the release below, each early return has to free this text.
  char* sdp = GenerateSdpBody(1);
  if (!sdp) return 0;
  if (m_eImSessionType == KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT) {
    // The first text is the one a one-to-one INVITE carries: without it no
    // INVITE may go (the manager refuses such a chat before it gets here).
    if (!text || !text[0]) {
      __free(sdp);
      return 0;
    }
    std::string cpim = CreateCPIMBody(text, id, 1, KRCS_DN_REQ_DELIVERY_AND_DISPLAY);
    if (cpim.empty()) {
      __free(sdp);
      return 0;
    }
    body = MultipartBody(boundary, "message/CPIM", cpim, "application/sdp", sdp);
    // A header takes a single line, so the text's line ends are turned into spaces here; the CPIM
    // part keeps the text as given.
    service->SetHeader("Subject", OneLine(text).c_str(), 0);
  } else if (m_eImSessionType == KRCS_SESSION_TYPE_GROUP_CHAT) {
    // Keeps an own copy of the replaced session's contribution id, since the inputs belong to the
    // caller.
    if (inputs->m_bIsPrevSession && inputs->m_pPrevContributionId) {
      __free(m_pOldContribId);
      m_pOldContribId = Dup(inputs->m_pPrevContributionId);
    }
    // A list already present is kept. The count is set from the copy, so a failed copy leaves NULL
    // with 0.
    if (!m_pParticipants && info->pParticipantList && info->iParticipantListLen) {
      m_pParticipants = KRCS_CopyParticipantList(info->pParticipantList, info->iParticipantListLen);
      m_iParticipantCount = m_pParticipants ? info->iParticipantListLen : 0;
    }
    char list[RcsImResourceListParser::kOutputSize] = {};
    if (!m_pResourceListParser) m_pResourceListParser = IMS_NEW(TYMEMLOG_CAT_IM, RcsImResourceListParser, this);
    // Works on a copy so that the flag change does not reach the caller's inputs.
    SessionInputs listInputs = *inputs;
    listInputs.m_bIsListFlag = 0;
    if (!m_pResourceListParser || m_pResourceListParser->GenerateResourceList(&listInputs, list) != 0) {
      __free(sdp);
      return 0;
    }
    body = MultipartBody(boundary, "application/sdp", sdp, "application/resource-lists+xml", list);
    // Require obliges the receiver to refuse the INVITE if it does not know these extensions,
    // instead of ignoring the list.
    service->AddHeader("Require", "recipient-list-invite, session-replaces", 0);
  } else {
    __free(sdp);
    return 0;
  }
  __free(sdp);
  // The base is moved before sending, so that a response finds it in the outgoing state already.
  Move(eIMS_SESSION_MEV_CREATED_OUTGOING);
  std::string length = std::to_string(body.size());
  if (service->InviteExSend(body.c_str(), length.c_str(), 1) != 0) return 0;
  m_eImState = 2;
  // Limits the wait: an INVITE left without an answer ends through TimerEventCallback.
  ResetSessionTimer(kGuardMs);
  // A group INVITE carries the participant list where a one-to-one INVITE carries the first text,
  // so here the text follows as a message of its own, with no notification requested.
  if (m_eImSessionType == KRCS_SESSION_TYPE_GROUP_CHAT && text && text[0]) SendInstantMessage(text, KRCS_DN_REQ_NONE, nullptr);
  return 1;
}

void RcsImSession::SetAcceptContactHeader(CommonComponentsBase* component) {
  if (!component) return;
  // An existing header is extended with the application reference and keeps its value. Without
  // one, a new header is made from "*;" and the simple-IM tag.
  if (component->GetHeaderValue("Accept-Contact", 0, 0))
    component->SetHeaderParam("Accept-Contact", 0, "+g.3gpp.iari-ref", kIari, 0);
  else
    component->SetHeader("Accept-Contact", (std::string("*;") + kSipImTag).c_str(), 0);
}

void RcsImSession::UpdateContactHeader(CommonComponentsBase* component) {
  if (!component) return;
  std::string tags = kSipImTag;
  char* deviceId = nullptr;
  // Only a result of 2 with an id adds the device tag. The id is freed below whatever the result,
  // as it is handed over to this method.
  if (GetOriginatorDeviceId(&deviceId) == 2 && deviceId) tags += std::string(";") + deviceId;
  __free(deviceId);
  const char* contact = component->GetHeaderValue("Contact", 0, 0);
  std::string value = contact ? std::string(contact) + ";" + tags : tags;
  component->SetHeader("Contact", value.c_str(), 0);
}

// ---------------------------------------------------------------------------
// Incoming INVITE

// 0 read; 400 without a party, without a usable contribution id.
int RcsImSession::ReadIncomingHeaders(CommonComponentsBase* c) {
  const char* referredBy = c->GetHeaderValue("Referred-By", 0, 0);
  const char* from = c->GetHeaderValue("From", 0, 0);
  const char* asserted = c->GetHeaderValue("P-Asserted-Identity", 0, 0);
  const char* contribution = c->GetHeaderValue("Contribution-ID", 0, 0);
  if ((!referredBy && !from) || !IdUsable(contribution)) {
    IM_LOG(ZU_LOG_ALERT, "<RcsImSession> an INVITE without its party or a usable Contribution-ID: 400");
    return 400;
  }
  // ProcessPendingState reads this flag and then does not mark the session one-to-one on the
  // strength of its SDP or message.
  if (referredBy) m_bIsReferred = 1;
  // A referrer goes before the sender: with both headers present, the remote party is the one in
  // Referred-By.
  SetRemoteUri(referredBy ? referredBy : from);
  if (!GetImRemoteContact()) return 400;
  m_pContributionID = Dup(contribution);
  m_pIncomingContactInfo = AllocZeroed<KRCS_INCOMING_CONTACT_INFO>();
  // Whatever was allocated stays in its field for the destructor; the caller only has to send the
  // 500.
  if (!m_pContributionID || !m_pIncomingContactInfo) return 500;
  // With a registrar the network asserts the caller; in direct mode
  // nothing does.
  bool registrar = m_pSingoConfig && !m_pSingoConfig->IsDirectMode();
  m_pIncomingContactInfo->pReferredBy = Dup(referredBy);
  m_pIncomingContactInfo->pAssertedIdentity = registrar ? Dup(asserted) : nullptr;
  m_pIncomingContactInfo->pFrom = Dup(from);
  return 0;
}

void RcsImSession::RefuseIncoming(int status) {
  // Does nothing once a final answer is out, so callers need not check. The response is sent
  // before the move because ending the session closes the handler it goes through.
  if (m_bFinalSent || !IsRequestHandler(m_pComponent)) return;
  m_bFinalSent = true;
  SendResponse(static_cast<RequestHandler*>(m_pComponent), status, 0);
  Move(eIMS_SESSION_MEV_FORCED_END);
}

// Returns 0 only when the event carries no request handler. A refused INVITE also gives 1, since
// it has been answered and the session is ending by itself.
int RcsImSession::HandleIncomingSession(SipSessionEvent* event) {
  CommonComponentsBase* c = event ? event->GetComponent() : nullptr;
  if (!IsRequestHandler(c)) return 0;
  // Set before the headers are read: SetRemoteUri uses it to see that the session is incoming, and
  // RefuseIncoming answers through it.
  m_pComponent = c;
  const char* callId = c->GetHeaderValue("Call-ID", 0, 0);
  if (callId) m_pSipSvcMgrRef->SetSipListener(callId, this);
  UpdateSessionTimerConfigParms(1, c);
  Move(ZUE_SIP_SESSION_INCOMING_EV);
  int refusal = ReadIncomingHeaders(c);
  if (refusal != 0) {
    RefuseIncoming(refusal);
    return 1;
  }
  // Ringing goes out once the headers are accepted but before the body is read. It is provisional,
  // so a 488 for a bad body can still follow.
  SendResponse(static_cast<RequestHandler*>(c), 180, 0);
  refusal = ProcessPendingState();
  if (refusal != 0) {
    RefuseIncoming(refusal);
    return 1;
  }
  // Told last, when party, contribution id, session type and first text are all in place for the
  // manager to read.
  m_pListenerRef->HandleSessionObjEvent(IM_SESSION_INCOMING, this);
  m_FirstText.clear();
  return 1;
}

// Reads the body and settles the session type. Returns 0, or 488 when there is no content type, no
// body, no usable offer, or a mix of parts this chat does not take.
int RcsImSession::ProcessPendingState() {
  if (!IsRequestHandler(m_pComponent)) return 488;
  const char* type = m_pComponent->GetHeaderValue("Content-Type", 0, 0);
  if (!type) return 488;
  const unsigned length = m_pComponent->GetBodyLength(0);
  if (length == 0) return 488;
  std::string body(length + 1, '\0');
  m_pComponent->GetBody(body.data(), length + 1, 0);
  // Drops the extra NUL byte and anything after an earlier NUL: a body announced as 10 bytes with
  // a NUL after 8 is treated as 8 long.
  body.resize(strnlen(body.c_str(), length));
  if (!ContainsNoCase(type, "multipart/mixed")) {
    if (!ContainsNoCase(type, "application/sdp")) return 488;
    if (ParseSdpBody(body.c_str()) != 1) return 488;
    if (!m_bIsReferred) m_eImSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
    return 0;
  }
  SipMultipartMessageBody* parts = m_pComponent->GetMultiPartContent(0, body.c_str(), static_cast<unsigned>(body.size()));
  int sdps = 0, cpims = 0, lists = 0;
  std::string cpim, list;
  for (SipMultipartMessageBody* p = parts; p; p = p->next) {
    const char* t = PartType(p);
    std::string content = p->body ? std::string(p->body, p->length) : std::string();
    if (ContainsNoCase(t, "application/sdp")) {
      // A second offer is refused at once, before it could replace the first one's record. Parts
      // of other types are passed over.
      if (++sdps > 1 || ParseSdpBody(content.c_str()) != 1) return 488;
    } else if (ContainsNoCase(t, "message/cpim")) {
      ++cpims;
      cpim = content;
    } else if (ContainsNoCase(t, "application/resource-lists+xml")) {
      ++lists;
      list = content;
    }
  }
  // One offer, and at most one message or one list beside it.
  if (sdps != 1 || cpims > 1 || lists > 1 || (cpims && lists)) return 488;
  if (cpims) {
    // Up only during this call, so that HandleReceivedImMessage can tell the INVITE's own message
    // from one that comes over the MSRP channel.
    m_bReadingInvite = true;
    // The CRLF before the delimiter belongs to the delimiter; the CPIM
    // reader wants the body's own line end back.
    if (cpim.size() < 2 || cpim.compare(cpim.size() - 2, 2, "\r\n") != 0) cpim += "\r\n";
    // A message that cannot be read does not refuse the INVITE; the type is just not set here and
    // the offer still counts.
    if (HandleReceivedImMessage(cpim.c_str(), cpim.size()) == 1 && !m_bIsReferred)
      m_eImSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
    m_bReadingInvite = false;
  } else if (lists) {
    // A group invitation: the focus is the INVITE's Contact.
    const char* focus = m_pComponent->GetContactAddress();
    const char* replaces = m_pComponent->GetHeaderValue("Session-Replaces", 0, 0);
    // Session-Replaces may be missing, but if present it must hold a usable id, since it names the
    // session this group takes over.
    if (!focus || (replaces && !IdUsable(replaces))) return 488;
    m_eImSessionType = KRCS_SESSION_TYPE_GROUP_CHAT;
    m_pFocusUri = Dup(focus);
    m_pOldContribId = Dup(replaces);
    if (!m_pFocusUri) return 488;
  } else if (!m_bIsReferred) {
    m_eImSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// SDP and MSRP

char* RcsImSession::GenerateSdpBody(int isOffer) {
  // Returns a text the caller must free, or NULL. An answer is built against
  // m_pRemoteSdpContainer, so the offer must have been parsed first. The call also renews the
  // local container and m_MsrpIsSend, which StartMsrp uses later.
  IMSSdpReleaseContainer(m_pLocalSdpContainer);
  IMSChatSdpParams params{m_pDeviceRef, m_pSingoConfig, m_pConfigMgr,
                          m_eImSessionType == KRCS_SESSION_TYPE_GROUP_CHAT ? 0 : 1, nullptr};
  return IMSChatSdpGenerate(params, isOffer, m_pRemoteSdpContainer, &m_pLocalSdpContainer, &m_MsrpIsSend);
}

int RcsImSession::ParseSdpBody(const char* sdp) {
  // The new text is parsed before the old record is released, so a text that cannot be read leaves
  // the former remote description in place.
  dmx_app_sdp_container_type* record = IMSChatSdpParse(sdp);
  if (!record) return 0;
  IMSSdpReleaseContainer(m_pRemoteSdpContainer);
  m_pRemoteSdpContainer = record;
  return 1;
}

int RcsImSession::HandleSdpReceived(char* sdp) {
  // For a group, the Contact of the answer is the conference focus; it replaces one taken earlier.
  if (m_eImSessionType == KRCS_SESSION_TYPE_GROUP_CHAT && m_pComponent) {
    const char* focus = m_pComponent->GetContactAddress();
    __free(m_pFocusUri);
    m_pFocusUri = Dup(focus);
  }
  if (ParseSdpBody(sdp) != 1) return 0;
  // Kept apart from m_MsrpIsSend, so that an answer that fails the check does not change the role.
  // The role must be settled before the connected state, where UpdateSessionState acts on it.
  uint32_t active = 0;
  if (IMSChatSdpCheckAnswer(m_pRemoteSdpContainer, &active) != 1) return 0;
  m_MsrpIsSend = active;
  return 1;
}

int RcsImSession::StartMsrp() {
  // May be called again: a running channel counts as success, and a failed start leaves the flag
  // down. Both SDP containers must be filled beforehand.
  if (m_bMsrpStarted) return 1;
  if (IMSChatStartMsrp(m_pMediaTrans, m_pLocalSdpContainer, m_pRemoteSdpContainer, m_MsrpIsSend, this, m_pDeviceRef,
                       this) != 1)
    return 0;
  m_bMsrpStarted = true;
  return 1;
}

void RcsImSession::HandleMediaEvent(RCS_MEDIA_DATA* data) {
  if (!data) return;
  switch (data->nEventID) {
    case eRCS_MEDIA_EVT_STATE_CHANGED:
      // A connection that never came up is reported to the host as an error before the close; a
      // later disconnect or cancel closes without one.
      if (data->eMediaState == RCS_MEDIA_FAIL_TO_CONNECT) {
        NotifySessionError(2);
        CloseSession();
      } else if (data->eMediaState == 6 || data->eMediaState == RCS_MEDIA_DISCONNECTED) {
        CloseSession();
      }
      break;
    case eRCS_MEDIA_EVT_OUTGOING_CANCELLED:
      CloseSession();
      break;
    case eRCS_MEDIA_EVT_BUFFER_RECV_DONE:
      if (!data->pData) break;
      // The content type picks the reader: CPIM carries messages and goes to the same method as
      // the INVITE's first message, is-composing goes to its own parser, and other types are
      // dropped.
      if (data->eContentType == RCS_IM_CONTENT_CPIM) {
        HandleReceivedImMessage(data->pData, data->nLength);
      } else if (data->eContentType == RCS_IM_CONTENT_ISCOMPOSING) {
        // Made on first use and kept until the destructor. Without memory the notification is
        // dropped and the chat goes on.
        if (!m_pImIsComposing) m_pImIsComposing = IMS_NEW(TYMEMLOG_CAT_IM, RcsImIsComposing, this);
        // The string supplies the closing NUL the parser needs, as the buffer is described by its
        // length.
        if (m_pImIsComposing) m_pImIsComposing->ProcessRemoteIsComposingState(std::string(data->pData, data->nLength).c_str(), nullptr);
      }
      break;
    default:
      break;
  }
}
