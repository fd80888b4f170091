#include "IMSDeviceListener.h"

IMSDeviceListener::~IMSDeviceListener() = default;
