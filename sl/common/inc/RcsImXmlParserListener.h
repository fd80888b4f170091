#pragma once

// What the IMDN, resource-list, conference-information and is-composing
// codecs report. The owner of a codec (a chat or file-transfer session or
// manager, a standalone-message object) implements this interface and is
// called back on the task, during the codec call. Every text and list handed
// over is valid only during the callback: the listener copies what it keeps.
// Every operation does nothing by default, so an owner overrides only what
// it listens to.

#include "KRCSRecords.h"
#include "KSMRecords.h"

class RcsImXmlParserListener {
 public:
  virtual ~RcsImXmlParserListener();

  // A local isComposing document to send.
  virtual void IsComposingLocalEvent(const char* xml);
  // The peer's composing state: 1 active, 0 not.
  virtual void IsComposingRemoteEvent(int active, const char* from);
  // A disposition reported by a received IMDN.
  virtual void ImdnDeliveryStatus(char* messageId, char* dateTime, KRCS_DELIVERY_STATUS status, char* recipient);
  // An IMDN document to send.
  virtual void ImdnDeliverStatusXml(const char* xml);
  // One list of a received resource-lists document, entries in order.
  virtual void OnResourceListParsed(KRCS_RECIPIENT_INFO* list, unsigned short count, char* listName);
  // The users of a conference-information document: type 1 full, 0
  // partial; users is the RcsImConferenceInfoList of ConfInfo entries.
  virtual void OnConferenceInfoParsed(unsigned int type, void* users);
};
