/*
 * Issues message ids for a chat and converts its messages to and from CPIM text. Unlike a
 * converter with a parser of its own, both directions work on the parser the caller passes and
 * start it afresh with its init call. The builder returns an allocated block that the caller must
 * free. The reader copies nothing: its result points into the parser's data, so it must be used
 * before that parser is reset or reused.
 */
#include "RcsChatMessage.h"

#include <stdio.h>
#include <string.h>

#include "IMSDevice.h"
#include "KRCSRecords.h"
#include "vanplat.h"
#include "zu_random.h"

namespace {

constexpr uint32_t kIdSpan = 100000000;  // 8 digits
// The operator namespace of the PANI header.
constexpr const char* kMyFeaturesNs = "<mailto:features@rcs.invalid>";

}  // namespace

// The first id lies between 1 and 50000000; 0 is never issued.
RcsChatMessageIds::RcsChatMessageIds() {
  // Half the span at most, so a chat's ids stay 8 digits for 50 million
  // messages before they wrap.
  m_uNext = 1 + zuDplRandomBelow(kIdSpan / 2);
}

int RcsChatMessageIds::Next(char* buffer, unsigned size) {
  // A buffer that is too small uses up no id, so the caller can try again without leaving a gap.
  if (!buffer || size < kIdSize) return 0;
  snprintf(buffer, size, "%u", m_uNext);
  // The id after 99999999 is 1, which skips 0 and keeps the text within 8 digits.
  m_uNext = m_uNext + 1 >= kIdSpan ? 1 : m_uNext + 1;
  return 1;
}

char* RcsChatBuildCpim(CPIMParser* parser, const RcsChatCpimOut& in, unsigned* length) {
  // Cleared before any check, so a caller that looks only at the length sees 0 after every
  // failure.
  if (length) *length = 0;
  if (!parser || !length || !in.pMessageId || !in.pMessageId[0] || !in.pFrom || !in.pFrom[0] || !in.pTo ||
      !in.pTo[0] || !in.pContent || in.uLength == 0)
    return nullptr;
  // The kind is settled before the parser is touched; an unknown one leaves the parser's present
  // content alone.
  const char* type = nullptr;
  switch (in.eKind) {
    case CONTENT_TYPE_TEXT_PLAIN: type = "text/plain"; break;
    case CONTENT_TYPE_IMDN_XML: type = "message/imdn+xml"; break;
    case CONTENT_TYPE_ISCOMPOSING_XML: type = "application/im-iscomposing+xml"; break;
    default: return nullptr;
  }
  parser->CPIMParser_Init();
  // Once headers have been set, failures go through here so that no half-built message stays in
  // the parser.
  auto fail = [parser]() -> char* {
    parser->CPIMParser_Reset();
    return nullptr;
  };
  parser->CPIMParser_SetImdnNs();
  parser->CPIMParser_SetImdnNsHeader("Message-ID", in.pMessageId);
  if (in.pImdnRoute && in.pImdnRoute[0]) parser->CPIMParser_SetImdnNsHeader("IMDN-Route", in.pImdnRoute);
  // The address fields keep 99 characters: a longer URI would name another
  // party.
  if (strlen(in.pFrom) >= sizeof(CPIM_CONTAINER{}.m_arrFromUri) ||
      strlen(in.pTo) >= sizeof(CPIMHeaderArray{}.m_arrUri))
    return fail();
  parser->CPIMParser_SetCPIMHeader("From", in.pFrom, nullptr);
  parser->CPIMParser_SetCPIMHeader("To", in.pTo, nullptr);
  // The PANI header is optional. Its namespace is declared first, since the header is written
  // under that prefix.
  if (in.pPani && in.pPani[0]) {
    parser->CPIMParser_SetCustomNs("MyFeatures", kMyFeaturesNs);
    parser->CPIMParser_SetCustomNsHeader("MyFeatures", "PANI", in.pPani);
  }
  char dateTime[IMSDevice::kDateTimeSize] = {};
  IMSDevice::IMSDeviceCalculateDateTime(dateTime);
  parser->CPIMParser_SetCPIMHeader("DateTime", dateTime, nullptr);
  parser->CPIMParser_InitMimeBody();
  parser->CPIMParser_SetMimeHeader("Content-Type", type, 0);
  // Only plain text asks for notifications. A notification or a composing state carries no such
  // request, even when the flags are set.
  if (in.eKind == CONTENT_TYPE_TEXT_PLAIN) {
    if (in.bRequestDelivery) parser->CPIMParser_SetImdnNsHeader("Disposition-Notification", "positive-delivery");
    if (in.bRequestDisplay) parser->CPIMParser_SetImdnNsHeader("Disposition-Notification", "display");
  } else if (in.eKind == CONTENT_TYPE_IMDN_XML) {
    parser->CPIMParser_SetMimeHeader("Content-Disposition", "notification", 0);
  }
  // The body comes last, after the MIME part has been opened and its headers set.
  if (parser->CPIMParser_SetMimeBody(in.pContent, in.uLength, 0) != 0) return fail();
  char* text = nullptr;
  unsigned size = 0;
  int r = parser->CPIMParser_GenerateCPIMString(&text, &size);
  if (r != 0 || !text) {
    __free(text);
    return fail();
  }
  // The text is NUL-terminated within the block; the body may not hold a
  // NUL (a chat text never does), so its length is the text's.
  size_t n = strlen(text);
  // A result of fewer than two characters counts as failure; length is still 0 at this point.
  if (n < 2) {
    __free(text);
    return nullptr;
  }
  *length = static_cast<unsigned>(n);
  return text;
}

// Returns the kind, or RCS_CHAT_CPIM_DROP when the message is not to be handled. Since out is
// cleared first and filled only after the last check, a drop leaves it at its defaults and never
// half filled.
int RcsChatReadCpim(CPIMParser* parser, const char* text, unsigned length, RcsChatCpimIn* out) {
  if (!out) return RCS_CHAT_CPIM_DROP;
  *out = RcsChatCpimIn{};
  if (!parser || !text || length == 0 || length > kRcsChatCpimMax) return RCS_CHAT_CPIM_DROP;
  parser->CPIMParser_Init();
  if (parser->CPIMParser_ParseCPIMString(text, length) != 0) return RCS_CHAT_CPIM_DROP;
  // Only the part at index 0 is read below, so a multipart message is dropped rather than handled
  // in part.
  if (parser->CPIMParser_IsMultipart()) return RCS_CHAT_CPIM_DROP;
  const char* type = parser->GetMimeHeaderValForContentAtIndex("Content-Type", 0);
  const char* id = parser->CPIMParser_GetImdnNsHeader("Message-ID", 0);
  unsigned bodyLength = 0;
  const char* body = parser->GetMimeContentAtIndex(&bodyLength, 0);
  // A message without an id could not be named in a later notification, and an empty body is
  // dropped as well.
  if (!type || !id || !id[0] || !body || bodyLength == 0) return RCS_CHAT_CPIM_DROP;
  // Every kind at most once: a longer list is not a request this side can
  // read whole.
  if (parser->CPIMParser_GetImdnHeaderCount("Disposition-Notification") >= CPIM_DISPOSITION_SLOTS)
    return RCS_CHAT_CPIM_DROP;
  int kind = RCS_CHAT_CPIM_DROP;
  // The comparison is exact, case included; any other type leaves the kind at drop.
  if (strcmp(type, "text/plain") == 0) kind = RCS_CHAT_CPIM_TEXT;
  if (strcmp(type, "message/imdn+xml") == 0) kind = RCS_CHAT_CPIM_IMDN;
  if (strcmp(type, "application/im-iscomposing+xml") == 0) kind = RCS_CHAT_CPIM_ISCOMPOSING;
  if (kind == RCS_CHAT_CPIM_DROP) return RCS_CHAT_CPIM_DROP;
  bool delivery = false, display = false;
  // The header count checked above is below the slot count, so this loop reaches every entry
  // before it ends. Each value must match whole here, not merely contain the word.
  for (int i = 0; i < CPIM_DISPOSITION_SLOTS; ++i) {
    const char* d = parser->CPIMParser_GetImdnNsHeader("Disposition-Notification", i);
    if (!d) break;
    if (strcmp(d, "positive-delivery") == 0) delivery = true;
    if (strcmp(d, "display") == 0) display = true;
  }
  out->eKind = kind;
  out->pMessageId = id;
  const char* dt = parser->CPIMParser_GetCPIMHeaderAtIndex("DateTime", 0);
  out->pDateTime = dt ? dt : "";
  const char* from = parser->CPIMParser_GetCPIMHeaderAtIndex("From", 0);
  out->pFrom = from ? from : "";
  // Stays null when the header is absent, whereas the date and the sender turn into empty strings.
  out->pImdnRecordRoute = parser->CPIMParser_GetImdnNsHeader("IMDN-Record-Route", 0);
  out->eDnReq = delivery && display ? KRCS_DN_REQ_DELIVERY_AND_DISPLAY
                : delivery          ? KRCS_DN_REQ_DELIVERY
                : display           ? KRCS_DN_REQ_DISPLAY
                                    : 0;
  out->pContent = body;
  out->uLength = bodyLength;
  return kind;
}
