#pragma once
// What both file-transfer managers share: the host's service listeners,
// the table of at most five transfer sessions with its handles, the
// sessions' delete events, the one-active-transfer rule for incoming
// offers, and the IMSFtEnabler operations that only read the table. The
// variants add how requests reach them and how transfers start. Task-only.
#include <stdint.h>

#include "IMSEnablerBase.h"
#include "IMSFtEnabler.h"
#include "IMSHandleInxListMgr.h"
#include "IMSList.h"
#include <vector>

#include "KFTService.h"
#include "RcsFtDeliveryReport.h"
#include "RcsFtSession.h"

class SipSessionEvent;
class RequestProcessor;

// A host's service table: a private copy of the six slots, and the host's
// pointer it was added with.
struct IMSFtListenerNode {
  KRCS_FT_SERVICE_LISTENER table;
  KRCS_FT_SERVICE_LISTENER* key;
  void* userData;
};
class IMSFtListenerList : public IMSList {
 public:
  ~IMSFtListenerList() override;
  int FreeNodeData(void* item) override;
};

class RcsFtSvcMgrBase : public RcsFtSessionListener, public IMSFtEnabler, public IMSEnablerBase {
 public:
  static constexpr unsigned short kMaxSessions = 5;

  explicit RcsFtSvcMgrBase(const char* featureTag);
  ~RcsFtSvcMgrBase() override;

  // --- IMSFtEnabler: the operations both variants answer alike ---
  int GetVersion(char* version, unsigned int* length) override;
  int AddListener(KRCS_FT_SERVICE_LISTENER* table, void* userData) override;
  int RemoveListener(KRCS_FT_SERVICE_LISTENER* table) override;
  int GetActiveSessions(void*** list, unsigned int* count, const char* remoteContact) override;
  int FreeSessionList(void** list, unsigned int count) override;
  // The session's IMSFtSessionIf (as void*), or NULL.
  void* GetSessionObjectBySessionHandle(void* sessionHandle) override;
  void SetEnablerInstanceIndex(unsigned char index) override;
  int IMS_EventHandler(IMSEvent* event) override;

  // --- Table ---
  RcsFtSession* SessionAt(unsigned short index) const;
  RcsFtSession* Lookup(void* handle) const;
  RcsFtSession* rcsFtSvcMgr_GetSessionByCallID(const char* callId) const;
  // 1 when a session is pending, connected or terminating (counts in the
  // arguments when given).
  int FoundActiveSession(unsigned* active, unsigned* total) const;
  void Deletesession(void* handle);
  void DeleteAllSessions();
  size_t SessionCount() const;

 protected:
  // Seats and reads a new incoming INVITE (made by the variant with its
  // own SessionInit): busy while another transfer is active, else offered
  // to the host. The session is deleted again when it cannot be seated
  // (the INVITE then gets 486 for a full table, 500 otherwise).
  void TakeIncoming(RcsFtSession* session, SipSessionEvent* event, bool initialised);
  // A handle for the session in the table; NULL when full.
  void* Seat(RcsFtSession* session);
  void NotifyAvailable(int available, KRCS_STATUSCODE status);
  void NotifyListener_OnIncomingInvitation(const KRCS_SESSION_INFO* info, const char* messageId,
                                          const KRCS_CONTENT_INFO* content);
  void NotifyListener_OutgoingSessionCreated(void* handle, KRCS_STATUSCODE status, const char* messageId,
                                             void* requestUserData);
  // Slot 5 of every listener with the reported entries, in order.
  void NotifyListener_ContentDeliverStatus(const std::vector<RcsFtDeliveryEntry>& entries);
  void Untrack(RcsFtSession* session);

  IMSFtListenerList m_ListenerList;
  IMSHandleInxListMgr m_SessionList;
  uint8_t m_ucInstanceIndex = 0;
  // The CPM manager answers the host at once when a listener is added.
  bool m_bAnswerNewListener = true;
};

// The file-transfer maker installed at load: the CPM manager for the CPM
// file-transfer tag (cpmVariant 1), the simple-IM manager for the RCS-e tag
// (0); NULL when it cannot be set up.
IMSFtEnabler* RcsMakeFtManager(const char* featureTag, int cpmVariant);
