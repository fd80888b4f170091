// The exported start, stop, status and alarm-timer functions. Host threads.
#include "KRCSAPI.h"

#include "rcs_init.h"
#include "rcs_task.h"
#include "vanplat.h"

extern "C" KRCS_API int KRcsStartRCSService(RcsStartParams* params) {
  if (!params) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS, __FILE__, __LINE__,
                           "<RCS SVC CTX> KRcsStartRCSService: no parameters");
    return 1;
  }
  RcsInit* init = RcsInit::GetRcsInitObject();
  // The timer functions come first: once the task is requested it may start
  // a timer at any moment.
  init->RCSInit_SetTimerFn(params->pTimerFns);
  init->RcsInit_StartService(params->pStatusListener);
  return 1;
}

extern "C" KRCS_API int KRcsStopRCSService(void) {
  // The service is stopped through the object before the object is deleted; the other order would
  // leave nothing to stop it with.
  RcsInit::GetRcsInitObject()->RcsInit_StopService();
  RcsInit::DeleteRcsInitObject();
  return 1;
}

extern "C" KRCS_API unsigned char KRcsIsRCSServiceStarted(void) {
  // Keeps the low byte of the status: 0x101 would come back as 1.
  return static_cast<unsigned char>(RcsInit::GetRcsInitObject()->RcsInit_IsServiceStarted() & 0xFF);
}

// Posts the expiry to the task without waiting for it. 1 means the record was posted, 0 that none
// could be allocated or the post was refused.
extern "C" KRCS_API int KRcsAMTimerExpired(void* handle) {
  RcsEvtData* r = RcsAllocRecord(RCSEVT_AM_TIMER_EXPIRED);
  if (!r) return 0;
  RCS_EVT_WORD(r, 3) = reinterpret_cast<uintptr_t>(handle);
  if (RcsPostAsync(r)) return 1;
  // After a refused post the record still belongs to this function. It holds just the bare handle,
  // so freeing the block is enough.
  __free(r);
  return 0;
}

extern "C" KRCS_API void* RcsStartTimer(unsigned int duration, void* userData,
                                        void (*callback)(void*, void*)) {
  return RcsInit::GetRcsInitObject()->RcsInit_StartAmTimer(duration, userData, callback);
}

extern "C" KRCS_API void RcsStopTimer(void* handle) {
  RcsInit::GetRcsInitObject()->RcsInit_StopAmTimer(handle);
}

extern "C" KRCS_API void rcs_init_status_listener(unsigned int status) {
  // Peeks instead of calling GetRcsInitObject, and drops the status when there is no object to
  // take a listener from.
  RcsInit* init = RcsInit::PeekRcsInitObject();
  if (!init) return;
  // The listener is read once into cb, so the pointer tested is the pointer called.
  if (auto cb = init->StatusListener()) cb(status);
}
