#pragma once

#include <atomic>
#include <mutex>

#include "IMSList.h"
#include "KRCSAPI.h"
#include "zu_task.h"

// One alarm started through the host's timer functions.
struct RcsTimerData {
  void (*pCallback)(void* handle, void* userData);
  void* pUserData;
  void* pHostSlot;  // written only by the host's start function
  void* pHandle;
};

// The started alarms, and the counter their handles come from.
class RcsTimerDataList : public IMSList {
 public:
  RcsTimerDataList();
  ~RcsTimerDataList() override;
  int FreeNodeData(void* item) override;
  // A handle never used before within the life of this list; never 0.
  void* NextHandle();
  RcsTimerData* Find(void* handle);

 private:
  uint32_t m_uHandleCounter;
};

// The start-up object: what the host passed at start, the service status,
// and the bridge to the host's alarm timers. A process-wide singleton.
class RcsInit : public ZuAppInit {
 public:
  // The singleton, made on first use (also when host threads race).
  static RcsInit* GetRcsInitObject();
  // The singleton or NULL, without making it.
  static RcsInit* PeekRcsInitObject();
  static void DeleteRcsInitObject();

  ~RcsInit() override;

  void RcsInit_StartService(void (*statusListener)(unsigned int));
  void RCSInit_SetTimerFn(const JNI_AM_TIMER_ST* fns);
  // Run by the platform on its new task: posts command 1.
  void InitServiceModules(int param) override;
  // Command 3, synchronously; returns only when the stop did not happen.
  void RcsInit_StopService();

  unsigned int RcsInit_IsServiceStarted() const { return m_eRcsSrvStatus.load(); }
  void RcsInit_SetServiceStartedState(unsigned int status) { m_eRcsSrvStatus.store(status); }
  void RcsInit_FireStatusListener();
  // Records a data-service status and tells the host (used by the root
  // object with 3 and 2).
  static void RcsInit_StatusListener(unsigned int status);
  // The host's status callback (NULL before the start).
  void (*StatusListener() const)(unsigned int) { return m_pStatusListener.load(); }

  void* RcsInit_StartAmTimer(unsigned int duration, void* userData,
                             void (*callback)(void*, void*));
  void RcsInit_StopAmTimer(void* handle);
  // Command 12 on the task: runs the timer's callback once.
  void RcsAmTimerCallback(void* handle);
  void FreeAmHandle(void* handle);

 private:
  RcsInit();

  std::atomic<unsigned int> m_eRcsSrvStatus{0};
  std::atomic<void (*)(unsigned int)> m_pStatusListener{nullptr};
  std::atomic<int (*)(unsigned int, void*, void**)> m_pStartTimer{nullptr};
  std::atomic<void (*)(void*)> m_pStopTimer{nullptr};
  // The timer calls are meant for the task, but a host may call them from
  // its own threads; the list is guarded so that cannot corrupt it.
  std::mutex m_TimerMutex;
  RcsTimerDataList m_TimerList;
};
