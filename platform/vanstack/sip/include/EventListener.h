// Listener interfaces and event objects of the SIP framework. Every callback
// is dispatched from the task's queue, never inside an operation the caller
// made; a destroyed listener, or one removed from its component, receives
// nothing more, including callbacks already queued.
#ifndef VANSTACK_EVENT_LISTENER_H
#define VANSTACK_EVENT_LISTENER_H

#include "ZuEventBases.h"
#include "zuErrorCodes.h"

class CommonComponentsBase;
class RequestHandler;


// SIP session event numbers (the ZUE_SIP_SESSION_ / ZUE_SIP_ names).
enum ZuSipSessionEventId {
  ZUE_SIP_SESSION_FAILURE_EV = 0,
  ZUE_SIP_SESSION_RINGING_EV = 1,
  ZUE_SIP_SESSION_OUTGOING_ESTABLISHED_EV = 4,
  ZUE_SIP_SESSION_INCOMING_TERMINATED_EV = 5,
  ZUE_SIP_SESSION_OUTGOING_TERMINATED_EV = 6,
  ZUE_SIP_SESSION_INCOMING_EV = 7,
  ZUE_SIP_SESSION_REQUEST_FAILURE_EV = 15,
  ZUE_SIP_SESSION_OUTGOING_MESSAGE_EV = 16,
  // 2xx to our in-dialog REFER (the delivered message is that answer).
  ZUE_SIP_SESSION_REFER_OK_EV = 17,
  ZUE_SIP_SESSION_INCOMING_MESSAGE_OK_EV = 19,
  ZUE_SIP_SESSION_INCOMING_ESTABLISHED_EV = 20,
  ZUE_SIP_SESSION_OUTGOING_TERMINATED_OK_EV = 22,
  ZUE_SIP_SESSION_INCOMING_TIMEOUT_EV = 23,
  ZUE_SIP_SESSION_OUTGOING_TIMEOUT_EV = 25,
  ZUE_SIP_SESSION_INCOMING_CANCEL_EV = 26,
  ZUE_SIP_SESSION_INCOMING_PRACK_EV = 29,
  ZUE_SIP_SESSION_OUTGOING_GENERIC_CLEANUP_EV = 57,
  ZUE_SIP_SESSION_INCOMING_GENERIC_CLEANUP_EV = 58,
};

// The event handed to SipListener::update for SIP dialogs.
class SipSessionEvent : public EventObject {
 public:
  SipSessionEvent(int event, CommonComponentsBase* component) : event_(event), component_(component) {}
  int GetEvent() const { return event_; }
  // The dialog object: a RequestHandler (UAS side) or a SessionService (UAC).
  CommonComponentsBase* GetComponent() const { return component_; }
  // Always NULL.
  void* GetFurtherObject() const { return nullptr; }

 private:
  int event_;
  CommonComponentsBase* component_;
};

class SipListener : public virtual EventListener {
 public:
  virtual void update(EventObject& ev) = 0;
};

class RequestListener : public virtual EventListener {
 public:
  virtual void notifyRequest(RequestHandler* request, zuErrorCodes code) = 0;
};

class ResponseListener : public virtual EventListener {
 public:
  virtual void notifyResponse(CommonComponentsBase* component, zuErrorCodes code) = 0;
};

#endif
