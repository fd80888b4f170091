// Task side of the file-transfer family: the manager is reached through the
// root's file-transfer table and called through IMSFtEnabler; session calls
// then act on the session the manager returns. A handle naming no service or
// session answers 3; the release calls release the host's record themselves
// when no session can take it back.
#include "KFTService_dplctx.h"

#include "IMSFtEnabler.h"
#include "IMSFtSessionIf.h"
#include "IMSRcs.h"
#include "KFTService.h"
#include "KRCSCommonUtils.h"
#include "rcs_handler.h"
#include "vanplat.h"

namespace {

#define FT_LOG(level, fmt, ...) \
  zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

// A handler's int result as a result word; the caller reads it back as int.
uintptr_t Result(int result) { return static_cast<uintptr_t>(static_cast<unsigned>(result)); }

constexpr uintptr_t kNotFound = KRCS_OBJECT_NOT_FOUND;

// The root is not made here: a call before the start finds nothing.
IMSFtEnabler* ByService(const RcsEvtData* r, const char* name) {
  IMSRcs* root = IMSRcs::PeekRcsObject();
  auto* mgr = root ? static_cast<IMSFtEnabler*>(root->IMSRcs_GetObject(IMS_RCS_FT, RcsArg<void*>(r, 3)))
                   : nullptr;
  if (!mgr) FT_LOG(ZU_LOG_NORMAL, "<DPL CTX> %s: no file-transfer service for the handle", name);
  return mgr;
}

IMSFtEnabler* ManagerOfSession(const RcsEvtData* r) {
  IMSRcs* root = IMSRcs::PeekRcsObject();
  return root ? static_cast<IMSFtEnabler*>(
                    root->IMSRcs_GetServiceObjectBySessionHandle(IMS_RCS_FT, RcsArg<void*>(r, 3)))
              : nullptr;
}

// The session of word 3, or NULL; *hasManager tells the two misses apart.
IMSFtSessionIf* BySession(const RcsEvtData* r, const char* name, bool* hasManager = nullptr) {
  IMSFtEnabler* mgr = ManagerOfSession(r);
  if (hasManager) *hasManager = mgr != nullptr;
  auto* session = mgr ? static_cast<IMSFtSessionIf*>(mgr->GetSessionObjectBySessionHandle(RcsArg<void*>(r, 3)))
                      : nullptr;
  if (!session)
    FT_LOG(ZU_LOG_NORMAL, "<DPL CTX> %s: no file-transfer %s for the session handle", name,
           mgr ? "session" : "service");
  return session;
}

}  // namespace

uintptr_t KFTService_GetVersion_dplctx(RcsEvtData* r) {
  IMSFtEnabler* mgr = ByService(r, "KFTService_GetVersion");
  if (!mgr) return kNotFound;
  return Result(mgr->GetVersion(RcsArg<char*>(r, 4), RcsArg<unsigned int*>(r, 5)));
}

uintptr_t KFTService_AddListener_dplctx(RcsEvtData* r) {
  IMSFtEnabler* mgr = ByService(r, "KFTService_AddListener");
  if (!mgr) return kNotFound;
  return mgr->AddListener(RcsArg<KRCS_FT_SERVICE_LISTENER*>(r, 4), RcsArg<void*>(r, 5)) == 0 ? 0 : kNotFound;
}

uintptr_t KFTService_RemoveListener_dplctx(RcsEvtData* r) {
  IMSFtEnabler* mgr = ByService(r, "KFTService_RemoveListener");
  if (!mgr) return kNotFound;
  return mgr->RemoveListener(RcsArg<KRCS_FT_SERVICE_LISTENER*>(r, 4)) == 0 ? 0 : kNotFound;
}

uintptr_t KFTService_TransferFile_dplctx(RcsEvtData* r) {
  IMSFtEnabler* mgr = ByService(r, "KFTService_TransferFile");
  if (!mgr) return kNotFound;
  // The copies stay the record's: the dispatcher releases them afterwards.
  mgr->TransferFile(RcsArg<KRCS_FT_SESSION_LISTENER*>(r, 4), RcsArg<void*>(r, 5),
                    RcsArg<const KRCS_SESSION_CREATION_INFO*>(r, 6), RcsArg<KRCS_CONTENT_INFO*>(r, 7),
                    RcsArg<void*>(r, 8));
  return 0;
}

uintptr_t KFTService_GetActiveSessions_dplctx(RcsEvtData* r) {
  IMSFtEnabler* mgr = ByService(r, "KFTService_GetActiveSessions");
  if (!mgr) return kNotFound;
  return Result(mgr->GetActiveSessions(RcsArg<void***>(r, 4), RcsArg<unsigned int*>(r, 5), RcsArg<const char*>(r, 6)));
}

uintptr_t KFTService_FreeSessionList_dplctx(RcsEvtData* r) {
  if (IMSFtEnabler* mgr = ByService(r, "KFTService_FreeSessionList"))
    mgr->FreeSessionList(RcsArg<void**>(r, 4), RcsArg<unsigned int>(r, 5));
  return 0;
}

uintptr_t KFTSession_Accept_dplctx(RcsEvtData* r) {
  if (IMSFtSessionIf* s = BySession(r, "KFTSession_Accept"))
    s->RcsFtSession_AcceptSession(RcsArg<void*>(r, 5), RcsArg<char*>(r, 4));
  return 0;
}

uintptr_t KFTSession_Reject_dplctx(RcsEvtData* r) {
  if (IMSFtSessionIf* s = BySession(r, "KFTSession_Reject")) s->RcsFtSession_RejectSession(RcsArg<void*>(r, 4));
  return 0;
}

uintptr_t KFTSession_Cancel_dplctx(RcsEvtData* r) {
  if (IMSFtSessionIf* s = BySession(r, "KFTSession_Cancel")) s->CancelSession(RcsArg<void*>(r, 4));
  return 0;
}

// A listener call for a session that does not exist registers nothing, so
// it answers "not found" rather than success.
uintptr_t KFTSession_AddListener_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KFTSession_AddListener");
  if (!s) return kNotFound;
  s->AddSessionListener(RcsArg<KRCS_FT_SESSION_LISTENER*>(r, 4), RcsArg<void*>(r, 5));
  return 0;
}

uintptr_t KFTSession_RemoveListener_dplctx(RcsEvtData* r) {
  IMSFtSessionIf* s = BySession(r, "KFTSession_RemoveListener");
  if (!s) return kNotFound;
  s->RemoveSessionListener(RcsArg<KRCS_FT_SESSION_LISTENER*>(r, 4));
  return 0;
}

// Without a manager the out pointer is left as it is, so the answer must not
// be success: the host would read whatever the pointer held.
uintptr_t KFTSession_GetSessionInfo_dplctx(RcsEvtData* r) {
  bool hasManager = false;
  IMSFtSessionIf* s = BySession(r, "KFTSession_GetSessionInfo", &hasManager);
  if (!s) return hasManager ? uintptr_t{KRCS_FAILURE} : kNotFound;
  return Result(s->GetSessionInfo(RcsArg<KRCS_SESSION_INFO**>(r, 4)));
}

uintptr_t KFTSession_FreeSessionInfo_dplctx(RcsEvtData* r) {
  auto* info = RcsArg<KRCS_SESSION_INFO*>(r, 4);
  if (IMSFtSessionIf* s = BySession(r, "KFTSession_FreeSessionInfo")) return Result(s->FreeSessionInfo(info));
  // The session is gone, but the record is still the host's to give back.
  if (info) KRCS_FreeSessionInfo(info);
  return 0;
}

uintptr_t KFTSession_GetContentInfo_dplctx(RcsEvtData* r) {
  bool hasManager = false;
  IMSFtSessionIf* s = BySession(r, "KFTSession_GetContentInfo", &hasManager);
  if (!s) return hasManager ? uintptr_t{KRCS_FAILURE} : kNotFound;
  return Result(s->GetContentInfo(RcsArg<KRCS_CONTENT_INFO**>(r, 4)));
}

uintptr_t KFTSession_FreeContentInfo_dplctx(RcsEvtData* r) {
  auto* info = RcsArg<KRCS_CONTENT_INFO*>(r, 4);
  if (!info) return 0;
  if (IMSFtSessionIf* s = BySession(r, "KFTSession_FreeContentInfo")) return Result(s->FreeContentInfo(info));
  KRCS_FreeContentInfo(info);
  return 0;
}
