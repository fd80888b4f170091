#include "IMSDevEvent.h"

#include <string.h>

#include "IMSEventBase.h"
#include "IMSMemTrack.h"
#include "vanplat.h"

namespace {

template <typename T>
T* NewPayload() {
  auto* p = static_cast<T*>(__malloc(sizeof(T)));
  if (p) memset(p, 0, sizeof(T));
  return p;
}

// A fresh payload for the event of evt; false when no memory was left.
bool CopyPayload(const IMS_DEVICE_EVT& evt, void** out) {
  *out = nullptr;
  if (!evt.pData) return true;  // the handlers treat a missing payload as no news
  switch (evt.eEvtId) {
    case eIMS_DEVICE_EVT_RAT_CHANGE: {
      auto* p = NewPayload<IMS_DEV_RAT_CHANGE_DATA>();
      if (!p) return false;
      *p = *static_cast<const IMS_DEV_RAT_CHANGE_DATA*>(evt.pData);
      *out = p;
      return true;
    }
    case eIMS_DEVICE_EVT_OPRT_MODE: {
      auto* p = NewPayload<IMS_DEV_OPRT_MODE_DATA>();
      if (!p) return false;
      *p = *static_cast<const IMS_DEV_OPRT_MODE_DATA*>(evt.pData);
      *out = p;
      return true;
    }
    case eIMS_DEVICE_EVT_CALL_CTRL: {
      const auto* in = static_cast<const IMS_DEV_CALL_CTRL_DATA*>(evt.pData);
      auto* p = NewPayload<IMS_DEV_CALL_CTRL_DATA>();
      if (!p) return false;
      p->eCallbackType = in->eCallbackType;
      if (in->pCallCtrlData) {
        p->pCallCtrlData = __malloc(IMSDevEvent::kCallCtrlDataSize);
        if (p->pCallCtrlData)
          memcpy(p->pCallCtrlData, in->pCallCtrlData, IMSDevEvent::kCallCtrlDataSize);
      }
      *out = p;
      return true;
    }
    case eIMS_DEVICE_EVT_REG_STATUS: {
      const auto* in = static_cast<const IMS_DEV_REG_STATUS_DATA*>(evt.pData);
      auto* p = NewPayload<IMS_DEV_REG_STATUS_DATA>();
      if (!p) return false;
      p->eStatus = in->eStatus;
      p->bFlag = in->bFlag;
      if (in->pFeatureTags && in->pFeatureTags[0]) {
        // Without the tags the listener would take a registration for none.
        p->pFeatureTags = __strdup(in->pFeatureTags);
        if (!p->pFeatureTags) {
          __free(p);
          return false;
        }
      }
      *out = p;
      return true;
    }
    default: {
      auto* p = NewPayload<uint32_t>();
      if (!p) return false;
      *p = *static_cast<const uint32_t*>(evt.pData);
      *out = p;
      return true;
    }
  }
}

}  // namespace

IMSDevEvent* IMSDevEvent::Create(const IMS_DEVICE_EVT& evt) {
  if (evt.eEvtId < eIMS_DEVICE_EVT_RAT_CHANGE || evt.eEvtId > eIMS_DEVICE_EVT_CARD_STATUS)
    return nullptr;
  void* payload = nullptr;
  if (!CopyPayload(evt, &payload)) return nullptr;
  auto* ev = IMS_NEW(TYMEMLOG_CAT_CORE, IMSDevEvent, eIMS_EVT_TYPE_DEVICE, evt.eEvtId, payload);
  if (!ev) {
    // Freed the way the event would have freed it.
    IMSDevEvent tmp(eIMS_EVT_TYPE_DEVICE, evt.eEvtId, payload);
  }
  return ev;
}

int IMSDevEvent::PostTo(IMSEventBase* listener, const IMS_DEVICE_EVT& evt) {
  if (!listener) return 0;
  IMSDevEvent* ev = Create(evt);
  if (!ev) return 0;
  return IMSEventBase::IMS_PostEvent(listener, ev);
}

IMSDevEvent::~IMSDevEvent() {
  switch (m_EvtId) {
    case 0:
      break;
    case eIMS_DEVICE_EVT_CALL_CTRL:
      if (auto* p = static_cast<IMS_DEV_CALL_CTRL_DATA*>(m_Param)) __free(p->pCallCtrlData);
      __free(m_Param);
      break;
    case eIMS_DEVICE_EVT_REG_STATUS:
      if (auto* p = static_cast<IMS_DEV_REG_STATUS_DATA*>(m_Param)) __free(p->pFeatureTags);
      __free(m_Param);
      break;
    case eIMS_DEVICE_EVT_RAT_CHANGE:
    case eIMS_DEVICE_EVT_OPRT_MODE:
    case eIMS_DEVICE_EVT_SETTING_CHANGE:
    case eIMS_DEVICE_EVT_DOMAIN_SEL_INFO:
    case eIMS_DEVICE_EVT_DATAD_STATUS:
    case eIMS_DEVICE_EVT_CARD_STATUS:
      __free(m_Param);
      break;
    default:
      zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS, __FILE__, __LINE__,
                             "<RCS ALERT> IMSDevEvent| unknown handled event check if something "
                             "needs to be deleted for m_EvtId: [%d]",
                             static_cast<int>(m_EvtId));
      break;
  }
  m_Param = nullptr;
}
