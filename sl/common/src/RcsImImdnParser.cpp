/*
 * Builds the delivery and display confirmations sent for a message and reads the ones that come
 * back. On the way out the arguments are checked, an IMDN element tree is put together and
 * marshalled, and the text goes to the listener. On the way in the text is unmarshalled, the
 * notification and its outcome are mapped to one KRCS_DS_ status, and the listener gets that
 * status with the message id, time and recipient. Both directions return 0 for success and 1 for
 * anything refused, and each call works on an XML context of its own.
 */
#include "RcsImImdnParser.h"
#include "TrackedXml.h"

#include "RcsDateTime.h"

#include "IMDNDataBinder.h"
#include "XMLContext.h"
#include "XMLFactory.h"
#include "XMLMarshaller.h"
#include "XMLUnMarshaller.h"
#include "zu_log.h"
#include "zu_mem.h"
#include "zu_memlog.h"
#include "zu_string.h"
#include "zu_time.h"

namespace {

constexpr int kModule = 6070;
// Message ids are kept to this length everywhere (the CPIM reader's field);
// a longer one cannot name a message of ours.
constexpr size_t kMaxMessageId = 99;



}  // namespace

RcsImImdnParser::RcsImImdnParser(RcsImXmlParserListener* listener) : m_pListener(listener) {}

// Checks recipient and status before any XML work. The message id and the date are checked later,
// in CreateOne.
int RcsImImdnParser::CreateDeliveryConfirmation(const char* messageId, const char* recipient,
                                                RCS_IM_DELIVERY_STATUS status, const char* originalRecipient,
                                                const char* dateTime) {
  if (!recipient || recipient[0] == '\0' || status == RCS_IM_DELIVERY_NONE) return 1;
  // A request for both makes two separate documents, so the listener is called twice, delivered
  // first. The second is attempted even when the first failed, and a result of 1 can therefore
  // mean that one of them did go to the listener.
  if (status == RCS_IM_DELIVERY_BOTH) {
    int delivered = CreateOne(messageId, recipient, RCS_IM_DELIVERY_DELIVERED, originalRecipient, dateTime);
    int displayed = CreateOne(messageId, recipient, RCS_IM_DELIVERY_DISPLAYED, originalRecipient, dateTime);
    return delivered == 0 && displayed == 0 ? 0 : 1;
  }
  if (status != RCS_IM_DELIVERY_DELIVERED && status != RCS_IM_DELIVERY_DISPLAYED) return 1;
  return CreateOne(messageId, recipient, status, originalRecipient, dateTime);
}

// Builds and reports a single confirmation. The status must be DELIVERED or DISPLAYED, because
// everything other than DELIVERED is built as a display notification below;
// CreateDeliveryConfirmation filters the rest.
int RcsImImdnParser::CreateOne(const char* messageId, const char* recipient, RCS_IM_DELIVERY_STATUS status,
                               const char* originalRecipient, const char* confirmedDateTime) {
  TrackedXml xml(3);
  XMLContext* ctx = xml.Context();
  XMLMarshaller* marshaller = ctx ? ctx->GetMarshaller() : nullptr;
  auto* binder = ctx ? dynamic_cast<IMDNDataBinder*>(ctx->GetDataBinder()) : nullptr;
  if (!marshaller || !binder) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImImdnParser> no IMDN context");
    return 1;
  }
  zu_imdn* root = xml.Document(binder->CreateRootElement());
  if (!root) return 1;
  if (!messageId || messageId[0] == '\0' || __strlen(messageId) > kMaxMessageId) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImImdnParser> missing or over-long message id");
    return 1;
  }
  // Holds 99 characters and the terminator. A given date of 99 characters passes, while one of 100
  // makes __strlcpy return 100 and is refused rather than cut. The current local time is used only
  // when the caller gave no date.
  char dateTime[100];
  if (confirmedDateTime && confirmedDateTime[0]) {
    // A received value that does not fit names no date of ours.
    if (__strlcpy(dateTime, confirmedDateTime, sizeof dateTime) >= sizeof dateTime) return 1;
  } else if (!RcsLocalDateTime(dateTime, sizeof dateTime)) {
    return 1;
  }
  // Without a separate original recipient the message was addressed to the recipient directly, so
  // the same URI fills both fields.
  const char* original = originalRecipient && originalRecipient[0] ? originalRecipient : recipient;
  if (!root->setMessageIdValue(messageId) || !root->setDatetimeValue(dateTime) ||
      !root->setRecipientUriValue(recipient) || !root->setOriginalRecipientUriValue(original))
    return 1;

  const bool delivered = status == RCS_IM_DELIVERY_DELIVERED;
  // The tree is joined from the inside out: outcome into status, status into notification,
  // notification into root. The outcome element has to match the notification type, so both are
  // chosen by the same flag.
  zu_imdnNotification* notification =
      delivered ? binder->CreateDeliverNotification() : binder->CreateDisplayNotification();
  zu_imdnStatus* st = binder->CreateStatus();
  ZuXmlElement* outcome = delivered ? binder->CreateDeliveredElement() : binder->CreateDisplayedElement();
  // Elements that were made but not attached go with the context.
  if (!notification || !st || !outcome || !st->AddChild(outcome) || !notification->setStatus(st) ||
      !root->setNotification(notification)) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImImdnParser> cannot build the notification");
    return 1;
  }
  const char* text = marshaller->Marshall(root);
  if (!text) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImImdnParser> marshalling failed: %s",
                           marshaller->GetLastError());
    return 1;
  }
  // The text is handed over while the XML context is still in scope and is not freed here. A
  // listener that needs it later should take a copy.
  if (m_pListener) m_pListener->ImdnDeliverStatusXml(text);
  return 0;
}

// Returns 0 only when the document names a message and an outcome known below; a document that is
// well formed but lacks either gives 1 and no callback.
int RcsImImdnParser::ParseImdnXml(const char* text) {
  if (!text || text[0] == '\0') return 1;
  TrackedXml xml(3);
  XMLContext* ctx = xml.Context();
  XMLUnMarshaller* unmarshaller = ctx ? ctx->GetUnMarshaller() : nullptr;
  if (!unmarshaller || !ctx->GetDataBinder()) return 1;
  auto* root = xml.Document(dynamic_cast<zu_imdn*>(unmarshaller->UnMarshall(text)));
  if (!root) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImImdnParser> document refused: %s",
                           unmarshaller->GetLastError());
    return 1;
  }

  enum { kDelivery, kDisplay, kProcessing } kind;
  // The first notification found decides, in the order delivery, display, processing. With none
  // present, kind ends as kProcessing but n is null, so the missing outcome ends the call before
  // kind is used.
  zu_imdnNotification* n = root->getDeliveryNotification();
  kind = kDelivery;
  if (!n) {
    n = root->getDisplayNotification();
    kind = kDisplay;
  }
  if (!n) {
    n = root->getProcessingNotification();
    kind = kProcessing;
  }
  zu_imdnStatus* st = n ? n->getStatus() : nullptr;
  const char* outcome = st ? st->getFirstChildName() : nullptr;
  if (!outcome) return 1;

  int status = 0;
  // These two outcomes speak for themselves and are accepted in whichever notification they
  // appear. The others need the notification type: "forbidden" in a display notification gives
  // KRCS_DS_DISPLAY_FORBIDDEN, in a delivery one KRCS_DS_DELIVERY_FORBIDDEN. For display, "failed"
  // and "error" fall together.
  if (__strcmp(outcome, "delivered") == 0) {
    status = KRCS_DS_DELIVERED;
  } else if (__strcmp(outcome, "displayed") == 0) {
    status = KRCS_DS_DISPLAYED;
  } else if (kind != kProcessing) {
    const bool display = kind == kDisplay;
    if (__strcmp(outcome, "forbidden") == 0)
      status = display ? KRCS_DS_DISPLAY_FORBIDDEN : KRCS_DS_DELIVERY_FORBIDDEN;
    else if (__strcmp(outcome, "failed") == 0)
      status = display ? KRCS_DS_DISPLAY_ERROR : KRCS_DS_DELIVERY_FAILED;
    else if (__strcmp(outcome, "error") == 0)
      status = display ? KRCS_DS_DISPLAY_ERROR : KRCS_DS_DELIVERY_ERROR;
  }
  // Zero marks an outcome that matched nothing, for instance any name other than the first two
  // inside a processing notification.
  if (status == 0) return 1;
  const char* id = root->getMessageIdValue();
  if (!id || id[0] == '\0') return 1;  // names no message

  // The listener takes writable texts; hand it copies, not the document's.
  char* messageId = __strdup(id);
  // A missing date or recipient becomes an empty string, so the listener gets no null pointer for
  // them. A null here can then only mean that memory ran out.
  char* dateTime = __strdup(root->getDatetimeValue() ? root->getDatetimeValue() : "");
  char* recipient = __strdup(root->getRecipientUriValue() ? root->getRecipientUriValue() : "");
  int result = 1;
  if (messageId && dateTime && recipient) {
    if (m_pListener) m_pListener->ImdnDeliveryStatus(messageId, dateTime, static_cast<KRCS_DELIVERY_STATUS>(status), recipient);
    result = 0;
  }
  // The copies end with the callback, so the listener may change them but must neither free nor
  // keep them.
  __free(messageId);
  __free(dateTime);
  __free(recipient);
  return result;
}
