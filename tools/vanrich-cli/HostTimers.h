#pragma once

// The host's alarm timers: the library asks for an alarm under a handle and
// learns of its expiry through KRcsAMTimerExpired. One thread of the host
// program keeps the alarms, as a host application's alarm service would.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "KRCSAPI.h"

class HostTimers {
 public:
  HostTimers();
  ~HostTimers();
  HostTimers(const HostTimers&) = delete;
  HostTimers& operator=(const HostTimers&) = delete;

  // The function table handed to KRcsStartRCSService.
  JNI_AM_TIMER_ST* Table() { return &table_; }

 private:
  static int Start(unsigned int durationMs, void* handle, void** slot);
  static void Stop(void* handle);
  void Run();

  static HostTimers* instance_;
  JNI_AM_TIMER_ST table_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, void*> due_;
  bool quit_ = false;
  std::thread thread_;
};
