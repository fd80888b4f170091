// The configuration manager's object: the singleton, the platform items and
// what is derived from them, the SIP identity and the feature-tag list. The
// host's configuration service is in IMSConfigMgrService.cpp.
#include "IMSConfigMgr.h"

#include <string.h>

#include <new>

#include "Globals.h"
#include "IMSDeviceIf.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "IMSRcsConfigMonitor.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "vanplat.h"

#define CFG_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

IMSConfigMgrIf* ProvideConfigMgr() { return IMSConfigMgr::GetInstance(); }

// The manager is the real instance behind IMSConfigMgrIf as soon as the
// library is loaded; the interface's pointer is constant-initialised, so
// this runs after it whatever the order of the library's initialisers.
[[maybe_unused]] const bool g_providerInstalled = (IMSConfigMgrIf::SetProvider(&ProvideConfigMgr), true);

constexpr const char* kPresenceTagName = "+g.3gpp.iari-ref";
constexpr const char* kPresenceTagValue = "urn:urn-7:3gpp-application.ims.iari.rcse.dp";
constexpr const char* kIpVoiceTagName = "+g.3gpp.icsi-ref";
constexpr const char* kIpVoiceTagValue = "urn:urn-7:3gpp-service.ims.icsi.mmtel";
constexpr const char* kIpVideoTagName = "video";
constexpr uint32_t kNorvanePresenceMask = 0x3207;
constexpr uint32_t kIpCallMask = 0x200;
constexpr size_t kFeatureTagMaxChars = 127;

// Item byte offsets the manager interprets.
constexpr size_t kRegWord4 = 4, kRegPdpProfileName = 8, kRegPdpProfileNameSize = 32, kRegTestMode = 411;
constexpr size_t kVoipTimer1 = 132, kVoipTimer2 = 134, kVoipTimerEnabled = 136, kVoipRefresher = 268,
                 kVoipRefreshMethod = 272;
constexpr size_t kSipPort = 2;
constexpr size_t kIpCallVt = 33, kIpCallMobileData = 34, kIpCallVoLTEDisabled = 35;
constexpr size_t kDmMask = 4, kDmWifiStatus = 8, kDmWifiPreference = 9;
constexpr size_t kPresExtRecovery = 4, kPresExtModem = 8, kPresExtUserAgent = 9, kUserAgentMaxChars = 80;
constexpr size_t kAutoConfigVideoAuth = 1;

// Bytes the manager takes from each item's payload; 0: requested only.
unsigned ItemCopySize(eZu_ims_Config_items item) {
  switch (static_cast<int>(item)) {
    case 0: return IMSConfigMgr::kRegItemSize;
    case 2: return IMSConfigMgr::kVoipItemSize;
    case 3: return IMSConfigMgr::kSipItemSize;
    case 4: return IMSConfigMgr::kItem4Size;
    case 5: return IMSConfigMgr::kPlatformItemSize;
    case 9: return IMSConfigMgr::kPresenceItemSize;
    case 11: return IMSConfigMgr::kIpCallItemSize;
    case 12: return IMSConfigMgr::kDmItemSize;
    case 24: return IMSConfigMgr::kPresenceExtItemSize;
    case 33: return IMSConfigMgr::kAutoConfigItemSize;
    default: return 0;
  }
}

uint16_t LoadU16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
void StoreU16(uint8_t* p, uint16_t v) { memcpy(p, &v, sizeof v); }
void StoreU32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof v); }

// The OMA-DM switches of a mask: enabled, VoLTE, EAB, LVC, bit 4.
struct DmSwitches {
  int enabled, voLTE, eab, lvc, bit4;
};
DmSwitches DecodeDmMask(uint32_t mask) {
  if (!(mask & 1u)) return {0, 1, 1, 1, 1};
  DmSwitches s{1, static_cast<int>((mask >> 1) & 1u), static_cast<int>((mask >> 3) & 1u),
               static_cast<int>((mask >> 2) & 1u), static_cast<int>((mask >> 4) & 1u)};
  // Video calling on the list needs the capability exchange it rides on.
  if (s.eab == 0 && (mask & 0x12u)) s.lvc = 0;
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// The singleton

IMSConfigMgr* IMSConfigMgr::GetInstance() {
  Globals* g = zuDplTlsGet();
  if (!g) {
    zuDplAssertFailed("zuDplTlsGet() != NULL", __FILE__, __LINE__);
    CFG_LOG(ZU_LOG_FATAL, "Globals is NULL");
    return nullptr;
  }
  if (ZuSingletonBaseClass* o = g->GetSingObj(Globals::kSlotConfigMgr)) return static_cast<IMSConfigMgr*>(o);
  auto* mgr = IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, new (std::nothrow) IMSConfigMgr());
  if (!mgr) {
    CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr: no memory for the configuration manager");
    return nullptr;
  }
  if (!g->RegisterSingObj(Globals::kSlotConfigMgr, mgr)) {
    delete mgr;  // the destructor drops the tracker record
    return nullptr;
  }
  return mgr;
}

IMSConfigMgr* IMSConfigMgr::PeekInstance() {
  Globals* g = zuDplTlsGet();
  return g ? static_cast<IMSConfigMgr*>(g->GetSingObj(Globals::kSlotConfigMgr)) : nullptr;
}

IMSConfigMgr::IMSConfigMgr() : MafTimer(0, 0) {
  memset(&m_stAppConfigParams, 0, sizeof m_stAppConfigParams);
  memset(&m_PresCfg, 0, sizeof m_PresCfg);
  memset(&m_RcsCfg, 0, sizeof m_RcsCfg);
  memset(&m_stPresenceSettings, 0, sizeof m_stPresenceSettings);
  memset(m_RegCfg, 0, sizeof m_RegCfg);
  memset(m_VoipCfg, 0, sizeof m_VoipCfg);
  memset(m_SipCfg, 0, sizeof m_SipCfg);
  memset(m_PlatformCfg, 0, sizeof m_PlatformCfg);
  memset(m_PresExtCfg, 0, sizeof m_PresExtCfg);

  m_pAutoConfigStruct = IMS_NEW(TYMEMLOG_CAT_CORE, IMSConfigMgrApi);
  if (!m_pAutoConfigStruct) CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr: no memory for the parameter store");

  if (UpdateAppConfigParams() != 1) CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr: identity not refreshed");

  int rc = getConfigData(ZU_IMS_CONFIG_PRESENCE, &m_PresCfg, sizeof m_PresCfg);
  if (rc != 0) {
    CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr: Failed to get the Presence Info IO_Err [%d]", rc);
    SetPresenceDefaults();
  }
  rc = getConfigData(ZU_IMS_CONFIG_PRESENCE_EXTENSION, m_PresExtCfg, sizeof m_PresExtCfg);
  if (rc != 0) {
    CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr: Failed to get the Presence Extension Info IO_Err [%d]", rc);
    m_PresExtCfg[kPresExtModem] = 0;
    StoreU32(m_PresExtCfg + kPresExtRecovery, 21600);
  }
  ReadSipItem();
  rc = getConfigData(ZU_IMS_CONFIG_IMS_REGISTRATION, m_RegCfg, sizeof m_RegCfg);
  if (rc != 0) {
    CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr: Failed to get the Registration Info IO_Err [%d]", rc);
    StoreU32(m_RegCfg + kRegWord4, 0);
  }
  iRegConfigTestMode = m_RegCfg[kRegTestMode];
  m_eRegMode = LoadU32(m_RegCfg + kRegWord4);

  int voLTE = 0;
  if (GetKipcallConfig(nullptr, nullptr, &voLTE) == 1) m_iVoLTEEnabled = voLTE;
  UpdateDMConfig();
  UpdateRcsAutoConfigConfig();

  // The access point of the IMS registration is the RCS one too; the
  // store reads at most the field's 32 bytes.
  RcsConfig_SetXMLConfig(eRcsXml_APN_rcseOnlyAPN, m_RegCfg + kRegPdpProfileName,
                         static_cast<int>(kRegPdpProfileNameSize));
  m_bDelayedRegPending = 0;
}

IMSConfigMgr::~IMSConfigMgr() {
  StopTimer();
  if (m_pIPCHandler) {
    m_pIPCHandler->UnsubscribeRcsConfigStatus();
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pIPCHandler);
    m_pIPCHandler = nullptr;
  }
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pAutoConfigStruct);
  m_pAutoConfigStruct = nullptr;
  for (IMSRcsFeatureTagEntry& e : m_RcsCfg.CfgFeatureTagList) {
    __free(e.pFeatureTagName);
    __free(e.pFeatureTagValuePtr);
    e.pFeatureTagName = e.pFeatureTagValuePtr = nullptr;
  }
  // The list frees its nodes only; the entries are the manager's.
  for (void* item = m_ConfigListenerList.IteratorFirst(); item; item = m_ConfigListenerList.IteratorMoveNext())
    __free(item);
  m_ConfigListenerList.DeleteList();
  tymemlog_remove(TYMEMLOG_CAT_CORE, this);
}

void IMSConfigMgr::SetPresenceDefaults() {
  memset(&m_PresCfg, 0, sizeof m_PresCfg);
  m_PresCfg.iPublishTimer = 1200;
  m_PresCfg.iPublishExpiry = 86400;
  m_PresCfg.iPulbishSrcThrottlePublishTimer = 60;
  m_PresCfg.iListSubscriptionValue = 30;
  m_PresCfg.iCapInfoExpiry = 77760000;
  m_PresCfg.iFurtherValue = 60;
  m_PresCfg.iPollingPeriod = 604800;
  m_PresCfg.iMaxNumberofEntriesInRequest = 500;
  m_PresCfg.iLastNegotiatedExpiry = 1200;
  m_PresCfg.iSubscriptionMargin = 30;
}

void IMSConfigMgr::ReadSipItem() {
  int rc = getConfigData(ZU_IMS_CONFIG_SIP, m_SipCfg, sizeof m_SipCfg);
  if (rc != 0) {
    CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr: Failed to get the SIP Info IO_Err [%d]", rc);
    StoreU16(m_SipCfg + kSipPort, kDefaultSipPort);
  }
}

unsigned short IMSConfigMgr::GetSipPort() const { return LoadU16(m_SipCfg + kSipPort); }

int IMSConfigMgr::Initialize() {
  memset(&m_stAppConfigParams, 0, sizeof m_stAppConfigParams);
  memset(m_SipCfg, 0, sizeof m_SipCfg);
  memset(m_VoipCfg, 0, sizeof m_VoipCfg);

  if (!m_pIPCHandler) {
    m_pIPCHandler = IMS_NEW(TYMEMLOG_CAT_CORE, IMSConfigMgrIPCHandler, this);
    if (!m_pIPCHandler) CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr: no memory for the autoconfiguration link");
  }
  if (UpdateAppConfigParams() != 1) CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr: identity not refreshed");

  unsigned char raw = 0;
  if (zuDplIODeviceGetItem(ZU_NV_IMS_OPERATION_MODE_PATH, &raw, 1) == 0) {
    m_RcsCfg.eOperationMode = mapOperatorMode(raw);
    if (m_pAutoConfigStruct) m_pAutoConfigStruct->SetOperatorModeConfig(raw);
    CFG_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSConfigMgr: operator mode raw [%u] mode [%u]",
            static_cast<unsigned>(raw), m_RcsCfg.eOperationMode);
  } else {
    CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr::Initilaize -no oprt mode defined");
  }

  int rc = getConfigData(ZU_IMS_CONFIG_PLATFORM_LAYER, m_PlatformCfg, sizeof m_PlatformCfg);
  if (rc != 0) {
    CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr: Failed to get the Dpl Config Info IO_Err [%d]", rc);
    return 0;
  }
  ReadSipItem();
  rc = getConfigData(ZU_IMS_CONFIG_VOIP, m_VoipCfg, sizeof m_VoipCfg);
  if (rc != 0) {
    CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr: Failed to get the VoIP Info IO_Err [%d]", rc);
    m_VoipCfg[kVoipTimerEnabled] = 0;
  }

  const bool norvane = m_RcsCfg.eOperationMode == eIMS_OPRT_MODE_NORVANE;
  IMSRcsFeatureTagEntry& presence = m_RcsCfg.CfgFeatureTagList[IMS_RCS_CDONPRESENCE];
  SetText(&presence.pFeatureTagName, kPresenceTagName, strlen(kPresenceTagName));
  SetText(&presence.pFeatureTagValuePtr, kPresenceTagValue, strlen(kPresenceTagValue));
  if (norvane) presence.dwMask = kNorvanePresenceMask;
  if (norvane) {
    CFG_LOG(ZU_LOG_NORMAL, "<RCS STATUS> Set up IPVIDEO feature tag");
    IMSRcsFeatureTagEntry& video = m_RcsCfg.CfgFeatureTagList[IMS_RCS_IPVIDEO];
    if (!video.pFeatureTagName) {
      SetText(&video.pFeatureTagName, kIpVideoTagName, strlen(kIpVideoTagName));
      video.dwMask = kIpCallMask;
    }
    CFG_LOG(ZU_LOG_NORMAL, "<RCS STATUS> Set up IPVOICE feature tag");
    IMSRcsFeatureTagEntry& voice = m_RcsCfg.CfgFeatureTagList[IMS_RCS_IPVOICE];
    if (!voice.pFeatureTagName) {
      SetText(&voice.pFeatureTagName, kIpVoiceTagName, strlen(kIpVoiceTagName));
      SetText(&voice.pFeatureTagValuePtr, kIpVoiceTagValue, strlen(kIpVoiceTagValue));
      voice.dwMask = kIpCallMask;
    }
  }
  dwCapSrcThrottleTimer = 5000;
  InitPresenceConfig();
  m_RcsCfg.bFeatureTagFlag = 1;
  return 1;
}

// ---------------------------------------------------------------------------
// Platform items

int IMSConfigMgr::getConfigData(eZu_ims_Config_items item, void* buffer, unsigned size) {
  if (!buffer || size == 0) return 13;
  ZuConfigGroupRequest request;
  memset(&request, 0, sizeof request);
  request.eItemId = static_cast<uint32_t>(item);
  int rc = zudpl_get_config_group_value(&request);
  if (rc != 0) return rc;
  unsigned count = ItemCopySize(item);
  if (count == 0) return 0;
  // A destination shorter than the item is refused by the copy guard; the
  // caller then keeps its defaults.
  if (zuDplMemscpy(buffer, size, request.payload, count) != count) return 13;
  return 0;
}

int IMSConfigMgr::setConfigData(eZu_ims_Config_items item, const void* buffer, unsigned size) {
  if (!buffer || size == 0) return 13;
  // Only the presence item is ever written; any other id would be stored
  // as a zero record over the platform's own value.
  if (item != ZU_IMS_CONFIG_PRESENCE) return 13;
  ZuConfigGroupRequest request;
  memset(&request, 0, sizeof request);
  request.eItemId = static_cast<uint32_t>(item);
  if (zuDplMemscpy(request.payload, kPresenceItemSize, buffer, size) != size) return 13;
  return zudpl_set_config_group_value(&request);
}

int IMSConfigMgr::GetKipcallConfig(int* mobileDataEnabled, int* vtCallingEnabled, int* voLTEEnabled) {
  if (!mobileDataEnabled && !vtCallingEnabled && !voLTEEnabled) {
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::GetKipcallConfig Invalid parameter");
    return 0;
  }
  uint8_t item[kIpCallItemSize];
  int rc = getConfigData(ZU_IMS_CONFIG_IP_CALL, item, sizeof item);
  if (rc != 0) {
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::GetKipcallConfig IO_Err [%d]", rc);
    return 0;
  }
  if (mobileDataEnabled) *mobileDataEnabled = item[kIpCallMobileData];
  if (vtCallingEnabled) *vtCallingEnabled = item[kIpCallVt];
  if (voLTEEnabled) *voLTEEnabled = item[kIpCallVoLTEDisabled] == 0 ? 1 : 0;
  return 1;
}

int IMSConfigMgr::GetDMConfig(int* dmEnabled, int* voLTE, int* eab, int* lvc) {
  if (!dmEnabled && !voLTE && !eab && !lvc) {
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::GetDMConfig Invalid parameter");
    return 0;
  }
  uint8_t item[kDmItemSize];
  int rc = getConfigData(ZU_IMS_CONFIG_OMA_DM, item, sizeof item);
  if (rc != 0) {
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::GetDMConfig IO_Err [%d]", rc);
    return 0;
  }
  DmSwitches s = DecodeDmMask(LoadU32(item + kDmMask));
  if (dmEnabled) *dmEnabled = s.enabled;
  if (voLTE) *voLTE = s.voLTE;
  if (eab) *eab = s.eab;
  if (lvc) *lvc = s.lvc;
  return 1;
}

int IMSConfigMgr::UpdateDMConfig() {
  uint8_t item[kDmItemSize];
  int rc = getConfigData(ZU_IMS_CONFIG_OMA_DM, item, sizeof item);
  if (rc != 0) {
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::UpdateDMConfig IO_Err [%d]", rc);
    return 0;
  }
  const uint32_t mask = LoadU32(item + kDmMask);
  DmSwitches s = DecodeDmMask(mask);
  m_iDMEnabled = s.enabled;
  m_iDMVoLTE = s.voLTE;
  m_iDMEAB = s.eab;
  m_iDMLVC = s.lvc;
  m_iDMBit4 = s.bit4;
  m_ucWiFiCallingStatus = item[kDmWifiStatus];
  if ((mask & 1u) && !(mask & 0x10u)) m_ucWiFiCallingStatus = 2;
  CFG_LOG(ZU_LOG_NORMAL, "<RcsConfigMgr> IMSConfigMgr::UpdateDMConfig mask [%x] wifi [%u] pref [%u]", mask,
          static_cast<unsigned>(m_ucWiFiCallingStatus), static_cast<unsigned>(item[kDmWifiPreference]));
  return 1;
}

int IMSConfigMgr::UpdateRcsAutoConfigConfig() {
  uint8_t item[kAutoConfigItemSize];
  int rc = getConfigData(ZU_IMS_CONFIG_RCS_AUTOCONFIGURATION, item, sizeof item);
  if (rc != 0) {
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::UpdateRcsAutoConfigConfig IO_Err [%d]", rc);
    return 0;
  }
  m_bIR94VideoAuthEnabled = item[kAutoConfigVideoAuth];
  return 1;
}

int IMSConfigMgr::GetPresenceConfig(int* voLTEProvisioned) {
  if (!voLTEProvisioned) return 0;
  IMSPresenceConfigItem item;
  if (getConfigData(ZU_IMS_CONFIG_PRESENCE, &item, sizeof item) != 0) return 0;
  *voLTEProvisioned = item.iVolteProvisioningStatus;
  return 1;
}

int IMSConfigMgr::GetRegConfig(unsigned char* testMode) {
  if (!testMode) return 0;
  uint8_t item[kRegItemSize];
  if (getConfigData(ZU_IMS_CONFIG_IMS_REGISTRATION, item, sizeof item) != 0) return 0;
  *testMode = item[kRegTestMode];
  return 1;
}

int IMSConfigMgr::RefreshPresenceConfig() {
  int rc = getConfigData(ZU_IMS_CONFIG_PRESENCE, &m_PresCfg, sizeof m_PresCfg);
  if (rc != 0) {
    CFG_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> IMSConfigMgr: Failed to get the Presence Info IO_Err[%d]", rc);
    return 0;
  }
  rc = getConfigData(ZU_IMS_CONFIG_PRESENCE_EXTENSION, m_PresExtCfg, sizeof m_PresExtCfg);
  if (rc != 0) {
    CFG_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> IMSConfigMgr: Failed to get the Presence Extension IO_Err[%d]", rc);
    return 0;
  }
  InitPresenceConfig();
  return 1;
}

void IMSConfigMgr::InitPresenceConfig() {
  IMSPresenceSettings& s = m_stPresenceSettings;
  s.dwVolteProvisioningStatus = m_PresCfg.iVolteProvisioningStatus;
  s.dwFlag16 = m_PresCfg.bFlag16;

  struct Override {
    RCS_XML_ELEMENT_IDENTIFIER id;
    uint32_t value;
  };
  const Override overrides[] = {
      {eRcsXml_PRESENCE_PublishTimer, m_PresCfg.iPublishTimer},
      {eRcsXml_PRESENCE_source_throttlepublish, m_PresCfg.iPulbishSrcThrottlePublishTimer},
      {eRcsXml_CAPDISCOVERY_capInfoExpiry, m_PresCfg.iCapInfoExpiry},
      {eRcsXml_CAPDISCOVERY_pollingPeriod, m_PresCfg.iPollingPeriod},
      {eRcsXml_PRESENCE_max_number_ofsubscriptions_inpresence_list, m_PresCfg.iMaxNumberofEntriesInRequest},
  };
  for (const Override& o : overrides) {
    int32_t value = static_cast<int32_t>(o.value);
    RcsConfig_SetXMLConfig(o.id, &value, static_cast<int>(sizeof value));
  }

  s.dwPublishExpiry = m_PresCfg.iPublishExpiry;
  s.dwFurtherValue = m_PresCfg.iFurtherValue;
  s.dwFlag176 = m_PresCfg.bFlag176;
  s.ucSubscriptionMargin = m_PresCfg.iSubscriptionMargin;
  s.dwModemPresenceEnabled = m_PresExtCfg[kPresExtModem];
  s.dwPublishRecoveryInterval = LoadU32(m_PresExtCfg + kPresExtRecovery);
  s.dwListSubscriptionSimple = m_PresCfg.iListSubscriptionValue;
  s.dwListSubscriptionPolling = m_PresCfg.iListSubscriptionValue;
  s.dwSingleSubscriptionSimple = 0;
  s.dwSingleSubscriptionPolling = 0;
  __strlncpy(s.szUserAgent, reinterpret_cast<const char*>(m_PresExtCfg + kPresExtUserAgent), sizeof s.szUserAgent,
             kUserAgentMaxChars);
}

int IMSConfigMgr::CommitPresenceConfig() {
  int rc = setConfigData(ZU_IMS_CONFIG_PRESENCE, &m_PresCfg, sizeof m_PresCfg);
  if (rc != 0) CFG_LOG(ZU_LOG_FATAL, "<PRESENCE FATAL> IMSConfigMgr: Failed to put the Presence Info IO_Err[%d]", rc);
  return rc;
}

int IMSConfigMgr::InitPublishInfo(config_persist_publish_data* info) {
  if (!info) return 0;
  memset(info, 0, sizeof *info);
  info->iLastPublishTime = m_PresCfg.iLastPublishTime;
  info->iNegotiatedExpiry = m_PresCfg.iLastNegotiatedExpiry;
  // The stored tag may fill its field without a terminator.
  __strlncpy(info->szLastSipETag, m_PresCfg.szLastSipETag, sizeof info->szLastSipETag,
             sizeof m_PresCfg.szLastSipETag - 1);
  return 1;
}

void IMSConfigMgr::UpdatePublishInfo(config_persist_publish_data* info) {
  if (!info) {
    CFG_LOG(ZU_LOG_ALERT, "Bad Input Param - pPublishInfo");
    return;
  }
  m_PresCfg.iLastPublishTime = info->iLastPublishTime;
  m_PresCfg.iLastNegotiatedExpiry = info->iNegotiatedExpiry;
  memset(m_PresCfg.szLastSipETag, 0, sizeof m_PresCfg.szLastSipETag);
  // A cut tag would be sent back as SIP-If-Match after a restart and match
  // nothing: a tag the item cannot hold whole is not persisted at all, so
  // the next start publishes afresh.
  size_t n = strnlen(info->szLastSipETag, sizeof info->szLastSipETag);
  if (n < sizeof m_PresCfg.szLastSipETag)
    memcpy(m_PresCfg.szLastSipETag, info->szLastSipETag, n);
  else
    CFG_LOG(ZU_LOG_NORMAL, "<PRESENCE> IMSConfigMgr: SIP-ETag of %u characters not persisted",
            static_cast<unsigned>(n));
  CommitPresenceConfig();
}

void IMSConfigMgr::DisableVoLTE() {
  m_PresCfg.iVolteProvisioningStatus = 0;
  CommitPresenceConfig();
}

int IMSConfigMgr::FillSessionTimerConfigParams(zuSessionTimerConfigParams* params) {
  if (!params || m_VoipCfg[kVoipTimerEnabled] != 1) {
    CFG_LOG(ZU_LOG_NORMAL, "<RcsConfigMgr> IMSConfigMgr::FillSessionTimerConfigParams session timer not used");
    return 0;
  }
  *params = zuSessionTimerConfigParams{};
  params->sessionExpires = LoadU16(m_VoipCfg + kVoipTimer1);
  params->minSE = LoadU16(m_VoipCfg + kVoipTimer2);
  params->refresher = RcsConfig_GetSessionRefresherType();
  params->refreshMethod = LoadU32(m_VoipCfg + kVoipRefreshMethod);
  params->enabled = 1;
  params->reserved1 = 0;
  params->reserved2 = 32;
  return 1;
}

int IMSConfigMgr::RcsConfig_GetSessionRefresherType() {
  const uint32_t refresher = LoadU32(m_VoipCfg + kVoipRefresher);
  switch (refresher) {
    case 0: return 0;
    case 1: return 1;
    case 2: return -1;
    default:
      CFG_LOG(ZU_LOG_ALERT,
              "<RcsConfigMgr> IMSConfigMgr::RcsConfig_GetSessionRefresherType | Unknow session refresher type %d",
              static_cast<int>(refresher));
      return -1;
  }
}

void IMSConfigMgr::RcsConfig_FillConfigData() {
  if (!m_pAutoConfigStruct) return;
  const RCS_CAPDISCOVERY_CONFIG* cap = m_pAutoConfigStruct->Config_GetCapDiscovery();
  const RCS_PRESENCE_CONFIG* pres = m_pAutoConfigStruct->Config_GetPresence();
  m_PresCfg.iPollingPeriod = static_cast<uint32_t>(cap->pollingPeriod);
  m_PresCfg.iCapInfoExpiry = static_cast<uint32_t>(cap->capInfoExpiry);
  m_PresCfg.iPublishTimer = static_cast<uint32_t>(pres->PublishTimer);
  m_PresCfg.iMaxNumberofEntriesInRequest = static_cast<uint32_t>(pres->max_number_ofsubscriptions_inpresence_list);
  m_PresCfg.iPulbishSrcThrottlePublishTimer = static_cast<uint32_t>(pres->source_throttlepublish);
  CommitPresenceConfig();
  InitPresenceConfig();
}

// ---------------------------------------------------------------------------
// Identity

int IMSConfigMgr::UpdateAppConfigParams() {
  SingoConfig* singo = SingoConfig::GetInstance();
  if (!singo) {
    CFG_LOG(ZU_LOG_ALERT, "Invalid singo ptr");
    return 0;
  }
  ZuStructAppConfigParams local;
  memset(&local, 0, sizeof local);
  if (zuDplGetSystemConfigurationParams(&local) != 1)
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::UpdateAppConfigParams no platform identity");

  struct Field {
    char* field;
    size_t size;
    const char* text;
  };
  const Field fields[] = {
      {local.m_arrSipHomeDomain, sizeof local.m_arrSipHomeDomain, singo->GetDomainName(ZU_SIP_SINGO_ID)},
      {local.m_arrSipPrivateUserId, sizeof local.m_arrSipPrivateUserId, singo->GetPrivateUserId(ZU_SIP_SINGO_ID)},
      {local.m_arrSipPublicUserId, sizeof local.m_arrSipPublicUserId, singo->GetPublicUserId(ZU_SIP_SINGO_ID)},
  };
  for (const Field& f : fields)
    if (f.text && *f.text) __strlcpy(f.field, f.text, f.size);

  const char* password = singo->GetUserPassword(ZU_SIP_SINGO_ID);
  if (password && *password) {
    __strlcpy(local.m_arrSipUserPassword, password, sizeof local.m_arrSipUserPassword);
    local.m_iSipPasswdLength =
        static_cast<uint8_t>(strnlen(local.m_arrSipUserPassword, sizeof local.m_arrSipUserPassword));
  }
  m_stAppConfigParams = local;
  memset(&local, 0, sizeof local);
  return 1;
}

void IMSConfigMgr::SetSipPublicUserId(const char* uri) {
  if (!uri) return;
  __strlcpy(m_stAppConfigParams.m_arrSipPublicUserId, uri, sizeof m_stAppConfigParams.m_arrSipPublicUserId);
}

// ---------------------------------------------------------------------------
// Feature tags and operator mode

int IMSConfigMgr::GetFeatureTagEntry(unsigned int type, const char** name, const char** value,
                                     unsigned int* ratMask) {
  if (type >= IMS_RCS_FEATURE_TAG_ENTRIES) return IMSConfigMgrIf::GetFeatureTagEntry(type, name, value, ratMask);
  const IMSRcsFeatureTagEntry& e = m_RcsCfg.CfgFeatureTagList[type];
  if (name) *name = e.pFeatureTagName;
  if (value) *value = e.pFeatureTagValuePtr;
  if (ratMask) *ratMask = e.dwMask;
  return 1;
}

void IMSConfigMgr::SetText(char** slot, const char* text, size_t length) {
  __free(*slot);
  *slot = nullptr;
  if (!text || length == 0) return;
  char* copy = static_cast<char*>(__malloc(length + 1));
  if (!copy) {
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr: no memory for a feature-tag text");
    return;
  }
  memcpy(copy, text, length);
  copy[length] = '\0';
  *slot = copy;
}

void IMSConfigMgr::FillFeatureTagsForEnabler(int type, const char* tag) {
  if (!tag) {
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::FillFeatureTagsForEnabler NULL tag for type %d", type);
    return;
  }
  if (type < 0 || type >= IMS_RCS_FEATURE_TAG_ENTRIES) {
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::FillFeatureTagsForEnabler bad type %d", type);
    return;
  }
  IMSRcsFeatureTagEntry& e = m_RcsCfg.CfgFeatureTagList[type];
  const size_t length = strnlen(tag, kFeatureTagMaxChars);
  const char* equals = static_cast<const char*>(memchr(tag, '=', length));
  if (!equals) {
    SetText(&e.pFeatureTagName, tag, length);
    SetText(&e.pFeatureTagValuePtr, tag, length);
    return;
  }
  const size_t nameLength = static_cast<size_t>(equals - tag);
  SetText(&e.pFeatureTagName, tag, nameLength);
  SetText(&e.pFeatureTagValuePtr, equals + 1, length - nameLength - 1);
}

void IMSConfigMgr::FillFeatureTagsFromNV(ZuImsRcsAutoConfigItem* record) {
  if (!record) {
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::FillFeatureTagsFromNV NULL record");
    return;
  }
  struct Tag {
    int type;
    const char* text;
  };
  const Tag tags[] = {{IMS_RCS_IM, record->szChatTag},
                      {IMS_RCS_SM, record->szStandaloneMsgTag},
                      {IMS_RCS_FT, record->szFileTransferTag},
                      {IMS_RCS_IS, record->szImageShareTag},
                      {IMS_RCS_VS, record->szVideoShareTag}};
  for (const Tag& t : tags)
    if (t.text[0] != '\0') FillFeatureTagsForEnabler(t.type, t.text);
  m_bFirstNVFill = 1;
}

uint32_t IMSConfigMgr::mapOperatorMode(ZUE_IMS_OPERATION_MODE raw) {
  switch (raw) {
    case 0: return eIMS_OPRT_MODE_PELMAR;
    case 2:
    case 5: return eIMS_OPRT_MODE_NORVANE;
    case 9: return eIMS_OPRT_MODE_ZNT;
    default: return eIMS_OPRT_MODE_OTHER;
  }
}

// ---------------------------------------------------------------------------
// Provisioned parameters

void* IMSConfigMgr::RcsConfig_GetXMLConfigGroup(zuAutoConfigParamTypes type) {
  if (!m_pAutoConfigStruct) return nullptr;
  return m_pAutoConfigStruct->RcsConfig_GetXMLConfigGroup(type);
}

int IMSConfigMgr::RcsConfig_SetXMLConfig(RCS_XML_ELEMENT_IDENTIFIER id, void* value, int length) {
  if (static_cast<int>(id) < 0 || id >= eRcsXml_ElementCount || !m_pAutoConfigStruct) return KRCS_INVALID_ARGUMENT;
  return m_pAutoConfigStruct->Config_SetXMLConfigByType(id, value, length) == 1 ? KRCS_SUCCESS : KRCS_INVALID_ARGUMENT;
}

int IMSConfigMgr::ReportRegistrationFailure(int failureReason) {
  if (!m_pIPCHandler) return 0;
  CFG_LOG(ZU_LOG_NORMAL, "<RcsConfigMgr> IMSConfigMgr: registration failure [%d] reported", failureReason);
  return m_pIPCHandler->UpdateRegistrationFailureStatus();
}
