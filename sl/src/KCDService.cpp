// The exported capability-discovery calls. Host threads.
#include "KCDService.h"

#include "IMSCdUtil.h"
#include "rcs_front.h"
#include "vanplat.h"

namespace {

constexpr uintptr_t kNoRecord = KRCS_FAILURE;

// Without a registrar or an outbound proxy nobody can route a number.
bool DirectMode() {
  const char* registrar = zuDplGetSetting("sip.registrar");
  const char* proxy = zuDplGetSetting("sip.outbound_proxy");
  return (!registrar || !*registrar) && (!proxy || !*proxy);
}

int Sync(int id, std::initializer_list<uintptr_t> args, uintptr_t preset = 0) {
  return static_cast<int>(RcsCallSync(id, "CD", kNoRecord, args, preset));
}

}  // namespace

extern "C" KRCS_API int KCDService_GetVersion(KRCS_CD_SERVICE_HANDLE handle, char* version,
                                              unsigned int* length) {
  return Sync(RCSEVT_CD_GetVersion, {RcsWord(handle), RcsWord(version), RcsWord(length)});
}

extern "C" KRCS_API int KCDService_AddListener(KRCS_CD_SERVICE_HANDLE handle,
                                               KRCS_CD_SERVICE_LISTENER* listener, void* userData) {
  return Sync(RCSEVT_CD_AddListener, {RcsWord(handle), RcsWord(listener), RcsWord(userData)});
}

extern "C" KRCS_API int KCDService_RemoveListener(KRCS_CD_SERVICE_HANDLE handle,
                                                  KRCS_CD_SERVICE_LISTENER* listener) {
  return Sync(RCSEVT_CD_RemoveListener, {RcsWord(handle), RcsWord(listener)}, KRCS_FAILURE);
}

extern "C" KRCS_API int KCDService_SetMyCdInfo(KRCS_CD_SERVICE_HANDLE handle, KRCSCDINFO* info) {
  return Sync(RCSEVT_CD_SetMyCdInfo, {RcsWord(handle), RcsWord(info)}, KRCS_FAILURE);
}

extern "C" KRCS_API int KCDService_GetMyCdInfo(KRCS_CD_SERVICE_HANDLE handle, KRCSCDINFO** out) {
  return Sync(RCSEVT_CD_GetMyCdInfo, {RcsWord(handle), RcsWord(out)}, KRCS_FAILURE);
}

extern "C" KRCS_API int KCDService_FreeCdInfo(KRCS_CD_SERVICE_HANDLE handle, KRCSCDINFO* info) {
  return Sync(RCSEVT_CD_FreeCdInfo, {RcsWord(handle), RcsWord(info)}, KRCS_FAILURE);
}

extern "C" KRCS_API int KCDService_RequestCdInfo(KRCS_CD_SERVICE_HANDLE handle, char* contactUri,
                                                 void* requestUserData) {
  // A query that no hop could route would only wait for its time-out.
  if (contactUri && *contactUri && !IMSCdUtil::CdUtil_IsRoutableUri(contactUri, DirectMode()))
    return KRCS_INVALID_ARGUMENT;
  return RcsPostUriQuery(RCSEVT_CD_RequestCdInfo, handle, contactUri, requestUserData);
}

extern "C" KRCS_API int KCDService_RequestGivenContactsCdInfo(KRCS_CD_SERVICE_HANDLE handle, char** contacts,
                                                              unsigned int count, void* requestUserData) {
  return RcsPostContactListQuery(RCSEVT_CD_RequestGivenContactsCdInfo, handle, contacts, count,
                                 requestUserData);
}
