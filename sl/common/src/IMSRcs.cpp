#include "IMSRcs.h"

#include "IMSCdSvcMgrIf.h"
#include "IMSConfigMgrIf.h"
#include "IMSDevEvent.h"
#include "IMSDeviceIf.h"
#include "IMSEnablerBase.h"
#include "IMSFtEnabler.h"
#include "IMSImEnabler.h"
#include "IMSMemTrack.h"
#include "SipListenerStatus.h"
#include "rcs_init.h"
#include "vanplat.h"

#define RCS_ROOT_LOG(level, ...) \
  zuLogModuleEventSimple(level, ZU_MOD_RCS_CORE, __FILE__, __LINE__, __VA_ARGS__)

namespace {

struct TableRow {
  unsigned short capacity;
  unsigned short key;
};

// Capacity and key of each enabler type's table. A manager's sessions carry
// its slot in their handle's low byte, so no table may grow past 256.
constexpr TableRow kTableRows[IMS_RCS_ENABLER_MAX] = {
    {15, 0xF000}, {15, 0x0F00}, {15, 0x00F0}, {15, 0x000F}, {15, 0x1234}, {15, 0x2345},
    {15, 0x3456}, {15, 0x4567}, {15, 0x5678}, {15, 0x6789}, {15, 0x789A}, {15, 0x89AB},
    {15, 0x9ABC}, {15, 0xABCD}, {15, 0xBCD0}, {0, 0},       {0, 0},       {0, 0},
    {0, 0},       {0, 0},       {0, 0},       {0, 0}};

void (*g_presenceRelease)() = nullptr;

bool ValidType(int type) { return type >= 0 && type < IMS_RCS_ENABLER_MAX; }

}  // namespace

IMSRcs* IMSRcs::m_pSelf = nullptr;

IMSRcs* IMSRcs::GetRcsObject() {
  if (!m_pSelf) m_pSelf = IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, new (std::nothrow) IMSRcs());
  return m_pSelf;
}

void IMSRcs::DeleteRcsObject() {
  IMSRcs* self = m_pSelf;
  m_pSelf = nullptr;
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, self);
}

void IMSRcs::IMSRcs_SetPresenceRelease(void (*fn)()) { g_presenceRelease = fn; }

IMSRcs::~IMSRcs() {
  // The device manager outlives the root; it must not post to a deleted one.
  if (m_pDevice) m_pDevice->IMSDevRemoveListener(this);
  m_pDevice = nullptr;
  m_pConfigMgr = nullptr;
  m_pCdSvcMgr = nullptr;
}

void IMSRcs::IMSRcs_StartService(void (*statusListener)(unsigned int)) {
  m_pStatusListener = statusListener;
  m_bIsInitialized = 0;

  if (zuDplNetInitialize() != 0) {
    RCS_ROOT_LOG(ZU_LOG_ALERT, "<RCS>Calling zuDplNetInitialize: IMSRcs[%x] ",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    return;
  }

  // A host whose SIP address cannot be bound would look started and then
  // see every request time out; its start fails instead.
  if (zuSipOpenListener() != 1) {
    RCS_ROOT_LOG(ZU_LOG_FATAL, "<RCS ALERT> the SIP listener cannot be opened; the start fails");
    if (m_pStatusListener) m_pStatusListener(0);
    return;
  }

  uint32_t result = 0;
  m_pConfigMgr = IMSConfigMgrIf::GetInstance();
  m_pDevice = IMSDeviceIf::GetInstance();
  if (!m_pConfigMgr || !m_pDevice) {
    RCS_ROOT_LOG(ZU_LOG_ALERT, "<RCS ALERT>Failed to Create Device OR ConfigMgr Singleton object");
  } else {
    m_pCdSvcMgr = nullptr;
    for (int t = 0; t < IMS_RCS_ENABLER_MAX; ++t) {
      if (!m_EnablerHandleList[t].InxList_Init(kTableRows[t].key, kTableRows[t].capacity)) {
        RCS_ROOT_LOG(ZU_LOG_ALERT, "<RCS>Failed to Init m_EnablerHandleList[%d]", t);
        break;
      }
    }
    m_pConfigMgr->Initialize();
    m_pDevice->IMSDevInitialize();
    m_pDevice->IMSDevAddListener(this);

    // Capability discovery is the one manager made at start; without it the
    // host can still create the service later, which retries.
    m_pCdSvcMgr = IMSCdSvcMgrIf::GetInstance();
    if (!m_pCdSvcMgr) {
      RCS_ROOT_LOG(ZU_LOG_ALERT, "<RCS ALERT> capability-discovery manager not available");
    } else if (m_pCdSvcMgr->RcsCdEnablerInit() == 1) {
      unsigned short index = 0;
      if (m_EnablerHandleList[IMS_RCS_CD].InxList_CreateHandle(m_pCdSvcMgr, &index))
        m_pCdSvcMgr->SetEnablerInstanceIndex(static_cast<unsigned char>(index));
    } else {
      RCS_ROOT_LOG(ZU_LOG_ALERT, "<RCS ALERT> Failed to Initialize the CD Service");
      m_pCdSvcMgr = nullptr;
    }
    result = 1;
  }

  m_bIsInitialized = result;
  RCS_ROOT_LOG(ZU_LOG_NORMAL, "<RCS> IMSRcs_StartService: result [%u]", result);
  if (m_pStatusListener) m_pStatusListener(m_bIsInitialized);
}

void IMSRcs::IMSRcs_StopService() {
  RCS_ROOT_LOG(ZU_LOG_NORMAL, "<RCS> IMSRcs_StopService");
  for (int t = 0; t < IMS_RCS_ENABLER_MAX; ++t) {
    if (t != IMS_RCS_IM && t != IMS_RCS_IS && t != IMS_RCS_FT && t != IMS_RCS_SM) continue;
    IMSHandleInxListMgr& table = m_EnablerHandleList[t];
    for (unsigned short i = 0; i < table.InxList_GetCapacity(); ++i) {
      void* obj = table.InxList_GetObjectByIndex(i);
      if (!obj) continue;
      // No slot may keep pointing at a deleted manager.
      while (table.InxList_RemoveItemByObject(obj)) {
      }
      switch (t) {
        case IMS_RCS_IM:
          IMS_TrackDelete(TYMEMLOG_CAT_CORE, static_cast<IMSImEnabler*>(obj));
          break;
        case IMS_RCS_FT:
          IMS_TrackDelete(TYMEMLOG_CAT_CORE, static_cast<IMSFtEnabler*>(obj));
          break;
        case IMS_RCS_IS:
          IMS_TrackDelete(TYMEMLOG_CAT_IS, static_cast<IMSEnablerBase*>(obj));
          break;
        default:
          IMS_TrackDelete(TYMEMLOG_CAT_CORE, static_cast<IMSEnablerBase*>(obj));
          break;
      }
    }
  }
  if (g_presenceRelease)
    g_presenceRelease();
  else
    RCS_ROOT_LOG(ZU_LOG_NORMAL, "<RCS> presence enabler not available: nothing to release");
}

void* IMSRcs::IMSRcs_GetObject(int type, void* handle) const {
  if (!ValidType(type)) return nullptr;
  return m_EnablerHandleList[type].InxList_GetObject(handle);
}

void* IMSRcs::IMSRcs_GetServiceObjectBySessionHandle(int type, void* sessionHandle) const {
  if (!ValidType(type)) return nullptr;
  auto slot = static_cast<unsigned short>(reinterpret_cast<uintptr_t>(sessionHandle) & 0xFF);
  return m_EnablerHandleList[type].InxList_GetObjectByIndex(slot);
}

IMSHandleInxListMgr* IMSRcs::IMSRcs_GetHandleList(int type) {
  return ValidType(type) ? &m_EnablerHandleList[type] : nullptr;
}

int IMSRcs::IMS_EventHandler(IMSEvent* event) {
  if (!event) return 0;
  if (event->m_EvtType != eIMS_EVT_TYPE_DEVICE || event->m_EvtId != eIMS_DEVICE_EVT_DATAD_STATUS ||
      !event->m_Param)
    return 1;
  switch (*static_cast<const uint32_t*>(event->m_Param)) {
    case eIMS_DATAD_SERVICE_READY:
      RcsInit::RcsInit_StatusListener(3);
      break;
    case eIMS_DATAD_SERVICE_CLOSED:
      RcsInit::RcsInit_StatusListener(2);
      break;
    default:
      break;
  }
  return 1;
}
