// The bridge between host threads and the platform task: command ids, the
// one command table, the dispatcher and the host-side call patterns.
#pragma once

#include <stdint.h>

#include "RcsEvtData.h"

// Command ids 1..102; the RCSEVT_ names are the ones logged for each command.
enum RcsEvtId {
  RCSEVT_INIT_RCS = 1,
  RCSEVT_IS_RCS_STARTED = 2,
  RCSEVT_STOP_RCS = 3,
  RCSEVT_CREATE_CD_SERVICE = 4,
  RCSEVT_DESTROY_CD_SERVICE = 5,
  RCSEVT_CREATE_IM_SERVICE = 6,
  RCSEVT_DESTROY_IM_SERVICE = 7,
  RCSEVT_CREATE_FT_SERVICE = 8,
  RCSEVT_DESTROY_FT_SERVICE = 9,
  RCSEVT_CREATE_IS_SERVICE = 10,
  RCSEVT_DESTROY_IS_SERVICE = 11,
  RCSEVT_AM_TIMER_EXPIRED = 12,
  RCSEVT_CREATE_SM_SERVICE = 13,
  RCSEVT_DESTROY_SM_SERVICE = 14,
  RCSEVT_CREATE_CONFIG_SERVICE = 15,
  RCSEVT_DESTROY_CONFIG_SERVICE = 16,
  RCSEVT_CD_GetVersion = 17,
  RCSEVT_CD_AddListener = 18,
  RCSEVT_CD_RemoveListener = 19,
  RCSEVT_CD_SetMyCdInfo = 20,
  RCSEVT_CD_GetMyCdInfo = 21,
  RCSEVT_CD_RequestCdInfo = 22,
  RCSEVT_CD_RequestGivenContactsCdInfo = 23,
  RCSEVT_CD_FreeCdInfo = 24,
  RCSEVT_IM_GetVersion = 25,
  RCSEVT_IM_AddListener = 26,
  RCSEVT_IM_RemoveListener = 27,
  RCSEVT_IM_CreateSingleChat = 28,
  RCSEVT_IM_GetActiveIMSessions = 29,
  RCSEVT_IM_FreeSessionList = 30,
  RCSEVT_IMS_CloseSession = 31,
  RCSEVT_IMS_AddSessionListener = 32,
  RCSEVT_IMS_RemoveSessionListener = 33,
  RCSEVT_IMS_AcceptSession = 34,
  RCSEVT_IMS_RejectSession = 35,
  RCSEVT_IMS_CancelSession = 36,
  RCSEVT_IMS_SessionInfo = 37,
  RCSEVT_IMS_FreeSessionInfo = 38,
  RCSEVT_IMS_AddParticipants = 39,
  RCSEVT_IMS_SendTextMessage = 40,
  RCSEVT_IMS_SendMMMessage = 41,
  RCSEVT_IMS_SetIsComposingStatus = 42,
  RCSEVT_IMS_SetDeliveryStatusForReceivedMessage = 43,
  RCSEVT_FT_GetVersion = 44,
  RCSEVT_FT_AddListener = 45,
  RCSEVT_FT_RemoveListener = 46,
  RCSEVT_FT_TransferFile = 47,
  RCSEVT_FT_GetActiveSessions = 48,
  RCSEVT_FT_GetFileTransferSessionsForRemoteContact = 49,
  RCSEVT_FT_FreeSessionList = 50,
  RCSEVT_FTS_AcceptSession = 51,
  RCSEVT_FTS_RejectSession = 52,
  RCSEVT_FTS_CancelSession = 53,
  RCSEVT_FTS_AddSessionListener = 54,
  RCSEVT_FTS_RemoveSessionListener = 55,
  RCSEVT_FTS_GetSessionInfo = 56,
  RCSEVT_FTS_FreeSessionInfo = 57,
  RCSEVT_FTS_GetContentInfo = 58,
  RCSEVT_FTS_FreeContentInfo = 59,
  RCSEVT_IS_GetVersion = 60,
  RCSEVT_IS_AddListener = 61,
  RCSEVT_IS_RemoveListener = 62,
  RCSEVT_IS_TransferFile = 63,
  RCSEVT_IS_GetActiveImageShareSessions = 64,
  RCSEVT_IS_GetImageShareSessionWithContact = 65,
  RCSEVT_IS_FreeSessionList = 66,
  RCSEVT_ISS_GetSessionID = 67,
  RCSEVT_ISS_GetRemoteContact = 68,
  RCSEVT_ISS_GetSessionState = 69,
  RCSEVT_ISS_GetFilename = 70,
  RCSEVT_ISS_GetFilesize = 71,
  RCSEVT_ISS_GetFileType = 72,
  RCSEVT_ISS_GetFilesizeRemaining = 73,
  RCSEVT_ISS_AcceptSession = 74,
  RCSEVT_ISS_RejectSession = 75,
  RCSEVT_ISS_CancelSession = 76,
  RCSEVT_ISS_AddSessionListener = 77,
  RCSEVT_ISS_RemoveSessionListener = 78,
  RCSEVT_CREATE_PRES_SERVICE = 79,
  RCSEVT_DESTROY_PRES_SERVICE = 80,
  RCSEVT_PRES_GetVersion = 81,
  RCSEVT_PRES_AddListener = 82,
  RCSEVT_PRES_RemoveListener = 83,
  RCSEVT_PRES_PublishMyCap = 84,
  RCSEVT_PRES_GetContactCap = 85,
  RCSEVT_PRES_GetContactListCap = 86,
  RCSEVT_PRES_SetNewFeatureTag = 87,
  RCSEVT_PRES_ReenableService = 88,
  RCSEVT_SM_GetVersion = 89,
  RCSEVT_SM_AddListener = 90,
  RCSEVT_SM_RemoveListener = 91,
  RCSEVT_SM_sendStandaloneMessage = 92,
  RCSEVT_SM_sendDisplayNotification = 93,
  RCSEVT_SM_acceptInvitation = 94,
  RCSEVT_SM_rejectInvitation = 95,
  RCSEVT_SM_cancelInvitation = 96,
  RCSEVT_CONFIG_GetVersion = 97,
  RCSEVT_CONFIG_AddListener = 98,
  RCSEVT_CONFIG_RemoveListener = 99,
  RCSEVT_CONFIG_GetXMLConfigGroupValue = 100,
  RCSEVT_CONFIG_SetDispositionConfig = 101,
  RCSEVT_CONFIG_AcceptEvent = 102,
  RCSEVT_COUNT = 102
};

enum RcsCmdKind { RCS_CMD_SYNC, RCS_CMD_ASYNC };

// What the dispatcher releases after an asynchronous command, besides the
// record itself (which is released last, unless the releaser frees it).
enum RcsRelease {
  RCS_RELEASE_NONE,
  RCS_RELEASE_WORD3_STRING,   // a copied feature tag, NULL allowed
  RCS_RELEASE_WORD4_STRING,   // a copied URI or path, NULL allowed
  RCS_RELEASE_CONTACT_LIST,   // word 4: array of copied strings, word 5: count
  RCS_RELEASE_BY_FUNCTION,    // the family's releaser, which frees the record
  RCS_RELEASE_FUNCTION,       // the family's releaser of the copies only
};

typedef uintptr_t (*RcsHandler)(RcsEvtData* record);
typedef void (*RcsReleaser)(RcsEvtData* record);

struct RcsCommand {
  int id;
  const char* name;
  RcsCmdKind kind;
  // Word that receives the handler's result (3..9); 0: none. A sync
  // command's result is the first word after its last argument.
  uint8_t resultWord;
  // Synchronous commands that call nothing by design: the caller reads its
  // preset (2, 25, 49).
  bool noHandler;
  // The family's task-side handler; NULL while that family is not part of
  // the library (the command is then reported and its preset kept).
  RcsHandler handler;
  RcsRelease release;
  RcsReleaser releaser;
};

// The entry of an id, or NULL outside 1..102.
const RcsCommand* RcsCommandFor(uintptr_t id);
const char* RcsCommandName(uintptr_t id);

extern "C" {
// The dispatcher: run by the platform on its task once per posted record.
void rcs_running_in_dpl_cntxt(void* record);
// Wakes the caller of a synchronous command.
void signalCaller(RcsEvtData* record, const char* name);
}

// Host side. A record for one call: cleared, with its id; NULL without memory.
RcsEvtData* RcsAllocRecord(int id);

// Initialise the mutex and condition and lock the mutex; 0 when either could
// not be initialised (nothing is left to destroy then). Every family uses
// this pair through RcsRunSync, with its own tag in the log lines.
int rcs_create_and_lock(void* record, const char* name);
// Waits until the task has signalled, then unlocks and destroys both.
void rcs_wait_and_destroy(void* record, const char* name);

// Runs a synchronous command from a host thread: lock, post, wait. 1 when the
// task ran it (the result word holds the answer); 0 when it was not run (a
// call from the task itself, which would wait forever; a mutex or condition
// that failed to initialise; a refused post). The record stays the caller's.
int RcsRunSync(RcsEvtData* record, const char* familyTag);

// Posts an asynchronous command: 1 queued (the task owns the record and its
// copies from now on); 0 refused (both stay the caller's).
int RcsPostAsync(RcsEvtData* record);
