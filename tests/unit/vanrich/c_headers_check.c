/* The public record headers must compile as C11 and be usable from C. */
#include <stddef.h>
#include <string.h>

#include "KRCSCommonUtils.h"
#include "KRCSRecords.h"
#include "KSMRecords.h"
#include "zu_mem.h"

int main(void) {
  char uri[] = "sip:alice@example.com";
  KRCS_PARTICIPANT participant = {uri, NULL, 1u};
  KRCS_SESSION_CREATION_INFO creation;
  memset(&creation, 0, sizeof creation);
  creation.eSessionType = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT;
  creation.pParticipantList = &participant;
  creation.iParticipantListLen = 1;

  KRCS_SESSION_CREATION_INFO* copy = KRCS_CopySessionCreationInfo(&creation);
  if (copy == NULL || strcmp(copy->pParticipantList[0].pURI, uri) != 0) return 1;
  KRCS_FreeSessionCreationInfo(copy);

  char id[16];
  if (KRCS_GenerateRandomId(id, 0) != 1 || strlen(id) != 15) return 2;

  char* bare = KRCS_RemoveAngularBrackets("<sip:bob@example.com>;tag=1");
  int differs = bare == NULL || strcmp(bare, "sip:bob@example.com") != 0;
  __free(bare);
  if (differs) return 3;

  KRCS_SM_NOTIFICATION_MESSAGE_INFO note;
  memset(&note, 0, sizeof note);
  note.pMsgID = id;
  KRCS_SM_NOTIFICATION_MESSAGE_INFO* held = (KRCS_SM_NOTIFICATION_MESSAGE_INFO*)__malloc(sizeof *held);
  if (held == NULL) return 4;
  memset(held, 0, sizeof *held);
  if (sm_copy_notification_message_info(held, &note) != 1) return 5;
  sm_clean_notification_message_info(held);

  KRCS_STATUSCODE status = KRCS_SUCCESS;
  KRCS_REQ_STATUS req = {KRCS_REQ_ID_SM_SEND_MESSAGE, KRCS_SUCCESS, NULL, KRCS_REQ_MODE_PAGER_MESSAGE, NULL, 0u, NULL};
  return (int)status + (int)req.iReserved;
}
