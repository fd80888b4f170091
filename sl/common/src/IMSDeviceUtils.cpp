// The device manager's utilities for sessions and managers: local MSRP
// ports, MSRP session ids, random identifiers and the local date-time text.
#include <stdio.h>
#include <stdlib.h>

#include "IMSDevice.h"
#include "vanplat.h"

#define UTIL_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr unsigned kDefaultPortMin = 30001;
constexpr unsigned kDefaultPortMax = 39999;
constexpr unsigned kDefaultIdLength = 15;
constexpr unsigned kMaxIdLength = 127;
constexpr unsigned kSessionIdRandomLength = 10;
constexpr unsigned kSessionIdSize = 32;  // at most 31 characters
constexpr char kIdPool[] = "abcdefghijklmn123opq45rs67tuv89wxyz0fgh45op89adegiknqruwzbs";
static_assert(sizeof(kIdPool) - 1 == 59, "identifier pool");

unsigned PortSetting(const char* key, unsigned fallback) {
  const char* text = zuDplGetSetting(key);
  if (!text || !*text) return fallback;
  int v = __atoi(text);
  return (v >= 1 && v <= 65535) ? static_cast<unsigned>(v) : fallback;
}

// Another host program on this machine hands out ports from the same range;
// a port it already holds must not be given twice.
bool PortInUse(unsigned port) { return zuDplNetTcpPortInUse(static_cast<unsigned short>(port)) == 1; }

}  // namespace

unsigned int IMSDevice::GetMSRPPort() {
  unsigned low = PortSetting("msrp.port_min", kDefaultPortMin);
  unsigned high = PortSetting("msrp.port_max", kDefaultPortMax);
  if (high < low) high = low;
  const unsigned span = high - low + 1;
  for (unsigned tries = 0; tries < span; ++tries) {
    unsigned next = m_uMsrpPortCounter + 1;
    if (next < low || next > high) next = low;
    m_uMsrpPortCounter = next;
    if (!PortInUse(next)) return next;
    UTIL_LOG(ZU_LOG_NORMAL, "<RcsDeviceMgr> IMSDevice:: MSRP port [%u] in use, skipped", next);
  }
  UTIL_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : every MSRP port of [%u..%u] is in use", low, high);
  return m_uMsrpPortCounter;
}

char* IMSDevice::IMSDevGetUniqueMSRPSessionID() {
  char random[kSessionIdRandomLength + 1];
  IMSDevGenerateRandomId(random, static_cast<short>(kSessionIdRandomLength));
  auto* id = static_cast<char*>(__malloc(kSessionIdSize));
  if (!id) {
    UTIL_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : Mem Alloc Failed");
    return nullptr;
  }
  snprintf(id, kSessionIdSize, "%s-%x", random, m_uMsrpSessionCounter);
  ++m_uMsrpSessionCounter;
  return id;
}

void IMSDevice::IMSDevFreeSessionID(char* id) { __free(id); }

int IMSDevice::IMSDevGenerateRandomId(char* out, short length) {
  if (!out) return 0;
  unsigned n = length <= 0 ? kDefaultIdLength : static_cast<unsigned>(length);
  if (n > kMaxIdLength) n = kMaxIdLength;
  // Drawn from the platform's cryptographic source, without modulo bias.
  for (unsigned i = 0; i < n; ++i) {
    char c = kIdPool[zuDplRandomBelow(sizeof(kIdPool) - 1)];
    while (i == 0 && c >= '0' && c <= '9') c = kIdPool[zuDplRandomBelow(sizeof(kIdPool) - 1)];
    out[i] = c;
  }
  out[n] = '\0';
  return 1;
}

int IMSDevice::IMSDeviceCalculateDateTime(char* out) {
  if (!out) return 0;
  ZuJulianTime t{};
  if (zuDplGetJulianTime(&t) != 0) {
    UTIL_LOG(ZU_LOG_ALERT, "<IMSDevice> CalculateDateTime() Error Generating Time");
    return 0;
  }
  // Each field is bounded to its digits, so the text always fits.
  auto two = [](int v) { return static_cast<unsigned>(abs(v) % 100); };
  snprintf(out, kDateTimeSize, "%d-%02u-%02uT%02u:%02u:%02u%c%02u:%02u", (t.iYear + 1900) % 100000,
           two(t.iMonth + 1), two(t.iDay), two(t.iHour), two(t.iMinute), two(t.iSecond),
           t.iZoneSign == 1 ? '+' : '-', two(t.iZoneHours), two(t.iZoneMinutes));
  return 1;
}
