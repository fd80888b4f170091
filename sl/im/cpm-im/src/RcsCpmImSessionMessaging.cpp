// The CPM chat session's messages: texts wrapped in message/cpim, the
// first text of an outgoing chat (in the INVITE or after it), is-composing
// indications, display and delivery notifications and their transport by
// chat state, and everything received over the channel or in an in-dialog
// MESSAGE.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "CPIMParser.h"
#include "IMSConfigMgr.h"
#include "IMSMemTrack.h"
#include "KRCSConfigTypes.h"
#include "KRCSRecordHelpers.h"
#include "RcsCpmImSession.h"
#include "RcsImImdnParser.h"
#include "RcsImIsComposing.h"
#include "vanplat.h"

// Carries chat content between the host and the peer. Texts, composing documents and notifications
// get an id, are wrapped by CreateCPIMBody and go out through SendMsrpMessage, which holds them to
// the size the peer announced. A text written before the peer's answer waits in m_HeldTexts until
// HandleSdpReceived calls SendHeldTexts. Received content goes through ParseImMessage, which hands
// a text to the host and other kinds to the codecs; these call back into the session. m_eChatState
// decides how a notification travels, and m_pImdnRoute carries a route from a received text to a
// later outgoing body.
#define CPM_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kCpimType = "message/CPIM";
constexpr const char* kIsComposingType = "application/im-iscomposing+xml";

// A header value cannot carry a line break: each becomes a space.
std::string OneLine(const char* text) {
  std::string s(text);
  // Each break character is replaced one for one, so the length stays the same: "a\r\nb" becomes
  // "a", two spaces, "b". A break left in would end the header and start another one.
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

}  // namespace

// Each codec is made at first need and then kept. One that could not be made stays null and is
// tried again at the next call, so callers must test the result before they use any of the three.
bool RcsCpmImSession::EnsureCodecs() {
  if (!m_pCpimParser) m_pCpimParser = IMS_NEW(TYMEMLOG_CAT_IM, CPIMParser);
  if (!m_pImdnParser) m_pImdnParser = IMS_NEW(TYMEMLOG_CAT_IM, RcsImImdnParser, this);
  if (!m_pImIsComposing) m_pImIsComposing = IMS_NEW(TYMEMLOG_CAT_IM, RcsImIsComposing, this);
  return m_pCpimParser && m_pImdnParser && m_pImIsComposing;
}

// Returns a buffer the caller releases with __free, or null with *outLength at 0 when there is no
// configuration or codec. The kind tells the builder what the content is; the message id is the
// one under which later statuses come back.
char* RcsCpmImSession::CreateCPIMBody(const char* content, unsigned length, const char* messageId,
                                      CONTENT_TYPE kind, uint32_t dnReq, unsigned* outLength) {
  *outLength = 0;
  if (!m_pConfigMgr || !EnsureCodecs()) return nullptr;
  RcsChatCpimOut out;
  const KRCS_DISPOSITION_CONFIG& dn = m_pConfigMgr->RcsConfig_GetDispositionConfig();
  // A one-to-one chat keeps the anonymous URI on both sides. The record below holds only pointers
  // into these strings, so they must live until RcsChatBuildCpim has returned.
  std::string from = kRcsChatAnonymousUri, to = kRcsChatAnonymousUri;
  if (GetSessionType() != KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT) {
    // A group's messages name the parties: the own public identity (never
    // a private one), the conference.
    from = m_pLocalPublicGruu && m_pLocalPublicGruu[0] ? m_pLocalPublicGruu
                                                        : m_pConfigMgr->m_stAppConfigParams.m_arrSipPublicUserId;
    // The remote GRUU is preferred, then the remote URI, then an empty text: a std::string cannot
    // be made from a null pointer.
    to = m_pRemoteGruu && m_pRemoteGruu[0] ? m_pRemoteGruu : (m_pRemoteUri ? m_pRemoteUri : "");
  }
  out.pFrom = from.c_str();
  out.pTo = to.c_str();
  out.pMessageId = messageId;
  out.eKind = kind;
  // A notification is requested only if both the configuration and the caller want it. With
  // delivery set to 1, display set to 0 and KRCS_DN_REQ_DELIVERY_AND_DISPLAY asked, only delivery
  // is requested. Notifications and composing documents pass KRCS_DN_REQ_NONE, so they never ask
  // for notifications of their own.
  out.bRequestDelivery = dn.bRequestDeliveryNotification == 1 &&
                         (dnReq == KRCS_DN_REQ_DELIVERY || dnReq == KRCS_DN_REQ_DELIVERY_AND_DISPLAY);
  out.bRequestDisplay = dn.bRequestDisplayNotification == 1 &&
                        (dnReq == KRCS_DN_REQ_DISPLAY || dnReq == KRCS_DN_REQ_DELIVERY_AND_DISPLAY);
  // The route the last received text asked its notifications to take.
  std::string route = m_pImdnRoute ? m_pImdnRoute : "";
  // The local copy keeps the text alive for the builder; the field is freed and cleared so that
  // one stored route is used for one body only.
  __free(m_pImdnRoute);
  m_pImdnRoute = nullptr;
  out.pImdnRoute = route.empty() ? nullptr : route.c_str();
  const char* pani = m_pConfigMgr->GetOperationMode() == 2 ? GetPANIvalue() : nullptr;
  out.pPani = pani;
  out.pContent = content;
  out.uLength = length;
  return RcsChatBuildCpim(m_pCpimParser, out, outLength);
}

// Reads the limit of the first media line. 0 means no limit, and that covers a missing
// description, no media line, no max-size attribute and a max-size of 0 alike.
unsigned RcsCpmImSession::MaxSizeOf(const dmx_app_sdp_container_type* sdp) {
  if (!sdp || !sdp->mlines.num_media_lines || !sdp->mlines.media_array) return 0;
  const dmx_app_sdp_max_size_type& m = sdp->mlines.media_array[0].max_size;
  return m.present ? m.value : 0;
}

// Returns 0 when the channel took the message and 1 otherwise, and reports nothing to the host:
// that is left to the callers. The body stays the caller's, and callers free it as soon as this
// returns.
int RcsCpmImSession::SendMsrpMessage(const char* messageId, const char* body, unsigned length,
                                     const char* contentType) {
  if (!messageId || !body || length == 0 || !m_pMediaTrans) return 1;
  // The limit applies to the whole body, wrapper included, and is itself allowed: at a max-size of
  // 1000, a body of 1000 bytes goes and one of 1001 does not.
  const unsigned limit = MaxSizeOf(m_pRemoteSdpContainer);
  if (limit > 0 && length > limit) {
    // The peer said it takes nothing larger (a=max-size): not sent at all
    // rather than refused or cut over there.
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> a message of %u bytes above the peer's max-size %u: not sent", length,
            limit);
    return 1;
  }
  // The channel takes the id and its length through writable pointers, so it gets a local copy and
  // the caller's id stays untouched.
  char id[RcsChatMessageIds::kIdSize] = {};
  __strlcpy(id, messageId, sizeof id);
  unsigned idLength = static_cast<unsigned>(strlen(id));
  MEDIA_DATA_PARAM param{const_cast<char*>(contentType)};
  int r = m_pMediaTrans->RCSMedia_SendContent(RCS_MEDIA_PRIORITY_NORMAL, const_cast<char*>(body), length, id,
                                              &idLength, &param);
  return r == RCS_MEDIA_SUCCESS ? 0 : 1;
}

// Returns 0 when the text was sent or is held for the answer, 1 when it was refused. Each refusal
// goes through the lambda, so the host gets a KRCS_FAILURE status with its own request data
// whenever 1 is returned.
int RcsCpmImSession::rcsCpmImSession_SendTextMessage(void*, const char* text, KRCS_DN_REQ dnReq,
                                                     void* requestUserData) {
  auto refuse = [&](const char* why) {
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> text not sent: %s", why);
    HandleSessionRequestStatus(nullptr, KRCS_REQ_ID_IM_SEND_TEXT, requestUserData, KRCS_FAILURE);
    return 1;
  };
  if (!text || !text[0]) return refuse("empty");
  if (m_eChatState == 4 || m_bEnded) return refuse("the chat has ended");
  // The configured limit is checked on the bare text, before wrapping. The peer's limit is checked
  // later on the wrapped body, which is longer, so a text that passes here can still be refused by
  // SendMsrpMessage.
  const size_t n = strlen(text);
  auto* im = m_pConfigMgr ? static_cast<RCS_IM_CONFIG*>(m_pConfigMgr->RcsConfig_GetXMLConfigGroup(eAutoConfigIM))
                          : nullptr;
  if (im && im->MaxSize1to1 > 0 && n > static_cast<size_t>(im->MaxSize1to1)) return refuse("above MaxSize1to1");
  if (n > kRcsChatCpimMax) return refuse("too long");
  char id[RcsChatMessageIds::kIdSize] = {};
  // The first message sent after the INVITE keeps the id the host was given.
  if (!requestUserData && m_pFirstMessageId && m_eChatState == 2)
    __strlcpy(id, m_pFirstMessageId, sizeof id);
  else
    GenerateMessageId(id, sizeof id);
  unsigned length = 0;
  char* body = CreateCPIMBody(text, static_cast<unsigned>(n), id, CONTENT_TYPE_TEXT_PLAIN, dnReq, &length);
  if (!body) return refuse("no body");
  if (!m_bAnswering && !m_pRemoteSdpContainer) {
    // The answer, which names the largest message the peer takes, has not
    // come yet: the text waits for it.
    m_HeldTexts.push_back({id, std::string(body, length), requestUserData});
    // The queue holds its own copy of the finished body, with the id and notification request
    // already fixed in it. The 0 means accepted, not sent: if the text fails later, SendHeldTexts
    // or FailHeldTexts reports it under this id.
    __free(body);
    return 0;
  }
  int r = SendMsrpMessage(id, body, length, kCpimType);
  __free(body);
  if (r != 0) return refuse("above the peer's max-size, or the channel refused it");
  // Only a text handed over in state 3 gets its success status here. The channel's send-done event
  // reports KRCS_DS_SENT separately, through ReportDelivery.
  if (m_eChatState == 3) HandleSessionRequestStatus(id, KRCS_REQ_ID_IM_SEND_TEXT, requestUserData, KRCS_SUCCESS);
  return 0;
}

// Runs from HandleSdpReceived once the peer's description is stored and accepted, so
// SendMsrpMessage can now apply the peer's max-size. Texts go in the order they were written, and
// one that fails is reported without stopping the rest.
void RcsCpmImSession::SendHeldTexts() {
  std::vector<HeldText> held;
  // The queue is emptied before the loop: a host that sends or closes from the status callback
  // then cannot change the vector being walked, and no text is handled twice.
  held.swap(m_HeldTexts);
  for (const HeldText& t : held)
    if (SendMsrpMessage(t.id.c_str(), t.body.data(), static_cast<unsigned>(t.body.size()), kCpimType) != 0)
      HandleSessionRequestStatus(t.id.c_str(), KRCS_REQ_ID_IM_SEND_TEXT, t.requestUserData, KRCS_FAILURE);
}

// Gives each waiting text its one failure status. The queue is empty afterwards, so a second call
// reports nothing.
void RcsCpmImSession::FailHeldTexts() {
  std::vector<HeldText> held;
  held.swap(m_HeldTexts);
  for (const HeldText& t : held) {
    CPM_LOG(ZU_LOG_NORMAL, "<RcsCpmImSession> text %s not sent: the chat ended before its answer", t.id.c_str());
    HandleSessionRequestStatus(t.id.c_str(), KRCS_REQ_ID_IM_SEND_TEXT, t.requestUserData, KRCS_FAILURE);
  }
}

// Any nonzero value counts as composing. The status tells the host that the codec took the new
// state, not that an indication reached the peer.
int RcsCpmImSession::rcsCpmImSession_SetIsComposingStatus(uint8_t active, void* requestUserData) {
  bool ok = EnsureCodecs() && m_eChatState != 4;
  if (ok) m_pImIsComposing->IsComposingActive(active ? 1 : 0);
  HandleSessionRequestStatus(nullptr, KRCS_REQ_ID_IM_IS_COMPOSING, requestUserData,
                             ok ? KRCS_SUCCESS : KRCS_FAILURE);
  return ok ? 0 : 1;
}

void RcsCpmImSession::IsComposingLocalEvent(const char* xml) {
  if (!xml || !m_pConfigMgr) return;
  char id[RcsChatMessageIds::kIdSize] = {};
  GenerateMessageId(id, sizeof id);
  const unsigned n = static_cast<unsigned>(strnlen(xml, kSdpBufferSize - 1));
  // A one-to-one chat sends the bare document and a group sends it wrapped, which matches what
  // HandleReceivedMsrpMessage accepts. A failed send is not reported: the host has already had its
  // status.
  if (GetSessionType() == KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT) {
    SendMsrpMessage(id, xml, n, kIsComposingType);
    return;
  }
  unsigned length = 0;
  char* body = CreateCPIMBody(xml, n, id, CONTENT_TYPE_ISCOMPOSING_XML, KRCS_DN_REQ_NONE, &length);
  if (body) SendMsrpMessage(id, body, length, kCpimType);
  __free(body);
}

int RcsCpmImSession::rcsCpmImSession_SendDisplayStatus(const char* messageId, void* requestUserData) {
  if (!messageId || !messageId[0]) return 0;
  if (!EnsureCodecs() || !m_pConfigMgr) return 0;
  const char* own = m_pConfigMgr->m_stAppConfigParams.m_arrSipPublicUserId;
  // The codec hands the document to ImdnDeliverStatusXml at once, which
  // tells whether it could go.
  m_bImdnHandedOn = false;
  int r = m_pImdnParser->CreateDeliveryConfirmation(messageId, own, RCS_IM_DELIVERY_DISPLAYED, nullptr);
  // Both are needed: r tells whether the document was made, the flag whether it left.
  // ImdnDeliverStatusXml leaves the flag alone when it has no body or no way to send, hence the
  // reset before the call.
  const bool sent = r == 0 && m_bImdnHandedOn;
  HandleSessionRequestStatus(messageId, KRCS_REQ_ID_IM_DISPLAY_STATUS, requestUserData,
                             sent ? KRCS_SUCCESS : KRCS_FAILURE);
  return sent ? 0 : 1;
}

// Returns 1 for success, the reverse of the codec's 0. The 1 says that the codec made the
// document; m_bImdnHandedOn is not looked at here.
int RcsCpmImSession::CreateDeliveryConfirmationMessage(const char* messageId, const char* recipient) {
  if (!messageId || !recipient || !EnsureCodecs()) return 0;
  return m_pImdnParser->CreateDeliveryConfirmation(messageId, recipient, RCS_IM_DELIVERY_DELIVERED, nullptr) == 0
             ? 1
             : 0;
}

void RcsCpmImSession::ImdnDeliverStatusXml(const char* xml) {
  if (!xml) return;
  char id[RcsChatMessageIds::kIdSize] = {};
  GenerateMessageId(id, sizeof id);
  unsigned length = 0;
  char* body = CreateCPIMBody(xml, static_cast<unsigned>(strlen(xml)), id, CONTENT_TYPE_IMDN_XML,
                              KRCS_DN_REQ_NONE, &length);
  if (!body) return;
  // In states 1 and 3 the notification takes the MSRP channel. In state 2 it becomes a SIP
  // MESSAGE, provided the component is a request handler; in any other case it is dropped and the
  // flag stays as it was.
  if (m_eChatState == 1 || m_eChatState == 3) {
    m_bImdnHandedOn = SendMsrpMessage(id, body, length, kCpimType) == 0;
  } else if (m_eChatState == 2 && IsRequestHandler(m_pComponent)) {
    // No channel yet on the answering side: the notification goes in the
    // INVITE's early dialog.
    auto* handler = static_cast<RequestHandler*>(m_pComponent);
    const KRCS_ID_HEADER_INFO& ids = m_pSessionCreationInfo->sIDHeaderInfo;
    if (handler->GenericMessageEx("MESSAGE") == 0) {
      SetAcceptContactHeader(handler);
      if (ids.pContributionID) handler->AddHeader("Contribution-ID", ids.pContributionID, 0);
      if (ids.pConversationID) handler->AddHeader("Conversation-ID", ids.pConversationID, 0);
      handler->AddHeader("User-Agent", kUserAgent, 0);
      // A SIP MESSAGE must not carry a Contact header, so one the stack may have set is taken out.
      handler->RemoveHeader("Contact", 0);
      handler->SetHeader("Content-Type", kCpimType, 0);
      m_bImdnHandedOn = handler->GenericMessageExSend(body, length) == 0;
      if (!m_bImdnHandedOn) CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> the notification MESSAGE was not sent");
    }
  } else {
    CPM_LOG(ZU_LOG_NORMAL, "<RcsCpmImSession> a notification with no way to go: dropped");
  }
  __free(body);
}

// Serves both the channel's send-done event, which has no recipient or time and passes null for
// them, and the peer's notifications. The record lives on the stack, so a listener must copy what
// it wants to keep.
void RcsCpmImSession::ReportDelivery(const char* messageId, const char* recipient, const char* dateTime,
                                     uint32_t status) {
  if (!m_pImSessionListener || !m_pImSessionListener->pHandleMessageDeliveryStatusFn) return;
  KRCS_DELIVERY_STATUS_INFO info{const_cast<char*>(messageId), const_cast<char*>(recipient),
                                 const_cast<char*>(dateTime), status};
  m_pImSessionListener->pHandleMessageDeliveryStatusFn(m_pSessionHandle, m_ListenterHandleRef, &info);
}

void RcsCpmImSession::ImdnDeliveryStatus(char* messageId, char* dateTime, KRCS_DELIVERY_STATUS status,
                                         char* recipient) {
  ReportDelivery(messageId, recipient, dateTime, status);
}

// Only the value 1 is reported as composing; anything else is reported as idle.
void RcsCpmImSession::IsComposingRemoteEvent(int active, const char* from) {
  if (m_pImSessionListener && m_pImSessionListener->pHandleIsComposingEventFn)
    m_pImSessionListener->pHandleIsComposingEventFn(m_pSessionHandle, m_ListenterHandleRef, from,
                                                    active == 1 ? 1u : 0u);
}

void RcsCpmImSession::HandleReceivedMsrpMessage(const char* data, unsigned length, uint32_t kind) {
  // The limit comes from this side's own description, the mirror of the check in SendMsrpMessage;
  // 0 lets any length through.
  const unsigned limit = MaxSizeOf(m_pLocalSdpContainer);
  if (limit > 0 && length > limit) {
    // Larger than this side said it takes (a=max-size): dropped whole,
    // never cut, and not confirmed.
    CPM_LOG(ZU_LOG_ALERT, "<RcsCpmImSession> a received message of %u bytes above our max-size %u: dropped", length,
            limit);
    return;
  }
  switch (kind) {
    case RCS_IM_CONTENT_CPIM:
      ParseImMessage(data, length);
      break;
    case RCS_IM_CONTENT_ISCOMPOSING:
      // A bare document belongs to a one-to-one chat; a group's come wrapped.
      if (GetSessionType() == KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT && EnsureCodecs())
        m_pImIsComposing->ProcessRemoteIsComposingState(std::string(data, length).c_str(), m_pRemoteUri);
      break;
    // An unknown content type is reported to the host as error 0, and the chat goes on.
    case RCS_IM_CONTENT_OTHER:
      NotifySessionError(0);
      break;
    default:
      break;
  }
}

// Returns the kind it handled, or 0 for a message it dropped or could not read. Used for the
// channel and for in-dialog MESSAGE requests alike.
int RcsCpmImSession::ParseImMessage(const char* text, unsigned length) {
  if (!EnsureCodecs()) return 0;
  RcsChatCpimIn in;
  const int kind = RcsChatReadCpim(m_pCpimParser, text, length, &in);
  switch (kind) {
    case RCS_CHAT_CPIM_TEXT: {
      // Copies: the parser is used again for the notification.
      const std::string id = in.pMessageId;
      const uint32_t asked = in.eDnReq;
      // Each text replaces the stored route, and one without a route clears it, so an older text's
      // route is not used for it. This must come before the confirmation below, whose body picks
      // the route up in CreateCPIMBody.
      __free(m_pImdnRoute);
      m_pImdnRoute = in.pImdnRecordRoute && in.pImdnRecordRoute[0] ? __strdup(in.pImdnRecordRoute) : nullptr;
      SendMessagetoUI(in);
      if (!m_pConfigMgr) return kind;
      const KRCS_DISPOSITION_CONFIG& dn = m_pConfigMgr->RcsConfig_GetDispositionConfig();
      // The host gets the text before the confirmation goes out. A sender that asked for display
      // only gets nothing here; that notification waits for rcsCpmImSession_SendDisplayStatus.
      if (dn.bSendDeliveryNotification == 1 &&
          (asked == KRCS_DN_REQ_DELIVERY || asked == KRCS_DN_REQ_DELIVERY_AND_DISPLAY))
        CreateDeliveryConfirmationMessage(id.c_str(), m_pConfigMgr->m_stAppConfigParams.m_arrSipPublicUserId);
      return kind;
    }
    case RCS_CHAT_CPIM_IMDN: {
      // The content is given by pointer and length; the copy supplies the terminating zero the XML
      // parser needs.
      const std::string xml(in.pContent, in.uLength);
      if (m_pImdnParser->ParseImdnXml(xml.c_str()) != 0) return 0;
      return kind;
    }
    case RCS_CHAT_CPIM_ISCOMPOSING: {
      const std::string xml(in.pContent, in.uLength);
      m_pImIsComposing->ProcessRemoteIsComposingState(xml.c_str(), m_pRemoteUri);
      return kind;
    }
    default:
      CPM_LOG(ZU_LOG_NORMAL, "<RcsCpmImSession> a received message that is not a chat's: dropped");
      return 0;
  }
}

void RcsCpmImSession::SendMessagetoUI(const RcsChatCpimIn& in) {
  if (!m_pImSessionListener || !m_pImSessionListener->pHandleMessageReceivedFn) return;
  // The host's records take writable pointers, so they point at local copies that die when this
  // returns: a listener must copy what it keeps. The id and date must not be null, and iTotalSize
  // leaves out the terminating zero.
  std::string text(in.pContent, in.uLength);
  std::string id = in.pMessageId, dateTime = in.pDateTime;
  KRCS_CONTENT_INFO content{};
  content.eContentType = KRCS_CONTENT_TYPE_TEXT;
  content.pTextMsg = text.data();
  content.iTotalSize = static_cast<uint32_t>(text.size());
  KRCS_IMDN_REQ_INFO imdn{id.data(), dateTime.data(), in.eDnReq};
  std::string sender = m_pRemoteUri ? m_pRemoteUri : "";
  KRCS_INCOMING_MESSAGE message{sender.data(), nullptr, nullptr, &content, &imdn};
  m_pImSessionListener->pHandleMessageReceivedFn(m_pSessionHandle, m_ListenterHandleRef, &message);
}

// Returns 0 without answering, so the caller still has to respond, or 1 once a 200 has gone out.
// The 1 holds even if the content is then dropped.
int RcsCpmImSession::HandleSipMessageReceived(RequestHandler* request) {
  if (!request) return 0;
  const char* type = request->GetHeaderValue("Content-Type", 0, 0);
  // Only the first 12 characters are compared, in any case, so a type followed by parameters also
  // matches.
  if (!type || strncasecmp(type, "message/cpim", 12) != 0) return 0;
  const unsigned n = request->GetBodyLength(0);
  if (n == 0 || n > kRcsChatCpimMax) return 0;
  // One byte more than the body leaves room for a terminating zero; the resize takes it off again.
  std::string body(n + 1, '\0');
  request->GetBody(body.data(), n + 1, 0);
  body.resize(n);
  // Answered first: what the message says may end the session.
  SendResponse(request, 200, 0);
  ParseImMessage(body.data(), n);
  return 1;
}

// ---------------------------------------------------------------------------
// The first message

int RcsCpmImSession::SendFirstMessageInInvite(SessionService* service, const KRCS_CONTENT_INFO* first) {
  // Returns 1 only if the whole multipart body was set on the service: first the wrapped text,
  // then the SDP offer. On 0 the headers may be partly set, so the INVITE must not go out as it
  // is.
  if (!first || !first->pTextMsg || !first->pTextMsg[0] || !m_pFirstMessageId) return 0;
  const char* text = first->pTextMsg;
  service->SetHeader("Subject", OneLine(text).c_str(), 0);
  unsigned cpimLength = 0;
  // Both notifications are asked for here; CreateCPIMBody still drops those the configuration does
  // not want.
  char* cpim = CreateCPIMBody(text, static_cast<unsigned>(strlen(text)), m_pFirstMessageId,
                              CONTENT_TYPE_TEXT_PLAIN, KRCS_DN_REQ_DELIVERY_AND_DISPLAY, &cpimLength);
  char* sdp = GenerateSdpBody(1);
  char boundary[16] = {};
  // 15 characters and the terminating zero fill the 16 bytes. With "abc" as the boundary, each
  // part opens with "--abc" and the body ends with "--abc--".
  CPIMParser::cpim_GenerateRandomId(boundary, 15);
  std::string type = std::string("multipart/mixed;boundary=\"") + boundary + "\"";
  const std::string delimiter = std::string("--") + boundary;
  int ok = cpim && sdp && sdp[0] ? 1 : 0;
  if (ok) service->SetHeader("Content-Type", type.c_str(), 0);
  const char* types[2] = {kCpimType, "application/sdp"};
  const char* bodies[2] = {cpim, sdp};
  const unsigned lengths[2] = {cpimLength, sdp ? static_cast<unsigned>(strlen(sdp)) : 0u};
  // Failures clear ok instead of returning, so both buffers are freed at the single exit below.
  for (int i = 0; ok && i < 2; ++i) {
    std::string len = std::to_string(lengths[i]);
    SipHeader ct("Content-Type", types[i]);
    SipHeader cl("Content-Length", len.c_str());
    SipHeader* headers[3] = {&ct, &cl, nullptr};
    if (service->Openboundary(delimiter.c_str()) != 1 || service->SetMultipartMsgBodyHeaders(headers) != 1 ||
        service->SetMultipartMsgbody(bodies[i], lengths[i]) != 1 || service->Openboundary("\r\n\r\n") != 1)
      ok = 0;
  }
  if (ok && service->Closeboundary((delimiter + "--").c_str()) != 1) ok = 0;
  __free(cpim);
  __free(sdp);
  return ok;
}

// Passes null as request data: together with state 2, that makes rcsCpmImSession_SendTextMessage
// use m_pFirstMessageId instead of a new id.
void RcsCpmImSession::SendFirstMessageAfterInvite(const KRCS_CONTENT_INFO* first) {
  if (!first || first->eContentType != KRCS_CONTENT_TYPE_TEXT || !first->pTextMsg) return;
  const KRCS_DISPOSITION_CONFIG& dn = m_pConfigMgr->RcsConfig_GetDispositionConfig();
  KRCS_DN_REQ asked = dn.bRequestDeliveryNotification && dn.bRequestDisplayNotification
                          ? KRCS_DN_REQ_DELIVERY_AND_DISPLAY
                      : dn.bRequestDeliveryNotification ? KRCS_DN_REQ_DELIVERY
                      : dn.bRequestDisplayNotification  ? KRCS_DN_REQ_DISPLAY
                                                        : KRCS_DN_REQ_NONE;
  // Queued on the channel, which sends it once connected, under the id the
  // host was given with the session handle.
  rcsCpmImSession_SendTextMessage(m_pSessionHandle, first->pTextMsg, asked, nullptr);
}

// Applies the same rule to the first message as ParseImMessage does to later ones: the
// configuration must allow delivery notifications and the sender must have asked for one.
void RcsCpmImSession::ConfirmFirstMessage() {
  if (!m_pUIMessageId || !m_pConfigMgr) return;
  const KRCS_DISPOSITION_CONFIG& dn = m_pConfigMgr->RcsConfig_GetDispositionConfig();
  if (dn.bSendDeliveryNotification != 1) return;
  if (m_eFirstDnReq != KRCS_DN_REQ_DELIVERY && m_eFirstDnReq != KRCS_DN_REQ_DELIVERY_AND_DISPLAY) return;
  CreateDeliveryConfirmationMessage(m_pUIMessageId, m_pConfigMgr->m_stAppConfigParams.m_arrSipPublicUserId);
}
