#pragma once

#include "KRCSRecords.h"

// Host callback tables of the file-transfer family (defined with that family).
struct KRCS_FT_SERVICE_LISTENER;
struct KRCS_FT_SESSION_LISTENER;

// The file-transfer manager as the root object and the file-transfer
// handlers see it; both variants implement it, in this order. Results are
// KRCS_STATUSCODE values (0 success). Deleting through this interface
// deletes the whole manager with its sessions (no BYE, no host callback).
// Task-only.
class IMSFtEnabler {
 public:
  virtual ~IMSFtEnabler();

  // "1.0" into version and its length into *length; 5 for a NULL pointer.
  virtual int GetVersion(char* version, unsigned int* length) = 0;
  virtual int AddListener(KRCS_FT_SERVICE_LISTENER* table, void* userData) = 0;
  virtual int RemoveListener(KRCS_FT_SERVICE_LISTENER* table) = 0;
  // Outcome through the service table's session-created slot.
  virtual int TransferFile(KRCS_FT_SESSION_LISTENER* table, void* userData,
                           const KRCS_SESSION_CREATION_INFO* info, KRCS_CONTENT_INFO* content,
                           void* requestUserData) = 0;
  virtual int GetActiveSessions(void*** list, unsigned int* count, const char* remoteContact) = 0;
  // list is the address of the list pointer, which is cleared.
  virtual int FreeSessionList(void** list, unsigned int count) = 0;
  // The session with that handle, or NULL.
  virtual void* GetSessionObjectBySessionHandle(void* sessionHandle) = 0;

 protected:
  IMSFtEnabler() = default;
};
