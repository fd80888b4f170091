#pragma once

// How the message objects of standalone messaging report to their manager.
// Calls are synchronous on the task: every host callback a report causes has
// returned when the call returns.
#include <stdint.h>

#include "KRCSRecords.h"

enum RCS_SM_EVENT_TYPE : uint32_t {
  // The object: the KRCS_SM_INCOMING_MSG_INFO of a received message.
  SM_PAGERMODE_INCOMING_MESSAGE = 2,
  // The object: an RcsSmDispositionReport.
  SM_PAGERMODE_DISPOSITION_STATUS = 3,
  // The object: a pointer to the u32 transaction id.
  SM_PAGERMODE_SEND_SUCCESSFUL = 4,
  // The object: an RcsSmSendFailure.
  SM_PAGERMODE_SEND_FAIL = 5,
  // The object of the large-mode codes: the reporting RcsSmLargeMode.
  SM_LARGEMODE_INIT = 7,         // list it and give it the current transaction id
  SM_LARGEMODE_INCOMING = 8,     // an incoming invitation for the user
  SM_LARGEMODE_ESTABLISHED = 9,  // the session is connected
  SM_LARGEMODE_INCOMING_MESSAGE = 10,  // the message was received whole
  SM_LARGEMODE_SEND_SUCCESSFUL = 11,
  SM_LARGEMODE_SEND_FAIL = 12,   // with the object's error code
  SM_LARGEMODE_CANCEL = 13,      // the sender cancelled (or the invitation expired) before the answer
  SM_LARGEMODE_PROGRESS = 14,    // part of a file arrived
  SM_LARGEMODE_TERMINATED = 16,  // an accepted incoming message ended before it was whole
};

// What received notifications report (SM_PAGERMODE_DISPOSITION_STATUS);
// valid during the call only.
struct RcsSmDispositionReport {
  KRCS_DELIVERY_STATUS_INFO* list;
  uint32_t count;
};

// What a failed pager send reports; valid during the call only.
struct RcsSmSendFailure {
  uint32_t transId;
  KRCS_ERROR error;
  char* text;
};

enum SM_SERVICE_MANAGER_TYPE : uint32_t {
  SM_ENABLER_NORMAL = 1,
  SM_ENABLER_SHORT_CODE = 2,
};

class RcsSmListener {
 public:
  virtual ~RcsSmListener() = default;
  // 0 for a NULL object (nothing happens), else 1, also for codes that are
  // not handled.
  virtual int HandleSmObjEvent(RCS_SM_EVENT_TYPE event, void* object) = 0;
};
