// The platform-task side of the sipp tests: RunOnTask; sipp itself is in
// sipp_process.h.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <functional>
#include <optional>
#include <vector>

#include "reserve.h"
#include "sipp_process.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace vanrichtest {

// Runs fn on the platform task and waits until the task is idle again;
// false when it could not be posted or the task did not settle.
inline bool RunOnTask(std::function<void()> fn) {
  auto* held = new std::function<void()>(std::move(fn));
  if (zuDplSwitchToDplContext(
          [](void* p) {
            auto* f = static_cast<std::function<void()>*>(p);
            (*f)();
            delete f;
          },
          held) != 1) {
    delete held;
    return false;
  }
  return zuDplTestWaitIdle(5000) == 0;
}

}  // namespace vanrichtest
