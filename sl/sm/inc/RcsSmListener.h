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
