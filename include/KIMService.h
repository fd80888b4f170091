/* The chat service family: listen to a chat service, open one-to-one and
 * group chats, list and describe them, answer incoming ones, add
 * participants, and send texts, multimedia contents, is-composing
 * indications and display notifications.
 *
 * Every call runs on a host thread and carries its work onto the platform
 * task; the callbacks run on that task and must not make synchronous calls of
 * the library. Every failure of this family answers 1 (KRCS_FAILURE). What a
 * callback receives is valid only during the call. */
#ifndef KIM_SERVICE_H
#define KIM_SERVICE_H

#include "KRCSRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a chat replacing an earlier one carries over from it. */
typedef struct KRCS_PREVIOUS_IMSESSION_DATA {
  char* pPrevContributionID;
  char* pPrevConversationID;
  char* pPrevRemoteContact;
} KRCS_PREVIOUS_IMSESSION_DATA;

/* The host's chat service callback table; the user data given with the table
 * is always the first argument, and a NULL slot is skipped. The library keeps
 * the host's pointer: the table must stay valid until it is removed. */
typedef struct KRCS_IM_SERVICE_LISTENER {
  /* The outcome of the service creation: status 0 or 1, the handle or NULL. */
  void (*pServiceCreatedFn)(void* userData, const char* featureTag, KRCS_STATUSCODE status,
                            void* serviceHandle);
  void (*pServiceAvailableFn)(void* userData, KRCS_STATUSCODE status);
  void (*pServiceUnavailableFn)(void* userData, KRCS_STATUSCODE status);
  /* An incoming chat waits for KIMSession_Accept or KIMSession_Reject. */
  void (*pHandleIncomingSessionFn)(void* userData, KRCS_SESSION_INFO* session,
                                   KRCS_INCOMING_CONTACT_INFO* contact, const char* firstMessageId,
                                   KRCS_CONTENT_INFO* firstMessage);
  /* A new session from the same contact takes the place of an existing one. */
  void (*pHandleSessionReplacedFn)(void* userData, void* oldSessionHandle, KRCS_SESSION_INFO* session);
  /* The outcome of KIMService_CreateSession. */
  void (*pUpdateSessionHandleFn)(void* userData, KRCS_STATUSCODE status, void* sessionHandle,
                                 const char* messageId, void* requestUserData);
  /* A notification that arrived outside any session. */
  void (*pHandleMessageDeliveryStatusFn)(void* userData, KRCS_DELIVERY_STATUS_INFO* status);
} KRCS_IM_SERVICE_LISTENER;

/* The host's chat session callback table; every call passes the session
 * handle and the user data given with the table first. */
typedef struct KRCS_IM_SESSION_LISTENER {
  void (*pHandleSessionEstablishFn)(void* sessionHandle, void* userData);
  void (*pHandleSessionCanceledFn)(void* sessionHandle, void* userData);
  void (*pHandleSessionClosed)(void* sessionHandle, void* userData);
  void (*pReserved3)(void* sessionHandle, void* userData); /* never called */
  /* The message is released by the session when the callback returns. */
  void (*pHandleMessageReceivedFn)(void* sessionHandle, void* userData, KRCS_INCOMING_MESSAGE* message);
  /* reserved is always 0. */
  void (*pHandleIMErrorFn)(void* sessionHandle, void* userData, unsigned int reserved,
                           unsigned int code, const char* text);
  void (*pHandleConferenceEventFn)(void* sessionHandle, void* userData, KRCS_PARTICIPANT* participants,
                                   unsigned int count);
  void (*pHandleMessageDeliveryStatusFn)(void* sessionHandle, void* userData,
                                         KRCS_DELIVERY_STATUS_INFO* status);
  void (*pHandleInterruptionFn)(void* sessionHandle, void* userData); /* never called */
  /* active is 0 or 1. */
  void (*pHandleIsComposingEventFn)(void* sessionHandle, void* userData, const char* sender,
                                    unsigned int active);
  void (*pReserved10)(void* sessionHandle, void* userData); /* never called */
  /* The outcome of an asynchronous session call, with its request user data. */
  void (*pHandleSessionReqStatusFn)(void* sessionHandle, void* userData, KRCS_REQ_STATUS* status);
} KRCS_IM_SESSION_LISTENER;

/* The version query of the chat service: nothing is written to the buffer.
 * Synchronous; returns 1. */
KRCS_API int KIMService_GetVersion(void* service, char* version, unsigned int* length);
/* Registers a service callback table; it hears available or unavailable at
 * once. Synchronous; returns 0 added, 1 otherwise. */
KRCS_API int KIMService_AddListener(void* service, KRCS_IM_SERVICE_LISTENER* listener, void* userData);
/* Removes a service callback table. Synchronous; returns 0 removed, 1 otherwise. */
KRCS_API int KIMService_RemoveListener(void* service, KRCS_IM_SERVICE_LISTENER* listener);
/* Opens a chat; the creation record and the first message (NULL allowed) are
 * copied. Asynchronous; returns 0 queued (outcome through pUpdateSessionHandleFn), 1 refused. */
KRCS_API int KIMService_CreateSession(void* service, KRCS_IM_SESSION_LISTENER* listener, void* userData,
                                      const KRCS_SESSION_CREATION_INFO* info,
                                      const KRCS_CONTENT_INFO* firstMessage, void* requestUserData);
/* Lists the service's chats (with remoteContact) into *list and *count.
 * Synchronous; returns the service's answer, 1 when the service is unknown. */
KRCS_API int KIMService_GetActiveSessions(void* service, void*** list, unsigned int* count,
                                          const char* remoteContact);
/* Releases a list made by KIMService_GetActiveSessions. Synchronous; returns
 * 0 once done, 1 when it could not be carried to the task. */
KRCS_API int KIMService_FreeSessionList(void* service, void** list, unsigned int count);
/* Closes a chat. Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KIMSession_CloseSession(void* session, void* requestUserData);
/* Makes a table the session's one callback table. Synchronous; returns 0
 * done, 1 when the session is unknown or the table refused. */
KRCS_API int KIMSession_AddListener(void* session, KRCS_IM_SESSION_LISTENER* listener, void* userData);
/* Removes the session's callback table. Synchronous; returns 0 removed, 1 otherwise. */
KRCS_API int KIMSession_RemoveListener(void* session, KRCS_IM_SESSION_LISTENER* listener);
/* Accepts an incoming chat. Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KIMSession_Accept(void* session, void* requestUserData);
/* Rejects an incoming chat. Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KIMSession_Reject(void* session, void* requestUserData);
/* Cancels an outgoing chat not yet answered. Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KIMSession_Cancel(void* session, void* requestUserData);
/* Describes a chat into *info (release with KIMSession_FreeSessionInfo).
 * Synchronous; returns 0 done, 1 otherwise. */
KRCS_API int KIMSession_GetSessionInfo(void* session, KRCS_SESSION_INFO** info);
/* Releases a description made by KIMSession_GetSessionInfo. Synchronous;
 * returns the session's answer, 1 when the session is unknown. */
KRCS_API int KIMSession_FreeSessionInfo(void* session, KRCS_SESSION_INFO* info);
/* Adds participants (copied; each needs a URI) to a chat. Asynchronous;
 * returns 0 queued, 1 refused. */
KRCS_API int KIMSession_AddParticipants(void* session, const KRCS_PARTICIPANT* participants,
                                        unsigned int count);
/* Sends a text (copied) with the notifications asked for. Asynchronous;
 * returns 0 queued, 1 refused (also for a NULL text). */
KRCS_API int KIMSession_SendTextMessage(void* session, const char* text, KRCS_DN_REQ request,
                                        void* requestUserData);
/* Sends a multimedia content (copied; NULL allowed); reserved is not used.
 * Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KIMSession_SendMMMessage(void* session, const KRCS_CONTENT_INFO* content,
                                      unsigned int reserved, void* requestUserData);
/* Sends an is-composing indication (isComposing 0 or 1). Asynchronous;
 * returns 0 queued, 1 refused. */
KRCS_API int KIMSession_SetIsComposingStatus(void* session, unsigned char isComposing,
                                             void* requestUserData);
/* Sends a display notification for a received message (id copied, NULL
 * allowed). Asynchronous; returns 0 queued, 1 refused. */
KRCS_API int KIMSession_SendDisplayStatus(void* session, const char* messageId, void* requestUserData);

#ifdef __cplusplus
}
#endif

#endif
