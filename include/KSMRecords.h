/* Records of the standalone-messaging service, and the copy and release
 * functions that carry them onto the platform task.
 *
 * Ownership: as for the other interface records, every string is a block of
 * its own allocated with __malloc/__strdup and released with __free, and the
 * owner of a record owns every block it points to. The copies are made on
 * the host thread of the exported call and released on the task after the
 * handler. */
#ifndef KSM_RECORDS_H
#define KSM_RECORDS_H

#include <stdint.h>

#include "KRCSRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a recipient is addressed. */
typedef enum KRCS_COPY_CONTROL {
  KRCS_COPY_CONTROL_TO = 1,
  KRCS_COPY_CONTROL_CC = 2,
  KRCS_COPY_CONTROL_BCC = 3
} KRCS_COPY_CONTROL;

/* One recipient of a standalone message. */
typedef struct KRCS_RECIPIENT_INFO {
  char* pContactURI;
  char* pDisplayName;
  uint32_t eCopyControl; /* KRCS_COPY_CONTROL */
} KRCS_RECIPIENT_INFO;

/* An outgoing (or, inside KRCS_SM_INCOMING_MSG_INFO, a received) standalone
 * message. */
typedef struct KRCS_SM_MESSAGE_INFO {
  char* pReqURI;     /* the recipient, or the list server for several */
  char* pReplyToURI; /* sent as the Reply-To header */
  KRCS_RECIPIENT_INFO* pRecipientList;
  uint32_t iRecipientCount;
  char* pResourceListName;
  KRCS_ID_HEADER_INFO* pIDHeaderInfo;
  KRCS_CONTENT_INFO* pContent;
  uint32_t iExpires; /* seconds, 0 none */
  uint32_t eDNReq;   /* KRCS_DN_REQ */
} KRCS_SM_MESSAGE_INFO;

/* A received standalone message, valid during the callback that carries it. */
typedef struct KRCS_SM_INCOMING_MSG_INFO {
  KRCS_SM_MESSAGE_INFO* pMsgInfo;
  char* pMsgID;
  char* pDateTime;
  KRCS_INCOMING_CONTACT_INFO* pContactInfo; /* the sender */
} KRCS_SM_INCOMING_MSG_INFO;

/* The received message for which a display notification is to be sent. */
typedef struct KRCS_SM_NOTIFICATION_MESSAGE_INFO {
  char* pRemoteContact; /* the sender of the message, who gets the notification */
  char* pMsgID;
  char* pDateTime;
  KRCS_ID_HEADER_INFO sIDHeaderInfo;
  uint32_t iExpires; /* the expiry of the notification message */
  char* pImdnRecordRoute;
  char* pOriginalTo;
} KRCS_SM_NOTIFICATION_MESSAGE_INFO;

/* Deep-copies src (recipients, headers and content included) into dest, a
 * zero-filled record of the caller's. Returns 1; 0 for a NULL argument or
 * no memory, when dest is left zero-filled and holds nothing. */
KRCS_API int sm_copy_message_info(KRCS_SM_MESSAGE_INFO* dest, const KRCS_SM_MESSAGE_INFO* src);
/* Deep-copies a content (text, inline content with its bytes, file) into dest,
 * a zero-filled record; an inline content without a type gets "text/plain".
 * Returns 1; 0 for a NULL argument or no memory, when dest is left zero-filled. */
KRCS_API int sm_copy_content_struct(KRCS_CONTENT_INFO* dest, const KRCS_CONTENT_INFO* src);
/* Copies the strings and iExpires of src into dest, a zero-filled record.
 * Returns 1; 0 for a NULL argument or no memory, when dest is left zero-filled. */
KRCS_API int sm_copy_notification_message_info(KRCS_SM_NOTIFICATION_MESSAGE_INFO* dest,
                                               const KRCS_SM_NOTIFICATION_MESSAGE_INFO* src);
/* Releases a message record with everything it points to, the record
 * included; NULL is accepted. Returns nothing. */
KRCS_API void sm_clean_message_info(KRCS_SM_MESSAGE_INFO* info);
/* Releases a content record with its inline content, file and text, the
 * record included; NULL is accepted. Returns nothing. */
KRCS_API void sm_clean_content_struct(KRCS_CONTENT_INFO* info);
/* Releases a notification record's eight strings and the record; NULL is
 * accepted. Returns nothing. */
KRCS_API void sm_clean_notification_message_info(KRCS_SM_NOTIFICATION_MESSAGE_INFO* info);

#ifdef __cplusplus
}
#endif

#endif
