/*
 * Supplies the wall clock, the monotonic clock and the zone offset, either from the system or from
 * a virtual clock that is set and advanced by hand. The readers branch on one shared flag: while
 * it is on, wall time is the virtual start plus the virtual monotonic time, so one advance moves
 * both. The C functions take their time from these readers and so follow the switch. A reset hook,
 * registered during static initialisation, goes back to the system clocks.
 */
#include "zu_time.h"

#include <atomic>
#include <ctime>

#include "clock_internal.h"
#include "vanplat_internal.h"

namespace vanplat::internal {
namespace {

std::atomic<bool> g_virtual{false};
std::atomic<unsigned long long> g_virtualStartWall{0};
std::atomic<unsigned long long> g_virtualMono{0};
std::atomic<int> g_virtualZone{0};

// The base is taken once, on the first call, so the result counts milliseconds from that call.
unsigned long long RealMonotonicMs() {
  static const unsigned long long base = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000ull + ts.tv_nsec / 1000000;
  }();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned long long>(ts.tv_sec) * 1000ull + ts.tv_nsec / 1000000 - base;
}

void ResetClock() {
  g_virtual = false;
  g_virtualMono = 0;
}

struct Registrar {
  Registrar() { RegisterResetHook(&ResetClock); }
} g_registrar;

}  // namespace

unsigned long long MonotonicMs() { return g_virtual ? g_virtualMono.load() : RealMonotonicMs(); }

unsigned long long WallMs() {
  if (g_virtual) return g_virtualStartWall + g_virtualMono;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<unsigned long long>(ts.tv_sec) * 1000ull + ts.tv_nsec / 1000000;
}

bool ClockIsVirtual() { return g_virtual; }

int ZoneMinutesAt(unsigned long long wallMs) {
  if (g_virtual) return g_virtualZone;
  time_t secs = static_cast<time_t>(wallMs / 1000);
  tm local{};
  if (!localtime_r(&secs, &local)) return 0;
  return static_cast<int>(local.tm_gmtoff / 60);
}

void UseVirtualClock(unsigned long long startEpochMs, int zoneMinutes) {
  g_virtualStartWall = startEpochMs;
  g_virtualZone = zoneMinutes;
  g_virtualMono = 0;
  // Turned on last, so that a switch from the system clocks never exposes an old start or zone.
  g_virtual = true;
}

void SetVirtualMonotonic(unsigned long long ms) {
  if (ms > g_virtualMono) g_virtualMono = ms;
}

}  // namespace vanplat::internal

using vanplat::internal::WallMs;

extern "C" unsigned long long zuDplGetTimeInMilliSeconds(void) { return WallMs(); }

extern "C" unsigned long long zuDplGetTimeInSeconds(void) { return WallMs() / 1000; }

extern "C" int zuDplGetTimeOfDay(unsigned long long* sec, unsigned* usec) {
  if (!sec || !usec) return 13;
  unsigned long long ms = WallMs();
  *sec = ms / 1000;
  *usec = static_cast<unsigned>((ms % 1000) * 1000);
  return 0;
}

extern "C" int zuDplGetJulianTime(ZuJulianTime* t) {
  if (!t) return 13;
  unsigned long long ms = WallMs();
  int zone = vanplat::internal::ZoneMinutesAt(ms);
  // Shift by the zone and break down as UTC, so the virtual zone and the
  // process zone follow one path.
  time_t local = static_cast<time_t>(ms / 1000) + static_cast<time_t>(zone) * 60;
  tm b{};
  if (!gmtime_r(&local, &b)) return 5;
  // tm counts years from 1900 and months from 0, and both pass unchanged: March 2024 gives 124 and
  // 2.
  t->iYear = b.tm_year;
  t->iMonth = b.tm_mon;
  t->iDay = b.tm_mday;
  t->iHour = b.tm_hour;
  t->iMinute = b.tm_min;
  t->iSecond = b.tm_sec;
  int absZone = zone < 0 ? -zone : zone;
  // A zone of -330 gives sign 0, 5 hours and 30 minutes; a zone of 0 gets sign 1.
  t->iZoneSign = zone >= 0 ? 1 : 0;
  t->iZoneHours = absZone / 60;
  t->iZoneMinutes = absZone % 60;
  return 0;
}

extern "C" unsigned long long zuDplGetMonotonicMilliSeconds(void) {
  return vanplat::internal::MonotonicMs();
}
