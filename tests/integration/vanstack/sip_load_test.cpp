// The SIP core under load and exhaustion, on real sockets and the real
// clock: descriptors used up by idle TCP connections (a forked server with
// a lowered descriptor limit), and a flood of OPTIONS over UDP. Each test
// on a loopback address of its own, the core on any free port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "sip_sipp.h"
#include "vanplat.h"
#include "reserve.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"
#include "zu_settings.h"

namespace {

using siptest::RunOnTask;
using Clock = std::chrono::steady_clock;

sockaddr_in Addr(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

std::string Options(const std::string& via, const std::string& target, const std::string& branch) {
  return "OPTIONS sip:alice@" + target + " SIP/2.0\r\n"
         "Via: SIP/2.0/" + via + ";branch=z9hG4bK" + branch + ";rport\r\n"
         "Max-Forwards: 70\r\n"
         "From: <sip:bob@example.org>;tag=b1\r\n"
         "To: <sip:alice@example.org>\r\n"
         "Call-ID: " + branch + "@load\r\n"
         "CSeq: 1 OPTIONS\r\n"
         "Content-Length: 0\r\n\r\n";
}

// Waits up to ms for fd to become readable.
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// The status of the first response read from fd within ms, or 0.
int StatusFrom(int fd, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  std::string got;
  while (Clock::now() < deadline) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (!Readable(fd, left > 0 ? left : 0)) break;
    char buf[4096];
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
    if (got.size() >= 12 && got.rfind("SIP/2.0 ", 0) == 0) return std::atoi(got.c_str() + 8);
  }
  return 0;
}

// Answers every OPTIONS 200.
struct Answerer : RequestListener {
  void notifyRequest(RequestHandler* h, zuErrorCodes) override {
    if (h->InitResponse(200) == 0) h->ZuSendMessage();
  }
};

struct App : ZuAppInit {
  void InitServiceModules(int) override {}
};

// Starts the platform task with the SIP core on ip and any free port (*port
// reads it back) and an OPTIONS processor; false when it did not come up.
bool StartCore(App& app, std::unique_ptr<RequestProcessor>& processor, Answerer& answerer, const std::string& ip,
               uint16_t* port, const std::vector<std::pair<const char*, const char*>>& extra = {}) {
  zuDplTestEnable();
  zuDplTestReset();
  zuDplTestSetSetting("net.local_address", ip.c_str());
  zuDplTestSetSetting("sip.local_port", "0");
  zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
  zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
  for (auto& [k, v] : extra) zuDplTestSetSetting(k, v);
  if (zuDplInitialize(&app) != 0 || zuDplTestWaitIdle(5000) != 0) return false;
  bool opened = false;
  RunOnTask([&] {
    processor = std::make_unique<RequestProcessor>();
    processor->SetRequestListener(&answerer);
    opened = processor->Open("sip:5060;type=\"OptionEnabler\"", 10, "OPTIONS") == 0;
  });
  *port = zuDplGetSipLocalPort();
  return opened && *port != 0;
}

int FdsOf(pid_t pid) {
  int n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n - 2;
}

// CPU time (user and system) of a process, in milliseconds.
long long CpuMsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream f(all.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields after the name start at the state (field 3); utime is 14, stime 15.
  for (int i = 3; i <= 15 && (f >> field); ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

// The forked server: stopped by pid when the test ends, also on failure.
struct Child {
  pid_t pid = -1;
  int to_child = -1, from_child = -1;
  ~Child() {
    if (to_child >= 0) ::close(to_child);
    if (from_child >= 0) ::close(from_child);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The lowest free descriptor number.
int LowestFreeFd() {
  int fd = ::dup(0);
  if (fd >= 0) ::close(fd);
  return fd;
}

// Sends one OPTIONS over UDP from ip and answers its status (0: none).
int UdpOptions(const std::string& ip, const sockaddr_in& server, const std::string& branch) {
  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in me = Addr(ip, 0);
  socklen_t len = sizeof me;
  if (udp < 0 || ::bind(udp, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
      getsockname(udp, reinterpret_cast<sockaddr*>(&me), &len) != 0) {
    if (udp >= 0) ::close(udp);
    return 0;
  }
  std::string via = "UDP " + ip + ":" + std::to_string(ntohs(me.sin_port));
  std::string req = Options(via, ip + ":" + std::to_string(ntohs(server.sin_port)), branch);
  ::sendto(udp, req.data(), req.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
  int status = StatusFrom(udp, 5000);
  ::close(udp);
  return status;
}

// Opens a TCP connection, sends one OPTIONS and answers its status.
int TcpOptions(const std::string& ip, const sockaddr_in& server, const std::string& branch) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  int status = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
    std::string req = Options("TCP " + ip + ":9", ip + ":" + std::to_string(ntohs(server.sin_port)), branch);
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      status = StatusFrom(fd, 5000);
    }
  }
  ::close(fd);
  return status;
}

TEST(SipLoad, DescriptorExhaustionLeavesTheTaskIdle) {
  testnet::ReservedAddress address;
  const std::string ip = address.Text();
  int down[2], up[2];
  ASSERT_EQ(0, pipe(down));
  ASSERT_EQ(0, pipe(up));
  Child child;
  child.pid = fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    ::close(down[1]);
    ::close(up[0]);
    App app;
    Answerer answerer;
    std::unique_ptr<RequestProcessor> processor;
    uint16_t bound = 0;
    if (!StartCore(app, processor, answerer, ip, &bound)) _exit(3);
    if (write(up[1], &bound, sizeof bound) != sizeof bound) _exit(4);
    char c = 0;
    // Once the paths have run, room for about twenty more descriptors.
    if (read(down[0], &c, 1) != 1) _exit(5);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = static_cast<rlim_t>(LowestFreeFd() + 20);
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(2);
    int limit = static_cast<int>(lim.rlim_cur);
    if (write(up[1], &limit, sizeof limit) != sizeof limit) _exit(4);
    (void)!read(down[0], &c, 1);  // blocks until the test is done
    _exit(0);
  }
  ::close(down[0]);
  ::close(up[1]);
  child.to_child = down[1];
  child.from_child = up[0];
  ASSERT_TRUE(Readable(child.from_child, 10000)) << "the server did not start";
  uint16_t port = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof port), read(child.from_child, &port, sizeof port));
  ASSERT_NE(0, port);
  const sockaddr_in server = Addr(ip, port);
  // Both paths once with descriptors to spare (the sanitizers' type checks
  // need one the first time a path runs).
  ASSERT_EQ(200, UdpOptions(ip, server, "fdwarm1"));
  ASSERT_EQ(200, TcpOptions(ip, server, "fdwarm2"));
  ASSERT_EQ(1, write(child.to_child, "L", 1));
  ASSERT_TRUE(Readable(child.from_child, 10000));
  int limit = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof limit), read(child.from_child, &limit, sizeof limit));

  // Idle connections beyond what the server can accept: the rest wait in
  // the listen backlog while the listener stays readable.
  std::vector<int> conns;
  for (int i = 0; i < 40; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server));
    conns.push_back(fd);
  }
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (FdsOf(child.pid) < limit && Clock::now() < deadline) Readable(child.from_child, 10);
  ASSERT_GE(FdsOf(child.pid), limit) << "the server never ran out of descriptors";

  // Out of descriptors, the task waits instead of spinning on accept.
  long long cpu0 = CpuMsOf(child.pid);
  auto t0 = Clock::now();
  Readable(child.from_child, 5000);  // the measuring window; the child never writes
  long long cpu = CpuMsOf(child.pid) - cpu0;
  long long wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_GE(wall, 5000);
  EXPECT_LT(cpu * 10, wall) << "CPU " << cpu << " ms over " << wall << " ms";

  // UDP is still answered.
  EXPECT_EQ(200, UdpOptions(ip, server, "fdudp1"));

  // Once slots free, a fresh TCP connection is served.
  for (int fd : conns) ::close(fd);
  conns.clear();
  EXPECT_EQ(200, TcpOptions(ip, server, "fdtcp1"));
}

long long RssBytes() {
  std::ifstream in("/proc/self/statm");
  long long size = 0, resident = 0;
  in >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

class SipFloodTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RunOnTask([this] { processor_.reset(); });
    zuDplTestReset();
  }
  App app_;
  Answerer answerer_;
  std::unique_ptr<RequestProcessor> processor_;
};

TEST_F(SipFloodTest, OptionsFloodKeepsMemoryBoundedAndStateDrains) {
  testnet::ReservedAddress address;
  const std::string ip = address.Text();
  uint16_t port = 0;
  // T1 of 100 ms: Timer J is 6.4 s.
  ASSERT_TRUE(StartCore(app_, processor_, answerer_, ip, &port, {{"sip.t1_ms", "100"}}));
  const unsigned timer_j_ms = 64 * 100;
  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in me = Addr(ip, 0);
  ASSERT_EQ(0, ::bind(udp, reinterpret_cast<sockaddr*>(&me), sizeof me));
  int big = 4 << 20;
  setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  socklen_t len = sizeof me;
  getsockname(udp, reinterpret_cast<sockaddr*>(&me), &len);
  const sockaddr_in server = Addr(ip, port);
  const std::string via = "UDP " + ip + ":" + std::to_string(ntohs(me.sin_port));
  const std::string target = ip + ":" + std::to_string(port);
  auto send = [&](int i) {
    std::string req = Options(via, target, "f" + std::to_string(i));
    ::sendto(udp, req.data(), req.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
  };
  send(-1);
  ASSERT_EQ(200, StatusFrom(udp, 5000));
  const long long baseline = RssBytes();

  // As fast as the core answers: a window of requests in flight, topped up
  // as answers come back; bounded in count and in time.
  constexpr int kTotal = 50000, kWindow = 256;
  int sent = 0, answered = 0, ok = 0, refused = 0;
  long long peak = baseline;
  auto start = Clock::now();
  auto deadline = start + std::chrono::seconds(120);
  while (answered < kTotal && Clock::now() < deadline) {
    while (sent < kTotal && sent - answered < kWindow) send(sent++);
    if (!Readable(udp, 200)) {
      answered = sent;  // lost in the socket buffers: count them and refill
      continue;
    }
    char buf[4096];
    while (true) {
      ssize_t r = ::recv(udp, buf, sizeof buf, MSG_DONTWAIT);
      if (r <= 0) break;
      ++answered;
      int status = r > 12 ? std::atoi(buf + 8) : 0;
      ok += status == 200;
      refused += status == 503;
    }
    if (answered % 1000 < kWindow) peak = std::max(peak, RssBytes());
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  peak = std::max(peak, RssBytes());
  ::close(udp);
  std::printf("flood: %d sent, %d answered 200, %d answered 503 in %.2f s (%.0f/s); RSS +%.1f MiB\n", sent, ok,
              refused, secs, sent / secs, (peak - baseline) / 1048576.0);
  EXPECT_EQ(kTotal, sent);
  EXPECT_GT(ok, kTotal / 2);
#if !defined(__SANITIZE_ADDRESS__)
  // The address sanitizer holds freed memory in quarantine, so the bound
  // is checked in the normal build only.
  EXPECT_LT(peak - baseline, 64ll << 20);
#endif

  // The state drains within Timer J of the flood's end.
  auto end = Clock::now();
  int live = -1;
  while (Clock::now() < end + std::chrono::milliseconds(timer_j_ms + 1000)) {
    RunOnTask([&] { live = zuStackTestLiveServerTransactions(); });
    if (live == 0) break;
    Readable(-1, 50);
  }
  EXPECT_EQ(0, live);
  EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - end).count(), timer_j_ms + 1000);
}

}  // namespace
