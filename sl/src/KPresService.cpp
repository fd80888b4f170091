// The exported presence calls. Host threads.
#include "KPresService.h"

#include "KPresService_dplctx.h"
#include "rcs_front.h"
#include "vanplat.h"

namespace {

// The synchronous calls of this family answer 8 when they cannot be run.
constexpr uintptr_t kNoRecord = KRCS_OUT_OF_MEMORY;

// Carries a call through RcsCallSync and narrows the returned word to int. kNoRecord is the answer
// when there is no record, preset the one the call starts from: GetVersion and AddListener leave
// it at 0, while RemoveListener and ReenableService start from KRCS_FAILURE.
int Sync(int id, std::initializer_list<uintptr_t> args, uintptr_t preset = 0) {
  return static_cast<int>(RcsCallSync(id, "PRES", kNoRecord, args, preset));
}

}  // namespace

extern "C" KRCS_API int KPresService_GetVersion(KRCS_PRES_SERVICE_HANDLE handle, char* version,
                                                unsigned int* length) {
  return Sync(RCSEVT_PRES_GetVersion, {RcsWord(handle), RcsWord(version), RcsWord(length)});
}

extern "C" KRCS_API int KPresService_AddListener(KRCS_PRES_SERVICE_HANDLE handle, KRCS_PRES_LISTENER* listener,
                                                 void* userData) {
  return Sync(RCSEVT_PRES_AddListener, {RcsWord(handle), RcsWord(listener), RcsWord(userData)});
}

extern "C" KRCS_API int KPresService_RemoveListener(KRCS_PRES_SERVICE_HANDLE handle,
                                                    KRCS_PRES_LISTENER* listener) {
  return Sync(RCSEVT_PRES_RemoveListener, {RcsWord(handle), RcsWord(listener)}, KRCS_FAILURE);
}

extern "C" KRCS_API int KPresService_ReenableService(KRCS_PRES_SERVICE_HANDLE handle) {
  return Sync(RCSEVT_PRES_ReenableService, {RcsWord(handle)}, KRCS_FAILURE);
}

extern "C" KRCS_API int KPresService_PublishMyCap(KRCS_PRES_SERVICE_HANDLE handle, KRCS_PRES_CAP_INFO* info,
                                                  void* requestUserData) {
  if (!info) return KRCS_INVALID_ARGUMENT;
  // The arguments fill the record from word 3 on: handle in 3, user data in 5. The 0 holds word 4
  // open for the copy made below.
  RcsEvtData* r = RcsAsyncRecord(RCSEVT_PRES_PublishMyCap, {RcsWord(handle), 0, RcsWord(requestUserData)});
  if (!r) return KRCS_OUT_OF_MEMORY;
  // The call returns without waiting for the task, so the record must not point at the host's own
  // info, which may be gone by then.
  KRCS_PRES_CAP_INFO* copy = KRCS_CopyPresCapInfo(info);
  if (!copy) {
    // Word 4 is still 0 here, so the record goes back with no copy attached.
    RcsDiscardRecord(r);
    return KRCS_OUT_OF_MEMORY;
  }
  // From here the copy travels with the record, and a refused post needs no separate release in
  // this function.
  RCS_EVT_WORD(r, 4) = RcsWord(copy);
  return RcsPostOrDiscard(r, KRCS_OUT_OF_MEMORY);
}

extern "C" KRCS_API int KPresService_GetContactCap(KRCS_PRES_SERVICE_HANDLE handle, char* contactUri,
                                                   void* requestUserData) {
  return RcsPostUriQuery(RCSEVT_PRES_GetContactCap, handle, contactUri, requestUserData);
}

extern "C" KRCS_API int KPresService_GetContactListCap(KRCS_PRES_SERVICE_HANDLE handle, char** contacts,
                                                       unsigned int count, void* requestUserData) {
  return RcsPostContactListQuery(RCSEVT_PRES_GetContactListCap, handle, contacts, count,
                                 requestUserData);
}

// Answers KRCS_NOT_SUPPORTED whatever it is given; no argument is read and no record is made. The
// name is an exported C symbol, so renaming it breaks callers that link to it.
extern "C" KRCS_API int KPresServic_SetNewFeatureTag(KRCS_PRES_SERVICE_HANDLE, const char*,
                                                     const KRCS_PRES_SERVICE_INFO*, void*) {
  return KRCS_NOT_SUPPORTED;
}
