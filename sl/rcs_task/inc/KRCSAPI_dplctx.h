#pragma once

#include <stdint.h>

// Task-side handlers of the start, stop and alarm-expiry commands.
uintptr_t KRcsStartRCSService_dplctx(void (*statusListener)(unsigned int));
uintptr_t KRcsStopRCSService_dplctx();
uintptr_t KRcsAMTimerExpired_dplctx(void* handle);
