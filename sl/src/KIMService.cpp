// The exported chat calls. Host threads: each checks its arguments, copies
// what an asynchronous command needs and carries the call onto the task.
// Every failure of this family answers 1 (KRCS_FAILURE).
#include "KIMService.h"

#include "KRCSCommonUtils.h"
#include "KRCSRecordHelpers.h"
#include "rcs_front.h"
#include "vanplat.h"

namespace {

using namespace krcs_records;

constexpr const char kFamily[] = "IM";
constexpr int kFailure = KRCS_FAILURE;
// The chat managers count participants in 16 bits: a longer list would be
// cut short without a word, so it is refused here.
constexpr uint32_t kMaxParticipants = 0xFFFF;

#define IM_LOG(level, fmt, ...) \
  zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

// A synchronous call preset to 1, which is also its answer without a record.
template <typename... A>
int Sync(RcsEvtId id, A... args) {
  return static_cast<int>(RcsCallSync(id, kFamily, kFailure, {RcsWord(args)...}, kFailure));
}

// An asynchronous call without copies.
template <typename... A>
int Async(RcsEvtId id, A... args) {
  RcsEvtData* r = RcsAsyncRecord(id, {RcsWord(args)...});
  return r ? RcsPostOrDiscard(r, kFailure) : kFailure;
}

// A participant list the chat can carry: present, not empty, within the
// managers' count.
bool ListFits(const KRCS_PARTICIPANT* list, uint32_t count) {
  return list && count != 0 && count <= kMaxParticipants;
}

// The creation record as a chat needs it: non-empty texts only, the group
// name only for the group types and the focus only for a rejoin. NULL when
// any part cannot be copied.
KRCS_SESSION_CREATION_INFO* CopyCreation(const KRCS_SESSION_CREATION_INFO* src) {
  auto* copy = AllocZeroed<KRCS_SESSION_CREATION_INFO>();
  if (!copy) return nullptr;
  copy->eSessionType = src->eSessionType;
  uint32_t count = src->iParticipantListLen;
  copy->pParticipantList = AllocZeroedArray<KRCS_PARTICIPANT>(count);
  bool ok = copy->pParticipantList != nullptr;
  if (ok) copy->iParticipantListLen = count;
  for (uint32_t i = 0; ok && i < count; ++i) {
    const KRCS_PARTICIPANT& p = src->pParticipantList[i];
    copy->pParticipantList[i].participantState = p.participantState;
    ok = DupIfNotEmpty(&copy->pParticipantList[i].pURI, p.pURI) &&
         DupIfNotEmpty(&copy->pParticipantList[i].pDisplayName, p.pDisplayName);
  }
  ok = ok && DupIfNotEmpty(&copy->pSubject, src->pSubject) &&
       DupIfNotEmpty(&copy->sIDHeaderInfo.pContributionID, src->sIDHeaderInfo.pContributionID) &&
       DupIfNotEmpty(&copy->sIDHeaderInfo.pConversationID, src->sIDHeaderInfo.pConversationID) &&
       DupIfNotEmpty(&copy->sIDHeaderInfo.pInReplyToContributionID,
                     src->sIDHeaderInfo.pInReplyToContributionID);
  if (ok && (src->eSessionType == KRCS_SESSION_TYPE_GROUP_CHAT ||
             src->eSessionType == KRCS_SESSION_TYPE_GROUP_CHAT_EXTEND))
    ok = DupIfNotEmpty(&copy->pGroupName, src->pGroupName);
  if (ok && src->eSessionType == KRCS_SESSION_TYPE_GROUP_CHAT_REJOIN)
    ok = DupIfNotEmpty(&copy->pConferenceFocusURI, src->pConferenceFocusURI);
  if (!ok) {
    KRCS_FreeSessionCreationInfo(copy);
    return nullptr;
  }
  return copy;
}

// The first message of a new chat, carrying what its type needs; *refused
// tells a message that lacks it from a copy that ran out of memory.
KRCS_CONTENT_INFO* CopyFirstMessage(const KRCS_CONTENT_INFO* src, bool* refused) {
  *refused = false;
  switch (src->eContentType) {
    case KRCS_CONTENT_TYPE_TEXT:
      *refused = !src->pTextMsg || src->pTextMsg[0] == '\0';
      break;
    case KRCS_CONTENT_TYPE_BUFFER:
      *refused = !src->pContent;
      break;
    case KRCS_CONTENT_TYPE_FILE:
      *refused = !src->pFileInfo;
      break;
    default:
      break;
  }
  if (*refused) return nullptr;
  auto* copy = AllocZeroed<KRCS_CONTENT_INFO>();
  if (!copy) return nullptr;
  copy->eContentType = src->eContentType;
  copy->iTotalSize = src->iTotalSize;
  copy->iTotalSizeRemaining = src->iTotalSizeRemaining;
  bool ok = true;
  switch (src->eContentType) {
    case KRCS_CONTENT_TYPE_TEXT:
      ok = DupIfPresent(&copy->pTextMsg, src->pTextMsg);
      break;
    case KRCS_CONTENT_TYPE_BUFFER:
      ok = (copy->pContent = KRCS_CopyContent(src->pContent)) != nullptr;
      break;
    case KRCS_CONTENT_TYPE_FILE:
      ok = (copy->pFileInfo = KRCS_CopyFileInfo(src->pFileInfo)) != nullptr;
      break;
    default:
      break;
  }
  if (!ok) {
    KRCS_FreeContentInfo(copy);
    return nullptr;
  }
  return copy;
}

// A multimedia content: its inline content and file, not its text.
KRCS_CONTENT_INFO* CopyMultimedia(const KRCS_CONTENT_INFO* src) {
  auto* copy = AllocZeroed<KRCS_CONTENT_INFO>();
  if (!copy) return nullptr;
  copy->eContentType = src->eContentType;
  copy->iTotalSize = src->iTotalSize;
  copy->iTotalSizeRemaining = src->iTotalSizeRemaining;
  bool ok = !src->pContent || (copy->pContent = KRCS_CopyContent(src->pContent)) != nullptr;
  ok = ok && (!src->pFileInfo || (copy->pFileInfo = KRCS_CopyFileInfo(src->pFileInfo)) != nullptr);
  if (!ok) {
    KRCS_FreeContentInfo(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace

extern "C" {

KRCS_API int KIMService_GetVersion(void* service, char* version, unsigned int* length) {
  return Sync(RCSEVT_IM_GetVersion, service, version, length);
}

KRCS_API int KIMService_AddListener(void* service, KRCS_IM_SERVICE_LISTENER* listener, void* userData) {
  return Sync(RCSEVT_IM_AddListener, service, listener, userData);
}

KRCS_API int KIMService_RemoveListener(void* service, KRCS_IM_SERVICE_LISTENER* listener) {
  return Sync(RCSEVT_IM_RemoveListener, service, listener);
}

KRCS_API int KIMService_CreateSession(void* service, KRCS_IM_SESSION_LISTENER* listener, void* userData,
                                      const KRCS_SESSION_CREATION_INFO* info,
                                      const KRCS_CONTENT_INFO* firstMessage, void* requestUserData) {
  if (!info || !ListFits(info->pParticipantList, info->iParticipantListLen)) {
    IM_LOG(ZU_LOG_NORMAL, "<RCS SVC CTX> KIMService_CreateSession: no creation record or participants");
    return kFailure;
  }
  RcsEvtData* r = RcsAsyncRecord(RCSEVT_IM_CreateSingleChat, {RcsWord(service), RcsWord(listener),
                                                              RcsWord(userData), 0, 0, RcsWord(requestUserData)});
  if (!r) return kFailure;
  KRCS_SESSION_CREATION_INFO* creation = CopyCreation(info);
  RCS_EVT_WORD(r, 6) = RcsWord(creation);
  bool refused = false;
  KRCS_CONTENT_INFO* first = creation && firstMessage ? CopyFirstMessage(firstMessage, &refused) : nullptr;
  RCS_EVT_WORD(r, 7) = RcsWord(first);
  if (!creation || (firstMessage && !first)) {
    IM_LOG(ZU_LOG_NORMAL, "<RCS SVC CTX> KIMService_CreateSession: %s",
           refused ? "the first message lacks its content" : "unable to allocate memory");
    RcsDiscardRecord(r);
    return kFailure;
  }
  return RcsPostOrDiscard(r, kFailure);
}

KRCS_API int KIMService_GetActiveSessions(void* service, void*** list, unsigned int* count,
                                          const char* remoteContact) {
  return Sync(RCSEVT_IM_GetActiveIMSessions, service, remoteContact, list, count);
}

KRCS_API int KIMService_FreeSessionList(void* service, void** list, unsigned int count) {
  // No result word, so the answer is whether the command ran; the record is
  // filled by the shared helper and run here.
  RcsEvtData* r = RcsAsyncRecord(RCSEVT_IM_FreeSessionList, {RcsWord(service), RcsWord(list), RcsWord(count)});
  int ran = r && RcsRunSync(r, kFamily);
  __free(r);
  return ran ? 0 : kFailure;
}

KRCS_API int KIMSession_CloseSession(void* session, void* requestUserData) {
  return Async(RCSEVT_IMS_CloseSession, session, requestUserData);
}

KRCS_API int KIMSession_AddListener(void* session, KRCS_IM_SESSION_LISTENER* listener, void* userData) {
  return Sync(RCSEVT_IMS_AddSessionListener, session, listener, userData);
}

KRCS_API int KIMSession_RemoveListener(void* session, KRCS_IM_SESSION_LISTENER* listener) {
  return Sync(RCSEVT_IMS_RemoveSessionListener, session, listener);
}

KRCS_API int KIMSession_Accept(void* session, void* requestUserData) {
  return Async(RCSEVT_IMS_AcceptSession, session, requestUserData);
}

KRCS_API int KIMSession_Reject(void* session, void* requestUserData) {
  return Async(RCSEVT_IMS_RejectSession, session, requestUserData);
}

KRCS_API int KIMSession_Cancel(void* session, void* requestUserData) {
  return Async(RCSEVT_IMS_CancelSession, session, requestUserData);
}

KRCS_API int KIMSession_GetSessionInfo(void* session, KRCS_SESSION_INFO** info) {
  return Sync(RCSEVT_IMS_SessionInfo, session, info);
}

KRCS_API int KIMSession_FreeSessionInfo(void* session, KRCS_SESSION_INFO* info) {
  return Sync(RCSEVT_IMS_FreeSessionInfo, session, info);
}

KRCS_API int KIMSession_AddParticipants(void* session, const KRCS_PARTICIPANT* participants,
                                        unsigned int count) {
  if (!ListFits(participants, count)) {
    IM_LOG(ZU_LOG_NORMAL, "<RCS SVC CTX> KIMSession_AddParticipants: no participants");
    return kFailure;
  }
  for (unsigned int i = 0; i < count; ++i)
    if (!participants[i].pURI || participants[i].pURI[0] == '\0') {
      IM_LOG(ZU_LOG_NORMAL, "<RCS SVC CTX> KIMSession_AddParticipants: participant %u has no URI", i);
      return kFailure;
    }
  // The count is stored with the list, so a copy stopped half-way is
  // released entry by entry like a whole one.
  RcsEvtData* r = RcsAsyncRecord(RCSEVT_IMS_AddParticipants, {RcsWord(session), 0, RcsWord(count), 0});
  if (!r) return kFailure;
  auto* copy = AllocZeroedArray<KRCS_PARTICIPANT>(count);
  RCS_EVT_WORD(r, 4) = RcsWord(copy);
  bool ok = copy != nullptr;
  for (unsigned int i = 0; ok && i < count; ++i) {
    copy[i].participantState = participants[i].participantState;
    ok = DupIfNotEmpty(&copy[i].pDisplayName, participants[i].pDisplayName) &&
         DupIfPresent(&copy[i].pURI, participants[i].pURI);
  }
  if (!ok) {
    RcsDiscardRecord(r);
    return kFailure;
  }
  return RcsPostOrDiscard(r, kFailure);
}

KRCS_API int KIMSession_SendTextMessage(void* session, const char* text, KRCS_DN_REQ request,
                                        void* requestUserData) {
  // Nothing to send: refused rather than posting a message without a text.
  if (!text) return kFailure;
  RcsEvtData* r = RcsAsyncRecord(RCSEVT_IMS_SendTextMessage,
                                 {RcsWord(session), 0, RcsWord(requestUserData), RcsWord(request)});
  if (!r) return kFailure;
  char* copy = __strdup(text);
  RCS_EVT_WORD(r, 4) = RcsWord(copy);
  if (!copy) {
    RcsDiscardRecord(r);
    return kFailure;
  }
  return RcsPostOrDiscard(r, kFailure);
}

KRCS_API int KIMSession_SendMMMessage(void* session, const KRCS_CONTENT_INFO* content, unsigned int reserved,
                                      void* requestUserData) {
  RcsEvtData* r = RcsAsyncRecord(RCSEVT_IMS_SendMMMessage,
                                 {RcsWord(session), 0, RcsWord(requestUserData), RcsWord(reserved)});
  if (!r) return kFailure;
  KRCS_CONTENT_INFO* copy = content ? CopyMultimedia(content) : nullptr;
  RCS_EVT_WORD(r, 4) = RcsWord(copy);
  if (content && !copy) {
    RcsDiscardRecord(r);
    return kFailure;
  }
  return RcsPostOrDiscard(r, kFailure);
}

KRCS_API int KIMSession_SetIsComposingStatus(void* session, unsigned char isComposing, void* requestUserData) {
  // Word 6 holds 1, as the command has always carried; nothing reads it.
  return Async(RCSEVT_IMS_SetIsComposingStatus, session, isComposing, requestUserData, 1);
}

KRCS_API int KIMSession_SendDisplayStatus(void* session, const char* messageId, void* requestUserData) {
  RcsEvtData* r = RcsAsyncRecord(RCSEVT_IMS_SetDeliveryStatusForReceivedMessage,
                                 {RcsWord(session), 0, RcsWord(requestUserData)});
  if (!r) return kFailure;
  char* copy = messageId ? __strdup(messageId) : nullptr;
  RCS_EVT_WORD(r, 4) = RcsWord(copy);
  if (messageId && !copy) {
    RcsDiscardRecord(r);
    return kFailure;
  }
  return RcsPostOrDiscard(r, kFailure);
}

}  // extern "C"
