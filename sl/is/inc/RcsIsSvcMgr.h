#pragma once

// The image-share manager, one per image-share service the host creates:
// registers its tag, opens a request processor on it, tells capability
// discovery which image media it takes (so that in-call OPTIONS advertise
// them), reports availability and hands call events on to its sessions. It
// starts no share and takes none up: an image-share INVITE, and any other
// request that reaches it outside a session, is answered 488. Task-only.
#include <stdint.h>

#include "EventListener.h"
#include "IMSDevEvent.h"
#include "IMSEnablerBase.h"
#include "IMSFtSessionIf.h"
#include "IMSHandleInxListMgr.h"
#include "IMSIsEnabler.h"
#include "IMSList.h"

class IMSConfigMgr;
class IMSDevice;
class RequestProcessor;
class SingoConfig;
class ZuMsrpSessionManager;

// A session in the manager's table: what the image-share calls use, and the
// call events the manager passes on. The manager makes none itself.
class RcsIsSession : public IMSFtSessionIf {
 public:
  virtual void HandleCallEvent(const IMS_DEV_CALL_CTRL_DATA* call) = 0;
};

// Nodes {table, user data}; the list frees the node records.
class IMSIsListenerList : public IMSList {
 public:
  struct Node {
    KRCS_IS_LISTENER* table;
    void* userData;
  };
  ~IMSIsListenerList() override { DeleteList(); }
  int FreeNodeData(void* item) override;
};

class RcsIsSvcMgr final : public IMSEnablerBase, public IMSIsEnabler, public SipListener, public RequestListener {
 public:
  static constexpr unsigned kAppStringSize = 256;
  static constexpr unsigned short kMaxSessions = 5;
  // Image-share event ids (event type 9).
  enum : uint32_t { kSessionDeleteEvent = 1, kSessionCdUpdateEvent = 2 };

  // The maker the image-share creation calls: constructs, initialises and
  // answers NULL unless the initialisation gave 1.
  static IMSEnablerBase* Make(const char* featureTag);

  explicit RcsIsSvcMgr(const char* featureTag);
  ~RcsIsSvcMgr() override;

  // 1 ready; 0 without the device, configuration, SIP or MSRP singletons,
  // a tag, a processor, or when the application string would be cut.
  int RcsIsSvcMgrInit();

  // --- IMSEnablerBase ---
  int IMS_EventHandler(IMSEvent* event) override;
  int DoRegInit() override;
  int DoUnRegCleanup() override;
  int DoForceCleanup() override;
  void SetEnablerInstanceIndex(unsigned char index) override;
  void* GetSessionObjectBySessionHandle(void* sessionHandle) override;

  // --- IMSIsEnabler ---
  int GetVersion(char* version, unsigned int* length) override;
  int RcsIs_AddListener(KRCS_IS_LISTENER* table, void* userData) override;
  int RcsIs_RemoveListener(KRCS_IS_LISTENER* table) override;
  // Starts no share and sends nothing: 0.
  int RcsIsSvcMgr_TransferFile(const char*, const char*, const char*) override { return 0; }
  int GetFileTransferSessionsForRemoteContact(const char* remoteContact, void*** list, unsigned int* count) override;
  int FreeSessionList(void** list, unsigned int count) override;

  // --- SipListener, RequestListener ---
  void update(EventObject& event) override;
  void notifyRequest(RequestHandler* request, zuErrorCodes code) override;

  // --- Building blocks, public for their tests ---
  // The media record capability discovery advertises in calls.
  void RegisterCodecList();
  // Puts a session in the table; its handle, NULL when the table is full.
  void* AddSession(RcsIsSession* session);
  const char* GetSetupUri() const { return m_szSetupURI; }
  RequestProcessor* GetRequestProcessor() const { return m_pRequestProcessor; }

 private:
  IMSConfigMgr* Config() const;
  IMSDevice* Device() const;
  void Notify(bool available, KRCS_STATUSCODE status);
  void FailRegistration();
  void CloseProcessor();
  void DeleteAllSessions();
  void DeleteSessionByHandle(void* handle);
  void AskCapabilitiesOf(void* handle);
  RcsIsSession* SessionAt(unsigned short i) const;

  IMSIsListenerList m_ListenerList;
  RequestProcessor* m_pRequestProcessor = nullptr;  // owned, tracked
  char m_szSetupURI[kAppStringSize] = {};
  uint32_t m_uRegistrationValue = 0;
  SingoConfig* m_pSingoConfig = nullptr;
  ZuMsrpSessionManager* m_pMsrpSessionManager = nullptr;
  IMSHandleInxListMgr m_SessionList;
  unsigned short m_uInstanceIndex = 0;
};
