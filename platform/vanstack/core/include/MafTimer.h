#pragma once

// A one-shot timer on the task, on the platform clock (virtual in tests).
// Task-only. The timer is not running while its expiry runs, so the
// callback may restart it, stop it, or delete its owner.
class MafTimer {
 public:
  typedef void (*Callback)(int module, unsigned timerId, void* data);

  explicit MafTimer(int module = 0, unsigned id = 0);
  virtual ~MafTimer();
  MafTimer(const MafTimer&) = delete;
  MafTimer& operator=(const MafTimer&) = delete;

  void SetMafTimerCallBackData(Callback cb, void* data);
  void SetTimerID(unsigned id) { m_uTimerId = id; }
  unsigned GetTimerID() const { return m_uTimerId; }

  // 0 started (a running timer restarts); non-zero off the task or when the
  // platform timer cannot be made. 0 ms expires on the next pass.
  int StartTimer(unsigned ms);
  void StopTimer();
  int IsRunning();

  // Runs on the task at expiry; the base calls the callback when one is set.
  virtual void TimerEventCallback();

 private:
  static void OnExpiry(void* self);

  int m_iModule;
  unsigned m_uTimerId;
  unsigned m_uPlatformTimer = 0;
  Callback m_pCallback = nullptr;
  void* m_pData = nullptr;
};
