/* The image-share service family: a service-level and a per-session
 * interface for sharing an image during a call.
 *
 * Every call is synchronous: it runs on a host thread, waits for the platform
 * task and returns what the task answered; it must not be made from a
 * callback. The texts the session getters return belong to the session: read
 * them before the session ends and do not release them. */
#ifndef KIS_SERVICE_H
#define KIS_SERVICE_H

#include "KRCSRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host's image-share service callback table; the user data given with
 * the table is the first argument, and a NULL slot is skipped. */
typedef struct KRCS_IS_LISTENER {
  /* Never called: the creation returns the handle directly. */
  void (*pServiceCreatedFn)(void* userData, const char* featureTag, KRCS_STATUSCODE status,
                            void* serviceHandle);
  void (*pServiceAvailableFn)(void* userData, KRCS_STATUSCODE status);
  void (*pServiceUnavailableFn)(void* userData, KRCS_STATUSCODE status);
} KRCS_IS_LISTENER;

/* The host's image-share session callback table; every call passes the user
 * data given with the table and the session handle first. */
typedef struct KRCS_IS_SESSION_LISTENER {
  void (*pHandleSessionStartedFn)(void* userData, void* sessionHandle);
  void (*pHandleSessionAbortedFn)(void* userData, void* sessionHandle);
  void (*pHandleSessionTerminatedByRemoteFn)(void* userData, void* sessionHandle);
  void (*pHandleTransferProgressFn)(void* userData, void* sessionHandle, unsigned int bytesDone,
                                    unsigned int fileLength);
  void (*pHandleTransferErrorFn)(void* userData, void* sessionHandle, KRCS_ERROR error);
  void (*pHandleImageSharedFn)(void* userData, void* sessionHandle, const char* fileName);
} KRCS_IS_SESSION_LISTENER;

/* Writes "1.0" and its length 3. Synchronous; returns 0, 5 for a NULL
 * pointer, 3 when the service is unknown. */
KRCS_API int KISService_GetVersion(void* service, char* version, unsigned int* length);
/* Registers a service callback table. Synchronous; returns 0 added, 3 otherwise. */
KRCS_API int KISService_AddListener(void* service, KRCS_IS_LISTENER* listener, void* userData);
/* Removes a service callback table. Synchronous; returns 0 removed, 3 otherwise. */
KRCS_API int KISService_RemoveListener(void* service, KRCS_IS_LISTENER* listener);
/* Prepares an image share with remoteUri; first and second are handed on
 * unread. Synchronous; returns 0. */
KRCS_API int KISService_TransferFile(void* service, const char* first, const char* second,
                                     const char* remoteUri);
/* Not supported by this release: nothing is read or written. Synchronous;
 * returns 1, 3 when the service is unknown. */
KRCS_API int KISService_GetActiveImageShareSessions(void* service, void* first, void* second);
/* Lists the sessions with remoteContact into *list and *count (NULL and 0
 * when none). Synchronous; returns 0, 5 NULL argument, 8 no memory, 3 unknown service. */
KRCS_API int KISService_GetImageShareSessionWithContact(void* service, const char* remoteContact,
                                                        void*** list, unsigned int* count);
/* Releases the list *list points to and clears *list (list is the address
 * given to KISService_GetImageShareSessionWithContact). Synchronous; returns nothing. */
KRCS_API void KISService_FreeSessionList(void* service, void** list, unsigned int count);
/* The session's SIP Call-ID. Synchronous; returns the text, NULL when the
 * session is unknown. */
KRCS_API const char* KISSession_GetSessionID(void* session);
/* The session's remote contact. Synchronous; returns the text, NULL when the
 * session is unknown. */
KRCS_API const char* KISSession_GetRemoteContact(void* session);
/* The session's user-visible state. Synchronous; returns the state, 0 when
 * the session is unknown. */
KRCS_API unsigned int KISSession_GetSessionState(void* session);
/* The image's file name. Synchronous; returns the text, NULL when the
 * session is unknown. */
KRCS_API const char* KISSession_GetFilename(void* session);
/* The image's length in bytes. Synchronous; returns the length, 0 when the
 * session is unknown. */
KRCS_API unsigned int KISSession_GetFilesize(void* session);
/* The image's MIME type. Synchronous; returns the text, NULL when the
 * session is unknown. */
KRCS_API const char* KISSession_GetFileType(void* session);
/* The bytes still to transfer. Synchronous; returns the count, 0 when the
 * session is unknown. */
KRCS_API unsigned int KISSession_GetFilesizeRemaining(void* session);
/* Accepts an incoming share into the default download directory.
 * Synchronous; returns 0, 3 when the session is unknown. */
KRCS_API int KISSession_AcceptSession(void* session);
/* Rejects an incoming share. Synchronous; returns 0, 3 when the session is unknown. */
KRCS_API int KISSession_RejectSession(void* session);
/* Cancels a share. Synchronous; returns 0, 3 when the session is unknown. */
KRCS_API int KISSession_CancelSession(void* session);
/* Makes a table the session's one callback table. Synchronous; returns 0,
 * 3 when the session is unknown. */
KRCS_API int KISSession_AddSessionListener(void* session, KRCS_IS_SESSION_LISTENER* listener,
                                           void* userData);
/* Removes the session's callback table when it is that table. Synchronous;
 * returns 0, 3 when the session is unknown. */
KRCS_API int KISSession_RemoveSessionListener(void* session, KRCS_IS_SESSION_LISTENER* listener);

#ifdef __cplusplus
}
#endif

#endif
