// A synchronous service call's round trip through the platform task
// (KCDService_GetVersion: record, post, dispatch, handler, signal, wait),
// next to a bare mutex-and-condition hand-off between two threads. The two
// run interleaved, in rounds of the same number of calls, alternating which
// goes first; each round's ratio is printed, then the median. Logging is
// off on both sides (log.level 5 keeps only fatal lines; the hand-off
// logs nothing), so neither pays for log lines the other does not write.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IMSCdHostIf.h"
#include "IMSCdSvcMgrIf.h"
#include "IMSConfigMgrIf.h"
#include "IMSDeviceIf.h"
#include "KCDService.h"
#include "KRCSAPI.h"
#include "vanplat.h"

namespace {

// Stand-ins for the managers the start needs, so that the root's tables
// exist and table 9 names a capability-discovery manager.
class BenchDevice : public IMSDeviceIf {
 public:
  int IMSDevInitialize() override { return 1; }
  int IMSDevAddListener(IMSDeviceListener*) override { return 1; }
  int IMSDevRemoveListener(IMSDeviceListener*) override { return 1; }
  int IMSDevUpdateService(const char*, int) override { return 1; }
  unsigned int IMSDevGetCurrentRat() override { return 0; }
};
class BenchConfig : public IMSConfigMgrIf {
 public:
  int Initialize() override { return 1; }
  unsigned int GetOperationMode() override { return 0; }
};
class BenchCd : public IMSCdSvcMgrIf, public IMSCdHostIf {
 public:
  int RcsCdEnablerInit() override { return 1; }
  void SetEnablerInstanceIndex(unsigned char) override {}
  int RcsCd_GetVersion(char* v, unsigned int*) override {
    if (!v) return 5;
    __strlcpy(v, "1.0", 16);
    return 0;
  }
  int RcsCd_AddListener(KRCS_CD_SERVICE_LISTENER*, void*) override { return 1; }
  int RcsCd_RemoveListener(KRCS_CD_SERVICE_LISTENER*) override { return 1; }
  int RcsCd_SetMyCdInfo(KRCSCDINFO*) override { return 0; }
  int RcsCd_GetMyCdInfo(KRCSCDINFO**) override { return 8; }
  int RcsCd_RequestCdInfo(const char*, void*) override { return 0; }
  int RcsCd_RequestGivenContactsCdInfo(char**, unsigned int, void*) override { return 0; }
  int RcsCd_FreeCdInfo(KRCSCDINFO*) override { return 0; }
};
BenchDevice g_device;
BenchConfig g_config;
BenchCd g_cd;

std::mutex g_startMu;
std::condition_variable g_startCv;
unsigned g_status = 0xFFFF;

void StartLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    IMSDeviceIf::SetProvider([]() -> IMSDeviceIf* { return &g_device; });
    IMSConfigMgrIf::SetProvider([]() -> IMSConfigMgrIf* { return &g_config; });
    IMSCdSvcMgrIf::SetProvider([]() -> IMSCdSvcMgrIf* { return &g_cd; });
    RcsStartParams params{[](unsigned s) {
                            std::lock_guard lock(g_startMu);
                            g_status = s;
                            g_startCv.notify_all();
                          },
                          nullptr};
    KRcsStartRCSService(&params);
    std::unique_lock lock(g_startMu);
    g_startCv.wait(lock, [] { return g_status != 0xFFFF; });
  });
}

// The handle the start made in table 9 (slot 0, key 0x6789).
void* const kCdHandle = reinterpret_cast<void*>(0x00006789);

constexpr int kRounds = 15;
constexpr int kCallsPerRound = 5000;

using Clock = std::chrono::steady_clock;

double NsPerCall(Clock::duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / kCallsPerRound;
}

double TimeSyncCalls() {
  char version[16];
  unsigned int length = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < kCallsPerRound; ++i) {
    if (KCDService_GetVersion(kCdHandle, version, &length) != 0) return -1;
  }
  return NsPerCall(Clock::now() - t0);
}

// The bare hand-off: the caller hands one request to a server thread under a
// mutex and waits on a condition for its answer, as a synchronous call does.
class HandOff {
 public:
  HandOff() : server_([this] { Serve(); }) {}
  ~HandOff() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    server_.join();
  }
  double Time() {
    auto t0 = Clock::now();
    for (int i = 0; i < kCallsPerRound; ++i) {
      std::unique_lock lock(mu_);
      request_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return answer_; });
      answer_ = false;
    }
    return NsPerCall(Clock::now() - t0);
  }

 private:
  void Serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return request_ || stop_; });
      if (stop_) return;
      request_ = false;
      answer_ = true;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool request_ = false, answer_ = false, stop_ = false;
  std::thread server_;
};

// Logging off for the whole run: a settings file with log.level 5.
void LoggingOff() {
  char path[] = "/tmp/vanrich-sync-bench-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return;
  const char text[] = "log.level = 5\n";
  ssize_t n = ::write(fd, text, sizeof text - 1);
  (void)n;
  ::close(fd);
  zuDplSetSettingsFile(path);
  static std::string keep = path;  // read at start; removed at exit
  std::atexit([] { ::unlink(keep.c_str()); });
}

}  // namespace

int main() {
  LoggingOff();
  StartLibraryOnce();
  if (g_status != 1 || TimeSyncCalls() < 0) {
    std::fprintf(stderr, "the library did not start\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::printf("sync call: KCDService_GetVersion through the task; hand-off: bare mutex and condition between two "
              "threads; %d rounds of %d calls each, interleaved, logging off on both sides\n",
              kRounds, kCallsPerRound);
  HandOff handOff;
  handOff.Time();  // warm both sides up
  std::vector<double> ratios;
  for (int r = 0; r < kRounds; ++r) {
    double call = 0, bare = 0;
    if (r % 2 == 0) {
      call = TimeSyncCalls();
      bare = handOff.Time();
    } else {
      bare = handOff.Time();
      call = TimeSyncCalls();
    }
    ratios.push_back(call / bare);
    std::printf("round %2d: sync call %.0f ns, hand-off %.0f ns, ratio %.2f\n", r + 1, call, bare, call / bare);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("ratio KCDService_GetVersion round trip / bare hand-off (median of %d rounds): %.2f\n", kRounds,
              ratios[ratios.size() / 2]);
  // The library's task keeps running; the process ends here.
  std::fflush(stdout);
  std::_Exit(0);
}
