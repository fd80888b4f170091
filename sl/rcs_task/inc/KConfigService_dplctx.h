#pragma once

#include <stdint.h>

#include "RcsEvtData.h"

// Task-side handlers of the configuration calls (commands 97-102).
uintptr_t KConfigService_GetVersion_dplctx(RcsEvtData* record);
uintptr_t KConfigService_AddListener_dplctx(RcsEvtData* record);
uintptr_t KConfigService_RemoveListener_dplctx(RcsEvtData* record);
uintptr_t KConfigService_GetXMLConfigGroupValue_dplctx(RcsEvtData* record);
uintptr_t KConfigService_SetDispositionConfig_dplctx(RcsEvtData* record);
uintptr_t KConfigService_AcceptEvent_dplctx(RcsEvtData* record);
