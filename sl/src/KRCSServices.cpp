// The exported creation and destruction calls of the seven services. Host
// threads.
#include "KRCSServices.h"

#include "rcs_front.h"
#include "vanplat.h"

namespace {

// A macro, not a function, so that __FILE__ and __LINE__ name the place of the failed check. It
// takes a plain text without arguments.
#define FRONT_LOG(fmt) zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS, __FILE__, __LINE__, fmt)

// An asynchronous creation without a tag: the table and the user data.
int PostCreation(int id, void* listener, void* userData) {
  // Both pointers travel as bare words and nothing behind them is copied here, so the listener
  // table must outlive this call, which returns before the task has handled the record.
  RcsEvtData* r = RcsAsyncRecord(id, {RcsWord(listener), RcsWord(userData)});
  return r ? RcsPostOrDiscard(r, KRCS_OUT_OF_MEMORY) : KRCS_OUT_OF_MEMORY;
}

// A tagged one: the tag (copied; NULL stays NULL), the table, the user data.
int PostTaggedCreation(int id, const char* tag, void* listener, void* userData, int failValue) {
  // The 0 reserves word 3 for the tag; listener and user data take words 4 and 5. failValue is the
  // one answer for a missing record, a failed copy and a refused post, which lets the services
  // differ: KRCS_FAILURE for IM, KRCS_OUT_OF_MEMORY for FT and SM.
  RcsEvtData* r = RcsAsyncRecord(id, {0, RcsWord(listener), RcsWord(userData)});
  if (!r) return failValue;
  if (tag) {
    // The task reads the tag after this call may have returned, when the host's string can already
    // be gone.
    char* copy = __strdup(tag);
    if (!copy) {
      RcsDiscardRecord(r);
      return failValue;
    }
    RCS_EVT_WORD(r, 3) = RcsWord(copy);
  }
  return RcsPostOrDiscard(r, failValue);
}

// Hands the handle to the task as a synchronous call. The answer is dropped because the exported
// destroy functions return void.
void Destroy(int id, void* handle) { RcsCallSync(id, "RCS", 0, {RcsWord(handle)}); }

}  // namespace

extern "C" KRCS_API int KRCSCreateCDService(KRCS_CD_SERVICE_LISTENER* listener, void* userData) {
  return PostCreation(RCSEVT_CREATE_CD_SERVICE, listener, userData);
}

extern "C" KRCS_API int KRCSCreateConfigService(KRCS_CONFIG_SERVICE_LISTENER* listener, void* userData) {
  return PostCreation(RCSEVT_CREATE_CONFIG_SERVICE, listener, userData);
}

extern "C" KRCS_API int KRCSCreateIMService(char* featureTag, KRCS_IM_SERVICE_LISTENER* listener,
                                            void* userData) {
  // The null test must come first, since the second test reads the first character. An empty tag
  // is refused here just like a null one.
  if (!featureTag || featureTag[0] == '\0') {
    FRONT_LOG("<RCS SVC CTX> KRCSCreateIMService: Request URI is ZU_NULL cant proceed!!");
    return KRCS_FAILURE;
  }
  if (!listener) {
    FRONT_LOG("<RCS SVC CTX> KRCSCreateIMService: No listener for IM service and cant proceed!!");
    return KRCS_FAILURE;
  }
  return PostTaggedCreation(RCSEVT_CREATE_IM_SERVICE, featureTag, listener, userData, KRCS_FAILURE);
}

extern "C" KRCS_API int KRCSCreateFTService(char* featureTag, KRCS_FT_SERVICE_LISTENER* listener,
                                            void* userData) {
  // Only a null tag is refused; an empty one is copied and posted. Bad arguments answer
  // KRCS_INVALID_ARGUMENT here, where the IM call answers KRCS_FAILURE.
  if (!featureTag) {
    FRONT_LOG("<RCS SVC CTX> KRCSCreateFTService(), pARI =[NULL].. Fail to run a FT service..");
    return KRCS_INVALID_ARGUMENT;
  }
  if (!listener) {
    FRONT_LOG("<RCS SVC CTX> KRCSCreateFTService(), pFtServiceListener =[NULL].. Fail to run a FT service");
    return KRCS_INVALID_ARGUMENT;
  }
  return PostTaggedCreation(RCSEVT_CREATE_FT_SERVICE, featureTag, listener, userData, KRCS_OUT_OF_MEMORY);
}

extern "C" KRCS_API int KRCSCreateSMService(char* featureTag, KRCS_SM_SERVICE_LISTENER* listener,
                                            void* userData) {
  // The listener is the one argument checked. A null tag is valid and reaches the task as 0 in
  // word 3.
  if (!listener) {
    FRONT_LOG("<RCS SVC CTX> KRCSCreateSMService(), pSmServiceListener =[NULL].. Fail to run a SM service");
    return KRCS_INVALID_ARGUMENT;
  }
  // A NULL tag asks for the short-code service.
  return PostTaggedCreation(RCSEVT_CREATE_SM_SERVICE, featureTag, listener, userData, KRCS_OUT_OF_MEMORY);
}

// Runs synchronously, so the tag is passed without a copy: the host's string stays in place while
// the caller waits. The answer word is the service handle itself, and the 0 given to RcsCallSync
// makes a call without a record return a null pointer.
extern "C" KRCS_API void* KRCSCreateISService(char* featureTag, KRCS_IS_LISTENER* listener, void* userData) {
  return reinterpret_cast<void*>(RcsCallSync(RCSEVT_CREATE_IS_SERVICE, "RCS", 0,
                                             {RcsWord(featureTag), RcsWord(listener), RcsWord(userData)}));
}

// Returns the handle directly, like KRCSCreateISService, and null when no record could be had.
extern "C" KRCS_API KRCS_PRES_SERVICE_HANDLE KRCSCreatePresService(KRCS_PRES_LISTENER* listener, void* userData) {
  return reinterpret_cast<void*>(
      RcsCallSync(RCSEVT_CREATE_PRES_SERVICE, "RCS", 0, {RcsWord(listener), RcsWord(userData)}));
}

// The handles are plain void pointers, and the event id is what tells the task which kind it gets.
// A handle passed to the wrong destroy call is not caught here.
extern "C" KRCS_API void KRCSDestroyCDService(void* handle) { Destroy(RCSEVT_DESTROY_CD_SERVICE, handle); }
extern "C" KRCS_API void KRCSDestroyIMService(void* handle) { Destroy(RCSEVT_DESTROY_IM_SERVICE, handle); }
extern "C" KRCS_API void KRCSDestroyFTService(void* handle) { Destroy(RCSEVT_DESTROY_FT_SERVICE, handle); }
extern "C" KRCS_API void KRCSDestroyISService(void* handle) { Destroy(RCSEVT_DESTROY_IS_SERVICE, handle); }
extern "C" KRCS_API void KRCSDestroySMService(void* handle) { Destroy(RCSEVT_DESTROY_SM_SERVICE, handle); }
extern "C" KRCS_API void KRCSDestroyConfigService(void* handle) {
  Destroy(RCSEVT_DESTROY_CONFIG_SERVICE, handle);
}
extern "C" KRCS_API void KRCSDestroyPresService(void* handle) { Destroy(RCSEVT_DESTROY_PRES_SERVICE, handle); }
