#pragma once

#include <stdint.h>

#include "RcsEvtData.h"

// Task-side handlers of the image-share commands 60 to 78: each reads its
// command's words, finds the image-share manager (by the service handle, or
// by the low byte of the session handle, and then the session) and calls it.
// The value returned is stored in the command's result word.
uintptr_t KISService_GetVersion_dplctx(RcsEvtData* r);
uintptr_t KISService_AddListener_dplctx(RcsEvtData* r);
uintptr_t KISService_RemoveListener_dplctx(RcsEvtData* r);
uintptr_t KISService_TransferFile_dplctx(RcsEvtData* r);
uintptr_t KISService_GetActiveImageShareSessions_dplctx(RcsEvtData* r);
uintptr_t KISService_GetImageShareSessionWithContact_dplctx(RcsEvtData* r);
uintptr_t KISService_FreeSessionList_dplctx(RcsEvtData* r);
uintptr_t KISSession_GetSessionID_dplctx(RcsEvtData* r);
uintptr_t KISSession_GetRemoteContact_dplctx(RcsEvtData* r);
uintptr_t KISSession_GetSessionState_dplctx(RcsEvtData* r);
uintptr_t KISSession_GetFilename_dplctx(RcsEvtData* r);
uintptr_t KISSession_GetFilesize_dplctx(RcsEvtData* r);
uintptr_t KISSession_GetFileType_dplctx(RcsEvtData* r);
uintptr_t KISSession_GetFilesizeRemaining_dplctx(RcsEvtData* r);
uintptr_t KISSession_AcceptSession_dplctx(RcsEvtData* r);
uintptr_t KISSession_RejectSession_dplctx(RcsEvtData* r);
uintptr_t KISSession_CancelSession_dplctx(RcsEvtData* r);
uintptr_t KISSession_AddSessionListener_dplctx(RcsEvtData* r);
uintptr_t KISSession_RemoveSessionListener_dplctx(RcsEvtData* r);
