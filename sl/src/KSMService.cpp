// The exported standalone-messaging calls. Host threads: each checks its
// arguments, copies what an asynchronous command needs and carries the call
// onto the task. Every host-side failure of this family answers 1.
#include "KSMService.h"

#include "KRCSRecordHelpers.h"
#include "KSMRecords.h"
#include "rcs_front.h"
#include "vanplat.h"

namespace {

constexpr const char kFamily[] = "SM";
constexpr int kFailure = KRCS_FAILURE;

#define SM_LOG(level, fmt, ...) \
  zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

// A synchronous call preset to 1, which is also its answer without a record.
template <typename... A>
int Sync(RcsEvtId id, A... args) {
  return static_cast<int>(RcsCallSync(id, kFamily, kFailure, {RcsWord(args)...}, kFailure));
}

int Invitation(RcsEvtId id, void* service, unsigned int transactionId, void* requestUserData) {
  RcsEvtData* r = RcsAsyncRecord(id, {RcsWord(service), RcsWord(transactionId), RcsWord(requestUserData)});
  return r ? RcsPostOrDiscard(r, kFailure) : kFailure;
}

}  // namespace

extern "C" {

KRCS_API int KSMService_GetVersion(void* service, char* version, unsigned int* length) {
  return Sync(RCSEVT_SM_GetVersion, service, version, length);
}

KRCS_API int KSMService_AddListener(void* service, KRCS_SM_SERVICE_LISTENER* listener, void* userData) {
  return Sync(RCSEVT_SM_AddListener, service, listener, userData);
}

KRCS_API int KSMService_RemoveListener(void* service, KRCS_SM_SERVICE_LISTENER* listener) {
  return Sync(RCSEVT_SM_RemoveListener, service, listener);
}

KRCS_API int KSMService_SendStandaloneMessage(void* service, const KRCS_SM_MESSAGE_INFO* message,
                                              void* requestUserData) {
  // A recipient count without a list would send the message to fewer
  // parties than the host named.
  if (!message || (!message->pRecipientList && message->iRecipientCount != 0)) {
    SM_LOG(ZU_LOG_NORMAL, "<RCS SVC CTX> KSMService_SendStandaloneMessage Invalid input");
    return kFailure;
  }
  RcsEvtData* r =
      RcsAsyncRecord(RCSEVT_SM_sendStandaloneMessage, {RcsWord(service), 0, RcsWord(requestUserData)});
  if (!r) return kFailure;
  auto* copy = krcs_records::AllocZeroed<KRCS_SM_MESSAGE_INFO>();
  RCS_EVT_WORD(r, 4) = RcsWord(copy);
  // All or nothing: a message missing part of what the host gave is not sent.
  if (!copy || sm_copy_message_info(copy, message) != 1) {
    SM_LOG(ZU_LOG_NORMAL, "<RCS SVC CTX> Unable to allocate memory");
    RcsDiscardRecord(r);
    return kFailure;
  }
  return RcsPostOrDiscard(r, kFailure);
}

KRCS_API int KSMService_SendDisplayNotification(void* service, const KRCS_SM_NOTIFICATION_MESSAGE_INFO* info,
                                                void* requestUserData) {
  RcsEvtData* r = info ? RcsAsyncRecord(RCSEVT_SM_sendDisplayNotification,
                                        {RcsWord(service), 0, RcsWord(requestUserData)})
                       : nullptr;
  auto* copy = r ? krcs_records::AllocZeroed<KRCS_SM_NOTIFICATION_MESSAGE_INFO>() : nullptr;
  if (r) RCS_EVT_WORD(r, 4) = RcsWord(copy);
  if (!copy || sm_copy_notification_message_info(copy, info) != 1) {
    SM_LOG(ZU_LOG_NORMAL, "<RCS SVC CTX> Unable to allocate memory");
    if (r) RcsDiscardRecord(r);
    return kFailure;
  }
  return RcsPostOrDiscard(r, kFailure);
}

KRCS_API int KSMService_AcceptInvitation(void* service, unsigned int transactionId, void* requestUserData) {
  return Invitation(RCSEVT_SM_acceptInvitation, service, transactionId, requestUserData);
}

KRCS_API int KSMService_RejectInvitation(void* service, unsigned int transactionId, void* requestUserData) {
  return Invitation(RCSEVT_SM_rejectInvitation, service, transactionId, requestUserData);
}

KRCS_API int KSMService_CancelInvitation(void* service, unsigned int transactionId, void* requestUserData) {
  return Invitation(RCSEVT_SM_cancelInvitation, service, transactionId, requestUserData);
}

}  // extern "C"
