// A synchronous service call's round trip through the platform task
// (KCDService_GetVersion: record, post, dispatch, handler, signal, wait),
// next to a bare mutex-and-condition hand-off between two threads. After
// the run, prints the call/hand-off time ratio.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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

void SyncCallRoundTrip(benchmark::State& state) {
  StartLibraryOnce();
  char version[16];
  unsigned int length = 0;
  if (g_status != 1 || KCDService_GetVersion(kCdHandle, version, &length) != 0) {
    state.SkipWithError("the library did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(KCDService_GetVersion(kCdHandle, version, &length));
}
BENCHMARK(SyncCallRoundTrip)->UseRealTime();

// The bare hand-off: the caller hands one request to a server thread under a
// mutex and waits on a condition for its answer, as a synchronous call does.
void BareHandOff(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  bool request = false, answer = false, stop = false;
  std::thread server([&] {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return request || stop; });
      if (stop) return;
      request = false;
      answer = true;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(mu);
    request = true;
    cv.notify_all();
    cv.wait(lock, [&] { return answer; });
    answer = false;
  }
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  cv.notify_all();
  server.join();
}
BENCHMARK(BareHandOff)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0 && !r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio() const {
    auto a = times_.find("SyncCallRoundTrip/real_time");
    auto b = times_.find("BareHandOff/real_time");
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    std::printf("ratio KCDService_GetVersion round trip / bare hand-off: %.2f\n", a->second / b->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  // The library's task keeps running; the process ends here.
  std::fflush(stdout);
  std::_Exit(0);
}
