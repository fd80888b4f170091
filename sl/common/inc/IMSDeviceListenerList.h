#pragma once

#include "IMSList.h"

// The device manager's listeners (IMSDeviceListener*), in the order they
// joined. The listeners are not owned: emptying the list frees nothing.
class IMSDeviceListenerList : public IMSList {
 public:
  IMSDeviceListenerList();
  ~IMSDeviceListenerList() override;
  int FreeNodeData(void* item) override;
};
