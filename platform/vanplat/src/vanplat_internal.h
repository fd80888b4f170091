// Hooks between the modules of libvanplat. Not installed; not for the layers
// above.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "vanplat_testkit.h"

namespace vanplat::internal {

// True when the test kit is enabled.
bool KitEnabled();
// True when the kit says this call of op must fail (consumes the arming).
bool KitFailNext(ZuKitOp op);
// Counts one allocation; true when the kit says it must fail.
bool KitAllocationFails();

// Counts one allocation made by the standard containers of a platform
// operation, for zuDplTestAllocationCount.
void CountPlatformAllocation();

// Marks the calling thread as inside a platform operation while it lives, so
// the test kit's allocation failures reach the operation's own allocations
// (see zuDplTestPlatformAllocation). Around a call out of the platform (a
// hook of another module) the mark is lifted with Outside.
class PlatformEntry {
 public:
  PlatformEntry();
  ~PlatformEntry();
  PlatformEntry(const PlatformEntry&) = delete;
  PlatformEntry& operator=(const PlatformEntry&) = delete;
  class Outside {
   public:
    Outside();
    ~Outside();
    Outside(const Outside&) = delete;
    Outside& operator=(const Outside&) = delete;

   private:
    int saved_;
  };
};

// Runs an operation's body inside a PlatformEntry; an allocation that fails
// in it (std::bad_alloc) makes the operation answer its failure value. The
// body leaves the platform's state as it was when it throws.
template <class R, class F>
R Guarded(R failure, F&& body) {
  try {
    PlatformEntry entry;
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    return failure;
  }
}

// A module with process state registers a function that clears it; the kit's
// reset runs them all (after the task has ended).
void RegisterResetHook(void (*hook)());

// Settings as typed reads, for modules of the platform itself. Each returns
// the configured value, else the documented default (fallback when none).
const char* Setting(const char* key);
long long SettingInt(const char* key, long long fallback);
// Whether the file or an override gives key (its default does not count).
bool SettingGiven(const char* key);

// The configured password (empty when none), for the logger's masking.
void PasswordForMasking(char* out, size_t size);

}  // namespace vanplat::internal
