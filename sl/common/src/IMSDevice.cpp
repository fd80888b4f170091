// The device manager's object, its platform hooks and its connectivity
// side: data-connection profiles, radio, operating mode, calls, modem
// settings, the data service and the card. The registration records are in
// IMSDeviceRegistration.cpp, the utilities in IMSDeviceUtils.cpp.
#include "IMSDevice.h"

#include <string.h>

#include <string_view>

#include "Globals.h"
#include "IMSConfigMgrIf.h"
#include "IMSDeviceListener.h"
#include "IMSMemTrack.h"
#include "MafTimer.h"
#include "SingoConfig.h"
#include "ZUConfigurationHandler.h"
#include "vanplat.h"

#define DEV_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

IMSDeviceIf* ProvideDevice() { return IMSDevice::GetInstance(); }

// The device manager is the real instance behind IMSDeviceIf as soon as the
// library is loaded; the interface's pointer is constant-initialised, so
// this runs after it whatever the order of the library's initialisers.
[[maybe_unused]] const bool g_providerInstalled = (IMSDeviceIf::SetProvider(&ProvideDevice), true);

constexpr unsigned kServiceWords = 16;

// Service indices of the platform's allowed-service answers and the enabler
// types each one governs. -1 ends a list.
struct ServiceTypes {
  unsigned index;
  int allowed[5];
  int disallowed[5];
};
constexpr ServiceTypes kWwanServices[] = {
    {2, {7, -1}, {7, -1}},
    {3, {0, -1}, {0, -1}},
    {4, {3, -1}, {3, -1}},
    {5, {1, -1}, {1, -1}},
    {7, {11, 12, -1}, {11, 12, -1}},
    {8, {8, 10, -1}, {10, -1}},
    {9, {2, -1}, {2, -1}},
    {11, {13, 16, 17, 18, -1}, {13, 16, 17, 18, -1}},
};
constexpr ServiceTypes kWlanServices[] = {
    {2, {7, -1}, {7, -1}},
    {3, {0, -1}, {0, -1}},
    {4, {3, -1}, {3, -1}},
    {5, {1, -1}, {1, -1}},
    {7, {11, 12, -1}, {11, 12, -1}},
    {8, {8, 9, -1}, {8, 9, -1}},
    {9, {2, -1}, {2, -1}},
    {11, {13, 16, 17, 18, -1}, {13, 16, 17, 18, -1}},
};

bool ForwardedCallType(unsigned type) {
  return type <= 4 || (type >= 7 && type <= 16) || type == 22;
}

ZuDcmProfileInfo* NewProfileInfo() {
  auto* info = static_cast<ZuDcmProfileInfo*>(__malloc(sizeof(ZuDcmProfileInfo)));
  if (info) memset(info, 0, sizeof(ZuDcmProfileInfo));
  return info;
}

}  // namespace

// ---------------------------------------------------------------------------
// Object

IMSDevice* IMSDevice::GetInstance() {
  Globals* g = zuDplTlsGet();
  if (!g) {
    zuDplAssertFailed("zuDplTlsGet() != NULL", __FILE__, __LINE__);
    DEV_LOG(ZU_LOG_FATAL, "Globals is NULL");
    return nullptr;
  }
  if (ZuSingletonBaseClass* o = g->GetSingObj(Globals::kSlotDevice)) return static_cast<IMSDevice*>(o);
  auto* device = IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, new (std::nothrow) IMSDevice());
  if (!device) {
    DEV_LOG(ZU_LOG_ALERT, "<RcsDeviceMgr> IMSDevice:: no memory for the device manager");
    return nullptr;
  }
  if (!g->RegisterSingObj(Globals::kSlotDevice, device)) {
    delete device;  // the destructor drops the tracker record
    return nullptr;
  }
  return device;
}

IMSDevice* IMSDevice::PeekInstance() {
  Globals* g = zuDplTlsGet();
  return g ? static_cast<IMSDevice*>(g->GetSingObj(Globals::kSlotDevice)) : nullptr;
}

IMSDevice::IMSDevice() {
  imsDevRefreshRatMask();
  m_pDcmProfileInfo = NewProfileInfo();
  if (!m_pDcmProfileInfo)
    DEV_LOG(ZU_LOG_ALERT, "<RcsDeviceMgr>IMSDevice:: Failed to allocate the memory m_pDcmProfileInfo");
  m_pDcmProfileInfoWLAN = NewProfileInfo();
  if (!m_pDcmProfileInfoWLAN)
    DEV_LOG(ZU_LOG_ALERT, "<RcsDeviceMgr>IMSDevice:: Failed to allocate the memory m_pDcmProfileInfoWLAN");
  if (!Config()) DEV_LOG(ZU_LOG_ALERT, "<RcsDeviceMgr>IMSDevice:: Failed to Create ConfigMgr Singleton object");
}

IMSDevice::~IMSDevice() {
  if (m_bNvRegistered) zuDplDeRegNVChangeInd(&IMSDevice::OnModemNVChanged, this);
  // No system message may reach a deleted device.
  if (m_bSysInfoRegistered) zuDcmRegSysInfo(nullptr, nullptr);
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pAccumulatorTimer);
  m_pAccumulatorTimer = nullptr;
  for (IMS_DEVICE_ENABLER_INFO& rec : m_EnablerInfo) {
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, rec.pRegTimer);  // stops it first
    rec.pRegTimer = nullptr;
    __free(rec.pFeatureTagName);
    __free(rec.pFeatureTagValue);
    rec.pFeatureTagName = rec.pFeatureTagValue = nullptr;
  }
  if (m_uCallCtrlHandle) zuDplCallCtrlUnInitialize(m_uCallCtrlHandle);
  m_uCallCtrlHandle = 0;
  if (m_pDcmProfile) {
    zuDcmReleasePDPConnection(m_pDcmProfile);
    zuDcmDeleteProfile(m_pDcmProfile);
    m_pDcmProfile = nullptr;
  }
  __free(m_pDcmProfileInfo);
  m_pDcmProfileInfo = nullptr;
  if (m_pDcmProfileWLAN) {
    zuDcmReleasePDPConnection(m_pDcmProfileWLAN);
    zuDcmDeleteProfile(m_pDcmProfileWLAN);
    m_pDcmProfileWLAN = nullptr;
  }
  __free(m_pDcmProfileInfoWLAN);
  m_pDcmProfileInfoWLAN = nullptr;
  __free(m_pRegisteredTags);
  m_pRegisteredTags = nullptr;
  if (m_bSubscribed) UnsubscribeRegistrationStatus();
  m_ListenerList.DeleteList();
  tymemlog_remove(TYMEMLOG_CAT_CORE, this);
}

IMSConfigMgrIf* IMSDevice::Config() const { return IMSConfigMgrIf::GetInstance(); }

uint32_t IMSDevice::FeatureTagFlag() const {
  IMSConfigMgrIf* cfg = Config();
  return cfg ? cfg->GetFeatureTagFlag() : 0;
}

unsigned IMSDevice::OperationMode() const {
  IMSConfigMgrIf* cfg = Config();
  return cfg ? cfg->GetOperationMode() : 0;
}

void IMSDevice::imsDevRefreshRatMask() {
  // The platform derives the mask from the serving radio (bit n for RAT n:
  // LTE 0x400, WLAN RAT 4 0x10) unless the device configures one, so the
  // allowed-service and re-arm rules see WWAN on LTE and WLAN on WLAN.
  m_eRatMask = zuDcmGetRatMask();
}

int IMSDevice::IMSDevInitialize() {
  if (!Config()) {
    DEV_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : configMgr should be passed by RCS Stack");
    return 0;
  }
  if (m_bInitialized) {
    // A second call would lose the call-control client (the platform takes
    // one only) and subscribe twice.
    DEV_LOG(ZU_LOG_NORMAL, "<RcsDeviceMgr> IMSDevice:: already initialised");
    return 1;
  }
  m_bInitialized = true;
  imsDevRefreshRatMask();
  m_bSysInfoRegistered = zuDcmRegSysInfo(&IMSDevice::IMSDevGenericDcmCallback, this) == 0;
  m_uCallCtrlHandle = zuDplCallCtrlInitialize(ZU_CALLCTRL_VERSION, 0, ZU_CALLCTRL_CLIENT_IMS,
                                              &IMSDevice::IMSDeviceDplAirplanePowerNotificationCB, this);
  if (!m_uCallCtrlHandle)
    DEV_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : zuDplCallCtrlInitialize() Failed to Initialize");
  int sub = SubscribeRegistrationStatus(0);
  m_bSubscribed = sub == 1;
  DEV_LOG(ZU_LOG_NORMAL, "<RcsDeviceMgr> IMSDevice:: SubscribeRegistrationStatus result [%d]", sub);
  m_bNvRegistered = zuDplRegNVChangeInd(&IMSDevice::OnModemNVChanged, this) == 1;
  if (!m_bNvRegistered) DEV_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : zuDplRegNVChangeInd failed");
  zuDcmGetIMSPrefInfo();
  return 1;
}

// ---------------------------------------------------------------------------
// Listeners and fan-out

int IMSDevice::IMSDevAddListener(IMSDeviceListener* listener) {
  if (!listener) return 0;
  for (void* p = m_ListenerList.IteratorFirst(); p; p = m_ListenerList.IteratorMoveNext())
    if (p == listener) return 1;  // each listener hears each change once
  if (!m_ListenerList.Append(listener)) return 0;
  imsDevNotifyNewListener(listener);
  return 1;
}

int IMSDevice::IMSDevRemoveListener(IMSDeviceListener* listener) {
  if (listener) m_ListenerList.Remove(listener);
  return 1;
}

void IMSDevice::FanOut(const IMS_DEVICE_EVT& evt) {
  for (void* p = m_ListenerList.IteratorFirst(); p; p = m_ListenerList.IteratorMoveNext())
    IMSDevEvent::PostTo(static_cast<IMSDeviceListener*>(p), evt);
}

void IMSDevice::SendRegStatus(IMSDeviceListener* listener, uint32_t status, const char* tags) {
  IMS_DEV_REG_STATUS_DATA data{status, const_cast<char*>(tags), m_bTagsChanged};
  IMSDevEvent::PostTo(listener, IMS_DEVICE_EVT{eIMS_DEVICE_EVT_REG_STATUS, &data});
}

// ---------------------------------------------------------------------------
// Registration observer: connectivity side

void IMSDevice::imsDevServiceAvailableConnectivity(bool wlan, const char* tags) {
  if (IMSConfigMgrIf* cfg = Config()) cfg->UpdateAppConfigParams();
  UpdateRegisteredFeatures(tags);
  ZuDcmProfile*& profile = wlan ? m_pDcmProfileWLAN : m_pDcmProfile;
  uint32_t connected = wlan ? m_isPDPConnectedWLAN : m_isPDPConnected;
  if (!profile) {
    ZuDcmProfileInfo* info = wlan ? m_pDcmProfileInfoWLAN : m_pDcmProfileInfo;
    // A WLAN description not yet set from the radio would make a WWAN
    // profile; the WLAN side is named by its APN type.
    if (wlan && info && info->eApnType == 0) info->eApnType = ZU_DCM_APN_TYPE_WLAN;
    imsDevInitialiseDCMProfile(info, &profile, wlan ? &m_uPdpIdWLAN : &m_uPdpId);
  } else if (!connected) {
    // The loss of service released the connection but kept the profile;
    // without a new request no listener would ever hear the recovery.
    zuDcmEstablishPDPConnection(profile);
  }
  UpdateConfigSipPublicUri();
}

void IMSDevice::ServiceAvailable(eZuServiceStatus status, char* tags, unsigned short length) {
  DEV_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSDevice::ServiceAvailable status [%d]", static_cast<int>(status));
  imsDevServiceAvailableConnectivity(false, tags);
  imsDevHandleRegisteredFeatureTags(status, tags, length, eIMS_DEV_NW_WWAN);
}

void IMSDevice::ServiceAvailableWLAN(eZuServiceStatus status, char* tags, unsigned short length) {
  DEV_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSDevice::ServiceAvailableWLAN status [%d]",
          static_cast<int>(status));
  imsDevServiceAvailableConnectivity(true, tags);
  imsDevHandleRegisteredFeatureTags(status, tags, length, eIMS_DEV_NW_WLAN);
}

void IMSDevice::imsDevLossOfServiceConnectivity(eZuRegistrationFailure failure, bool wlan) {
  ZuDcmProfile* profile = wlan ? m_pDcmProfileWLAN : m_pDcmProfile;
  if (profile) {
    if (wlan ? m_isPDPConnectedWLAN : m_isPDPConnected) zuDcmReleasePDPConnection(profile);
    if (wlan)
      IMSDevSetPDPConnectionStatusWLAN(0);
    else
      IMSDevSetPDPConnectionStatus(0);
  }
  if (!wlan && (failure == ZU_REG_FAILURE_CREDENTIALS || failure == ZU_REG_FAILURE_FINAL ||
                failure == ZU_REG_FAILURE_CONFIGURATION))
    imsDevTriggerHttpRequest(static_cast<int>(failure));
  if (m_iOprtMode == ZU_OPRT_MODE_ONLINE && failure != ZU_REG_FAILURE_CONFIGURATION)
    IMSDevTriggerRegistration();
}

void IMSDevice::ServiceUnAvailable(eZuRegistrationFailure failure, unsigned short statusCode, char*,
                                   unsigned short) {
  DEV_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSDevice::ServiceUnAvailable reason [%d] code [%u]",
          static_cast<int>(failure), static_cast<unsigned>(statusCode));
  imsDevHandleLossOfService(eIMS_DEV_NW_WWAN);
  imsDevLossOfServiceConnectivity(failure, false);
}

void IMSDevice::ServiceUnAvailableWLAN(eZuRegistrationFailure failure, unsigned short statusCode, char*,
                                       unsigned short) {
  DEV_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSDevice::ServiceUnAvailableWLAN reason [%d] code [%u]",
          static_cast<int>(failure), static_cast<unsigned>(statusCode));
  imsDevHandleLossOfService(eIMS_DEV_NW_WLAN);
  imsDevLossOfServiceConnectivity(failure, true);
}

void IMSDevice::imsDevTriggerHttpRequest(int reason) {
  DEV_LOG(ZU_LOG_ALERT,
          "<RCS_DEV_ALERT> IMSDevice : RCSe Reg failure iFailureReason[%d], hence Triggering HTTP Request",
          reason);
  IMSConfigMgrIf* cfg = Config();
  if (!cfg || cfg->ReportRegistrationFailure(reason) != 1)
    DEV_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : no autoconfiguration link to report to");
}

void IMSDevice::RegistrationStatus(eZuRegistrationStatus status) {
  DEV_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSDevice::RegistrationStatus [%d]", static_cast<int>(status));
  switch (status) {
    case ZU_REG_STATUS_SERVICE_REMOVED:
      for (IMS_DEVICE_ENABLER_INFO& rec : m_EnablerInfo) {
        if (rec.eState == eIMS_DEV_REG_REMOVE_PENDING) {
          rec.eState = eIMS_DEV_REG_REMOVED;
          rec.bNotify = 0;
        }
      }
      break;
    case ZU_REG_STATUS_POWER_DOWN:
      IMSDeviceAirplaneAndPowerNotification(ZU_OPRT_MODE_LOW_POWER, 1);
      break;
    case ZU_REG_STATUS_POWER_UP:
      IMSDeviceAirplaneAndPowerNotification(ZU_OPRT_MODE_ONLINE, 1);
      break;
    case ZU_REG_STATUS_WAIT_UNPUBLISH:
      IMSDeviceAirplaneAndPowerNotification(ZU_OPRT_MODE_LOW_POWER, 0);
      break;
    default:
      break;
  }
}

void IMSDevice::GenericRegStatus(eGenericRegStatus status, void* info) {
  if (!ZUConfigurationHandler::GetInstance() || !m_pDcmProfileInfo) {
    DEV_LOG(ZU_LOG_ALERT, "<RCS STATUS> IMSDevice::GenericRegStatus pPMInstance or m_pDcmProfileInfo is NULL ");
    return;
  }
  if (status != ZU_GENERIC_REG_ACCESS_INFO || !info) {
    m_eCurrentRat = 0;
    return;
  }
  ZuRegAccessInfo report;
  memcpy(&report, info, sizeof report);
  if (report.uApnType == ZU_DCM_APN_TYPE_EMERGENCY) return;
  if (report.uRat != m_eCurrentRat) {
    IMSDeviceRatChangeEvent(report.uRat);
    IMSDevUpdateWLANRat();
    imsDevSetAccessType(report.uRat);
  }
  if (report.uApnType != m_stLastAccessInfo.uApnType || report.uAddressType != m_stLastAccessInfo.uAddressType) {
    if (m_pDcmProfile) {
      if (m_isPDPConnected) zuDcmReleasePDPConnection(m_pDcmProfile);
      IMSDevSetPDPConnectionStatus(0);
      zuDcmDeleteProfile(m_pDcmProfile);
      m_pDcmProfile = nullptr;
    }
    m_stLastAccessInfo = report;
    m_pDcmProfileInfo->eRat = report.uRat;
    m_pDcmProfileInfo->eApnType = report.uApnType;
    m_pDcmProfileInfo->eAddrType = report.uAddressType;
    if (m_eOverallStatus == eIMS_REG_STATUS_REGISTERED)
      imsDevInitialiseDCMProfile(m_pDcmProfileInfo, &m_pDcmProfile, &m_uPdpId);
    if (FeatureTagFlag() == 1) {
      IMSDevTriggerRegistration();
    } else {
      imsDevGetAllowedServices();
      if (m_uWaitingWWAN == 0)
        imsDevReleaseDCMProfileWWAN();
      else
        IMSDevTriggerRegistration();
    }
    return;
  }
  m_stLastAccessInfo = report;
  if (m_pDcmProfile && !m_isPDPConnected) zuDcmEstablishPDPConnection(m_pDcmProfile);
  imsDevGetAllowedServices();
  IMSDevTriggerRegistration();
}

void IMSDevice::RegistrationCardStatus(int cardStatus) {
  uint32_t value = static_cast<uint32_t>(cardStatus);
  FanOut(IMS_DEVICE_EVT{eIMS_DEVICE_EVT_CARD_STATUS, &value});
}

void IMSDevice::GenericUpdate(eGenericTaskEvent event) {
  DEV_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSDevice::GenericUpdate [%d]", static_cast<int>(event));
}

// ---------------------------------------------------------------------------
// Radio

void IMSDevice::IMSDeviceRatChangeEvent(unsigned int newRat) {
  m_eOldRat = m_eCurrentRat;
  m_eCurrentRat = newRat;
  imsDevRefreshRatMask();
  IMS_DEV_RAT_CHANGE_DATA data{m_eOldRat, m_eCurrentRat};
  FanOut(IMS_DEVICE_EVT{eIMS_DEVICE_EVT_RAT_CHANGE, &data});
  addRemoveServiceOnRATChange();
}

void IMSDevice::IMSDevUpdateWLANRat() {
  if (m_eCurrentRat == ZU_DCM_RAT_WLAN || m_eCurrentRat == ZU_DCM_RAT_WLAN_2) {
    if (m_pDcmProfileInfoWLAN) {
      m_pDcmProfileInfoWLAN->eApnType = ZU_DCM_APN_TYPE_WLAN;
      m_pDcmProfileInfoWLAN->eRat = m_eCurrentRat;
    }
    m_eWlanRat = m_eCurrentRat;
    if (FeatureTagFlag() != 1) imsDevGetAllowedServicesOnWLAN();
    IMSDevTriggerRegistration();
  } else {
    m_eWlanRat = 0;
    imsDevReleaseDCMProfileWLAN();
  }
}

void IMSDevice::imsDevSetAccessType(unsigned int rat) {
  SingoConfig* singo = SingoConfig::GetInstance();
  if (!singo) {
    DEV_LOG(ZU_LOG_ALERT, "<RCS STATUS> IMSDevice:: imsDevSetAccessType - singo config not present");
    return;
  }
  singo->SetAccessType(rat);
}

void IMSDevice::UpdateConfigSipPublicUri() {
  SingoConfig* singo = SingoConfig::GetInstance();
  const char* uri = singo ? singo->GetAssociatedUri(0) : nullptr;
  if (!uri) {
    DEV_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSDevice:: no associated URI to take the public identity from");
    return;
  }
  std::string_view text(uri);
  text = text.substr(0, text.find(','));
  if (size_t lt = text.find('<'); lt != std::string_view::npos) {
    text = text.substr(lt + 1);
    text = text.substr(0, text.find('>'));
  }
  char publicId[100];
  __strlncpy(publicId, text.data(), sizeof publicId, text.size());
  if (IMSConfigMgrIf* cfg = Config()) cfg->SetSipPublicUserId(publicId);
}

// ---------------------------------------------------------------------------
// Data-connection profiles

void IMSDevice::imsDevInitialiseDCMProfile(ZuDcmProfileInfo* info, ZuDcmProfile** profile, unsigned* pdpId) {
  ZUConfigurationHandler* handler = ZUConfigurationHandler::GetInstance();
  if (!handler || !info || !profile || !pdpId) {
    DEV_LOG(ZU_LOG_ALERT, "<RCS STATUS> IMSDevice::imsDevInitialiseDCMProfile invalid arguments");
    return;
  }
  uint32_t in[2] = {info->eRat, info->eApnType};
  ZUConfigurationHandler::ProfileParameters out{};
  if (!handler->zuGetConfiguration(ZUConfigurationHandler::kProfileParameters, in, &out)) {
    DEV_LOG(ZU_LOG_ALERT, "<RCS STATUS> IMSDevice::imsDevInitialiseDCMProfile zuGetConfiguration failed");
    return;
  }
  if (IMSConfigMgrIf* cfg = Config()) cfg->SetProfileParameterValue(out.uValue);
  if (info->eRat == ZU_DCM_RAT_WLAN) info->eAddrType = out.uAddressType;
  memset(info->szApn, 0, sizeof info->szApn);
  // The answer's name field is 56 bytes and need not hold a NUL.
  size_t apnLength = strnlen(out.arrApnName, sizeof out.arrApnName);
  if (apnLength == 0)
    DEV_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSDevice::imsDevInitialiseDCMProfile zuGetConfiguration APN Name is NULL ");
  else
    __strlncpy(info->szApn, out.arrApnName, sizeof info->szApn, apnLength);
  *profile = zuDcmCreateProfile(info, &IMSDevice::IMSDeviceDcmCallback, pdpId);
  if (!*profile) {
    DEV_LOG(ZU_LOG_ALERT, "<RCS STATUS> IMSDevice::imsDevInitialiseDCMProfile zuDcmCreateProfile failed");
    return;
  }
  (*profile)->pUserData = this;
  zuDcmEstablishPDPConnection(*profile);
}

void IMSDevice::imsDevReleaseDCMProfileWWAN() {
  if (!m_pDcmProfile) return;
  for (unsigned i = 0; i < kRecordCount; ++i) imsDevRemoveNotAllowedService(i);
  if (m_isPDPConnected) zuDcmReleasePDPConnection(m_pDcmProfile);
  m_isPDPConnected = 0;
  zuDcmDeleteProfile(m_pDcmProfile);
  m_pDcmProfile = nullptr;
}

void IMSDevice::imsDevReleaseDCMProfileWLAN() {
  if (!m_pDcmProfileWLAN) return;
  for (unsigned i = 0; i < kRecordCount; ++i) imsDevRemoveNotAllowedServiceOnWLAN(i);
  if (m_isPDPConnectedWLAN) zuDcmReleasePDPConnection(m_pDcmProfileWLAN);
  m_isPDPConnectedWLAN = 0;
  zuDcmDeleteProfile(m_pDcmProfileWLAN);
  m_pDcmProfileWLAN = nullptr;
}

void IMSDevice::IMSDeviceDcmCallback(eDCM_MSG msg, ZuDcmProfile* profile, void*) {
  if (!profile || !profile->pUserData) return;
  auto* device = static_cast<IMSDevice*>(profile->pUserData);
  bool wwan = profile == device->m_pDcmProfile;
  bool wlan = profile == device->m_pDcmProfileWLAN;
  if (!wwan && !wlan) return;
  switch (msg) {
    case ZU_DCM_MSG_CONNECTED:
      if (wwan)
        device->IMSDevSetPDPConnectionStatus(1);
      else
        device->IMSDevSetPDPConnectionStatusWLAN(1);
      device->imsDevNotifyRegStatusToListener();
      break;
    case ZU_DCM_MSG_DISCONNECTED:
    case ZU_DCM_MSG_ESTABLISH_FAILED:
    case ZU_DCM_MSG_CONNECTION_LOST:
      // The profile is deleted here: nothing may touch it afterwards.
      if (wwan) {
        device->imsDevReleaseDCMProfileWWAN();
        device->IMSDevSetPDPConnectionStatus(0);
      } else {
        device->imsDevReleaseDCMProfileWLAN();
        device->IMSDevSetPDPConnectionStatusWLAN(0);
      }
      break;
    default:
      DEV_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSDevice::IMSDeviceDcmCallback - IGNORED (%d)", static_cast<int>(msg));
      break;
  }
}

void IMSDevice::IMSDevGenericDcmCallback(eDCM_MSG msg, void* device, void* info) {
  auto* self = static_cast<IMSDevice*>(device);
  if (!self) return;
  switch (msg) {
    case ZU_DCM_MSG_RAT_CHANGE:
      DEV_LOG(ZU_LOG_NORMAL, "IMSDevice::IMSDevGenericDcmCallback Ignoring DPL Callback for RAT");
      break;
    case ZU_DCM_MSG_DOMAIN_SELECTION:
      self->HandleDomainSelectionNotification(static_cast<const ZuDcmDomainSelInfo*>(info));
      break;
    case ZU_DCM_MSG_DATA_SERVICE_CLOSED:
    case ZU_DCM_MSG_DATA_SERVICE_READY:
      self->HandleDataDSrvStatus(static_cast<uint32_t>(msg));
      break;
    default:
      break;
  }
}

void IMSDevice::HandleDomainSelectionNotification(const ZuDcmDomainSelInfo* info) {
  if (!info) return;
  if (info->uServingSystem != 9 || !(info->uCallType & 1u)) return;
  uint32_t vops = info->uImsPref & 1u;
  FanOut(IMS_DEVICE_EVT{eIMS_DEVICE_EVT_DOMAIN_SEL_INFO, &vops});
}

void IMSDevice::HandleDataDSrvStatus(uint32_t msg) {
  FanOut(IMS_DEVICE_EVT{eIMS_DEVICE_EVT_DATAD_STATUS, &msg});
}

ZuDcmProfile* IMSDevice::IMSDevGetDcmConnProfile(int type) const {
  if (type < 0 || type >= static_cast<int>(kRecordCount)) return nullptr;
  const IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[type];
  if (rec.eRegisteredNwType == eIMS_DEV_NW_WWAN) return m_pDcmProfile;
  if (rec.eRegisteredNwType == eIMS_DEV_NW_WLAN) return m_pDcmProfileWLAN;
  if (m_pDcmProfileWLAN && m_isPDPConnectedWLAN) return m_pDcmProfileWLAN;
  if (m_pDcmProfile && m_isPDPConnected) return m_pDcmProfile;
  return nullptr;
}

unsigned int IMSDevice::IMSDevGetPdpID(int type) const {
  ZuDcmProfile* profile = IMSDevGetDcmConnProfile(type);
  if (!profile) return 0;
  return profile == m_pDcmProfile ? m_uPdpId : m_uPdpIdWLAN;
}

int IMSDevice::IMSDevGetLocalHost(int type, char* buffer) const {
  ZuDcmProfile* profile = IMSDevGetDcmConnProfile(type);
  if (!profile || !buffer) return 0;
  return zuDplGetLocalHost(buffer, profile);
}

// ---------------------------------------------------------------------------
// Allowed-service policy

int IMSDevice::IMSDevCanServiceoffLoadOnWLAN(uint32_t rat, uint32_t ratMask, uint32_t serviceIndex) {
  ZUConfigurationHandler* handler = ZUConfigurationHandler::GetInstance();
  if (!handler) return 0;
  uint32_t in[3] = {rat, ratMask, serviceIndex};
  uint32_t out = 0;
  if (!handler->zuGetConfiguration(ZUConfigurationHandler::kOffload, in, &out)) return 0;
  return out == 4 ? 1 : 0;
}

void IMSDevice::imsDevCountPending() {
  m_uWaitingWLAN = m_uRemoveWLAN = m_uWaitingWWAN = m_uRemoveWWAN = 0;
  for (const IMS_DEVICE_ENABLER_INFO& rec : m_EnablerInfo) {
    if (rec.eRegisterNwType == eIMS_DEV_NW_WLAN) ++m_uWaitingWLAN;
    if (rec.eRemoveNwType == eIMS_DEV_NW_WLAN) ++m_uRemoveWLAN;
    if (rec.eRegisterNwType == eIMS_DEV_NW_WWAN) ++m_uWaitingWWAN;
    if (rec.eRemoveNwType == eIMS_DEV_NW_WWAN) ++m_uRemoveWWAN;
  }
}

void IMSDevice::imsDevGetAllowedServices() {
  ZUConfigurationHandler* handler = ZUConfigurationHandler::GetInstance();
  if (!handler || !m_pDcmProfileInfo) return;
  uint32_t in[2] = {m_eCurrentRat, m_pDcmProfileInfo->eApnType};
  uint32_t out[kServiceWords] = {};
  if (!handler->zuGetConfiguration(ZUConfigurationHandler::kWwanAllowedServices, in, out)) {
    DEV_LOG(ZU_LOG_ALERT, "<RCS STATUS> IMSDevice::imsDevGetAllowedServices unanswered");
    return;
  }
  for (const ServiceTypes& s : kWwanServices) {
    if (out[s.index] == 1) {
      for (const int* t = s.allowed; *t >= 0; ++t) imsDevAddAllowedService(static_cast<unsigned>(*t), s.index);
    } else {
      for (const int* t = s.disallowed; *t >= 0; ++t) imsDevRemoveNotAllowedService(static_cast<unsigned>(*t));
    }
  }
  imsDevCountPending();
  imsDevStartAccumulator();
}

void IMSDevice::imsDevGetAllowedServicesOnWLAN() {
  ZUConfigurationHandler* handler = ZUConfigurationHandler::GetInstance();
  if (!handler || !m_pDcmProfileInfoWLAN) return;
  uint32_t in[2] = {m_eWlanRat, m_pDcmProfileInfoWLAN->eApnType};
  uint32_t out[kServiceWords] = {};
  if (!handler->zuGetConfiguration(ZUConfigurationHandler::kWlanAllowedServices, in, out)) {
    DEV_LOG(ZU_LOG_ALERT, "<RCS STATUS> IMSDevice::imsDevGetAllowedServicesOnWLAN unanswered");
    return;
  }
  for (const ServiceTypes& s : kWlanServices) {
    bool allowed = out[s.index] == 1 &&
                   (m_eRatMask == kRatMaskWlan || IMSDevCanServiceoffLoadOnWLAN(m_eWlanRat, m_eRatMask, s.index));
    for (const int* t = s.allowed; *t >= 0; ++t) {
      if (allowed)
        imsDevAddAllowedServiceOnWLAN(static_cast<unsigned>(*t));
      else
        imsDevRemoveNotAllowedServiceOnWLAN(static_cast<unsigned>(*t));
    }
  }
  imsDevCountPending();
  if (m_uWaitingWLAN == 0) imsDevReleaseDCMProfileWLAN();
}

void IMSDevice::imsDevAddAllowedService(unsigned int type, unsigned int serviceIndex) {
  if (type >= kRecordCount) return;
  IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[type];
  rec.bAllowedOnWWAN = 1;
  if (IMSDevCanServiceoffLoadOnWLAN(m_eCurrentRat, m_eRatMask, serviceIndex)) {
    imsDevAddAllowedServiceOnWLAN(type);
  } else {
    imsDevRemoveNotAllowedServiceOnWLAN(type);
    rec.eRegisterNwType = eIMS_DEV_NW_WWAN;
  }
}

void IMSDevice::imsDevRemoveNotAllowedService(unsigned int type) {
  if (type >= kRecordCount) {
    DEV_LOG(ZU_LOG_ALERT, "IMSDevice::::imsDevRemoveFeatureTags Invalid Enabler index");
    return;
  }
  IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[type];
  rec.bAllowedOnWWAN = 0;
  bool registered = rec.eState == eIMS_DEV_REG_REGISTERED || rec.eState == eIMS_DEV_REG_PROC_OPEN;
  if (registered && rec.eRegisteredNwType == eIMS_DEV_NW_WWAN) {
    rec.eRemoveNwType = eIMS_DEV_NW_WWAN;
    if (const char* tag = RecordTag(type))
      imsDevAddRemoveService(tag, static_cast<unsigned>(strlen(tag)), 0);
  } else {
    rec.eRegisterNwType = eIMS_DEV_NW_NONE;
    rec.eState = eIMS_DEV_REG_IDLE;
    rec.eRemoveNwType = eIMS_DEV_NW_NONE;
  }
}

void IMSDevice::imsDevAddAllowedServiceOnWLAN(unsigned int type) {
  if (type >= kRecordCount) return;
  IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[type];
  rec.bAllowedOnWLAN = 1;
  rec.eRegisterNwType = eIMS_DEV_NW_WLAN;
  bool registered = rec.eState == eIMS_DEV_REG_REGISTERED || rec.eState == eIMS_DEV_REG_PROC_OPEN;
  if (registered && rec.eRegisteredNwType == eIMS_DEV_NW_WWAN) rec.eRemoveNwType = eIMS_DEV_NW_WWAN;
}

void IMSDevice::imsDevRemoveNotAllowedServiceOnWLAN(unsigned int type) {
  if (type >= kRecordCount) return;
  IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[type];
  rec.bAllowedOnWLAN = 0;
  bool registered = rec.eState == eIMS_DEV_REG_REGISTERED || rec.eState == eIMS_DEV_REG_PROC_OPEN;
  if (registered && rec.eRegisteredNwType == eIMS_DEV_NW_WLAN) {
    rec.eRemoveNwType = eIMS_DEV_NW_WLAN;
    if (const char* tag = RecordTag(type))
      imsDevAddRemoveService(tag, static_cast<unsigned>(strlen(tag)), 0);
  } else if (rec.eRegisterNwType == eIMS_DEV_NW_WLAN) {
    // Not in the else of the removal above: that would undo the removal
    // just requested.
    rec.eRegisterNwType = eIMS_DEV_NW_NONE;
    rec.eState = eIMS_DEV_REG_IDLE;
    rec.eRemoveNwType = eIMS_DEV_NW_NONE;
  }
}

// ---------------------------------------------------------------------------
// Operating mode

void IMSDevice::IMSDeviceAirplaneAndPowerNotification(int mode, int sameCheck) {
  if (sameCheck != 0 && mode == m_iOprtMode) {
    DEV_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSDevice:: operating mode [%d] unchanged", mode);
    return;
  }
  m_iOldOprtMode = m_iOprtMode;
  m_iOprtMode = mode;
  IMS_DEV_OPRT_MODE_DATA data{static_cast<uint32_t>(m_iOldOprtMode), static_cast<uint32_t>(mode)};
  FanOut(IMS_DEVICE_EVT{eIMS_DEVICE_EVT_OPRT_MODE, &data});
  if (mode == ZU_OPRT_MODE_LOW_POWER)
    DEV_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSDevice:: low-power mode: the enablers clean up");
  else if (mode == ZU_OPRT_MODE_ONLINE)
    imsDevModeOnlineNotification();
}

void IMSDevice::imsDevModeOnlineNotification() {
  bool flag = FeatureTagFlag() == 1;
  bool wlanMask = (m_eRatMask & kRatMaskWlan) != 0;
  for (IMS_DEVICE_ENABLER_INFO& rec : m_EnablerInfo) {
    if (flag) {
      rec.eState = eIMS_DEV_REG_ADD_PENDING;
      if (wlanMask) {
        rec.bAllowedOnWLAN = 1;
        rec.eRegisterNwType = eIMS_DEV_NW_WLAN;
      } else if (m_eRatMask != 1) {
        rec.bAllowedOnWWAN = 1;
        rec.eRegisterNwType = eIMS_DEV_NW_WWAN;
      }
    } else if (rec.bRequested) {
      if (!wlanMask && m_eRatMask != 1 && rec.bAllowedOnWWAN) {
        rec.eState = eIMS_DEV_REG_ADD_PENDING;
        rec.eRegisterNwType = eIMS_DEV_NW_WWAN;
      } else if (wlanMask && rec.bAllowedOnWLAN) {
        rec.eState = eIMS_DEV_REG_ADD_PENDING;
        rec.eRegisterNwType = eIMS_DEV_NW_WLAN;
      }
    }
  }
  if (m_pDcmProfileWLAN) {
    if (!m_isPDPConnectedWLAN) zuDcmEstablishPDPConnection(m_pDcmProfileWLAN);
    imsDevGetAllowedServicesOnWLAN();
    IMSDevTriggerRegistration();
  }
}

// ---------------------------------------------------------------------------
// Calls and modem settings

void IMSDevice::IMSDeviceDplAirplanePowerNotificationCB(ZuCallCtrlCbType type, ZuCallCtrlCbData* data,
                                                        void* device) {
  auto* self = static_cast<IMSDevice*>(device);
  if (!data || !self || !self->m_uCallCtrlHandle) {
    DEV_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT>IMSDevice::Failed to Get Callctrl");
    return;
  }
  switch (type) {
    case ZU_CALLCTRL_ACK_EVENT:
      zuDplCallCtrlAckEvent(self->m_uCallCtrlHandle, ZU_CALLCTRL_ACK_EVENT, data->stAck.uAckToken);
      break;
    case ZU_CALLCTRL_OPRT_MODE: {
      unsigned mode = data->stAck.uValue;
      if (mode == ZU_OPRT_MODE_ONLINE || mode == ZU_OPRT_MODE_LOW_POWER)
        DEV_LOG(ZU_LOG_NORMAL,
                "<RCS STATUS>IMSDevice::Skip notification from DPL on LPM / ONLINE mode which arrives too late");
      else
        self->IMSDeviceAirplaneAndPowerNotification(static_cast<int>(mode), 1);
      zuDplCallCtrlAckEvent(self->m_uCallCtrlHandle, ZU_CALLCTRL_OPRT_MODE, data->stAck.uAckToken);
      break;
    }
    default:
      self->NotifyCallState(type, data);
      break;
  }
}

void IMSDevice::NotifyCallState(ZuCallCtrlCbType type, const ZuCallCtrlCbData* data) {
  unsigned t = static_cast<unsigned>(type);
  if (!ForwardedCallType(t)) {
    DEV_LOG(ZU_LOG_NORMAL,
            "<RCS STATUS> Not updating the Calls state Info to Enablers eCallCbType = %d notification",
            static_cast<int>(type));
    return;
  }
  IMS_DEV_CALL_CTRL_DATA payload{t, const_cast<ZuCallCtrlCbData*>(data)};
  FanOut(IMS_DEVICE_EVT{eIMS_DEVICE_EVT_CALL_CTRL, &payload});
}

void IMSDevice::OnModemNVChanged(eZu_ims_Config_items item, void* device) {
  if (!device) {
    DEV_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr::OnModemNVChanged pUserData is NULL");
    return;
  }
  static_cast<IMSDevice*>(device)->NotifyNVChanged(item);
}

void IMSDevice::NotifyNVChanged(eZu_ims_Config_items item) {
  IMSConfigMgrIf* cfg = Config();
  int result = 1;
  if (item == ZU_IMS_CONFIG_IMS_REGISTRATION) {
    unsigned char testMode = 0;
    result = cfg ? cfg->GetRegConfig(&testMode) : 0;
    if (result == 1) cfg->SetRegConfigTestMode(testMode);
  } else if (item == ZU_IMS_CONFIG_IP_CALL) {
    int voLTE = 0;
    result = cfg ? cfg->GetKipcallConfig(nullptr, nullptr, &voLTE) : 0;
    if (result == 1) cfg->SetVoLTEEnabled(voLTE);
  }
  if (result != 1) DEV_LOG(ZU_LOG_ALERT, "<RCS ALERT> IMSConfigMgr::OnModemNVChanged Unable to update NV Config");
  uint32_t value = static_cast<uint32_t>(item);
  FanOut(IMS_DEVICE_EVT{eIMS_DEVICE_EVT_SETTING_CHANGE, &value});
}
