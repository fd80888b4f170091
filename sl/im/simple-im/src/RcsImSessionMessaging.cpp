// The simple-IM chat session's traffic: texts out and in as CPIM over
// MSRP, the delivery and display notifications it sends and receives,
// is-composing, in-dialog MESSAGE requests, and REFER to add participants
// to a group chat.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "KRCSRecordHelpers.h"
#include "RcsChatCpim.h"
#include "RcsChatText.h"
#include "RcsImImdnParser.h"
#include "RcsImIsComposing.h"
#include "RcsImConferenceInfo.h"
#include "RcsImResourceListParser.h"
#include "RcsImSession.h"
#include "vanplat.h"

// A macro and not a function, so that the file and line in the log are those of the place that
// logs.
#define IM_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kAnonymous = "sip:anonymous@anonymous.invalid";
// Bounds m_DisplayAsked for a host that seldom confirms a display. When a 65th id is added the
// oldest is dropped, and a later display request for that dropped id is refused as if its text had
// asked for nothing.
constexpr size_t kDisplayAskedMax = 64;

// Compares the whole value against three spellings. A null type, another capitalisation or a value
// with parameters behind the type gives false, and HandleSipMessageReceived then answers 488.
bool IsCpimType(const char* type) {
  return type && (strcmp(type, "message/CPIM") == 0 || strcmp(type, "Message/CPIM") == 0 ||
                  strcmp(type, "message/cpim") == 0);
}

using chattext::StartsWithNoCase;

}  // namespace

// ---------------------------------------------------------------------------
// Building and sending

// Ids made from the handle alone would repeat across sessions and
// devices, and a peer could tie notifications to the wrong message: each
// session draws a random prefix once and counts after it. The whole id
// stays within the 9 characters an MSRP message id is kept in.
std::string RcsImSession::GenerateMessageId() {
  // An empty prefix marks a session that has not yet made an id. Texts, notifications and
  // is-composing documents all draw from the same counter, so the numbers in a row of texts can
  // have gaps.
  if (m_IdPrefix.empty()) {
    char prefix[kIdPrefixSize + 1] = {};
    IMSDevice::IMSDevGenerateRandomId(prefix, kIdPrefixSize);
    m_IdPrefix = prefix;
    m_ullMessageIdCounter = 0;
  }
  char id[16];
  // The modulo keeps the number to five digits at most, which the length limit relies on. It is
  // not padded: counts 7 and 42 append "7" and "42", count 99999 appends "99999", and count 100000
  // begins again with "0".
  snprintf(id, sizeof id, "%s%u", m_IdPrefix.c_str(), static_cast<unsigned>(m_ullMessageIdCounter % 100000u));
  ++m_ullMessageIdCounter;
  return id;
}

// Passes what the host asks for through the device's disposition settings before it is written
// into a text. Without a configuration manager a zeroed record stands in, so the helper has a
// record to read in either case.
KRCS_DN_REQ RcsImSession::Asked(KRCS_DN_REQ request) const {
  return RcsChatDispositionRequest(
      request, m_pConfigMgr ? m_pConfigMgr->RcsConfig_GetDispositionConfig() : KRCS_DISPOSITION_CONFIG{});
}

// Wraps one body in CPIM under the given id. The callers pass type 1 for a text, 2 for a
// notification and 3 for is-composing. The record borrows the characters of m_OwnUri and
// messageId, so both must stay unchanged until the build returns. An empty result means that
// nothing could be built; callers test for it before they send.
std::string RcsImSession::CreateCPIMBody(const std::string& body, const std::string& messageId, int type,
                                         KRCS_DN_REQ asked) {
  const bool group = m_eImSessionType == KRCS_SESSION_TYPE_GROUP_CHAT;
  // A group text names its sender and asks for nothing; a one-to-one one
  // stays anonymous.
  RcsChatCpimOut m{group && !m_OwnUri.empty() ? m_OwnUri.c_str() : kAnonymous, kAnonymous, messageId.c_str(), type,
                   group ? KRCS_DN_REQ_NONE : asked};
  return RcsChatCpimBuild(m, body);
}

// Answers 1 once the content has been handed to the channel, whatever the channel says, and 0 only
// for an empty id, an empty body or a session without media. A 1 therefore does not mean that the
// peer has the message; that is learnt from a delivery notification.
int RcsImSession::SendMsrpMessage(const std::string& id, const std::string& body, const char* contentType) {
  if (id.empty() || body.empty() || !m_pMediaTrans) return 0;
  // The channel takes writable pointers and a pointer to the id's length, so it gets local copies
  // and the caller's strings cannot change under it.
  std::string copy = body;
  std::string mid = id;
  unsigned idLength = static_cast<unsigned>(mid.size());
  MEDIA_DATA_PARAM param{const_cast<char*>(contentType)};
  // The channel queues a copy until it is connected; its answer then says
  // only that the message waits.
  if (m_pMediaTrans->RCSMedia_SendContent(RCS_MEDIA_PRIORITY_NORMAL, copy.data(), static_cast<unsigned>(copy.size()),
                                          mid.data(), &idLength, &param) != RCS_MEDIA_SUCCESS)
    IM_LOG(ZU_LOG_NORMAL, "<RcsImSession> message %s queued by the channel", id.c_str());
  return 1;
}

// Sends one text and answers 0 for success, the reverse of SendMsrpMessage. An empty text, missing
// media or a session already terminating fails before an id is spent. The state test relies on the
// terminating and later states having the higher values.
int RcsImSession::SendInstantMessage(const char* text, KRCS_DN_REQ request, void* requestUserData) {
  bool done = false;
  std::string id;
  if (text && text[0] && m_pMediaTrans && GetSessionState() < IMS_RCS_SESSION_TERMINATING) {
    id = GenerateMessageId();
    std::string cpim = CreateCPIMBody(text, id, 1, Asked(request));
    done = !cpim.empty() && SendMsrpMessage(id, cpim, "message/CPIM") == 1;
  }
  // The host gets the id with a success, so it can match later notifications to its text. With
  // null user data no status is reported, and the return value is then the only answer.
  if (requestUserData) HandleSessionRequestStatus(KRCS_REQ_ID_IM_SEND_TEXT, requestUserData, done ? KRCS_SUCCESS : KRCS_FAILURE, done ? id.c_str() : nullptr);
  return done ? 0 : 1;
}

// This session sends no multimedia content: the request is reported as failed at once, so the host
// does not wait for a result.
int RcsImSession::SendMMMessage(const KRCS_CONTENT_INFO*, void* requestUserData) {
  Report(KRCS_REQ_ID_IM_SEND_MM, requestUserData, false);
  return 1;
}

// The composing object is made on first use and kept. Success here means that it was told of the
// new state, not that a document went to the peer. Values other than 1 count as not composing.
int RcsImSession::SetIsComposingStatus(int active, void* requestUserData) {
  if (!m_pImIsComposing) m_pImIsComposing = IMS_NEW(TYMEMLOG_CAT_IM, RcsImIsComposing, this);
  if (!m_pImIsComposing) {
    Report(KRCS_REQ_ID_IM_IS_COMPOSING, requestUserData, false);
    return 1;
  }
  m_pImIsComposing->IsComposingActive(active == 1 ? 1 : 0);
  Report(KRCS_REQ_ID_IM_IS_COMPOSING, requestUserData, true);
  return 0;
}

// Sends an is-composing document in the form the chat kind needs. In a group it goes inside CPIM,
// whose From can name the member who is typing; in a one-to-one chat the peer is known from the
// session, so the bare XML goes with its own content type.
void RcsImSession::IsComposingLocalEvent(const char* xml) {
  if (!xml || !m_pConfigMgr) return;
  std::string id = GenerateMessageId();
  if (m_eImSessionType == KRCS_SESSION_TYPE_GROUP_CHAT) {
    std::string cpim = CreateCPIMBody(xml, id, 3, KRCS_DN_REQ_NONE);
    if (!cpim.empty()) SendMsrpMessage(id, cpim, "message/CPIM");
    return;
  }
  // The bare document is cut at kTextMax bytes, and strnlen reads no further than that for its
  // end.
  SendMsrpMessage(id, std::string(xml, strnlen(xml, kTextMax)), "application/im-iscomposing+xml");
}

// A missing or empty sender is replaced by the session's remote contact, which suits a one-to-one
// chat where the document names nobody. If there is no contact either, the host is not called,
// since it could not tell who is typing.
void RcsImSession::IsComposingRemoteEvent(int active, const char* from) {
  const char* sender = from && from[0] ? from : GetImRemoteContact();
  if (!sender || !m_pImSessionListener || !m_pImSessionListener->pHandleIsComposingEventFn) return;
  m_pImSessionListener->pHandleIsComposingEventFn(m_Handle, m_ListenterHandleRef, sender,
                                                  static_cast<unsigned char>(active == 1 ? 1 : 0));
}

int RcsImSession::SetDisplayStatusForReceivedMessage(const char* messageId, void* requestUserData) {
  bool done = false;
  // A display notification only for a text that asked for one (RFC 5438).
  auto asked = messageId ? std::find(m_DisplayAsked.begin(), m_DisplayAsked.end(), messageId) : m_DisplayAsked.end();
  if (asked != m_DisplayAsked.end() && GetImRemoteContact()) {
    // The id is taken out before the notification is built, so one request yields at most one
    // attempt: a second call for the same id finds nothing and reports failure, even if the first
    // attempt failed.
    m_DisplayAsked.erase(asked);
    if (!m_pImdnParser) m_pImdnParser = IMS_NEW(TYMEMLOG_CAT_IM, RcsImImdnParser, this);
    done = m_pImdnParser &&
           m_pImdnParser->CreateDeliveryConfirmation(messageId, m_pRemoteUri, RCS_IM_DELIVERY_DISPLAYED, nullptr) == 0;
  }
  Report(KRCS_REQ_ID_IM_DISPLAY_STATUS, requestUserData, done);
  return done ? 0 : 1;
}

// Sends CPIM as a MESSAGE inside the INVITE's dialog and answers 1 when it went out.
// GenericMessageEx must come first because it starts the request that the header calls then fill;
// GenericMessageExSend ends the sequence. A component that is not a RequestHandler is refused,
// since the cast below would be wrong for it.
int RcsImSession::SendInDialogMessage(const std::string& cpim) {
  if (!IsRequestHandler(m_pComponent)) return 0;
  auto* handler = static_cast<RequestHandler*>(m_pComponent);
  if (handler->GenericMessageEx("MESSAGE") != 0) return 0;
  SetAcceptContactHeader(handler);
  handler->AddHeader("Contribution-ID", m_pContributionID ? m_pContributionID : "", 0);
  handler->AddHeader("User-Agent", kUserAgent, 0);
  handler->AddHeader("Server", kServer, 0);
  // A MESSAGE sets up no dialog of its own and by the SIP rules carries no Contact, so the one the
  // handler may have put in is taken out.
  handler->RemoveHeader("Contact", 0);
  handler->SetHeader("Content-Type", "message/CPIM", 0);
  return handler->GenericMessageExSend(cpim.data(), static_cast<unsigned>(cpim.size())) == 0 ? 1 : 0;
}

// Wraps a notification document under an id of its own, separate from the message it speaks of,
// and picks the way out by m_eImState. State 2 uses the dialog, states 1 and 3 the MSRP channel,
// and in other states it is dropped. The CPIM asks for no notification in return, or two devices
// could confirm each other's confirmations without end.
void RcsImSession::ImdnDeliverStatusXml(const char* xml) {
  if (!xml) return;
  std::string id = GenerateMessageId();
  std::string cpim = CreateCPIMBody(xml, id, 2, KRCS_DN_REQ_NONE);
  if (cpim.empty()) return;
  switch (m_eImState) {
    case 2:
      // Before the channel exists only the answering side has a dialog to
      // carry it.
      if (IsRequestHandler(m_pComponent) && SendInDialogMessage(cpim) != 1)
        IM_LOG(ZU_LOG_ALERT, "<RcsImSession> a notification could not go in the dialog");
      break;
    case 1:
    case 3:
      // A group chat sends no notifications over the channel, in line with
      // HandleReceivedImMessage, which builds no delivered notification for group texts.
      if (m_eImSessionType != KRCS_SESSION_TYPE_GROUP_CHAT) SendMsrpMessage(id, cpim, "message/CPIM");
      break;
    default:
      break;
  }
}

// Hands a peer's notification on to the host. The record lives on this stack and borrows its
// strings, so a listener must copy what it wants to keep after the callback.
void RcsImSession::ImdnDeliveryStatus(char* messageId, char* dateTime, KRCS_DELIVERY_STATUS status, char* recipient) {
  if (!m_pImSessionListener || !m_pImSessionListener->pHandleMessageDeliveryStatusFn) return;
  KRCS_DELIVERY_STATUS_INFO info{messageId, recipient, dateTime, static_cast<uint32_t>(status)};
  m_pImSessionListener->pHandleMessageDeliveryStatusFn(m_Handle, m_ListenterHandleRef, &info);
}

// ---------------------------------------------------------------------------
// Receiving

int RcsImSession::HandleReceivedImMessage(const char* text, size_t length) {
  // Takes CPIM apart and acts on the inner type. Answers 1 for a text and 2 for a delivery or
  // display notification; unreadable input, is-composing and other types give 0, so 0 is not by
  // itself an error.
  RcsChatCpimIn in;
  if (!RcsChatCpimRead(text, length, &in)) return 0;
  const bool group = m_eImSessionType == KRCS_SESSION_TYPE_GROUP_CHAT;
  if (StartsWithNoCase(in.type.c_str(), "text/plain")) {
    // The whole text: its lines are the sender's, only the line end the
    // writer adds goes.
    std::string body = in.body;
    // Takes off one line end and no more: "hi\r\n\r\n" becomes "hi\r\n", and "hi" stays as it is.
    // The size test comes first because a body under two bytes would make the subtraction wrap
    // round.
    if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0) body.resize(body.size() - 2);
    Held message;
    // In a group the CPIM From tells which member wrote. One-to-one texts are sent with an
    // anonymous From, so there the sender is the session's remote URI, or an empty string when
    // that is not known.
    message.from = group && !in.from.empty() ? in.from : (m_pRemoteUri ? m_pRemoteUri : "");
    message.text = body;
    message.id = in.messageId;
    if (in.askDelivery || in.askDisplay)
      message.dnReq = in.askDelivery && in.askDisplay ? KRCS_DN_REQ_DELIVERY_AND_DISPLAY
                      : in.askDelivery               ? KRCS_DN_REQ_DELIVERY
                                                     : KRCS_DN_REQ_DISPLAY;
    message.dateTime = in.dateTime;
    // While the INVITE is being read the host does not know the session yet. The text and its id
    // are therefore stored, and the manager fetches both when it announces the session, instead of
    // delivering a message for an unknown handle.
    if (m_bReadingInvite) {
      // The INVITE's first text: offered with the session.
      m_FirstText = body;
      // The session owns this string: the earlier one is freed before the new copy takes its
      // place.
      __free(m_pFirstContentId);
      m_pFirstContentId = __strdup(in.messageId.c_str());
    } else {
      Deliver(message);
    }
    // Remembered for SetDisplayStatusForReceivedMessage, which confirms only ids found here. This
    // also covers the INVITE's first text, although that one does not go through Deliver.
    if (in.askDisplay && !group) {
      m_DisplayAsked.push_back(in.messageId);
      if (m_DisplayAsked.size() > kDisplayAskedMax) m_DisplayAsked.pop_front();
    }
    // The delivered notification only when asked (RFC 5438) and allowed.
    KRCS_DISPOSITION_CONFIG d = m_pConfigMgr ? m_pConfigMgr->RcsConfig_GetDispositionConfig() : KRCS_DISPOSITION_CONFIG{};
    // Unlike the display notification, this one waits for no action by the host: it is built as
    // soon as the text has been stored or delivered.
    if (in.askDelivery && d.bSendDeliveryNotification == 1 && !group) {
      if (!m_pImdnParser) m_pImdnParser = IMS_NEW(TYMEMLOG_CAT_IM, RcsImImdnParser, this);
      const char* to = in.to.empty() ? kAnonymous : in.to.c_str();
      if (m_pImdnParser &&
          m_pImdnParser->CreateDeliveryConfirmation(in.messageId.c_str(), to, RCS_IM_DELIVERY_DELIVERED, nullptr) != 0)
        IM_LOG(ZU_LOG_ALERT, "<RcsImSession> the delivered notification could not be built");
    }
    return 1;
  }
  if (StartsWithNoCase(in.type.c_str(), "message/imdn+xml")) {
    if (!m_pImdnParser) m_pImdnParser = IMS_NEW(TYMEMLOG_CAT_IM, RcsImImdnParser, this);
    if (m_pImdnParser) m_pImdnParser->ParseImdnXml(in.body.c_str());
    return 2;
  }
  if (StartsWithNoCase(in.type.c_str(), "application/im-iscomposing+xml")) {
    if (!m_pImIsComposing) m_pImIsComposing = IMS_NEW(TYMEMLOG_CAT_IM, RcsImIsComposing, this);
    // An anonymous From says nothing about who is typing, so it is passed on as null, the same as
    // a missing one. IsComposingRemoteEvent puts the session's remote contact in place of a null
    // sender.
    const bool named = !in.from.empty() && in.from != kAnonymous;
    if (m_pImIsComposing) m_pImIsComposing->ProcessRemoteIsComposingState(in.body.c_str(), named ? in.from.c_str() : nullptr);
  }
  return 0;
}

// Gives one text to the host, or queues it while no listener can take it. The queue is emptied by
// DeliverHeld.
void RcsImSession::Deliver(const Held& message) {
  if (!m_pImSessionListener || !m_pImSessionListener->pHandleMessageReceivedFn) {
    // Held until the host's listener comes; dropped with the session.
    if (m_Held.size() >= kHeldMax) {
      IM_LOG(ZU_LOG_ALERT, "<RcsImSession> too many texts wait for the host: the oldest is dropped");
      m_Held.pop_front();
    }
    m_Held.push_back(message);
    return;
  }
  // The host's records take writable pointers and the message is const, so the strings are copied.
  // These copies end with this call, so the listener must copy what it keeps.
  std::string from = message.from, text = message.text, id = message.id, dateTime = message.dateTime;
  KRCS_CONTENT_INFO content{};
  content.eContentType = KRCS_CONTENT_TYPE_TEXT;
  content.pTextMsg = text.data();
  content.iTotalSize = static_cast<uint32_t>(text.size());
  KRCS_IMDN_REQ_INFO imdn{id.data(), dateTime.empty() ? nullptr : dateTime.data(), message.dnReq};
  KRCS_INCOMING_MESSAGE in{from.data(), nullptr, nullptr, &content, &imdn};
  m_pImSessionListener->pHandleMessageReceivedFn(m_Handle, m_ListenterHandleRef, &in);
}

// Delivers in order of arrival. Each text is copied and removed before the host is called, so a
// callback that leads back here cannot deliver it twice. The listener is tested again on each
// round: if a callback removes it, Deliver would put the text back in the queue and this loop
// would not end.
void RcsImSession::DeliverHeld() {
  while (!m_Held.empty() && m_pImSessionListener && m_pImSessionListener->pHandleMessageReceivedFn) {
    Held next = m_Held.front();
    m_Held.pop_front();
    Deliver(next);
  }
}

// Handles a MESSAGE that arrived in the session's dialog. It answers 0 only for a null request;
// otherwise exactly one SIP response is sent, 488 for an empty body or one that is not CPIM and
// 200 for the rest, even if the CPIM then proves unreadable.
int RcsImSession::HandleSipMessageReceived(RequestHandler* request) {
  if (!request) return 0;
  const char* type = request->GetHeaderValue("Content-Type", 0, 0);
  const unsigned length = request->GetBodyLength(0);
  // The answering side's dialog handler is done with the MESSAGE once it is
  // answered; the calling side's handler is the framework's.
  const int close = request == m_pComponent ? 1 : 0;
  if (!IsCpimType(type) || length == 0) {
    SendResponse(request, 488, close);
    return 1;
  }
  // One byte more than the body, for the terminator GetBody may write; the resize takes that byte
  // off again, so a body of 10 bytes is handed on with length 10.
  std::string body(length + 1, '\0');
  request->GetBody(body.data(), length + 1, 0);
  body.resize(length);
  // Answered first: what the message holds cannot delay the transaction.
  SendResponse(request, 200, close);
  HandleReceivedImMessage(body.c_str(), body.size());
  return 1;
}

// ---------------------------------------------------------------------------
// Participants of a group chat

int RcsImSession::ReferOne(const KRCS_PARTICIPANT* participants, unsigned count) {
  // Sends one REFER for the whole list and answers 1 if it went out. Every URI is checked before a
  // request is started, so a single bad entry refuses the list as a whole and nobody is invited in
  // part.
  if (m_eImSessionType != KRCS_SESSION_TYPE_GROUP_CHAT || !participants || count == 0 || !m_pComponent) return 0;
  for (unsigned i = 0; i < count; ++i) {
    const char* uri = participants[i].pURI;
    // These characters could close the angle brackets, add parameters or headers, or break the XML
    // list that the URI is written into.
    if (!uri || !uri[0] || strpbrk(uri, "<>\"? \t\r\n")) return 0;
  }
  // The component is a RequestHandler on the answering side and is treated as a SessionService
  // otherwise. Both offer the same REFER calls but are cast separately, here and again at the
  // send.
  const bool handler = IsRequestHandler(m_pComponent);
  auto refer = [&](const char* to) {
    return handler ? static_cast<RequestHandler*>(m_pComponent)->ReferEx(to)
                   : static_cast<SessionService*>(m_pComponent)->ReferEx(to);
  };
  std::string body;
  if (count == 1) {
    std::string to = std::string("<") + participants[0].pURI + ">;method=INVITE";
    if (refer(to.c_str()) != 0) return 0;
  } else {
    // Several participants travel as an XML list in the body, and Refer-To points at that body by
    // its content id. The same cid must stand in Refer-To and in Content-ID, or the receiver
    // cannot find the list.
    char random[16] = {};
    IMSDevice::IMSDevGenerateRandomId(random, 15);
    const char* domain = m_pConfigMgr ? m_pConfigMgr->m_stAppConfigParams.m_arrSipHomeDomain : "";
    std::string cid = std::string(random) + "@" + (domain && domain[0] ? domain : "localhost");
    // A temporary record that borrows the caller's participants so that the list generator can be
    // used again; nothing here outlives the call.
    KRCS_SESSION_CREATION_INFO record{};
    record.eSessionType = KRCS_SESSION_TYPE_GROUP_CHAT;
    record.pParticipantList = const_cast<KRCS_PARTICIPANT*>(participants);
    record.iParticipantListLen = count;
    SessionInputs inputs{};
    inputs.m_pSessionCreationInfo = &record;
    inputs.m_bIsListFlag = 1;
    char list[RcsImResourceListParser::kOutputSize] = {};
    if (!m_pResourceListParser) m_pResourceListParser = IMS_NEW(TYMEMLOG_CAT_IM, RcsImResourceListParser, this);
    // The list is made before the REFER is started, so a failure here leaves no half-built request
    // on the component.
    if (!m_pResourceListParser || m_pResourceListParser->GenerateResourceList(&inputs, list) != 0) return 0;
    body = list;
    std::string to = "<cid:" + cid + ">;method=INVITE";
    if (refer(to.c_str()) != 0) return 0;
    m_pComponent->SetHeader("Content-ID", ("<" + cid + ">").c_str(), 0);
    m_pComponent->SetHeader("Content-Type", "application/resource-lists+xml", 0);
    m_pComponent->SetHeader("Content-Disposition", "recipient-list", 0);
    m_pComponent->AddHeader("Require", "multiple-refer", 0);
  }
  // Together these two headers ask for no implicit subscription: no NOTIFY will report progress,
  // and the REFER's own final answer settles the host's request.
  m_pComponent->AddHeader("Require", "norefersub", 0);
  m_pComponent->SetHeader("Refer-Sub", "false", 0);
  const unsigned length = static_cast<unsigned>(body.size());
  // A single participant is named in Refer-To itself, so that REFER goes out with a null body of
  // length 0.
  const char* data = length ? body.c_str() : nullptr;
  int sent = handler ? static_cast<RequestHandler*>(m_pComponent)->ReferExSend(data, length)
                     : static_cast<SessionService*>(m_pComponent)->ReferExSend(data, length);
  return sent == 0 ? 1 : 0;
}

// A refusal is reported at once. A REFER that went out is reported later by HandleReferAccepted or
// HandleInDialogRequestFailure.
int RcsImSession::AddParticipants(const KRCS_PARTICIPANT* participants, unsigned count, void* requestUserData) {
  if (ReferOne(participants, count) != 1) {
    HandleSessionRequestStatus(KRCS_REQ_ID_IM_ADD_PARTICIPANTS, requestUserData, KRCS_FAILURE);
    return 1;
  }
  // Told with the REFER's final answer.
  m_ReferUserData.push_back(requestUserData);
  return 0;
}

// Answers are matched to requests by order alone: with A and then B waiting, the first final
// answer settles A. An answer with nothing waiting is ignored.
void RcsImSession::HandleReferAccepted(CommonComponentsBase*) {
  if (m_ReferUserData.empty()) return;
  void* ud = m_ReferUserData.front();
  m_ReferUserData.pop_front();
  HandleSessionRequestStatus(KRCS_REQ_ID_IM_ADD_PARTICIPANTS, ud, KRCS_SUCCESS);
}

void RcsImSession::HandleInDialogRequestFailure(CommonComponentsBase* component) {
  const char* cseq = component ? component->GetHeaderValue("CSeq", 0, 0) : nullptr;
  // The CSeq value ends in the request's method, as in "3 REFER". Without this test a failed
  // MESSAGE in the same dialog would take the user data of a REFER that is still unanswered.
  if (!cseq || !strstr(cseq, "REFER") || m_ReferUserData.empty()) {
    IM_LOG(ZU_LOG_NORMAL, "<RcsImSession> an in-dialog request failed");
    return;
  }
  void* ud = m_ReferUserData.front();
  m_ReferUserData.pop_front();
  HandleSessionRequestStatus(KRCS_REQ_ID_IM_ADD_PARTICIPANTS, ud, KRCS_FAILURE);
}

// ---------------------------------------------------------------------------
// The conference subscription of a group chat

void RcsImSession::StartSubsribeService() {
  // Needs the focus URI, and does nothing while a subscription object exists, so repeated calls do
  // not subscribe twice.
  if (!m_pFocusUri || !m_pFocusUri[0] || m_pSubscribeService) return;
  // The list starts with the participants already known to the session, so that the first
  // conference document is applied to them and not to an empty list. An existing list is kept.
  if (!m_pRemoteContactList) {
    m_pRemoteContactList = IMS_NEW(TYMEMLOG_CAT_IM, RcsChatParticipants);
    if (!m_pRemoteContactList) return;
    for (uint32_t i = 0; m_pParticipants && i < m_iParticipantCount; ++i) m_pRemoteContactList->Add(m_pParticipants[i].pURI);
  }
  // Subscribed to as the focus's Contact named it: nothing is appended.
  m_pSubscribeService = IMS_NEW(TYMEMLOG_CAT_IM, RcsImSubcribeService, this);
  if (!m_pSubscribeService) return;
  if (m_pSubscribeService->StartSubscribeService(m_pFocusUri, m_pSipSvcMgrRef, m_pConfigMgr) != 1)
    IM_LOG(ZU_LOG_ALERT, "<RcsImSession> the conference subscription did not start");
}

void RcsImSession::EndSubscription() {
  if (!m_pSubscribeService) return;
  // The subscription is stopped while its object still exists, then deleted. Clearing the pointer
  // lets StartSubsribeService subscribe again.
  if (m_pFocusUri) m_pSubscribeService->StopSubscribeService(m_pFocusUri);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pSubscribeService);
  m_pSubscribeService = nullptr;
}

// The event must point to an RcsImSubscribeEvent, as the cast cannot check it. Kinds other than a
// NOTIFY carry nothing this session uses here.
void RcsImSession::NotifySubscribtionEvent(void* event) {
  auto* e = static_cast<RcsImSubscribeEvent*>(event);
  if (e && e->kind == RCS_IM_SUBSCRIBE_NOTIFY) GetContactListFromNotifyContent(e->content);
}

void RcsImSession::GetContactListFromNotifyContent(const char* document) {
  if (!document) return;
  if (!m_pConferenceInfo) m_pConferenceInfo = IMS_NEW(TYMEMLOG_CAT_IM, RcsImConferenceInfo, this);
  if (m_pConferenceInfo && m_pConferenceInfo->ProcessConferenceInfo(document) != 0)
    IM_LOG(ZU_LOG_NORMAL, "<RcsImSession> conference information not usable: ignored");
}

// Applies the parsed users to the session's list, making the list first if there is none yet. What
// the helper reports goes through the lambda to NotifyConferenceEvent, which adds the listener and
// handle the host needs.
void RcsImSession::OnConferenceInfoParsed(unsigned int, void* users) {
  if (!users) return;
  if (!m_pRemoteContactList) m_pRemoteContactList = IMS_NEW(TYMEMLOG_CAT_IM, RcsChatParticipants);
  if (!m_pRemoteContactList) return;
  RcsChatApplyConferenceInfo(*m_pRemoteContactList, users,
                             [this](const char* uri, unsigned status) { NotifyConferenceEvent(uri, status); });
}

void RcsImSession::NotifyConferenceEvent(const char* uri, unsigned status) {
  RcsChatReportParticipant(m_pImSessionListener, m_Handle, m_ListenterHandleRef, uri, status);
}
