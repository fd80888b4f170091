// Posted callbacks that their owner can withdraw while they wait in the
// task's queue. The data connection, call control and NV-change modules
// promise that nothing reaches a callback after a de-registration or a
// delete, queued items included; the task queue itself cannot drop an item,
// so each posted item carries only a sequence number and the call it stands
// for lives here until it runs or its owner withdraws it.
//
// The queued item holds no memory of its own, so an item dropped by the end
// of the task (reset, exit) leaks nothing. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "zu_task.h"

namespace vanplat::internal {

class Deliveries {
 public:
  static Deliveries& Instance() {
    static Deliveries* d = new Deliveries;  // host threads may post until _exit
    return *d;
  }

  // A tag naming one registration, profile or client; never 0, never reused.
  uint64_t NewOwner() {
    std::lock_guard lock(mu_);
    return ++nextOwner_;
  }

  // Queues fn on the task under owner. False when the task refused the post
  // or memory ran out; then nothing is queued.
  bool Post(uint64_t owner, std::function<void()> fn) {
    uint64_t seq;
    {
      std::lock_guard lock(mu_);
      seq = ++nextSeq_;
      try {
        pending_.emplace(seq, Entry{owner, std::move(fn)});
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    if (zuDplSwitchToDplContext(&Run, reinterpret_cast<void*>(static_cast<uintptr_t>(seq))) == 1)
      return true;
    std::lock_guard lock(mu_);
    pending_.erase(seq);
    return false;
  }

  // Withdraws every queued call of owner.
  void Cancel(uint64_t owner) {
    std::lock_guard lock(mu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.owner == owner)
        it = pending_.erase(it);
      else
        ++it;
    }
  }

  // Withdraws everything (the kit's reset, after the task has ended).
  void CancelAll() {
    std::lock_guard lock(mu_);
    pending_.clear();
  }

 private:
  struct Entry {
    uint64_t owner;
    std::function<void()> fn;
  };

  static void Run(void* ptr) {
    Deliveries& d = Instance();
    std::function<void()> fn;
    {
      std::lock_guard lock(d.mu_);
      auto it = d.pending_.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ptr)));
      if (it == d.pending_.end()) return;  // withdrawn while queued
      fn = std::move(it->second.fn);
      d.pending_.erase(it);
    }
    fn();
  }

  std::mutex mu_;
  uint64_t nextOwner_ = 0;
  uint64_t nextSeq_ = 0;
  std::map<uint64_t, Entry> pending_;
};

}  // namespace vanplat::internal
