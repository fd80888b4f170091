// The test kit: switches for tests, all refused until zuDplTestEnable().
#include "vanplat_testkit.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "clock_internal.h"
#include "log_internal.h"
#include "settings_internal.h"
#include "task_internal.h"
#include "vanplat_internal.h"
#include "zu_callctrl_internal.h"
#include "zu_dcm_internal.h"
#include "zu_nv_internal.h"

namespace vanplat::internal {
namespace {

std::atomic<bool> g_enabled{false};
std::atomic<int> g_failAllocation{0};
std::mutex g_failMutex;
std::array<int, ZU_KIT_OP_COUNT> g_failNext{};

std::vector<void (*)()>& ResetHooks() {
  static auto* hooks = new std::vector<void (*)()>;
  return *hooks;
}

}  // namespace

bool KitEnabled() { return g_enabled.load(); }

bool KitAllocationFails() {
  if (!g_enabled.load(std::memory_order_relaxed)) return false;
  int n = g_failAllocation.load();
  while (n > 0) {
    if (g_failAllocation.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

bool KitFailNext(ZuKitOp op) {
  if (!g_enabled || op < 0 || op >= ZU_KIT_OP_COUNT) return false;
  std::lock_guard lock(g_failMutex);
  int& n = g_failNext[op];
  if (n <= 0) return false;
  return --n == 0;
}

namespace {
thread_local int t_entryDepth = 0;
}  // namespace

PlatformEntry::PlatformEntry() { ++t_entryDepth; }
PlatformEntry::~PlatformEntry() { --t_entryDepth; }
PlatformEntry::Outside::Outside() : saved_(t_entryDepth) { t_entryDepth = 0; }
PlatformEntry::Outside::~Outside() { t_entryDepth = saved_; }

void RegisterResetHook(void (*hook)()) { ResetHooks().push_back(hook); }

int AssertCount();
long LiveBlocks();
long AllocationCount();

}  // namespace vanplat::internal

using namespace vanplat::internal;

#define KIT_GUARD() \
  do {              \
    if (!KitEnabled()) return -1; \
  } while (0)

extern "C" int zuDplTestEnable(void) {
  g_enabled = true;
  return 0;
}

extern "C" int zuDplTestSetManualLoop(int on) {
  KIT_GUARD();
  TaskSetManual(on != 0, std::this_thread::get_id());
  return 0;
}

extern "C" int zuDplTestRunOne(void) {
  KIT_GUARD();
  return TaskRunOne();
}

extern "C" int zuDplTestRunUntilIdle(int max) {
  KIT_GUARD();
  int ran = 0;
  while (ran < max && TaskRunOne()) ++ran;
  return ran;
}

extern "C" int zuDplTestWaitIdle(int realMs) {
  KIT_GUARD();
  return TaskWaitIdle(realMs);
}

extern "C" int zuDplTestUseVirtualClock(unsigned long long startEpochMs, int zoneMinutes) {
  KIT_GUARD();
  UseVirtualClock(startEpochMs ? startEpochMs : 1704067200000ull, zoneMinutes);
  return 0;
}

extern "C" int zuDplTestAdvanceClock(unsigned long long ms) {
  KIT_GUARD();
  if (!ClockIsVirtual()) return -1;
  TaskAdvanceClock(ms);
  return 0;
}

extern "C" int zuDplTestRefuseNextPosts(int n) {
  KIT_GUARD();
  TaskRefuseNextPosts(n);
  return 0;
}

extern "C" int zuDplTestDroppedItems(void) {
  KIT_GUARD();
  return TaskDroppedItems();
}

extern "C" int zuDplTestFailAllocation(int n) {
  KIT_GUARD();
  g_failAllocation = n < 0 ? 0 : n;
  return 0;
}

extern "C" int zuDplTestPlatformAllocation(void) {
  using namespace vanplat::internal;
  if (t_entryDepth == 0 || !KitEnabled()) return 0;
  CountPlatformAllocation();
  return KitAllocationFails() ? -1 : 1;
}

extern "C" long zuDplTestLiveBlocks(void) {
  KIT_GUARD();
  return LiveBlocks();
}

extern "C" long zuDplTestAllocationCount(void) {
  KIT_GUARD();
  return AllocationCount();
}

extern "C" int zuDplTestFailNext(ZuKitOp op, int n) {
  KIT_GUARD();
  if (op < 0 || op >= ZU_KIT_OP_COUNT) return -1;
  std::lock_guard lock(g_failMutex);
  g_failNext[op] = n < 0 ? 0 : n;
  return 0;
}

extern "C" int zuDplTestSetExitHook(void (*hook)(int status)) {
  KIT_GUARD();
  TaskSetExitHook(hook);
  return 0;
}

extern "C" int zuDplTestLastExitStatus(void) {
  KIT_GUARD();
  return TaskLastExitStatus();
}

extern "C" int zuDplTestSetSetting(const char* key, const char* value) {
  KIT_GUARD();
  if (!key) return -1;
  SetSettingOverride(key, value);
  return 0;
}

extern "C" int zuDplTestCaptureLog(int on) {
  KIT_GUARD();
  LogCapture(on != 0);
  return 0;
}

extern "C" const char* zuDplTestLogLine(int i) {
  if (!KitEnabled()) return nullptr;
  return LogCapturedLine(i);
}

extern "C" int zuDplTestLogLineCount(void) {
  KIT_GUARD();
  return LogCapturedCount();
}

extern "C" int zuDplTestLogFind(const char* text) {
  KIT_GUARD();
  return LogFind(text);
}

extern "C" int zuDplTestAssertCount(void) {
  KIT_GUARD();
  return AssertCount();
}

extern "C" int zuDplTestRegisterResetHook(void (*hook)(void)) {
  if (!hook) return -1;
  RegisterResetHook(hook);
  return 0;
}

extern "C" int zuDplTestIsEnabled(void) { return KitEnabled() ? 1 : 0; }

extern "C" int zuDplTestReset(void) {
  KIT_GUARD();
  TaskReset();
  g_failAllocation = 0;
  {
    std::lock_guard lock(g_failMutex);
    g_failNext.fill(0);
  }
  for (auto hook : ResetHooks()) hook();
  LogConfigure();
  return 0;
}

extern "C" int zuDplTestDcmSetOutcome(int side, int outcome) {
  KIT_GUARD();
  return DcmSetOutcome(side, outcome);
}

extern "C" int zuDplTestDcmProfileMessage(int side, int msg) {
  KIT_GUARD();
  return DcmProfileMessage(side, msg);
}

extern "C" int zuDplTestDcmSysMessage(int msg, const void* info) {
  KIT_GUARD();
  return DcmSysMessage(msg, info);
}

extern "C" int zuDplTestDcmSetRat(unsigned rat) {
  KIT_GUARD();
  return DcmSetRat(rat);
}

extern "C" int zuDplTestDcmSetRatMask(unsigned mask) {
  KIT_GUARD();
  return DcmSetRatMask(mask);
}

extern "C" int zuDplTestDcmSetVoPS(unsigned vops) {
  KIT_GUARD();
  return DcmSetVoPS(vops);
}

extern "C" int zuDplTestSetLocalAddress(int side, const char* text) {
  KIT_GUARD();
  return DcmSetLocalAddress(side, text);
}

extern "C" int zuDplTestCallCtrlEvent(int type, const ZuCallCtrlCbData* data) {
  KIT_GUARD();
  return CallCtrlRaise(type, data);
}

extern "C" int zuDplTestCallCtrlAcks(int i, int* type, unsigned* token) {
  KIT_GUARD();
  return CallCtrlAck(i, type, token);
}

extern "C" int zuDplTestNvChanged(eZu_ims_Config_items item) {
  KIT_GUARD();
  return NvItemChanged(static_cast<unsigned>(item));
}
