// The receiving side of the pager-mode object: incoming MESSAGEs (CPIM text
// or file, plain text, recipient lists, received notifications), and the
// disposition notifications it sends about received messages.
#include <string.h>
#include <strings.h>

#include <string>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "InstantMessageService.h"
#include "KRCSRecordHelpers.h"
#include "RcsImImdnParser.h"
#include "RcsImResourceListParser.h"
#include "RcsSmDispositionResponseListener.h"
#include "RcsSmPagerMode.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "vanplat.h"

// A macro rather than a function, so that __FILE__ and __LINE__ name the place of the log call.
#define PAGER_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kDownloadDir = "/storage/sdcard0/Download";
// One byte less than the fixed buffers, which leaves room for the terminating NUL; Copy cuts
// longer text to this length without a sign to its caller.
constexpr size_t kMaxCopy = RcsSmPagerMode::kBufferSize - 1;

// The zero fill matters to the cleanup code: a record abandoned half-built holds NULL in the
// pointers not yet set, so the free routines can run over it as it stands.
void* Zalloc(size_t n) {
  void* p = __malloc(n);
  if (p) memset(p, 0, n);
  return p;
}

// A copy of at most max characters; NULL for NULL.
char* Copy(const char* text, size_t max = kMaxCopy) {
  if (!text) return nullptr;
  size_t n = strnlen(text, max);
  // Sized from the measured length, not from max: a 5-character text takes 6 bytes, while a
  // 400-character one is cut to max and takes max + 1.
  auto* out = static_cast<char*>(__malloc(n + 1));
  if (!out) return nullptr;
  memcpy(out, text, n);
  out[n] = '\0';
  return out;
}

bool ContainsNoCase(const char* text, const char* part) { return text && strcasestr(text, part) != nullptr; }
bool EqualsNoCase(const char* text, const char* want) { return text && strcasecmp(text, want) == 0; }

// The address between "<" and ">" (nothing without ">"), else the whole
// text; at most 299 characters into a 300-byte buffer.
void FillRemoteContact(const char* text, char* out) {
  out[0] = '\0';
  if (!text) return;
  const char* open = strchr(text, '<');
  if (!open) {
    __strlcpy(out, text, RcsSmPagerMode::kBufferSize);
    return;
  }
  const char* close = strchr(open + 1, '>');
  // An opened but unclosed bracket leaves out empty, which AddressCopy turns into NULL.
  // ParseSmMessage relies on that to fall back to the raw header value.
  if (!close) return;
  size_t n = static_cast<size_t>(close - open - 1);
  if (n > kMaxCopy) n = kMaxCopy;
  memcpy(out, open + 1, n);
  out[n] = '\0';
}

// A copy of the address of a header value, or NULL when it has none.
char* AddressCopy(const char* text) {
  char buf[RcsSmPagerMode::kBufferSize];
  FillRemoteContact(text, buf);
  return buf[0] ? Copy(buf) : nullptr;
}

void FreeContact(KRCS_INCOMING_CONTACT_INFO* c);

}  // namespace

// Builds the record with its message, content, id and contact parts, all or nothing: when one
// allocation fails, the parts already made are released and NULL is returned. Code that receives a
// record can therefore use these four parts without checking them again. The inner
// pContent->pContent is not made here but by ReadPlainText. The caller owns the result and
// releases it with CleanSmIncomingMsgInfo.
KRCS_SM_INCOMING_MSG_INFO* RcsSmPagerMode::NewIncomingRecord() {
  auto* rec = static_cast<KRCS_SM_INCOMING_MSG_INFO*>(Zalloc(sizeof(KRCS_SM_INCOMING_MSG_INFO)));
  if (!rec) return nullptr;
  rec->pMsgInfo = static_cast<KRCS_SM_MESSAGE_INFO*>(Zalloc(sizeof(KRCS_SM_MESSAGE_INFO)));
  rec->pContactInfo = static_cast<KRCS_INCOMING_CONTACT_INFO*>(Zalloc(sizeof(KRCS_INCOMING_CONTACT_INFO)));
  if (rec->pMsgInfo) {
    rec->pMsgInfo->pContent = static_cast<KRCS_CONTENT_INFO*>(Zalloc(sizeof(KRCS_CONTENT_INFO)));
    rec->pMsgInfo->pIDHeaderInfo = static_cast<KRCS_ID_HEADER_INFO*>(Zalloc(sizeof(KRCS_ID_HEADER_INFO)));
    rec->pMsgInfo->eDNReq = KRCS_DN_REQ_NONE;
  }
  if (!rec->pMsgInfo || !rec->pContactInfo || !rec->pMsgInfo->pContent || !rec->pMsgInfo->pIDHeaderInfo) {
    RcsSmPagerMode::CleanSmIncomingMsgInfo(rec);
    return nullptr;
  }
  return rec;
}

namespace {

void FreeContact(KRCS_INCOMING_CONTACT_INFO* c) {
  if (!c) return;
  __free(c->pReferredBy);
  __free(c->pAssertedIdentity);
  __free(c->pFrom);
  __free(c->pIMDNRecordRoute);
  __free(c->pDeviceID);
  __free(c->pOriginalTo);
  __free(c);
}

// The notifications a received message asks for: delivery when
// "positive-delivery" is among the values, display when "display" is; a
// lone "negative-delivery" asks for nothing this side ever sends.
uint32_t RequestedDispositions(const CPIM_CONTAINER& c) {
  bool delivery = false, display = false;
  for (int v : c.m_arrDisposition) {
    if (v == CPIM_DISPOSITION_POSITIVE_DELIVERY) delivery = true;
    if (v == CPIM_DISPOSITION_DISPLAY) display = true;
  }
  return delivery && display ? KRCS_DN_REQ_DELIVERY_AND_DISPLAY
         : delivery          ? KRCS_DN_REQ_DELIVERY
         : display           ? KRCS_DN_REQ_DISPLAY
                             : KRCS_DN_REQ_NONE;
}

// A notification's own message id: decimal, from the platform generator.
std::string NotificationId() {
  return std::to_string(static_cast<unsigned>(__rand())) + std::to_string(static_cast<unsigned>(__rand()));
}

}  // namespace

// Releases the record itself as well as what hangs from it, so the pointer is dead afterwards. The
// incoming handlers call this as soon as Report returns, which means a listener has to copy
// whatever it wants to keep.
void RcsSmPagerMode::CleanSmIncomingMsgInfo(KRCS_SM_INCOMING_MSG_INFO* rec) {
  if (!rec) return;
  sm_clean_message_info(rec->pMsgInfo);
  FreeContact(rec->pContactInfo);
  __free(rec->pMsgID);
  __free(rec->pDateTime);
  __free(rec);
}

bool RcsSmPagerMode::TrustsAssertedIdentity() const {
  // Only behind a registrar does the network vouch for the asserted
  // identity; a direct peer can claim any.
  SingoConfig* singo = SingoConfig::GetInstance();
  // With no configuration object the answer is false, so the asserted identity is left out rather
  // than assumed.
  return singo && !singo->IsDirectMode();
}

// Fills the sender's address into the contact and message records, and makes the sender the first
// and only recipient. That is what a later notification is addressed to, because
// SendDispositionMessage falls back on pReqURI and the recipient list. Without a usable From
// address these fields stay NULL and the count stays 0.
void RcsSmPagerMode::SetRemoteContactInfo(CommonComponentsBase* req, KRCS_INCOMING_CONTACT_INFO* contact,
                                          KRCS_SM_MESSAGE_INFO* msg) {
  char from[kBufferSize];
  FillRemoteContact(req->GetHeaderValue("From", 0, 0), from);
  if (from[0]) {
    contact->pFrom = Copy(from);
    // Each field gets its own copy, because the contact, the message and the recipient list are
    // released separately and a shared pointer would be freed twice.
    msg->pReqURI = Copy(from);
    msg->pRecipientList = static_cast<KRCS_RECIPIENT_INFO*>(Zalloc(sizeof(KRCS_RECIPIENT_INFO)));
    if (msg->pRecipientList) {
      msg->pRecipientList[0].pContactURI = Copy(from);
      msg->pRecipientList[0].eCopyControl = KRCS_COPY_CONTROL_TO;
      msg->iRecipientCount = 1;
    }
  }
  msg->pReplyToURI = AddressCopy(req->GetHeaderValue("Reply-To", 0, 0));
  // Left NULL when the identity is not trusted, so a reader of the record can't mistake a peer's
  // claim for a network statement.
  if (TrustsAssertedIdentity()) contact->pAssertedIdentity = AddressCopy(req->GetHeaderValue("P-Asserted-Identity", 0, 0));
}

void RcsSmPagerMode::SetMessageIdInfo(CommonComponentsBase* req, KRCS_ID_HEADER_INFO* ids) {
  // In this mode the three ids stay NULL, and HandleIncomingMessage likewise leaves the id headers
  // of its response alone.
  if (!ids || OperatorMode() == eIMS_OPRT_MODE_OTHER) return;
  ids->pContributionID = Copy(req->GetHeaderValue("Contribution-ID", 0, 0));
  ids->pConversationID = Copy(req->GetHeaderValue("Conversation-ID", 0, 0));
  ids->pInReplyToContributionID = Copy(req->GetHeaderValue("InReplyTo-Contribution-ID", 0, 0));
}

void RcsSmPagerMode::Report(RCS_SM_EVENT_TYPE event, void* object) {
  if (m_pSmListnerRef) m_pSmListnerRef->HandleSmObjEvent(event, object);
}

// Stores a plain body as the message text and returns 1 on success, 0 when an allocation fails;
// what was stored by then stays in the record for its cleanup. An empty body counts as success and
// leaves pTextMsg and the inner content NULL, so a listener must expect a text message without
// text.
int RcsSmPagerMode::ReadPlainText(const char* body, unsigned length, KRCS_SM_MESSAGE_INFO* msg, bool cutLineEnd) {
  KRCS_CONTENT_INFO* c = msg->pContent;
  c->eContentType = KRCS_CONTENT_TYPE_TEXT;
  if (!length) return 1;
  // A plain-text client may end its text with a line end; one that does
  // not keeps every byte.
  if (cutLineEnd && length >= 2 && body[length - 2] == '\r' && body[length - 1] == '\n') length -= 2;
  c->pTextMsg = static_cast<char*>(__malloc(length + 1));
  c->pContent = static_cast<KRCS_CONTENT*>(Zalloc(sizeof(KRCS_CONTENT)));
  if (!c->pTextMsg || !c->pContent) return 0;
  memcpy(c->pTextMsg, body, length);
  c->pTextMsg[length] = '\0';
  c->pContent->pContentType = __strdup("text/plain");
  const size_t text = strlen(c->pTextMsg);
  // The two modes count differently. "Hi\r\n" with the line end cut gives a content length of 3,
  // the text plus its NUL, and a total size of 2. Kept whole, the same body gives 4 for both. With
  // a NUL inside the body, strlen stops there and the total size is smaller than the bytes copied.
  c->pContent->iContentLen = static_cast<uint32_t>(cutLineEnd ? text + 1 : length);
  c->iTotalSize = static_cast<uint32_t>(text);
  return c->pContent->pContentType ? 1 : 0;
}

// Takes one MESSAGE from request to listener: copy headers and body, answer 200, then parse,
// notify and report. The answer goes out before parsing, so a body that can't be read is still
// acknowledged and merely not reported. Parsing and reporting also go on when the response could
// not be started.
void RcsSmPagerMode::HandleIncomingMessage(RequestHandler* req, zuErrorCodes) {
  if (!req) return;
  KRCS_SM_INCOMING_MSG_INFO* rec = NewIncomingRecord();
  if (!rec) {
    req->Close();
    return;
  }
  SetRemoteContactInfo(req, rec->pContactInfo, rec->pMsgInfo);
  SetMessageIdInfo(req, rec->pMsgInfo->pIDHeaderInfo);
  // Read before the response is started: from then on the handler reads
  // the response under construction.
  const char* typeHeader = req->GetHeaderValue("Content-Type", 0, 0);
  std::string type = typeHeader ? typeHeader : "";
  const bool hasType = typeHeader != nullptr;
  const unsigned length = req->GetBodyLength(0);
  // One byte more than the body and zero-filled, so the text is terminated even when the body is
  // empty or GetBody delivers less than expected.
  auto* body = static_cast<char*>(__malloc(length + 1));
  if (body) {
    memset(body, 0, length + 1);
    if (length) req->GetBody(body, length + 1, 0);
  }
  SipMultipartMessageBody* parts = nullptr;
  // The parts are fetched from the request at this point for the same reason as the headers above,
  // and walked only after the response has gone.
  if (body && ContainsNoCase(type.c_str(), "multipart/mixed")) parts = req->GetMultiPartContent(0, body, length + 1);

  if (req->InitResponse(200) == 0) {
    const KRCS_ID_HEADER_INFO* ids = rec->pMsgInfo->pIDHeaderInfo;
    if (OperatorMode() != eIMS_OPRT_MODE_OTHER && ids) {
      const char* names[3] = {"Contribution-ID", "Conversation-ID", "InReplyTo-Contribution-ID"};
      const char* values[3] = {ids->pContributionID, ids->pConversationID, ids->pInReplyToContributionID};
      for (unsigned i = 0; i < 3; ++i) {
        // Removed first, then set again only if the request carried a value, so the response never
        // shows an id that is missing from the record.
        req->RemoveHeader(names[i], 0);
        if (values[i]) req->SetHeader(names[i], values[i], 0);
      }
    }
    const char* own = m_pRequestProcessorRef ? m_pRequestProcessorRef->GetSipPublicUserId() : nullptr;
    if (own && *own) {
      char ppi[kBufferSize];
      FillRemoteContact(own, ppi);
      std::string value = std::string("<") + ppi + ">";
      if (ppi[0]) req->SetHeader("P-Preferred-Identity", value.c_str(), 0);
    }
    req->RemoveHeader("User-Agent", 0);
    req->AddHeader("User-Agent", "CPM-Serv/1.0", 0);
    req->ZuSendMessage();
  }

  if (hasType && body) {
    if (ContainsNoCase(type.c_str(), "multipart/mixed")) {
      // Opens the window in which OnResourceListParsed may write recipients into this record. It
      // is closed again before the listener is called, because ReadRecipientList refuses to work
      // while a record is set.
      m_pSmIncomingMsgInfo = rec;
      m_bIsGroupMessage = 1;
      const int walked = parts ? ParseMultipartMessage(&parts, rec) : 0;
      m_pSmIncomingMsgInfo = nullptr;
      // ParseMultipartMessage returns 1 for any list of parts, so the message id is the real sign
      // that one of them held a CPIM message. A multipart body with nothing but a recipient list
      // is not reported.
      if (walked == 1 && rec->pMsgID) {
        SendDeliveryNotification(rec);
        Report(SM_PAGERMODE_INCOMING_MESSAGE, rec);
      }
    } else if (ContainsNoCase(type.c_str(), "message/cpim")) {
      const int r = ParseSmMessage(body, rec, length);
      // The result 1 means a message is in the record, 2 means received notifications are in
      // m_pDispoStatusInfo, and 0 means there is nothing to pass on.
      if (r == 1) {
        // Has to come before anything else is parsed: the notification takes its To, Original-To
        // and Message-ID from m_pCpimParser, which still holds this message.
        SendDeliveryNotification(rec);
        Report(SM_PAGERMODE_INCOMING_MESSAGE, rec);
      } else if (r == 2) {
        ReportDispositions();
      }
    } else if (ContainsNoCase(type.c_str(), "text/plain")) {
      // No notification is sent on this path, since plain text carries neither a CPIM message id
      // nor a disposition request.
      if (ReadPlainText(body, length, rec->pMsgInfo, true) == 1) Report(SM_PAGERMODE_INCOMING_MESSAGE, rec);
    }
  }
  // Reset on every path through the parsing, so the group mark of one multipart message does not
  // reach the next body built by this object.
  m_bIsGroupMessage = 0;
  req->Close();
  CleanSmIncomingMsgInfo(rec);
  __free(body);
}

// Hands the collected statuses to the listener and drops them at once. The report lives on the
// stack and points at the member array, so both are valid only during the call.
void RcsSmPagerMode::ReportDispositions() {
  if (m_pDispoStatusInfo && m_iDispoStatusCount) {
    RcsSmDispositionReport report{m_pDispoStatusInfo, m_iDispoStatusCount};
    Report(SM_PAGERMODE_DISPOSITION_STATUS, &report);
  }
  SmCleanDispoStatus();
}

// A shorter form of HandleIncomingMessage that reports plain text only, without id headers in the
// answer and with the body's line end kept. The result is 1 when there was a Content-Type and
// memory for the body, also for a type that is not reported, so it does not say that the listener
// was called.
int RcsSmPagerMode::HandleIncomingShortCodeMessage(RequestHandler* req, zuErrorCodes) {
  if (!req) return 0;
  KRCS_SM_INCOMING_MSG_INFO* rec = NewIncomingRecord();
  if (!rec) {
    req->Close();
    return 0;
  }
  SetRemoteContactInfo(req, rec->pContactInfo, rec->pMsgInfo);
  SetMessageIdInfo(req, rec->pMsgInfo->pIDHeaderInfo);
  const char* typeHeader = req->GetHeaderValue("Content-Type", 0, 0);
  std::string type = typeHeader ? typeHeader : "";
  const unsigned length = req->GetBodyLength(0);
  auto* body = static_cast<char*>(__malloc(length + 1));
  if (body) {
    memset(body, 0, length + 1);
    if (length) req->GetBody(body, length + 1, 0);
  }
  if (req->InitResponse(200) == 0) req->ZuSendMessage();
  int result = typeHeader ? 1 : 0;
  if (typeHeader && body && ContainsNoCase(type.c_str(), "text/plain")) {
    if (ReadPlainText(body, length, rec->pMsgInfo, false) == 1) Report(SM_PAGERMODE_INCOMING_MESSAGE, rec);
  }
  if (!body) result = 0;
  req->Close();
  CleanSmIncomingMsgInfo(rec);
  __free(body);
  return result;
}

void RcsSmPagerMode::ClearRxDisposition() {
  // Zero stands for "no status read": ParseImdnXml tests it to see whether the parser delivered
  // anything.
  m_eRxDispoStatus = 0;
  __free(m_pRxDispoMessageId);
  __free(m_pRecipientUri);
  __free(m_pRxDispoDateTime);
  m_pRxDispoMessageId = m_pRecipientUri = m_pRxDispoDateTime = nullptr;
}

// The count says how many entries own strings, so it must match the array whenever this runs.
// Pointer and count are reset together, which makes a second call harmless.
void RcsSmPagerMode::SmCleanDispoStatus() {
  for (uint32_t i = 0; m_pDispoStatusInfo && i < m_iDispoStatusCount; ++i) {
    __free(m_pDispoStatusInfo[i].pMsgID);
    __free(m_pDispoStatusInfo[i].pRecipientURI);
    __free(m_pDispoStatusInfo[i].pDateTime);
  }
  __free(m_pDispoStatusInfo);
  m_pDispoStatusInfo = nullptr;
  m_iDispoStatusCount = 0;
}

// Reads one notification document into the m_pRxDispo fields, which the parser fills through
// ImdnDeliveryStatus. Returns 1 only if the parser succeeds and a non-zero status arrived. The
// fields are overwritten by the next document, so callers copy them into a status entry before
// reading another.
int RcsSmPagerMode::ParseImdnXml(const char* xml) {
  // A document that is not recognised must not report the last one again.
  ClearRxDisposition();
  if (!xml) return 0;
  if (!m_pImdnParser) m_pImdnParser = IMS_NEW(TYMEMLOG_CAT_SM, RcsImImdnParser, this);
  if (!m_pImdnParser) return 0;
  return m_pImdnParser->ParseImdnXml(xml) == 0 && m_eRxDispoStatus ? 1 : 0;
}

// Lets a recipient list be read into a record outside HandleIncomingMessage. Refused with 0 while
// another record is being filled, since the parser's callback has just the one member to tell it
// where to write.
int RcsSmPagerMode::ReadRecipientList(const char* xml, KRCS_SM_INCOMING_MSG_INFO* record) {
  if (!record || m_pSmIncomingMsgInfo) return 0;
  m_pSmIncomingMsgInfo = record;
  const int read = ParseResourceList(xml);
  m_pSmIncomingMsgInfo = nullptr;
  return read;
}

int RcsSmPagerMode::ParseResourceList(const char* xml) {
  if (!xml) return 0;
  if (!m_pResourceListParser) m_pResourceListParser = IMS_NEW(TYMEMLOG_CAT_SM, RcsImResourceListParser, this);
  if (!m_pResourceListParser) return 0;
  // ProcessResourceList takes a writable buffer, so it works on a copy and the caller's const text
  // stays as it was.
  std::string text = xml;
  return m_pResourceListParser->ProcessResourceList(text.data()) == 0 ? 1 : 0;
}

// Callback for a parsed notification. The strings are copied, so the parser's own buffers need not
// outlive the call.
void RcsSmPagerMode::ImdnDeliveryStatus(char* messageId, char* dateTime, KRCS_DELIVERY_STATUS status,
                                        char* recipient) {
  ClearRxDisposition();
  m_eRxDispoStatus = status;
  m_pRxDispoMessageId = Copy(messageId);
  m_pRecipientUri = Copy(recipient);
  m_pRxDispoDateTime = Copy(dateTime);
}

// Callback that receives a finished notification document. It replaces the previous one, so a
// pointer taken from m_pImdnXmlStr earlier no longer holds after this.
void RcsSmPagerMode::ImdnDeliverStatusXml(const char* xml) {
  if (!xml) return;
  __free(m_pImdnXmlStr);
  m_pImdnXmlStr = __strdup(xml);
}

// Replaces the sender, entered as sole recipient by SetRemoteContactInfo, with the parsed list.
// Outside the window in which m_pSmIncomingMsgInfo is set, the list is dropped. The new entries
// are allocated before the old ones are freed, so a failed allocation leaves the earlier recipient
// in place.
void RcsSmPagerMode::OnResourceListParsed(KRCS_RECIPIENT_INFO* list, unsigned short count, char* listName) {
  if (!m_pSmIncomingMsgInfo || !m_pSmIncomingMsgInfo->pMsgInfo || !list) return;
  KRCS_SM_MESSAGE_INFO* msg = m_pSmIncomingMsgInfo->pMsgInfo;
  // Only the first list of a document names the recipients.
  if (msg->pResourceListName || (msg->iRecipientCount > 1)) return;
  // At least one entry is allocated, so an empty list still yields a non-NULL pointer with a count
  // of 0.
  auto* entries = static_cast<KRCS_RECIPIENT_INFO*>(Zalloc(sizeof(KRCS_RECIPIENT_INFO) * (count ? count : 1)));
  if (!entries) return;
  for (unsigned short i = 0; i < count; ++i) {
    entries[i].pContactURI = Copy(list[i].pContactURI);
    entries[i].pDisplayName = Copy(list[i].pDisplayName);
    entries[i].eCopyControl = list[i].eCopyControl;
  }
  for (uint32_t i = 0; msg->pRecipientList && i < msg->iRecipientCount; ++i) {
    __free(msg->pRecipientList[i].pContactURI);
    __free(msg->pRecipientList[i].pDisplayName);
  }
  __free(msg->pRecipientList);
  msg->pRecipientList = entries;
  msg->iRecipientCount = count;
  __free(msg->pResourceListName);
  msg->pResourceListName = Copy(listName);
}

// Collects the notifications of a multipart CPIM body into m_pDispoStatusInfo. Returns 2, the same
// code ParseSmMessage uses for notifications, or 0 if none could be read.
int RcsSmPagerMode::ParseMultipleDisposition() {
  CPIMParser* p = m_pCpimParser;
  if (!p || !p->CPIMParser_IsMultipart()) return 0;
  const int n = p->CPIMParser_GetMultipartCount();
  if (n <= 0) return 0;
  SmCleanDispoStatus();
  m_pDispoStatusInfo = static_cast<KRCS_DELIVERY_STATUS_INFO*>(Zalloc(sizeof(KRCS_DELIVERY_STATUS_INFO) * n));
  if (!m_pDispoStatusInfo) return 0;
  uint32_t read = 0;
  for (int i = 0; i < n; ++i) {
    const char* type = p->GetMimeHeaderValForContentAtIndex("Content-Type", i);
    // The first part of another type, or without a type, ends the walk, while an unreadable
    // notification is just passed over. With three notifications of which the second can't be
    // read, entries 0 and 1 are filled and the count becomes 2.
    if (!EqualsNoCase(type, "message/imdn+xml")) break;
    unsigned len = 0;
    const char* bytes = p->GetMimeContentAtIndex(&len, i);
    // The part comes as bytes with a length, so a terminated copy is made for the parser, which
    // expects a C string.
    std::string xml = bytes ? std::string(bytes, len) : std::string();
    if (ParseImdnXml(xml.c_str()) != 1) continue;
    // Only documents read become entries: an unreadable one adds nothing.
    KRCS_DELIVERY_STATUS_INFO& e = m_pDispoStatusInfo[read++];
    e.pMsgID = Copy(m_pRxDispoMessageId);
    e.pRecipientURI = Copy(m_pRecipientUri);
    e.pDateTime = Copy(m_pRxDispoDateTime);
    e.eMsgStatus = m_eRxDispoStatus;
  }
  m_iDispoStatusCount = read;
  if (!read) SmCleanDispoStatus();
  return read ? 2 : 0;
}

// Reads one CPIM body and sorts it: 1 for a message stored in rec, 2 for notifications stored in
// the status array, 0 for neither. The parser keeps its contents after the return, and
// SendDeliveryNotification depends on that. With headerOnly set, a message's content is recorded
// as a file of the given type and nothing is written to disk.
int RcsSmPagerMode::ParseSmMessage(const char* text, KRCS_SM_INCOMING_MSG_INFO* rec, uint32_t length,
                                   bool headerOnly) {
  if (!text || !rec || !rec->pMsgInfo) return 0;
  if (!m_pCpimParser) m_pCpimParser = IMS_NEW(TYMEMLOG_CAT_SM, CPIMParser);
  if (!m_pCpimParser) return 0;
  CPIMParser* p = m_pCpimParser;
  // One parser object serves all messages, so it is reset before each body; the statuses of the
  // previous body are dropped along with it.
  p->CPIMParser_Init();
  SmCleanDispoStatus();
  // The reader takes any well-formed body whole, NUL bytes included; what
  // it refuses (a body shorter than its Content-Length, say) is not kept.
  if (p->CPIMParser_ParseCPIMString(text, length) != 0) return 0;
  if (p->CPIMParser_IsMultipart() == 1) return ParseMultipleDisposition();
  const char* type = p->GetMimeHeaderValForContentAtIndex("Content-Type", 0);
  const char* messageId = p->CPIMParser_GetImdnNsHeader("Message-ID", 0);
  const char* dateTime = p->CPIMParser_GetCPIMHeaderAtIndex("DateTime", 0);
  if (dateTime && *dateTime) {
    __free(rec->pDateTime);
    rec->pDateTime = Copy(dateTime);
  }
  if (!type || !*type) return 0;
  unsigned bodyLen = 0;
  const char* bytes = p->GetMimeContentAtIndex(&bodyLen, 0);
  if (EqualsNoCase(type, "message/imdn+xml")) {
    std::string xml = bytes ? std::string(bytes, bodyLen) : std::string();
    if (ParseImdnXml(xml.c_str()) != 1) return 0;
    m_pDispoStatusInfo = static_cast<KRCS_DELIVERY_STATUS_INFO*>(Zalloc(sizeof(KRCS_DELIVERY_STATUS_INFO)));
    if (!m_pDispoStatusInfo) return 0;
    m_pDispoStatusInfo[0].pMsgID = Copy(m_pRxDispoMessageId);
    m_pDispoStatusInfo[0].pRecipientURI = Copy(m_pRecipientUri);
    // A single notification takes its date from the CPIM DateTime header, whereas the entries of a
    // multipart body take the date found in each document.
    m_pDispoStatusInfo[0].pDateTime = Copy(dateTime);
    m_pDispoStatusInfo[0].eMsgStatus = m_eRxDispoStatus;
    m_iDispoStatusCount = 1;
    return 2;
  }
  if (!messageId || !*messageId) return 0;  // nothing could be confirmed or displayed
  __free(rec->pMsgID);
  rec->pMsgID = Copy(messageId);
  KRCS_INCOMING_CONTACT_INFO* contact = rec->pContactInfo;
  if (contact) {
    const CPIM_CONTAINER& c = p->GetContainer();
    if (c.m_pRecordRoutes && c.m_pRecordRoutes->m_arrValue[0]) {
      __free(contact->pIMDNRecordRoute);
      contact->pIMDNRecordRoute = AddressCopy(c.m_pRecordRoutes->m_arrValue);
      // AddressCopy gives NULL for a value like "<sip:a@x" with no closing bracket; the raw text
      // is kept then, so the route is not lost. Original-To is treated the same way below.
      if (!contact->pIMDNRecordRoute) contact->pIMDNRecordRoute = Copy(c.m_pRecordRoutes->m_arrValue);
    }
    const char* original = p->CPIMParser_GetImdnNsHeader("Original-To", 0);
    if (original && *original) {
      __free(contact->pOriginalTo);
      contact->pOriginalTo = AddressCopy(original);
      if (!contact->pOriginalTo) contact->pOriginalTo = Copy(original);
    }
  }
  KRCS_CONTENT_INFO* content = rec->pMsgInfo->pContent;
  if (content) {
    // A later CPIM part of the same MESSAGE replaces what an earlier one left.
    krcs_records::FreeFile(content->pFileInfo);
    content->pFileInfo = nullptr;
    __free(content->pTextMsg);
    content->pTextMsg = nullptr;
    if (headerOnly) {
      // The file itself is received elsewhere: only its type is kept.
      content->eContentType = KRCS_CONTENT_TYPE_FILE;
      content->pFileInfo = static_cast<KRCS_FILE*>(Zalloc(sizeof(KRCS_FILE)));
      if (!content->pFileInfo) return 0;
      content->pFileInfo->pContentType = Copy(type);
    } else if (EqualsNoCase(type, "text/plain")) {
      content->eContentType = KRCS_CONTENT_TYPE_TEXT;
      content->pTextMsg = static_cast<char*>(__malloc(bodyLen + 1));
      if (!content->pTextMsg) return 0;
      // The bytes are copied by length and may contain a NUL; the total size below counts only the
      // text in front of it. The 5 bytes "Hello" take 6 with the terminator and give a total size
      // of 5.
      if (bodyLen) memcpy(content->pTextMsg, bytes, bodyLen);
      content->pTextMsg[bodyLen] = '\0';
      content->iTotalSize = static_cast<uint32_t>(strlen(content->pTextMsg));
    } else {
      // A file: named from the message's date and the type's subtype.
      std::string name = dateTime ? dateTime : "";
      // A date text D with type image/jpeg gives "D.jpeg"; without a date the name starts with the
      // dot. This is only a proposal, which SmWriteFile reduces and, if it is taken, numbers.
      name += ".";
      const char* slash = strchr(type, '/');
      if (slash) name += slash + 1;
      char* used = nullptr;
      if (SmWriteFile(name.c_str(), bytes, bodyLen, &used) != 1) return 0;
      content->eContentType = KRCS_CONTENT_TYPE_FILE;
      content->pFileInfo = static_cast<KRCS_FILE*>(Zalloc(sizeof(KRCS_FILE)));
      if (!content->pFileInfo) {
        __free(used);
        return 0;
      }
      content->pFileInfo->pFilePath = __strdup(kDownloadDir);
      // The name actually used on disk, not the proposed one. Its ownership passes from
      // SmWriteFile to the record here.
      content->pFileInfo->pFileName = used;
      content->pFileInfo->pContentType = Copy(type);
      content->iTotalSize = bodyLen;
    }
  }
  // Kept in the record because SendDeliveryNotification decides by it whether a delivery
  // notification is wanted.
  rec->pMsgInfo->eDNReq = RequestedDispositions(p->GetContainer());
  return 1;
}

// Walks the parts in order and hands CPIM bodies and recipient lists to their readers. The caller
// must have set m_pSmIncomingMsgInfo, or the lists are ignored by the callback. The readers'
// results are not passed on: 1 means that the parts were walked, not that something was found.
int RcsSmPagerMode::ParseMultipartMessage(SipMultipartMessageBody** parts, KRCS_SM_INCOMING_MSG_INFO* rec) {
  if (!parts || !rec) return 0;
  for (SipMultipartMessageBody* part = *parts; part; part = part->next) {
    if (!part->body || !part->headers) continue;
    for (SipHeader** h = part->headers; *h; ++h) {
      if (strcasecmp((*h)->GetName(), "Content-Type") != 0) continue;
      const char* value = (*h)->GetValue();
      if (!value || !*value) continue;
      // A session description has nothing for the record, so the remaining headers of that part
      // are skipped and the walk goes on with the next part.
      if (ContainsNoCase(value, "application/sdp")) break;
      if (ContainsNoCase(value, "message/cpim")) {
        ParseSmMessage(part->body, rec, part->length);
      } else if (ContainsNoCase(value, "application/resource-lists+xml")) {
        ParseResourceList(part->body);
      }
    }
  }
  return 1;
}

// Stores received bytes in the download directory under a free name. On 1 the caller owns
// *usedName and must free it; on 0 it is NULL.
int RcsSmPagerMode::SmWriteFile(const char* name, const char* data, uint32_t size, char** usedName) {
  *usedName = nullptr;
  // The peer chose the name: reduced to a plain one, never followed
  // through a link, never written over an existing file.
  char fallback[16];
  __strlcpy(fallback, "file-", sizeof fallback);
  const char* id = m_pCpimParser ? m_pCpimParser->CPIMParser_GetImdnNsHeader("Message-ID", 0) : nullptr;
  std::string tail = id ? id : "";
  // The fallback name gets at most 8 characters of the message id, topped up with random digits
  // when the id is shorter. The id "ab12" with the random number 987654321 gives "file-ab129876",
  // 13 characters, which fits the 16-byte buffer.
  if (tail.size() < 8) tail += std::to_string(static_cast<unsigned>(__rand()));
  __strlcat(fallback, tail.substr(0, 8).c_str(), sizeof fallback);
  char* plain = FT_FILEService::ReduceReceivedName(name, fallback);
  if (!plain) return 0;
  int result = 0;
  for (unsigned k = 0; k <= FT_FILEService::kMaxNameCopies; ++k) {
    char* candidate = FT_FILEService::NumberedName(plain, k);
    if (!candidate) break;
    m_FileService.Close();
    if (m_FileService.Open(kDownloadDir, candidate, OPEN_WRITE_BINARY, ZU_IO_OPT_EXCL | ZU_IO_OPT_NOFOLLOW) != 0) {
      // Tells the two reasons for a failed open apart. A name already in use leads to the next
      // numbered one; any other failure, such as a directory that can't be written, would repeat
      // for each name and ends the search.
      const bool taken = FT_FILEService::NameExists(kDownloadDir, candidate) == 1;
      __free(candidate);
      if (taken) continue;
      break;
    }
    m_FileService.SetTargetSize(size);
    int written = 0;
    // An empty body is stored as an empty file without calling Write, so data may be NULL when
    // size is 0. Otherwise Write must succeed and also have taken the full size, since a short
    // write alone would not show in its return value.
    const bool ok = size == 0 || (m_FileService.Write(const_cast<char*>(data), static_cast<int>(size), &written) == 0 &&
                                  written == static_cast<int>(size));
    m_FileService.Close();
    if (!ok) {
      // A short file is not kept.
      char* full = FT_FILEService::JoinPath(kDownloadDir, candidate);
      if (full) zuDplIODeviceDelete(full);
      __free(full);
      __free(candidate);
      break;
    }
    *usedName = candidate;
    result = 1;
    break;
  }
  __free(plain);
  return result;
}

// ---------------------------------------------------------------------------
// Disposition notifications.

int RcsSmPagerMode::CreateDeliveryConfirmationMessage(const char* messageId, const char* recipientUri,
                                                      const char* originalToUri, const char* dateTime) {
  if (!messageId || !recipientUri) return 0;
  if (!m_pImdnParser) m_pImdnParser = IMS_NEW(TYMEMLOG_CAT_SM, RcsImImdnParser, this);
  if (!m_pImdnParser) return 0;
  __free(m_pImdnXmlStr);
  // Cleared before the parser runs, so a document left from an earlier notification can't pass for
  // the new one if the parser delivers none.
  m_pImdnXmlStr = nullptr;
  return m_pImdnParser->CreateDeliveryConfirmation(messageId, recipientUri, RCS_IM_DELIVERY_DELIVERED, originalToUri,
                                                   dateTime) == 0 &&
                 m_pImdnXmlStr
             ? 1
             : 0;
}

// The out buffer must hold kBufferSize bytes. It ends up empty when there is no configuration,
// which SendDeliveryMessage treats as a reason not to send.
void RcsSmPagerMode::OwnIdentity(char* out) const {
  const char* id = m_pConfigMgr ? m_pConfigMgr->m_stAppConfigParams.m_arrSipPublicUserId : "";
  if (strchr(id, '<'))
    FillRemoteContact(id, out);
  else
    __strlcpy(out, id, kBufferSize);
}

// Returns the document for a displayed message, or NULL on failure. The text belongs to this
// object and lasts until the next confirmation is created, so a caller that needs it longer has to
// copy it.
const char* RcsSmPagerMode::CreateDisplayConfirmationMessage(const KRCS_SM_NOTIFICATION_MESSAGE_INFO* n) {
  if (!n || !n->pMsgID || !m_pConfigMgr) return nullptr;
  if (!m_pImdnParser) m_pImdnParser = IMS_NEW(TYMEMLOG_CAT_SM, RcsImImdnParser, this);
  if (!m_pImdnParser) return nullptr;
  char own[kBufferSize];
  OwnIdentity(own);
  __free(m_pImdnXmlStr);
  m_pImdnXmlStr = nullptr;
  if (m_pImdnParser->CreateDeliveryConfirmation(n->pMsgID, own, RCS_IM_DELIVERY_DISPLAYED, n->pOriginalTo,
                                                n->pDateTime) != 0)
    return nullptr;
  return m_pImdnXmlStr;
}

// Answers a message just parsed by ParseSmMessage, if the configuration allows it and the sender
// asked for delivery. A request for display alone sends nothing here. The result 1 means that a
// document was built and handed to SendDispositionMessage, whose own outcome is not passed on.
int RcsSmPagerMode::SendDeliveryNotification(KRCS_SM_INCOMING_MSG_INFO* rec) {
  if (!rec || !rec->pMsgInfo || !m_pConfigMgr || !m_pCpimParser) return 0;
  const KRCS_DISPOSITION_CONFIG d = m_pConfigMgr->RcsConfig_GetDispositionConfig();
  const uint32_t dn = rec->pMsgInfo->eDNReq;
  if (d.bSendDeliveryNotification != 1 || (dn != KRCS_DN_REQ_DELIVERY && dn != KRCS_DN_REQ_DELIVERY_AND_DISPLAY))
    return 0;
  // The document names the address the message was sent to, which is its CPIM To header; without
  // one, or without a message id, no notification is made.
  const char* to = m_pCpimParser->CPIMParser_GetCPIMHeaderAtIndex("To", 0);
  std::string recipient = to ? to : "";
  char* original = AddressCopy(m_pCpimParser->CPIMParser_GetImdnNsHeader("Original-To", 0));
  const char* id = m_pCpimParser->CPIMParser_GetImdnNsHeader("Message-ID", 0);
  std::string messageId = id ? id : "";
  const int made = !recipient.empty() && !messageId.empty() &&
                   CreateDeliveryConfirmationMessage(messageId.c_str(), recipient.c_str(), original, rec->pDateTime);
  __free(original);
  if (made != 1) return 0;
  std::string document = m_pImdnXmlStr;
  // The temporary from NotificationId lives until this call ends, long enough because
  // SendDispositionMessage duplicates the id. A missing date is passed as empty text, since NULL
  // would be rejected.
  SendDispositionMessage(rec->pMsgInfo, rec->pDateTime ? rec->pDateTime : "", NotificationId().c_str(),
                         document.c_str(), rec->pContactInfo);
  return 1;
}

// Confirms delivery of a message named by its id, without needing the message in m_pCpimParser.
// Unlike SendDeliveryNotification it checks neither the configuration nor what the sender
// requested, so that decision lies with the caller. Here too, 1 does not prove that the
// notification went out.
int RcsSmPagerMode::SendDeliveryMessage(KRCS_SM_MESSAGE_INFO* msg, const char* dateTime, const char* receivedId,
                                        KRCS_INCOMING_CONTACT_INFO* contact) {
  if (!msg || !dateTime || !receivedId || !contact || !m_pConfigMgr) return 0;
  // The recipient of the confirmed message is this side: its own identity.
  char own[kBufferSize];
  OwnIdentity(own);
  if (!own[0] || CreateDeliveryConfirmationMessage(receivedId, own, contact->pOriginalTo, dateTime) != 1) return 0;
  std::string document = m_pImdnXmlStr;
  SendDispositionMessage(msg, dateTime, NotificationId().c_str(), document.c_str(), contact);
  return 1;
}

unsigned RcsSmPagerMode::DispositionServiceCount() {
  // Zero until the first notification has created the listener.
  return m_pDispositionResponseListener ? m_pDispositionResponseListener->Count() : 0;
}

// Wraps a notification document in a CPIM body and sends it through a service of its own. Returns
// true only once the listener has adopted that service, which then lives on beyond this call; on
// any earlier failure the service is closed and deleted here.
bool RcsSmPagerMode::SendDispositionMessage(KRCS_SM_MESSAGE_INFO* given, const char* dateTime,
                                            const char* imdnMessageId, const char* document,
                                            KRCS_INCOMING_CONTACT_INFO* contact) {
  if (!given || !dateTime || !document || !imdnMessageId || !m_pConfigMgr || !m_pRequestProcessorRef) return false;
  const bool mode6 = OperatorMode() == eIMS_OPRT_MODE_OTHER;
  auto nonEmpty = [](const char* s) { return s && *s; };
  // The notification's own records, freed whatever happens.
  KRCS_RECIPIENT_INFO recipient{};
  KRCS_ID_HEADER_INFO ids{};
  KRCS_CONTENT inline_{};
  KRCS_CONTENT_INFO content{};
  KRCS_SM_MESSAGE_INFO n{};
  KRCS_IMDN_REQ_INFO imdn{};
  KRCS_REQ_STATUS status{};
  char contribution[kBufferSize] = {};
  std::string text = document;
  // The temporary message borrows its pointers from the given message, the contact and local
  // buffers. Only the two strings duplicated for imdn and the built body are freed at the end;
  // freeing more would release memory the caller still owns.
  n.pReqURI = contact && nonEmpty(contact->pDeviceID) ? contact->pDeviceID : given->pReqURI;
  n.iExpires = given->iExpires;
  n.iRecipientCount = given->iRecipientCount;
  if (given->pRecipientList) {
    recipient = given->pRecipientList[0];
    n.pRecipientList = &recipient;
  }
  // The notification gets a fresh contribution id, while the conversation id sent further down is
  // that of the received message.
  IMSDevice::IMSDevGenerateRandomId(contribution, 0);
  ids.pContributionID = contribution;
  n.pIDHeaderInfo = &ids;
  inline_.pContentType = const_cast<char*>("message/imdn+xml");
  inline_.iContentLen = static_cast<uint32_t>(text.size());
  content.eContentType = KRCS_CONTENT_TYPE_TEXT;
  content.pTextMsg = text.data();
  content.pContent = &inline_;
  n.pContent = &content;
  imdn.pMsgID = __strdup(imdnMessageId);
  imdn.pDateTime = __strdup(dateTime);
  status.pIMDNReqInfo = &imdn;

  // The destination is the first non-empty one of record route, device id, request URI and first
  // recipient. A message that brought just a From address is thus answered to its sender, and one
  // with a record route is answered through that route.
  const char* remote = nullptr;
  if (contact && nonEmpty(contact->pIMDNRecordRoute))
    remote = contact->pIMDNRecordRoute;
  else if (contact && nonEmpty(contact->pDeviceID))
    remote = contact->pDeviceID;
  else if (nonEmpty(given->pReqURI))
    remote = given->pReqURI;
  else if (given->pRecipientList && nonEmpty(given->pRecipientList[0].pContactURI))
    remote = given->pRecipientList[0].pContactURI;

  bool sent = false;
  InstantMessageService* svc = nullptr;
  char* body = nullptr;
  char setup[kBufferSize] = {};
  const ZuStructAppConfigParams& own = m_pConfigMgr->m_stAppConfigParams;
  std::string s = std::string("sip:") + own.m_arrSipPrivateUserId + "?sip:" + own.m_arrSipHomeDomain + "?" +
                  own.m_arrSipUserPassword + "?" + (remote ? remote : "");
  // A setup string that doesn't fit is refused instead of cut, because the remote address stands
  // last and would be the part damaged. With a 300-byte buffer 299 characters pass, and the
  // zero-filled rest supplies the terminator.
  const bool setupOk = remote && s.size() < sizeof setup;
  if (setupOk) memcpy(setup, s.data(), s.size());
  // The password leaves no copy behind.
  std::fill(s.begin(), s.end(), '\0');
  // One listener is created on first use and shared by all later notifications, because it has to
  // outlast the services it adopts.
  if (setupOk && !m_pDispositionResponseListener)
    m_pDispositionResponseListener = IMS_NEW(TYMEMLOG_CAT_SM, RcsSmDispositionResponseListener);
  if (setupOk && m_pDispositionResponseListener) svc = IMS_NEW(TYMEMLOG_CAT_SM, InstantMessageService, m_pRequestProcessorRef);
  if (svc) {
    svc->SetResponseListener(m_pDispositionResponseListener);
    bool ok = svc->Open(setup) == 0;
    svc->SetLocalPort(5070);
    // Mind the differing result codes: Open succeeds with 0, while InstantMessageEx and
    // InstantMessageExSend report failure with 1. Each step runs only if the ones before it
    // succeeded.
    ok = ok && svc->InstantMessageEx() != 1;
    if (ok) {
      SetAcceptContactHeader(svc);
      if (!mode6) {
        if (given->pIDHeaderInfo && given->pIDHeaderInfo->pConversationID)
          svc->AddHeader("Conversation-ID", given->pIDHeaderInfo->pConversationID, 0);
        svc->AddHeader("Contribution-ID", contribution, 0);
        if (given->pIDHeaderInfo && given->pIDHeaderInfo->pInReplyToContributionID)
          svc->AddHeader("InReplyTo-Contribution-ID", given->pIDHeaderInfo->pInReplyToContributionID, 0);
      }
      svc->AddHeader("User-Agent", "CPM-client/OMA1.0", 0);
      svc->SetHeader("Content-Type", "message/CPIM", 0);
      unsigned length = 0;
      // The notification goes to one party: never as a group message.
      const uint32_t group = m_bIsGroupMessage;
      m_bIsGroupMessage = 0;
      // Overrides the count taken from the received message: with five recipients there, the
      // notification still names just the one copied into the local entry.
      n.iRecipientCount = n.pRecipientList ? 1 : 0;
      __free(m_pPANI);
      m_pPANI = nullptr;
      body = CreateCPIMBody(&n, CONTENT_TYPE_IMDN_XML, &status, &length);
      // Put back because this may run in the middle of HandleIncomingMessage, which sets the mark
      // for a multipart message and clears it itself.
      m_bIsGroupMessage = group;
      ok = body != nullptr;
      const char* ownId = m_pRequestProcessorRef->GetSipPublicUserId();
      if (ok && ownId && *ownId) {
        char ppi[kBufferSize];
        FillRemoteContact(ownId, ppi);
        std::string value = std::string("<") + ppi + ">";
        if (ppi[0]) svc->SetHeader("P-Preferred-Identity", value.c_str(), 0);
      }
      if (ok && n.iExpires) svc->AddHeader("Expires", std::to_string(n.iExpires).c_str(), 0);
      ok = ok && svc->InstantMessageExSend(body, length) != 1;
      // Adoption is the last step and moves ownership of the service. If it is refused, ok turns
      // false and the branch below disposes of the service, even though the message has already
      // been handed over for sending.
      if (ok) ok = m_pDispositionResponseListener->Adopt(svc) == 1;
    }
    if (ok) {
      sent = true;
    } else {
      svc->Close();
      IMS_TrackDelete(TYMEMLOG_CAT_SM, svc);
    }
  }
  if (!sent) PAGER_LOG(ZU_LOG_ALERT, "<RCS SM> disposition notification not sent");
  __free(body);
  __free(imdn.pMsgID);
  __free(imdn.pDateTime);
  return sent;
}
