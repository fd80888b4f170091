#include "KRCSAPI_dplctx.h"

#include "rcs_init.h"
#include "vanplat.h"

uintptr_t KRcsStartRCSService_dplctx(void (*statusListener)(unsigned int)) {
  // The root object and its managers are not part of this library yet: the
  // start is reported as failed rather than pretended.
  zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS_CORE, __FILE__, __LINE__,
                         "<DPL CTX> KRcsStartRCSService_dplctx: root object not available");
  if (statusListener) statusListener(0);
  return 1;
}

uintptr_t KRcsStopRCSService_dplctx() {
  zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_RCS, __FILE__, __LINE__,
                         "<DPL CTX> KRcsStopRCSService_dplctx: stopping");
  // Ends the process with status 255; returns only under the test kit.
  zuDplExitProcess(-1);
  return 1;
}

uintptr_t KRcsAMTimerExpired_dplctx(void* handle) {
  if (RcsInit* init = RcsInit::PeekRcsInitObject()) init->RcsAmTimerCallback(handle);
  return 1;
}
