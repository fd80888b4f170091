#pragma once
// The chat service manager of the OMA CPM variant: one per chat service the
// host creates with the CPM session tag. It owns its own platform request
// processor opened on "sip:<port>;type=\"<tag>\"", a table of at most five
// chat sessions, and the host's service callback tables. The task frame
// reaches it through IMSImEnabler; its sessions report to it through
// RcsImSessionListener. Task-only: no operation takes a lock.
#include <stdint.h>

#include "EventListener.h"
#include "IMSEnablerBase.h"
#include "IMSHandleInxListMgr.h"
#include "IMSImEnabler.h"
#include "IMSList.h"
#include "RcsChatListenerList.h"
#include "RcsCpmImSession.h"

class IMSConfigMgr;
class IMSDevice;
class RequestProcessor;
class SingoConfig;
class ZuMsrpSessionManager;

class RcsCpmImSvcMgr : public SipListener,
                       public RequestListener,
                       public RcsImSessionListener,
                       public IMSImEnabler,
                       public IMSEnablerBase {
 public:
  static constexpr unsigned short kMaxSessions = 5;
  static constexpr unsigned kSetupUriSize = 300;  // the whole text, NUL included
  static constexpr unsigned kAppStringSize = 256;

  explicit RcsCpmImSvcMgr(char* featureTag);
  ~RcsCpmImSvcMgr() override;

  // 1 ready; 0 failed (the caller deletes the manager).
  int RcsCpmImSvcMgrInit();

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

  // --- Platform ---
  void update(EventObject& event) override;
  // Out-of-dialog MESSAGEs: delivery notifications of chats that have
  // ended. 200 when the sender is the notification's recipient (then slot
  // 6), 403 when not, 415 for any other body.
  void notifyRequest(RequestHandler* request, zuErrorCodes code) override;
  // The answer for such a body from sender (a URI).
  int HandleDeliveryNotifyOutSideSession(const char* body, unsigned length, const char* sender);
  void ImdnDeliveryStatus(char* messageId, char* dateTime, KRCS_DELIVERY_STATUS status, char* recipient);
  // Sessions in the table.
  unsigned LiveSessions() const;

  // --- IMSImEnabler ---
  void SetEnablerInstanceIndex(unsigned char index) override;
  int GetVersion(char*, unsigned int*) { return KRCS_NOT_SUPPORTED; }
  int AddListener(KRCS_IM_SERVICE_LISTENER* table, void* userData) override;
  int RemoveListener(KRCS_IM_SERVICE_LISTENER* table) override;
  int CreateSession(void* serviceHandle, KRCS_IM_SESSION_LISTENER* table, void* userData,
                    const KRCS_SESSION_CREATION_INFO* info, const KRCS_CONTENT_INFO* firstMessage,
                    void* requestUserData, KRCS_PREVIOUS_IMSESSION_DATA* previous) override;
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
  // Group upgrades are not made by this manager: refused through slot 5.
  int AddParticipants(void* sessionHandle, const KRCS_PARTICIPANT* list, unsigned int count,
                      void* requestUserData) override;
  // Sending texts and notifications is the messaging code's: 10.
  int SendTextMessage(void* sessionHandle, const char* text, KRCS_DN_REQ request, void* requestUserData) override;
  int SendMMMessage(void* sessionHandle, const KRCS_CONTENT_INFO* content, void* requestUserData) override;
  int SetIsComposingStatus(void* sessionHandle, unsigned char isComposing, void* requestUserData) override;
  int SendDisplayStatus(void* sessionHandle, const char* messageId, void* requestUserData) override;

  // "sip:<id>?sip:<domain>?<password>?<remote>" into out (kSetupUriSize
  // bytes). 1 built; 0 without processor or identity, for a NULL argument,
  // or when the text would not fit (it is never cut). Never logged.
  int rcsImSvcMgr_GenerateSetUpUri(const char* remote, char* out);

  // --- Observation ---
  RequestProcessor* GetRequestProcessor() const { return m_pRequestProcessor; }
  const char* GetSetupAppString() const { return m_szSetupURI; }
  RcsCpmImSession* SessionAt(unsigned short index) const;
  size_t EndedCount();

 private:
  IMSConfigMgr* Config() const;
  IMSDevice* Device() const;
  void FailRegistration();
  void NotifyListener_HandleIncomingsession(KRCS_SESSION_INFO* info, KRCS_INCOMING_CONTACT_INFO* contact);
  int OnIncoming(RcsCpmImSession* session);
  void OnConnected(RcsCpmImSession* session);
  int OnGroupEstablished(RcsCpmImSession* session);
  void rcsImSvcMgr_ImSessionExpired(void* handle);
  void rcsImSvcMgr_RemoveSessionObj(RcsCpmImSession* session);
  void rcsImSvcMgr_DestroyAllSessions();
  RcsCpmImSession* Lookup(void* sessionHandle) const;
  RcsCpmImSession* rcsImSvcMgr_GetSessionByCallID(const char* callId) const;
  RcsCpmImSession* rcsImSvcMgr_GetSessionByContribId(const char* id) const;
  int isSessionReplaceIDPresent(const char* id) const;
  // The sessions with that remote contact, in table order; count in *count.
  int rcsCpmImSvcMgr_GetSessionsByRemoteContact(const char* contact, RcsCpmImSession** out,
                                                unsigned short* count) const;

  RcsChatListenerList m_ImListenerList;
  RequestProcessor* m_pRequestProcessor = nullptr;  // owned, tracked
  char m_szSetupURI[kAppStringSize] = {};
  ZuMsrpSessionManager* m_pMsrpSessionManager = nullptr;
  SingoConfig* m_pSingoConfig = nullptr;
  IMSHandleInxListMgr m_SessionList;
  // Sessions that reported IM_SESSION_TERMINATED: off the table, deleted
  // when their ended event arrives (or with the manager).
  IMSList m_EndedSessions;
  uint8_t m_ucInstanceIndex = 0;
  bool m_bOpened = false;  // the processor serves m_szSetupURI
};

// The chat maker the library installs at load: a CPM manager for the CPM
// session tag, the simple-IM manager for any other tag.
IMSImEnabler* RcsMakeImManager(const char* featureTag, int cpmVariant);
