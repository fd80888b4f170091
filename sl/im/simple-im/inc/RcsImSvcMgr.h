#pragma once
// The chat service manager of the simple-IM variant: one per chat service
// the host creates with a tag other than the CPM session ICSI. It opens no
// processor of its own: it registers its tag with the shared SIP service
// manager, which hands it new INVITEs for that tag, and its sessions make
// their SIP components there. It keeps a table of at most five chat
// sessions and the host's service callback tables. The task frame reaches
// it through IMSImEnabler; its sessions report to it through
// RcsImSessionListener. Task-only: no operation takes a lock.
#include <stdint.h>

#include "IMSEnablerBase.h"
#include "IMSHandleInxListMgr.h"
#include "IMSImEnabler.h"
#include "IMSList.h"
#include "IMSSipSvcMgr.h"
#include "RcsChatListenerList.h"
#include "RcsImSession.h"
#include "RcsImSessionListener.h"

class IMSConfigMgr;
class IMSDevice;
class SingoConfig;
class ZuMsrpSessionManager;

class RcsImSvcMgr : public RcsImSessionListener,
                    public IMSSipSvcMgrListener,
                    public IMSImEnabler,
                    public IMSEnablerBase {
 public:
  static constexpr unsigned short kMaxSessions = 5;
  static constexpr unsigned kSetupUriSize = 300;  // the whole text, NUL included
  static constexpr unsigned kTagSize = 256;
  static constexpr const char* kSipImTag = "+g.oma.sip-im";

  explicit RcsImSvcMgr(char* featureTag);
  ~RcsImSvcMgr() override;

  // 1 ready; 0 failed (the caller deletes the manager).
  int RcsImSvcMgrInit();

  // --- IMSEnablerBase ---
  int DoRegInit() override;
  int DoUnRegCleanup() override;
  int DoForceCleanup() override;
  void* GetSessionObjectBySessionHandle(void* handle) override;
  int IMS_EventHandler(IMSEvent* event) override;
  char* IMS_GetFeatureTagString() override { return IMSEnablerBase::IMS_GetFeatureTagString(); }

  // --- RcsImSessionListener ---
  int HandleSessionObjEvent(RCS_IM_EVENT_TYPE event, void* session) override;
  char* GetSupportedFeatureTag() override { return m_szSetupURI; }

  // --- IMSSipSvcMgrListener ---
  void HandleSipNotifyRequest(RequestHandler*, zuErrorCodes) override {}
  void HandleSipUpdate(EventObject& event) override;
  IMS_RCS_ENABLER_TYPE GetEnablerType() override { return IMS_RCS_IM; }

  // --- IMSImEnabler ---
  void SetEnablerInstanceIndex(unsigned char index) override;
  int GetVersion(char*, unsigned int*) { return KRCS_NOT_SUPPORTED; }
  int AddListener(KRCS_IM_SERVICE_LISTENER* table, void* userData) override;
  int RemoveListener(KRCS_IM_SERVICE_LISTENER* table) override;
  // Every outcome, refusals included, reaches slot 5.
  int CreateSession(void* serviceHandle, KRCS_IM_SESSION_LISTENER* table, void* userData,
                    const KRCS_SESSION_CREATION_INFO* info, const KRCS_CONTENT_INFO* firstMessage,
                    void* requestUserData, KRCS_PREVIOUS_IMSESSION_DATA* previous) override;
  // Five entries, one per table entry in order: the session's handle or
  // NULL. The filter is not used.
  int GetActiveSessions(void* serviceHandle, void*** list, unsigned int* count, const char* remoteContact) override;
  int FreeSessionList(void* serviceHandle, void** list, unsigned int count) override;
  int AddSessionListener(void* sessionHandle, KRCS_IM_SESSION_LISTENER* table, void* userData) override;
  int RemoveSessionListener(void* sessionHandle, KRCS_IM_SESSION_LISTENER* table) override;
  int CloseSession(void* sessionHandle, void* requestUserData) override;
  int AcceptSession(void* sessionHandle, void* requestUserData) override;
  int RejectSession(void* sessionHandle, void* requestUserData) override;
  int CancelSession(void* sessionHandle, void* requestUserData) override;
  int GetSessionInfo(void* sessionHandle, KRCS_SESSION_INFO** out) override;
  int FreeSessionInfo(void* sessionHandle, KRCS_SESSION_INFO* info) override;
  // One-to-one: a new group session replacing it; group: REFER.
  int AddParticipants(void* sessionHandle, const KRCS_PARTICIPANT* list, unsigned int count,
                      void* requestUserData) override;
  int SendTextMessage(void* sessionHandle, const char* text, KRCS_DN_REQ request, void* requestUserData) override;
  int SendMMMessage(void* sessionHandle, const KRCS_CONTENT_INFO* content, void* requestUserData) override;
  int SetIsComposingStatus(void* sessionHandle, unsigned char isComposing, void* requestUserData) override;
  int SendDisplayStatus(void* sessionHandle, const char* messageId, void* requestUserData) override;

  // A group session that replaces the one-to-one session of that handle.
  void RcsImSvcMgr_UpgradeToGroupChat(void* sessionHandle, const KRCS_PARTICIPANT* list, unsigned int count,
                                      void* requestUserData);
  // "sip:<id>?sip:<domain>?<password>?<remote>" into out (kSetupUriSize
  // bytes). 1 built; 0 without identity, for a NULL argument, or when the
  // text would not fit (it is never cut). Never logged.
  int rcsImSvcMgr_GenerateSetUpUri(const char* remote, char* out);

  // --- Observation ---
  const char* GetSetupTag() const { return m_szSetupURI; }
  RcsImSession* SessionAt(unsigned short index) const;
  size_t EndedCount();

 private:
  IMSConfigMgr* Config() const;
  IMSDevice* Device() const;
  void NotifyReplaced(void* oldHandle, void* newHandle);
  void NotifyListener_HandleIncomingsession(RcsImSession* session);
  int OnIncoming(RcsImSession* session);
  void OnGroupEstablished(RcsImSession* session);
  void rcsImSvcMgr_ImSessionExpired(void* handle);
  void rcsImSvcMgr_RemoveSessionObj(RcsImSession* session);
  void rcsImSvcMgr_DestroyAllSessions();
  RcsImSession* Lookup(void* sessionHandle) const;
  RcsImSession* rcsImSvcMgr_GetSessionByContribId(const char* id) const;

  RcsChatListenerList m_ImListenerList;
  char m_szSetupURI[kTagSize] = {};
  IMSSipSvcMgr* m_pSipSvcMgrRef = nullptr;
  ZuMsrpSessionManager* m_pMsrpSessionManager = nullptr;
  SingoConfig* m_pSingoConfig = nullptr;
  IMSHandleInxListMgr m_SessionList;
  // Sessions that reported IM_SESSION_TERMINATED: off the table, deleted
  // when their ended event arrives (or with the manager).
  IMSList m_EndedSessions;
  uint8_t m_ucInstanceIndex = 0;
};

// The simple-IM manager for a chat tag other than the CPM session ICSI, or
// NULL when it cannot be set up.
IMSImEnabler* RcsMakeSimpleImManager(const char* featureTag);
