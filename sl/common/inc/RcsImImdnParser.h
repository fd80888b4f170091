#pragma once

// Builds and reads IMDN documents (RFC 5438, message/imdn+xml) through the
// platform XML library and reports through the owner's listener. Keeps no
// state between calls. Task-only.

#include "RcsImXmlParserListener.h"

// What a confirmation confirms.
enum RCS_IM_DELIVERY_STATUS {
  RCS_IM_DELIVERY_NONE = 0,
  RCS_IM_DELIVERY_DELIVERED = 1,  // delivery-notification
  RCS_IM_DELIVERY_DISPLAYED = 2,  // display-notification
  RCS_IM_DELIVERY_BOTH = 3        // both, as two documents
};

class RcsImImdnParser {
 public:
  explicit RcsImImdnParser(RcsImXmlParserListener* listener);
  RcsImImdnParser(const RcsImImdnParser&) = delete;
  RcsImImdnParser& operator=(const RcsImImdnParser&) = delete;

  // Builds the document(s) for status and hands each to the listener's
  // ImdnDeliverStatusXml before returning. originalRecipient NULL or empty:
  // the recipient. dateTime is the confirmed message's (RFC 5438); NULL or
  // empty: now. 0 when every document was handed over, 1 otherwise.
  int CreateDeliveryConfirmation(const char* messageId, const char* recipient, RCS_IM_DELIVERY_STATUS status,
                                 const char* originalRecipient, const char* dateTime = nullptr);
  // Reports the status of a received document through ImdnDeliveryStatus:
  // 0 reported, 1 nothing recognised (or the text was refused).
  int ParseImdnXml(const char* xml);

 private:
  int CreateOne(const char* messageId, const char* recipient, RCS_IM_DELIVERY_STATUS status,
                const char* originalRecipient, const char* dateTime);

  RcsImXmlParserListener* m_pListener;
};
