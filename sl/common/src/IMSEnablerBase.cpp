/*
 * Drives a manager's service state from device events. IMS_EventHandler passes low power mode and
 * registration changes to two handlers, which call DoRegInit and DoUnRegCleanup and record the
 * outcome in m_eIMSEnablerState. Low power mode leaves the final cleanup to a grace timer, while a
 * lost registration runs it at once. Both paths end in imsEnablerUnRegDoFinalCleanup, which
 * reports the service closed and returns to the initialised state once DoForceCleanup answers 1.
 */
#include "IMSEnablerBase.h"

#include <string.h>

#include "IMSConfigMgrIf.h"
#include "IMSDevEvent.h"
#include "IMSDeviceIf.h"
#include "IMSMemTrack.h"
#include "MafTimer.h"
#include "vanplat.h"

#define ENABLER_LOG(level, ...) \
  zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

IMSEnablerBase::IMSEnablerBase()
    : m_pDevice(IMSDeviceIf::GetInstance()), m_pConfigMgr(IMSConfigMgrIf::GetInstance()) {
  if (!m_pDevice || !m_pConfigMgr) {
    ENABLER_LOG(ZU_LOG_ALERT, "<EnablerBaseMgr> Failed to Create Device OR ConfigMgr Singleton object");
    return;
  }
  m_pDevice->IMSDevAddListener(this);
  m_eIMSEnablerState = eIMS_ENABLER_STATE_CREATED;
}

IMSEnablerBase::IMSEnablerBase(const char* featureTag)
    : m_pDevice(IMSDeviceIf::GetInstance()), m_pConfigMgr(IMSConfigMgrIf::GetInstance()) {
  if (!m_pDevice || !m_pConfigMgr) {
    ENABLER_LOG(ZU_LOG_ALERT, "<RCS ALERT> Failed to Create Device OR ConfigMgr Singleton object");
    return;
  }
  if (featureTag) {
    // One byte more for the terminator: a tag of 4 characters takes 5 bytes.
    size_t n = strlen(featureTag) + 1;
    m_pFeatureTag = static_cast<char*>(__malloc(n));
    if (m_pFeatureTag) {
      memset(m_pFeatureTag, 0, n);
      __strlcpy(m_pFeatureTag, featureTag, n);
    }
  }
  // A missing tag is not fatal: the state still becomes created, and the later service updates are
  // skipped.
  if (!m_pFeatureTag) ENABLER_LOG(ZU_LOG_NORMAL, "<EnablerBaseMgr> EnablerBase m_pFeatureTag is NULL");
  m_eIMSEnablerState = eIMS_ENABLER_STATE_CREATED;
}

IMSEnablerBase::~IMSEnablerBase() {
  // The timer's callback data is this object, so the timer is stopped and deleted before the rest
  // is torn down.
  if (m_pUnRegCleanupTimer) {
    if (m_pUnRegCleanupTimer->IsRunning()) m_pUnRegCleanupTimer->StopTimer();
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pUnRegCleanupTimer);
    m_pUnRegCleanupTimer = nullptr;
  }
  __free(m_pFeatureTag);
  m_pFeatureTag = nullptr;
  if (m_pDevice) m_pDevice->IMSDevRemoveListener(this);
}

void* IMSEnablerBase::GetSessionObjectBySessionHandle(void*) { return nullptr; }

// The object keeps ownership of the returned text, which may be null and is freed in the
// destructor.
char* IMSEnablerBase::IMS_GetFeatureTagString() {
  if (m_pFeatureTag)
    ENABLER_LOG(ZU_LOG_NORMAL, "<EnablerBaseMgr> feature tag [%s]", m_pFeatureTag);
  else
    ENABLER_LOG(ZU_LOG_NORMAL, "<EnablerBaseMgr> feature tag is NULL");
  return m_pFeatureTag;
}

int IMSEnablerBase::EnablerBaseInit() {
  if (m_eIMSEnablerState == eIMS_ENABLER_STATE_NONE) return 0;
  m_eIMSEnablerState = eIMS_ENABLER_STATE_INITIALISED;
  return 1;
}

void IMSEnablerBase::imsEnablerUnRegDoFinalCleanup(int, unsigned int) {
  // Any answer but 1 leaves the state as it was and the service not reported closed.
  if (DoForceCleanup() != 1) return;
  if (m_pFeatureTag && m_pDevice) m_pDevice->IMSDevUpdateService(m_pFeatureTag, IMSDeviceIf::eSERVICE_CLOSED);
  m_eIMSEnablerState = eIMS_ENABLER_STATE_INITIALISED;
}

void IMSEnablerBase::imsEnablerUnRegCleanupTimer(int timerId, unsigned int unused, void* enabler) {
  if (enabler) static_cast<IMSEnablerBase*>(enabler)->imsEnablerUnRegDoFinalCleanup(timerId, unused);
}

namespace {
// MafTimer hands (module, timer id, data).
void GraceTimerExpired(int module, unsigned timerId, void* enabler) {
  // The order changes here: the timer id goes first and the module second, and the final cleanup
  // ignores both.
  IMSEnablerBase::imsEnablerUnRegCleanupTimer(static_cast<int>(timerId),
                                              static_cast<unsigned>(module), enabler);
}
}  // namespace

void IMSEnablerBase::StopGraceTimer() {
  if (m_pUnRegCleanupTimer && m_pUnRegCleanupTimer->IsRunning()) m_pUnRegCleanupTimer->StopTimer();
}

int IMSEnablerBase::IMS_EventHandler(IMSEvent* event) {
  if (!event) return 0;
  // Events of other types still answer 1; only a null event answers 0.
  if (event->m_EvtType != eIMS_EVT_TYPE_DEVICE) return 1;
  switch (event->m_EvtId) {
    case eIMS_DEVICE_EVT_OPRT_MODE: {
      auto* mode = static_cast<IMS_DEV_OPRT_MODE_DATA*>(event->m_Param);
      if (mode && mode->eNewMode == eIMS_OPRT_MODE_LPM) HandleLowPowerMode();
      break;
    }
    case eIMS_DEVICE_EVT_REG_STATUS:
      HandleRegStatus(event->m_Param);
      break;
    default:
      break;
  }
  return 1;
}

void IMSEnablerBase::HandleLowPowerMode() {
  if (!m_pUnRegCleanupTimer)
    m_pUnRegCleanupTimer = IMS_NEW(TYMEMLOG_CAT_CORE, MafTimer, 0, 0u);
  else
    m_pUnRegCleanupTimer->StopTimer();
  bool graceStarted = false;
  if (m_pUnRegCleanupTimer) {
    m_pUnRegCleanupTimer->SetMafTimerCallBackData(&GraceTimerExpired, this);
    // StartTimer answers 0 on success, so graceStarted stays false both when it fails and when no
    // timer could be allocated.
    graceStarted = m_pUnRegCleanupTimer->StartTimer(kUnRegGraceMs) == 0;
  }
  DoUnRegCleanup();
  m_eIMSEnablerState = eIMS_ENABLER_STATE_UNREG_IN_PROGRESS;
  // Without a running grace timer the final cleanup would never come and the
  // manager would stay half torn down; it is done now instead.
  if (!graceStarted) {
    ENABLER_LOG(ZU_LOG_ALERT, "<EnablerBaseMgr> grace timer not started: final cleanup now");
    imsEnablerUnRegDoFinalCleanup(0, 0);
  }
}

void IMSEnablerBase::HandleRegStatus(void* payload) {
  auto* reg = static_cast<IMS_DEV_REG_STATUS_DATA*>(payload);
  if (!reg) {
    ENABLER_LOG(ZU_LOG_ALERT, "<EnablerBaseMgr> registration status without data");
    return;
  }
  if (reg->eStatus == eIMS_REG_STATUS_REGISTERED) {
    if (m_eIMSEnablerState == eIMS_ENABLER_STATE_SERVICE_AVAILABLE) {
      // Already available: only a re-registration over WLAN in operator
      // mode 3 asks the manager to set up again.
      bool again = reg->bFlag != 0 && m_pConfigMgr && m_pConfigMgr->GetOperationMode() == 3 &&
                   m_pDevice && m_pDevice->IMSDevGetCurrentRat() == eIMS_RAT_WLAN;
      // With bFlag 1, mode 3 and WLAN the setup runs again; in mode 2 it stops here.
      if (!again) return;
    }
    // A grace timer left from low power mode would otherwise expire later and clean up the new
    // registration.
    StopGraceTimer();
    if (DoRegInit() == 1) {
      m_eIMSEnablerState = eIMS_ENABLER_STATE_SERVICE_AVAILABLE;
      if (m_pFeatureTag && m_pDevice) m_pDevice->IMSDevUpdateService(m_pFeatureTag, IMSDeviceIf::eSERVICE_OPEN);
    } else {
      m_eIMSEnablerState = eIMS_ENABLER_STATE_UNREG_IN_PROGRESS;
      ENABLER_LOG(ZU_LOG_ALERT, "<EnablerBaseMgr> eIMS_ENABLER_STATE_UNREG_IN_PROGRESS");
    }
  } else if (reg->eStatus == eIMS_REG_STATUS_NOT_REGISTERED) {
    // A teardown already begun is not repeated; after low power mode the running grace timer still
    // brings the final cleanup.
    if (m_eIMSEnablerState == eIMS_ENABLER_STATE_UNREG_IN_PROGRESS) return;
    StopGraceTimer();
    DoUnRegCleanup();
    // Set before the final cleanup, so the state stays in progress if DoForceCleanup does not
    // answer 1.
    m_eIMSEnablerState = eIMS_ENABLER_STATE_UNREG_IN_PROGRESS;
    imsEnablerUnRegDoFinalCleanup(0, 0);
  }
}
