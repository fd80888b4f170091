#pragma once

#include <stdint.h>

#include "KPresService.h"
#include "RcsEvtData.h"

// Task-side handlers of the presence calls (commands 81-88).
uintptr_t KPresService_GetVersion_dplctx(RcsEvtData* record);
uintptr_t KPresService_AddListener_dplctx(RcsEvtData* record);
uintptr_t KPresService_RemoveListener_dplctx(RcsEvtData* record);
uintptr_t KPresService_PublishMyCap_dplctx(RcsEvtData* record);
uintptr_t KPresService_GetContactCap_dplctx(RcsEvtData* record);
uintptr_t KPresService_GetContactListCap_dplctx(RcsEvtData* record);
uintptr_t KPresService_SetNewFeatureTag_dplctx(RcsEvtData* record);
uintptr_t KPresService_ReenableService_dplctx(RcsEvtData* record);

// A whole copy of a capability record: the record, its contact URI and its
// extension list with every string. NULL for NULL or without memory
// (nothing is left allocated then).
KRCS_PRES_CAP_INFO* KRCS_CopyPresCapInfo(const KRCS_PRES_CAP_INFO* info);
// Releases such a copy; NULL is ignored.
void KRCS_FreePresCapInfo(KRCS_PRES_CAP_INFO* info);
// Releases the copy a PublishMyCap record carries in word 4.
void KRCS_ReleasePublishMyCap(RcsEvtData* record);
