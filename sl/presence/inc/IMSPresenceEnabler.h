#pragma once

// The presence service of the library: capability discovery over presence.
// One object per process. It follows the registration, the radio, the
// operating mode and the settings, asks the host to publish its own
// capabilities, publishes them as a rich PIDF document through its SIP layer
// (IMSPresenceServiceMgr), keeps the publication (SIP-ETag, expiry, persisted
// state), refreshes and withdraws it, and reports to every registered host
// table and to the platform's registration monitor. Task-only; no locks.

#include <stdint.h>

#include <string>
#include <vector>

#include "IMSConfigMgr.h"
#include "IMSDevEvent.h"
#include "IMSEnablerBase.h"
#include "IMSList.h"
#include "IMSPresenceEnablerIf.h"
#include "IMSPresenceServiceMgr.h"
#include "KPresService.h"

class IMSDevice;
class IMSPresenceXmlParser;
class MafTimer;
class RequestHandler;
class RequestProcessor;

// Presence states (m_eIMSPState).
enum IMSP_STATE : int32_t {
  eIMSP_STATE_DISABLED = 1,  // no processor
  eIMSP_STATE_SETUP = 2,     // processor and SIP layer made (passes on to 4)
  eIMSP_STATE_AIRPLANE = 3,
  eIMSP_STATE_REGISTERED = 4,
};

enum IMSP_NET_STATE : int32_t {
  ePRES_NET_STATE_NONE = 0,
  ePRES_NET_STATE_PWR_OFF = 1,
  ePRES_NET_STATE_AIR_ON = 2,
  ePRES_NET_STATE_2G = 3,
  ePRES_NET_STATE_3G = 4,
  ePRES_NET_STATE_HSPA = 5,
  ePRES_NET_STATE_eHRPD = 6,
  ePRES_NET_STATE_LTE = 7,
  ePRES_NET_STATE_IWLAN = 9,
};

// Commands of the dispatcher.
enum IMSP_CMD : uint32_t {
  ePRES_EVT_NONE = 0,
  ePRES_EVT_PWR_OFF = 1,
  ePRES_EVT_NO_RAT = 2,
  ePRES_EVT_NO_RAT_2 = 3,
  ePRES_EVT_AIR_ON = 4,
  ePRES_EVT_UNREGISTERED = 5,
  ePRES_EVT_REGISTERED = 6,
  ePRES_EVT_2G = 7,
  ePRES_EVT_3G = 8,
  ePRES_EVT_HSPA = 9,
  ePRES_EVT_eHRPD = 10,
  ePRES_EVT_LTE = 11,
  ePRES_EVT_IWLAN = 13,
  ePRES_EVT_UI_TRIGGER_SUBSCRIBE = 14,
  ePRES_EVT_UI_TRIGGER_SUBSCRIBE_LIST = 15,
  ePRES_EVT_UI_TRIGGER_SUBSCRIBE_XML = 16,
  ePRES_EVT_UI_TRIGGER_PUBLISH_SIMPLE = 18,
  ePRES_EVT_UI_TRIGGER_PUBLISH_RICH = 19,
  ePRES_EVT_RICH_DOCUMENT_READY = 20,
  ePRES_EVT_NET_NONE = 22,
  ePRES_EVT_LAST = 22,
};

enum IMSP_REQUESTTYPE_RANGE : uint32_t {
  eIMSP_REQ_PUBLISH = 0,
  eIMSP_REQ_UNPUBLISH = 1,
  eIMSP_REQ_CONTACT = 2,
  eIMSP_REQ_LIST = 3,
};

// Results of the publication decision.
enum : int {
  eIMSP_PUBLISH_SENT = 0,
  eIMSP_PUBLISH_FAILED = 1,
  eIMSP_PUBLISH_NO_MEMORY = 2,
  eIMSP_PUBLISH_BAD_COMMAND = 6,
  eIMSP_PUBLISH_UNCHANGED = 11,
  eIMSP_PUBLISH_NOT_ALLOWED = 12,
  eIMSP_PUBLISH_THROTTLED = 24,
};

// The codes given to the registration monitor.
enum : unsigned short {
  kRmTimeout = 950,
  kRmOutage = 951,
  kRmUserNotRegistered = 952,
  kRmNeutral = 953,
  kRmFail = 954,
};

// One host request carried to a command.
struct imsp_client_req_context {
  void* pUserData;
  uint32_t dwRequestId;
  void* pPayload;
};

// One host callback table with its user data.
struct IMSPresListenerNode {
  KRCS_PRES_LISTENER* pListener;
  void* pUserData;
};

class IMSPresListenerList : public IMSList {
 public:
  ~IMSPresListenerList() override;
  int FreeNodeData(void* item) override;
};

class IMSPresenceEnabler final : public IMSEnablerBase,
                                 public IMSPresenceEnablerIf,
                                 public IMSPresenceSipResponseHandler {
 public:
  static constexpr const char* kFeatureTag = "urn:urn-7:3gpp-application.ims.iari.rcse.dp";
  static constexpr const char* kName = "PresenceEnabler";
  static constexpr unsigned kUnpublishMs = 1000;
  static constexpr unsigned kSipNoResponseMs = 32000;
  static constexpr unsigned kPowerupRetryMs = 3660000;
  static constexpr unsigned kProcessorUriSize = 256;
  static constexpr unsigned kIdentitySize = 100;
  static constexpr uint32_t kNoTriggerType = 0x10000000;

  // The singleton, made on first use; NULL without memory.
  static IMSPresenceEnabler* getInstance();
  // The singleton if it exists, without making it.
  static IMSPresenceEnabler* peekInstance();
  // Deletes the singleton (the root object's stop).
  static void delInstance();

  ~IMSPresenceEnabler() override;

  // --- IMSPresenceEnablerIf ---
  uint32_t GetPresenceEnablerState() override { return GetEnablerState(); }
  int IMSPresenceEnablerInit() override;
  int GetVersion(char* version, unsigned int* length) override;
  int AddListener(KRCS_PRES_LISTENER* table, void* userData) override;
  int RemoveListener(KRCS_PRES_LISTENER* table) override;
  int PublishMyCap(const KRCS_PRES_CAP_INFO* info, void* userData) override;
  int GetContactCap(const char* contactUri, void* userData) override;
  int GetContactListCap(char** contacts, unsigned int count, void* userData) override;
  int SetNewFeatureTag(const char* tag, const KRCS_PRES_SERVICE_INFO* info, void* userData) override;
  int ReenableService() override;

  // --- IMSEnablerBase ---
  int IMS_EventHandler(IMSEvent* event) override;
  char* IMS_GetFeatureTagString() override;
  int DoRegInit() override;
  int DoUnRegCleanup() override;
  int DoForceCleanup() override;
  void SetEnablerInstanceIndex(unsigned char) override {}
  void* GetSessionObjectBySessionHandle(void*) override { return nullptr; }

  // --- The SIP layer's answers ---
  int imspSipResponseHandler(CommonComponentsBase* message, ENABLER_SIP_MSG_RESPONSE_CODE kind, unsigned short status,
                             char* reason, unsigned int requestId) override;

  // --- Dispatcher and procedures ---
  int IMSP_HandleMessage(uint32_t cmd, imsp_client_req_context* ctx);
  uint32_t IMSP_GetRequestID(uint32_t range);
  void IMSP_Helper_SendStatusResponseInd(uint32_t kind, uint32_t requestId, uint32_t status, const char* reason,
                                         uint32_t retryAfter);
  void IMSP_Helper_SendPublishTriggerInd(int reason);
  void NotifyListener_PublishTriggerInd(uint32_t type);

  // --- Gates ---
  bool imspIsVoLTEEnabled();
  bool imspCanOperateOnCurrentNet();
  bool imspIsIMSRegistered() const { return m_eIMSPState == eIMSP_STATE_REGISTERED; }
  bool imspIsPublishEnabled();
  bool imspCanPublish();
  bool imspCanSubscribe();

  // --- Publication ---
  int imspDoConvertToPublishXML(imsp_client_req_context* ctx);
  int imspDoRichPublish(const char* document, uint32_t requestId);
  int imspTimeToPublish(int full);
  int imspTimeToPublishClosedState();
  int imspCapabilityChanged(const KRCSCAPABILITIES& last, const KRCSCAPABILITIES& current) const;
  static bool imspIsLastPublishExpired(uint32_t lastTime, uint32_t now, uint32_t expiry);
  uint32_t imspGetPublishExpiredTime();
  // The "Retry-After" value in seconds, up to its first ";" or blank; 0
  // when missing, empty or not a number; clamped to kMaxRetryAfterSeconds.
  static uint32_t GetRetryAfterTime(CommonComponentsBase* message);
  static constexpr uint32_t kMaxRetryAfterSeconds = 86400;
  // The failure rules of an initial PUBLISH: 1 when a new attempt was
  // scheduled; *rmCode is the registration monitor's code (set to status by
  // the caller beforehand).
  int imspSipPublishErrorHandler(CommonComponentsBase* message, unsigned short status, const char* reason,
                                 unsigned int requestId, unsigned short* rmCode, unsigned int retryAfter);
  // The full republication after a 412: 1 when there was nothing to
  // republish, else the result of the publication decision.
  int imspPublishErrorEtagExpiredHandler();
  void RetryPublishAfter(uint32_t seconds);
  void imspUpdateMaxRetryCount();
  bool IsPresenceBasedProvisioning();
  int RetryPublishDuringPowerup(IMSP_NET_STATE state);
  void HandleIRATPublishRetry(int vops);
  void HandlePowerupPublishRetryExpiry();
  void imspDisablePresence();
  void imspEnablePresence() { m_bPresenceEnabled = 1; }

  // --- Subscriptions and NOTIFY (IMSPresenceSubscribe.cpp) ---
  // The longest host URI a query takes (a list entry holds as much).
  static constexpr size_t kMaxContactUri = 99;
  // 0 when the host URI can be subscribed to (";user=phone" and what
  // follows cut), 5 when it cannot.
  static int imspCheckContactUri(const char* uri, std::string* cut);
  // Drops "(", ")", blanks and "-" before the first "@".
  static std::string imspFilterSepratorInSIPURI(const std::string& uri);
  int imspDoSubscribeUser(const char* uri, int polling, uint32_t requestId);
  int imspDoConvertToSubscribeListXML(imsp_client_req_context* ctx);
  int imspDoSubscribeListXML(const char* document, int polling, uint32_t requestId);
  void imspSipSubscribeErrorHandler(CommonComponentsBase* message, unsigned short status, const char* reason,
                                    uint32_t requestId);
  void imspHandleIncomingNotify(RequestHandler* handler, uint32_t requestId);
  int HandleSubscribeCommand(uint32_t cmd, imsp_client_req_context* ctx);
  void HandleSubscribeResponse(CommonComponentsBase* message, ENABLER_SIP_MSG_RESPONSE_CODE kind, unsigned short status,
                               const char* reason, uint32_t requestId);

  // --- Observation (tests, diagnostics) ---
  int32_t GetIMSPState() const { return m_eIMSPState; }
  int32_t GetNetState() const { return m_eNetState; }
  uint32_t GetPublishReqId() const { return m_dwPublishReqId; }
  const config_persist_publish_data& GetPublishInfo() const { return m_stPublishInfo; }
  const std::string& GetIfMatchETag() const { return m_strIfMatchETag; }
  const std::string& GetPresentity() const { return m_strPresentity; }
  const KRCSCAPABILITIES& GetMyCaps() const { return m_stMyCaps; }
  uint32_t GetPublishExpires() const { return m_dwPublishExpires; }
  uint8_t GetMaxRetryCount() const { return m_iMaxRetryCnt; }
  uint8_t GetRetryCount() const { return m_iRetryCnt; }
  uint16_t GetRetryStatusCode() const { return m_wRetryStatusCode; }
  int32_t IsRecoveryTriggered() const { return m_bRecoveryTriggered; }
  int32_t IsPresenceEnabled() const { return m_bPresenceEnabled; }
  int32_t IsVoLTEOn() const { return m_bVoLTEOn; }
  int32_t IsSubscribeAllowed() const { return m_bSubscribeAllowed; }
  int32_t IsPublishBodyReady() const { return m_bPublishBodyReady; }
  int32_t IsTriggerOnRegistration() const { return m_bTriggerOnRegistration; }
  int32_t IsPublishRegardless() const { return m_bPublishRegardless; }
  int32_t IsPublishOnPowerUp() const { return m_bPublishOnPowerUp; }
  uint32_t GetLastTriggerType() const { return m_eLastTriggerType; }
  uint16_t GetRequestCounter() const { return m_wReqIdCounter; }
  void SetRequestCounter(uint16_t value) { m_wReqIdCounter = value; }
  IMSPresenceServiceMgr* GetSvcMgr() const { return m_pPresenceSvcMgr; }
  enum TimerId { kUnpublishTimer, kETagExpiredTimer, kRecoveryTimer, kPublishTimer, kSipNoRespTimer, kPowerupTimer };
  bool IsTimerRunning(TimerId id) const;

 private:
  IMSPresenceEnabler();

  IMSConfigMgr* Config() const;
  IMSDevice* Device() const;
  unsigned Mode() const;
  bool IsPelmar() const { return Mode() == eIMS_OPRT_MODE_PELMAR; }
  bool IsNorvane() const { return Mode() == eIMS_OPRT_MODE_NORVANE; }
  bool IsZnt() const { return Mode() == eIMS_OPRT_MODE_ZNT; }
  int DmEnabled() const;
  int DmVoLTE() const;
  int DmEab() const;
  int DmLvc() const;
  uint32_t ProvisioningStatus() const;
  // PRESENCE PublishTimer and source-throttlepublish in seconds (0 when the
  // group is missing or the value negative).
  bool PresenceGroup(uint32_t* publishTimer, uint32_t* throttle);
  unsigned ThrottleMs();
  void MethodResponse(const char* method, unsigned short code);
  void StartTimerSeconds(MafTimer* timer, unsigned long long seconds);
  static void StopIfRunning(MafTimer* timer);
  MafTimer* Timer(TimerId id) const;

  // Listeners.
  // Every host table in list order, from a snapshot: a callback may add or
  // remove a table. Tables without a pointer are skipped.
  template <typename Fn>
  void ForEachListener(Fn fn) {
    if (m_bDying) return;
    std::vector<IMSPresListenerNode> nodes;
    for (void* item = m_PresListenerList.IteratorFirst(); item; item = m_PresListenerList.IteratorMoveNext()) {
      auto* node = static_cast<IMSPresListenerNode*>(item);
      if (node->pListener) nodes.push_back(*node);
    }
    for (const IMSPresListenerNode& n : nodes) fn(n.pListener, n.pUserData);
  }
  void NotifyAvailable();

  // Device side.
  int RegistrationProcedure();
  int IMSPresenceEnablerInitProcessor();
  int InitRequestProcessor(unsigned mode, ZuStructAppConfigParams* params);
  void DeleteProcessor(bool close);
  void IMSPresenceEnablerRelProcessor();
  bool imspDetectNewSimSwap();
  void imspSetInitPublish();
  void imspResetPublishInfo();
  void Persist();
  void HandleRatChange(const IMS_DEV_RAT_CHANGE_DATA* data);
  void HandleOperatingMode(uint32_t mode);
  void HandleVoPS(uint32_t vops);
  void HandleSettingChange(uint32_t item);
  void HandleIpCallSetting();
  void HandleRcsAutoConfigSetting();
  void HandleDmSetting();
  void HandlePresenceSetting();
  void UnpublishRule();
  void AirplaneOn();

  // Answers.
  void HandlePublishSuccess(CommonComponentsBase* message, unsigned short status, const char* reason,
                            uint32_t requestId);
  void HandlePublishFailure(CommonComponentsBase* message, unsigned short status, const char* reason,
                            uint32_t requestId);
  void HandleRepublishSuccess(CommonComponentsBase* message);
  void HandleUnpublishAnswer(bool success, unsigned short status);
  void HandleNoAnswer(const char* method);
  void ReportPublication(uint32_t requestId, uint32_t status, const char* reason);
  void StoreETag(CommonComponentsBase* message);
  void SetZNTDefaultPublishRetry();
  void CmdStatus(uint32_t cmd, uint32_t status, void* userData, uint32_t requestId);
  // The PRESENCE limit of a list query; 0 when it sets none.
  unsigned MaxListEntries();

  // Failure rules (IMSPresencePublishFailure.cpp).
  void HandleRepublishFailure(unsigned short status, const char* reason);
  int NorvanePublishFailure(unsigned short status, unsigned short* rmCode);
  int PublishFailureByStatus(unsigned short status, const char* reason, unsigned int retryAfter,
                             unsigned short* rmCode);
  // A new attempt with the held document after delayMs: 1.
  int ScheduleRetry(unsigned delayMs);
  int Backoff(unsigned short status, unsigned short* rmCode);
  int PaceNotAuthorized(unsigned short* rmCode);
  int Retry807(unsigned short* rmCode);
  void BackoffUsedUp();
  void RequestFullRepublication();

  // Timer expiries.
  static void TimerExpired(int module, unsigned timerId, void* self);
  void OnTimer(TimerId id);
  void OnUnpublishTimer();
  void OnETagExpiredTimer();
  void OnRecoveryTimer();
  void OnPublishTimer();
  void OnSipNoRespTimer();

  IMSPresenceXmlParser* m_pXmlParser = nullptr;  // owned
  int32_t m_eIMSPState = eIMSP_STATE_DISABLED;
  int32_t m_eNetState = ePRES_NET_STATE_NONE;
  uint16_t m_wReqIdCounter = 0;
  int32_t m_bPublishBodyReady = 0;
  std::string m_strIfMatchETag;  // held whole
  uint32_t m_dwPublishExpires = 0;
  uint32_t m_dwPublishReqId = 0xFFFF;
  int32_t m_bPublishRespToUI = 0;
  KRCSCAPABILITIES m_stMyCaps{};  // without the extension list
  std::string m_strPresentity;    // held whole
  char* m_pPidfBody = nullptr;    // platform block
  config_persist_publish_data m_stPublishInfo{};
  KRCSCAPABILITIES m_stLastPublishedCaps{};
  uint8_t m_iRetryCnt = 0;
  uint8_t m_iMaxRetryCnt = 0;
  uint16_t m_wRetryStatusCode = 0;
  int32_t m_bDelayedPublishDueToSRC_THROTTLE = 0;
  char m_arrProcessorUri[kProcessorUriSize] = {};
  char m_arrEnablerName[128] = {};
  char m_arrLastPublicUserId[kIdentitySize] = {};
  int32_t m_iCurrentRat = 0;
  IMSPresenceServiceMgr* m_pPresenceSvcMgr = nullptr;  // owned
  RequestProcessor* m_pRequestProcessor = nullptr;     // owned
  MafTimer* m_pUnpublishTimer = nullptr;
  MafTimer* m_pETagExpiredTimer = nullptr;
  MafTimer* m_pRecoveryPublishTimer = nullptr;
  MafTimer* m_pPublishTimer = nullptr;
  MafTimer* m_pSipNoRespTimer = nullptr;
  MafTimer* m_pPowerupPublishRetryTimer = nullptr;
  int32_t m_bTriggerOnRegistration = 0;
  int32_t m_bPublishRegardless = 1;
  int32_t m_bVoLTEOn = 1;
  int32_t m_bWaitForVoPSQueryResult = 0;
  int32_t m_bSubscribeAllowed = 0;
  int32_t m_bRecoveryTriggered = 0;
  int32_t m_bPublishRespReceived = 1;
  int32_t m_bPresenceEnabled = 0;
  int32_t m_bPublishOnPowerUp = 1;
  int32_t m_bWaitForIRATVoPS = 0;
  int32_t m_bCardAvailable = 0;
  IMSPresListenerList m_PresListenerList;
  uint32_t m_eLastTriggerType = kNoTriggerType;
  // The capabilities of the PUBLISH in flight.
  KRCSCAPABILITIES m_stCapsInFlight{};
  // True while the destructor runs: nothing more reaches the host.
  bool m_bDying = false;
};
