// The exported configuration calls, all synchronous. Host threads.
#include "KConfigService.h"

#include <string.h>

#include "rcs_front.h"

namespace {

constexpr uintptr_t kNoRecord = KRCS_FAILURE;

int Sync(int id, std::initializer_list<uintptr_t> args, uintptr_t preset = 0) {
  return static_cast<int>(RcsCallSync(id, "CONFIG", kNoRecord, args, preset));
}

}  // namespace

extern "C" KRCS_API int KConfigService_GetVersion(KRCS_CONFIG_SERVICE_HANDLE handle, char* version,
                                                  unsigned int* length) {
  return Sync(RCSEVT_CONFIG_GetVersion, {RcsWord(handle), RcsWord(version), RcsWord(length)});
}

extern "C" KRCS_API int KConfigService_AddListener(KRCS_CONFIG_SERVICE_HANDLE handle,
                                                   KRCS_CONFIG_SERVICE_LISTENER* listener, void* userData) {
  return Sync(RCSEVT_CONFIG_AddListener, {RcsWord(handle), RcsWord(listener), RcsWord(userData)});
}

extern "C" KRCS_API int KConfigService_RemoveListener(KRCS_CONFIG_SERVICE_HANDLE handle,
                                                      KRCS_CONFIG_SERVICE_LISTENER* listener) {
  return Sync(RCSEVT_CONFIG_RemoveListener, {RcsWord(handle), RcsWord(listener)}, KRCS_FAILURE);
}

extern "C" KRCS_API int KConfigService_GetXMLConfigGroupValue(KRCS_CONFIG_SERVICE_HANDLE handle,
                                                              zuAutoConfigParamTypes type, void* buffer,
                                                              int length) {
  // Integers travel as their 32-bit pattern; the task reads them back signed.
  return Sync(RCSEVT_CONFIG_GetXMLConfigGroupValue,
              {RcsWord(handle), static_cast<uint32_t>(type), RcsWord(buffer), static_cast<uint32_t>(length)},
              KRCS_FAILURE);
}

extern "C" KRCS_API int KConfigService_SetDispositionConfig(KRCS_CONFIG_SERVICE_HANDLE handle,
                                                            KRCS_DISPOSITION_CONFIG config) {
  uint32_t packed = 0;
  memcpy(&packed, &config, sizeof config);
  return Sync(RCSEVT_CONFIG_SetDispositionConfig, {RcsWord(handle), packed}, KRCS_FAILURE);
}

extern "C" KRCS_API int KConfigService_AcceptEvent(KRCS_CONFIG_SERVICE_HANDLE handle, unsigned char accepted) {
  return Sync(RCSEVT_CONFIG_AcceptEvent, {RcsWord(handle), accepted}, KRCS_FAILURE);
}
