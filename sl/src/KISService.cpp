// The exported image-share calls. Host threads; every call is synchronous:
// it carries its arguments onto the task, waits, and returns the answer
// stored there, or its preset when no record could be had or the call could
// not be carried.
#include "KISService.h"

#include "rcs_front.h"

namespace {

constexpr const char kFamily[] = "IS";

// Without a record, or when the call could not be carried, the preset is
// the answer.
template <typename... A>
uintptr_t Sync(RcsEvtId id, uintptr_t preset, A... args) {
  return RcsCallSync(id, kFamily, preset, {RcsWord(args)...}, preset);
}

int Status(RcsEvtId id, uintptr_t preset, void* session) {
  return static_cast<int>(Sync(id, preset, session));
}

const char* Text(RcsEvtId id, void* session) { return reinterpret_cast<const char*>(Sync(id, 0, session)); }

unsigned int Value(RcsEvtId id, void* session) { return static_cast<unsigned int>(Sync(id, 0, session)); }

}  // namespace

extern "C" {

KRCS_API int KISService_GetVersion(void* service, char* version, unsigned int* length) {
  return static_cast<int>(Sync(RCSEVT_IS_GetVersion, KRCS_FAILURE, service, version, length));
}

KRCS_API int KISService_AddListener(void* service, KRCS_IS_LISTENER* listener, void* userData) {
  return static_cast<int>(Sync(RCSEVT_IS_AddListener, KRCS_FAILURE, service, listener, userData));
}

KRCS_API int KISService_RemoveListener(void* service, KRCS_IS_LISTENER* listener) {
  return static_cast<int>(Sync(RCSEVT_IS_RemoveListener, KRCS_FAILURE, service, listener));
}

KRCS_API int KISService_TransferFile(void* service, const char* first, const char* second,
                                     const char* remoteUri) {
  return static_cast<int>(Sync(RCSEVT_IS_TransferFile, 0, service, first, second, remoteUri));
}

KRCS_API int KISService_GetActiveImageShareSessions(void* service, void* first, void* second) {
  return static_cast<int>(Sync(RCSEVT_IS_GetActiveImageShareSessions, KRCS_FAILURE, service, first, second));
}

KRCS_API int KISService_GetImageShareSessionWithContact(void* service, const char* remoteContact,
                                                        void*** list, unsigned int* count) {
  return static_cast<int>(
      Sync(RCSEVT_IS_GetImageShareSessionWithContact, KRCS_FAILURE, service, remoteContact, list, count));
}

KRCS_API void KISService_FreeSessionList(void* service, void** list, unsigned int count) {
  Sync(RCSEVT_IS_FreeSessionList, 0, service, list, count);
}

KRCS_API const char* KISSession_GetSessionID(void* session) { return Text(RCSEVT_ISS_GetSessionID, session); }

KRCS_API const char* KISSession_GetRemoteContact(void* session) {
  return Text(RCSEVT_ISS_GetRemoteContact, session);
}

KRCS_API unsigned int KISSession_GetSessionState(void* session) {
  return Value(RCSEVT_ISS_GetSessionState, session);
}

KRCS_API const char* KISSession_GetFilename(void* session) { return Text(RCSEVT_ISS_GetFilename, session); }

KRCS_API unsigned int KISSession_GetFilesize(void* session) { return Value(RCSEVT_ISS_GetFilesize, session); }

KRCS_API const char* KISSession_GetFileType(void* session) { return Text(RCSEVT_ISS_GetFileType, session); }

KRCS_API unsigned int KISSession_GetFilesizeRemaining(void* session) {
  return Value(RCSEVT_ISS_GetFilesizeRemaining, session);
}

KRCS_API int KISSession_AcceptSession(void* session) {
  return Status(RCSEVT_ISS_AcceptSession, KRCS_FAILURE, session);
}

KRCS_API int KISSession_RejectSession(void* session) {
  return Status(RCSEVT_ISS_RejectSession, KRCS_FAILURE, session);
}

KRCS_API int KISSession_CancelSession(void* session) {
  return Status(RCSEVT_ISS_CancelSession, KRCS_FAILURE, session);
}

KRCS_API int KISSession_AddSessionListener(void* session, KRCS_IS_SESSION_LISTENER* listener, void* userData) {
  return static_cast<int>(Sync(RCSEVT_ISS_AddSessionListener, KRCS_FAILURE, session, listener, userData));
}

KRCS_API int KISSession_RemoveSessionListener(void* session, KRCS_IS_SESSION_LISTENER* listener) {
  return static_cast<int>(Sync(RCSEVT_ISS_RemoveSessionListener, KRCS_FAILURE, session, listener));
}

}  // extern "C"
