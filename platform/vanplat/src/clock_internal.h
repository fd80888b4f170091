// The platform clock, shared by the time functions, the timers and the log.
#pragma once

namespace vanplat::internal {

// Monotonic milliseconds; under the virtual clock, milliseconds since the
// virtual start.
unsigned long long MonotonicMs();
// Wall-clock milliseconds since 1970 (virtual under the test kit).
unsigned long long WallMs();
bool ClockIsVirtual();
// Local zone offset in minutes for a wall time (virtual: the kit's zone).
int ZoneMinutesAt(unsigned long long wallMs);

// Test kit: switch to the virtual clock, move it (never backwards).
void UseVirtualClock(unsigned long long startEpochMs, int zoneMinutes);
void SetVirtualMonotonic(unsigned long long ms);

}  // namespace vanplat::internal
