#include "vanstack_testkit.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vanplat.h"
#include "vanplat_testkit.h"
#include "vanstack_kit_internal.h"

namespace vanstack::kit {

void RaiseToAll(int kind, int value, const std::string& text, unsigned short code,
                const unsigned* info);

namespace {

// Kinds as RegisterServiceMonitor.cpp numbers them.
enum { kAvailable, kUnavailable, kAvailableWlan, kUnavailableWlan, kStatus, kGeneric, kCard };

struct State {
  std::mutex mu;
  std::map<int, std::vector<unsigned char>> answers;
  std::map<int, bool> unanswered;
  bool clientDisabled = false;
  std::vector<std::pair<std::string, unsigned>> recorded;
};

State& S() {
  static State* s = new State;
  return *s;
}

std::atomic<long> g_udpRead{0};

void ResetKit() {
  g_udpRead = 0;
  State& s = S();
  std::lock_guard lock(s.mu);
  s.answers.clear();
  s.unanswered.clear();
  s.clientDisabled = false;
  s.recorded.clear();
}

struct Registrar {
  Registrar() { zuDplTestRegisterResetHook(&ResetKit); }
} g_registrar;

bool Enabled() { return zuDplTestIsEnabled() == 1; }

}  // namespace

void CountUdpRead() { g_udpRead.fetch_add(1, std::memory_order_relaxed); }

int ConfigAnswer(int request, std::vector<unsigned char>& bytes) {
  if (!Enabled()) return -1;
  State& s = S();
  std::lock_guard lock(s.mu);
  if (s.unanswered.count(request)) return 0;
  auto it = s.answers.find(request);
  if (it == s.answers.end()) return -1;
  bytes = it->second;
  return 1;
}

bool RegistrationClientDisabled() {
  if (!Enabled()) return false;
  State& s = S();
  std::lock_guard lock(s.mu);
  return s.clientDisabled;
}

void Record(const std::string& what, unsigned code) {
  if (!Enabled()) return;
  State& s = S();
  std::lock_guard lock(s.mu);
  s.recorded.emplace_back(what, code);
}

unsigned SettingCardStatus() {
  const char* v = zuDplGetSetting("device.card_status");
  return v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 1u;
}

}  // namespace vanstack::kit

using namespace vanstack::kit;

#define STACK_KIT_GUARD() \
  do {                    \
    if (zuDplTestIsEnabled() != 1) return -1; \
  } while (0)

extern "C" int zuStackTestConfigAnswer(int request, const void* bytes, int length) {
  STACK_KIT_GUARD();
  State& s = S();
  std::lock_guard lock(s.mu);
  s.answers.erase(request);
  s.unanswered.erase(request);
  if (length < 0) {
    s.unanswered[request] = true;
  } else if (bytes && length > 0) {
    auto* b = static_cast<const unsigned char*>(bytes);
    s.answers[request] = std::vector<unsigned char>(b, b + length);
  }
  return 0;
}

extern "C" int zuStackTestDisableRegistrationClient(void) {
  STACK_KIT_GUARD();
  State& s = S();
  std::lock_guard lock(s.mu);
  s.clientDisabled = true;
  return 0;
}

extern "C" int zuStackTestServiceAvailable(int wlan, int status, const char* tags) {
  STACK_KIT_GUARD();
  RaiseToAll(wlan ? kAvailableWlan : kAvailable, status, tags ? tags : "", 0, nullptr);
  return 0;
}

extern "C" int zuStackTestServiceUnAvailable(int wlan, int reason, unsigned short code,
                                             const char* text) {
  STACK_KIT_GUARD();
  RaiseToAll(wlan ? kUnavailableWlan : kUnavailable, reason, text ? text : "", code, nullptr);
  return 0;
}

extern "C" int zuStackTestRegistrationStatus(int status) {
  STACK_KIT_GUARD();
  RaiseToAll(kStatus, status, "", 0, nullptr);
  return 0;
}

extern "C" int zuStackTestGenericRegStatus(int status, const unsigned info[4]) {
  STACK_KIT_GUARD();
  RaiseToAll(kGeneric, status, "", 0, info);
  return 0;
}

extern "C" int zuStackTestCardStatus(int cardStatus) {
  STACK_KIT_GUARD();
  RaiseToAll(kCard, cardStatus, "", 0, nullptr);
  return 0;
}

extern "C" int zuStackTestRecordedCall(int i, char* text, unsigned size, unsigned* code) {
  STACK_KIT_GUARD();
  State& s = S();
  std::lock_guard lock(s.mu);
  if (i < 0 || static_cast<size_t>(i) >= s.recorded.size()) return 0;
  if (text && size) __strlcpy(text, s.recorded[static_cast<size_t>(i)].first.c_str(), size);
  if (code) *code = s.recorded[static_cast<size_t>(i)].second;
  return 1;
}

extern "C" long zuStackTestUdpDatagramsRead(void) {
  STACK_KIT_GUARD();
  return vanstack::kit::g_udpRead.load();
}
