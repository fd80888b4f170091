#pragma once

// The configuration manager: the one object that knows the device's
// configuration. It keeps the SIP identity, the platform configuration
// items it reads (and the presence item it writes back), the operator mode,
// the feature-tag list the device manager registers, and the provisioned
// RCS parameters in its store; it owns the link to the platform's
// autoconfiguration client and serves the host's configuration service.
// One per task, in registry slot 12, alive as long as the task. Task-only:
// it takes no locks.

#include <stddef.h>
#include <stdint.h>

#include "IMSConfigHostIf.h"
#include "IMSConfigListnerList.h"
#include "IMSConfigMgrApi.h"
#include "IMSConfigMgrIf.h"
#include "IMSHandleInxListMgr.h"
#include "KConfigService.h"
#include "MafTimer.h"
#include "ZuSingletonBaseClass.h"
#include "zu_config_group.h"
#include "zu_settings.h"

class IMSConfigMgrIPCHandler;
class IMSDeviceIf;
struct zuSessionTimerConfigParams;

// The raw operator-mode byte of the device.
typedef unsigned char ZUE_IMS_OPERATION_MODE;

// The operator modes the services distinguish.
enum IMS_RCS_OPERATION_MODE : uint32_t {
  eIMS_OPRT_MODE_NONE = 0,
  eIMS_OPRT_MODE_NORVANE = 2,
  eIMS_OPRT_MODE_PELMAR = 3,
  eIMS_OPRT_MODE_ZNT = 4,
  eIMS_OPRT_MODE_OTHER = 6,
};

// Presence item 9 as the platform stores it (180 bytes).
struct IMSPresenceConfigItem {
  uint32_t iPublishTimer;                    // 0, seconds
  uint32_t iPublishExpiry;                   // 4
  uint32_t iPulbishSrcThrottlePublishTimer;  // 8
  uint32_t iListSubscriptionValue;           // 12
  uint8_t bFlag16;                           // 16
  uint8_t reserved17[3];
  uint32_t iCapInfoExpiry;                // 20
  uint32_t iFurtherValue;                 // 24
  uint32_t iPollingPeriod;                // 28
  uint32_t iMaxNumberofEntriesInRequest;  // 32
  uint8_t iVolteProvisioningStatus;       // 36
  char szLastSipETag[128];                // 37, at most 127 characters
  uint8_t reserved165[3];
  uint32_t iLastPublishTime;       // 168, seconds
  uint32_t iLastNegotiatedExpiry;  // 172, seconds
  uint8_t bFlag176;                // 176
  uint8_t iSubscriptionMargin;     // 177, seconds
  uint8_t reserved178[2];
};
static_assert(sizeof(IMSPresenceConfigItem) == 180, "presence item layout");
static_assert(offsetof(IMSPresenceConfigItem, iCapInfoExpiry) == 20, "presence item layout");
static_assert(offsetof(IMSPresenceConfigItem, iVolteProvisioningStatus) == 36, "presence item layout");
static_assert(offsetof(IMSPresenceConfigItem, szLastSipETag) == 37, "presence item layout");
static_assert(offsetof(IMSPresenceConfigItem, iLastPublishTime) == 168, "presence item layout");
static_assert(offsetof(IMSPresenceConfigItem, iSubscriptionMargin) == 177, "presence item layout");

// The publish state exchanged with the presence enabler. The SIP-ETag is
// held whole (a header value reaches 8192 bytes); the presence item keeps
// only tags of at most 127 characters, so a longer one is not persisted.
struct config_persist_publish_data {
  static constexpr unsigned kETagSize = 8193;
  uint32_t iLastPublishTime;       // seconds
  uint32_t iNegotiatedExpiry;      // seconds
  char szLastSipETag[kETagSize];
};

// One feature-tag entry per enabler type.
struct IMSRcsFeatureTagEntry {
  char* pFeatureTagName;      // heap text or NULL
  char* pFeatureTagValuePtr;  // heap text or NULL
  uint32_t dwMask;            // the registration record's RAT mask
};

enum { IMS_RCS_FEATURE_TAG_ENTRIES = 21 };

struct IMSRcsCfg {
  uint32_t bFeatureTagFlag;  // 1 once Initialize has completed
  IMSRcsFeatureTagEntry CfgFeatureTagList[IMS_RCS_FEATURE_TAG_ENTRIES];
  uint32_t eOperationMode;  // IMS_RCS_OPERATION_MODE
};

// The presence settings derived from items 9 and 24.
struct IMSPresenceSettings {
  uint32_t dwPublishExpiry;
  uint32_t dwSingleSubscriptionSimple;
  uint32_t dwSingleSubscriptionPolling;
  uint32_t dwListSubscriptionSimple;
  uint32_t dwListSubscriptionPolling;
  uint32_t dwFurtherValue;
  uint32_t dwVolteProvisioningStatus;
  uint32_t dwFlag16;
  uint32_t dwFlag176;
  uint8_t ucSubscriptionMargin;
  uint32_t dwPublishRecoveryInterval;
  uint32_t dwModemPresenceEnabled;
  char szUserAgent[81];
};

// The platform's RCS autoconfiguration record: five feature-tag texts.
struct ZuImsRcsAutoConfigItem {
  uint8_t reserved0[202];
  char szChatTag[128];          // 202, enabler 0
  char szStandaloneMsgTag[128];  // 330, enabler 13
  char szFileTransferTag[128];   // 458, enabler 2
  char szImageShareTag[128];     // 586, enabler 1
  char szVideoShareTag[128];     // 714, enabler 3
  uint8_t reserved842[182];
};
static_assert(sizeof(ZuImsRcsAutoConfigItem) == 1024, "autoconfiguration item layout");
static_assert(offsetof(ZuImsRcsAutoConfigItem, szVideoShareTag) == 714, "autoconfiguration item layout");

// An entry of the host's configuration listeners.
struct IMSConfigListenerItem {
  KRCS_CONFIG_SERVICE_LISTENER* pListener;
  void* pUserData;
};

class IMSConfigMgr final : public ZuSingletonBaseClass,
                           public MafTimer,
                           public IMSConfigMgrIf,
                           public IMSConfigHostIf {
 public:
  // Bytes each item record keeps.
  static constexpr unsigned kRegItemSize = 416;
  static constexpr unsigned kVoipItemSize = 404;
  static constexpr unsigned kSipItemSize = 1040;
  static constexpr unsigned kItem4Size = 262;
  static constexpr unsigned kPlatformItemSize = 20;
  static constexpr unsigned kPresenceItemSize = 180;
  static constexpr unsigned kIpCallItemSize = 516;
  static constexpr unsigned kDmItemSize = 516;
  static constexpr unsigned kPresenceExtItemSize = 132;
  static constexpr unsigned kAutoConfigItemSize = 1024;
  static constexpr unsigned kDelayedRegistrationMs = 5000;
  static constexpr unsigned kDefaultSipPort = 5060;

  // The task's manager, made and registered on first use; NULL off the task
  // or without memory.
  static IMSConfigMgr* GetInstance();
  // The manager if it exists, without making it.
  static IMSConfigMgr* PeekInstance();

  ~IMSConfigMgr() override;

  // --- IMSConfigMgrIf ---
  int Initialize() override;
  unsigned int GetOperationMode() override { return m_RcsCfg.eOperationMode; }
  int GetFeatureTagEntry(unsigned int type, const char** name, const char** value,
                         unsigned int* ratMask) override;
  unsigned int GetFeatureTagFlag() override { return m_RcsCfg.bFeatureTagFlag; }
  int GetPresenceConfig(int* voLTEProvisioned) override;
  int GetRegConfig(unsigned char* testMode) override;
  int GetKipcallConfig(int* mobileDataEnabled, int* vtCallingEnabled, int* voLTEEnabled) override;
  void SetRegConfigTestMode(unsigned char testMode) override { iRegConfigTestMode = testMode; }
  void SetVoLTEEnabled(int enabled) override { m_iVoLTEEnabled = enabled; }
  int UpdateAppConfigParams() override;
  void SetSipPublicUserId(const char* uri) override;
  void SetProfileParameterValue(unsigned int value) override { m_uProfileParameterValue = value; }
  // Sends "IMS Registration Failed" over the link.
  int ReportRegistrationFailure(int failureReason) override;

  // --- IMSConfigHostIf: the host's configuration service ---
  void SetEnablerInstanceIndex(unsigned char index) override;
  int RcsConfig_SubscribeRcsConfigStatus() override;
  int RcsConfig_GetVersion(char* version, unsigned int* length) override;
  int RcsConfig_AddListener(KRCS_CONFIG_SERVICE_LISTENER* table, void* userData) override;
  int RcsConfig_RemoveListener(KRCS_CONFIG_SERVICE_LISTENER* table) override;
  int RcsConfig_GetXMLConfigGroupValue(zuAutoConfigParamTypes type, void* buffer, int length) override;
  int RcsConfig_SetDispositionConfig(KRCS_DISPOSITION_CONFIG config) override;
  int RcsConfig_AcceptEvent(unsigned char accepted) override;

  // --- MafTimer: the delayed registration ---
  void TimerEventCallback() override;

  // --- Provisioned parameters ---
  // The store's group record of type 0 to 11, else NULL.
  void* RcsConfig_GetXMLConfigGroup(zuAutoConfigParamTypes type);
  // Run-time override of one stored parameter; 5 for an id of 184 or more
  // or a refusal of the store, else 0.
  int RcsConfig_SetXMLConfig(RCS_XML_ELEMENT_IDENTIFIER id, void* value, int length);
  IMSConfigMgrApi* GetAutoConfigStore() { return m_pAutoConfigStruct; }
  IMSConfigMgrIPCHandler* GetIPCHandler() { return m_pIPCHandler; }

  // --- Platform items ---
  int GetDMConfig(int* dmEnabled, int* voLTE, int* eab, int* lvc);
  int UpdateDMConfig();
  int UpdateRcsAutoConfigConfig();
  int RefreshPresenceConfig();
  void InitPresenceConfig();
  int CommitPresenceConfig();
  int InitPublishInfo(config_persist_publish_data* info);
  void UpdatePublishInfo(config_persist_publish_data* info);
  void DisableVoLTE();
  int FillSessionTimerConfigParams(zuSessionTimerConfigParams* params);
  int RcsConfig_GetSessionRefresherType();
  void RcsConfig_FillConfigData();
  void FillFeatureTagsFromNV(ZuImsRcsAutoConfigItem* record);
  void FillFeatureTagsForEnabler(int type, const char* tag);
  static uint32_t mapOperatorMode(ZUE_IMS_OPERATION_MODE raw);
  // The local SIP port of item 3.
  unsigned short GetSipPort() const;

  // --- Configuration service: notifications and registration ---
  void RcsConfig_DelayInitialRegisteration();
  void RcsConfig_FillConfigVersionData();
  int NotifyListener_RequestSent();
  int NotifyListener_SuccessResponseRecd(KRCS_CONFIG_SUCCESS_MSG* msg);
  int NotifyListener_NoUserMsgInConfig();
  int NotifyListener_FailureResponseRecd(KRCS_CONFIG_FAILURE_MSG* msg);
  int NotifyListener_ConfigSettingsUpdated();
  const KRCS_DISPOSITION_CONFIG& RcsConfig_GetDispositionConfig() const { return m_stDispositionConfig; }
  uint32_t IsDelayedRegistrationPending() const { return m_bDelayedRegPending; }
  int32_t GetConfigVersion() const { return m_iConfigVersion; }
  int32_t GetConfigValidity() const { return m_iConfigValidity; }
  // The device manager of the last request (fetched afresh each time).
  IMSDeviceIf* Device();

  // Fields other parts read directly.
  ZuStructAppConfigParams m_stAppConfigParams;
  IMSPresenceConfigItem m_PresCfg;
  IMSRcsCfg m_RcsCfg;
  IMSPresenceSettings m_stPresenceSettings;
  uint32_t dwCapSrcThrottleTimer = 0;
  uint8_t iRegConfigTestMode = 0;
  // The registration mode, item 0's word at byte 4 (0 IETF, 1 early IMS,
  // 2 IMS, 3 IMS without IPsec); 0 when the item cannot be read.
  uint32_t m_eRegMode = 0;
  int32_t m_iVoLTEEnabled = 1;
  int32_t m_iDMEnabled = 0;
  int32_t m_iDMVoLTE = 1;
  int32_t m_iDMEAB = 1;
  int32_t m_iDMLVC = 1;
  int32_t m_iDMBit4 = 1;
  int32_t m_bIR94VideoAuthEnabled = 1;
  uint8_t m_ucWiFiCallingStatus = 2;
  uint32_t m_uProfileParameterValue = 0;
  // The raw item records (layouts are the platform's).
  uint8_t m_RegCfg[kRegItemSize];
  uint8_t m_VoipCfg[kVoipItemSize];
  uint8_t m_SipCfg[kSipItemSize];
  uint8_t m_PlatformCfg[kPlatformItemSize];
  uint8_t m_PresExtCfg[kPresenceExtItemSize];

  // Item read and write by id: 0 done; 13 for a NULL buffer, a size of 0
  // or a destination shorter than the item; else the platform's answer.
  static int getConfigData(eZu_ims_Config_items item, void* buffer, unsigned size);
  static int setConfigData(eZu_ims_Config_items item, const void* buffer, unsigned size);

 private:
  IMSConfigMgr();
  void SetPresenceDefaults();
  void ReadSipItem();
  void NotifyAll(int slot, void* record);
  static void SetText(char** slot, const char* text, size_t length);

  IMSDeviceIf* m_pDevice = nullptr;
  IMSConfigListnerList m_ConfigListenerList;
  uint32_t m_bDelayedRegPending = 0;
  uint8_t m_ucEnablerInstanceIndex = 0;
  IMSHandleInxListMgr m_HandleList;
  IMSConfigMgrApi* m_pAutoConfigStruct = nullptr;
  IMSConfigMgrIPCHandler* m_pIPCHandler = nullptr;
  int32_t m_iConfigVersion = 0;
  int32_t m_iConfigValidity = 0;
  KRCS_DISPOSITION_CONFIG m_stDispositionConfig = {0, 0, 0, 0};
  uint32_t m_bFirstNVFill = 0;
};
