#pragma once

#include "KRCSRecords.h"

// Host callback tables of the chat family (defined with that family).
struct KRCS_IM_SERVICE_LISTENER;
struct KRCS_IM_SESSION_LISTENER;
struct KRCS_PREVIOUS_IMSESSION_DATA;

// The chat manager as the root object and the chat handlers see it; both
// chat variants implement it, in this order. Results are KRCS_STATUSCODE
// values (0 success) unless said otherwise. Records passed in are read only
// during the call. Deleting through this interface deletes the whole
// manager with its sessions (no BYE, no host callback). Task-only.
class IMSImEnabler {
 public:
  virtual ~IMSImEnabler();

  // The manager's slot in the root's chat table; the session table's key
  // carries it in its low byte.
  virtual void SetEnablerInstanceIndex(unsigned char index) = 0;
  virtual int AddListener(KRCS_IM_SERVICE_LISTENER* table, void* userData) = 0;
  virtual int RemoveListener(KRCS_IM_SERVICE_LISTENER* table) = 0;
  // Outcome through the service table's session-handle slot.
  virtual int CreateSession(void* serviceHandle, KRCS_IM_SESSION_LISTENER* table, void* userData,
                            const KRCS_SESSION_CREATION_INFO* info,
                            const KRCS_CONTENT_INFO* firstMessage, void* requestUserData,
                            KRCS_PREVIOUS_IMSESSION_DATA* previous) = 0;
  virtual int GetActiveSessions(void* serviceHandle, void*** list, unsigned int* count,
                                const char* remoteContact) = 0;
  virtual int FreeSessionList(void* serviceHandle, void** list, unsigned int count) = 0;
  virtual int AddSessionListener(void* sessionHandle, KRCS_IM_SESSION_LISTENER* table,
                                 void* userData) = 0;
  virtual int RemoveSessionListener(void* sessionHandle, KRCS_IM_SESSION_LISTENER* table) = 0;
  virtual int CloseSession(void* sessionHandle, void* requestUserData) = 0;
  virtual int AcceptSession(void* sessionHandle, void* requestUserData) = 0;
  virtual int RejectSession(void* sessionHandle, void* requestUserData) = 0;
  virtual int CancelSession(void* sessionHandle, void* requestUserData) = 0;
  virtual int GetSessionInfo(void* sessionHandle, KRCS_SESSION_INFO** out) = 0;
  virtual int FreeSessionInfo(void* sessionHandle, KRCS_SESSION_INFO* info) = 0;
  virtual int AddParticipants(void* sessionHandle, const KRCS_PARTICIPANT* list,
                              unsigned int count, void* requestUserData) = 0;
  virtual int SendTextMessage(void* sessionHandle, const char* text, KRCS_DN_REQ request,
                              void* requestUserData) = 0;
  virtual int SendMMMessage(void* sessionHandle, const KRCS_CONTENT_INFO* content,
                            void* requestUserData) = 0;
  virtual int SetIsComposingStatus(void* sessionHandle, unsigned char isComposing,
                                   void* requestUserData) = 0;
  virtual int SendDisplayStatus(void* sessionHandle, const char* messageId,
                                void* requestUserData) = 0;

 protected:
  IMSImEnabler() = default;
};
