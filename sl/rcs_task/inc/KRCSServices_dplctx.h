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
// Installs all four makers at once (copied; NULL: none). Task-only, or
// before the start.
void RcsSetManagerMakers(const RcsManagerMakers* makers);
// The makers installed now (a copy), so that a caller that replaces them
// can put them back afterwards.
RcsManagerMakers RcsGetManagerMakers();
// Replaces the maker of one family and keeps the others, so that each
// service module installs its own maker when the library is loaded. The
// family is an IMS_RCS_ENABLER_TYPE: 0 chat, 2 file transfer (the first two
// forms), 1 image share or 13 messaging (the third form). 0 installed; 1
// when the family does not take a maker of that form (nothing changes).
int RcsSetManagerMaker(int family, IMSImEnabler* (*fn)(const char* featureTag, int cpmVariant));
int RcsSetManagerMaker(int family, IMSFtEnabler* (*fn)(const char* featureTag, int cpmVariant));
int RcsSetManagerMaker(int family, IMSEnablerBase* (*fn)(const char* featureTag));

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
