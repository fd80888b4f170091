#pragma once

#include "IMSEventBase.h"

// What the device manager reports to: the root object and every service
// manager. Listeners are not owned by the device manager's list.
class IMSDeviceListener : public virtual IMSEventBase {
 public:
  ~IMSDeviceListener() override;

  // The registration feature tag by which the device manager picks the
  // registration status it reports to this listener; NULL for a listener
  // that gets the overall status.
  virtual char* IMS_GetFeatureTagString() = 0;

 protected:
  IMSDeviceListener() = default;
};
