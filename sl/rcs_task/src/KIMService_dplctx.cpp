// Task side of the chat family: the manager is reached through the root's
// chat table, by the service handle or by the low byte of a session handle,
// and called through IMSImEnabler. Without a root or a manager the
// synchronous commands answer 1 and the asynchronous ones are dropped.
#include "KIMService_dplctx.h"

#include "IMSImEnabler.h"
#include "IMSRcs.h"
#include "KIMService.h"
#include "rcs_handler.h"
#include "vanplat.h"

namespace {

// Turns chat call records into IMSImEnabler calls, with the handle in word 3 and the arguments
// after it. Service calls find the manager through ByService and session calls through BySession;
// the manager is looked up again for each call and not kept. No session object is handled here:
// session calls pass the full session handle on as the manager's first argument. Results come back
// either unchanged through Result, reduced to 0 or kFailure, or as a plain 0 for requests that
// were merely handed over.
#define IM_LOG(level, fmt, ...) \
  zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

// A missing manager and a listener refused by the manager both give this value, so the caller
// cannot tell them apart; only the missing manager is logged here.
constexpr uintptr_t kFailure = KRCS_FAILURE;

// A handler's int result as a result word; the caller reads it back as int.
uintptr_t Result(int result) { return static_cast<uintptr_t>(static_cast<unsigned>(result)); }

// The root is not made here: a chat call before the start finds nothing.
IMSImEnabler* ByService(const RcsEvtData* r, const char* name) {
  IMSRcs* root = IMSRcs::PeekRcsObject();
  auto* mgr = root ? static_cast<IMSImEnabler*>(root->IMSRcs_GetObject(IMS_RCS_IM, RcsArg<void*>(r, 3)))
                   : nullptr;
  if (!mgr) IM_LOG(ZU_LOG_NORMAL, "<DPL CTX> %s: no chat service for the handle", name);
  return mgr;
}

// Finding a manager does not show that the session exists. The lookup only picks the manager,
// which then receives the whole handle and has to deal with one that matches no session.
IMSImEnabler* BySession(const RcsEvtData* r, const char* name) {
  IMSRcs* root = IMSRcs::PeekRcsObject();
  auto* mgr = root ? static_cast<IMSImEnabler*>(
                         root->IMSRcs_GetServiceObjectBySessionHandle(IMS_RCS_IM, RcsArg<void*>(r, 3)))
                   : nullptr;
  if (!mgr) IM_LOG(ZU_LOG_NORMAL, "<DPL CTX> %s: no chat service for the session handle", name);
  return mgr;
}

// The host's request as the enumeration; a value outside its range would be
// undefined as an enumeration, so it asks for no notification.
KRCS_DN_REQ DnReq(uintptr_t word) {
  // The test is made on the full word before the cast, so a large value cannot be cut down into
  // the valid range: with 64-bit words 0x100000001 gives KRCS_DN_REQ_NONE, not the enumerator of
  // value 1. Both ends of the range are accepted.
  return word >= KRCS_DN_REQ_NONE && word <= KRCS_DN_REQ_DELIVERY_AND_DISPLAY ? static_cast<KRCS_DN_REQ>(word)
                                                                              : KRCS_DN_REQ_NONE;
}

}  // namespace

uintptr_t KIMService_AddListener_dplctx(RcsEvtData* r) {
  IMSImEnabler* mgr = ByService(r, "KIMService_AddListener");
  if (!mgr) return kFailure;
  // Here the manager's 0 means success and anything else becomes kFailure. The capability,
  // configuration and presence managers use 1 for success, so this test cannot be copied between
  // the families.
  return mgr->AddListener(RcsArg<KRCS_IM_SERVICE_LISTENER*>(r, 4), RcsArg<void*>(r, 5)) == 0 ? 0 : kFailure;
}

uintptr_t KIMService_RemoveListener_dplctx(RcsEvtData* r) {
  IMSImEnabler* mgr = ByService(r, "KIMService_RemoveListener");
  if (!mgr) return kFailure;
  return mgr->RemoveListener(RcsArg<KRCS_IM_SERVICE_LISTENER*>(r, 4)) == 0 ? 0 : kFailure;
}

uintptr_t KIMService_CreateSession_dplctx(RcsEvtData* r) {
  IMSImEnabler* mgr = ByService(r, "KIMService_CreateSession");
  if (!mgr) return kFailure;
  // The copies stay the record's: the dispatcher releases them afterwards.
  mgr->CreateSession(RcsArg<void*>(r, 3), RcsArg<KRCS_IM_SESSION_LISTENER*>(r, 4), RcsArg<void*>(r, 5),
                     RcsArg<const KRCS_SESSION_CREATION_INFO*>(r, 6), RcsArg<const KRCS_CONTENT_INFO*>(r, 7),
                     RcsArg<void*>(r, 8), nullptr);
  // Zero says only that the request reached the manager, not that a session was created.
  return 0;
}

uintptr_t KIMService_GetActiveSessions_dplctx(RcsEvtData* r) {
  IMSImEnabler* mgr = ByService(r, "KIMService_GetActiveSessions");
  if (!mgr) return kFailure;
  // The order differs from the record: word 4 goes last, after the two output pointers from words
  // 5 and 6. The manager's own result code is returned unchanged.
  return Result(mgr->GetActiveSessions(RcsArg<void*>(r, 3), RcsArg<void***>(r, 5), RcsArg<unsigned int*>(r, 6),
                                       RcsArg<const char*>(r, 4)));
}

uintptr_t KIMService_FreeSessionList_dplctx(RcsEvtData* r) {
  IMSImEnabler* mgr = ByService(r, "KIMService_FreeSessionList");
  if (!mgr) return kFailure;
  // Reached only with a manager; without one the list is not touched and the caller gets kFailure.
  mgr->FreeSessionList(RcsArg<void*>(r, 3), RcsArg<void**>(r, 4), RcsArg<unsigned int>(r, 5));
  return 0;
}

uintptr_t KIMSession_CloseSession_dplctx(RcsEvtData* r) {
  if (IMSImEnabler* mgr = BySession(r, "KIMSession_CloseSession"))
    mgr->CloseSession(RcsArg<void*>(r, 3), RcsArg<void*>(r, 4));
  // Also reached when no manager was found. The dropped call then leaves only the log line from
  // BySession, since the answer is 0 either way.
  return 0;
}

uintptr_t KIMSession_AddListener_dplctx(RcsEvtData* r) {
  IMSImEnabler* mgr = BySession(r, "KIMSession_AddListener");
  if (!mgr) return kFailure;
  // Unlike the service listener calls, this passes the manager's code through unchanged, so the
  // caller may see values other than 0 and kFailure.
  return Result(mgr->AddSessionListener(RcsArg<void*>(r, 3), RcsArg<KRCS_IM_SESSION_LISTENER*>(r, 4),
                                        RcsArg<void*>(r, 5)));
}

uintptr_t KIMSession_RemoveListener_dplctx(RcsEvtData* r) {
  IMSImEnabler* mgr = BySession(r, "KIMSession_RemoveListener");
  if (!mgr) return kFailure;
  return Result(mgr->RemoveSessionListener(RcsArg<void*>(r, 3), RcsArg<KRCS_IM_SESSION_LISTENER*>(r, 4)));
}

uintptr_t KIMSession_Accept_dplctx(RcsEvtData* r) {
  if (IMSImEnabler* mgr = BySession(r, "KIMSession_Accept"))
    mgr->AcceptSession(RcsArg<void*>(r, 3), RcsArg<void*>(r, 4));
  return 0;
}

uintptr_t KIMSession_Reject_dplctx(RcsEvtData* r) {
  if (IMSImEnabler* mgr = BySession(r, "KIMSession_Reject"))
    mgr->RejectSession(RcsArg<void*>(r, 3), RcsArg<void*>(r, 4));
  return 0;
}

uintptr_t KIMSession_Cancel_dplctx(RcsEvtData* r) {
  if (IMSImEnabler* mgr = BySession(r, "KIMSession_Cancel"))
    mgr->CancelSession(RcsArg<void*>(r, 3), RcsArg<void*>(r, 4));
  return 0;
}

uintptr_t KIMSession_GetSessionInfo_dplctx(RcsEvtData* r) {
  IMSImEnabler* mgr = BySession(r, "KIMSession_GetSessionInfo");
  if (!mgr) return kFailure;
  // The manager writes through the pointer in word 4. When the manager is missing that pointer is
  // left alone, so its content means nothing after kFailure.
  return Result(mgr->GetSessionInfo(RcsArg<void*>(r, 3), RcsArg<KRCS_SESSION_INFO**>(r, 4)));
}

uintptr_t KIMSession_FreeSessionInfo_dplctx(RcsEvtData* r) {
  IMSImEnabler* mgr = BySession(r, "KIMSession_FreeSessionInfo");
  if (!mgr) return kFailure;
  return Result(mgr->FreeSessionInfo(RcsArg<void*>(r, 3), RcsArg<KRCS_SESSION_INFO*>(r, 4)));
}

uintptr_t KIMSession_AddParticipants_dplctx(RcsEvtData* r) {
  // Words 4 and 5 belong together as array and element count, and are passed on as they stand.
  if (IMSImEnabler* mgr = BySession(r, "KIMSession_AddParticipants"))
    mgr->AddParticipants(RcsArg<void*>(r, 3), RcsArg<const KRCS_PARTICIPANT*>(r, 4), RcsArg<unsigned int>(r, 5),
                         RcsArg<void*>(r, 6));
  return 0;
}

uintptr_t KIMSession_SendTextMessage_dplctx(RcsEvtData* r) {
  // Words 5 and 6 change places on the way: the notification request comes from word 6 but is the
  // third argument, and word 5 goes last. DnReq has to check the word, because it is the host's
  // raw value.
  if (IMSImEnabler* mgr = BySession(r, "KIMSession_SendTextMessage"))
    mgr->SendTextMessage(RcsArg<void*>(r, 3), RcsArg<const char*>(r, 4), DnReq(RCS_EVT_WORD(r, 6)),
                         RcsArg<void*>(r, 5));
  return 0;
}

uintptr_t KIMSession_SendMMMessage_dplctx(RcsEvtData* r) {
  if (IMSImEnabler* mgr = BySession(r, "KIMSession_SendMMMessage"))
    mgr->SendMMMessage(RcsArg<void*>(r, 3), RcsArg<const KRCS_CONTENT_INFO*>(r, 4), RcsArg<void*>(r, 5));
  return 0;
}

uintptr_t KIMSession_SetIsComposingStatus_dplctx(RcsEvtData* r) {
  // The status is cut to its low byte, so 0x100 would arrive as 0 and 0x101 as 1.
  if (IMSImEnabler* mgr = BySession(r, "KIMSession_SetIsComposingStatus"))
    mgr->SetIsComposingStatus(RcsArg<void*>(r, 3), static_cast<unsigned char>(RCS_EVT_WORD(r, 4) & 0xFF),
                              RcsArg<void*>(r, 5));
  return 0;
}

uintptr_t KIMSession_SendDisplayStatus_dplctx(RcsEvtData* r) {
  if (IMSImEnabler* mgr = BySession(r, "KIMSession_SendDisplayStatus"))
    mgr->SendDisplayStatus(RcsArg<void*>(r, 3), RcsArg<const char*>(r, 4), RcsArg<void*>(r, 5));
  // As with the other asynchronous session calls, 0 does not confirm that anything was sent.
  return 0;
}
