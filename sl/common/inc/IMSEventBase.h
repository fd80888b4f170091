#pragma once

class IMSEvent;

// Base of every object that receives events. Everything here runs on the
// platform task.
class IMSEventBase {
 public:
  virtual ~IMSEventBase();

  // 1 when the event was taken; 0 for a NULL event. The event stays the
  // caller's (the dispatcher deletes posted events after this returns).
  virtual int IMS_EventHandler(IMSEvent* event) = 0;

  // Runs the target's handler now, on the caller's stack. The event stays
  // the sender's. NULL target or event: nothing. Returns 1.
  static int IMS_SendEvent(IMSEventBase* target, IMSEvent* event);

  // Queues {target, event} on the platform task; the target's handler runs
  // later, never inside this call, and the event is deleted right after it.
  // The event belongs to the queue from this call on, whatever the result:
  // when it cannot be queued (NULL target, no memory for the queue node,
  // platform refusal) it is deleted here and 0 is returned. 1 queued; a NULL
  // event queues nothing and answers 1.
  // Events are expected to be recorded with the allocation tracker under the
  // core category (IMS_NEW(TYMEMLOG_CAT_CORE, ...)). An event whose target
  // is deleted before it runs is deleted without calling anything.
  static int IMS_PostEvent(IMSEventBase* target, IMSEvent* event);

  // Deletes every posted event that has not run yet, with its tracker
  // records, without calling any handler; their queue entries, should they
  // still run, then find nothing. For the stop, just before the process
  // ends: nothing queued would run any more. Returns how many were freed.
  static unsigned IMS_ReleasePendingEvents();

 protected:
  IMSEventBase();
  IMSEventBase(const IMSEventBase&) = delete;
  IMSEventBase& operator=(const IMSEventBase&) = delete;

 private:
  static void IMSEventDispatcher(void* key);

  // Identifies this object to events queued for it; never reused, so an
  // object made later at the same address does not receive them.
  unsigned long long m_ullEventTargetId;
};
