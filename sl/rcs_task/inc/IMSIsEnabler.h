#pragma once

#include "KISService.h"

// The image-share manager as the image-share handlers see it. The root's
// image-share table holds the manager's IMSEnablerBase; the manager
// implements this interface beside it, and the handlers reach it from the
// base (a manager that does not is treated as not found). Its sessions are
// found through the base's GetSessionObjectBySessionHandle, which answers
// their IMSFtSessionIf. Task-only.
class IMSIsEnabler {
 public:
  virtual ~IMSIsEnabler() = default;

  // "1.0" into version and 3 into *length; 5 for a NULL pointer.
  virtual int GetVersion(char* version, unsigned int* length) = 0;
  // 1 added, 0 no memory.
  virtual int RcsIs_AddListener(KRCS_IS_LISTENER* table, void* userData) = 0;
  // 1 removed, 0 not found.
  virtual int RcsIs_RemoveListener(KRCS_IS_LISTENER* table) = 0;
  // Prepares a share with remoteUri; 0.
  virtual int RcsIsSvcMgr_TransferFile(const char* first, const char* remoteUri, const char* second) = 0;
  // 0 (NULL and 0 when nothing matches), 5 NULL contact or count, 8 no memory.
  virtual int GetFileTransferSessionsForRemoteContact(const char* remoteContact, void*** list,
                                                      unsigned int* count) = 0;
  // list is the address of the list pointer, which is cleared; 5 when NULL.
  virtual int FreeSessionList(void** list, unsigned int count) = 0;

 protected:
  IMSIsEnabler() = default;
};
