/* The configuration service: the host follows the RCS autoconfiguration,
 * reads provisioned parameter groups, sets the disposition-notification
 * policy and answers a configuration offered with a user message. Every call
 * is synchronous. */
#ifndef KCONFIG_SERVICE_H
#define KCONFIG_SERVICE_H

#include <stdint.h>

#include "KRCSConfigTypes.h"
#include "KRCSRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A configuration service handle; NULL names no service. */
typedef void* KRCS_CONFIG_SERVICE_HANDLE;

/* A success response of the configuration server; valid during the call. */
typedef struct KRCS_CONFIG_SUCCESS_MSG {
  int32_t iValidity;
  char arrVersion[16]; /* decimal, or "-1" when negative */
  char arrTitle[80];
  char arrMessage[5120];
  uint8_t bAcceptBtn;
  uint8_t bRejectBtn;
} KRCS_CONFIG_SUCCESS_MSG;

/* A failure response of the configuration server; valid during the call. */
typedef struct KRCS_CONFIG_FAILURE_MSG {
  int32_t iResponseCode;
  char arrText[255];
} KRCS_CONFIG_FAILURE_MSG;

/* The host's callback table; the user data given with the table comes back
 * first. Every callback runs on the library's task. The table must stay
 * valid until it is removed or its service destroyed. */
typedef struct KRCS_CONFIG_SERVICE_LISTENER {
  void (*pServiceCreatedFn)(void* userData, KRCS_STATUSCODE status, KRCS_CONFIG_SERVICE_HANDLE handle);
  void (*pRequestSentFn)(void* userData);
  /* msg is NULL when the received document carries no user message. */
  void (*pSuccessResponseRecdFn)(void* userData, KRCS_CONFIG_SUCCESS_MSG* msg);
  void (*pFailureResponseRecdFn)(void* userData, KRCS_CONFIG_FAILURE_MSG* msg);
  void (*pConfigSettingsUpdatedFn)(void* userData);
} KRCS_CONFIG_SERVICE_LISTENER;

/* Writes "1.0" into version (at most 16 bytes with the terminator).
 * Synchronous; 0, 5 for a NULL buffer, 3 for an unknown handle, 1 no memory. */
KRCS_API int KConfigService_GetVersion(KRCS_CONFIG_SERVICE_HANDLE handle, char* version,
                                       unsigned int* length);
/* Registers a callback table (no callback follows at once).
 * Synchronous; 0 added, 3 unknown handle or no memory left, 1 no memory. */
KRCS_API int KConfigService_AddListener(KRCS_CONFIG_SERVICE_HANDLE handle,
                                        KRCS_CONFIG_SERVICE_LISTENER* listener, void* userData);
/* Withdraws a callback table.
 * Synchronous; 0 removed, 3 unknown handle or table not registered, 1 no memory. */
KRCS_API int KConfigService_RemoveListener(KRCS_CONFIG_SERVICE_HANDLE handle,
                                           KRCS_CONFIG_SERVICE_LISTENER* listener);
/* Copies one provisioned parameter group into the host's buffer.
 * Synchronous; the manager's result (0 copied), 3 unknown handle, 1 no memory. */
KRCS_API int KConfigService_GetXMLConfigGroupValue(KRCS_CONFIG_SERVICE_HANDLE handle,
                                                   zuAutoConfigParamTypes type, void* buffer, int length);
/* Sets the disposition-notification policy of chat and messaging.
 * Synchronous; 0 stored, 3 unknown handle, 1 no memory. */
KRCS_API int KConfigService_SetDispositionConfig(KRCS_CONFIG_SERVICE_HANDLE handle,
                                                 KRCS_DISPOSITION_CONFIG config);
/* The user's answer (1 accept, 0 reject) to an offered configuration.
 * Synchronous; the manager's result, 3 unknown handle, 1 no memory. */
KRCS_API int KConfigService_AcceptEvent(KRCS_CONFIG_SERVICE_HANDLE handle, unsigned char accepted);

#ifdef __cplusplus
}
#endif

#endif
