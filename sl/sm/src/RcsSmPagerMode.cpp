/*
 * Sends one-shot messages and reports how each of them ended. A send sets the SIP headers on the
 * service it is given, builds the body (plain text, CPIM, or a multipart body with a recipient
 * list) and hands it over; the final answer comes back later through notifyResponse. The list of
 * transaction ids ties the two halves together: a service must be entered there before its answer
 * arrives, or the outcome reaches no listener. The service passed to a send belongs to this object
 * from then on and is deleted on failure or after its answer. RcsSmPagerModeInit has to succeed
 * first, since the sends rely on the configuration and listener it stores.
 */
#include "RcsSmPagerMode.h"

#include <string.h>

#include <limits>
#include <string>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "InstantMessageService.h"
#include "RcsImImdnParser.h"
#include "RcsImResourceListParser.h"
#include "RcsSmDispositionResponseListener.h"
#include "RequestProcessor.h"
#include "SessionInputs.h"
#include "vanplat.h"

#define PAGER_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kSendFailureText = "CC_MESSAGE_SEND_FAILURE";
constexpr const char* kOperatorNs = "<http://www.operator.example/features>";
constexpr KRCS_ERROR kSendFailure = 9;

// The length type the CPIM writer takes for a MIME body: a longer text
// would be cut silently, so it is refused before the call.
template <typename R, typename C, typename D, typename L, typename I>
L MimeLengthOf(R (C::*)(D, L, I));
using MimeLength = decltype(MimeLengthOf(&CPIMParser::CPIMParser_SetMimeBody));

// The writer's result and the text length, whatever width the writer
// reports its size in.
template <typename P>
int GenerateCpim(P* parser, char** text) {
  // The two possible out-parameter types are different pointer types, so the choice must be made
  // at compile time; the branch not taken is never instantiated. The size is dropped in both
  // cases, and CreateCPIMBody measures the text with strlen instead.
  if constexpr (requires(P* p, char** t, unsigned* n) { p->CPIMParser_GenerateCPIMString(t, n); }) {
    unsigned size = 0;
    return parser->CPIMParser_GenerateCPIMString(text, &size);
  } else {
    unsigned short size = 0;
    return parser->CPIMParser_GenerateCPIMString(text, &size);
  }
}

// A header value on one line: CR and LF become spaces.
std::string OneLine(const char* text) {
  // A null text gives an empty string. Each CR and each LF is replaced on its own, so "Hi\r\nBob"
  // becomes "Hi", two spaces and "Bob"; left in, the line break would end the header and turn the
  // rest into a header of its own.
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

char* Dup(const char* text) { return text ? __strdup(text) : nullptr; }

}  // namespace

// Frees the entry's own memory and not the service it points to, so whoever empties the list must
// release the services beforehand, as the destructor does.
int IMSPagerModeObjList::FreeNodeData(void* item) {
  __free(item);
  return 1;
}

RcsSmPagerMode::RcsSmPagerMode() = default;

RcsSmPagerMode::~RcsSmPagerMode() {
  // A service still waiting would call back into a deleted listener.
  for (void* p = m_PagerModeObjList.IteratorFirst(); p; p = m_PagerModeObjList.IteratorMoveNext()) {
    auto* e = static_cast<IMSPagerModeObjList::Entry*>(p);
    // This has to come before DeleteList: the entries are the way to reach the waiting services,
    // and their pointers would be lost with them.
    CleanUpInstMsgSvc(e->service);
    e->service = nullptr;
  }
  m_PagerModeObjList.DeleteList();
  // The notifications still waiting go with their listener.
  IMS_TrackDelete(TYMEMLOG_CAT_SM, m_pDispositionResponseListener);
  IMS_TrackDelete(TYMEMLOG_CAT_SM, m_pImdnParser);
  ClearRxDisposition();
  SmCleanDispoStatus();
  __free(m_pImdnXmlStr);
  m_FileService.Close();
  IMS_TrackDelete(TYMEMLOG_CAT_SM, m_pResourceListParser);
  IMS_TrackDelete(TYMEMLOG_CAT_SM, m_pCpimParser);
  __free(m_pFeatureTag);
  __free(m_pFeatureTagName);
  __free(m_pPANI);
}

int RcsSmPagerMode::RcsSmPagerModeInit(RequestProcessor* processor, IMSConfigMgr* config, IMSDevice* device,
                                       RcsSmListener* listener, const char* featureTagValue,
                                       const char* featureTagName) {
  // Nothing is changed when one of the four pointers is null. They are stored as given and not
  // released by the destructor, so they must outlive this object.
  if (!processor || !config || !device || !listener) return 0;
  m_pRequestProcessorRef = processor;
  m_pConfigMgr = config;
  m_pDeviceRef = device;
  m_pSmListnerRef = listener;
  // The two tags are private copies, so the caller may free its strings, and a second call
  // replaces the earlier copies without leaking them. A null tag stays null and means that it is
  // not set.
  __free(m_pFeatureTag);
  __free(m_pFeatureTagName);
  m_pFeatureTag = Dup(featureTagValue);
  m_pFeatureTagName = Dup(featureTagName);
  return 1;
}

unsigned RcsSmPagerMode::OperatorMode() const { return m_pConfigMgr ? m_pConfigMgr->GetOperationMode() : 0; }

int RcsSmPagerMode::AppendTransIdtoList(uint32_t transId, CommonComponentsBase* service) {
  // Id 0 is refused because GetTransId returns 0 for a service that is not listed. Duplicates are
  // not checked; lookups and removals take the first match.
  if (!transId || !service) return 0;
  auto* e = static_cast<IMSPagerModeObjList::Entry*>(__malloc(sizeof(IMSPagerModeObjList::Entry)));
  if (!e) return 0;
  e->transId = transId;
  e->service = service;
  if (!m_PagerModeObjList.Append(e)) {
    // A failed append leaves the entry with this method, which frees it; the service is untouched
    // and stays with the caller.
    __free(e);
    return 0;
  }
  return 1;
}

// Counts by walking the list. The iterator position is kept in the list itself, so calling this
// from inside another walk over the same list would disturb that walk.
unsigned RcsSmPagerMode::PendingCount() {
  unsigned n = 0;
  for (void* p = m_PagerModeObjList.IteratorFirst(); p; p = m_PagerModeObjList.IteratorMoveNext()) ++n;
  return n;
}

// Finds the id by comparing service pointers, so it must be called while the service is still
// alive and listed. 0 means not found.
uint32_t RcsSmPagerMode::GetTransId(CommonComponentsBase* svc) {
  for (void* p = m_PagerModeObjList.IteratorFirst(); p; p = m_PagerModeObjList.IteratorMoveNext()) {
    auto* e = static_cast<IMSPagerModeObjList::Entry*>(p);
    if (e->service == svc) return e->transId;
  }
  return 0;
}

void RcsSmPagerMode::DeleteTransIdfromList(uint32_t transId) {
  for (void* p = m_PagerModeObjList.IteratorFirst(); p; p = m_PagerModeObjList.IteratorMoveNext()) {
    auto* e = static_cast<IMSPagerModeObjList::Entry*>(p);
    if (e->transId == transId) {
      m_PagerModeObjList.Remove(e);
      __free(e);
      // The walk must stop here: the entry the iterator stood on has just been freed. An unknown
      // id, 0 included, simply runs to the end and changes nothing.
      return;
    }
  }
}

void RcsSmPagerMode::CleanUpInstMsgSvc(CommonComponentsBase* svc) {
  if (!svc) return;
  // An instant message service is closed before it is deleted; other component types are deleted
  // directly. The pointer is dead for the caller afterwards.
  if (auto* im = dynamic_cast<InstantMessageService*>(svc)) im->Close();
  IMS_TrackDelete(TYMEMLOG_CAT_SM, svc);
}

void RcsSmPagerMode::FailSend(CommonComponentsBase* svc) {
  // The id is looked up and its entry removed before the service is deleted, so the list never
  // holds a pointer to a deleted service. The listener hears nothing: the caller learns of this
  // failure from the return value 0.
  DeleteTransIdfromList(GetTransId(svc));
  CleanUpInstMsgSvc(svc);
}

// Returns 1 once the message is handed over, and the service then lives until notifyResponse. On 0
// a non-null service has already been deleted and its list entry removed, so the caller must not
// touch or free it.
int RcsSmPagerMode::HandleOutGoingMessage(KRCS_SM_MESSAGE_INFO* msg, const char* setupUri, KRCS_REQ_STATUS* status,
                                          CommonComponentsBase* service) {
  if (!service) return 0;
  if (!msg || !setupUri) {
    FailSend(service);
    return 0;
  }
  // Reset for every message: a group or a network text of an earlier send
  // must not reach this one.
  m_bIsGroupMessage = msg->iRecipientCount >= 2 ? 1 : 0;
  __free(m_pPANI);
  m_pPANI = nullptr;
  // The listener is set before anything is sent, so that an answer has somewhere to go as soon as
  // the request is out.
  service->SetResponseListener(this);
  auto* im = dynamic_cast<InstantMessageService*>(service);
  int ok = im && m_eSmEnablerType == SM_ENABLER_NORMAL && SendSmMessage(im, msg, setupUri, status) == 1;
  // The group flag holds for this one call only; the builders below read it while the body is
  // made.
  m_bIsGroupMessage = 0;
  if (!ok) {
    FailSend(service);
    return 0;
  }
  return 1;
}

// With name "a" and value "b" the result is *;a="b"; with no name it is *;b. A missing or empty
// value leaves an empty string, which SetAcceptContactHeader takes to mean no header. The output
// is bounded by size.
void RcsSmPagerMode::BuildAcceptContact(const char* name, const char* value, char* out, unsigned size) {
  if (!out || !size) return;
  out[0] = '\0';
  if (!value || !*value) return;
  __strlcpy(out, "*;", size);
  if (name && *name) {
    __strlcat(out, name, size);
    __strlcat(out, "=\"", size);
    __strlcat(out, value, size);
    __strlcat(out, "\"", size);
  } else {
    __strlcat(out, value, size);
  }
}

void RcsSmPagerMode::SetAcceptContactHeader(CommonComponentsBase* svc) {
  char value[kBufferSize];
  BuildAcceptContact(m_pFeatureTagName, m_pFeatureTag, value, sizeof value);
  if (value[0]) svc->AddHeader("Accept-Contact", value, 0);
}

int RcsSmPagerMode::AddSipHeaders(InstantMessageService* svc, KRCS_SM_MESSAGE_INFO* msg, const char* setupUri) {
  // The order matters: the service is opened on the target, then given its local port, then the
  // request is created, and only after that are headers set on it. The success tests differ: Open
  // reports success as 0, while InstantMessageEx reports failure as 1.
  if (svc->Open(setupUri) != 0) return 0;
  svc->SetLocalPort(5070);
  if (svc->InstantMessageEx() == 1) return 0;
  const unsigned mode = OperatorMode();
  const char* own = m_pRequestProcessorRef ? m_pRequestProcessorRef->GetSipPublicUserId() : nullptr;
  if (own && *own) {
    char ppi[kBufferSize];
    __strlcpy(ppi, "<", sizeof ppi);
    __strlcat(ppi, own, sizeof ppi);
    __strlcat(ppi, ">", sizeof ppi);
    svc->SetHeader("P-Preferred-Identity", ppi, 0);
  }
  if (mode != eIMS_OPRT_MODE_OTHER && msg->pReplyToURI) svc->SetHeader("Reply-To", msg->pReplyToURI, 0);
  const char* existing = svc->GetHeaderValue("Accept-Contact", 0, 0);
  // When the request already carries an Accept-Contact, the feature tag is added to it as a
  // parameter rather than as a second header. SetHeaderParam receives the value with its quotes
  // already in place.
  if (existing && *existing && m_pFeatureTag) {
    if (m_pFeatureTagName && *m_pFeatureTagName) {
      std::string quoted = std::string("\"") + m_pFeatureTag + "\"";
      svc->SetHeaderParam("Accept-Contact", 0, m_pFeatureTagName, quoted.c_str(), 0);
    } else {
      svc->SetHeaderParam("Accept-Contact", 0, m_pFeatureTag, nullptr, 0);
    }
  } else {
    SetAcceptContactHeader(svc);
  }
  if (mode != eIMS_OPRT_MODE_OTHER && msg->pIDHeaderInfo) {
    const KRCS_ID_HEADER_INFO* ids = msg->pIDHeaderInfo;
    if (ids->pConversationID) svc->AddHeader("Conversation-ID", ids->pConversationID, 0);
    if (ids->pContributionID) svc->AddHeader("Contribution-ID", ids->pContributionID, 0);
    if (ids->pInReplyToContributionID)
      svc->AddHeader("InReplyTo-Contribution-ID", ids->pInReplyToContributionID, 0);
  }
  if (m_eSmEnablerType == SM_ENABLER_NORMAL) svc->AddHeader("User-Agent", "CPM-client/OMA1.0", 0);
  // An expiry of 0 means none was asked for, so the header is left out instead of being sent as
  // zero.
  if (msg->iExpires) svc->AddHeader("Expires", std::to_string(msg->iExpires).c_str(), 0);
  return 1;
}

// Picks one of three bodies: a multipart one for a group, the bare text when the mode allows it
// and no notification is wanted, and CPIM for the rest. Content-Type is set by the same
// conditions, so header and body must be changed together.
int RcsSmPagerMode::SendSmMessage(InstantMessageService* svc, KRCS_SM_MESSAGE_INFO* msg, const char* setupUri,
                                  KRCS_REQ_STATUS* status) {
  if (!svc || !msg || !setupUri || !status) return 0;
  if (AddSipHeaders(svc, msg, setupUri) != 1) return 0;
  const bool mode6 = OperatorMode() == eIMS_OPRT_MODE_OTHER;
  // A notification request travels as a header inside the CPIM text, so only a message that asks
  // for none can go without that wrapper.
  const bool plain = mode6 && msg->eDNReq == KRCS_DN_REQ_NONE;
  char boundary[kBufferSize] = {};
  if (m_bIsGroupMessage) {
    // The same boundary goes into the Content-Type here and into the delimiters written by
    // CreateMultipartMessage; a receiver could not split the parts if they differed.
    IMSDevice::IMSDevGenerateRandomId(boundary, 0);
    svc->AddHeader("Require", "recipient-list-message", 0);
    std::string type = std::string("multipart/mixed;boundary=\"") + boundary + "\"";
    svc->SetHeader("Content-Type", type.c_str(), 0);
  } else {
    svc->SetHeader("Content-Type", plain ? "text/plain" : "message/CPIM", 0);
  }
  const char* text = msg->pContent ? msg->pContent->pTextMsg : nullptr;
  if (mode6 && text && msg->pContent->eContentType == KRCS_CONTENT_TYPE_TEXT)
    svc->SetHeader("Subject", OneLine(text).c_str(), 0);
  if (m_bIsGroupMessage) {
    if (CreateMultipartMessage(svc, boundary, msg, status) != 1) return 0;
    // The body was already written into the service part by part, so the send itself passes none.
    return svc->InstantMessageExSend(nullptr, 0) == 0 ? 1 : 0;
  }
  if (plain) {
    if (!text) return svc->InstantMessageExSend(nullptr, 0) == 0 ? 1 : 0;
    // The whole text and its line end: a cut text would be reported sent.
    std::string body = text;
    // For the text "Hi" the body is four bytes long, two letters and the line end, and that full
    // size is passed on.
    body += "\r\n";
    return svc->InstantMessageExSend(body.data(), static_cast<unsigned>(body.size())) == 0 ? 1 : 0;
  }
  unsigned length = 0;
  char* body = CreateCPIMMessage(msg, status, &length);
  if (!body) return 0;
  int sent = svc->InstantMessageExSend(body, length);
  __free(body);
  return sent == 0 ? 1 : 0;
}

// Maps the content type to a kind by prefix, so "text/plain;charset=UTF-8" still counts as plain
// text because only its first ten characters are compared. The comparison is case-sensitive. The
// caller frees the returned buffer.
char* RcsSmPagerMode::CreateCPIMMessage(KRCS_SM_MESSAGE_INFO* msg, KRCS_REQ_STATUS* status, unsigned* length) {
  if (!msg->pContent || !msg->pContent->pContent || !msg->pContent->pContent->pContentType || !status) return nullptr;
  const char* type = msg->pContent->pContent->pContentType;
  int kind = CONTENT_TYPE_OTHER;
  if (strncmp(type, "message/imdn+xml", 16) == 0)
    kind = CONTENT_TYPE_IMDN_XML;
  else if (strncmp(type, "text/plain", 10) == 0)
    kind = CONTENT_TYPE_TEXT_PLAIN;
  return CreateCPIMBody(msg, kind, status, length);
}

// Returns a new buffer the caller must free, or null on failure. The parser is created once and
// kept; Init at the start of each call and Reset on the failure paths keep one message's headers
// out of the next.
char* RcsSmPagerMode::CreateCPIMBody(KRCS_SM_MESSAGE_INFO* msg, int kind, KRCS_REQ_STATUS* status,
                                     unsigned* length) {
  if (!msg || !status || !m_pConfigMgr) return nullptr;
  if (!m_pCpimParser) m_pCpimParser = IMS_NEW(TYMEMLOG_CAT_SM, CPIMParser);
  if (!m_pCpimParser || m_pCpimParser->CPIMParser_Init() != 0) return nullptr;
  CPIMParser* p = m_pCpimParser;
  auto fail = [p]() -> char* {
    p->CPIMParser_Reset();
    return nullptr;
  };
  p->CPIMParser_SetImdnNs();
  KRCS_IMDN_REQ_INFO* imdn = status->pIMDNReqInfo;
  if (!imdn || !imdn->pMsgID) return fail();
  p->CPIMParser_SetImdnNsHeader("Message-ID", imdn->pMsgID);
  p->CPIMParser_SetCPIMHeader("From", m_pConfigMgr->m_stAppConfigParams.m_arrSipPublicUserId, nullptr);
  // A group message is addressed to the request URI, a single one to its first recipient. With
  // neither present the message is refused below.
  const char* to = (m_bIsGroupMessage || msg->iRecipientCount >= 2)
                       ? msg->pReqURI
                       : (msg->pRecipientList ? msg->pRecipientList[0].pContactURI : nullptr);
  // The address field keeps 99 characters: a longer URI would name another
  // party.
  if (!to || !*to || strlen(to) >= sizeof(CPIMHeaderArray{}.m_arrUri)) return fail();
  p->CPIMParser_SetCPIMHeader("To", to, nullptr);
  char dateTime[IMSDevice::kDateTimeSize] = {};
  IMSDevice::IMSDeviceCalculateDateTime(dateTime);
  p->CPIMParser_SetCPIMHeader("DateTime", dateTime, nullptr);
  // This text is filled in by CreateMultipartMessage just before it calls here and cleared at the
  // start of each outgoing message, so a single-recipient send has none.
  if (m_pPANI && *m_pPANI) {
    p->CPIMParser_SetCustomNs("MyFeatures", kOperatorNs);
    p->CPIMParser_SetCustomNsHeader("MyFeatures", "PANI", m_pPANI);
  }
  __free(imdn->pDateTime);
  // The time written into the message is also stored in the request status, so both carry the same
  // DateTime. The earlier copy is freed first.
  imdn->pDateTime = __strdup(dateTime);
  p->CPIMParser_InitMimeBody();
  const KRCS_CONTENT_INFO* content = msg->pContent;
  if (kind == CONTENT_TYPE_IMDN_XML) {
    p->CPIMParser_SetMimeHeader("Content-Type", "message/imdn+xml", 0);
    p->CPIMParser_SetMimeHeader("Content-Disposition", "notification", 0);
  } else if (kind == CONTENT_TYPE_MULTIPART_MIXED) {
    return fail();
  } else {
    // Asking for both notifications means setting the same header twice, once per value; any other
    // request value adds no header.
    if (msg->eDNReq == KRCS_DN_REQ_DELIVERY) {
      p->CPIMParser_SetImdnNsHeader("Disposition-Notification", "positive-delivery");
    } else if (msg->eDNReq == KRCS_DN_REQ_DELIVERY_AND_DISPLAY) {
      p->CPIMParser_SetImdnNsHeader("Disposition-Notification", "positive-delivery");
      p->CPIMParser_SetImdnNsHeader("Disposition-Notification", "display");
    }
    const char* ctype = nullptr;
    if (content && content->eContentType == KRCS_CONTENT_TYPE_FILE)
      ctype = content->pFileInfo ? content->pFileInfo->pContentType : nullptr;
    else if (content && content->pContent)
      ctype = content->pContent->pContentType;
    if (ctype) p->CPIMParser_SetMimeHeader("Content-Type", ctype, 0);
  }
  bool file = false;
  unsigned fileSize = 0;
  // The header block of a file sent on its own (large mode): its length,
  // no bytes; the file follows it on the channel.
  const bool headerOnly = kind == kFileHeaderBlock;
  if (headerOnly) {
    if (!content || content->eContentType != KRCS_CONTENT_TYPE_FILE || content->iTotalSize == 0) return fail();
    p->CPIMParser_SetMimeBody(nullptr, static_cast<MimeLength>(content->iTotalSize), 0);
  } else if (content && content->pTextMsg && content->pContent) {
    if (OperatorMode() == eIMS_OPRT_MODE_OTHER && kind == CONTENT_TYPE_TEXT_PLAIN &&
        content->eContentType == KRCS_CONTENT_TYPE_TEXT)
      p->CPIMParser_SetCPIMSubjectHeader(OneLine(content->pTextMsg).c_str(), nullptr);
    if (content->eContentType == KRCS_CONTENT_TYPE_TEXT) {
      size_t n = strlen(content->pTextMsg);
      // Beyond what the writer takes (cpim.max_body) the text is refused,
      // never cut.
      if (n > std::numeric_limits<MimeLength>::max()) return fail();
      if (p->CPIMParser_SetMimeBody(content->pTextMsg, static_cast<MimeLength>(n), 0) != 0) return fail();
    } else if (content->eContentType == KRCS_CONTENT_TYPE_FILE) {
      fileSize = content->iTotalSize;
      if (fileSize > std::numeric_limits<MimeLength>::max()) return fail();
      // The writer learns the length of the file but gets no bytes. The file is copied in behind
      // the generated text further down, because it may contain zero bytes that a string routine
      // would take for the end.
      p->CPIMParser_SetMimeBody(nullptr, static_cast<MimeLength>(fileSize), 0);
      file = fileSize != 0;
    }
  } else {
    p->CPIMParser_SetMimeHeader("Content-Length", "", 0);
  }
  char* text = nullptr;
  int r = GenerateCpim(p, &text);
  // Results 0 and 9 both count as usable, provided there is text; any other result drops whatever
  // was produced.
  if ((r != 0 && r != 9) || !text) {
    __free(text);
    return fail();
  }
  size_t textLen = strlen(text);
  // A file needs a line end before and after it, four bytes in all: 300 bytes of text and a
  // 1000-byte file give 1304. A header block alone adds only its closing line end, so the same
  // text gives 302. The terminating zero is allocated on top and not counted.
  size_t total = textLen + (file ? fileSize + 4 : 0) + (headerOnly ? 2 : 0);
  auto* out = static_cast<char*>(__malloc(total + 1));
  if (!out) {
    __free(text);
    return fail();
  }
  memcpy(out, text, textLen);
  if (headerOnly) memcpy(out + textLen, "\r\n", 2);
  if (file) {
    memcpy(out + textLen, "\r\n", 2);
    memcpy(out + textLen + 2, content->pTextMsg, fileSize);
    memcpy(out + textLen + 2 + fileSize, "\r\n", 2);
  }
  out[total] = '\0';
  __free(text);
  // The length is handed back because strlen would stop at a zero byte within a file. A caller
  // that does not need it may pass null.
  if (length) *length = static_cast<unsigned>(total);
  return out;
}

// The output buffer must hold RcsImResourceListParser::kOutputSize bytes, as both callers
// allocate; no size is passed along. The inputs only borrow the message's pointers for the call.
// The generator's 0 for success is turned into 1 here.
int RcsSmPagerMode::CreateResourceList(KRCS_SM_MESSAGE_INFO* msg, char* out) {
  if (!msg || !msg->iRecipientCount || !msg->pRecipientList || !out) return 0;
  if (!m_pResourceListParser) m_pResourceListParser = IMS_NEW(TYMEMLOG_CAT_SM, RcsImResourceListParser, this);
  if (!m_pResourceListParser) return 0;
  SessionInputs in{};
  in.m_pRecipientList = msg->pRecipientList;
  in.m_iRecipientCount = msg->iRecipientCount;
  in.m_pListName = msg->pResourceListName;
  return m_pResourceListParser->GenerateResourceList(&in, out) == 0 ? 1 : 0;
}

// The recipient list is always the first part; the CPIM part follows only when the message has
// content with text, otherwise the list goes alone. Both buffers are freed here on every path once
// the list is allocated.
int RcsSmPagerMode::CreateMultipartMessage(InstantMessageService* svc, const char* boundary,
                                           KRCS_SM_MESSAGE_INFO* msg, KRCS_REQ_STATUS* status) {
  auto* list = static_cast<char*>(__malloc(RcsImResourceListParser::kOutputSize));
  if (!list) return 0;
  int ok = CreateResourceList(msg, list);
  char* cpim = nullptr;
  const char* types[2] = {"application/resource-lists+xml", "message/CPIM"};
  const char* bodies[2] = {list, nullptr};
  unsigned count = 1;
  if (ok && msg->pContent && msg->pContent->pContent && msg->pContent->pTextMsg) {
    const char* pani = svc->GetPANI();
    __free(m_pPANI);
    // This must be stored before CreateCPIMBody runs, since that method reads it from the member
    // to write the PANI header. An empty value is kept as null so that no header appears.
    m_pPANI = pani && *pani ? __strdup(pani) : nullptr;
    cpim = CreateCPIMBody(msg, CONTENT_TYPE_TEXT_PLAIN, status, nullptr);
    if (!cpim) ok = 0;
    bodies[1] = cpim;
    count = 2;
  }
  if (ok) ok = SetMultipartMessage(svc, boundary, types, bodies, count);
  __free(cpim);
  __free(list);
  return ok;
}

int RcsSmPagerMode::SetMultipartMessage(CommonComponentsBase* svc, const char* boundary, const char* const types[],
                                        const char* const bodies[], unsigned count) {
  // With boundary "abc" each part opens with --abc and the body closes with --abc--. Null bodies
  // are skipped without writing a delimiter.
  std::string delimiter = std::string("--") + boundary;
  for (unsigned i = 0; i < count; ++i) {
    if (!bodies[i]) continue;
    std::string len = std::to_string(strlen(bodies[i]));
    bool list = strcmp(types[i], "application/resource-lists+xml") == 0;
    SipHeader type("Content-Type", types[i]);
    SipHeader length("Content-Length", len.c_str());
    SipHeader disposition("Content-Disposition", "recipient-list");
    // The array ends at its first null pointer. The recipient list gets three headers; for another
    // part the third slot is null, so the disposition is left out.
    SipHeader* headers[4] = {&type, &length, list ? &disposition : nullptr, nullptr};
    // The calls run in this order and stop at the first that fails: delimiter, headers, body, then
    // the blank lines after it, which also go through Openboundary.
    if (svc->Openboundary(delimiter.c_str()) != 1 || svc->SetMultipartMsgBodyHeaders(headers) != 1 ||
        svc->SetMultipartMsgbody(bodies[i], static_cast<unsigned>(strlen(bodies[i]))) != 1 ||
        svc->Openboundary("\r\n\r\n") != 1)
      return 0;
  }
  return svc->Closeboundary((delimiter + "--").c_str()) == 1 ? 1 : 0;
}

// The ownership of the service is as in HandleOutGoingMessage, but here a group is recognised by a
// request URI being present, not by the number of recipients.
int RcsSmPagerMode::HandleOutGoingShortCodeMessage(KRCS_SM_MESSAGE_INFO* msg, const char* setupUri,
                                                   CommonComponentsBase* service) {
  if (!service) return 0;
  if (!msg || !setupUri) {
    FailSend(service);
    return 0;
  }
  m_bIsGroupMessage = msg->pReqURI ? 1 : 0;
  service->SetResponseListener(this);
  auto* im = dynamic_cast<InstantMessageService*>(service);
  int ok = im && m_eSmEnablerType == SM_ENABLER_SHORT_CODE && SendShortCodeMessage(im, msg, setupUri) == 1;
  m_bIsGroupMessage = 0;
  if (!ok) {
    FailSend(service);
    return 0;
  }
  return 1;
}

int RcsSmPagerMode::SendShortCodeMessage(InstantMessageService* svc, KRCS_SM_MESSAGE_INFO* msg,
                                         const char* setupUri) {
  if (AddSipHeaders(svc, msg, setupUri) != 1) return 0;
  svc->SetHeader("Content-Type", m_bIsGroupMessage ? "application/resource-lists+xml" : "text/plain", 0);
  if (m_bIsGroupMessage) {
    auto* list = static_cast<char*>(__malloc(RcsImResourceListParser::kOutputSize));
    if (!list) return 0;
    int ok = CreateResourceList(msg, list) == 1 &&
             svc->InstantMessageExSend(list, static_cast<unsigned>(strlen(list))) == 0;
    __free(list);
    return ok ? 1 : 0;
  }
  const char* text = msg->pContent ? msg->pContent->pTextMsg : nullptr;
  // A message without text still goes out, with no body. Text is sent exactly as given, without
  // the line end that SendSmMessage appends to plain text.
  if (!text) return svc->InstantMessageExSend(nullptr, 0) == 0 ? 1 : 0;
  return svc->InstantMessageExSend(text, static_cast<unsigned>(strlen(text))) == 0 ? 1 : 0;
}

void RcsSmPagerMode::notifyResponse(CommonComponentsBase* component, zuErrorCodes code) {
  if (!component) return;
  // A failed Receive is only logged: the message still needs its one outcome and the service its
  // clean-up, so the code goes on.
  if (component->Receive() != 0) PAGER_LOG(ZU_LOG_NORMAL, "<RCS SM> notifyResponse: Receive failed");
  int sip = component->GetStatusCode(0);
  uint32_t transId = GetTransId(component);
  PAGER_LOG(ZU_LOG_NORMAL, "<RCS SM> notifyResponse code [%d] status [%d] trans [%u]", static_cast<int>(code), sip,
            transId);
  // A service that is not listed has id 0 and is cleaned up without a report.
  if (transId && m_pSmListnerRef) {
    // Both conditions are needed: success with status 202 is reported as sent, while success with
    // 404, or a 200 under another code, is reported as failed.
    if (code == CC_MESSAGE_SUCCESS && sip >= 200 && sip < 300) {
      m_pSmListnerRef->HandleSmObjEvent(SM_PAGERMODE_SEND_SUCCESSFUL, &transId);
    } else {
      // A failure, a non-2xx final answer or a clean-up without an answer:
      // the one outcome of this message is a failure.
      RcsSmSendFailure failure{transId, kSendFailure, __strdup(kSendFailureText)};
      // The failure record lives on the stack and its text is freed right after the call, so a
      // listener that wants to keep either must copy it.
      m_pSmListnerRef->HandleSmObjEvent(SM_PAGERMODE_SEND_FAIL, &failure);
      __free(failure.text);
    }
  }
  DeleteTransIdfromList(transId);
  // The service is deleted only after its status and id have been read and its entry removed.
  // Whoever delivered this answer must not use the component once this method returns.
  CleanUpInstMsgSvc(component);
}
