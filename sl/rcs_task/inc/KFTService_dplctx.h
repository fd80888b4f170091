#pragma once

#include <stdint.h>

#include "RcsEvtData.h"

// Task-side handlers of the file-transfer commands 44 to 59 (49 has none):
// each reads its command's words, finds the file-transfer manager (by the
// service handle, or by the low byte of the session handle, and then the
// session) and calls it. The value returned is stored in the result word of
// the synchronous ones.
uintptr_t KFTService_GetVersion_dplctx(RcsEvtData* r);
uintptr_t KFTService_AddListener_dplctx(RcsEvtData* r);
uintptr_t KFTService_RemoveListener_dplctx(RcsEvtData* r);
uintptr_t KFTService_TransferFile_dplctx(RcsEvtData* r);
uintptr_t KFTService_GetActiveSessions_dplctx(RcsEvtData* r);
uintptr_t KFTService_FreeSessionList_dplctx(RcsEvtData* r);
uintptr_t KFTSession_Accept_dplctx(RcsEvtData* r);
uintptr_t KFTSession_Reject_dplctx(RcsEvtData* r);
uintptr_t KFTSession_Cancel_dplctx(RcsEvtData* r);
uintptr_t KFTSession_AddListener_dplctx(RcsEvtData* r);
uintptr_t KFTSession_RemoveListener_dplctx(RcsEvtData* r);
uintptr_t KFTSession_GetSessionInfo_dplctx(RcsEvtData* r);
uintptr_t KFTSession_FreeSessionInfo_dplctx(RcsEvtData* r);
uintptr_t KFTSession_GetContentInfo_dplctx(RcsEvtData* r);
uintptr_t KFTSession_FreeContentInfo_dplctx(RcsEvtData* r);
