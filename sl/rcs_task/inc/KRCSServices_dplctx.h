#pragma once

#include <stdint.h>

#include "KRCSServices.h"
#include "RcsEvtData.h"

class IMSEnablerBase;
class IMSFtEnabler;
class IMSImEnabler;

// How the creation calls build the chat, file-transfer, image-share and
// messaging managers. Each maker builds and initialises a manager for an
// accepted tag and answers NULL when it cannot (it deletes what it built);
// the creation records the manager with the allocation tracker and deletes
// it with its service. A family whose maker is missing cannot be created.
// The file-transfer manager must also be an IMSEnablerBase (which takes the
// slot index), the image-share one an IMSIsEnabler and the messaging one an
// IMSSmEnabler (which take the host's table).
struct RcsManagerMakers {
  IMSImEnabler* (*pMakeIm)(const char* featureTag, int cpmVariant);
  IMSFtEnabler* (*pMakeFt)(const char* featureTag, int cpmVariant);
  IMSEnablerBase* (*pMakeIs)(const char* featureTag);
  IMSEnablerBase* (*pMakeSm)(const char* featureTag);
};
// Installs the makers (copied; NULL: none). Task-only, or before the start.
void RcsSetManagerMakers(const RcsManagerMakers* makers);

// Task-side handlers of the creation and destruction commands (words of
// each exported call, in its argument order, from word 3).
uintptr_t KRCSCreateCDService_dplctx(RcsEvtData* record);
uintptr_t KRCSDestroyCDService_dplctx(RcsEvtData* record);
uintptr_t KRCSCreateIMService_dplctx(RcsEvtData* record);
uintptr_t KRCSDestroyIMService_dplctx(RcsEvtData* record);
uintptr_t KRCSCreateFTService_dplctx(RcsEvtData* record);
uintptr_t KRCSDestroyFTService_dplctx(RcsEvtData* record);
uintptr_t KRCSCreateISService_dplctx(RcsEvtData* record);
uintptr_t KRCSDestroyISService_dplctx(RcsEvtData* record);
uintptr_t KRCSCreateSMService_dplctx(RcsEvtData* record);
uintptr_t KRCSDestroySMService_dplctx(RcsEvtData* record);
uintptr_t KRCSCreateConfigService_dplctx(RcsEvtData* record);
uintptr_t KRCSDestroyConfigService_dplctx(RcsEvtData* record);
uintptr_t KRCSCreatePresService_dplctx(RcsEvtData* record);
uintptr_t KRCSDestroyPresService_dplctx(RcsEvtData* record);
