/* The capability-discovery service: the host registers for capability
 * events, sets and reads its own capabilities and asks for those of its
 * contacts, answered later through its callback table. */
#ifndef KCD_SERVICE_H
#define KCD_SERVICE_H

#include "KRCSCDTypes.h"
#include "KRCSRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A capability-discovery service handle; NULL names no service. */
typedef void* KRCS_CD_SERVICE_HANDLE;

/* The host's callback table; the user data given with the table comes back
 * first. Every callback runs on the library's task. The table must stay
 * valid until it is removed or its service destroyed. */
typedef struct KRCS_CD_SERVICE_LISTENER {
  void (*pServiceCreatedFn)(void* userData, KRCS_STATUSCODE status, KRCS_CD_SERVICE_HANDLE handle);
  void (*pServiceAvailableFn)(void* userData, KRCS_STATUSCODE status);
  void (*pServiceUnavailableFn)(void* userData, KRCS_STATUSCODE status);
  void (*pCdUpdateFn)(void* userData, KRCS_STATUSCODE status, char* remoteUri,
                      KRCS_CD_UPDATE_INFO* info, void* requestUserData);
} KRCS_CD_SERVICE_LISTENER;

/* Writes "1.0" into version (at most 16 bytes with the terminator).
 * Synchronous; 0, 5 for a NULL buffer, 3 for an unknown handle, 1 no memory. */
KRCS_API int KCDService_GetVersion(KRCS_CD_SERVICE_HANDLE handle, char* version, unsigned int* length);
/* Registers a callback table; its availability callback follows at once.
 * Synchronous; 0 added, 3 unknown handle or not added, 1 no memory. */
KRCS_API int KCDService_AddListener(KRCS_CD_SERVICE_HANDLE handle, KRCS_CD_SERVICE_LISTENER* listener,
                                    void* userData);
/* Withdraws a callback table.
 * Synchronous; 0 removed, 3 unknown handle or table not registered, 1 no memory. */
KRCS_API int KCDService_RemoveListener(KRCS_CD_SERVICE_HANDLE handle, KRCS_CD_SERVICE_LISTENER* listener);
/* Sets the device's own capabilities from the record (read during the call).
 * Synchronous; the manager's result, 3 unknown handle, 1 no memory. */
KRCS_API int KCDService_SetMyCdInfo(KRCS_CD_SERVICE_HANDLE handle, KRCSCDINFO* info);
/* Gives the device's own capabilities in a new record, released with
 * KCDService_FreeCdInfo. Synchronous; the manager's result, 3, 1 no memory. */
KRCS_API int KCDService_GetMyCdInfo(KRCS_CD_SERVICE_HANDLE handle, KRCSCDINFO** out);
/* Asks for the capabilities of one contact; the answer reaches pCdUpdateFn.
 * Asynchronous; 0 queued, 8 no memory or not posted, 5 for a URI no hop
 * could route: NULL or empty, a scheme other than sip, sips or tel, no host
 * (sip, sips) or no number (tel), an empty user, unbalanced "<>" or "[]",
 * more than 8192 bytes, or tel in direct mode (with a registrar a tel URI is
 * sent there). A queued request that cannot leave reaches pCdUpdateFn at
 * once with status 1 (12 when not registered) and code 0; a transport error
 * (a port where nobody listens) comes back as code 503. */
KRCS_API int KCDService_RequestCdInfo(KRCS_CD_SERVICE_HANDLE handle, char* contactUri, void* requestUserData);
/* Asks for the capabilities of a list of contacts (NULL and empty entries are
 * skipped). Asynchronous; 0 queued, 5 NULL list or count 0, 1 a contact not
 * copied, 8 no memory or not posted. */
KRCS_API int KCDService_RequestGivenContactsCdInfo(KRCS_CD_SERVICE_HANDLE handle, char** contacts,
                                                   unsigned int count, void* requestUserData);
/* Releases a record that KCDService_GetMyCdInfo gave.
 * Synchronous; the manager's result, 3 unknown handle, 1 no memory. */
KRCS_API int KCDService_FreeCdInfo(KRCS_CD_SERVICE_HANDLE handle, KRCSCDINFO* info);

#ifdef __cplusplus
}
#endif

#endif
