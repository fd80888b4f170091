#pragma once

#include <stdint.h>

#include "IMSEvent.h"

class IMSEventBase;

// Device event ids (event type 1).
enum IMS_DEVICE_EVT_ID : uint32_t {
  eIMS_DEVICE_EVT_RAT_CHANGE = 1,
  eIMS_DEVICE_EVT_CALL_CTRL = 2,
  eIMS_DEVICE_EVT_OPRT_MODE = 3,
  eIMS_DEVICE_EVT_REG_STATUS = 4,
  eIMS_DEVICE_EVT_SETTING_CHANGE = 5,
  eIMS_DEVICE_EVT_DOMAIN_SEL_INFO = 6,
  eIMS_DEVICE_EVT_DATAD_STATUS = 7,
  eIMS_DEVICE_EVT_CARD_STATUS = 8,
};

// Values the core itself looks at.
enum : uint32_t {
  eIMS_OPRT_MODE_ONLINE = 5,
  eIMS_OPRT_MODE_LPM = 6,  // low power: registration is about to go
  eIMS_REG_STATUS_NOT_REGISTERED = 0,
  eIMS_REG_STATUS_REGISTERED = 2,
  eIMS_RAT_WLAN = 6,
  eIMS_DATAD_SERVICE_CLOSED = 14,
  eIMS_DATAD_SERVICE_READY = 15,
};

// A device change as the device manager describes it: the id and the
// change's data (for the ids with one value, a pointer to one uint32_t).
struct IMS_DEVICE_EVT {
  uint32_t eEvtId;
  void* pData;
};

// Data of ids 1 and 3 (given and carried alike).
struct IMS_DEV_RAT_CHANGE_DATA {
  uint32_t eOldRat;
  uint32_t eNewRat;
};
struct IMS_DEV_OPRT_MODE_DATA {
  uint32_t eOldMode;
  uint32_t eNewMode;
};
// Id 2: the platform's call-control data, copied into each event because the
// platform may change its own block after the event is made.
struct IMS_DEV_CALL_CTRL_DATA {
  uint32_t eCallbackType;
  void* pCallCtrlData;  // kCallCtrlDataSize bytes; NULL when no copy could be made
};
// Id 4: the tags text is the event's own copy, NULL when the device manager
// gave none or an empty one.
struct IMS_DEV_REG_STATUS_DATA {
  uint32_t eStatus;
  char* pFeatureTags;
  uint32_t bFlag;
};

// A device event (type 1). Every listener gets its own event with its own
// heap copy of the payload, which the destructor frees.
class IMSDevEvent : public IMSEvent {
 public:
  static constexpr unsigned kCallCtrlDataSize = 164;

  // Makes an event (recorded with the allocation tracker, core category)
  // carrying a fresh copy of evt's data; NULL for an id outside 1..8 or when
  // no memory was left.
  static IMSDevEvent* Create(const IMS_DEVICE_EVT& evt);
  // Makes one event for the listener and posts it; 1 posted, 0 not.
  static int PostTo(IMSEventBase* listener, const IMS_DEVICE_EVT& evt);

  IMSDevEvent(uint32_t type, uint32_t id, void* param) : IMSEvent(type, id, param) {}
  ~IMSDevEvent() override;
};
