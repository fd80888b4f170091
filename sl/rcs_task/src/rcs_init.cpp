#include "rcs_init.h"

#include "rcs_task.h"
#include "vanplat.h"

namespace {
std::mutex g_initMutex;
std::atomic<RcsInit*> g_init{nullptr};
}  // namespace

RcsTimerDataList::RcsTimerDataList()
    // Differs from one start-up object to the next, as handles of an old
    // object must not match a new one's.
    : m_uHandleCounter(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))) {}

RcsTimerDataList::~RcsTimerDataList() { DeleteList(); }

int RcsTimerDataList::FreeNodeData(void* item) {
  tymemlog_remove(TYMEMLOG_CAT_CORE, item);
  __free(item);
  return 1;
}

void* RcsTimerDataList::NextHandle() {
  if (m_uHandleCounter == 0) ++m_uHandleCounter;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(m_uHandleCounter++));
}

RcsTimerData* RcsTimerDataList::Find(void* handle) {
  for (void* p = IteratorFirst(); p; p = IteratorMoveNext()) {
    auto* t = static_cast<RcsTimerData*>(p);
    if (t->pHandle == handle) return t;
  }
  return nullptr;
}

RcsInit::RcsInit() = default;

RcsInit::~RcsInit() {
  RcsInit* self = this;
  g_init.compare_exchange_strong(self, nullptr);
}

RcsInit* RcsInit::GetRcsInitObject() {
  if (RcsInit* p = g_init.load()) return p;
  std::lock_guard lock(g_initMutex);
  if (RcsInit* p = g_init.load()) return p;
  auto* p = new RcsInit;
  g_init.store(p);
  return p;
}

RcsInit* RcsInit::PeekRcsInitObject() { return g_init.load(); }

void RcsInit::DeleteRcsInitObject() {
  std::lock_guard lock(g_initMutex);
  delete g_init.exchange(nullptr);
}

void RcsInit::RcsInit_StartService(void (*statusListener)(unsigned int)) {
  m_pStatusListener = statusListener;
  m_eRcsSrvStatus = RCS_STATUS_INITIAL;
  zuDplInitTaskInfo(0, 2);
  int rc = zuDplInitialize(this);
  if (rc != 0) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS, __FILE__, __LINE__,
                           "<RcsInit> RcsInit_StartService: zuDplInitialize Failed %x", rc);
    // No task will ever run the start: the host hears at once that it
    // failed, instead of waiting for a status that never comes.
    if (statusListener) statusListener(RCS_STATUS_INITIAL);
  }
}

void RcsInit::RCSInit_SetTimerFn(const JNI_AM_TIMER_ST* fns) {
  m_pStartTimer = fns ? fns->pStartTimer : nullptr;
  m_pStopTimer = fns ? fns->pStopTimer : nullptr;
}

void RcsInit::InitServiceModules(int param) {
  if (param != 0) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS, __FILE__, __LINE__,
                           "<RCS ALERT>InitServiceModules CB Fired, but the iParam is NON-ZERO [%d]",
                           param);
    return;
  }
  m_eRcsSrvStatus = RCS_STATUS_TASK_UP;
  RcsEvtData* r = RcsAllocRecord(RCSEVT_INIT_RCS);
  if (!r) return;
  RCS_EVT_WORD(r, 3) = reinterpret_cast<uintptr_t>(m_pStatusListener.load());
  RCS_EVT_WORD(r, 4) = 0;
  if (!RcsPostAsync(r)) __free(r);
}

void RcsInit::RcsInit_StopService() {
  RcsEvtData* r = RcsAllocRecord(RCSEVT_STOP_RCS);
  if (!r) return;
  RCS_EVT_WORD(r, 3) = 0;
  RcsRunSync(r, "RCS");
  __free(r);
}

void RcsInit::RcsInit_FireStatusListener() {
  if (auto cb = m_pStatusListener.load()) cb(m_eRcsSrvStatus.load());
}

void RcsInit::RcsInit_StatusListener(unsigned int status) {
  RcsInit* p = PeekRcsInitObject();
  if (!p) return;
  p->RcsInit_SetServiceStartedState(status);
  p->RcsInit_FireStatusListener();
}

void* RcsInit::RcsInit_StartAmTimer(unsigned int duration, void* userData,
                                    void (*callback)(void*, void*)) {
  auto* t = static_cast<RcsTimerData*>(__malloc(sizeof(RcsTimerData)));
  if (!t) return nullptr;
  tymemlog_add(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, t, sizeof *t);
  t->pCallback = callback;
  t->pUserData = userData;
  t->pHostSlot = nullptr;
  void* handle;
  {
    std::lock_guard lock(m_TimerMutex);
    t->pHandle = handle = m_TimerList.NextHandle();
    if (!m_TimerList.Append(t)) {
      m_TimerList.FreeNodeData(t);
      return nullptr;
    }
  }
  if (auto start = m_pStartTimer.load()) start(duration, handle, &t->pHostSlot);
  return handle;
}

void RcsInit::RcsInit_StopAmTimer(void* handle) {
  if (!handle) return;
  if (auto stop = m_pStopTimer.load()) stop(handle);
  FreeAmHandle(handle);
}

void RcsInit::RcsAmTimerCallback(void* handle) {
  if (!handle) return;
  void (*cb)(void*, void*) = nullptr;
  void* userData = nullptr;
  {
    std::lock_guard lock(m_TimerMutex);
    RcsTimerData* t = m_TimerList.Find(handle);
    if (!t) return;  // stopped or already expired: fires at most once
    cb = t->pCallback;
    userData = t->pUserData;
  }
  // The node goes before the callback runs, so a callback that starts or
  // stops timers finds a consistent list.
  FreeAmHandle(handle);
  if (cb) cb(handle, userData);
}

void RcsInit::FreeAmHandle(void* handle) {
  if (!handle) return;
  std::lock_guard lock(m_TimerMutex);
  RcsTimerData* t = m_TimerList.Find(handle);
  if (!t) return;
  m_TimerList.Remove(t);
  m_TimerList.FreeNodeData(t);
}
