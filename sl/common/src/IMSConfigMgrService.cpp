// The configuration manager's side of the host's configuration service:
// the listener tables and their notifications, the group copy, the
// disposition policy, the user's answer to an offered configuration and the
// delayed registration after a new one.
#include <string.h>

#include "IMSConfigMgr.h"
#include "IMSDeviceIf.h"
#include "IMSRcsConfigMonitor.h"
#include "vanplat.h"

#define CFG_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr unsigned short kFallbackTableKey = 0x0F00;
constexpr unsigned short kTableCapacity = 3000;
constexpr unsigned kSubscribeBudgetMs = 5;
constexpr size_t kVersionBufferSize = 16;

enum ListenerSlot { eSlotRequestSent = 1, eSlotSuccess = 2, eSlotFailure = 3, eSlotSettingsUpdated = 4 };

}  // namespace

IMSDeviceIf* IMSConfigMgr::Device() {
  // Asked afresh each time: the device manager may come and go with the
  // task, and a kept pointer would outlive it.
  m_pDevice = IMSDeviceIf::GetInstance();
  return m_pDevice;
}

void IMSConfigMgr::SetEnablerInstanceIndex(unsigned char index) {
  m_ucEnablerInstanceIndex = index;
  // The key only has to differ between managers; a fresh block's address
  // gives a byte that varies from run to run.
  unsigned short key = kFallbackTableKey;
  if (void* probe = __malloc(1)) {
    const auto low = static_cast<unsigned char>(reinterpret_cast<uintptr_t>(probe) & 0xFFu);
    __free(probe);
    if (low) key = static_cast<unsigned short>(low << 8);
  }
  key = static_cast<unsigned short>(key | index);
  if (!m_HandleList.InxList_Init(key, kTableCapacity))
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::SetEnablerInstanceIndex table not made");
}

int IMSConfigMgr::RcsConfig_SubscribeRcsConfigStatus() {
  if (!m_pIPCHandler) return 0;
  return m_pIPCHandler->SubscribeRcsConfigStatus(kSubscribeBudgetMs);
}

int IMSConfigMgr::RcsConfig_GetVersion(char* version, unsigned int*) {
  if (!version) return KRCS_INVALID_ARGUMENT;
  __strlcpy(version, "1.0", kVersionBufferSize);
  return KRCS_SUCCESS;
}

int IMSConfigMgr::RcsConfig_AddListener(KRCS_CONFIG_SERVICE_LISTENER* table, void* userData) {
  auto* item = static_cast<IMSConfigListenerItem*>(__malloc(sizeof(IMSConfigListenerItem)));
  if (!item) {
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::RcsConfig_AddListener no memory");
    return 0;
  }
  item->pListener = table;
  item->pUserData = userData;
  if (!m_ConfigListenerList.Append(item)) {
    __free(item);
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr::RcsConfig_AddListener append failed");
    return 0;
  }
  return 1;
}

int IMSConfigMgr::RcsConfig_RemoveListener(KRCS_CONFIG_SERVICE_LISTENER* table) {
  for (void* p = m_ConfigListenerList.IteratorFirst(); p; p = m_ConfigListenerList.IteratorMoveNext()) {
    auto* item = static_cast<IMSConfigListenerItem*>(p);
    if (item->pListener != table) continue;
    m_ConfigListenerList.Remove(item);
    __free(item);
    return 1;
  }
  return 0;
}

int IMSConfigMgr::RcsConfig_GetXMLConfigGroupValue(zuAutoConfigParamTypes type, void* buffer, int length) {
  if (!buffer || length <= 0 || !m_pAutoConfigStruct) {
    CFG_LOG(ZU_LOG_ALERT, "IMSConfigMgr::RcsConfig_GetXMLConfigGroupValue | pStructIn,m_pAutoConfigStruct is NULL");
    return KRCS_INVALID_ARGUMENT;
  }
  if (type < eAutoConfigIMS || type > eAutoConfigOTHER) {
    CFG_LOG(ZU_LOG_ALERT, "IMSConfigMgrApi::RcsConfig_GetXMLConfigGroupValue | Unsuppored Type  %d",
            static_cast<int>(type));
    return KRCS_INVALID_ARGUMENT;
  }
  // A buffer shorter than the group is refused, never overrun.
  if (length < IMSConfigMgrApi::Config_GetGroupSize(type)) {
    CFG_LOG(ZU_LOG_ALERT, "IMSConfigMgr::RcsConfig_GetXMLConfigGroupValue | buffer of %d below group %d size",
            length, static_cast<int>(type));
    return KRCS_INVALID_ARGUMENT;
  }
  return m_pAutoConfigStruct->RcsConfig_GetXMLConfigGroupValue(type, buffer, length);
}

int IMSConfigMgr::RcsConfig_SetDispositionConfig(KRCS_DISPOSITION_CONFIG config) {
  m_stDispositionConfig = config;
  return KRCS_SUCCESS;
}

int IMSConfigMgr::RcsConfig_AcceptEvent(unsigned char accepted) {
  if (m_iConfigVersion <= 0 && m_iConfigValidity <= 0) {
    CFG_LOG(ZU_LOG_ALERT, "<IMSConfigMgr> un-provisioned RCS-e Config From Server Version %d Validity %d",
            m_iConfigVersion, m_iConfigValidity);
    return KRCS_SUCCESS;
  }
  if (accepted == 1) {
    if (IMSDeviceIf* device = Device())
      device->IMSDevTriggerRegistration();
    else
      CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> Failed to Create IMSDevice Singleton object");
  } else if (accepted == 0) {
    if (m_pIPCHandler) m_pIPCHandler->UpdateRejectConfigStatus();
    if (m_pAutoConfigStruct) m_pAutoConfigStruct->ClearCachedConfigData();
  }
  return KRCS_SUCCESS;
}

void IMSConfigMgr::RcsConfig_DelayInitialRegisteration() {
  m_bDelayedRegPending = 1;
  if (StartTimer(kDelayedRegistrationMs) != 0)
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr: delayed registration timer not started");
}

void IMSConfigMgr::TimerEventCallback() {
  if (!m_bDelayedRegPending) return;
  m_bDelayedRegPending = 0;
  IMSDeviceIf* device = Device();
  if (!device) {
    CFG_LOG(ZU_LOG_ALERT, "<RCS ALERT> Failed to Create IMSDevice Singleton object");
    return;
  }
  CFG_LOG(ZU_LOG_NORMAL, "<RcsConfigMgr> IMSConfigMgr: delayed registration");
  device->IMSDevTriggerRegistration();
}

void IMSConfigMgr::RcsConfig_FillConfigVersionData() {
  if (!m_pAutoConfigStruct) return;
  const RCS_VERS_CONFIG* vers = m_pAutoConfigStruct->Config_GetVERSSettings();
  m_iConfigVersion = vers->version;
  m_iConfigValidity = vers->validity;
}

void IMSConfigMgr::NotifyAll(int slot, void* record) {
  // The host may add or remove tables from within a callback, so the walk
  // runs over a copy of the entries, and an entry removed meanwhile is not
  // called any more.
  size_t count = 0;
  for (void* p = m_ConfigListenerList.IteratorFirst(); p; p = m_ConfigListenerList.IteratorMoveNext()) ++count;
  if (count == 0) return;
  auto* snapshot = static_cast<IMSConfigListenerItem**>(__malloc(count * sizeof(IMSConfigListenerItem*)));
  if (!snapshot) {
    CFG_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgr: no memory to notify slot %d", slot);
    return;
  }
  size_t n = 0;
  for (void* p = m_ConfigListenerList.IteratorFirst(); p && n < count; p = m_ConfigListenerList.IteratorMoveNext())
    snapshot[n++] = static_cast<IMSConfigListenerItem*>(p);

  for (size_t i = 0; i < n; ++i) {
    bool live = false;
    for (void* p = m_ConfigListenerList.IteratorFirst(); p && !live; p = m_ConfigListenerList.IteratorMoveNext())
      live = p == snapshot[i];
    if (!live) continue;
    KRCS_CONFIG_SERVICE_LISTENER* table = snapshot[i]->pListener;
    void* userData = snapshot[i]->pUserData;
    if (!table) continue;
    switch (slot) {
      case eSlotRequestSent:
        if (table->pRequestSentFn) table->pRequestSentFn(userData);
        break;
      case eSlotSuccess:
        if (table->pSuccessResponseRecdFn)
          table->pSuccessResponseRecdFn(userData, static_cast<KRCS_CONFIG_SUCCESS_MSG*>(record));
        break;
      case eSlotFailure:
        if (table->pFailureResponseRecdFn)
          table->pFailureResponseRecdFn(userData, static_cast<KRCS_CONFIG_FAILURE_MSG*>(record));
        break;
      case eSlotSettingsUpdated:
        if (table->pConfigSettingsUpdatedFn) table->pConfigSettingsUpdatedFn(userData);
        break;
      default:
        break;
    }
  }
  __free(snapshot);
}

int IMSConfigMgr::NotifyListener_RequestSent() {
  NotifyAll(eSlotRequestSent, nullptr);
  return 1;
}

int IMSConfigMgr::NotifyListener_SuccessResponseRecd(KRCS_CONFIG_SUCCESS_MSG* msg) {
  NotifyAll(eSlotSuccess, msg);
  return 1;
}

int IMSConfigMgr::NotifyListener_NoUserMsgInConfig() {
  NotifyAll(eSlotSuccess, nullptr);
  return 1;
}

int IMSConfigMgr::NotifyListener_FailureResponseRecd(KRCS_CONFIG_FAILURE_MSG* msg) {
  NotifyAll(eSlotFailure, msg);
  return 1;
}

int IMSConfigMgr::NotifyListener_ConfigSettingsUpdated() {
  NotifyAll(eSlotSettingsUpdated, nullptr);
  return 1;
}
