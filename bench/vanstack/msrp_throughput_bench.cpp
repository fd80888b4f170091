// One 256 MiB transfer over one MSRP connection on loopback, next to a raw
// TCP transfer of the same bytes with the same write size, in the same run.
// Both run their two ends on one thread: the raw pair in a plain
// send/recv loop, MSRP on the platform task driven by hand. Prints the
// MSRP throughput as a ratio of the raw one.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZUMSRPRequestProcessor.h"
#include "ZuMsrpSessionManager.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace {

constexpr uint64_t kTotal = 256ull << 20;
constexpr unsigned kWrite = 65536;     // the send chunk of the stack
constexpr unsigned kReadBuf = 1048576;  // the channel's receive buffer

constexpr int kRuns = 5;

// The fastest run of each side; 0 until one has run.
double g_rawSeconds = 0;
double g_msrpSeconds = 0;

void KeepBest(double* best, double s) {
  if (*best == 0 || s < *best) *best = s;
}

std::vector<char> Payload() {
  std::vector<char> p(kWrite);
  uint64_t x = 0x243F6A8885A308D3ull;
  for (char& c : p) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return p;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

double RawTransfer() {
  std::vector<char> data = Payload();
  std::vector<char> buf(kReadBuf);
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 1);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  int tx = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(tx, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::connect(tx, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int rx = ::accept4(l, nullptr, nullptr, SOCK_NONBLOCK);
  ::setsockopt(rx, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  uint64_t sent = 0;
  uint64_t received = 0;
  size_t partial = 0;  // bytes of the current write already sent
  auto t0 = std::chrono::steady_clock::now();
  while (received < kTotal) {
    if (sent < kTotal) {
      ssize_t w = ::send(tx, data.data() + partial, kWrite - partial, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) {
        partial += static_cast<size_t>(w);
        sent += static_cast<uint64_t>(w);
        if (partial == kWrite) partial = 0;
      }
    }
    ssize_t r = ::recv(rx, buf.data(), buf.size(), MSG_DONTWAIT);
    if (r > 0) received += static_cast<uint64_t>(r);
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::close(tx);
  ::close(rx);
  ::close(l);
  return s;
}

struct Listener : ZUMsrpSessionListener {
  ZUMSRPRequestProcessor* proc = nullptr;
  std::vector<char> buf;
  uint64_t received = 0;
  int lastEvent = -1;
  bool established = false;
  bool done = false;
  int ready = 0;
  void update(EventObject& ev) override {
    auto& e = static_cast<ZuMsrpSessionEvent&>(ev);
    lastEvent = e.GetEvent();
    if (lastEvent == 1 || lastEvent == 2) established = true;
    if (lastEvent == 19) ++ready;
    if (lastEvent == 12 || lastEvent == 16) {
      unsigned len = static_cast<unsigned>(buf.size());
      proc->ReceiveBytes(e.GetHeaders()->messageId, buf.data(), &len);
      received += len;
      if (lastEvent == 12) done = true;
    }
  }
};

struct App : ZuAppInit {
  void InitServiceModules(int) override {}
} g_app;

double MsrpTransfer() {
  zuDplTestEnable();
  zuDplTestReset();
  zuDplTestSetManualLoop(1);
  zuDplInitialize(&g_app);
  zuDplTestRunUntilIdle(1000);
  ZuMsrpSessionManager* m = ZuMsrpSessionManager::GetInstance();

  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(probe);
  std::string passiveUrl = "msrp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/benchpassive";
  std::string activeUrl = "msrp://127.0.0.1:9/benchactive";

  Listener rx, tx;
  rx.buf.resize(kReadBuf);
  ZUMsrpSessionContents c;
  c.pLocalAdd = passiveUrl.data();
  c.pRemoteAdd = activeUrl.data();
  c.iIsActiveEP = 0;
  c.iRxSLBuffLen = kReadBuf;
  m->open(&c, &rx.proc, 0, nullptr);
  rx.proc->AddListener(&rx);
  c.pLocalAdd = activeUrl.data();
  c.pRemoteAdd = passiveUrl.data();
  c.iIsActiveEP = 1;
  m->open(&c, &tx.proc, 0, nullptr);
  tx.proc->AddListener(&tx);
  while (!tx.established) zuDplTestRunOne();
  ZuMsrpSendData empty;
  empty.pCallId = const_cast<char*>("1");
  unsigned sent = 0;
  tx.proc->Send(&empty, nullptr, 0, 0, &sent);
  while (!rx.established) zuDplTestRunOne();

  std::vector<char> data = Payload();
  ZuMsrpSendData d;
  d.pCallId = const_cast<char*>("bench-file");
  d.pMimeType = const_cast<char*>("application/octet-stream");
  d.pData = data.data();
  d.iDataLen = kWrite;
  uint64_t offset = 0;
  auto t0 = std::chrono::steady_clock::now();
  while (!rx.done) {
    if (offset < kTotal) {
      int r = tx.proc->Send(&d, nullptr, 1, static_cast<unsigned>(kTotal), &sent);
      if (r == 0 || r == 17) offset += kWrite;
      if (r == 17) {
        int ready = tx.ready;
        while (tx.ready == ready && !rx.done) zuDplTestRunOne();
      }
    }
    zuDplTestRunOne();
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rx.received != kTotal) std::fprintf(stderr, "MSRP transfer incomplete: %llu bytes\n",
                                          static_cast<unsigned long long>(rx.received));
  rx.proc->FreeObject();
  tx.proc->FreeObject();
  zuDplTestRunUntilIdle(100000);
  zuDplTestReset();
  return s;
}

void BM_RawTcp256MiB(benchmark::State& state) {
  for (auto _ : state) {
    double s = RawTransfer();
    state.SetIterationTime(s);
    KeepBest(&g_rawSeconds, s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(kTotal * state.iterations()));
}

void BM_Msrp256MiB(benchmark::State& state) {
  for (auto _ : state) {
    double s = MsrpTransfer();
    state.SetIterationTime(s);
    KeepBest(&g_msrpSeconds, s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(kTotal * state.iterations()));
}

BENCHMARK(BM_RawTcp256MiB)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Msrp256MiB)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_rawSeconds > 0 && g_msrpSeconds > 0) {
    std::printf("raw TCP best %.1f ms, MSRP best %.1f ms (of %d runs each)\n", g_rawSeconds * 1e3,
                g_msrpSeconds * 1e3, kRuns);
    std::printf("MSRP / raw TCP throughput ratio (best run of each): %.2f (aim >= 0.8)\n",
                g_rawSeconds / g_msrpSeconds);
  }
  return 0;
}
