#pragma once

// The standalone-messaging manager, one per messaging service the host
// creates: registers its feature tag, opens the request processor, keeps the
// host's tables, checks each outgoing message and hands it to pager mode,
// and turns what pager mode reports into host callbacks. Task-only.
#include <stdint.h>

#include "EventListener.h"
#include "IMSEnablerBase.h"
#include "IMSFile.h"
#include "IMSList.h"
#include "IMSSmEnabler.h"
#include "RcsSmListener.h"

class IMSConfigMgr;
class IMSDevice;
class RcsSmLargeMode;
class RcsSmPagerMode;
class RequestProcessor;

// Nodes {table, user data}; the list frees the node records.
class IMSSmListenerList : public IMSList {
 public:
  struct Node {
    KRCS_SM_SERVICE_LISTENER* table;
    void* userData;
  };
  ~IMSSmListenerList() override { DeleteList(); }
  int FreeNodeData(void* item) override;
};

// The live large-mode objects; freeing a node deletes its object (no BYE,
// no callback).
class IMSLargeModeObjList : public IMSList {
 public:
  ~IMSLargeModeObjList() override { DeleteList(); }
  int FreeNodeData(void* item) override;
};

class RcsSmSvcMgr final : public IMSEnablerBase,
                          public IMSSmEnabler,
                          public RcsSmListener,
                          public SipListener,
                          public RequestListener {
 public:
  static constexpr unsigned kAppStringSize = 256;
  static constexpr unsigned kBufferSize = 300;
  static constexpr unsigned kPagerLimit = 1299;

  // The maker the messaging creation calls: constructs, initialises and
  // answers NULL unless the initialisation gave 1.
  static IMSEnablerBase* Make(const char* featureTag);

  explicit RcsSmSvcMgr(const char* featureTag);
  ~RcsSmSvcMgr() override;

  // 1 ready; 0 failure; 2 request processor not created.
  int RcsSmSvcMgrInit();

  // --- IMSEnablerBase ---
  int IMS_EventHandler(IMSEvent* event) override;
  int DoRegInit() override;
  int DoUnRegCleanup() override;
  int DoForceCleanup() override;
  void SetEnablerInstanceIndex(unsigned char) override {}

  // --- SipListener: a new INVITE makes a large-mode object; the other
  // session events go to the object of their Call-ID ---
  void update(EventObject& event) override;
  // --- RequestListener: every incoming MESSAGE goes to the pager object ---
  void notifyRequest(RequestHandler* request, zuErrorCodes code) override;

  // --- RcsSmListener ---
  int HandleSmObjEvent(RCS_SM_EVENT_TYPE event, void* object) override;

  // --- IMSSmEnabler ---
  int RcsSmSvcMgr_AddListener(KRCS_SM_SERVICE_LISTENER* listener, void* userData) override;
  int RcsSmSvcMgr_RemoveListener(KRCS_SM_SERVICE_LISTENER* listener) override;
  int RcsSmSvcMgr_SendStandaloneMessage(KRCS_SM_MESSAGE_INFO* message, void* userData) override;
  // 0 sent or not configured to send; 1 refused. The status (request 13)
  // goes to the host with a fresh transaction id.
  int RcsSmSvcMgr_SendDisplayNotification(KRCS_SM_NOTIFICATION_MESSAGE_INFO* notification, void* userData) override;
  // 0 handed to the large-mode object of that transaction id; 1 no such
  // object, or one that is not an invitation waiting for that answer.
  int RcsSmSvcMgr_AcceptInvite(unsigned int transId, void* userData) override;
  int RcsSmSvcMgr_RejectInvite(unsigned int transId, void* userData) override;
  int RcsSmSvcMgr_CancelInvite(unsigned int transId, void* userData) override;
  // The delivery notification of a message received in large mode, when
  // configured and asked for.
  void SendDeliveryConfirmationForLargeMode(RcsSmLargeMode* object);

  RcsSmLargeMode* GetLargeModeObjByCallID(const char* callId);
  RcsSmLargeMode* GetLargeModeObjbyTransId(uint32_t transId);
  // Removes and deletes a listed object; an unlisted one is left alone.
  void SmLargeModeExpired(RcsSmLargeMode* object);
  unsigned LargeModeObjCount();

  // --- Building blocks, public for their tests ---
  void SmExtractFeatureTags();
  // 1 on, 0 refuse.
  int CheckMaxContentLen(KRCS_SM_MESSAGE_INFO* msg);
  unsigned ValidateFileInfo(const char* path, const char* name);
  int CheckMaxRecepientNum(unsigned count);
  int UpdateGroupRemoteUri(KRCS_SM_MESSAGE_INFO* msg);
  void UpdateDispoConfig(KRCS_SM_MESSAGE_INFO* msg);
  // 1 built; 0 for a NULL argument or a text that does not fit.
  int GenerateSetUpUri(const char* remote, char* out);
  static int GenerateSmConversationId(char* out);
  static void GenerateSmCpimMsgId(char* out, unsigned size);

  // --- Observation (tests) ---
  const char* GetSetupUri(unsigned i) const { return m_szSetupURI[i < 2 ? i : 0]; }
  const char* GetFeatureTagName() const { return m_pFeatureTagName; }
  const char* GetPagerModeFT() const { return m_pPagerModeFT; }
  const char* GetLargeModeFT() const { return m_pLargeModeFT; }
  uint32_t IsLargeModeEnabled() const { return m_bIsLargeModeEnabled; }
  uint32_t GetSmEnablerType() const { return m_eSmEnablerType; }
  uint32_t GetTransId() const { return m_iTransId; }
  RcsSmPagerMode* GetPagerModeObj() const { return m_pPagerModeObj; }
  RequestProcessor* GetRequestProcessor() const { return m_pRequestProcessor; }

 private:
  IMSConfigMgr* Config() const;
  IMSDevice* Device() const;
  unsigned OperatorMode() const;
  bool EnsureProcessor();
  void DeleteProcessor();
  void BuildAppString(char* out, const char* value) const;
  int HandleOutGoingMessage(KRCS_SM_MESSAGE_INFO* msg, const char* setupUri, KRCS_REQ_STATUS* status);
  int HandleOutGoingLargeMessage(KRCS_SM_MESSAGE_INFO* msg, const char* setupUri, KRCS_REQ_STATUS* status);
  int SmGenerateId(KRCS_ID_HEADER_INFO* ids);
  unsigned SmGetContentLength(const KRCS_CONTENT_INFO* content);
  void ReportStatus(KRCS_REQ_STATUS* status);

  template <typename Fn, typename... A>
  void Notify(Fn KRCS_SM_SERVICE_LISTENER::* slot, A... args);

  uint32_t m_eEnablerType = 13;
  IMSSmListenerList m_SmListenerList;
  RcsSmPagerMode* m_pPagerModeObj = nullptr;  // owned, tracked
  char m_szSetupURI[2][kAppStringSize] = {};
  RequestProcessor* m_pRequestProcessor = nullptr;  // owned, tracked
  FT_FILEService m_FileService;
  IMSLargeModeObjList m_LargeModeObjList;
  uint32_t m_iTransId = 0;
  uint32_t m_eSmEnablerType = SM_ENABLER_NORMAL;
  uint32_t m_bIsLargeModeEnabled = 0;
  char* m_pPagerModeFT = nullptr;
  char* m_pLargeModeFT = nullptr;
  char* m_pFeatureTagName = nullptr;
};
