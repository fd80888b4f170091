/*
 * A session event frees its parameter only under id 1.
 */
#include "IMSEvent.h"

#include "vanplat.h"

IMSEvent::~IMSEvent() = default;

IMSCdSessionEvent::~IMSCdSessionEvent() {
  if (m_EvtId == 1 && m_Param) __free(m_Param);
  m_Param = nullptr;
}
