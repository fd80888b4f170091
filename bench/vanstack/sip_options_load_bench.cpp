// OPTIONS answered per second under sipp load on loopback: the SIP core on
// its production task, answering through a request processor as the
// capability manager does, next to Kamailio answering statelessly
// (sl_send_reply, one worker) in the same run, with the same sipp
// scenario and concurrency. Prints both rates, their ratio, and this
// process's resident memory after the requests.
//
// The count is --count=N, else VANRICH_BENCH_OPTIONS, else 100000; a brief
// run (the CI passes --benchmark_min_time) defaults to 20000. Other
// arguments are ignored.
//
// Over UDP every answered OPTIONS keeps its response for Timer J (32 s),
// so beyond sip.max_server_transactions live ones the core answers 503
// until slots free: the sustained rate is bounded by that cap, not by the
// time an answer takes.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "vanplat.h"
#include "reserve.h"
#include "run_on_task.h"
#include "vanplat_testkit.h"
#include "zu_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConcurrent = 200;  // calls sipp keeps in flight

long long RssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

// A child process in its own group, stopped by pid.
struct Child {
  pid_t pid = -1;
  ~Child() { Stop(); }
  bool Start(std::vector<std::string> args, const std::string& dir) {
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      setpgid(0, 0);
      if (chdir(dir.c_str()) != 0) _exit(127);
      if (!std::freopen("out.log", "w", stdout) || !std::freopen("err.log", "w", stderr)) _exit(127);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    setpgid(pid, pid);
    return true;
  }
  // The exit status, or -1.
  int Wait() {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Stop() {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

// Whether something answers an OPTIONS on ip:port within ms.
bool Answers(const std::string& ip, uint16_t port, int ms) {
  int u = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &me.sin_addr);
  ::bind(u, reinterpret_cast<sockaddr*>(&me), sizeof me);
  socklen_t len = sizeof me;
  getsockname(u, reinterpret_cast<sockaddr*>(&me), &len);
  sockaddr_in to = me;
  to.sin_port = htons(port);
  std::string via = ip + ":" + std::to_string(ntohs(me.sin_port));
  std::string req = "OPTIONS sip:alice@" + ip + " SIP/2.0\r\nVia: SIP/2.0/UDP " + via +
                    ";branch=z9hG4bKprobe" + std::to_string(Clock::now().time_since_epoch().count()) +
                    "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@x>;tag=p\r\nTo: <sip:alice@x>\r\nCall-ID: probe" +
                    std::to_string(port) + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  bool ok = false;
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!ok && Clock::now() < deadline) {
    ::sendto(u, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{u, POLLIN, 0};
    ok = ::poll(&p, 1, 200) == 1;
  }
  ::close(u);
  return ok;
}

// Runs sipp against port with count calls; the seconds taken, or -1 when
// sipp failed (its error log is printed).
double RunSipp(const std::string& ip, uint16_t port, uint16_t own_port, long count, const std::string& dir) {
  Child sipp;
  std::vector<std::string> args = {VANSTACK_SIPP,
                                   ip + ":" + std::to_string(port),
                                   "-sf",
                                   VANSTACK_BENCH_SCENARIOS "/options_load.xml",
                                   "-i",
                                   ip,
                                   "-p",
                                   std::to_string(own_port),
                                   "-t",
                                   "u1",
                                   "-m",
                                   std::to_string(count),
                                   "-r",
                                   "1000000",
                                   "-l",
                                   std::to_string(kConcurrent),
                                   "-nostdin",
                                   "-nd",
                                   "-timeout",
                                   "300s",
                                   "-timeout_error"};
  auto t0 = Clock::now();
  if (!sipp.Start(args, dir)) return -1;
  int status = sipp.Wait();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (status != 0) {
    std::ifstream err(dir + "/err.log");
    std::printf("sipp exited %d: %s\n", status,
                std::string((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>()).substr(0, 2000).c_str());
    return -1;
  }
  return secs;
}

struct Answerer : RequestListener {
  std::atomic<long> answered{0};
  void notifyRequest(RequestHandler* h, zuErrorCodes) override {
    if (h->InitResponse(200) == 0 && h->ZuSendMessage() == 1) answered.fetch_add(1, std::memory_order_relaxed);
  }
};

void OnTask(std::function<void()> fn) { testnet::RunOnTask(std::move(fn)); }

struct App : ZuAppInit {
  void InitServiceModules(int) override {}
};

}  // namespace

int main(int argc, char** argv) {
  long count = 100000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0) count = 20000;
  }
  if (const char* env = std::getenv("VANRICH_BENCH_OPTIONS")) count = std::atol(env);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--count=", 8) == 0) count = std::atol(argv[i] + 8);
  }
  if (count <= 0) count = 100000;
  char tmpl[] = "/tmp/vanrich-options-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir};

  // Addresses and ports no test running meanwhile takes.
  testnet::ReservedAddress address;
  const std::string ip = address.Text();
  testnet::ReservedPort ports(ip, 3);  // sipp twice, Kamailio
  const uint16_t sipp_port = ports.Number(), sipp_port2 = ports.Number() + 1, kport = ports.Number() + 2;

  // The SIP core on its own task thread, as in production, on any free port.
  zuDplTestEnable();
  zuDplTestSetSetting("net.local_address", ip.c_str());
  zuDplTestSetSetting("sip.local_port", "0");
  zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
  zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
  zuDplTestSetSetting("log.level", "5");
  App app;
  if (zuDplInitialize(&app) != 0 || zuDplTestWaitIdle(5000) != 0) {
    std::printf("the platform task did not start\n");
    return 1;
  }
  Answerer answerer;
  std::unique_ptr<RequestProcessor> processor;
  OnTask([&] {
    processor = std::make_unique<RequestProcessor>();
    processor->SetRequestListener(&answerer);
    processor->Open("sip:5060;type=\"OptionEnabler\"", 10, "OPTIONS");
  });
  const uint16_t port = zuDplGetSipLocalPort();
  if (!Answers(ip, port, 5000)) {
    std::printf("the SIP core does not answer\n");
    return 1;
  }
  const long long rss0 = RssKiB();
  std::filesystem::create_directories(dir + "/host");
  const double host_secs = RunSipp(ip, port, sipp_port, count, dir + "/host");
  const long long rss1 = RssKiB();
  OnTask([&] { processor.reset(); });
  zuDplTestReset();

  // Kamailio, stateless, one UDP worker, on its own port.
  double kam_secs = -1;
  {
    std::ofstream cfg(dir + "/kamailio.cfg");
    cfg << "#!KAMAILIO\n"
           "debug=0\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
           "listen=udp:" << ip << ":" << kport << "\n"
           "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
           "loadmodule \"sl.so\"\n"
           "request_route {\n"
           "  if (method == \"OPTIONS\") { sl_send_reply(\"200\", \"OK\"); exit; }\n"
           "  sl_send_reply(\"404\", \"Not here\");\n"
           "}\n";
  }
  std::filesystem::create_directories(dir + "/kam");
  Child kam;
  if (kam.Start({VANSTACK_KAMAILIO, "-f", dir + "/kamailio.cfg", "-DD", "-E", "-n", "1", "-P",
                 dir + "/kamailio.pid", "-w", dir + "/kam"},
                dir + "/kam") &&
      Answers(ip, kport, 10000)) {
    std::filesystem::create_directories(dir + "/kamsipp");
    kam_secs = RunSipp(ip, kport, sipp_port2, count, dir + "/kamsipp");
  } else {
    std::printf("Kamailio did not start\n");
  }
  kam.Stop();

  std::printf("OPTIONS load: %ld requests over UDP, %d in flight\n", count, kConcurrent);
  if (host_secs > 0) {
    std::printf("  host:     %9.0f answered/s (%ld answered in %.2f s)\n", count / host_secs, answerer.answered.load(),
                host_secs);
  }
  if (kam_secs > 0) std::printf("  Kamailio: %9.0f answered/s (stateless, one worker)\n", count / kam_secs);
  if (host_secs > 0 && kam_secs > 0) {
    std::printf("  ratio host/Kamailio: %.3f\n", kam_secs / host_secs);
  }
  std::printf("  host RSS: %lld KiB before, %lld KiB after %ld requests (+%lld KiB)\n", rss0, rss1, count,
              rss1 - rss0);
  return host_secs > 0 && kam_secs > 0 ? 0 : 1;
}
