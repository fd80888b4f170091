#pragma once

#include <stdint.h>

#include "IMSDevEvent.h"
#include "IMSDeviceIf.h"
#include "IMSDeviceListenerList.h"
#include "IMSEventBase.h"
#include "RegisterServiceMonitor.h"
#include "ZuSingletonBaseClass.h"
#include "zu_callctrl.h"
#include "zu_config_group.h"
#include "zu_dcm.h"

class IMSConfigMgrIf;
class MafTimer;

// State of one registration record.
enum IMS_DEVICE_REG_STATE : uint32_t {
  eIMS_DEV_REG_IDLE = 0,            // not asked for, or reset after a loss
  eIMS_DEV_REG_ADD_PENDING = 1,     // waiting for the accumulator
  eIMS_DEV_REG_PENDING = 2,         // in the registration text, not yet reported
  eIMS_DEV_REG_REGISTERED = 3,      // the platform reported the tag
  eIMS_DEV_REG_PROC_OPEN = 4,       // registered and the manager's processor open
  eIMS_DEV_REG_REMOVE_PENDING = 5,
  eIMS_DEV_REG_REMOVED = 6,
};

enum IMS_DEVICE_NETWORK_TYPE : uint32_t {
  eIMS_DEV_NW_NONE = 0,
  eIMS_DEV_NW_WWAN = 1,
  eIMS_DEV_NW_WLAN = 2,
};

// What a manager says of its request processor.
enum IMS_DEVICE_REG_PROC_STATE : int {
  eIMS_DEV_PROC_OPENED = 1,
  eIMS_DEV_PROC_CLOSED = 2,
};

// Registration statuses carried by device event 4 (besides 0 and 2).
enum : uint32_t {
  eIMS_DEV_STATUS_PENDING = 1,
  eIMS_DEV_STATUS_AVAILABLE_WITH_STATUS = 3,
  eIMS_DEV_STATUS_DEREGISTERING = 4,
  eIMS_DEV_STATUS_INVALID = 8,
};

// One registration record per enabler type.
struct IMS_DEVICE_ENABLER_INFO {
  char* pFeatureTagName;   // heap copy, or NULL
  char* pFeatureTagValue;  // heap copy, or NULL
  uint32_t eRatMask;       // RATs the tag may stay registered on; 0xFFFFFFFF: any
  uint32_t eState;         // IMS_DEVICE_REG_STATE
  uint32_t bNotify;        // changed, listeners still to hear it
  uint32_t bAllowedOnWWAN;
  uint32_t bAllowedOnWLAN;
  uint32_t eRegisterNwType;    // network of the next add
  uint32_t eRegisteredNwType;  // network the tag is registered on
  uint32_t eRemoveNwType;      // network of the next removal
  uint32_t bRequested;         // a manager asked for this tag
  MafTimer* pRegTimer;         // the 5000 ms record timer (owned, tracked)
};

// The device manager: the platform's registration observer, the owner of
// the data-connection profiles on the WWAN and the WLAN side, and the
// source of every device event the root object and the service managers
// hear. One per task, in registry slot 13. Task-only, like all of its
// callbacks; it takes no locks. Results: 1 success, 0 failure.
class IMSDevice final : public ZuSingletonBaseClass,
                        public RegisterServiceMonitor,
                        public IMSEventBase,
                        public IMSDeviceIf {
 public:
  static constexpr unsigned kRecordCount = 21;
  static constexpr unsigned kRegTextSize = 2688;
  static constexpr unsigned kAccumulatorMs = 1000;
  static constexpr unsigned kRecordTimerMs = 5000;
  static constexpr unsigned kDateTimeSize = 30;
  static constexpr uint32_t kRatMaskAny = 0xFFFFFFFFu;
  static constexpr uint32_t kRatMaskWlan = 0x10;  // bit of RAT 4
  static constexpr const char* kPresenceIari = "urn:urn-7:3gpp-application.ims.iari.rcse.dp";

  // The task's device manager, made and registered on first use; NULL off
  // the task or without memory.
  static IMSDevice* GetInstance();
  // The manager if it exists, without making it.
  static IMSDevice* PeekInstance();

  ~IMSDevice() override;

  // --- IMSDeviceIf ---
  int IMSDevInitialize() override;
  int IMSDevAddListener(IMSDeviceListener* listener) override;
  int IMSDevRemoveListener(IMSDeviceListener* listener) override;
  int IMSDevUpdateService(const char* featureTag, int state) override;
  unsigned int IMSDevGetCurrentRat() override { return m_eCurrentRat; }

  // --- IMSEventBase: the device takes no events ---
  int IMS_EventHandler(IMSEvent*) override { return 1; }

  // --- Registration records ---
  int IMSDevAddService(const char* tag, unsigned int length, unsigned int word);
  int IMSDevRemoveService(const char* tag, unsigned int length);
  void IMSDevTriggerRegistration() override;
  void IMSDevTriggerDeRegistration() override;
  uint32_t imsDevGetRegistrationStatus(unsigned int type) const;
  int imsDevIsFeatureTagPresent(const char* text, unsigned int type) const;
  int imsDevIsFeatureTagMatch(const char* tag, unsigned int type) const;
  int imsDevCanRCSAddFeatureTag(unsigned int type);
  void UpdateRegisteredFeatures(const char* text);
  uint32_t VoWiFiSupported() const { return m_bVoWiFiSupported; }
  int GetDeviceCapabilities(char* out, unsigned int outSize, unsigned int* capabilities, char*,
                            unsigned int, int flag);
  void IMSDeviceInteranlRegAccumulatorTimer();
  void IMSDeviceInteranlRegTimer(unsigned int index);
  static void IMSDeviceRegAccumulatorTimer(int, unsigned int, void* device);
  static void IMSDeviceRegTimer(int, unsigned int timerId, void* device);

  // --- RegisterServiceMonitor ---
  void ServiceAvailable(eZuServiceStatus status, char* tags, unsigned short length) override;
  void ServiceUnAvailable(eZuRegistrationFailure failure, unsigned short statusCode, char* reasonText,
                          unsigned short reasonLength) override;
  void ServiceAvailableWLAN(eZuServiceStatus status, char* tags, unsigned short length) override;
  void ServiceUnAvailableWLAN(eZuRegistrationFailure failure, unsigned short statusCode,
                              char* reasonText, unsigned short reasonLength) override;
  void RegistrationStatus(eZuRegistrationStatus status) override;
  void GenericRegStatus(eGenericRegStatus status, void* info) override;
  void RegistrationCardStatus(int cardStatus) override;
  void SipQosStatus(eSipQoSReservationStatus) override {}
  void GenericUpdate(eGenericTaskEvent event) override;

  // --- Connectivity ---
  ZuDcmProfile* IMSDevGetDcmConnProfile(int type) const;
  unsigned int IMSDevGetPdpID(int type) const;
  int IMSDevGetLocalHost(int type, char* buffer) const;
  void IMSDevSetPDPConnectionStatus(int up) { m_isPDPConnected = up ? 1 : 0; }
  void IMSDevSetPDPConnectionStatusWLAN(int up) { m_isPDPConnectedWLAN = up ? 1 : 0; }
  int imsDevIsPDPConnected() const { return (m_isPDPConnected || m_isPDPConnectedWLAN) ? 1 : 0; }
  void IMSDeviceAirplaneAndPowerNotification(int mode, int sameCheck);
  void IMSDeviceRatChangeEvent(unsigned int newRat);
  void HandleDomainSelectionNotification(const ZuDcmDomainSelInfo* info);
  void HandleDataDSrvStatus(uint32_t msg);
  void NotifyCallState(ZuCallCtrlCbType type, const ZuCallCtrlCbData* data);
  void NotifyNVChanged(eZu_ims_Config_items item);
  void imsDevGetAllowedServices();
  void imsDevGetAllowedServicesOnWLAN();

  static void IMSDevGenericDcmCallback(eDCM_MSG msg, void* device, void* info);
  static void IMSDeviceDcmCallback(eDCM_MSG msg, ZuDcmProfile* profile, void* info);
  static void IMSDeviceDplAirplanePowerNotificationCB(ZuCallCtrlCbType type, ZuCallCtrlCbData* data,
                                                      void* device);
  static void OnModemNVChanged(eZu_ims_Config_items item, void* device);

  // --- Utilities ---
  // The next local MSRP port of msrp.port_min..msrp.port_max, skipping
  // ports another program already uses.
  unsigned int GetMSRPPort();
  // A heap text "<10 random characters>-<counter in hex>"; NULL without
  // memory. Freed with IMSDevFreeSessionID.
  char* IMSDevGetUniqueMSRPSessionID();
  static void IMSDevFreeSessionID(char* id);
  // length random characters (0 means 15, at most 127) and a NUL; the
  // first is never a digit. 1 written, 0 for a NULL buffer.
  static int IMSDevGenerateRandomId(char* out, short length);
  // "YYYY-MM-DDThh:mm:ss+hh:mm" into a buffer of kDateTimeSize bytes.
  static int IMSDeviceCalculateDateTime(char* out);

  // --- Observation (tests, diagnostics) ---
  const IMS_DEVICE_ENABLER_INFO* GetRecord(unsigned int type) const {
    return type < kRecordCount ? &m_EnablerInfo[type] : nullptr;
  }
  uint32_t GetOverallStatus() const { return m_eOverallStatus; }
  const char* GetRegisteredTags() const { return m_pRegisteredTags; }
  uint32_t GetTagsChanged() const { return m_bTagsChanged; }
  const char* GetRegistrationText() const { return m_szRegText; }
  int GetOprtMode() const { return m_iOprtMode; }
  uint32_t GetRatMask() const { return m_eRatMask; }
  uint32_t IsPDPConnectedWWAN() const { return m_isPDPConnected; }
  uint32_t IsPDPConnectedWLAN() const { return m_isPDPConnectedWLAN; }
  ZuDcmProfile* GetWwanProfile() const { return m_pDcmProfile; }
  ZuDcmProfile* GetWlanProfile() const { return m_pDcmProfileWLAN; }
  const ZuDcmProfileInfo* GetWwanProfileInfo() const { return m_pDcmProfileInfo; }
  unsigned int GetCallCtrlHandle() const { return m_uCallCtrlHandle; }

 private:
  IMSDevice();

  IMSConfigMgrIf* Config() const;
  uint32_t FeatureTagFlag() const;
  unsigned OperationMode() const;
  void FanOut(const IMS_DEVICE_EVT& evt);
  void SendRegStatus(IMSDeviceListener* listener, uint32_t status, const char* tags);
  void imsDevNotifyRegStatusToListener();
  void imsDevNotifyNewListener(IMSDeviceListener* listener);
  void imsDevRefreshRatMask();
  const char* RecordTag(unsigned int type) const;

  // Registration side.
  int imsDevAddRemoveService(const char* tag, unsigned int length, int bIsAdd);
  void imsDevStartTimers(unsigned int index);
  void IMSDeviceAddRemoveFeatureTags(uint32_t network);
  void imsDevHandleRegisteredFeatureTags(eZuServiceStatus status, const char* tags,
                                         unsigned short length, uint32_t network);
  void imsDevHandleLossOfService(uint32_t network);
  void addRemoveServiceOnRATChange();
  void imsDevModeOnlineNotification();
  void imsDevStartAccumulator();
  void imsDevCountPending();

  // Connectivity side.
  void imsDevInitialiseDCMProfile(ZuDcmProfileInfo* info, ZuDcmProfile** profile, unsigned* pdpId);
  void imsDevEnsureWwanConnection();
  void imsDevReleaseDCMProfileWWAN();
  void imsDevReleaseDCMProfileWLAN();
  void imsDevAddAllowedService(unsigned int type, unsigned int serviceIndex);
  void imsDevRemoveNotAllowedService(unsigned int type);
  void imsDevAddAllowedServiceOnWLAN(unsigned int type);
  void imsDevRemoveNotAllowedServiceOnWLAN(unsigned int type);
  int IMSDevCanServiceoffLoadOnWLAN(uint32_t rat, uint32_t ratMask, uint32_t serviceIndex);
  void IMSDevUpdateWLANRat();
  void imsDevSetAccessType(unsigned int rat);
  void UpdateConfigSipPublicUri();
  void imsDevTriggerHttpRequest(int reason);
  void imsDevLossOfServiceConnectivity(eZuRegistrationFailure failure, bool wlan);
  void imsDevServiceAvailableConnectivity(bool wlan, const char* tags);

  uint32_t m_eOldRat = 0;
  uint32_t m_eCurrentRat = 0;
  uint32_t m_eRatMask = 0;
  uint32_t m_eWlanRat = 0;
  int m_iOldOprtMode = -1;
  int m_iOprtMode = -1;
  ZuDcmProfile* m_pDcmProfile = nullptr;
  unsigned m_uPdpId = 0;
  ZuDcmProfileInfo* m_pDcmProfileInfo = nullptr;  // raw block, owned
  unsigned m_uCallCtrlHandle = 0;
  ZuDcmProfile* m_pDcmProfileWLAN = nullptr;
  unsigned m_uPdpIdWLAN = 0;
  ZuDcmProfileInfo* m_pDcmProfileInfoWLAN = nullptr;  // raw block, owned
  uint32_t m_isPDPConnectedWLAN = 0;
  uint8_t m_uWaitingWLAN = 0, m_uRemoveWLAN = 0, m_uWaitingWWAN = 0, m_uRemoveWWAN = 0;
  IMSDeviceListenerList m_ListenerList;  // not owned
  IMS_DEVICE_ENABLER_INFO m_EnablerInfo[kRecordCount] = {};
  uint32_t m_eOverallStatus = 0;
  char* m_pRegisteredTags = nullptr;  // heap copy of the last report
  uint32_t m_bTagsChanged = 1;
  uint32_t m_bFirstReportPending = 1;
  char m_szRegText[kRegTextSize] = {};
  MafTimer* m_pAccumulatorTimer = nullptr;  // owned, tracked
  uint32_t m_bVoWiFiSupported = 0;
  bool m_bInitialized = false;
  bool m_bNvRegistered = false;
  bool m_bSubscribed = false;
  bool m_bSysInfoRegistered = false;
  uint32_t m_uMsrpSessionCounter = 1;
  uint32_t m_uMsrpPortCounter = 0;  // the last port handed out, 0 before the first
  uint32_t m_isPDPConnected = 0;
  ZuRegAccessInfo m_stLastAccessInfo = {};
};
