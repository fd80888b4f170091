// Task side of the image-share family: the manager is reached through the
// root's image-share table (which holds its IMSEnablerBase) and called
// through IMSIsEnabler; session calls act on the session the manager's
// lookup returns. Service calls for an unknown handle answer 3; the session
// getters answer 0 (NULL) and the session actions 3.
#include "KISService_dplctx.h"

#include "IMSEnablerBase.h"
#include "IMSFtSessionIf.h"
#include "IMSIsEnabler.h"
#include "IMSRcs.h"
#include "KISService.h"
#include "rcs_handler.h"
#include "vanplat.h"

namespace {

#define IS_LOG(level, fmt, ...) \
  zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

// A handler's int result as a result word; the caller reads it back as int.
uintptr_t Result(int result) { return static_cast<uintptr_t>(static_cast<unsigned>(result)); }

constexpr uintptr_t kNotFound = KRCS_OBJECT_NOT_FOUND;

// A table entry that is not an image-share manager is treated as absent
// rather than called through the wrong interface.
IMSIsEnabler* AsManager(void* entry) {
  return entry ? dynamic_cast<IMSIsEnabler*>(static_cast<IMSEnablerBase*>(entry)) : nullptr;
}

// The root is not made here: a call before the start finds nothing.
IMSIsEnabler* ByService(const RcsEvtData* r, const char* name) {
  IMSRcs* root = IMSRcs::PeekRcsObject();
  IMSIsEnabler* mgr = root ? AsManager(root->IMSRcs_GetObject(IMS_RCS_IS, RcsArg<void*>(r, 3))) : nullptr;
  if (!mgr) IS_LOG(ZU_LOG_NORMAL, "<DPL CTX> %s: no image-share service for the handle", name);
  return mgr;
}

IMSFtSessionIf* BySession(const RcsEvtData* r, const char* name) {
  IMSRcs* root = IMSRcs::PeekRcsObject();
  void* entry = root ? root->IMSRcs_GetServiceObjectBySessionHandle(IMS_RCS_IS, RcsArg<void*>(r, 3)) : nullptr;
  auto* mgr = AsManager(entry) ? static_cast<IMSEnablerBase*>(entry) : nullptr;
  auto* session =
      mgr ? static_cast<IMSFtSessionIf*>(mgr->GetSessionObjectBySessionHandle(RcsArg<void*>(r, 3))) : nullptr;
  if (!session) IS_LOG(ZU_LOG_NORMAL, "<DPL CTX> %s: no image-share session for the handle", name);
  return session;
}

uintptr_t Text(const char* text) { return reinterpret_cast<uintptr_t>(text); }

}  // namespace

uintptr_t KISService_GetVersion_dplctx(RcsEvtData* r) {
  IMSIsEnabler* mgr = ByService(r, "KISService_GetVersion");
  if (!mgr) return kNotFound;
  return Result(mgr->GetVersion(RcsArg<char*>(r, 4), RcsArg<unsigned int*>(r, 5)));
}

uintptr_t KISService_AddListener_dplctx(RcsEvtData* r) {
  IMSIsEnabler* mgr = ByService(r, "KISService_AddListener");
  if (!mgr) return kNotFound;
  return mgr->RcsIs_AddListener(RcsArg<KRCS_IS_LISTENER*>(r, 4), RcsArg<void*>(r, 5)) == 1 ? 0 : kNotFound;
}

uintptr_t KISService_RemoveListener_dplctx(RcsEvtData* r) {
  IMSIsEnabler* mgr = ByService(r, "KISService_RemoveListener");
  if (!mgr) return kNotFound;
  return mgr->RcsIs_RemoveListener(RcsArg<KRCS_IS_LISTENER*>(r, 4)) == 1 ? 0 : kNotFound;
}

uintptr_t KISService_TransferFile_dplctx(RcsEvtData* r) {
  IMSIsEnabler* mgr = ByService(r, "KISService_TransferFile");
  if (!mgr) return 0;
  return Result(mgr->RcsIsSvcMgr_TransferFile(RcsArg<const char*>(r, 4), RcsArg<const char*>(r, 6),
                                              RcsArg<const char*>(r, 5)));
}

uintptr_t KISService_GetActiveImageShareSessions_dplctx(RcsEvtData* r) {
  return ByService(r, "KISService_GetActiveImageShareSessions") ? uintptr_t{KRCS_FAILURE} : kNotFound;
}

uintptr_t KISService_GetImageShareSessionWithContact_dplctx(RcsEvtData* r) {
  IMSIsEnabler* mgr = ByService(r, "KISService_GetImageShareSessionWithContact");
  if (!mgr) return kNotFound;
  return Result(mgr->GetFileTransferSessionsForRemoteContact(RcsArg<const char*>(r, 4), RcsArg<void***>(r, 5),
                                                             RcsArg<unsigned int*>(r, 6)));
}

uintptr_t KISService_FreeSessionList_dplctx(RcsEvtData* r) {
  if (IMSIsEnabler* mgr = ByService(r, "KISService_FreeSessionList"))
    mgr->FreeSessionList(RcsArg<void**>(r, 4), RcsArg<unsigned int>(r, 5));
  return 0;
}

uintptr_t KISSession_GetSessionID_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KISSession_GetSessionID");
  return s ? Text(s->GetSessionCallId()) : 0;
}

uintptr_t KISSession_GetRemoteContact_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KISSession_GetRemoteContact");
  return s ? Text(s->GetRemoteContact()) : 0;
}

uintptr_t KISSession_GetSessionState_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KISSession_GetSessionState");
  return s ? s->GetUserSessionState() : 0;
}

uintptr_t KISSession_GetFilename_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KISSession_GetFilename");
  return s ? Text(s->GetFileName()) : 0;
}

uintptr_t KISSession_GetFilesize_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KISSession_GetFilesize");
  return s ? s->GetFileLength() : 0;
}

uintptr_t KISSession_GetFileType_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KISSession_GetFileType");
  return s ? Text(s->GetFileType()) : 0;
}

uintptr_t KISSession_GetFilesizeRemaining_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KISSession_GetFilesizeRemaining");
  return s ? s->GetFilesizeRemaining() : 0;
}

// The session actions answer "not found" for a session that does not exist:
// nothing was accepted, rejected, cancelled or registered.
uintptr_t KISSession_AcceptSession_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KISSession_AcceptSession");
  if (!s) return kNotFound;
  // No request user data; the default download directory.
  s->RcsFtSession_AcceptSession(nullptr, nullptr);
  return 0;
}

uintptr_t KISSession_RejectSession_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KISSession_RejectSession");
  if (!s) return kNotFound;
  s->RcsFtSession_RejectSession(nullptr);
  return 0;
}

uintptr_t KISSession_CancelSession_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KISSession_CancelSession");
  if (!s) return kNotFound;
  s->CancelSession(nullptr);
  return 0;
}

uintptr_t KISSession_AddSessionListener_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KISSession_AddSessionListener");
  if (!s) return kNotFound;
  s->AddImageShareListener(RcsArg<KRCS_IS_SESSION_LISTENER*>(r, 4), RcsArg<void*>(r, 5));
  return 0;
}

uintptr_t KISSession_RemoveSessionListener_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KISSession_RemoveSessionListener");
  if (!s) return kNotFound;
  s->RemoveImageShareListener(RcsArg<KRCS_IS_SESSION_LISTENER*>(r, 4));
  return 0;
}
