// The listener side of the MSRP stack: the event object handed to
// ZUMsrpSessionListener::update and the event numbers. Every update runs
// on the platform task, posted from its queue, never inside a call the
// listener made.
#ifndef VANSTACK_ZU_MSRP_SESSION_LISTENER_H
#define VANSTACK_ZU_MSRP_SESSION_LISTENER_H

#include <cstdint>

// Common virtual bases of the framework's listeners and event records.
#include "ZuEventBases.h"

// Event numbers of ZuMsrpSessionEvent::GetEvent. Numbers not listed are
// never raised.
enum ZuMsrpSessionEventId {
  ZUE_MSRP_SESSION_FAILURE_EV = 0,               // could not establish
  ZUE_MSRP_SESSION_OUTGOING_ESTABLISHED_EV = 1,  // active end connected
  ZUE_MSRP_SESSION_INCOMING_ESTABLISHED_EV = 2,  // passive end bound by the first SEND
  ZUE_MSRP_SESSION_INCOMING_TERMINATED_EV = 3,   // peer FIN with nothing outgoing pending
  ZUE_MSRP_SESSION_INCOMING_CANCELLED_EV = 4,    // incoming message aborted ("#" or 413)
  ZUE_MSRP_SESSION_CLOSED_EV = 5,                // closed after CloseConnection
  ZUE_MSRP_SESSION_OUTGOING_CANCELLED_EV = 6,    // after CancelSend
  ZUE_MSRP_SESSION_RECEIVING_DONE_EV = 12,       // a message (or its last part) is complete
  ZUE_MSRP_SESSION_NETWORK_ERR_EV = 14,          // reset, I/O error, error response, time-out
  ZUE_MSRP_RECV_AND_STORE_CONTENT_EV = 16,       // a non-final part reached the delivery unit
  ZUE_MSRP_SESSION_SEND_READY_EV = 19,           // the send queue fell to half its bound, no lent piece left
  ZUE_MSRP_SESSION_LAST_200OK_RECEIVED_EV = 22,  // 200 to the last chunk of a mode-1 message
};

// One content entry of a received message. An empty type ends the list.
struct ZuMsrpContentEntry {
  char contentType[128];
};

// Headers of a received message, valid during the update call.
struct ZuMsrpMessageHeaders {
  static constexpr int kMaxContents = 4;
  ZuMsrpContentEntry contents[kMaxContents];
  char messageId[64];
};

class ZuMsrpSessionEvent : public EventObject {
 public:
  ZuMsrpSessionEvent(int event, const ZuMsrpMessageHeaders* headers, unsigned dataLength)
      : m_iEvent(event), m_pHeaders(headers), m_uDataLength(dataLength) {}

  int GetEvent() const { return m_iEvent; }
  // For events 12 and 16: the message's headers; NULL for the others.
  const ZuMsrpMessageHeaders* GetHeaders() const { return m_pHeaders; }
  // For events 12 and 16: unread bytes of this part or message.
  unsigned GetDataLength() const { return m_uDataLength; }

 private:
  int m_iEvent;
  const ZuMsrpMessageHeaders* m_pHeaders;
  unsigned m_uDataLength;
};

class ZUMsrpSessionListener : public virtual EventListener {
 public:
  // ev is a ZuMsrpSessionEvent. The listener may remove itself, close or
  // free the connection inside the call.
  virtual void update(EventObject& ev) = 0;
};

#endif
