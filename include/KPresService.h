/* The presence service: the host publishes its own capabilities and
 * subscribes to those of one contact or of a list of contacts; results and
 * notifications reach its callback table.
 *
 * Every record handed to a callback, and every string in it, is valid only
 * during the call; the host copies what it keeps. */
#ifndef KPRES_SERVICE_H
#define KPRES_SERVICE_H

#include <stdint.h>

#include "KRCSCDTypes.h"
#include "KRCSRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A presence service handle; NULL names no service. */
typedef void* KRCS_PRES_SERVICE_HANDLE;

/* The own capabilities to publish. The library copies the record whole,
 * with its URI and extension list, before the call returns. */
typedef struct KRCS_PRES_CAP_INFO {
  char* pContactUri;
  uint32_t uReserved; /* passed on to the presence service unchanged */
  KRCSCAPABILITIES stCapabilities;
} KRCS_PRES_CAP_INFO;

/* The host request a command status or SIP response is about. */
typedef enum KRCS_PRES_CMD_ID {
  KRCS_PRES_CMD_PUBLISH_MY_CAP = 0,
  KRCS_PRES_CMD_GET_CONTACT_CAP = 1,
  KRCS_PRES_CMD_GET_CONTACT_LIST_CAP = 2,
  KRCS_PRES_CMD_SET_NEW_FEATURE_TAG = 3
} KRCS_PRES_CMD_ID;

/* The result of one host request. */
typedef struct KRCS_PRES_CMD_STATUS {
  uint32_t eCmdId;      /* KRCS_PRES_CMD_ID */
  uint32_t eStatus;     /* KRCS_STATUSCODE */
  void* pUserData;      /* the request user data */
  uint32_t uRequestId;  /* 0 unless the status is 0 */
} KRCS_PRES_CMD_STATUS;

/* The SIP answer to one request. */
typedef struct KRCS_PRES_SIP_RESPONSE {
  uint32_t eCmdId; /* 0 publication, 1 one contact, 2 list */
  uint32_t uRequestId;
  uint32_t uSipStatusCode; /* 0: overridden, released or not answered */
  char* pReasonPhrase;     /* upper case; may be NULL */
  uint32_t uRetryAfter;    /* seconds, 0 when none */
} KRCS_PRES_SIP_RESPONSE;

/* Why the host is asked to publish. */
typedef enum KRCS_PRES_PUBLISH_TRIGGER_TYPE {
  KRCS_PRES_PUBLISH_TRIGGER_ETAG_EXPIRED = 0,
  KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_DISABLED = 1,
  KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_ENABLED = 2,
  KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_EHRPD = 3,
  KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_HSPAPLUS = 4,
  KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_3G = 5,
  KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_2G = 6,
  KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_IWLAN = 8
} KRCS_PRES_PUBLISH_TRIGGER_TYPE;

typedef enum KRCS_PRES_SUBSCRIPTION_STATE {
  KRCS_PRES_SUBSCRIPTION_ACTIVE = 0,
  KRCS_PRES_SUBSCRIPTION_PENDING = 1,
  KRCS_PRES_SUBSCRIPTION_TERMINATED = 2,
  KRCS_PRES_SUBSCRIPTION_UNKNOWN = 3
} KRCS_PRES_SUBSCRIPTION_STATE;

/* One capability of a contact. */
typedef struct KRCS_PRES_TUPLE_INFO {
  char* pFeatureTag; /* may be NULL */
  char* pContact;
  char* pTimestamp;
} KRCS_PRES_TUPLE_INFO;

/* One resource of a list notification. */
typedef struct KRCS_PRES_RES_INFO {
  char* pResourceUri;
  char* pName;
  char* pInstanceId;
  uint32_t uInstanceState;
  char* pReason;
  char* pPresentity; /* NULL when the resource has no presence document */
  uint32_t uTupleCount;
  KRCS_PRES_TUPLE_INFO* pTuples;
} KRCS_PRES_RES_INFO;

/* The list part of a list notification. */
typedef struct KRCS_PRES_RLMI_INFO {
  char* pListUri;
  uint32_t uVersion;
  uint8_t bFullState;
  char* pListName;
  uint32_t uRequestId;
  uint32_t eSubscriptionState; /* KRCS_PRES_SUBSCRIPTION_STATE */
  uint32_t uExpires;           /* seconds */
  char* pReason;               /* NULL unless the subscription state gave one */
} KRCS_PRES_RLMI_INFO;

/* The service description of a new feature tag (not supported). */
typedef struct KRCS_PRES_SERVICE_INFO KRCS_PRES_SERVICE_INFO;

/* The host's callback table; the user data given with the table comes back
 * first. Every callback runs on the library's task; every slot the service
 * calls must be set. The table must stay valid until it is removed or its
 * service destroyed. */
typedef struct KRCS_PRES_LISTENER {
  void (*GetVersionFn)(void* userData, char* version, unsigned int* length); /* never called */
  void (*ServiceAvailableFn)(void* userData, KRCS_STATUSCODE status);
  void (*ServiceUnavailableFn)(void* userData, KRCS_STATUSCODE status);
  void (*CmdStatusFn)(void* userData, const KRCS_PRES_CMD_STATUS* status);
  void (*PublishTriggerIndFn)(void* userData, KRCS_PRES_PUBLISH_TRIGGER_TYPE type);
  void (*SipResponseReceivedFn)(void* userData, const KRCS_PRES_SIP_RESPONSE* response);
  void (*ContactCapInfoReceivedFn)(void* userData, const char* presentity,
                                   const KRCS_PRES_TUPLE_INFO* tuples, unsigned int tupleCount);
  void (*ContactListCapInfoReceivedFn)(void* userData, const KRCS_PRES_RLMI_INFO* rlmi,
                                       const KRCS_PRES_RES_INFO* resources, unsigned int resourceCount);
} KRCS_PRES_LISTENER;

/* Writes "1.0" into version (at most 16 bytes with the terminator).
 * Synchronous; 0, 5 for a NULL buffer, 3 for an unknown handle, 8 no memory. */
KRCS_API int KPresService_GetVersion(KRCS_PRES_SERVICE_HANDLE handle, char* version, unsigned int* length);
/* Registers a callback table; its availability callback follows at once.
 * Synchronous; 0 added, 3 unknown handle or not added, 8 no memory. */
KRCS_API int KPresService_AddListener(KRCS_PRES_SERVICE_HANDLE handle, KRCS_PRES_LISTENER* listener,
                                      void* userData);
/* Withdraws a callback table.
 * Synchronous; 0 removed, 3 unknown handle or table not registered, 8 no memory. */
KRCS_API int KPresService_RemoveListener(KRCS_PRES_SERVICE_HANDLE handle, KRCS_PRES_LISTENER* listener);
/* Publishes the own capabilities; the outcome reaches CmdStatusFn and
 * SipResponseReceivedFn. Asynchronous; 0 queued, 5 NULL record, 8 no memory
 * or not posted. */
KRCS_API int KPresService_PublishMyCap(KRCS_PRES_SERVICE_HANDLE handle, KRCS_PRES_CAP_INFO* info,
                                       void* requestUserData);
/* Subscribes to the capabilities of one contact; results reach the callback
 * table. Asynchronous; 0 queued, 5 NULL or empty URI, 8 no memory or not posted. */
KRCS_API int KPresService_GetContactCap(KRCS_PRES_SERVICE_HANDLE handle, char* contactUri,
                                        void* requestUserData);
/* Subscribes to a list of contacts (NULL and empty entries are skipped).
 * Asynchronous; 0 queued, 5 NULL list or count 0, 1 a contact not copied,
 * 8 no memory or not posted. */
KRCS_API int KPresService_GetContactListCap(KRCS_PRES_SERVICE_HANDLE handle, char** contacts,
                                            unsigned int count, void* requestUserData);
/* New feature tags are not supported: nothing is posted.
 * Runs on the caller's thread; returns 10. */
KRCS_API int KPresServic_SetNewFeatureTag(KRCS_PRES_SERVICE_HANDLE handle, const char* featureTag,
                                          const KRCS_PRES_SERVICE_INFO* info, void* requestUserData);
/* Switches presence back on after the service disabled itself.
 * Synchronous; 0, 3 for an unknown handle, 8 no memory. */
KRCS_API int KPresService_ReenableService(KRCS_PRES_SERVICE_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif
