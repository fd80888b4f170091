// The device manager's registration records: one per enabler type, filled
// from the configuration's feature-tag list, driven by the managers' add and
// remove requests, the accumulator and record timers and the platform's
// registration reports, and reported to the listeners as device event 4.
#include <string.h>

#include "IMSConfigMgrIf.h"
#include "IMSDevice.h"
#include "IMSDeviceListener.h"
#include "IMSMemTrack.h"
#include "MafTimer.h"
#include "vanplat.h"

#define REG_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// The records of presence and capability discovery.
constexpr unsigned kPresenceRecord = 8;
constexpr unsigned kCdRecord = 9;
constexpr const char* kIcsiRef = "+g.3gpp.icsi-ref";
constexpr const char* kIariRef = "+g.3gpp.iari-ref";
constexpr const char* kImageShareIari = "urn:urn-7:3gpp-application.ims.iari.rcse.is";
constexpr const char* kVideoShareIari = "urn:urn-7:3gpp-application.ims.iari.gsma-vs";
constexpr const char* kTelephonyTag = "+g.gsma.rcs.telephony=";

bool IsRegistered(uint32_t state) {
  return state == eIMS_DEV_REG_REGISTERED || state == eIMS_DEV_REG_PROC_OPEN;
}

char* DupOrNull(const char* s) { return s ? __strdup(s) : nullptr; }

// A bounded, NUL-terminated copy of a caller's (text, length).
class BoundedTag {
 public:
  BoundedTag(const char* text, unsigned length) { __strlncpy(m_text, text, sizeof m_text, length); }
  const char* c_str() const { return m_text; }

 private:
  char m_text[IMSDevice::kRegTextSize];
};

}  // namespace

const char* IMSDevice::RecordTag(unsigned int type) const {
  if (type >= kRecordCount) return nullptr;
  const IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[type];
  return rec.pFeatureTagValue ? rec.pFeatureTagValue : rec.pFeatureTagName;
}

// ---------------------------------------------------------------------------
// Queries

uint32_t IMSDevice::imsDevGetRegistrationStatus(unsigned int type) const {
  if (type >= kRecordCount) return eIMS_DEV_STATUS_INVALID;
  switch (m_EnablerInfo[type].eState) {
    case eIMS_DEV_REG_PENDING:
      return eIMS_DEV_STATUS_PENDING;
    case eIMS_DEV_REG_REGISTERED:
    case eIMS_DEV_REG_PROC_OPEN:
      return eIMS_REG_STATUS_REGISTERED;
    case eIMS_DEV_REG_REMOVE_PENDING:
      return eIMS_DEV_STATUS_DEREGISTERING;
    case eIMS_DEV_REG_REMOVED:
      return FeatureTagFlag() == 1 ? uint32_t{eIMS_REG_STATUS_NOT_REGISTERED}
                                    : uint32_t{eIMS_DEV_STATUS_DEREGISTERING};
    default:
      return eIMS_REG_STATUS_NOT_REGISTERED;
  }
}

int IMSDevice::imsDevIsFeatureTagPresent(const char* text, unsigned int type) const {
  if (!text || type >= kRecordCount) return 0;
  const char* tag = RecordTag(type);
  return tag && strstr(text, tag) ? 1 : 0;
}

int IMSDevice::imsDevIsFeatureTagMatch(const char* tag, unsigned int type) const {
  if (!tag || type >= kRecordCount) return 0;
  const char* own = RecordTag(type);
  return own && strcmp(tag, own) == 0 ? 1 : 0;
}

int IMSDevice::imsDevCanRCSAddFeatureTag(unsigned int type) {
  IMSConfigMgrIf* cfg = Config();
  if (type >= kRecordCount || !cfg) return 0;
  const char* value = m_EnablerInfo[type].pFeatureTagValue;
  if (!value) return 0;
  for (unsigned entry : {0u, 2u, 13u}) {
    const char* name = nullptr;
    const char* configured = nullptr;
    unsigned mask = 0;
    if (cfg->GetFeatureTagEntry(entry, &name, &configured, &mask) && configured && strstr(configured, value))
      return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Telling the listeners

void IMSDevice::imsDevNotifyRegStatusToListener() {
  for (void* p = m_ListenerList.IteratorFirst(); p; p = m_ListenerList.IteratorMoveNext()) {
    auto* listener = static_cast<IMSDeviceListener*>(p);
    const char* tag = listener->IMS_GetFeatureTagString();
    uint32_t status = m_eOverallStatus;
    if (tag) {
      for (unsigned i = 0; i < kRecordCount; ++i) {
        if (imsDevIsFeatureTagPresent(tag, i)) {
          status = imsDevGetRegistrationStatus(i);
          m_EnablerInfo[i].bNotify = 0;
          break;
        }
      }
      // A manager whose tag matches no record (chat, file transfer, image
      // share, messaging) lives on the overall status: it must hear every
      // change of it, the recovery after a loss included.
    }
    SendRegStatus(listener, status, m_pRegisteredTags);
  }
}

void IMSDevice::imsDevNotifyNewListener(IMSDeviceListener* listener) {
  if (!imsDevIsPDPConnected()) return;
  const char* tag = listener->IMS_GetFeatureTagString();
  uint32_t status = m_eOverallStatus;
  if (tag) {
    for (unsigned i = 0; i < kRecordCount; ++i) {
      IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[i];
      if (strcmp(tag, kPresenceIari) == 0 && rec.pFeatureTagValue && strcmp(rec.pFeatureTagValue, kPresenceIari) == 0) {
        // The presence tag counts as registered with the registration
        // itself; without one it must not be marked so.
        if (m_eOverallStatus != eIMS_REG_STATUS_NOT_REGISTERED) rec.eState = eIMS_DEV_REG_REGISTERED;
        break;
      }
      if (imsDevIsFeatureTagPresent(tag, i)) {
        status = imsDevGetRegistrationStatus(i);
        rec.bNotify = 0;
        break;
      }
    }
  }
  SendRegStatus(listener, status, m_pRegisteredTags);
}

// ---------------------------------------------------------------------------
// Requests of the managers

int IMSDevice::IMSDevAddService(const char* tag, unsigned int length, unsigned int word) {
  REG_LOG(ZU_LOG_NORMAL, "<RCS STATUS> IMSDevice::IMSDevAddService [%s] word [%u]", tag, word);
  return imsDevAddRemoveService(tag, length, 1);
}

int IMSDevice::IMSDevRemoveService(const char* tag, unsigned int length) {
  if (tag && length) {
    BoundedTag text(tag, length);
    for (unsigned i = 0; i < kRecordCount; ++i)
      if (imsDevIsFeatureTagPresent(text.c_str(), i)) m_EnablerInfo[i].bRequested = 0;
  }
  return imsDevAddRemoveService(tag, length, 0);
}

int IMSDevice::IMSDevUpdateService(const char* featureTag, int state) {
  if (!featureTag) return 0;
  int result = 0;
  for (unsigned i = 0; i < kRecordCount; ++i) {
    if (!imsDevIsFeatureTagMatch(featureTag, i)) continue;
    IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[i];
    if (state == eIMS_DEV_PROC_OPENED) {
      rec.eState = eIMS_DEV_REG_PROC_OPEN;
      result = 1;
    } else if (state == eIMS_DEV_PROC_CLOSED) {
      if (IsRegistered(rec.eState)) {
        REG_LOG(ZU_LOG_ALERT,
                "<RCS_DEV_ALERT>IMSDevice:: Closing the Req Proc, that is okey, if the enabler goes off, without "
                "Removing the service");
        const char* tag = RecordTag(i);
        imsDevAddRemoveService(tag, static_cast<unsigned>(strlen(tag)), 0);
      } else if (rec.eState == eIMS_DEV_REG_REMOVED) {
        rec.eState = eIMS_DEV_REG_IDLE;
      }
    }
  }
  return result;
}

int IMSDevice::imsDevAddRemoveService(const char* tag, unsigned int length, int bIsAdd) {
  if (!tag || length == 0) {
    REG_LOG(ZU_LOG_NORMAL, "<RCS STATUS> Service[%s] is NOT allowed to be added per Device configuraton", tag);
    return 0;
  }
  BoundedTag text(tag, length);
  const bool flag = FeatureTagFlag() == 1;
  const bool norvane = OperationMode() == 2;
  int result = 0;
  for (unsigned i = 0; i < kRecordCount; ++i) {
    IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[i];
    if (!imsDevCanRCSAddFeatureTag(i)) {
      // In Norvane mode the presence, IP voice and IP video records follow
      // the request directly.
      if (!norvane) continue;
      const char* probe = nullptr;
      if (i == kPresenceRecord || i == 4) probe = rec.pFeatureTagValue;
      if (i == 5) probe = rec.pFeatureTagName;
      if (probe && strstr(text.c_str(), probe)) {
        rec.eState = bIsAdd ? eIMS_DEV_REG_REGISTERED : eIMS_DEV_REG_REMOVE_PENDING;
        if (i != kPresenceRecord) result = 1;
      }
      continue;
    }
    if (!imsDevIsFeatureTagPresent(text.c_str(), i)) continue;
    const char* own = RecordTag(i);
    if (bIsAdd) {
      rec.bRequested = 1;
      if (flag) {
        if (IsRegistered(rec.eState)) {
          REG_LOG(ZU_LOG_NORMAL, "<RCS STATUS>IMSDevice:: Already Reg in progress for [%s]", own);
          return 1;
        }
        if (!m_bFirstReportPending) rec.eState = eIMS_DEV_REG_REGISTERED;
        rec.bNotify = 1;
        if (imsDevIsPDPConnected()) imsDevNotifyRegStatusToListener();
        return 1;
      }
      if (!rec.bAllowedOnWWAN && !rec.bAllowedOnWLAN) {
        REG_LOG(ZU_LOG_NORMAL, "<RCS STATUS> Service is not allowed by Policy Manager [%s]", own);
        return 1;
      }
      rec.eState = eIMS_DEV_REG_ADD_PENDING;
      rec.bNotify = 0;
    } else {
      if (rec.eRegisteredNwType == eIMS_DEV_NW_WWAN || rec.eRegisteredNwType == eIMS_DEV_NW_WLAN)
        rec.eRemoveNwType = rec.eRegisteredNwType;
      if (flag) {
        if (rec.eState < eIMS_DEV_REG_REGISTERED) {
          REG_LOG(ZU_LOG_NORMAL, "<RCS STATUS> Already DE-Reg in progress for [%s]", own);
          return 1;
        }
        rec.eState = eIMS_DEV_REG_REMOVED;
        rec.bNotify = 1;
        if (imsDevIsPDPConnected()) imsDevNotifyRegStatusToListener();
        return 1;
      }
      rec.eState = eIMS_DEV_REG_REMOVE_PENDING;
      rec.bNotify = 0;
    }
    imsDevStartTimers(i);
    return 1;
  }
  if (!result)
    REG_LOG(ZU_LOG_NORMAL, "<RCS STATUS> Service[%s] is NOT allowed to be added per Device configuraton",
            text.c_str());
  return result;
}

// ---------------------------------------------------------------------------
// Timers

void IMSDevice::imsDevStartAccumulator() {
  if (!m_pAccumulatorTimer) m_pAccumulatorTimer = IMS_NEW(TYMEMLOG_CAT_CORE, MafTimer, 0, 0u);
  if (!m_pAccumulatorTimer) {
    REG_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : Mem Alloc Failed");
    return;
  }
  if (m_pAccumulatorTimer->IsRunning()) return;
  m_pAccumulatorTimer->SetMafTimerCallBackData(&IMSDevice::IMSDeviceRegAccumulatorTimer, this);
  m_pAccumulatorTimer->StartTimer(kAccumulatorMs);
}

void IMSDevice::imsDevStartTimers(unsigned int index) {
  imsDevStartAccumulator();
  IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[index];
  if (!rec.pRegTimer)
    rec.pRegTimer = IMS_NEW(TYMEMLOG_CAT_CORE, MafTimer, 0, 0u);
  else
    rec.pRegTimer->StopTimer();
  if (!rec.pRegTimer) {
    REG_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : Mem Alloc Failed");
    return;
  }
  rec.pRegTimer->SetMafTimerCallBackData(&IMSDevice::IMSDeviceRegTimer, this);
  rec.pRegTimer->SetTimerID(index);
  rec.pRegTimer->StartTimer(kRecordTimerMs);
}

void IMSDevice::IMSDeviceRegAccumulatorTimer(int, unsigned int, void* device) {
  if (device) static_cast<IMSDevice*>(device)->IMSDeviceInteranlRegAccumulatorTimer();
}

void IMSDevice::IMSDeviceRegTimer(int, unsigned int timerId, void* device) {
  if (device) static_cast<IMSDevice*>(device)->IMSDeviceInteranlRegTimer(timerId);
}

void IMSDevice::IMSDeviceInteranlRegAccumulatorTimer() {
  IMSDeviceAddRemoveFeatureTags(eIMS_DEV_NW_WWAN);
  IMSDeviceAddRemoveFeatureTags(eIMS_DEV_NW_WLAN);
}

void IMSDevice::IMSDeviceInteranlRegTimer(unsigned int index) {
  if (index >= kRecordCount) return;
  IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[index];
  if (rec.eState != eIMS_DEV_REG_PENDING) return;
  rec.eState = eIMS_DEV_REG_ADD_PENDING;
  rec.bNotify = 1;
  imsDevNotifyRegStatusToListener();
}

void IMSDevice::IMSDeviceAddRemoveFeatureTags(uint32_t network) {
  if (network != eIMS_DEV_NW_WWAN && network != eIMS_DEV_NW_WLAN) return;
  // Made before any record changes, so a failure leaves them as they are.
  auto* text = static_cast<char*>(__malloc(kRegTextSize));
  if (!text) {
    REG_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : Mem Alloc Failed");
    return;
  }
  text[0] = '\0';
  bool appended = false;
  for (unsigned i = 0; i < kRecordCount; ++i) {
    if (!imsDevCanRCSAddFeatureTag(i)) continue;
    IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[i];
    if (rec.eState >= eIMS_DEV_REG_ADD_PENDING && rec.eState <= eIMS_DEV_REG_PROC_OPEN && rec.pFeatureTagValue) {
      bool allowed = network == eIMS_DEV_NW_WWAN ? rec.bAllowedOnWWAN != 0 : rec.bAllowedOnWLAN != 0;
      if (!allowed || rec.eRegisterNwType != network) {
        if (network == eIMS_DEV_NW_WWAN)
          REG_LOG(ZU_LOG_NORMAL, "<RCS STATUS> Service is not allowed by Policy Manager on WWAN [%s]",
                  rec.pFeatureTagValue);
        else
          REG_LOG(ZU_LOG_NORMAL, "<RCS STATUS> Service is not allowed by Policy Manager on WLAN [%s]",
                  rec.pFeatureTagValue);
        continue;
      }
      if (appended) __strlcat(text, ";", kRegTextSize);
      __strlcat(text, "\"", kRegTextSize);
      __strlcat(text, rec.pFeatureTagName ? rec.pFeatureTagName : "", kRegTextSize);
      __strlcat(text, "=", kRegTextSize);
      __strlcat(text, rec.pFeatureTagValue, kRegTextSize);
      __strlcat(text, "\"", kRegTextSize);
      appended = true;
      rec.eRegisterNwType = eIMS_DEV_NW_NONE;
      if (rec.eState == eIMS_DEV_REG_ADD_PENDING) rec.eState = eIMS_DEV_REG_PENDING;
    } else if (rec.eState == eIMS_DEV_REG_REMOVE_PENDING) {
      if (rec.eRemoveNwType == network) {
        rec.eRemoveNwType = eIMS_DEV_NW_NONE;
        rec.eRegisteredNwType = eIMS_DEV_NW_NONE;
        rec.eState = eIMS_DEV_REG_REMOVED;
      } else {
        REG_LOG(ZU_LOG_NORMAL, "<RCS STATUS> Service need not get removed [%s] on  nw [%d]", RecordTag(i),
                static_cast<int>(network));
      }
    }
  }
  if (appended) __strlcpy(m_szRegText, text, kRegTextSize);
  __free(text);
}

// ---------------------------------------------------------------------------
// Reports of the platform

void IMSDevice::imsDevHandleRegisteredFeatureTags(eZuServiceStatus status, const char* tags,
                                                  unsigned short length, uint32_t network) {
  if (m_eCurrentRat == 0) {
    eDCM_RAT rat = ZU_DCM_RAT_NONE;
    if (zuDcmGetServingSystem(&rat) != 0) {
      REG_LOG(ZU_LOG_ALERT, "<RCS STATUS> IMSDevice:: no serving system: registration report dropped");
      return;
    }
    m_eOldRat = m_eCurrentRat;
    m_eCurrentRat = rat;
    imsDevRefreshRatMask();
  }
  m_eOverallStatus = status == ZU_SERVICE_STATUS_REGISTERED ? uint32_t{eIMS_REG_STATUS_REGISTERED}
                                                            : uint32_t{eIMS_DEV_STATUS_AVAILABLE_WITH_STATUS};
  const bool empty = !tags || length == 0 || tags[0] == '\0';
  char* copy = nullptr;
  if (!empty) {
    copy = static_cast<char*>(__malloc(static_cast<size_t>(length) + 1));
    if (copy) {
      memcpy(copy, tags, length);
      copy[length] = '\0';
    } else {
      REG_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : Mem Alloc Failed");
    }
  }
  if (m_pRegisteredTags) {
    m_bTagsChanged = (empty || !copy) ? 1 : (__stricmp(m_pRegisteredTags, copy) != 0 ? 1 : 0);
    __free(m_pRegisteredTags);
    m_pRegisteredTags = nullptr;
  }
  bool tell = true;
  if (network == eIMS_DEV_NW_WWAN)
    tell = m_isPDPConnected != 0;
  else if (network == eIMS_DEV_NW_WLAN)
    tell = m_isPDPConnectedWLAN != 0;
  if (copy) {
    m_pRegisteredTags = copy;
    const bool norvane = OperationMode() == 2;
    for (unsigned i = 0; i < kRecordCount; ++i) {
      IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[i];
      if (!rec.pFeatureTagValue && rec.eRegisterNwType == network) {
        rec.eRegisteredNwType = network;
        rec.eRegisterNwType = eIMS_DEV_NW_NONE;
      }
      bool allowedHere = network == eIMS_DEV_NW_WWAN   ? rec.bAllowedOnWWAN != 0
                         : network == eIMS_DEV_NW_WLAN ? rec.bAllowedOnWLAN != 0
                                                       : false;
      if (rec.pFeatureTagValue && strcmp(rec.pFeatureTagValue, kPresenceIari) == 0 && allowedHere) {
        rec.eState = eIMS_DEV_REG_REGISTERED;
        rec.bNotify = 1;
        rec.eRegisteredNwType = network;
        rec.eRegisterNwType = eIMS_DEV_NW_NONE;
        if (norvane) {
          int enabled = 0;
          if (IMSConfigMgrIf* cfg = Config()) cfg->GetPresenceConfig(&enabled);
          REG_LOG(ZU_LOG_NORMAL, "<RCS STATUS> bPresenceEnabled(VoLTE_Provisioning_status) =[%d]", enabled);
          rec.eState = enabled ? eIMS_DEV_REG_REGISTERED : eIMS_DEV_REG_PENDING;
        }
      }
      if (imsDevIsFeatureTagPresent(copy, i)) {
        if (status == ZU_SERVICE_STATUS_REGISTERED && rec.eState < eIMS_DEV_REG_REGISTERED) {
          rec.eState = eIMS_DEV_REG_REGISTERED;
          rec.eRegisteredNwType = network;
          rec.bNotify = 1;
        } else if (status != ZU_SERVICE_STATUS_REGISTERED && rec.eState > eIMS_DEV_REG_PENDING) {
          rec.eState = eIMS_DEV_REG_PENDING;
          rec.eRegisteredNwType = network;
          rec.bNotify = 1;
        }
        if (rec.pRegTimer) rec.pRegTimer->StopTimer();
      } else {
        bool kept = i == kPresenceRecord || i == kCdRecord || (norvane && (i == 4 || i == 5));
        if (rec.eState >= eIMS_DEV_REG_PROC_OPEN || (rec.eState == eIMS_DEV_REG_REGISTERED && !kept)) {
          rec.eState = eIMS_DEV_REG_IDLE;
          rec.eRegisteredNwType = eIMS_DEV_NW_NONE;
          rec.bNotify = 1;
        }
      }
    }
  }
  if (tell && (copy || empty)) imsDevNotifyRegStatusToListener();
  m_bFirstReportPending = 0;
}

void IMSDevice::imsDevHandleLossOfService(uint32_t network) {
  m_eOverallStatus = eIMS_REG_STATUS_NOT_REGISTERED;
  __free(m_pRegisteredTags);
  m_pRegisteredTags = nullptr;
  for (IMS_DEVICE_ENABLER_INFO& rec : m_EnablerInfo) {
    if (rec.eRegisteredNwType != network) continue;
    rec.eState = eIMS_DEV_REG_IDLE;
    rec.eRegisteredNwType = eIMS_DEV_NW_NONE;
    rec.bNotify = 1;
  }
  for (void* p = m_ListenerList.IteratorFirst(); p; p = m_ListenerList.IteratorMoveNext())
    SendRegStatus(static_cast<IMSDeviceListener*>(p), eIMS_REG_STATUS_NOT_REGISTERED, nullptr);
}

// ---------------------------------------------------------------------------
// Reload, de-registration and radio changes

void IMSDevice::IMSDevTriggerRegistration() {
  IMSConfigMgrIf* cfg = Config();
  const bool flag = FeatureTagFlag() == 1;
  const bool wlanMask = (m_eRatMask & kRatMaskWlan) != 0;
  const bool wwanMask = !wlanMask && m_eRatMask != 0 && m_eRatMask != 1;
  for (unsigned i = 0; i < kRecordCount; ++i) {
    IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[i];
    __free(rec.pFeatureTagName);
    __free(rec.pFeatureTagValue);
    rec.pFeatureTagName = rec.pFeatureTagValue = nullptr;
    rec.eRatMask = 0;
    const char* name = nullptr;
    const char* value = nullptr;
    unsigned mask = 0;
    if (cfg && cfg->GetFeatureTagEntry(i, &name, &value, &mask)) {
      rec.pFeatureTagName = DupOrNull(name);
      rec.pFeatureTagValue = DupOrNull(value);
      rec.eRatMask = mask;
    }
    if (flag) {
      rec.eState = eIMS_DEV_REG_ADD_PENDING;
      if (wlanMask) {
        rec.bAllowedOnWLAN = 1;
        rec.eRegisterNwType = eIMS_DEV_NW_WLAN;
      } else if (wwanMask) {
        rec.bAllowedOnWWAN = 1;
        rec.eRegisterNwType = eIMS_DEV_NW_WWAN;
      }
    } else if (rec.bRequested) {
      if (wwanMask && rec.bAllowedOnWWAN) {
        rec.eState = eIMS_DEV_REG_ADD_PENDING;
        rec.eRegisterNwType = eIMS_DEV_NW_WWAN;
      } else if (wlanMask && rec.bAllowedOnWLAN) {
        rec.eState = eIMS_DEV_REG_ADD_PENDING;
        rec.eRegisterNwType = eIMS_DEV_NW_WLAN;
      }
    }
    rec.bNotify = 0;
  }
  imsDevStartAccumulator();
}

void IMSDevice::IMSDevTriggerDeRegistration() {
  size_t length = strnlen(m_szRegText, kRegTextSize);
  if (length == 0) {
    REG_LOG(ZU_LOG_ALERT, "<RcsDeviceMgr> IMSDevice::Failed to Trigger the De-Reg [%s][%d]", m_szRegText,
            static_cast<int>(length));
    return;
  }
  REG_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : Calling RemoveService[%s]", m_szRegText);
  RemoveService(m_szRegText, static_cast<unsigned short>(length), 1);
}

void IMSDevice::addRemoveServiceOnRATChange() {
  // The records' masks name RAT r by bit r-1 (LTE 0x200).
  const uint32_t rat = m_eCurrentRat;
  uint32_t selected = 0;
  if (rat >= 1 && rat <= 11)
    selected = 1u << (rat - 1);
  else if (rat == 14)
    selected = 0x2000;
  else
    return;
  for (unsigned i = 0; i < kRecordCount; ++i) {
    IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[i];
    // 0 is the mask of an entry the configuration leaves unrestricted, as
    // 0xFFFFFFFF is: neither may cost a record its registration.
    if (rec.eRatMask == kRatMaskAny || rec.eRatMask == 0) continue;
    const char* tag = RecordTag(i);
    if (!tag) continue;
    const unsigned length = static_cast<unsigned>(strlen(tag));
    if (rec.eState >= eIMS_DEV_REG_REGISTERED) {
      if (!(rec.eRatMask & selected)) imsDevAddRemoveService(tag, length, 0);
    } else if ((rec.eRatMask & selected) && rec.bRequested) {
      // Back on a radio the tag may use: ask for it again.
      imsDevAddRemoveService(tag, length, 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Registered features and capabilities

void IMSDevice::UpdateRegisteredFeatures(const char* text) {
  m_bVoWiFiSupported = 0;
  if (!text) return;
  const char* p = strstr(text, kTelephonyTag);
  if (!p) return;
  p += strlen(kTelephonyTag);
  if (*p) ++p;  // the opening quote
  const char* end = strchr(p, '"');
  size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
  char value[128];
  __strlncpy(value, p, sizeof value, n);
  if (strstr(value, "cs") || strstr(value, "volte")) m_bVoWiFiSupported = 1;
}

int IMSDevice::GetDeviceCapabilities(char* out, unsigned int outSize, unsigned int* capabilities, char*,
                                     unsigned int, int flag) {
  if (!out || outSize == 0) return 0;
  out[0] = '\0';
  auto* icsi = static_cast<char*>(__malloc(kRegTextSize));
  auto* iari = static_cast<char*>(__malloc(kRegTextSize));
  auto* plain = static_cast<char*>(__malloc(kRegTextSize));
  if (!icsi || !iari || !plain) {
    __free(icsi);
    __free(iari);
    __free(plain);
    REG_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : Mem Alloc Failed");
    return 0;
  }
  icsi[0] = iari[0] = plain[0] = '\0';
  const bool norvane = OperationMode() == 2;
  const uint32_t ratBit = (m_eCurrentRat >= 1 && m_eCurrentRat <= 32) ? 1u << (m_eCurrentRat - 1) : 1u;
  for (unsigned i = 0; i < kRecordCount; ++i) {
    const IMS_DEVICE_ENABLER_INFO& rec = m_EnablerInfo[i];
    if (!rec.pFeatureTagName || !IsRegistered(rec.eState)) continue;
    if (norvane && !(rec.eRatMask & ratBit)) continue;
    const char* value = rec.pFeatureTagValue;
    if (flag != 1 && value && (strcmp(value, kImageShareIari) == 0 || strcmp(value, kVideoShareIari) == 0))
      continue;
    char* list = nullptr;
    const char* item = value;
    const char* sep = ",";
    if (!value) {
      list = plain;
      item = rec.pFeatureTagName;
      sep = ";";
    } else if (strcmp(rec.pFeatureTagName, kIcsiRef) == 0) {
      list = icsi;
    } else if (strcmp(rec.pFeatureTagName, kIariRef) == 0) {
      list = iari;
    }
    if (!list) continue;
    if (list[0]) __strlcat(list, sep, kRegTextSize);
    __strlcat(list, item, kRegTextSize);
  }
  auto append = [&](const char* s) { __strlcat(out, s, outSize); };
  if (icsi[0]) {
    append(kIcsiRef);
    append("=\"");
    append(icsi);
    append("\"");
  }
  if (plain[0]) {
    if (out[0]) append(";");
    append(plain);
  }
  if (iari[0]) {
    if (out[0]) append(";");
    append(kIariRef);
    append("=\"");
    append(iari);
    append("\"");
  }
  const int result = (icsi[0] || iari[0]) ? 1 : 0;
  __free(icsi);
  __free(iari);
  __free(plain);

  auto reg = [&](unsigned t) { return IsRegistered(m_EnablerInfo[t].eState); };
  auto atLeast = [&](unsigned t) { return m_EnablerInfo[t].eState >= eIMS_DEV_REG_REGISTERED; };
  unsigned caps = 0;
  if (reg(0)) caps |= 0x3;
  if (flag == 1) {
    if (reg(1)) caps |= 0x4;
    if (reg(2)) caps |= 0x8;
    if (reg(3)) caps |= 0x40;
  } else if (reg(2)) {
    caps |= 0x8;
  }
  if (atLeast(4)) caps |= 0x200;
  if (atLeast(5)) caps |= 0x400;
  if (atLeast(6)) caps |= 0x10;
  if (atLeast(7)) caps |= 0x20;
  if (atLeast(8)) caps |= 0x100;
  if (result && capabilities) *capabilities = caps;
  return result;
}
