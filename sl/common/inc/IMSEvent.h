#pragma once

#include <stdint.h>

// The one numbering of event types across the library.
enum IMS_EVENT_TYPE : uint32_t {
  eIMS_EVT_TYPE_DEVICE = 1,
  eIMS_EVT_TYPE_CD_SESSION = 4,
  eIMS_EVT_TYPE_IM_SESSION = 5,
  eIMS_EVT_TYPE_IM_SESSION_SELF = 6,
  eIMS_EVT_TYPE_FT_SVC = 7,
  eIMS_EVT_TYPE_FT_SESSION = 8,
  eIMS_EVT_TYPE_IS_SVC = 9,
  eIMS_EVT_TYPE_IS_SESSION = 10,
  eIMS_EVT_TYPE_SM_LARGE_MODE = 13,
  eIMS_EVT_TYPE_MEDIA = 16,
};

// An event record {type, id, payload}. A plain IMSEvent does not own its
// payload; each subclass frees the payload its posters give it, by id, in
// its destructor. Posted events are owned by the platform queue and deleted
// after their handler (see IMSEventBase).
class IMSEvent {
 public:
  IMSEvent(uint32_t type, uint32_t id, void* param) : m_EvtType(type), m_EvtId(id), m_Param(param) {}
  virtual ~IMSEvent();
  IMSEvent(const IMSEvent&) = delete;
  IMSEvent& operator=(const IMSEvent&) = delete;

  uint32_t m_EvtType;
  uint32_t m_EvtId;
  void* m_Param;  // a pointer, or a small value carried in the word
};

// A finished capability-discovery session telling its manager to delete it.
// Id 1 carries a platform block that the event frees.
class IMSCdSessionEvent : public IMSEvent {
 public:
  IMSCdSessionEvent(uint32_t type, uint32_t id, void* param) : IMSEvent(type, id, param) {}
  ~IMSCdSessionEvent() override;
};
