/* The standalone-messaging service family: register for messaging events,
 * send a standalone message or a display notification, and answer the
 * large-message invitations the service announces.
 *
 * Every call runs on a host thread and carries its work onto the platform
 * task; the listener callbacks run on that task and must not make
 * synchronous calls of the library. Every failure of this family on the host
 * side answers 1 (KRCS_FAILURE). The service handle is the one reported when
 * the service was created. */
#ifndef KSM_SERVICE_H
#define KSM_SERVICE_H

#include "KRCSRecords.h"
#include "KSMRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host's messaging callback table. The host's user data is always the
 * first argument; a NULL slot is skipped. The table stays the host's and must
 * stay valid while it is registered. Transaction ids are the ones the host
 * passes back to KSMService_AcceptInvitation and its kin. */
typedef struct KRCS_SM_SERVICE_LISTENER {
  void (*ServiceAvailable)(void* userData, KRCS_STATUSCODE status);
  void (*ServiceUnavailable)(void* userData, KRCS_STATUSCODE status);
  /* The outcome of the service creation. */
  void (*HandleServiceCreated)(void* userData, const char* featureTag, KRCS_STATUSCODE status,
                               void* serviceHandle);
  void (*HandleIncomingMessage)(void* userData, KRCS_SM_INCOMING_MSG_INFO* message);
  void (*HandleSmResponseSuccess)(void* userData, unsigned int requestId, KRCS_IMDN_REQ_INFO* imdn);
  void (*HandleSmError)(void* userData, unsigned int requestId, KRCS_ERROR error, const char* text);
  void (*HandleDispositionStatus)(void* userData, const KRCS_DELIVERY_STATUS_INFO* list,
                                  unsigned int count);
  void (*HandleInvitationCancelled)(void* userData, unsigned int transactionId);
  void (*HandleIncomingInvitation)(void* userData, unsigned int transactionId,
                                   KRCS_SM_INCOMING_MSG_INFO* message);
  void (*HandleTransferStarted)(void* userData, unsigned int transactionId);
  void (*HandleTransferTerminatedByRemote)(void* userData, unsigned int transactionId);
  void (*HandleTransferProgress)(void* userData, unsigned int transactionId,
                                 const KRCS_CONTENT_INFO* content);
  void (*HandleReceiveSuccess)(void* userData, unsigned int transactionId,
                               KRCS_SM_INCOMING_MSG_INFO* message);
  void (*HandleServiceReqStatus)(void* userData, unsigned int requestId, const KRCS_REQ_STATUS* status);
} KRCS_SM_SERVICE_LISTENER;

/* The version query of the messaging service: nothing is written to the
 * buffer. Synchronous; returns 1. */
KRCS_API int KSMService_GetVersion(void* service, char* version, unsigned int* length);
/* Registers a callback table; it hears ServiceAvailable or ServiceUnavailable
 * at once. Synchronous; returns 0 added, 1 otherwise. */
KRCS_API int KSMService_AddListener(void* service, KRCS_SM_SERVICE_LISTENER* listener, void* userData);
/* Removes a registered callback table. Synchronous; returns 0 removed, 1 when
 * the service or the table is unknown. */
KRCS_API int KSMService_RemoveListener(void* service, KRCS_SM_SERVICE_LISTENER* listener);
/* Sends a standalone message (copied whole before the call returns).
 * Asynchronous; returns 0 queued (outcome through HandleServiceReqStatus), 1 refused. */
KRCS_API int KSMService_SendStandaloneMessage(void* service, const KRCS_SM_MESSAGE_INFO* message,
                                              void* requestUserData);
/* Sends a display notification for a received message (copied).
 * Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KSMService_SendDisplayNotification(void* service,
                                                const KRCS_SM_NOTIFICATION_MESSAGE_INFO* info,
                                                void* requestUserData);
/* Accepts the incoming large-message invitation of a transaction id.
 * Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KSMService_AcceptInvitation(void* service, unsigned int transactionId, void* requestUserData);
/* Rejects the incoming large-message invitation of a transaction id.
 * Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KSMService_RejectInvitation(void* service, unsigned int transactionId, void* requestUserData);
/* Cancels the outgoing large-message invitation of a transaction id.
 * Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KSMService_CancelInvitation(void* service, unsigned int transactionId, void* requestUserData);

#ifdef __cplusplus
}
#endif

#endif
