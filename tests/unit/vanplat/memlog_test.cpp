#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "kit_fixture.h"
#include "zu_io.h"
#include "zu_memlog.h"
#include "zu_net.h"
#include "zu_settings.h"
#include "zu_task.h"

// GCC takes the free in the replaced deletes for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The program's allocations go through the kit, so an armed failure reaches
// the standard containers inside platform operations too.
void* operator new(std::size_t n) {
  if (zuDplTestPlatformAllocation() < 0) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (zuDplTestPlatformAllocation() < 0) return nullptr;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

class TrackerTest : public KitTest {};

TEST_F(TrackerTest, BalancesPerCategoryAfterAScenario) {
  int objects[6];
  tymemlog_add(TYMEMLOG_CAT_CD, "cd.cpp", 1, &objects[0], 16);
  tymemlog_add(TYMEMLOG_CAT_CD, "cd.cpp", 2, &objects[1], 16);
  tymemlog_add(TYMEMLOG_CAT_XML, "xml.cpp", 3, &objects[2], 8);
  tymemlog_add(40, "other.cpp", 4, &objects[3], 4);
  tymemlog_add(TYMEMLOG_CAT_CORE, "core.cpp", 5, nullptr, 4);  // ignored
  EXPECT_EQ(2u, tymemlog_outstanding(TYMEMLOG_CAT_CD));
  EXPECT_EQ(1u, tymemlog_outstanding(TYMEMLOG_CAT_XML));
  EXPECT_EQ(1u, tymemlog_outstanding(TYMEMLOG_CAT_OTHER)) << "categories above 31 counted together";
  EXPECT_EQ(0u, tymemlog_outstanding(TYMEMLOG_CAT_CORE));
  EXPECT_EQ(4u, tymemlog_outstanding_total());
  tymemlog_remove(TYMEMLOG_CAT_CD, &objects[1]);
  tymemlog_remove(TYMEMLOG_CAT_CD, &objects[0]);
  tymemlog_remove(TYMEMLOG_CAT_XML, &objects[2]);
  tymemlog_remove(40, &objects[3]);
  tymemlog_remove(TYMEMLOG_CAT_CORE, nullptr);
  EXPECT_EQ(0u, tymemlog_outstanding_total());
  EXPECT_EQ(0u, tymemlog_anomalies());
}

struct Anomaly {
  const char* name;
  void (*run)(int* p);
  unsigned outstandingAfter;
  const char* logged;
};

void PrintTo(const Anomaly& c, std::ostream* os) { *os << c.name; }

class TrackerAnomalies : public TrackerTest, public ::testing::WithParamInterface<Anomaly> {};

TEST_P(TrackerAnomalies, AreCountedAndLogged) {
  zuDplTestCaptureLog(1);
  int object = 0;
  GetParam().run(&object);
  EXPECT_EQ(1u, tymemlog_anomalies());
  EXPECT_EQ(GetParam().outstandingAfter, tymemlog_outstanding_total());
  int line = zuDplTestLogFind(GetParam().logged);
  ASSERT_GE(line, 0);
  EXPECT_EQ(0, std::string(zuDplTestLogLine(line)).rfind("L4 ", 0));
}

INSTANTIATE_TEST_SUITE_P(
    Tracker, TrackerAnomalies,
    ::testing::Values(
        Anomaly{"DoubleAdd",
                [](int* p) {
                  tymemlog_add(10, "a.cpp", 1, p, 4);
                  tymemlog_add(10, "a.cpp", 2, p, 4);
                },
                1, "added twice"},
        Anomaly{"UnknownRemove", [](int* p) { tymemlog_remove(10, p); }, 0, "unknown pointer"},
        Anomaly{"OtherCategory",
                [](int* p) {
                  tymemlog_add(10, "a.cpp", 1, p, 4);
                  tymemlog_remove(11, p);
                },
                0, "removed under category 11, added under 10"}),
    [](const auto& tp) { return std::string(tp.param.name); });

int g_exit = 0;

TEST_F(TrackerTest, ReportsOutstandingRecordsAtStopWhenAsked) {
  zuDplTestSetSetting("memlog.report_at_stop", "1");
  zuDplTestSetExitHook([](int s) { g_exit = s; });
  StartManual();
  int kept = 0, released = 0;
  tymemlog_add(TYMEMLOG_CAT_IM, "/src/sl/im/RcsImSession.cpp", 12, &kept, 64);
  tymemlog_add(TYMEMLOG_CAT_IM, "/src/sl/im/RcsImSession.cpp", 13, &released, 64);
  tymemlog_remove(TYMEMLOG_CAT_IM, &released);
  zuDplTestCaptureLog(1);
  zuDplSwitchToDplContext([](void*) { zuDplExitProcess(-1); }, nullptr);
  zuDplTestRunUntilIdle(10);
  EXPECT_GE(zuDplTestLogFind("tymemlog report (exit): 1 outstanding"), 0);
  EXPECT_GE(zuDplTestLogFind("category 10 at /src/sl/im/RcsImSession.cpp:12, 64 bytes"), 0);
  EXPECT_LT(zuDplTestLogFind("RcsImSession.cpp:13"), 0);
  tymemlog_remove(TYMEMLOG_CAT_IM, &kept);
}

// A scenario of the layer's allocations: every one of them can be made to
// fail, one at a time, and the scenario releases whatever it got.
int Scenario() {
  char* a = __strdup("first");
  void* b = __malloc(32);
  char* c = __strdup("third");
  void* d = __malloc(0);
  int failures = !a + !b + !c + !d;
  __free(a);
  __free(b);
  __free(c);
  __free(d);
  return failures;
}

TEST_F(TrackerTest, AllocationFailureSweepReachesEveryAllocation) {
  long before = zuDplTestAllocationCount();
  ASSERT_EQ(0, Scenario());
  long allocations = zuDplTestAllocationCount() - before;
  ASSERT_EQ(4, allocations);
  for (int n = 1; n <= allocations; ++n) {
    long live = zuDplTestLiveBlocks();
    zuDplTestFailAllocation(n);
    EXPECT_EQ(1, Scenario()) << "failure " << n;
    EXPECT_EQ(live, zuDplTestLiveBlocks());
  }
  zuDplTestFailAllocation(0);
  EXPECT_EQ(nullptr, __strdup(nullptr));
  void* zero = __malloc(0);
  void* zero2 = __malloc(0);
  EXPECT_NE(nullptr, zero);
  EXPECT_NE(zero, zero2);
  __free(zero);
  __free(zero2);
  __free(nullptr);
}

// One platform operation for the sweep: made ready (not counted), then
// run; it answers success when it had its memory and failure when any one
// of its allocations failed. check tells whether the state after a failed
// run is the state before it.
struct PlatformCase {
  const char* name;
  std::function<void()> ready;
  std::function<int()> run;
  int success;
  int failure;
  std::function<void()> check;
};

void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

class PlatformAllocations : public TrackerTest, public ::testing::WithParamInterface<PlatformCase> {};

TEST_P(PlatformAllocations, EachFailedAllocationGivesTheFailureValueAndLeavesNothing) {
  const PlatformCase& c = GetParam();
  auto fresh = [&] {
    zuDplTestReset();
    zuDplTestEnable();
    if (c.ready) c.ready();
  };
  // Containers keep some memory across runs: the count is taken on a warm run.
  fresh();
  ASSERT_EQ(c.success, c.run());
  int failed = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failed allocation " + std::to_string(n));
    fresh();
    long live = zuDplTestLiveBlocks();
    long before = zuDplTestAllocationCount();
    zuDplTestFailAllocation(n);
    int result = c.run();
    zuDplTestFailAllocation(0);
    if (zuDplTestAllocationCount() - before < n) {
      // The operation made fewer than n allocations: none failed.
      EXPECT_EQ(c.success, result);
      break;
    }
    ++failed;
    EXPECT_EQ(c.failure, result);
    EXPECT_EQ(live, zuDplTestLiveBlocks());
    EXPECT_EQ(0u, tymemlog_outstanding_total());
    if (c.check) c.check();
    // Nothing was left half done: the same operation now succeeds.
    EXPECT_EQ(c.success, c.run());
  }
  EXPECT_GT(failed, 0) << "the kit's failures must reach the operation's own allocations";
}

RecordingApp g_app;
int g_posted = 0;
int g_accepted = 0;
unsigned g_timer = 0;
int g_pipe[2] = {-1, -1};
ZuIODeviceProfile g_file;
NetConnProfile g_link;

void StartTask() {
  zuDplTestUseVirtualClock(0, 0);
  zuDplTestSetManualLoop(1);
  ASSERT_EQ(0, zuDplInitialize(&g_app));
  zuDplTestRunUntilIdle(1000);
}

std::string TempPath(const char* name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/vanplat_memlog_" + std::to_string(getpid()) + "_" + name;
}

// Longer than any in-place string, so copying it allocates.
const std::string kSettingsPath = TempPath("settings_with_a_long_name.toml");
const std::string kFilePath = TempPath("file_with_a_long_name_to_open.bin");

struct RemoveTempFiles {
  ~RemoveTempFiles() {
    std::remove(kSettingsPath.c_str());
    std::remove(kFilePath.c_str());
  }
} g_removeTempFiles;

NetConnProfile LinkProfile() {
  NetConnProfile p;
  std::memset(&p, 0, sizeof p);
  p.eTransport = ZU_NET_TRANSPORT_UDP;
  p.eAddrType = ZU_NET_ADDR_IPV4;
  p.wRemotePort = ZU_NET_IPC_PORT_AUTOCONF;
  zuDplInetPton(ZU_NET_ADDR_IPV4, "127.0.0.1", p.remoteAddr);
  p.bNonBlocking = 1;
  return p;
}

void CloseLink() {
  if (g_link.iHandle) zuDplNetClose(&g_link);
  g_link = LinkProfile();
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, PlatformAllocations,
    ::testing::Values(
        // The task: its queue, the start hooks, and the settings file it reads.
        PlatformCase{"TaskCreation",
                     [] {
                       std::ofstream(kSettingsPath) << "[sip]\nlocal_port = 0\n[identity]\n"
                                                       "public_user_id = \"sip:alice@example.org\"\n";
                       ASSERT_EQ(0, zuDplSetSettingsFile(kSettingsPath.c_str()));
                       zuDplTestUseVirtualClock(0, 0);
                       zuDplTestSetManualLoop(1);
                     },
                     [] {
                       int r = zuDplInitialize(&g_app);
                       if (r == 0) zuDplTestRunUntilIdle(1000);
                       return r;
                     },
                     0, 5, [] { EXPECT_EQ(0, zuDplIsInDplContext()) << "no task was left behind"; }},
        // Enough posts that the queue must grow.
        PlatformCase{"Post", [] { StartTask(); g_posted = 0; },
                     [] {
                       for (g_accepted = 0; g_accepted < 200; ++g_accepted)
                         if (!zuDplSwitchToDplContext([](void*) { ++g_posted; }, nullptr)) break;
                       zuDplTestRunUntilIdle(1000);
                       EXPECT_EQ(g_accepted, g_posted) << "every accepted post ran, no refused one";
                       int r = g_accepted == 200 ? 1 : 0;
                       g_posted = g_accepted = 0;
                       return r;
                     },
                     1, 0, nullptr},
        PlatformCase{"TimerCreation", [] { StartTask(); },
                     [] { return static_cast<int>(zuDplTimerCreate([](void*) {}, nullptr) != 0); }, 1, 0, nullptr},
        PlatformCase{"TimerStart",
                     [] {
                       StartTask();
                       g_posted = 0;
                       g_timer = zuDplTimerCreate([](void*) { ++g_posted; }, nullptr);
                     },
                     [] {
                       int r = zuDplTimerStart(g_timer, 10);
                       zuDplTestAdvanceClock(20);
                       zuDplTestRunUntilIdle(1000);
                       return r;
                     },
                     0, 1, [] {
                       EXPECT_EQ(0, zuDplTimerIsRunning(g_timer));
                       EXPECT_EQ(0, g_posted) << "a timer that could not start never fires";
                     }},
        PlatformCase{"Watch",
                     [] {
                       StartTask();
                       if (g_pipe[0] < 0) {
                         ASSERT_EQ(0, pipe(g_pipe));
                       }
                     },
                     [] {
                       int id = zuDplWatchFd(g_pipe[0], ZU_FD_READ, [](int, unsigned, void*) {}, nullptr);
                       if (id) zuDplUnwatchFd(id);
                       return static_cast<int>(id != 0);
                     },
                     1, 0, nullptr},
        PlatformCase{"FileOpen",
                     [] {
                       StartTask();
                       std::ofstream(kFilePath) << "content";
                       std::memset(&g_file, 0, sizeof g_file);
                       g_file.eDeviceType = ZU_IO_DEVICE_FILE;
                     },
                     [] {
                       int r = zuDplIODeviceOpen(&g_file, kFilePath.c_str(), ZU_IO_MODE_READ);
                       if (r == ZU_IO_ERROR_OK) zuDplIODeviceClose(&g_file);
                       return r;
                     },
                     ZU_IO_ERROR_OK, ZU_IO_ERROR_OPEN, [] { EXPECT_EQ(0u, g_file.iConnProfileId); }},
        PlatformCase{"FileExists",
                     [] {
                       StartTask();
                       std::ofstream(kFilePath) << "content";
                     },
                     [] { return zuDplIODeviceExists(kFilePath.c_str()); }, 1, 0, nullptr},
        PlatformCase{"IpcOpen",
                     [] {
                       zuDplTestSetSetting("ipc.autoconf_address", "127.0.0.1");
                       StartTask();
                       ASSERT_EQ(0, zuDplNetInitialize());
                       g_link = LinkProfile();
                     },
                     [] {
                       int r = zuDplNetOpen(&g_link);
                       CloseLink();
                       return r;
                     },
                     0, 2, [] { EXPECT_EQ(0u, g_link.iHandle); }},
        PlatformCase{"IpcRegister",
                     [] {
                       zuDplTestSetSetting("ipc.autoconf_address", "127.0.0.1");
                       StartTask();
                       ASSERT_EQ(0, zuDplNetInitialize());
                       g_link = LinkProfile();
                       ASSERT_EQ(0, zuDplNetOpen(&g_link));
                     },
                     [] {
                       int r = zuDplNetRegIPCPort(ZU_NET_IPC_TASK_AUTOCONF,
                                                  [](NetConnProfile*, DplnetNetAddr*, void*, void*) {}, &g_link,
                                                  nullptr, 10);
                       if (r == 0) zuDplDeRegNetIPCPort(&g_link);
                       return r;
                     },
                     0, 13, nullptr}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
