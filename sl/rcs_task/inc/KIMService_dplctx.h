#pragma once

#include <stdint.h>

#include "RcsEvtData.h"

// Task-side handlers of the chat commands 26 to 43 (25 has none): each reads
// its command's words, finds the chat manager (by the service handle, or by
// the low byte of the session handle) and calls it. The value returned is
// stored in the result word of the synchronous ones.
uintptr_t KIMService_AddListener_dplctx(RcsEvtData* r);
uintptr_t KIMService_RemoveListener_dplctx(RcsEvtData* r);
uintptr_t KIMService_CreateSession_dplctx(RcsEvtData* r);
uintptr_t KIMService_GetActiveSessions_dplctx(RcsEvtData* r);
uintptr_t KIMService_FreeSessionList_dplctx(RcsEvtData* r);
uintptr_t KIMSession_CloseSession_dplctx(RcsEvtData* r);
uintptr_t KIMSession_AddListener_dplctx(RcsEvtData* r);
uintptr_t KIMSession_RemoveListener_dplctx(RcsEvtData* r);
uintptr_t KIMSession_Accept_dplctx(RcsEvtData* r);
uintptr_t KIMSession_Reject_dplctx(RcsEvtData* r);
uintptr_t KIMSession_Cancel_dplctx(RcsEvtData* r);
uintptr_t KIMSession_GetSessionInfo_dplctx(RcsEvtData* r);
uintptr_t KIMSession_FreeSessionInfo_dplctx(RcsEvtData* r);
uintptr_t KIMSession_AddParticipants_dplctx(RcsEvtData* r);
uintptr_t KIMSession_SendTextMessage_dplctx(RcsEvtData* r);
uintptr_t KIMSession_SendMMMessage_dplctx(RcsEvtData* r);
uintptr_t KIMSession_SetIsComposingStatus_dplctx(RcsEvtData* r);
uintptr_t KIMSession_SendDisplayStatus_dplctx(RcsEvtData* r);
