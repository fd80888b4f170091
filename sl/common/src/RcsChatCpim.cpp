/*
 * Turns a chat message into CPIM text and back, and settles which notifications a message asks
 * for. Building and reading each use a parser of their own that lives for one call, so results are
 * copied out as strings before it goes. The builder sets the message headers first, then opens the
 * MIME part, adds the headers that depend on the kind, and sets the body last. Failure shows as an
 * empty string from the builder and as false from the reader.
 */
#include "RcsChatCpim.h"

#include <string.h>

#include "CPIMParser.h"
#include "IMSDevice.h"
#include "vanplat.h"

std::string RcsChatCpimBuild(const RcsChatCpimOut& m, const std::string& body) {
  // Null addresses are refused here, but empty ones pass and are written as they are.
  if (!m.messageId || !m.messageId[0] || !m.from || !m.to) return "";
  CPIMParser p;
  if (p.CPIMParser_Init() != 0) return "";
  p.CPIMParser_SetImdnNs();
  p.CPIMParser_SetImdnNsHeader("Message-ID", m.messageId);
  p.CPIMParser_SetCPIMHeader("From", m.from, nullptr);
  p.CPIMParser_SetCPIMHeader("To", m.to, nullptr);
  char dateTime[IMSDevice::kDateTimeSize] = {};
  IMSDevice::IMSDeviceCalculateDateTime(dateTime);
  p.CPIMParser_SetCPIMHeader("DateTime", dateTime, nullptr);
  p.CPIMParser_InitMimeBody();
  switch (m.kind) {
    case 1:
      p.CPIMParser_SetMimeHeader("Content-Type", "text/plain", 0);
      // Asking for both writes two Disposition-Notification entries, one per value, which
      // RcsChatCpimRead collects by index.
      if (m.asked == KRCS_DN_REQ_DELIVERY || m.asked == KRCS_DN_REQ_DELIVERY_AND_DISPLAY)
        p.CPIMParser_SetImdnNsHeader("Disposition-Notification", "positive-delivery");
      if (m.asked == KRCS_DN_REQ_DISPLAY || m.asked == KRCS_DN_REQ_DELIVERY_AND_DISPLAY)
        p.CPIMParser_SetImdnNsHeader("Disposition-Notification", "display");
      break;
    case 2:
      p.CPIMParser_SetMimeHeader("Content-Type", "message/imdn+xml", 0);
      p.CPIMParser_SetMimeHeader("Content-Disposition", "notification", 0);
      break;
    case 3:
      // The writer keeps the type and says it is no plain part.
      p.CPIMParser_SetMimeHeader("Content-Type", "application/im-iscomposing+xml", 0);
      break;
    default:
      return "";
  }
  // The length goes along with the pointer, so the parser need not look for a terminator to find
  // the end of the body.
  if (p.CPIMParser_SetMimeBody(body.data(), static_cast<unsigned>(body.size()), 0) != 0) return "";
  char* text = nullptr;
  unsigned size = 0;
  int r = p.CPIMParser_GenerateCPIMString(&text, &size);
  // The block is the caller's in every case.
  std::string out = r == 0 && text ? std::string(text, strnlen(text, size)) : std::string();
  __free(text);
  return out;
}

bool RcsChatCpimRead(const char* text, size_t length, RcsChatCpimIn* out) {
  if (!text || length == 0 || !out) return false;
  CPIMParser p;
  if (p.CPIMParser_Init() != 0 || p.CPIMParser_ParseCPIMString(text, static_cast<unsigned>(length)) != 0 ||
      p.CPIMParser_IsMultipart() == 1)
    return false;
  const char* id = p.CPIMParser_GetImdnNsHeader("Message-ID", 0);
  const char* type = p.GetMimeHeaderValForContentAtIndex("Content-Type", 0);
  unsigned n = 0;
  const char* content = p.GetMimeContentAtIndex(&n, 0);
  // All refusals come before the first write, so a false return leaves out as the caller gave it.
  // An empty body is accepted as long as the parser returns a content pointer.
  if (!type || !id || !id[0] || !content) return false;
  out->type = type;
  out->messageId = id;
  const char* from = p.CPIMParser_GetCPIMHeaderAtIndex("From", 0);
  const char* to = p.CPIMParser_GetCPIMHeaderAtIndex("To", 0);
  const char* dateTime = p.CPIMParser_GetCPIMHeaderAtIndex("DateTime", 0);
  out->from = from ? from : "";
  out->to = to ? to : "";
  out->dateTime = dateTime ? dateTime : "";
  out->body.assign(content, n);
  // The walk ends at the first index without a header. Matching by substring lets one header such
  // as "positive-delivery, display" raise both flags. The flags are only ever raised, so a reused
  // out keeps those of an earlier message; pass a fresh one.
  for (int i = 0; const char* d = p.CPIMParser_GetImdnNsHeader("Disposition-Notification", i); ++i) {
    out->askDelivery = out->askDelivery || strstr(d, "positive-delivery") != nullptr;
    out->askDisplay = out->askDisplay || strstr(d, "display") != nullptr;
  }
  return true;
}

KRCS_DN_REQ RcsChatDispositionRequest(KRCS_DN_REQ request, const KRCS_DISPOSITION_CONFIG& d) {
  // Only the value 1 switches a notification on in the configuration.
  bool delivery = d.bRequestDeliveryNotification == 1;
  bool display = d.bRequestDisplayNotification == 1;
  // A valid request can only narrow what the configuration allows: both requested with only
  // delivery configured gives delivery alone. A value outside the enum range takes the
  // configuration's choice unchanged.
  if (request >= KRCS_DN_REQ_NONE && request <= KRCS_DN_REQ_DELIVERY_AND_DISPLAY) {
    delivery = delivery && (request == KRCS_DN_REQ_DELIVERY || request == KRCS_DN_REQ_DELIVERY_AND_DISPLAY);
    display = display && (request == KRCS_DN_REQ_DISPLAY || request == KRCS_DN_REQ_DELIVERY_AND_DISPLAY);
  }
  return delivery && display ? KRCS_DN_REQ_DELIVERY_AND_DISPLAY
         : delivery          ? KRCS_DN_REQ_DELIVERY
         : display           ? KRCS_DN_REQ_DISPLAY
                             : KRCS_DN_REQ_NONE;
}
