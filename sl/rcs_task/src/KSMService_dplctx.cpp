// Task side of the standalone-messaging family: the manager is reached
// through the root's messaging table (which holds its IMSEnablerBase) and
// called through IMSSmEnabler. A handle naming no manager answers 1 to the
// listener calls and drops the asynchronous ones.
#include "KSMService_dplctx.h"

#include "IMSEnablerBase.h"
#include "IMSRcs.h"
#include "IMSSmEnabler.h"
#include "KSMService.h"
#include "rcs_handler.h"
#include "vanplat.h"

namespace {


constexpr uintptr_t kFailure = KRCS_FAILURE;

// The root is not made here: a call before the start finds nothing. A table
// entry that is not a messaging manager is treated as absent rather than
// called through the wrong interface.
IMSSmEnabler* ByService(const RcsEvtData* r, const char* name) {
  IMSRcs* root = IMSRcs::PeekRcsObject();
  void* entry = root ? root->IMSRcs_GetObject(IMS_RCS_SM, RcsArg<void*>(r, 3)) : nullptr;
  auto* mgr = entry ? dynamic_cast<IMSSmEnabler*>(static_cast<IMSEnablerBase*>(entry)) : nullptr;
  if (!mgr)
    zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_RCS, __FILE__, __LINE__,
                           "<DPL CTX> %s: no messaging service for the handle", name);
  return mgr;
}

}  // namespace

uintptr_t KSMService_GetVersion_dplctx(RcsEvtData*) { return kFailure; }

uintptr_t KSMService_AddListener_dplctx(RcsEvtData* r) {
  IMSSmEnabler* mgr = ByService(r, "KSMService_AddListener");
  if (!mgr) return kFailure;
  return mgr->RcsSmSvcMgr_AddListener(RcsArg<KRCS_SM_SERVICE_LISTENER*>(r, 4), RcsArg<void*>(r, 5)) == 1 ? 0 : kFailure;
}

uintptr_t KSMService_RemoveListener_dplctx(RcsEvtData* r) {
  IMSSmEnabler* mgr = ByService(r, "KSMService_RemoveListener");
  if (!mgr) return kFailure;
  return mgr->RcsSmSvcMgr_RemoveListener(RcsArg<KRCS_SM_SERVICE_LISTENER*>(r, 4)) == 1 ? 0 : kFailure;
}

uintptr_t KSMService_SendStandaloneMessage_dplctx(RcsEvtData* r) {
  // The copy stays the record's: the dispatcher releases it afterwards.
  if (IMSSmEnabler* mgr = ByService(r, "KSMService_SendStandaloneMessage"))
    mgr->RcsSmSvcMgr_SendStandaloneMessage(RcsArg<KRCS_SM_MESSAGE_INFO*>(r, 4), RcsArg<void*>(r, 5));
  return 0;
}

uintptr_t KSMService_SendDisplayNotification_dplctx(RcsEvtData* r) {
  if (IMSSmEnabler* mgr = ByService(r, "KSMService_SendDisplayNotification"))
    mgr->RcsSmSvcMgr_SendDisplayNotification(RcsArg<KRCS_SM_NOTIFICATION_MESSAGE_INFO*>(r, 4), RcsArg<void*>(r, 5));
  return 0;
}

uintptr_t KSMService_AcceptInvitation_dplctx(RcsEvtData* r) {
  if (IMSSmEnabler* mgr = ByService(r, "KSMService_AcceptInvitation"))
    mgr->RcsSmSvcMgr_AcceptInvite(RcsArg<unsigned int>(r, 4), RcsArg<void*>(r, 5));
  return 0;
}

uintptr_t KSMService_RejectInvitation_dplctx(RcsEvtData* r) {
  if (IMSSmEnabler* mgr = ByService(r, "KSMService_RejectInvitation"))
    mgr->RcsSmSvcMgr_RejectInvite(RcsArg<unsigned int>(r, 4), RcsArg<void*>(r, 5));
  return 0;
}

uintptr_t KSMService_CancelInvitation_dplctx(RcsEvtData* r) {
  if (IMSSmEnabler* mgr = ByService(r, "KSMService_CancelInvitation"))
    mgr->RcsSmSvcMgr_CancelInvite(RcsArg<unsigned int>(r, 4), RcsArg<void*>(r, 5));
  return 0;
}
