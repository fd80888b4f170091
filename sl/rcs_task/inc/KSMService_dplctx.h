#pragma once

#include <stdint.h>

#include "RcsEvtData.h"

// Task-side handlers of the standalone-messaging commands 89 to 96: each
// reads its command's words, finds the messaging manager by the service
// handle and calls it. The value returned is stored in the result word of
// the synchronous ones.
uintptr_t KSMService_GetVersion_dplctx(RcsEvtData* r);
uintptr_t KSMService_AddListener_dplctx(RcsEvtData* r);
uintptr_t KSMService_RemoveListener_dplctx(RcsEvtData* r);
uintptr_t KSMService_SendStandaloneMessage_dplctx(RcsEvtData* r);
uintptr_t KSMService_SendDisplayNotification_dplctx(RcsEvtData* r);
uintptr_t KSMService_AcceptInvitation_dplctx(RcsEvtData* r);
uintptr_t KSMService_RejectInvitation_dplctx(RcsEvtData* r);
uintptr_t KSMService_CancelInvitation_dplctx(RcsEvtData* r);
