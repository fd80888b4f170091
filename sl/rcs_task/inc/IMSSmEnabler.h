#pragma once

#include "KSMRecords.h"
#include "KSMService.h"

// The standalone-messaging manager as the messaging handlers see it. The
// root's messaging table holds the manager's IMSEnablerBase; the manager
// implements this interface beside it, and the handlers reach it from the
// base (a manager that does not is treated as not found). The send
// operations read their record only during the call. Task-only.
class IMSSmEnabler {
 public:
  virtual ~IMSSmEnabler() = default;

  // 1 added (ServiceAvailable or ServiceUnavailable called at once), 0 not.
  virtual int RcsSmSvcMgr_AddListener(KRCS_SM_SERVICE_LISTENER* listener, void* userData) = 0;
  // 1 removed, 0 when no entry has that table.
  virtual int RcsSmSvcMgr_RemoveListener(KRCS_SM_SERVICE_LISTENER* listener) = 0;
  // Outcome through HandleServiceReqStatus; the result is not passed on.
  virtual int RcsSmSvcMgr_SendStandaloneMessage(KRCS_SM_MESSAGE_INFO* message, void* requestUserData) = 0;
  virtual int RcsSmSvcMgr_SendDisplayNotification(KRCS_SM_NOTIFICATION_MESSAGE_INFO* info,
                                                  void* requestUserData) = 0;
  // 0, or 1 when no large-message transfer has the transaction id.
  virtual int RcsSmSvcMgr_AcceptInvite(unsigned int transactionId, void* requestUserData) = 0;
  virtual int RcsSmSvcMgr_RejectInvite(unsigned int transactionId, void* requestUserData) = 0;
  virtual int RcsSmSvcMgr_CancelInvite(unsigned int transactionId, void* requestUserData) = 0;

 protected:
  IMSSmEnabler() = default;
};
