/*
 * Writes the device's current local time with its zone offset as text, for example
 * "2024-03-07T09:05:02+01:00", into a buffer of the caller. It returns false when there is no
 * buffer or the clock cannot be read.
 */
#include "RcsDateTime.h"

#include "zu_string.h"
#include "zu_time.h"

bool RcsLocalDateTime(char* out, size_t size) {
  ZuJulianTime t;
  if (!out || size == 0 || zuDplGetJulianTime(&t) != 0) return false;
  char num[16];
  // The result lives in the shared num buffer, so it must be appended before the next call. 7
  // gives "07".
  auto two = [&num](int v) -> const char* {
    num[0] = static_cast<char>('0' + (v / 10) % 10);
    num[1] = static_cast<char>('0' + v % 10);
    num[2] = '\0';
    return num;
  };
  out[0] = '\0';
  // The year counts from 1900 and the month from 0, so iYear 124 and iMonth 2 give "2024-03".
  __strlcat(out, __itoaL(t.iYear + 1900L, num, 10, sizeof num) ? num : "", size);
  __strlcat(out, "-", size);
  __strlcat(out, two(t.iMonth + 1), size);
  __strlcat(out, "-", size);
  __strlcat(out, two(t.iDay), size);
  __strlcat(out, "T", size);
  __strlcat(out, two(t.iHour), size);
  __strlcat(out, ":", size);
  __strlcat(out, two(t.iMinute), size);
  __strlcat(out, ":", size);
  __strlcat(out, two(t.iSecond), size);
  __strlcat(out, t.iZoneSign == 1 ? "+" : "-", size);
  __strlcat(out, two(t.iZoneHours), size);
  __strlcat(out, ":", size);
  __strlcat(out, two(t.iZoneMinutes), size);
  return true;
}
