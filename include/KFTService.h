/* The file-transfer service family: listen to a file-transfer service, send
 * a file, list and describe transfers, answer incoming ones and follow their
 * progress.
 *
 * Every call runs on a host thread and carries its work onto the platform
 * task; the callbacks run on that task and must not make synchronous calls of
 * the library. Results are KRCS_STATUSCODE values: 3 when no service or
 * session has the handle. What a callback receives is valid only during the
 * call. */
#ifndef KFT_SERVICE_H
#define KFT_SERVICE_H

#include <stdint.h>

#include "KRCSRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host's file-transfer service callback table; the user data given with
 * the table is always the first argument, and a NULL slot is skipped. */
typedef struct KRCS_FT_SERVICE_LISTENER {
  /* The outcome of the service creation: status 0 or 1, the handle or NULL. */
  void (*pServiceCreatedFn)(void* userData, const char* featureTag, KRCS_STATUSCODE status,
                            void* serviceHandle);
  void (*pServiceAvailableFn)(void* userData, KRCS_STATUSCODE status);
  void (*pServiceUnavailableFn)(void* userData, KRCS_STATUSCODE status);
  /* An incoming transfer waits for KFTSession_Accept or KFTSession_Reject. */
  void (*pHandleIncomingSessionFn)(void* userData, KRCS_SESSION_INFO* session, const char* messageId,
                                   KRCS_CONTENT_INFO* content);
  /* The outcome of KFTService_TransferFile. */
  void (*pSessionCreatedFn)(void* userData, KRCS_STATUSCODE status, void* sessionHandle,
                            const char* messageId, void* requestUserData);
  /* Delivery reports of sent files. */
  void (*pHandleMessageDeliveryStatusFn)(void* userData, KRCS_DELIVERY_STATUS_INFO* list, uint16_t count);
} KRCS_FT_SERVICE_LISTENER;

/* The host's file-transfer session callback table; every call passes the
 * session handle and the user data given with the table first. The content
 * records passed stay the session's. */
typedef struct KRCS_FT_SESSION_LISTENER {
  void (*pHandleSessionEstablishedFn)(void* sessionHandle, void* userData);
  /* The peer cancelled the offer before it was answered. */
  void (*pHandleSessionCanceledFn)(void* sessionHandle, void* userData);
  /* The remote party ended the transfer before it was complete. */
  void (*pHandleSessionClosedFn)(void* sessionHandle, void* userData);
  void (*pHandleTransferProgressFn)(void* sessionHandle, void* userData, KRCS_CONTENT_INFO* content);
  /* reserved is always 0. */
  void (*pHandleTransferErrorFn)(void* sessionHandle, void* userData, KRCS_ERROR error,
                                 unsigned int reserved);
  void (*pHandleFileTransferedFn)(void* sessionHandle, void* userData, KRCS_CONTENT_INFO* content);
  void (*pHandleSessionInfoUpdateFn)(void* sessionHandle, void* userData); /* never called */
  /* The transfer was aborted. */
  void (*pHandleInterruptionFn)(void* sessionHandle, void* userData, KRCS_CONTENT_INFO* content);
  /* The outcome of an accept, reject or cancel, with its request user data. */
  void (*pHandleSessionReqStatusFn)(void* sessionHandle, void* userData, KRCS_REQ_STATUS* status);
} KRCS_FT_SESSION_LISTENER;

/* Writes "1.0" and its length 3. Synchronous; returns 0, 5 for a NULL
 * pointer, 3 when the service is unknown. */
KRCS_API int KFTService_GetVersion(void* service, char* version, unsigned int* length);
/* Registers a service callback table. Synchronous; returns 0 added, 3 otherwise. */
KRCS_API int KFTService_AddListener(void* service, KRCS_FT_SERVICE_LISTENER* listener, void* userData);
/* Removes a service callback table. Synchronous; returns 0 removed, 3 otherwise. */
KRCS_API int KFTService_RemoveListener(void* service, KRCS_FT_SERVICE_LISTENER* listener);
/* Sends a file; the creation record and the content are copied. Asynchronous;
 * returns 0 queued (outcome through pSessionCreatedFn), 5 missing argument, 8 no memory or not posted. */
KRCS_API int KFTService_TransferFile(void* service, KRCS_FT_SESSION_LISTENER* listener, void* userData,
                                     const KRCS_SESSION_CREATION_INFO* info,
                                     const KRCS_CONTENT_INFO* content, void* requestUserData);
/* Lists the transfers with remoteContact into *list and *count (release with
 * KFTService_FreeSessionList). Synchronous; returns the service's answer, 3 when unknown. */
KRCS_API int KFTService_GetActiveSessions(void* service, void*** list, unsigned int* count,
                                          const char* remoteContact);
/* Not supported by this release: nothing is written. Synchronous; returns 1. */
KRCS_API int KFTService_GetFileTransferSessionsForRemoteContact(void* service, const char* remoteContact,
                                                                void*** list, unsigned int* count);
/* Releases the list *list points to and clears *list (list is the address
 * given to KFTService_GetActiveSessions). Synchronous; returns 0. */
KRCS_API int KFTService_FreeSessionList(void* service, void** list, unsigned int count);
/* Accepts an incoming transfer into downloadPath (copied; NULL: the default
 * download directory). Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KFTSession_Accept(void* session, const char* downloadPath, void* requestUserData);
/* Rejects an incoming transfer. Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KFTSession_Reject(void* session, void* requestUserData);
/* Cancels a transfer. Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KFTSession_Cancel(void* session, void* requestUserData);
/* Makes a table the session's one callback table. Synchronous; returns 0
 * done, 3 when the session is unknown. */
KRCS_API int KFTSession_AddListener(void* session, KRCS_FT_SESSION_LISTENER* listener, void* userData);
/* Removes the session's callback table when it is that table. Synchronous;
 * returns 0, 3 when the session is unknown. */
KRCS_API int KFTSession_RemoveListener(void* session, KRCS_FT_SESSION_LISTENER* listener);
/* Describes a transfer into *info (release with KFTSession_FreeSessionInfo).
 * Synchronous; returns 0 done, 1 no such session or no memory, 3 unknown service. */
KRCS_API int KFTSession_GetSessionInfo(void* session, KRCS_SESSION_INFO** info);
/* Releases a description; without its session the library releases it
 * itself. Synchronous; returns 0, or the session's answer. */
KRCS_API int KFTSession_FreeSessionInfo(void* session, KRCS_SESSION_INFO* info);
/* Copies the transfer's content into *info (release with
 * KFTSession_FreeContentInfo). Synchronous; returns 0, 1 none or no memory, 3 unknown service. */
KRCS_API int KFTSession_GetContentInfo(void* session, KRCS_CONTENT_INFO** info);
/* Releases a content copy; without its session the library releases it
 * itself. Synchronous; returns 0, or the session's answer. */
KRCS_API int KFTSession_FreeContentInfo(void* session, KRCS_CONTENT_INFO* info);

#ifdef __cplusplus
}
#endif

#endif
