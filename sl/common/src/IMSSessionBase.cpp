/*
 * Runs one SIP session over a framework component that is a request handler when this end answers
 * and a session service when it calls. Events enter through update(); HandleSipSessionEvent acts
 * on the component and then, for most of them, feeds a number to the state machine. Code working
 * on m_pComponent tells the two sides apart with IsRequestHandler before casting. SessionBaseInit
 * has to come first: without a machine the state reads as INVALID and moves do nothing. Timer
 * expiry ends the session through Terminate.
 */
#include "IMSSessionBase.h"

#include <string.h>

#include "IMSMemTrack.h"
#include "IMSSipSvcMgr.h"
#include "SingoConfig.h"
#include "vanplat.h"

#define SESS_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {
constexpr unsigned kIdSize = IMSSessionBase::kIdBufferSize;

// Text of kIdSize bytes or more is cut to kIdSize - 1, not refused. The source must have that many
// readable bytes, as memcpy doesn't stop at a terminator. The caller frees the result with __free.
char* CopyBounded(const char* text, size_t length) {
  if (length >= kIdSize) length = kIdSize - 1;
  char* out = static_cast<char*>(__malloc(length + 1));
  if (!out) return nullptr;
  memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

// The array ends with a null pointer. A null array counts as empty, so a GetHeaderValueList result
// can be passed in unchecked.
bool ListHas(const char** values, bool (*match)(const char*)) {
  for (const char** v = values; v && *v; ++v)
    if (match(*v)) return true;
  return false;
}
}  // namespace

// ---------------------------------------------------------------------------
// IMSHeaderList

IMSHeaderList::~IMSHeaderList() { DeleteList(); }

// A null or empty value adds no node and still counts as success, so false means that a node could
// not be made. The node stores the pointers themselves, so both texts must stay valid for as long
// as the list is read.
bool IMSHeaderList::AddIfPresent(const char* name, const char* value) {
  if (!value || !value[0]) return true;
  IMSHeaderNode* node = AddHeaderNode();
  if (!node) return false;
  node->pName = const_cast<char*>(name);
  node->pValue = const_cast<char*>(value);
  return true;
}

// The node returned is already linked into the list, with both texts null, so a reader has to skip
// unfilled nodes. If Append refuses it, the list doesn't hold it and it is freed here.
IMSHeaderNode* IMSHeaderList::AddHeaderNode() {
  auto* node = static_cast<IMSHeaderNode*>(__malloc(sizeof(IMSHeaderNode)));
  if (!node) return nullptr;
  node->pName = nullptr;
  node->pValue = nullptr;
  if (!Append(node)) {
    __free(node);
    return nullptr;
  }
  return node;
}

int IMSHeaderList::FreeNodeData(void* item) {
  // The texts are the caller's.
  __free(item);
  return 1;
}

// ---------------------------------------------------------------------------
// Life

IMSSessionBase::IMSSessionBase() : MafTimer(0, 0) {}

IMSSessionBase::~IMSSessionBase() {
  // Expiry calls Terminate, which uses the component and the state machine, so the timer is
  // stopped before either goes away.
  StopTimer();
  // A route left behind would hand later events of this Call-ID to a
  // deleted session.
  if (IMSSipSvcMgr* mgr = IMSSipSvcMgr::PeekInstance()) mgr->RemoveSipListener(this);
  // This drops the pointer without closing or deleting the component; ReleaseDialog is the method
  // that does that.
  m_pComponent = nullptr;
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pStateMachine);
  m_pStateMachine = nullptr;
  __free(m_pLocalPublicGruu);
  __free(m_pRemoteGruu);
  __free(m_pLocalSipInstance);
  __free(m_pSipInstanceTag);
}

// Works once per object: a second call returns 0 and keeps the first machine with its listener. A
// failed allocation also returns 0, and then the call may be repeated.
int IMSSessionBase::SessionBaseInit(IMSSessionStateListener* listener) {
  if (m_pStateMachine) return 0;
  m_pStateMachine = IMS_NEW(TYMEMLOG_CAT_CORE, IMSSessionStateMachine, listener);
  return m_pStateMachine ? 1 : 0;
}

int IMSSessionBase::GetSessionState() const {
  return m_pStateMachine ? m_pStateMachine->GetState() : static_cast<int>(IMS_RCS_SESSION_INVALID);
}

int IMSSessionBase::Move(int machineEvent) {
  return m_pStateMachine ? m_pStateMachine->Transition(machineEvent, 0) : static_cast<int>(IMS_RCS_SESSION_INVALID);
}

int IMSSessionBase::IsRequestHandler(CommonComponentsBase* component) {
  return component && component->GetObjectType() == ZU_OBJ_REQUEST_HANDLER ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Platform callbacks

void IMSSessionBase::TimerEventCallback() { Terminate(); }

void IMSSessionBase::notifyRequest(RequestHandler* request, zuErrorCodes code) {
  HandleIncomingSipRequest(request, code);
}

void IMSSessionBase::notifyResponse(CommonComponentsBase* component, zuErrorCodes code) {
  HandleIncomingResponse(component, code);
}

void IMSSessionBase::update(EventObject& ev) {
  // The cast tests the run-time type, so a foreign event gives null and is dropped rather than
  // read as a session event.
  auto* event = dynamic_cast<SipSessionEvent*>(&ev);
  if (!event) {
    SESS_LOG(ZU_LOG_ALERT, "<IMSSessionBase> an event that is not a SIP session event");
    return;
  }
  HandleSipSessionEvent(event);
}

void IMSSessionBase::HandleSipSessionEvent(SipSessionEvent* event) {
  const int number = event->GetEvent();
  CommonComponentsBase* component = event->GetComponent();
  if (!component) {
    SESS_LOG(ZU_LOG_ALERT, "<IMSSessionBase> session event %d without component", number);
    return;
  }
  const int answering = IsRequestHandler(component);
  // Exactly one of handler and service is set. The service cast relies on each component that
  // isn't a request handler being a session service.
  RequestHandler* handler = answering ? static_cast<RequestHandler*>(component) : nullptr;
  SessionService* service = answering ? nullptr : static_cast<SessionService*>(component);
  // This framework never gives the further object, so nothing is called for
  // it.
  UpdateSessionTimerConfigParms(answering, component);
  SESS_LOG(ZU_LOG_NORMAL, "<IMSSessionBase> session event %d, state %d", number, GetSessionState());

  switch (number) {
    case ZUE_SIP_SESSION_FAILURE_EV:
      // The status comes from the session's own component when there is one, otherwise from the
      // component that brought the event.
      NotifySessionError(static_cast<unsigned>(m_pComponent ? m_pComponent->GetStatusCode(0)
                                                            : component->GetStatusCode(0)));
      Move(0);
      break;
    case ZUE_SIP_SESSION_RINGING_EV:
      // Must run before the move, because ProcessRingingEvent decides on a PRACK from the state as
      // it was before this event.
      ProcessRingingEvent(component);
      Move(1);
      break;
    case ZUE_SIP_SESSION_OUTGOING_ESTABLISHED_EV:
      if (answering)
        Move(eIMS_SESSION_MEV_BYE_SENT);
      else
        OfferingEstablished(service);
      break;
    case ZUE_SIP_SESSION_INCOMING_TERMINATED_EV:
      Move(5);
      break;
    case ZUE_SIP_SESSION_OUTGOING_TERMINATED_EV:
      // Closed before the move, as after it a derived session may already have released its
      // component.
      if (handler) handler->Close();
      Move(6);
      break;
    case ZUE_SIP_SESSION_INCOMING_EV:
      break;  // new INVITEs are the managers' to route
    case ZUE_SIP_SESSION_REQUEST_FAILURE_EV: {
      HandleInDialogRequestFailure(component);
      int status = component->GetStatusCode(0);
      // The dialog is over after these (RFC 3261 12.2.1.2).
      if (status == 404 || status == 408) Terminate();
      break;
    }
    case ZUE_SIP_SESSION_OUTGOING_MESSAGE_EV: {
      // The answering side answers on its dialog's handler (the MESSAGE is
      // its current request); the calling side on the MESSAGE's own.
      RequestHandler* message = handler ? handler : service->GetInDialogRequest();
      // On a result of 1 nothing is sent here, so the answer to the MESSAGE is then up to
      // HandleSipMessageReceived; otherwise the peer gets a 488.
      if (message && HandleSipMessageReceived(message) != 1) SendResponse(message, 488, 1);
      break;
    }
    case ZUE_SIP_SESSION_INCOMING_MESSAGE_OK_EV:
      break;
    case ZUE_SIP_SESSION_REFER_OK_EV:
      HandleReferAccepted(component);
      break;
    case ZUE_SIP_SESSION_INCOMING_ESTABLISHED_EV:
      if (handler) handler->Close();
      Move(20);
      break;
    case 21:
    case ZUE_SIP_SESSION_OUTGOING_TERMINATED_OK_EV:
      Move(22);
      break;
    case ZUE_SIP_SESSION_INCOMING_TIMEOUT_EV:
      // The side is judged by m_pComponent, not by the component of the event. The result is 1
      // when a pending outgoing INVITE was cancelled, which moves with 26. Otherwise the error is
      // reported first and the move is 23.
      if (HandleSessionTimeoutEvent(IsRequestHandler(m_pComponent)) == 1) {
        Move(26);
      } else {
        if (m_pComponent) NotifySessionError(static_cast<unsigned>(m_pComponent->GetStatusCode(0)));
        Move(23);
      }
      break;
    case ZUE_SIP_SESSION_OUTGOING_TIMEOUT_EV:
    case 61:
    case 62:
    case 63:
      // The same choice between 26 and 23 as for the incoming timeout, but without an error report
      // to the session.
      Move(HandleSessionTimeoutEvent(IsRequestHandler(m_pComponent)) == 1 ? 26 : 23);
      break;
    case ZUE_SIP_SESSION_INCOMING_CANCEL_EV:
      HandleIncomingSessionCancel();
      if (handler) handler->Close();
      Move(26);
      break;
    case eIMS_SESSION_MEV_RINGING_SENT:
      Move(28);
      break;
    case ZUE_SIP_SESSION_INCOMING_PRACK_EV:
      if (HandleIncomingPrack(component) != 1 && handler) SendResponse(handler, 488, 1);
      break;
    case 39:
    case 40:
      if (handler) handler->Close();
      break;
    default:
      Move(number);  // 57, 58 and the rest go by the table
      break;
  }
}

// The 200 to our INVITE. It is acknowledged in every case, and the ACK goes
// out before any BYE (RFC 3261 13.2.2.4); the BYE goes out before the
// machine moves, since a derived session may release its component once it
// is TERMINATED.
void IMSSessionBase::OfferingEstablished(SessionService* service) {
  // Zero stops the timer without starting it again. Left running, its expiry would terminate the
  // session just established.
  ResetSessionTimer(0);
  const char* type = service->GetHeaderValue("Content-Type", 0, 0);
  if (!type || strcmp(type, "application/sdp") != 0) {
    SESS_LOG(ZU_LOG_ALERT, "<IMSSessionBase> 200 without SDP: the session is ended");
    service->Ack(nullptr);
    service->Bye(nullptr);
    Move(eIMS_SESSION_MEV_BYE_SENT);
    return;
  }
  unsigned length = service->GetBodyLength(0);
  // One byte more than the body, and zeroed below, so the text ends in a NUL even if GetBody
  // writes none: a 200-byte body gets 201 bytes.
  char* sdp = static_cast<char*>(__malloc(length + 1));
  if (!sdp) {
    service->Ack(nullptr);
    service->Bye(nullptr);
    Move(eIMS_SESSION_MEV_BYE_SENT);
    return;
  }
  memset(sdp, 0, length + 1);
  service->GetBody(sdp, length + 1, 0);
  int accepted = HandleSdpReceived(sdp);
  // The copy lives only for the call above, so HandleSdpReceived must not keep a pointer into it.
  __free(sdp);
  service->Ack(nullptr);
  if (accepted == 1) {
    Move(4);
    return;
  }
  SESS_LOG(ZU_LOG_ALERT, "<IMSSessionBase> the peer's SDP was refused: the session is ended");
  service->Bye(nullptr);
  Move(eIMS_SESSION_MEV_BYE_SENT);
  // If the move has already led to the component being released, Terminate finds m_pComponent null
  // and returns at once.
  Terminate();
}

// Switches the session refresh from UPDATE to re-INVITE when the peer's Allow list lacks UPDATE.
// With "INVITE" and "BYE" listed and refreshMethod at UPDATE, it becomes INVITE and the parameters
// are handed back through EnableSessionTimer. A message without Allow changes nothing, since it
// doesn't say what the peer supports. It is called for each session event that has a component,
// but acts only while the method is still UPDATE.
void IMSSessionBase::UpdateSessionTimerConfigParms(int isAnswering, CommonComponentsBase* component) {
  if (!component) return;
  zuSessionTimerConfigParams* params = nullptr;
  if (isAnswering) {
    if (!IsRequestHandler(component)) return;
    params = static_cast<RequestHandler*>(component)->GetSessionTimerConfigParams();
  } else {
    // The caller counts whatever isn't a request handler as the calling side, so the exact type is
    // checked before the cast.
    if (component->GetObjectType() != ZU_OBJ_SESSION_SERVICE) return;
    params = static_cast<SessionService*>(component)->GetSessionTimerConfigParams();
  }
  const char** allow = component->GetHeaderValueList("Allow", 0);
  if (!params || !allow) return;
  if (ListHas(allow, [](const char* v) { return strcmp(v, "UPDATE") == 0 || strcmp(v, "update") == 0; })) return;
  if (params->refreshMethod != ZUE_SES_REFRESH_UPDATE) return;
  params->refreshMethod = ZUE_SES_REFRESH_INVITE;
  if (isAnswering)
    static_cast<RequestHandler*>(component)->EnableSessionTimer(params);
  else
    static_cast<SessionService*>(component)->EnableSessionTimer(params);
}

// ---------------------------------------------------------------------------
// PRACK

void IMSSessionBase::ProcessRingingEvent(CommonComponentsBase* component) {
  if (!m_pComponent || !component || IsRequestHandler(m_pComponent)) return;
  // A substring search, because one header value may name several options, as in "timer, 100rel".
  auto has100rel = [](const char* v) { return strstr(v, "100rel") != nullptr; };
  bool wanted = ListHas(component->GetHeaderValueList("Require", 0), has100rel) ||
                ListHas(component->GetHeaderValueList("Supported", 0), has100rel);
  // The comparison relies on the numeric order of the states: those up to and including PENDING
  // qualify. A mere Supported is enough to try, as PrackEx then tells whether this response can be
  // acknowledged.
  if (wanted && GetSessionState() <= IMS_RCS_SESSION_PENDING) SendPrack();
}

void IMSSessionBase::SendPrack() {
  if (!m_pComponent || IsRequestHandler(m_pComponent)) return;
  auto* service = static_cast<SessionService*>(m_pComponent);
  // Refused for an unreliable 18x: there is nothing to acknowledge.
  if (service->PrackEx(nullptr, 0) != 0) {
    SESS_LOG(ZU_LOG_NORMAL, "<IMSSessionBase> no PRACK for this provisional response");
    return;
  }
  // Set once PrackEx has succeeded and before PrackExSend, so that the PRACK leaves with the
  // header.
  SetAcceptContactHeader(m_pComponent);
  if (service->PrackExSend(nullptr, 0, nullptr, 0) != 0) SESS_LOG(ZU_LOG_ALERT, "<IMSSessionBase> PRACK not sent");
}

// Returns 1 once the 200 has been handed over. With 0 the dispatcher sends a 488 instead, provided
// the event came with a request handler.
int IMSSessionBase::HandleIncomingPrack(CommonComponentsBase* component) {
  if (!IsRequestHandler(component)) return 0;
  SendResponse(static_cast<RequestHandler*>(component), 200, 1);
  return 1;
}

// ---------------------------------------------------------------------------
// Answers

int IMSSessionBase::AcceptIncomingSession(char* sdp, IMSHeaderList* headers) {
  if (!sdp || !headers || !IsRequestHandler(m_pComponent)) return 0;
  auto* handler = static_cast<RequestHandler*>(m_pComponent);
  if (handler->InitResponse(200) != 0) {
    SESS_LOG(ZU_LOG_ALERT, "<IMSSessionBase> the 200 cannot be started");
    return 0;
  }
  UpdateContactHeader(handler);
  for (auto* h = static_cast<IMSHeaderNode*>(headers->IteratorFirst()); h;
       h = static_cast<IMSHeaderNode*>(headers->IteratorMoveNext())) {
    if (!h->pName || !h->pValue) continue;
    // An existing header of that name is removed first, so the session's value replaces it instead
    // of standing beside it. As the list is applied after UpdateContactHeader, a Contact in it
    // wins.
    if (handler->GetHeaderValue(h->pName, 0, 0)) handler->RemoveHeader(h->pName, 0);
    handler->SetHeader(h->pName, h->pValue, 0);
  }
  // The body is an SDP answer whatever headers the session gave.
  if (!handler->GetHeaderValue("Content-Type", 0, 0)) handler->SetHeader("Content-Type", "application/sdp", 0);
  handler->SetBody(sdp);
  return handler->ZuSendMessage() == 1 ? 1 : 0;
}

// Without a body, contentType is ignored and a bare response goes out. With a body but no
// contentType it returns early: nothing is sent, the state stays and closeFlag has no effect.
void IMSSessionBase::SendResponseWithContent(RequestHandler* handler, int code, char* body, char* contentType,
                                             int closeFlag) {
  if (!handler) return;
  handler->InitResponse(code);
  if (body) {
    if (!contentType) return;  // abandoned unsent
    UpdateContactHeader(handler);
    if (handler->GetHeaderValue("Content-Type", 0, 0)) handler->RemoveHeader("Content-Type", 0);
    handler->SetHeader("Content-Type", contentType, 0);
    handler->SetBody(body);
  }
  handler->ZuSendMessage();
  // 180 is the one code that moves the machine here. For final answers the caller makes the move,
  // as RejectIncomingSession does after its 486.
  if (code == 180) Move(eIMS_SESSION_MEV_RINGING_SENT);
  if (closeFlag == 1) handler->Close();
}

void IMSSessionBase::SendResponse(RequestHandler* handler, int code, int closeFlag) {
  SendResponseWithContent(handler, code, nullptr, nullptr, closeFlag);
}

// ---------------------------------------------------------------------------
// Ending the dialog

void IMSSessionBase::SendBye() {
  if (IsRequestHandler(m_pComponent)) {
    auto* handler = static_cast<RequestHandler*>(m_pComponent);
    handler->InitByeMessage();
    handler->SendByeMessage();
  } else if (m_pComponent) {
    static_cast<SessionService*>(m_pComponent)->Bye(nullptr);
  }
}

// For the answering side only. A pending INVITE gets 486 (Busy Here), a connected dialog a BYE,
// and in other states nothing is sent or moved.
void IMSSessionBase::RejectIncomingSession() {
  if (!IsRequestHandler(m_pComponent)) return;
  switch (GetSessionState()) {
    case IMS_RCS_SESSION_PENDING:
      // The close flag is 0, so the handler stays open after the 486 until something else closes
      // it, such as ReleaseDialog.
      SendResponse(static_cast<RequestHandler*>(m_pComponent), 486, 0);
      Move(eIMS_SESSION_MEV_REJECT_SENT);
      break;
    case IMS_RCS_SESSION_CONNECTED:
      SendBye();
      Move(eIMS_SESSION_MEV_BYE_SENT);
      break;
    default:
      break;
  }
}

// The calling side's counterpart of RejectIncomingSession. CANCEL fits only an INVITE still
// without a final answer, so a connected session gets a BYE instead.
void IMSSessionBase::CancelOutgoingSession() {
  if (!m_pComponent || IsRequestHandler(m_pComponent)) return;
  switch (GetSessionState()) {
    case IMS_RCS_SESSION_PENDING:
      static_cast<SessionService*>(m_pComponent)->Cancel();
      Move(eIMS_SESSION_MEV_CANCEL_SENT);
      break;
    case IMS_RCS_SESSION_CONNECTED:
      SendBye();
      Move(eIMS_SESSION_MEV_BYE_SENT);
      break;
    default:
      SESS_LOG(ZU_LOG_NORMAL, "<IMSSessionBase> nothing to cancel in state %d", GetSessionState());
      break;
  }
}

// Ends the dialog with the message its state calls for. CONNECTED sends a BYE and returns after
// the BYE_SENT move; the other states finish with FORCED_END, even where there was nothing to
// send.
void IMSSessionBase::Terminate() {
  if (!m_pComponent) return;
  const int state = GetSessionState();
  if (IsRequestHandler(m_pComponent)) {
    // INIT counts too, unlike in RejectIncomingSession: an INVITE that hasn't been rung yet still
    // needs a final answer.
    if (state == IMS_RCS_SESSION_INIT || state == IMS_RCS_SESSION_PENDING) {
      SendResponse(static_cast<RequestHandler*>(m_pComponent), 486, 0);
    } else if (state == IMS_RCS_SESSION_CONNECTED) {
      SendBye();
      Move(eIMS_SESSION_MEV_BYE_SENT);
      return;
    }
    Move(eIMS_SESSION_MEV_FORCED_END);
    return;
  }
  auto* service = static_cast<SessionService*>(m_pComponent);
  switch (state) {
    case IMS_RCS_SESSION_INVALID:
    case IMS_RCS_SESSION_INIT:
      // No provisional response yet, so a CANCEL may not leave. Closing the
      // service has the framework cancel the INVITE after the first 1xx and
      // answer a crossing 2xx with ACK and BYE, so nothing is left
      // outstanding once the session is gone.
      service->Close();
      break;
    case IMS_RCS_SESSION_PENDING:
      // Makes two moves in a row: CANCEL_SENT inside the call, then FORCED_END below. The first
      // may lead to the service being released, so it isn't used again after this.
      CancelOutgoingSession();
      break;
    case IMS_RCS_SESSION_CONNECTED:
      SendBye();
      Move(eIMS_SESSION_MEV_BYE_SENT);
      return;
    default:
      break;
  }
  Move(eIMS_SESSION_MEV_FORCED_END);
}

// Gives up the component on either side. The calling side's service is closed and deleted here, so
// ownService must be its owner; a request handler is closed but not deleted.
void IMSSessionBase::ReleaseDialog(SessionService*& ownService, unsigned category) {
  SessionService* service = ownService;
  CommonComponentsBase* component = m_pComponent;
  // Both pointers are cleared before anything is closed, so a callback arriving meanwhile finds no
  // component, and Terminate, for example, returns at once.
  ownService = nullptr;
  m_pComponent = nullptr;
  if (service) {
    // The listeners come off before Close, so that closing doesn't report back to a session that
    // is letting go.
    service->RemoveSessionListener(this);
    service->SetRequestListener(nullptr);
    service->SetResponseListener(nullptr);
    service->Close();
    IMS_TrackDelete(category, service);
  } else if (IsRequestHandler(component)) {
    static_cast<RequestHandler*>(component)->Close();
  }
}

void IMSSessionBase::ResetSessionTimer(unsigned ms) {
  StopTimer();
  // StartTimer returns non-zero on failure. That is logged and not passed on, so the session then
  // runs without this time limit.
  if (ms != 0 && StartTimer(ms) != 0) SESS_LOG(ZU_LOG_ALERT, "<IMSSessionBase> the session timer did not start");
}

// Sends what a timed-out session still owes its peer: a CANCEL while pending, on the calling side,
// or a BYE when connected. Only the CANCEL returns 1. The state isn't moved here; the dispatcher
// picks the move from the result.
int IMSSessionBase::HandleSessionTimeoutEvent(int isAnswering) {
  if (!m_pComponent) return 0;
  const int state = GetSessionState();
  if (isAnswering) {
    if (state == IMS_RCS_SESSION_CONNECTED && IsRequestHandler(m_pComponent)) {
      // The framework's BYE preparation is done by SendByeMessage itself
      // when nothing was prepared.
      static_cast<RequestHandler*>(m_pComponent)->SendByeMessage();
    }
    return 0;
  }
  if (IsRequestHandler(m_pComponent)) return 0;
  auto* service = static_cast<SessionService*>(m_pComponent);
  if (state == IMS_RCS_SESSION_PENDING) {
    service->Cancel();
    return 1;
  }
  if (state == IMS_RCS_SESSION_CONNECTED) service->Bye(nullptr);
  return 0;
}

// ---------------------------------------------------------------------------
// Device identities

int IMSSessionBase::GetLocalPublicGruuIfAvailable(char* buffer, unsigned* length) {
  if (!buffer || !m_pSingoConfig) return 0;
  buffer[0] = '\0';
  m_pSingoConfig->GetPubGruu(buffer, 0, kIdSize);
  unsigned n = static_cast<unsigned>(strnlen(buffer, kIdSize - 1));
  buffer[n] = '\0';
  if (length) *length = n;
  return n != 0 ? 1 : 0;
}

// Returns 1 for a public GRUU, 2 for an instance tag built from the IMEI, and 0 if neither is
// available. On 1 or 2 the caller owns *deviceId and must free it; on 0 it isn't written. A null
// deviceId still gives the result and fills the member.
int IMSSessionBase::GetOriginatorDeviceId(char** deviceId) {
  char* text = static_cast<char*>(__malloc(kIdSize));
  if (!text) return 0;
  memset(text, 0, kIdSize);
  int result = 0;
  char gruu[kIdSize] = {};
  unsigned length = 0;
  if (GetLocalPublicGruuIfAvailable(gruu, &length) == 1) {
    __strlcpy(text, gruu, kIdSize);
    // The first value found is kept for the life of the session, while the caller's text is read
    // afresh on each call.
    if (!m_pLocalPublicGruu) m_pLocalPublicGruu = __strdup(text);
    result = 1;
  } else {
    char imei[kIdSize] = {};
    if (zuDplGetIMEI(imei, kIdSize) == 1) {
      // Limits the IMEI to 35 characters. With the prefix of 30 and the ending of 2, the tag is at
      // most 67 characters long.
      imei[35] = '\0';
      __strlcpy(text, "+sip.instance=\"<urn:gsma:imei:", kIdSize);
      __strlcat(text, imei, kIdSize);
      __strlcat(text, ">\"", kIdSize);
      if (!m_pLocalSipInstance) m_pLocalSipInstance = __strdup(text);
      result = 2;
    }
  }
  if (text[0] && deviceId) {
    *deviceId = text;
  } else {
    __free(text);
  }
  return result;
}

// Takes the peer's device identity from its Contact: 1 for a GRUU, 2 for an IMEI instance tag, 0
// for neither. A missing Contact also rejects the session, while a Contact without an identity
// just returns 0.
int IMSSessionBase::SetRecepientDeviceId() {
  const char* contact = m_pComponent ? m_pComponent->GetHeaderValue("Contact", 0, 0) : nullptr;
  if (!contact) {
    RejectIncomingSession();
    return 0;
  }
  const char* lt = strchr(contact, '<');
  const char* gt = strchr(contact, '>');
  if (strstr(contact, "gr=") && lt && gt) {
    // For "<sip:a;gr=b>" the brackets are at 0 and 11, so n is 10 and "sip:a;gr=b" is copied.
    // Brackets in reverse order give 0, as the subtraction would wrap round in size_t.
    size_t n = gt > lt ? static_cast<size_t>(gt - lt - 1) : 0;
    char* copy = CopyBounded(gt > lt ? lt + 1 : "", n);
    if (!copy) return 0;
    // The old value is freed only once the new copy exists, so a failed allocation leaves the
    // previous GRUU in place.
    __free(m_pRemoteGruu);
    m_pRemoteGruu = copy;
    return 1;
  }
  static const char kInstance[] = "+sip.instance=\"<urn:gsma:imei:";
  const char* start = strstr(contact, kInstance);
  if (!start) return 0;
  // The search starts just past the prefix; sizeof counts the terminating NUL, hence the - 1.
  const char* end = strstr(start + sizeof kInstance - 1, ">\"");
  if (!end) return 0;
  // The first tag is kept, whereas a remote GRUU is replaced each time. A tag already stored still
  // gives 2.
  if (!m_pSipInstanceTag) {
    char* copy = CopyBounded(start, static_cast<size_t>(end + 1 - start));
    if (!copy) return 0;
    m_pSipInstanceTag = copy;
  }
  return 2;
}

const char* IMSSessionBase::GetPANIvalue() { return m_pComponent ? m_pComponent->GetPANI() : nullptr; }
