/* The public record headers must compile as C11 and be usable from C. */
#include <stddef.h>
#include <string.h>

#include "KRCSCommonUtils.h"
#include "KRCSRecords.h"
#include "KSMRecords.h"
#include "KRCSServices.h"
#include "KFTService.h"
#include "KIMService.h"
#include "KISService.h"
#include "KSMService.h"
#include "zu_mem.h"

/* One call of each service family, without a started library: nothing can
 * reach the task, so each answers its failure value at once. */
static int services_check(void) {
  char version[16];
  unsigned int length = 0;
  KRCS_DISPOSITION_CONFIG dispo = {1, 0, 1, 0};
  KRCS_PRES_CAP_INFO caps;
  memset(&caps, 0, sizeof caps);
  if (KRCSCreateCDService(NULL, NULL) != KRCS_OUT_OF_MEMORY) return 10;
  if (KRCSCreatePresService(NULL, NULL) != NULL) return 11;
  if (KCDService_GetVersion(NULL, version, &length) != KRCS_FAILURE) return 12;
  if (KPresService_PublishMyCap(NULL, &caps, NULL) != KRCS_OUT_OF_MEMORY) return 13;
  if (KPresServic_SetNewFeatureTag(NULL, "+g.new", NULL, NULL) != KRCS_NOT_SUPPORTED) return 14;
  if (KConfigService_SetDispositionConfig(NULL, dispo) != KRCS_FAILURE) return 15;
  KRCSDestroyConfigService(NULL);
  return 0;
}

/* One call of each session family; without a started library none of them
 * can be carried, so each answers its failure value. */
static int sessions_check(void) {
  KRCS_IM_SESSION_LISTENER chat;
  KRCS_FT_SESSION_LISTENER transfer;
  KRCS_IS_SESSION_LISTENER share;
  KRCS_SM_SERVICE_LISTENER messaging;
  memset(&chat, 0, sizeof chat);
  memset(&transfer, 0, sizeof transfer);
  memset(&share, 0, sizeof share);
  memset(&messaging, 0, sizeof messaging);
  if (KSMService_AcceptInvitation(NULL, 1u, &messaging) != KRCS_FAILURE) return 1;
  if (KIMSession_SendTextMessage(NULL, "hi", KRCS_DN_REQ_NONE, &chat) != KRCS_FAILURE) return 2;
  if (KFTService_TransferFile(NULL, &transfer, NULL, NULL, NULL, NULL) != KRCS_INVALID_ARGUMENT) return 3;
  if (KISSession_GetFilename(&share) != NULL) return 4;
  return 0;
}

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
  if (services_check() != 0) return 20 + services_check();
  if (sessions_check() != 0) return 40 + sessions_check();
  return (int)status + (int)req.iReserved;
}
