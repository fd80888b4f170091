#include "rcs_task.h"

#include <errno.h>

#include "KRCSAPI_dplctx.h"
#include "KRCSFamilies_dplctx.h"
#include "KFTService_dplctx.h"
#include "KIMService_dplctx.h"
#include "KISService_dplctx.h"
#include "KSMService_dplctx.h"
#include "KRCSCommonUtils.h"
#include "KSMRecords.h"
#include "vanplat.h"

namespace {

#define RCS_LOG(level, fmt, ...) \
  zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

void ReleaseWord(RcsEvtData* r, int n) {
  __free(reinterpret_cast<void*>(RCS_EVT_WORD(r, n)));
  RCS_EVT_WORD(r, n) = 0;
}

void ReleaseContactList(RcsEvtData* r) {
  auto** list = reinterpret_cast<char**>(RCS_EVT_WORD(r, 4));
  uintptr_t count = RCS_EVT_WORD(r, 5);
  if (list)
    for (uintptr_t i = 0; i < count; ++i) __free(list[i]);
  __free(list);
  RCS_EVT_WORD(r, 4) = 0;
}

// Standalone-messaging copies: the record in word 4 and everything it holds.
void ReleaseSmMessage(RcsEvtData* r) {
  sm_clean_message_info(reinterpret_cast<KRCS_SM_MESSAGE_INFO*>(RCS_EVT_WORD(r, 4)));
}
void ReleaseSmNotification(RcsEvtData* r) {
  sm_clean_notification_message_info(
      reinterpret_cast<KRCS_SM_NOTIFICATION_MESSAGE_INFO*>(RCS_EVT_WORD(r, 4)));
}

// File-transfer creation: the creation record in word 6, the content in 7.
void ReleaseTransferFile(RcsEvtData* r) {
  KRCS_FreeSessionCreationInfo(reinterpret_cast<KRCS_SESSION_CREATION_INFO*>(RCS_EVT_WORD(r, 6)));
  KRCS_FreeContentInfo(reinterpret_cast<KRCS_CONTENT_INFO*>(RCS_EVT_WORD(r, 7)));
}

uintptr_t StartHandler(RcsEvtData* r) {
  return KRcsStartRCSService_dplctx(reinterpret_cast<void (*)(unsigned int)>(RCS_EVT_WORD(r, 3)));
}
uintptr_t StopHandler(RcsEvtData*) { return KRcsStopRCSService_dplctx(); }
uintptr_t TimerHandler(RcsEvtData* r) {
  return KRcsAMTimerExpired_dplctx(reinterpret_cast<void*>(RCS_EVT_WORD(r, 3)));
}

constexpr RcsCmdKind S = RCS_CMD_SYNC;
constexpr RcsCmdKind A = RCS_CMD_ASYNC;
constexpr RcsRelease kNone = RCS_RELEASE_NONE;
constexpr RcsRelease kW3 = RCS_RELEASE_WORD3_STRING;
constexpr RcsRelease kW4 = RCS_RELEASE_WORD4_STRING;
constexpr RcsRelease kList = RCS_RELEASE_CONTACT_LIST;
constexpr RcsRelease kOwn = RCS_RELEASE_BY_FUNCTION;
constexpr RcsRelease kFn = RCS_RELEASE_FUNCTION;

#define CMD(id, kind, result, handler, release) \
  {id, #id, kind, result, false, handler, release, nullptr}
#define CMD_FN(id, release, releaser) {id, #id, A, 0, false, nullptr, release, releaser}
#define CMD_NOHANDLER(id, result) {id, #id, S, result, true, nullptr, kNone, nullptr}

// The whole interface on one screen: id, kind, result word, handler and
// what is released after an asynchronous command. Handlers of the families
// that are not part of the library are NULL: such a command is reported
// and its caller keeps its preset.
const RcsCommand kCommands[RCSEVT_COUNT] = {
    CMD(RCSEVT_INIT_RCS, A, 0, StartHandler, kNone),
    CMD_NOHANDLER(RCSEVT_IS_RCS_STARTED, 3),
    CMD(RCSEVT_STOP_RCS, S, 3, StopHandler, kNone),
    CMD(RCSEVT_CREATE_CD_SERVICE, A, 0, KRCSCreateCDService_dplctx, kNone),
    CMD(RCSEVT_DESTROY_CD_SERVICE, S, 0, KRCSDestroyCDService_dplctx, kNone),
    CMD(RCSEVT_CREATE_IM_SERVICE, A, 0, KRCSCreateIMService_dplctx, kW3),
    CMD(RCSEVT_DESTROY_IM_SERVICE, S, 0, KRCSDestroyIMService_dplctx, kNone),
    CMD(RCSEVT_CREATE_FT_SERVICE, A, 0, KRCSCreateFTService_dplctx, kW3),
    CMD(RCSEVT_DESTROY_FT_SERVICE, S, 0, KRCSDestroyFTService_dplctx, kNone),
    CMD(RCSEVT_CREATE_IS_SERVICE, S, 6, KRCSCreateISService_dplctx, kNone),
    CMD(RCSEVT_DESTROY_IS_SERVICE, S, 0, KRCSDestroyISService_dplctx, kNone),
    CMD(RCSEVT_AM_TIMER_EXPIRED, A, 0, TimerHandler, kNone),
    CMD(RCSEVT_CREATE_SM_SERVICE, A, 0, KRCSCreateSMService_dplctx, kW3),
    CMD(RCSEVT_DESTROY_SM_SERVICE, S, 0, KRCSDestroySMService_dplctx, kNone),
    CMD(RCSEVT_CREATE_CONFIG_SERVICE, A, 0, KRCSCreateConfigService_dplctx, kNone),
    CMD(RCSEVT_DESTROY_CONFIG_SERVICE, S, 0, KRCSDestroyConfigService_dplctx, kNone),
    CMD(RCSEVT_CD_GetVersion, S, 6, KCDService_GetVersion_dplctx, kNone),
    CMD(RCSEVT_CD_AddListener, S, 6, KCDService_AddListener_dplctx, kNone),
    CMD(RCSEVT_CD_RemoveListener, S, 5, KCDService_RemoveListener_dplctx, kNone),
    CMD(RCSEVT_CD_SetMyCdInfo, S, 5, KCDService_SetMyCdInfo_dplctx, kNone),
    CMD(RCSEVT_CD_GetMyCdInfo, S, 5, KCDService_GetMyCdInfo_dplctx, kNone),
    CMD(RCSEVT_CD_RequestCdInfo, A, 0, KCDService_RequestCdInfo_dplctx, kW4),
    CMD(RCSEVT_CD_RequestGivenContactsCdInfo, A, 0, KCDService_RequestGivenContactsCdInfo_dplctx, kList),
    CMD(RCSEVT_CD_FreeCdInfo, S, 5, KCDService_FreeCdInfo_dplctx, kNone),
    CMD_NOHANDLER(RCSEVT_IM_GetVersion, 6),
    CMD(RCSEVT_IM_AddListener, S, 6, KIMService_AddListener_dplctx, kNone),
    CMD(RCSEVT_IM_RemoveListener, S, 5, KIMService_RemoveListener_dplctx, kNone),
    {RCSEVT_IM_CreateSingleChat, "RCSEVT_IM_CreateSingleChat", A, 0, false, KIMService_CreateSession_dplctx, kOwn, KRCS_FreeIMEventData},
    CMD(RCSEVT_IM_GetActiveIMSessions, S, 7, KIMService_GetActiveSessions_dplctx, kNone),
    CMD(RCSEVT_IM_FreeSessionList, S, 0, KIMService_FreeSessionList_dplctx, kNone),
    CMD(RCSEVT_IMS_CloseSession, A, 0, KIMSession_CloseSession_dplctx, kNone),
    CMD(RCSEVT_IMS_AddSessionListener, S, 6, KIMSession_AddListener_dplctx, kNone),
    CMD(RCSEVT_IMS_RemoveSessionListener, S, 5, KIMSession_RemoveListener_dplctx, kNone),
    CMD(RCSEVT_IMS_AcceptSession, A, 0, KIMSession_Accept_dplctx, kNone),
    CMD(RCSEVT_IMS_RejectSession, A, 0, KIMSession_Reject_dplctx, kNone),
    CMD(RCSEVT_IMS_CancelSession, A, 0, KIMSession_Cancel_dplctx, kNone),
    CMD(RCSEVT_IMS_SessionInfo, S, 5, KIMSession_GetSessionInfo_dplctx, kNone),
    CMD(RCSEVT_IMS_FreeSessionInfo, S, 5, KIMSession_FreeSessionInfo_dplctx, kNone),
    {RCSEVT_IMS_AddParticipants, "RCSEVT_IMS_AddParticipants", A, 0, false, KIMSession_AddParticipants_dplctx, kOwn, KRCS_FreeAddParticipantsEventData},
    {RCSEVT_IMS_SendTextMessage, "RCSEVT_IMS_SendTextMessage", A, 0, false, KIMSession_SendTextMessage_dplctx, kOwn, KRCS_FreeSendTextMessageEventData},
    {RCSEVT_IMS_SendMMMessage, "RCSEVT_IMS_SendMMMessage", A, 0, false, KIMSession_SendMMMessage_dplctx, kOwn, KRCS_FreeMMMessageEventData},
    CMD(RCSEVT_IMS_SetIsComposingStatus, A, 0, KIMSession_SetIsComposingStatus_dplctx, kNone),
    {RCSEVT_IMS_SetDeliveryStatusForReceivedMessage, "RCSEVT_IMS_SetDeliveryStatusForReceivedMessage", A, 0, false, KIMSession_SendDisplayStatus_dplctx, kOwn, KRCS_FreeSendDisplayEventData},
    CMD(RCSEVT_FT_GetVersion, S, 6, KFTService_GetVersion_dplctx, kNone),
    CMD(RCSEVT_FT_AddListener, S, 6, KFTService_AddListener_dplctx, kNone),
    CMD(RCSEVT_FT_RemoveListener, S, 5, KFTService_RemoveListener_dplctx, kNone),
    {RCSEVT_FT_TransferFile, "RCSEVT_FT_TransferFile", A, 0, false, KFTService_TransferFile_dplctx, kFn, ReleaseTransferFile},
    CMD(RCSEVT_FT_GetActiveSessions, S, 7, KFTService_GetActiveSessions_dplctx, kNone),
    CMD_NOHANDLER(RCSEVT_FT_GetFileTransferSessionsForRemoteContact, 7),
    CMD(RCSEVT_FT_FreeSessionList, S, 0, KFTService_FreeSessionList_dplctx, kNone),
    CMD(RCSEVT_FTS_AcceptSession, A, 0, KFTSession_Accept_dplctx, kW4),
    CMD(RCSEVT_FTS_RejectSession, A, 0, KFTSession_Reject_dplctx, kNone),
    CMD(RCSEVT_FTS_CancelSession, A, 0, KFTSession_Cancel_dplctx, kNone),
    CMD(RCSEVT_FTS_AddSessionListener, S, 6, KFTSession_AddListener_dplctx, kNone),
    CMD(RCSEVT_FTS_RemoveSessionListener, S, 5, KFTSession_RemoveListener_dplctx, kNone),
    CMD(RCSEVT_FTS_GetSessionInfo, S, 5, KFTSession_GetSessionInfo_dplctx, kNone),
    CMD(RCSEVT_FTS_FreeSessionInfo, S, 5, KFTSession_FreeSessionInfo_dplctx, kNone),
    CMD(RCSEVT_FTS_GetContentInfo, S, 5, KFTSession_GetContentInfo_dplctx, kNone),
    CMD(RCSEVT_FTS_FreeContentInfo, S, 5, KFTSession_FreeContentInfo_dplctx, kNone),
    CMD(RCSEVT_IS_GetVersion, S, 6, KISService_GetVersion_dplctx, kNone),
    CMD(RCSEVT_IS_AddListener, S, 6, KISService_AddListener_dplctx, kNone),
    CMD(RCSEVT_IS_RemoveListener, S, 5, KISService_RemoveListener_dplctx, kNone),
    CMD(RCSEVT_IS_TransferFile, S, 7, KISService_TransferFile_dplctx, kNone),
    CMD(RCSEVT_IS_GetActiveImageShareSessions, S, 6, KISService_GetActiveImageShareSessions_dplctx, kNone),
    CMD(RCSEVT_IS_GetImageShareSessionWithContact, S, 7, KISService_GetImageShareSessionWithContact_dplctx, kNone),
    CMD(RCSEVT_IS_FreeSessionList, S, 0, KISService_FreeSessionList_dplctx, kNone),
    CMD(RCSEVT_ISS_GetSessionID, S, 4, KISSession_GetSessionID_dplctx, kNone),
    CMD(RCSEVT_ISS_GetRemoteContact, S, 4, KISSession_GetRemoteContact_dplctx, kNone),
    CMD(RCSEVT_ISS_GetSessionState, S, 4, KISSession_GetSessionState_dplctx, kNone),
    CMD(RCSEVT_ISS_GetFilename, S, 4, KISSession_GetFilename_dplctx, kNone),
    CMD(RCSEVT_ISS_GetFilesize, S, 4, KISSession_GetFilesize_dplctx, kNone),
    CMD(RCSEVT_ISS_GetFileType, S, 4, KISSession_GetFileType_dplctx, kNone),
    CMD(RCSEVT_ISS_GetFilesizeRemaining, S, 4, KISSession_GetFilesizeRemaining_dplctx, kNone),
    CMD(RCSEVT_ISS_AcceptSession, S, 4, KISSession_AcceptSession_dplctx, kNone),
    CMD(RCSEVT_ISS_RejectSession, S, 4, KISSession_RejectSession_dplctx, kNone),
    CMD(RCSEVT_ISS_CancelSession, S, 4, KISSession_CancelSession_dplctx, kNone),
    CMD(RCSEVT_ISS_AddSessionListener, S, 6, KISSession_AddSessionListener_dplctx, kNone),
    CMD(RCSEVT_ISS_RemoveSessionListener, S, 5, KISSession_RemoveSessionListener_dplctx, kNone),
    CMD(RCSEVT_CREATE_PRES_SERVICE, S, 5, KRCSCreatePresService_dplctx, kNone),
    CMD(RCSEVT_DESTROY_PRES_SERVICE, S, 0, KRCSDestroyPresService_dplctx, kNone),
    CMD(RCSEVT_PRES_GetVersion, S, 6, KPresService_GetVersion_dplctx, kNone),
    CMD(RCSEVT_PRES_AddListener, S, 6, KPresService_AddListener_dplctx, kNone),
    CMD(RCSEVT_PRES_RemoveListener, S, 5, KPresService_RemoveListener_dplctx, kNone),
    {RCSEVT_PRES_PublishMyCap, "RCSEVT_PRES_PublishMyCap", A, 0, false, KPresService_PublishMyCap_dplctx, kFn,
     KRCS_ReleasePublishMyCap},
    CMD(RCSEVT_PRES_GetContactCap, A, 0, KPresService_GetContactCap_dplctx, kW4),
    CMD(RCSEVT_PRES_GetContactListCap, A, 0, KPresService_GetContactListCap_dplctx, kList),
    CMD(RCSEVT_PRES_SetNewFeatureTag, A, 0, KPresService_SetNewFeatureTag_dplctx, kNone),
    CMD(RCSEVT_PRES_ReenableService, S, 4, KPresService_ReenableService_dplctx, kNone),
    CMD(RCSEVT_SM_GetVersion, S, 6, KSMService_GetVersion_dplctx, kNone),
    CMD(RCSEVT_SM_AddListener, S, 6, KSMService_AddListener_dplctx, kNone),
    CMD(RCSEVT_SM_RemoveListener, S, 5, KSMService_RemoveListener_dplctx, kNone),
    {RCSEVT_SM_sendStandaloneMessage, "RCSEVT_SM_sendStandaloneMessage", A, 0, false, KSMService_SendStandaloneMessage_dplctx, kFn, ReleaseSmMessage},
    {RCSEVT_SM_sendDisplayNotification, "RCSEVT_SM_sendDisplayNotification", A, 0, false, KSMService_SendDisplayNotification_dplctx, kFn, ReleaseSmNotification},
    CMD(RCSEVT_SM_acceptInvitation, A, 0, KSMService_AcceptInvitation_dplctx, kNone),
    CMD(RCSEVT_SM_rejectInvitation, A, 0, KSMService_RejectInvitation_dplctx, kNone),
    CMD(RCSEVT_SM_cancelInvitation, A, 0, KSMService_CancelInvitation_dplctx, kNone),
    CMD(RCSEVT_CONFIG_GetVersion, S, 6, KConfigService_GetVersion_dplctx, kNone),
    CMD(RCSEVT_CONFIG_AddListener, S, 6, KConfigService_AddListener_dplctx, kNone),
    CMD(RCSEVT_CONFIG_RemoveListener, S, 5, KConfigService_RemoveListener_dplctx, kNone),
    CMD(RCSEVT_CONFIG_GetXMLConfigGroupValue, S, 7, KConfigService_GetXMLConfigGroupValue_dplctx, kNone),
    CMD(RCSEVT_CONFIG_SetDispositionConfig, S, 5, KConfigService_SetDispositionConfig_dplctx, kNone),
    CMD(RCSEVT_CONFIG_AcceptEvent, S, 5, KConfigService_AcceptEvent_dplctx, kNone),
};

// Releases what an asynchronous command carries, then the record, unless
// the family's releaser frees the record itself (it must never be freed
// twice).
void ReleaseAsync(const RcsCommand& c, RcsEvtData* r) {
  switch (c.release) {
    case RCS_RELEASE_NONE:
      break;
    case RCS_RELEASE_WORD3_STRING:
      ReleaseWord(r, 3);
      break;
    case RCS_RELEASE_WORD4_STRING:
      ReleaseWord(r, 4);
      break;
    case RCS_RELEASE_CONTACT_LIST:
      ReleaseContactList(r);
      break;
    case RCS_RELEASE_BY_FUNCTION:
      if (c.releaser) {
        c.releaser(r);
        return;
      }
      break;
    case RCS_RELEASE_FUNCTION:
      if (c.releaser) c.releaser(r);
      break;
  }
  __free(r);
}

const char* FamilyTag(const char* family) { return family ? family : "RCS"; }

int CreateAndLock(void* record, const char* name, const char* family) {
  auto* r = static_cast<RcsEvtData*>(record);
  r->bDone = 0;
  r->bSyncReady = 0;
  int err = pthread_mutex_init(&r->stMutex, nullptr);
  if (err != 0) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS, __FILE__, __LINE__,
                           "<RCS SVC CTX> %s: mutex init failed [%d] (%s)", name, err,
                           FamilyTag(family));
    return 0;
  }
  err = pthread_cond_init(&r->stCond, nullptr);
  if (err != 0) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS, __FILE__, __LINE__,
                           "<RCS SVC CTX> %s: condition init failed [%d] (%s)", name, err,
                           FamilyTag(family));
    pthread_mutex_destroy(&r->stMutex);
    return 0;
  }
  r->bSyncReady = 1;
  pthread_mutex_lock(&r->stMutex);
  return 1;
}

void WaitAndDestroy(void* record, const char* name, const char* family) {
  auto* r = static_cast<RcsEvtData*>(record);
  // The flag, set under the mutex before the signal, guards against a
  // spurious wake-up releasing a record the task still uses.
  while (!r->bDone) pthread_cond_wait(&r->stCond, &r->stMutex);
  pthread_mutex_unlock(&r->stMutex);
  pthread_mutex_destroy(&r->stMutex);
  pthread_cond_destroy(&r->stCond);
  r->bSyncReady = 0;
  zuLogModuleEventSimple(3, ZU_MOD_RCS, __FILE__, __LINE__, "<RCS SVC CTX> %s done (%s)", name,
                         FamilyTag(family));
}

void Unlock(RcsEvtData* r) {
  pthread_mutex_unlock(&r->stMutex);
  pthread_mutex_destroy(&r->stMutex);
  pthread_cond_destroy(&r->stCond);
  r->bSyncReady = 0;
}

}  // namespace

const RcsCommand* RcsCommandFor(uintptr_t id) {
  if (id < 1 || id > RCSEVT_COUNT) return nullptr;
  return &kCommands[id - 1];
}

const char* RcsCommandName(uintptr_t id) {
  const RcsCommand* c = RcsCommandFor(id);
  return c ? c->name : "RCSEVT_UNKNOWN";
}

extern "C" void rcs_running_in_dpl_cntxt(void* record) {
  auto* r = static_cast<RcsEvtData*>(record);
  if (!r) return;
  RCS_LOG(3, "rcs_running_in_dpl_cntxt [%d] [0x%x]", static_cast<int>(r->eEvtId),
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(r)));
  const RcsCommand* c = RcsCommandFor(r->eEvtId);
  if (!c) return;  // not ours: nothing is called, signalled or released
  uintptr_t result = 0;
  bool ran = false;
  if (c->handler) {
    result = c->handler(r);
    ran = true;
  } else if (!c->noHandler) {
    RCS_LOG(4, "<DPL CTX> %s: its service is not part of this library", c->name);
  }
  if (c->kind == RCS_CMD_ASYNC) {
    ReleaseAsync(*c, r);
    return;
  }
  if (ran && c->resultWord >= 3 && c->resultWord <= 9) {
    if (c->id == RCSEVT_STOP_RCS)
      RCS_EVT_WORD(r, 3) = result & 0xFF;
    else
      RCS_EVT_WORD(r, c->resultWord) = result;
  }
  signalCaller(r, c->name);
}

extern "C" void signalCaller(RcsEvtData* r, const char* name) {
  pthread_mutex_lock(&r->stMutex);
  r->bDone = 1;
  pthread_cond_signal(&r->stCond);
  pthread_mutex_unlock(&r->stMutex);
  RCS_LOG(3, "<DPL CTX> signalCaller %s", name ? name : "");
}

RcsEvtData* RcsAllocRecord(int id) {
  auto* r = static_cast<RcsEvtData*>(__malloc(sizeof(RcsEvtData)));
  if (!r) return nullptr;
  __memset(r, 0, sizeof *r);
  r->eEvtId = static_cast<uintptr_t>(id);
  return r;
}

int rcs_create_and_lock(void* record, const char* name) {
  return CreateAndLock(record, name, "RCS");
}

void rcs_wait_and_destroy(void* record, const char* name) { WaitAndDestroy(record, name, "RCS"); }

int RcsRunSync(RcsEvtData* r, const char* family) {
  const char* name = RcsCommandName(r->eEvtId);
  if (zuDplIsInDplContext()) {
    // A listener callback runs on the task: waiting here would wait for
    // ourselves forever.
    RCS_LOG(4, "<RCS SVC CTX> %s called on the task itself: refused", name);
    return 0;
  }
  if (!CreateAndLock(r, name, family)) return 0;
  if (zuDplSwitchToDplContext(&rcs_running_in_dpl_cntxt, r) != 1) {
    RCS_LOG(4, "<RCS SVC CTX> %s: post refused", name);
    Unlock(r);
    return 0;
  }
  WaitAndDestroy(r, name, family);
  return 1;
}

int RcsPostAsync(RcsEvtData* r) {
  if (zuDplSwitchToDplContext(&rcs_running_in_dpl_cntxt, r) == 1) return 1;
  RCS_LOG(4, "<RCS SVC CTX> %s: post refused", RcsCommandName(r->eEvtId));
  return 0;
}
