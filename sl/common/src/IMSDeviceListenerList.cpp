#include "IMSDeviceListenerList.h"

IMSDeviceListenerList::IMSDeviceListenerList() = default;
IMSDeviceListenerList::~IMSDeviceListenerList() = default;

int IMSDeviceListenerList::FreeNodeData(void*) { return 1; }
