// Reading the delivery reports of sent files.
#include "RcsFtDeliveryReport.h"

#include <strings.h>

#include "CPIMParser.h"
#include "IMSSipText.h"
#include "RcsImImdnParser.h"
#include "RcsImXmlParserListener.h"
#include "SingoConfig.h"
#include "CommonComponentsBase.h"

namespace {

// Takes the one status a document reports.
class Collect : public RcsImXmlParserListener {
 public:
  void ImdnDeliveryStatus(char* messageId, char* dateTime, KRCS_DELIVERY_STATUS status, char* recipient) override {
    if (seen) return;  // one document, one status
    seen = true;
    entry.messageId = messageId ? messageId : "";
    entry.dateTime = dateTime ? dateTime : "";
    entry.recipient = recipient ? IMSUriOfNameAddr(recipient, 300) : "";
    entry.status = static_cast<uint32_t>(status);
  }
  RcsFtDeliveryEntry entry;
  bool seen = false;
};

RcsFtDeliveryEntry ReadPart(CPIMParser& cpim, int index) {
  const char* type = cpim.GetMimeHeaderValForContentAtIndex("Content-Type", index);
  unsigned length = 0;
  const char* content = cpim.GetMimeContentAtIndex(&length, index);
  // An empty entry has status 0. It is returned instead of skipping the part, so that entry n in
  // the list still stands for part n of the body.
  if (!type || strcasecmp(type, "message/imdn+xml") != 0 || !content || length == 0) return {};
  // The copy ends at the part's own length and is NUL-terminated for the XML parser, so the parser
  // cannot run on into the next part.
  const std::string xml(content, length);
  Collect c;
  RcsImImdnParser parser(&c);
  if (parser.ParseImdnXml(xml.c_str()) != 0 || !c.seen || c.entry.messageId.empty()) return {};
  return c.entry;
}

}  // namespace

bool RcsFtReadDeliveryReport(const char* body, unsigned length, std::vector<RcsFtDeliveryEntry>* out) {
  if (!body || !out || length == 0 || length > kRcsFtMaxReportBody) return false;
  CPIMParser cpim;
  cpim.CPIMParser_Init();
  if (cpim.CPIMParser_ParseCPIMString(body, length) != 0) return false;
  if (cpim.CPIMParser_IsMultipart()) {
    const int n = cpim.CPIMParser_GetMultipartCount();
    // Entries are appended; what the caller's vector already holds stays in front of them.
    for (int i = 0; i < n; ++i) out->push_back(ReadPart(cpim, i));
  } else {
    out->push_back(ReadPart(cpim, 0));
  }
  cpim.CPIMParser_Reset();
  return true;
}

bool RcsFtReportedBySender(const RcsFtDeliveryEntry& entry, const std::string& sender) {
  return entry.status != 0 && !entry.recipient.empty() && !sender.empty() &&
         strcasecmp(entry.recipient.c_str(), sender.c_str()) == 0;
}

std::string RcsFtAssertedSender(CommonComponentsBase* request, SingoConfig* sip) {
  if (!request) return {};
  const char* from = request->GetHeaderValue("From", 0, 0);
  const char* asserted = request->GetHeaderValue("P-Asserted-Identity", 0, 0);
  const bool registrar = sip && !sip->IsDirectMode();
  const std::string uri = IMSUriOfNameAddr(registrar && asserted ? asserted : from, 300);
  // A URI of 300 characters or more, or one with control characters, becomes empty, which
  // RcsFtReportedBySender does not match and an incoming INVITE is refused for.
  return uri.size() < 300 && !IMSHasControl(uri.c_str()) ? uri : std::string();
}
