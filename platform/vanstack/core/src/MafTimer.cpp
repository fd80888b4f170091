#include "MafTimer.h"

#include "zu_task.h"

MafTimer::MafTimer(int module, unsigned id) : m_iModule(module), m_uTimerId(id) {}

MafTimer::~MafTimer() {
  if (m_uPlatformTimer) zuDplTimerDestroy(m_uPlatformTimer);
}

void MafTimer::SetMafTimerCallBackData(Callback cb, void* data) {
  m_pCallback = cb;
  m_pData = data;
}

int MafTimer::StartTimer(unsigned ms) {
  if (!zuDplIsInDplContext()) return 1;
  if (!m_uPlatformTimer) m_uPlatformTimer = zuDplTimerCreate(&MafTimer::OnExpiry, this);
  if (!m_uPlatformTimer) return 1;
  return zuDplTimerStart(m_uPlatformTimer, ms) == 0 ? 0 : 1;
}

void MafTimer::StopTimer() {
  if (m_uPlatformTimer && zuDplIsInDplContext()) zuDplTimerStop(m_uPlatformTimer);
}

int MafTimer::IsRunning() {
  return (m_uPlatformTimer && zuDplIsInDplContext()) ? zuDplTimerIsRunning(m_uPlatformTimer) : 0;
}

void MafTimer::TimerEventCallback() {
  if (m_pCallback) m_pCallback(m_iModule, m_uTimerId, m_pData);
}

void MafTimer::OnExpiry(void* self) { static_cast<MafTimer*>(self)->TimerEventCallback(); }
