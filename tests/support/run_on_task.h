// Runs a function on the production platform task from a test or benchmark
// thread and waits until it has run.
#pragma once

#include <functional>
#include <future>
#include <utility>

#include "vanplat.h"

namespace testnet {

// False when the task refused the post (fn then never runs).
inline bool RunOnTask(std::function<void()> fn) {
  struct Item {
    std::function<void()> fn;
    std::promise<void> done;
  };
  auto* item = new Item{std::move(fn), {}};
  std::future<void> f = item->done.get_future();
  if (zuDplSwitchToDplContext(
          [](void* p) {
            auto* it = static_cast<Item*>(p);
            it->fn();
            it->done.set_value();
            delete it;
          },
          item) != 1) {
    delete item;
    return false;
  }
  f.wait();
  return true;
}

}  // namespace testnet
