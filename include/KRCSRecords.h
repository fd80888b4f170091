/* Records passed between the host and the RCS library: participants, the
 * CPM identifier headers, contents, files, the creation data and description
 * of chat and file-transfer sessions, and the records handed to the host's
 * chat, file-transfer and messaging callbacks.
 *
 * Ownership: every string field is a NUL-terminated text in a block of its
 * own (NULL means absent); a record another record points to is a block of
 * its own, an embedded record (sIDHeaderInfo) is part of its owner. The owner
 * of a record owns every block it points to. What the host passes in is
 * copied before the call returns; what the library hands to a callback is
 * valid only during the call; what a Get call returns belongs to the host
 * until it passes it to the matching Free call. */
#ifndef KRCS_RECORDS_H
#define KRCS_RECORDS_H

#include <stdint.h>

#ifndef KRCS_API
#define KRCS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status values of the exported interface. */
typedef enum KRCS_STATUSCODE {
  KRCS_SUCCESS = 0,
  KRCS_FAILURE = 1,
  KRCS_OBJECT_NOT_FOUND = 3,
  KRCS_INVALID_ARGUMENT = 5,
  KRCS_OUT_OF_MEMORY = 8, /* also: the command could not be posted */
  KRCS_NOT_SUPPORTED = 10,
  KRCS_NO_CACHED_RECORD = 11,
  KRCS_SERVICE_NOT_REGISTERED = 12,
  KRCS_CAPABILITIES_UNCHANGED = 14
} KRCS_STATUSCODE;

/* The disposition notifications a message asks for. */
typedef enum KRCS_DN_REQ {
  KRCS_DN_REQ_NONE = 1,
  KRCS_DN_REQ_DELIVERY = 2,
  KRCS_DN_REQ_DISPLAY = 3,
  KRCS_DN_REQ_DELIVERY_AND_DISPLAY = 4
} KRCS_DN_REQ;

/* One member of a chat; used in arrays with a separate count. */
typedef struct KRCS_PARTICIPANT {
  char* pURI;                /* SIP or tel URI */
  char* pDisplayName;        /* may be NULL */
  uint32_t participantState; /* as the filling service reports it */
} KRCS_PARTICIPANT;

/* The CPM identifier headers of a conversation. */
typedef struct KRCS_ID_HEADER_INFO {
  char* pConversationID;
  char* pContributionID;
  char* pInReplyToContributionID;
} KRCS_ID_HEADER_INFO;

/* An inline content: a file icon or a message held in memory. */
typedef struct KRCS_CONTENT {
  char* pContentDescription;
  char* pContentType; /* MIME type */
  uint32_t iContentLen; /* bytes in pByteArrayBuffer */
  uint8_t* pByteArrayBuffer; /* any byte values; not NUL-terminated */
} KRCS_CONTENT;

/* A file to send or being received. */
typedef struct KRCS_FILE {
  char* pFileName;
  char* pFilePath; /* directory or full path */
  char* pContentType;
  char* pDateTime;
  char* pTransferID;
  char* pFileHash;
  uint32_t iStartOffset; /* resume point: 0 for a whole file */
} KRCS_FILE;

typedef enum KRCS_CONTENT_TYPE {
  KRCS_CONTENT_TYPE_TEXT = 0,
  KRCS_CONTENT_TYPE_FILE = 1,
  KRCS_CONTENT_TYPE_FILE_AND_ICON = 2,
  KRCS_CONTENT_TYPE_BUFFER = 3
} KRCS_CONTENT_TYPE;

/* What a message or transfer carries. */
typedef struct KRCS_CONTENT_INFO {
  uint32_t eContentType; /* KRCS_CONTENT_TYPE */
  char* pTextMsg;        /* the text of a text content */
  KRCS_CONTENT* pContent; /* the inline content, or the icon of a file */
  KRCS_FILE* pFileInfo;   /* the file of the file types */
  uint32_t iTotalSize;
  uint32_t iTotalSizeRemaining;
} KRCS_CONTENT_INFO;

typedef enum KRCS_SESSION_TYPE {
  KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT = 1,
  KRCS_SESSION_TYPE_GROUP_CHAT = 2,
  /* an incoming group chat, or a one-to-one chat upgraded to a group */
  KRCS_SESSION_TYPE_GROUP_CHAT_EXTEND = 3,
  KRCS_SESSION_TYPE_GROUP_CHAT_REJOIN = 4,
  KRCS_SESSION_TYPE_FT_SEND = 5,
  KRCS_SESSION_TYPE_FT_RECEIVE = 6,
  KRCS_SESSION_TYPE_GROUP_FT_SEND = 7,
  KRCS_SESSION_TYPE_GROUP_FT_RECEIVE = 8
} KRCS_SESSION_TYPE;

/* What the host gives to create a chat or a file transfer. */
typedef struct KRCS_SESSION_CREATION_INFO {
  uint32_t eSessionType; /* KRCS_SESSION_TYPE */
  KRCS_PARTICIPANT* pParticipantList;
  uint32_t iParticipantListLen;
  char* pSubject;
  KRCS_ID_HEADER_INFO sIDHeaderInfo; /* may all be NULL */
  char* pGroupName;          /* group chat types 2 and 3 */
  char* pConferenceFocusURI; /* rejoin, type 4 */
} KRCS_SESSION_CREATION_INFO;

/* The description of a running session. */
typedef struct KRCS_SESSION_INFO {
  void* pSessionHandle;
  uint32_t eSessionState; /* as the filling service reports it */
  uint32_t eSessionType;  /* KRCS_SESSION_TYPE */
  uint8_t bIsOutgoingSession;
  uint8_t bIsSessionStoreAndForward;
  uint8_t bIsDeliveryReportEnabled;
  uint8_t bIsFtSupported;
  uint8_t bIsFtThumbSupported;
  uint8_t bIsFtStAndFwSupported;
  uint8_t bIsFtHttpSupported;
  uint8_t bIsGeoPushSupported;
  KRCS_ID_HEADER_INFO sIDHeaderInfo;
  char* pSubject;
  char* pGroupName;
  char* pConferenceFocusURI;
  KRCS_PARTICIPANT* pParticipantList;
  uint32_t iParticipantListLen;
} KRCS_SESSION_INFO;

/* Identifies one message for delivery and display notifications. */
typedef struct KRCS_IMDN_REQ_INFO {
  char* pMsgID;    /* CPIM imdn.Message-ID */
  char* pDateTime; /* the message's DateTime */
  uint32_t eDNReq; /* KRCS_DN_REQ the sender asked for (0 when none) */
} KRCS_IMDN_REQ_INFO;

/* Which asynchronous request a KRCS_REQ_STATUS reports on. */
typedef enum KRCS_REQ_ID {
  KRCS_REQ_ID_IM_ACCEPT = 0,
  KRCS_REQ_ID_IM_REJECT = 1,
  KRCS_REQ_ID_IM_CANCEL = 2,
  KRCS_REQ_ID_IM_ADD_PARTICIPANTS = 3,
  KRCS_REQ_ID_IM_SEND_TEXT = 4,
  KRCS_REQ_ID_IM_SEND_MM = 5,
  KRCS_REQ_ID_IM_IS_COMPOSING = 6,
  KRCS_REQ_ID_IM_DISPLAY_STATUS = 7,
  KRCS_REQ_ID_IM_CLOSE = 8,
  KRCS_REQ_ID_FT_ACCEPT = 9,
  KRCS_REQ_ID_FT_REJECT = 10,
  KRCS_REQ_ID_FT_CANCEL = 11,
  KRCS_REQ_ID_SM_SEND_MESSAGE = 12,
  KRCS_REQ_ID_SM_SEND_DISPLAY_NOTIFICATION = 13
} KRCS_REQ_ID;

/* The service that answers a request (KRCS_REQ_STATUS.iMode). */
typedef enum KRCS_REQ_MODE {
  KRCS_REQ_MODE_CPM_CHAT = 0,
  KRCS_REQ_MODE_PAGER_MESSAGE = 1,
  KRCS_REQ_MODE_LARGE_MESSAGE = 2,
  KRCS_REQ_MODE_SIMPLE_IM_CHAT = 3,
  KRCS_REQ_MODE_FILE_TRANSFER = 4
} KRCS_REQ_MODE;

/* The outcome of one asynchronous request. */
typedef struct KRCS_REQ_STATUS {
  uint32_t eRequestId;  /* KRCS_REQ_ID */
  uint32_t eStatusCode; /* KRCS_STATUSCODE, 0 success */
  KRCS_ID_HEADER_INFO* pIDHeaderInfo; /* may be NULL */
  uint32_t iMode;       /* KRCS_REQ_MODE */
  KRCS_IMDN_REQ_INFO* pIMDNReqInfo; /* may be NULL */
  uint32_t iReserved;   /* always 0 */
  void* pRequestUserData; /* as the host passed it with the request */
} KRCS_REQ_STATUS;

/* A received IMDN result, or that a chat message left the device. */
typedef enum KRCS_DELIVERY_STATUS {
  KRCS_DS_DELIVERED = 1,
  KRCS_DS_DELIVERY_FAILED = 2,
  KRCS_DS_DELIVERY_FORBIDDEN = 3,
  KRCS_DS_DELIVERY_ERROR = 4,
  KRCS_DS_DISPLAYED = 5,
  KRCS_DS_DISPLAY_FORBIDDEN = 6,
  KRCS_DS_DISPLAY_ERROR = 7, /* display failed or error */
  KRCS_DS_SENT = 8
} KRCS_DELIVERY_STATUS;

/* One received delivery or display notification; used in arrays. */
typedef struct KRCS_DELIVERY_STATUS_INFO {
  char* pMsgID;
  char* pRecipientURI; /* the party that sent the notification */
  char* pDateTime;
  uint32_t eMsgStatus; /* KRCS_DELIVERY_STATUS */
} KRCS_DELIVERY_STATUS_INFO;

/* The remote party of an incoming chat session or standalone message. */
typedef struct KRCS_INCOMING_CONTACT_INFO {
  char* pReferredBy;
  char* pAssertedIdentity;
  char* pFrom;
  char* pIMDNRecordRoute;
  char* pDeviceID;
  char* pOriginalTo; /* not filled by chat and messaging */
} KRCS_INCOMING_CONTACT_INFO;

/* One received chat message; the session releases it when the callback
 * returns. */
typedef struct KRCS_INCOMING_MESSAGE {
  char* pRemoteContact; /* CPIM From */
  void* pReserved1;     /* left empty */
  void* pReserved2;     /* left empty */
  KRCS_CONTENT_INFO* pContent;
  KRCS_IMDN_REQ_INFO* pIMDNReqInfo;
} KRCS_INCOMING_MESSAGE;

/* An error code passed by value to the error callbacks. */
typedef uint32_t KRCS_ERROR;

/* The disposition-notification policy, passed by value. */
typedef struct KRCS_DISPOSITION_CONFIG {
  uint8_t bRequestDeliveryNotification;
  uint8_t bRequestDisplayNotification;
  uint8_t bSendDeliveryNotification;
  uint8_t bSendDisplayNotification;
} KRCS_DISPOSITION_CONFIG;

#ifdef __cplusplus
}
#endif

#endif
