// Hooks between the modules of libvanplat. Not installed; not for the layers
// above.
#pragma once

#include <cstddef>

#include "vanplat_testkit.h"

namespace vanplat::internal {

// True when the test kit is enabled.
bool KitEnabled();
// True when the kit says this call of op must fail (consumes the arming).
bool KitFailNext(ZuKitOp op);
// Counts one allocation; true when the kit says it must fail.
bool KitAllocationFails();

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
