/*
 * Keeps pending alarms ordered by due time under one mutex. The static Start and Stop reach the
 * map through the current instance, while Run, on its own thread, sleeps until the earliest entry
 * and reports expired handles.
 */
#include "HostTimers.h"

#include <vector>

HostTimers* HostTimers::instance_ = nullptr;

HostTimers::HostTimers() : table_{&HostTimers::Start, &HostTimers::Stop} {
  instance_ = this;
  thread_ = std::thread([this] { Run(); });
}

HostTimers::~HostTimers() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
  instance_ = nullptr;
}

int HostTimers::Start(unsigned int durationMs, void* handle, void**) {
  HostTimers* self = instance_;
  if (!self) return 1;
  std::lock_guard lock(self->mu_);
  self->due_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs),
                     handle);
  // Makes Run recompute its deadline; otherwise a 100 ms alarm added during a 500 ms wait would
  // fire 400 ms late.
  self->cv_.notify_all();
  return 0;
}

void HostTimers::Stop(void* handle) {
  HostTimers* self = instance_;
  if (!self) return;
  std::lock_guard lock(self->mu_);
  for (auto it = self->due_.begin(); it != self->due_.end();)
    it = it->second == handle ? self->due_.erase(it) : std::next(it);
}

void HostTimers::Run() {
  std::unique_lock lock(mu_);
  while (!quit_) {
    if (due_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto next = due_.begin()->first;
    if (cv_.wait_until(lock, next) == std::cv_status::timeout || next <= std::chrono::steady_clock::now()) {
      std::vector<void*> fired;
      auto now = std::chrono::steady_clock::now();
      while (!due_.empty() && due_.begin()->first <= now) {
        fired.push_back(due_.begin()->second);
        due_.erase(due_.begin());
      }
      // Start and Stop lock mu_, so a callback that sets or cancels an alarm would deadlock if it
      // were still held.
      lock.unlock();
      for (void* h : fired) KRcsAMTimerExpired(h);
      lock.lock();
    }
  }
}
