// The capability-discovery calls on the task: every handle of table 9 names
// the one capability-discovery manager, reached through its host operations.
#include "KCDService_dplctx.h"

#include "IMSCdHostIf.h"
#include "IMSCdSvcMgrIf.h"
#include "rcs_handler.h"
#include "vanplat.h"

namespace {

// Unpacks capability-discovery calls from RcsEvtData records and passes them to the manager: word
// 3 holds the handle, the words from 4 on the arguments. Manager first gives the table entry its
// class type, then crosses to the host interface with dynamic_cast, so an object without that
// interface counts as absent. A null manager ends in KRCS_OBJECT_NOT_FOUND in each handler.
// Listener calls also keep RcsHandleListeners in step with the manager, in the order Reserve, add,
// then Keep or Release.
IMSCdHostIf* Manager(const RcsEvtData* r) {
  return dynamic_cast<IMSCdHostIf*>(static_cast<IMSCdSvcMgrIf*>(RcsServiceObject(IMS_RCS_CD, r)));
}

// A request whose handle names no service has nobody to answer to.
IMSCdHostIf* RequestManager(const RcsEvtData* r) {
  IMSCdHostIf* m = Manager(r);
  // Only the log is extra here: the null still goes back, and both request handlers turn it into
  // KRCS_OBJECT_NOT_FOUND.
  if (!m)
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS, __FILE__, __LINE__,
                           "pRcs->IMSRcs_GetObject() or pRcs is not vaild, 221 [%p]", RcsArg<void*>(r, 3));
  return m;
}

}  // namespace

uintptr_t KCDService_GetVersion_dplctx(RcsEvtData* r) {
  IMSCdHostIf* m = Manager(r);
  return m ? m->RcsCd_GetVersion(RcsArg<char*>(r, 4), RcsArg<unsigned int*>(r, 5)) : KRCS_OBJECT_NOT_FOUND;
}

uintptr_t KCDService_AddListener_dplctx(RcsEvtData* r) {
  IMSCdHostIf* m = Manager(r);
  auto* table = RcsArg<KRCS_CD_SERVICE_LISTENER*>(r, 4);
  if (!m) return KRCS_OBJECT_NOT_FOUND;
  // Recorded before it is added: a table the handle cannot withdraw later
  // is not added at all.
  RcsHandleListeners::Node* node = RcsHandleListeners::Reserve(IMS_RCS_CD, RcsArg<void*>(r, 3), table);
  if (!node) return KRCS_OBJECT_NOT_FOUND;
  // The manager reports success as 1. On any other value the reserved node is released, so every
  // reservation ends in either Release or Keep.
  if (m->RcsCd_AddListener(table, RcsArg<void*>(r, 5)) != 1) {
    RcsHandleListeners::Release(node);
    return KRCS_OBJECT_NOT_FOUND;
  }
  RcsHandleListeners::Keep(node);
  return KRCS_SUCCESS;
}

uintptr_t KCDService_RemoveListener_dplctx(RcsEvtData* r) {
  IMSCdHostIf* m = Manager(r);
  auto* table = RcsArg<KRCS_CD_SERVICE_LISTENER*>(r, 4);
  // Forget runs only after the manager has removed the table; a refused removal leaves the
  // handle's record in place.
  if (!m || m->RcsCd_RemoveListener(table) != 1) return KRCS_OBJECT_NOT_FOUND;
  RcsHandleListeners::Forget(IMS_RCS_CD, RcsArg<void*>(r, 3), table);
  return KRCS_SUCCESS;
}

uintptr_t KCDService_SetMyCdInfo_dplctx(RcsEvtData* r) {
  IMSCdHostIf* m = Manager(r);
  return m ? m->RcsCd_SetMyCdInfo(RcsArg<KRCSCDINFO*>(r, 4)) : KRCS_OBJECT_NOT_FOUND;
}

uintptr_t KCDService_GetMyCdInfo_dplctx(RcsEvtData* r) {
  IMSCdHostIf* m = Manager(r);
  return m ? m->RcsCd_GetMyCdInfo(RcsArg<KRCSCDINFO**>(r, 4)) : KRCS_OBJECT_NOT_FOUND;
}

uintptr_t KCDService_RequestCdInfo_dplctx(RcsEvtData* r) {
  IMSCdHostIf* m = RequestManager(r);
  return m ? m->RcsCd_RequestCdInfo(RcsArg<const char*>(r, 4), RcsArg<void*>(r, 5)) : KRCS_OBJECT_NOT_FOUND;
}

uintptr_t KCDService_RequestGivenContactsCdInfo_dplctx(RcsEvtData* r) {
  IMSCdHostIf* m = RequestManager(r);
  return m ? m->RcsCd_RequestGivenContactsCdInfo(RcsArg<char**>(r, 4), RcsArg<unsigned int>(r, 5),
                                                 RcsArg<void*>(r, 6))
           : KRCS_OBJECT_NOT_FOUND;
}

uintptr_t KCDService_FreeCdInfo_dplctx(RcsEvtData* r) {
  IMSCdHostIf* m = Manager(r);
  return m ? m->RcsCd_FreeCdInfo(RcsArg<KRCSCDINFO*>(r, 4)) : KRCS_OBJECT_NOT_FOUND;
}
