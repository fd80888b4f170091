// The exported file-transfer calls. Host threads: each checks its arguments,
// copies what an asynchronous command needs and carries the call onto the
// task. Host-side refusals answer 5 or 8 for KFTService_TransferFile and 1
// for the other calls.
#include "KFTService.h"

#include "KRCSCommonUtils.h"
#include "rcs_front.h"
#include "vanplat.h"

namespace {

constexpr const char kFamily[] = "FT";
constexpr int kFailure = KRCS_FAILURE;

#define FT_LOG(level, fmt, ...) \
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

}  // namespace

extern "C" {

KRCS_API int KFTService_GetVersion(void* service, char* version, unsigned int* length) {
  return Sync(RCSEVT_FT_GetVersion, service, version, length);
}

KRCS_API int KFTService_AddListener(void* service, KRCS_FT_SERVICE_LISTENER* listener, void* userData) {
  return Sync(RCSEVT_FT_AddListener, service, listener, userData);
}

KRCS_API int KFTService_RemoveListener(void* service, KRCS_FT_SERVICE_LISTENER* listener) {
  return Sync(RCSEVT_FT_RemoveListener, service, listener);
}

KRCS_API int KFTService_TransferFile(void* service, KRCS_FT_SESSION_LISTENER* listener, void* userData,
                                     const KRCS_SESSION_CREATION_INFO* info, const KRCS_CONTENT_INFO* content,
                                     void* requestUserData) {
  if (!info || !content || !listener) {
    FT_LOG(ZU_LOG_NORMAL, "<RCS SVC CTX> KFTService_TransferFile: missing argument");
    return KRCS_INVALID_ARGUMENT;
  }
  RcsEvtData* r = RcsAsyncRecord(RCSEVT_FT_TransferFile, {RcsWord(service), RcsWord(listener), RcsWord(userData),
                                                          0, 0, RcsWord(requestUserData)});
  if (!r) return KRCS_OUT_OF_MEMORY;
  // A creation record without participants (or with a count but no list)
  // cannot be copied, and fails here like a copy out of memory.
  KRCS_SESSION_CREATION_INFO* creation = KRCS_CopySessionCreationInfo(info);
  RCS_EVT_WORD(r, 6) = RcsWord(creation);
  KRCS_CONTENT_INFO* contentCopy = creation ? KRCS_CopyContentInfo(content) : nullptr;
  RCS_EVT_WORD(r, 7) = RcsWord(contentCopy);
  if (!creation || !contentCopy) {
    FT_LOG(ZU_LOG_NORMAL, "<RCS SVC CTX> KFTService_TransferFile: the records could not be copied");
    RcsDiscardRecord(r);
    return KRCS_OUT_OF_MEMORY;
  }
  return RcsPostOrDiscard(r, KRCS_OUT_OF_MEMORY);
}

KRCS_API int KFTService_GetActiveSessions(void* service, void*** list, unsigned int* count,
                                          const char* remoteContact) {
  return Sync(RCSEVT_FT_GetActiveSessions, service, list, count, remoteContact);
}

KRCS_API int KFTService_GetFileTransferSessionsForRemoteContact(void* service, const char* remoteContact,
                                                                void*** list, unsigned int* count) {
  return Sync(RCSEVT_FT_GetFileTransferSessionsForRemoteContact, service, remoteContact, list, count);
}

KRCS_API int KFTService_FreeSessionList(void* service, void** list, unsigned int count) {
  RcsCallSync(RCSEVT_FT_FreeSessionList, kFamily, 0, {RcsWord(service), RcsWord(list), RcsWord(count)});
  return 0;
}

KRCS_API int KFTSession_Accept(void* session, const char* downloadPath, void* requestUserData) {
  RcsEvtData* r = RcsAsyncRecord(RCSEVT_FTS_AcceptSession, {RcsWord(session), 0, RcsWord(requestUserData)});
  if (!r) return kFailure;
  char* path = downloadPath ? __strdup(downloadPath) : nullptr;
  RCS_EVT_WORD(r, 4) = RcsWord(path);
  if (downloadPath && !path) {
    RcsDiscardRecord(r);
    return kFailure;
  }
  return RcsPostOrDiscard(r, kFailure);
}

KRCS_API int KFTSession_Reject(void* session, void* requestUserData) {
  return Async(RCSEVT_FTS_RejectSession, session, requestUserData);
}

KRCS_API int KFTSession_Cancel(void* session, void* requestUserData) {
  return Async(RCSEVT_FTS_CancelSession, session, requestUserData);
}

KRCS_API int KFTSession_AddListener(void* session, KRCS_FT_SESSION_LISTENER* listener, void* userData) {
  return Sync(RCSEVT_FTS_AddSessionListener, session, listener, userData);
}

KRCS_API int KFTSession_RemoveListener(void* session, KRCS_FT_SESSION_LISTENER* listener) {
  return Sync(RCSEVT_FTS_RemoveSessionListener, session, listener);
}

KRCS_API int KFTSession_GetSessionInfo(void* session, KRCS_SESSION_INFO** info) {
  return Sync(RCSEVT_FTS_GetSessionInfo, session, info);
}

KRCS_API int KFTSession_FreeSessionInfo(void* session, KRCS_SESSION_INFO* info) {
  return Sync(RCSEVT_FTS_FreeSessionInfo, session, info);
}

KRCS_API int KFTSession_GetContentInfo(void* session, KRCS_CONTENT_INFO** info) {
  return Sync(RCSEVT_FTS_GetContentInfo, session, info);
}

KRCS_API int KFTSession_FreeContentInfo(void* session, KRCS_CONTENT_INFO* info) {
  return Sync(RCSEVT_FTS_FreeContentInfo, session, info);
}

}  // extern "C"
