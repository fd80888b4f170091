#pragma once
// Delivery reports of sent files: the CPIM body of a MESSAGE carrying one
// IMDN document, or a multipart content of several, read into entries;
// and the check that an entry was reported by the party it names. Used by
// the CPM manager (reports outside the dialog) and by the session (inside
// it). Task-only, like the XML library it reads through.
#include <stdint.h>

#include <string>
#include <vector>

class CommonComponentsBase;
class SingoConfig;

struct RcsFtDeliveryEntry {
  std::string messageId;
  std::string recipient;  // the recipient-uri of the document, angle brackets removed
  std::string dateTime;
  uint32_t status = 0;    // KRCS_DELIVERY_STATUS; 0: the part held no usable document
};

// The largest report body taken (a larger one is answered 413).
constexpr unsigned kRcsFtMaxReportBody = 65536;

// Reads body (length bytes, not necessarily NUL-terminated): one entry per
// part in order; a part that is not message/imdn+xml, or whose document
// cannot be read or names no known status, gives an entry of status 0.
// false when the body is not a CPIM message.
bool RcsFtReadDeliveryReport(const char* body, unsigned length, std::vector<RcsFtDeliveryEntry>* out);

// True when an entry's recipient names the party that sent the report
// (its asserted identity): reports are taken only about oneself.
bool RcsFtReportedBySender(const RcsFtDeliveryEntry& entry, const std::string& sender);

// Who sent a request: with a registrar the network asserts it
// (P-Asserted-Identity); in direct mode nothing does, and the From names
// the party. The plain URI, or empty.
std::string RcsFtAssertedSender(CommonComponentsBase* request, SingoConfig* sip);
