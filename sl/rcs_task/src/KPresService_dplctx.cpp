// The presence calls on the task: every handle of table 8 names the one
// presence enabler.
#include "KPresService_dplctx.h"

#include "IMSPresenceEnablerIf.h"
#include "rcs_handler.h"
#include "vanplat.h"

namespace {

// Passes presence calls from RcsEvtData records to the enabler and manages the deep copy of the
// capability record that publishing needs. KRCS_CopyPresCapInfo builds the copy,
// KPresService_PublishMyCap hands word 4 to the enabler, and KRCS_ReleasePublishMyCap then frees
// that word, so release must come after the handler. A missing enabler gives
// KRCS_OBJECT_NOT_FOUND.
IMSPresenceEnablerIf* Enabler(const RcsEvtData* r) {
  return static_cast<IMSPresenceEnablerIf*>(RcsServiceObject(IMS_RCS_CDONPRESENCE, r));
}

// The count must cover only entries that have been set, since each one is passed to __free.
void FreeExtensions(char** list, uint32_t count) {
  if (!list) return;
  for (uint32_t i = 0; i < count; ++i) __free(list[i]);
  __free(list);
}

}  // namespace

KRCS_PRES_CAP_INFO* KRCS_CopyPresCapInfo(const KRCS_PRES_CAP_INFO* info) {
  if (!info) return nullptr;
  auto* copy = static_cast<KRCS_PRES_CAP_INFO*>(__malloc(sizeof(KRCS_PRES_CAP_INFO)));
  if (!copy) return nullptr;
  __memcpy(copy, info, sizeof *copy);
  // The flat copy has just brought over the host's own pointers. They are cleared before anything
  // can fail, or the cleanup below would free the host's memory.
  copy->pContactUri = nullptr;
  copy->stCapabilities.ppExtensionList = nullptr;
  copy->stCapabilities.uExtensionCount = 0;
  bool ok = true;
  if (info->pContactUri) ok = (copy->pContactUri = __strdup(info->pContactUri)) != nullptr;
  // The extension list is the host's: the task reads it after the call has
  // returned, so it is copied with every string.
  const KRCSCAPABILITIES& caps = info->stCapabilities;
  // A null list or a zero count is no failure: the copy then holds a null list and count 0,
  // whatever the host's other field said.
  if (ok && caps.ppExtensionList && caps.uExtensionCount > 0) {
    auto** list = static_cast<char**>(__malloc(caps.uExtensionCount * sizeof(char*)));
    ok = list != nullptr;
    uint32_t n = 0;
    // After a failed __strdup, n has already moved past the failing entry. With three entries and
    // the second failing, n ends at 2: cleanup frees the first, meets a null second and never
    // reads the unset third.
    for (; ok && n < caps.uExtensionCount; ++n) {
      list[n] = nullptr;
      if (caps.ppExtensionList[n] && !(list[n] = __strdup(caps.ppExtensionList[n]))) ok = false;
    }
    // The list is attached only when complete. A partial one is freed here, and
    // KRCS_FreePresCapInfo then sees null and 0, so nothing is freed twice.
    if (ok) {
      copy->stCapabilities.ppExtensionList = list;
      copy->stCapabilities.uExtensionCount = caps.uExtensionCount;
    } else {
      FreeExtensions(list, n);
    }
  }
  if (!ok) {
    KRCS_FreePresCapInfo(copy);
    return nullptr;
  }
  return copy;
}

void KRCS_FreePresCapInfo(KRCS_PRES_CAP_INFO* info) {
  if (!info) return;
  __free(info->pContactUri);
  FreeExtensions(info->stCapabilities.ppExtensionList, info->stCapabilities.uExtensionCount);
  __free(info);
}

void KRCS_ReleasePublishMyCap(RcsEvtData* r) {
  KRCS_FreePresCapInfo(RcsArg<KRCS_PRES_CAP_INFO*>(r, 4));
  // Clearing the word makes a second release harmless, because a null record is ignored.
  RCS_EVT_WORD(r, 4) = 0;
}

uintptr_t KPresService_GetVersion_dplctx(RcsEvtData* r) {
  IMSPresenceEnablerIf* e = Enabler(r);
  return e ? e->GetVersion(RcsArg<char*>(r, 4), RcsArg<unsigned int*>(r, 5)) : KRCS_OBJECT_NOT_FOUND;
}

uintptr_t KPresService_AddListener_dplctx(RcsEvtData* r) {
  IMSPresenceEnablerIf* e = Enabler(r);
  auto* table = RcsArg<KRCS_PRES_LISTENER*>(r, 4);
  if (!e) return KRCS_OBJECT_NOT_FOUND;
  RcsHandleListeners::Node* node =
      RcsHandleListeners::Reserve(IMS_RCS_CDONPRESENCE, RcsArg<void*>(r, 3), table);
  if (!node) return KRCS_OBJECT_NOT_FOUND;
  // Anything but 1 means the table was not added, so the reservation is undone.
  if (e->AddListener(table, RcsArg<void*>(r, 5)) != 1) {
    RcsHandleListeners::Release(node);
    return KRCS_OBJECT_NOT_FOUND;
  }
  RcsHandleListeners::Keep(node);
  return KRCS_SUCCESS;
}

uintptr_t KPresService_RemoveListener_dplctx(RcsEvtData* r) {
  IMSPresenceEnablerIf* e = Enabler(r);
  auto* table = RcsArg<KRCS_PRES_LISTENER*>(r, 4);
  if (!e || e->RemoveListener(table) != 1) return KRCS_OBJECT_NOT_FOUND;
  RcsHandleListeners::Forget(IMS_RCS_CDONPRESENCE, RcsArg<void*>(r, 3), table);
  return KRCS_SUCCESS;
}

uintptr_t KPresService_PublishMyCap_dplctx(RcsEvtData* r) {
  IMSPresenceEnablerIf* e = Enabler(r);
  return e ? e->PublishMyCap(RcsArg<const KRCS_PRES_CAP_INFO*>(r, 4), RcsArg<void*>(r, 5))
           : KRCS_OBJECT_NOT_FOUND;
}

uintptr_t KPresService_GetContactCap_dplctx(RcsEvtData* r) {
  IMSPresenceEnablerIf* e = Enabler(r);
  return e ? e->GetContactCap(RcsArg<const char*>(r, 4), RcsArg<void*>(r, 5)) : KRCS_OBJECT_NOT_FOUND;
}

uintptr_t KPresService_GetContactListCap_dplctx(RcsEvtData* r) {
  IMSPresenceEnablerIf* e = Enabler(r);
  if (!e) return KRCS_OBJECT_NOT_FOUND;
  auto** list = RcsArg<char**>(r, 4);
  auto count = RcsArg<unsigned int>(r, 5);
  // The loop only logs. A null list or null entry is skipped here, yet list and count still go to
  // the enabler unchanged.
  for (unsigned int i = 0; list && i < count; ++i)
    if (list[i])
      zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_RCS, __FILE__, __LINE__,
                             "<DPL CTX> KPresService_GetContactListCap: contact [%u] [%s]", i, list[i]);
  return e->GetContactListCap(list, count, RcsArg<void*>(r, 6));
}

uintptr_t KPresService_SetNewFeatureTag_dplctx(RcsEvtData* r) {
  IMSPresenceEnablerIf* e = Enabler(r);
  return e ? e->SetNewFeatureTag(RcsArg<const char*>(r, 4), RcsArg<const KRCS_PRES_SERVICE_INFO*>(r, 5),
                                 RcsArg<void*>(r, 6))
           : KRCS_OBJECT_NOT_FOUND;
}

uintptr_t KPresService_ReenableService_dplctx(RcsEvtData* r) {
  IMSPresenceEnablerIf* e = Enabler(r);
  // Takes nothing from the record beyond the handle; the enabler's result is returned as it is.
  return e ? e->ReenableService() : KRCS_OBJECT_NOT_FOUND;
}
