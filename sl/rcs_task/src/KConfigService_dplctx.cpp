// The configuration calls on the task: every handle of table 14 names the
// configuration manager, reached through its host operations.
#include "KConfigService_dplctx.h"

#include <string.h>

#include "IMSConfigHostIf.h"
#include "IMSConfigMgrIf.h"
#include "rcs_handler.h"

namespace {

// Passes configuration calls from RcsEvtData records to the configuration manager, looked up
// afresh for each call from the handle in word 3. A missing manager, or one without the host
// interface, gives KRCS_OBJECT_NOT_FOUND. The value calls mainly narrow record words to the types
// the manager takes, while the listener calls pair the manager's list with RcsHandleListeners.
IMSConfigHostIf* Manager(const RcsEvtData* r) {
  return dynamic_cast<IMSConfigHostIf*>(static_cast<IMSConfigMgrIf*>(RcsServiceObject(IMS_RCS_CONFIG, r)));
}

}  // namespace

uintptr_t KConfigService_GetVersion_dplctx(RcsEvtData* r) {
  IMSConfigHostIf* m = Manager(r);
  return m ? m->RcsConfig_GetVersion(RcsArg<char*>(r, 4), RcsArg<unsigned int*>(r, 5)) : KRCS_OBJECT_NOT_FOUND;
}

uintptr_t KConfigService_AddListener_dplctx(RcsEvtData* r) {
  IMSConfigHostIf* m = Manager(r);
  auto* table = RcsArg<KRCS_CONFIG_SERVICE_LISTENER*>(r, 4);
  if (!m) return KRCS_OBJECT_NOT_FOUND;
  // Reserving first means that a failure here leaves the manager untouched. After it, a result
  // other than 1 must release the node, and success must keep it.
  RcsHandleListeners::Node* node = RcsHandleListeners::Reserve(IMS_RCS_CONFIG, RcsArg<void*>(r, 3), table);
  if (!node) return KRCS_OBJECT_NOT_FOUND;
  if (m->RcsConfig_AddListener(table, RcsArg<void*>(r, 5)) != 1) {
    RcsHandleListeners::Release(node);
    return KRCS_OBJECT_NOT_FOUND;
  }
  RcsHandleListeners::Keep(node);
  return KRCS_SUCCESS;
}

uintptr_t KConfigService_RemoveListener_dplctx(RcsEvtData* r) {
  IMSConfigHostIf* m = Manager(r);
  auto* table = RcsArg<KRCS_CONFIG_SERVICE_LISTENER*>(r, 4);
  // The order matters: the handle's record is dropped only once the manager has answered 1.
  if (!m || m->RcsConfig_RemoveListener(table) != 1) return KRCS_OBJECT_NOT_FOUND;
  RcsHandleListeners::Forget(IMS_RCS_CONFIG, RcsArg<void*>(r, 3), table);
  return KRCS_SUCCESS;
}

uintptr_t KConfigService_GetXMLConfigGroupValue_dplctx(RcsEvtData* r) {
  IMSConfigHostIf* m = Manager(r);
  return m ? m->RcsConfig_GetXMLConfigGroupValue(
                 static_cast<zuAutoConfigParamTypes>(static_cast<int>(RcsArg<uint32_t>(r, 4))),
                 RcsArg<void*>(r, 5), static_cast<int>(RcsArg<uint32_t>(r, 6)))
           : KRCS_OBJECT_NOT_FOUND;
}

uintptr_t KConfigService_SetDispositionConfig_dplctx(RcsEvtData* r) {
  IMSConfigHostIf* m = Manager(r);
  if (!m) return KRCS_OBJECT_NOT_FOUND;
  // The four flags travel packed in one word.
  KRCS_DISPOSITION_CONFIG config;
  uint32_t packed = RcsArg<uint32_t>(r, 4);
  // Copies raw bytes, so the structure must fit in the four bytes of packed, and the sender must
  // have packed the flags in the same memory layout.
  memcpy(&config, &packed, sizeof config);
  return m->RcsConfig_SetDispositionConfig(config);
}

uintptr_t KConfigService_AcceptEvent_dplctx(RcsEvtData* r) {
  IMSConfigHostIf* m = Manager(r);
  // Only the low byte counts: 0x101 arrives as 1, and 0x100 as 0.
  return m ? m->RcsConfig_AcceptEvent(static_cast<unsigned char>(RCS_EVT_WORD(r, 4) & 0xFF))
           : KRCS_OBJECT_NOT_FOUND;
}
