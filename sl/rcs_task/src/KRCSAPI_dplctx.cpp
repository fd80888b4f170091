#include "KRCSAPI_dplctx.h"

#include "IMSEventBase.h"
#include "IMSRcs.h"
#include "rcs_init.h"
#include "vanplat.h"

uintptr_t KRcsStartRCSService_dplctx(void (*statusListener)(unsigned int)) {
  IMSRcs* root = IMSRcs::GetRcsObject();
  if (!root) {
    // Without the root nothing can run; the host still hears the failure.
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS_CORE, __FILE__, __LINE__,
                           "<DPL CTX> KRcsStartRCSService_dplctx: root object not created");
    if (statusListener) statusListener(0);
    return 1;
  }
  root->IMSRcs_StartService(statusListener);
  return 1;
}

uintptr_t KRcsStopRCSService_dplctx() {
  zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_RCS, __FILE__, __LINE__,
                         "<DPL CTX> KRcsStopRCSService_dplctx: stopping");
  if (IMSRcs* root = IMSRcs::PeekRcsObject()) root->IMSRcs_StopService();
  IMSRcs::DeleteRcsObject();
  // Nothing queued runs after this item: events posted before the stop (a
  // finished transaction's deletion, say) are freed here, so the exit's
  // allocation report does not find them. The managers they name are
  // deleted with the task's registry.
  IMSEventBase::IMS_ReleasePendingEvents();
  // Ends the process with status 255; returns only under the test kit.
  zuDplExitProcess(-1);
  return 1;
}

uintptr_t KRcsAMTimerExpired_dplctx(void* handle) {
  if (RcsInit* init = RcsInit::PeekRcsInitObject()) init->RcsAmTimerCallback(handle);
  return 1;
}
