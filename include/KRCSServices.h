/* Creation and destruction of the seven services of the RCS library.
 *
 * The asynchronous creations report their outcome through the creation slot
 * of the host's callback table, on the library's task: capability discovery
 * and configuration through slot 0 with (user data, status, handle); chat
 * and file transfer through slot 0, and standalone messaging through slot 2,
 * with (user data, feature tag, status, handle). Image share and presence
 * return their handle. Every callback table is an array of function
 * pointers; it must stay valid until its service is destroyed. */
#ifndef KRCS_SERVICES_H
#define KRCS_SERVICES_H

#include "KCDService.h"
#include "KConfigService.h"
#include "KPresService.h"
#include "KRCSRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The callback tables of chat, file transfer, image share and messaging. */
typedef struct KRCS_IM_SERVICE_LISTENER KRCS_IM_SERVICE_LISTENER;
typedef struct KRCS_FT_SERVICE_LISTENER KRCS_FT_SERVICE_LISTENER;
typedef struct KRCS_IS_LISTENER KRCS_IS_LISTENER;
typedef struct KRCS_SM_SERVICE_LISTENER KRCS_SM_SERVICE_LISTENER;

/* The creation slot of the chat and file-transfer tables (slot 0) and of the
 * messaging table (slot 2). */
typedef void (*KRCS_TAGGED_SERVICE_CREATED_FN)(void* userData, const char* featureTag,
                                               KRCS_STATUSCODE status, void* handle);

/* Creates the capability-discovery service; the outcome reaches slot 0.
 * Asynchronous; 0 queued, 8 no memory or not posted. */
KRCS_API int KRCSCreateCDService(KRCS_CD_SERVICE_LISTENER* listener, void* userData);
/* Withdraws a capability-discovery handle and the tables added through it.
 * Synchronous; returns nothing. */
KRCS_API void KRCSDestroyCDService(void* handle);
/* Creates a chat service for the feature tag; the outcome reaches slot 0.
 * Asynchronous; 0 queued, 1 NULL or empty tag, NULL table, no memory or not posted. */
KRCS_API int KRCSCreateIMService(char* featureTag, KRCS_IM_SERVICE_LISTENER* listener, void* userData);
/* Deletes a chat service with its sessions (no callback follows).
 * Synchronous; returns nothing. */
KRCS_API void KRCSDestroyIMService(void* handle);
/* Creates a file-transfer service for the feature tag; the outcome reaches
 * slot 0. Asynchronous; 0 queued, 5 NULL tag or table, 8 no memory or not posted. */
KRCS_API int KRCSCreateFTService(char* featureTag, KRCS_FT_SERVICE_LISTENER* listener, void* userData);
/* Deletes a file-transfer service with its sessions.
 * Synchronous; returns nothing. */
KRCS_API void KRCSDestroyFTService(void* handle);
/* Creates an image-share service for the feature tag.
 * Synchronous; returns the service handle, or NULL. */
KRCS_API void* KRCSCreateISService(char* featureTag, KRCS_IS_LISTENER* listener, void* userData);
/* Deletes an image-share service with its sessions.
 * Synchronous; returns nothing. */
KRCS_API void KRCSDestroyISService(void* handle);
/* Creates a messaging service (a NULL tag: short-code messaging); the
 * outcome reaches slot 2. Asynchronous; 0 queued, 5 NULL table, 8 no memory
 * or not posted. */
KRCS_API int KRCSCreateSMService(char* featureTag, KRCS_SM_SERVICE_LISTENER* listener, void* userData);
/* Deletes a messaging service with its transfers.
 * Synchronous; returns nothing. */
KRCS_API void KRCSDestroySMService(void* handle);
/* Creates the configuration service; the outcome reaches slot 0.
 * Asynchronous; 0 queued, 8 no memory or not posted. */
KRCS_API int KRCSCreateConfigService(KRCS_CONFIG_SERVICE_LISTENER* listener, void* userData);
/* Withdraws a configuration handle and the tables added through it.
 * Synchronous; returns nothing. */
KRCS_API void KRCSDestroyConfigService(void* handle);
/* Creates a presence service handle and registers the table.
 * Synchronous; returns the handle, or NULL. */
KRCS_API KRCS_PRES_SERVICE_HANDLE KRCSCreatePresService(KRCS_PRES_LISTENER* listener, void* userData);
/* Withdraws a presence handle and the tables added through it.
 * Synchronous; returns nothing. */
KRCS_API void KRCSDestroyPresService(void* handle);

#ifdef __cplusplus
}
#endif

#endif
