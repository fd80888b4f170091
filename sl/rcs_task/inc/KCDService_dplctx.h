#pragma once

#include <stdint.h>

#include "RcsEvtData.h"

// Task-side handlers of the capability-discovery calls (commands 17-24).
uintptr_t KCDService_GetVersion_dplctx(RcsEvtData* record);
uintptr_t KCDService_AddListener_dplctx(RcsEvtData* record);
uintptr_t KCDService_RemoveListener_dplctx(RcsEvtData* record);
uintptr_t KCDService_SetMyCdInfo_dplctx(RcsEvtData* record);
uintptr_t KCDService_GetMyCdInfo_dplctx(RcsEvtData* record);
uintptr_t KCDService_RequestCdInfo_dplctx(RcsEvtData* record);
uintptr_t KCDService_RequestGivenContactsCdInfo_dplctx(RcsEvtData* record);
uintptr_t KCDService_FreeCdInfo_dplctx(RcsEvtData* record);
