// The MSRP pair benchmark (see msrp_pair.h): for each write size, pairs of
// transfers of the same bytes over loopback, the layers alternated pair by
// pair, each pair printed with every layer's throughput as a ratio of raw
// TCP's, then the median ratio per write size. An incomplete transfer is
// an error: nothing more is measured and no ratio is printed.
//
// Options: --total-mib N (256), --pairs N (11), --sizes a,b,c (4096,65536,
// 1048576), --layers name,name (all registered). The stack reads its
// settings from VANRICH_SETTINGS as usual, in both processes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ZUMSRPRequestProcessor.h"
#include "ZuMsrpSessionManager.h"
#include "msrp_pair.h"
#include "vanplat.h"

namespace pairbench {

namespace {

constexpr auto kTransferDeadline = std::chrono::seconds(120);
constexpr auto kSetupDeadline = std::chrono::seconds(20);
// The media channel's receive buffer, lent to the MSRP receiver.
constexpr unsigned kReceiveBuffer = 1048576;
// What the raw receiver asks of each recv: the stack's default read size,
// so both ends read the socket in the same steps.
constexpr size_t kRawRead = 262144;

std::vector<Layer>& Layers() {
  static std::vector<Layer> layers;
  return layers;
}

// ------------------------------------------------------------ the task

struct App : ZuAppInit {
  void InitServiceModules(int) override {}
};

App& TheApp() {
  static App app;
  return app;
}

struct Posted {
  const std::function<void()>* fn;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

void RunPosted(void* p) {
  auto* item = static_cast<Posted*>(p);
  (*item->fn)();
  std::lock_guard lock(item->mu);
  item->done = true;
  item->cv.notify_all();
}

// ------------------------------------------------------------- raw TCP

void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Blocking sockets in a plain loop: each write of writeSize bytes is one
// send call (repeated only for what a short send left), the receiver
// reads 256 KiB at a time into one buffer. Both loops run on the platform
// task's thread, the thread the MSRP ends run on: a thread that lands on a
// slower CPU then slows both layers alike, not only one.
class RawReceiver : public Receiver {
 public:
  ~RawReceiver() override {
    if (conn_ >= 0) ::close(conn_);
    if (listen_ >= 0) ::close(listen_);
  }
  bool Prepare(const Plan&, std::string* address) override {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 1) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return false;
    }
    *address = std::to_string(ntohs(a.sin_port));
    return true;
  }
  bool AwaitConnected(Clock::time_point deadline) override {
    pollfd p{listen_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) != 1) return false;
    conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn_ < 0) return false;
    NoDelay(conn_);
    return true;
  }
  uint64_t Wait(const Plan& plan, Clock::time_point deadline) override {
    std::vector<char> buf(kRawRead);
    timeval tv{};
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
    tv.tv_sec = std::max<long long>(left, 1);
    ::setsockopt(conn_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint64_t got = 0;
    RunOnTask([&] {
      while (got < plan.total) {
        ssize_t r = ::recv(conn_, buf.data(), buf.size(), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<uint64_t>(r);
      }
    });
    return got;
  }

 private:
  int listen_ = -1;
  int conn_ = -1;
};

class RawSender : public Sender {
 public:
  ~RawSender() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connect(const Plan&, const std::string& address) override {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(static_cast<uint16_t>(std::stoi(address)));
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    NoDelay(fd_);
    return true;
  }
  bool Start(const Plan& plan, const std::vector<char>& data) override {
    RunOnTask([&] {
      uint64_t left = plan.total;
      while (left > 0 && ok_) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, plan.writeSize));
        size_t off = 0;
        while (off < n) {
          ssize_t w = ::send(fd_, data.data() + off, n - off, MSG_NOSIGNAL);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            ok_ = false;
            break;
          }
          off += static_cast<size_t>(w);
        }
        left -= n;
      }
    });
    return ok_;
  }
  bool Finish() override { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = true;
};

PairLayerRegistration g_raw({"raw TCP",
                             "on the task's thread: blocking send of each write / recv of 256 KiB at a time, "
                             "TCP_NODELAY both ends",
                             0, [] { return std::make_unique<RawSender>(); },
                             [] { return std::make_unique<RawReceiver>(); }});

// ---------------------------------------------------------------- MSRP

// On the task: a streaming (not chat) connection end with the media
// channel's receive buffer, listened to by l; NULL when open refuses.
ZUMSRPRequestProcessor* OpenEnd(std::string& local, std::string& remote, bool active, ZUMsrpSessionListener* l) {
  ZUMsrpSessionContents c;
  c.pLocalAdd = local.data();
  c.pRemoteAdd = remote.data();
  c.iIsActiveEP = active ? 1 : 0;
  c.iRxSLBuffLen = kReceiveBuffer;
  c.m_IsIMSession = 0;
  ZUMSRPRequestProcessor* p = nullptr;
  if (ZuMsrpSessionManager::GetInstance()->open(&c, &p, 0, nullptr) != 0) return nullptr;
  p->AddListener(l);
  return p;
}

// One message of plan.total bytes handed to the stack in mode 1, one
// chunk per write, the way the file loop does it: the pieces are lent, on
// 17 it stops and resumes on 19. The receiver is a streaming channel (not chat) with the
// media channel's 1 MiB buffer, reading on each 16 and 12.
class MsrpReceiver : public Receiver, public ZUMsrpSessionListener {
 public:
  ~MsrpReceiver() override {
    RunOnTask([&] {
      if (proc_) proc_->FreeObject();
      proc_ = nullptr;
    });
  }
  bool Prepare(const Plan& plan, std::string* address) override {
    total_ = plan.total;
    buf_.resize(kReceiveBuffer);
    bool ok = false;
    for (int attempt = 0; attempt < 8 && !ok; ++attempt) {
      uint16_t port = FreeLoopbackPort();
      std::string local = "msrp://127.0.0.1:" + std::to_string(port) + "/pairrx01";
      std::string remote = "msrp://127.0.0.1:9/pairtx01";
      RunOnTask([&] { ok = (proc_ = OpenEnd(local, remote, false, this)) != nullptr; });
      if (ok) *address = std::to_string(port);
    }
    return ok;
  }
  bool AwaitConnected(Clock::time_point deadline) override { return bound_.WaitUntil(deadline) && !failed_; }
  uint64_t Wait(const Plan&, Clock::time_point deadline) override {
    done_.WaitUntil(deadline);
    return received_.load();
  }
  void update(EventObject& ev) override {
    auto& e = static_cast<ZuMsrpSessionEvent&>(ev);
    if (done_.IsSet()) return;  // the sender closes once it is done
    switch (e.GetEvent()) {
      case ZUE_MSRP_SESSION_INCOMING_ESTABLISHED_EV:
        bound_.Set();
        return;
      case ZUE_MSRP_RECV_AND_STORE_CONTENT_EV:
      case ZUE_MSRP_SESSION_RECEIVING_DONE_EV: {
        int r = 0;
        do {
          unsigned len = static_cast<unsigned>(buf_.size());
          r = proc_->ReceiveBytes(e.GetHeaders()->messageId, buf_.data(), &len);
          received_ += len;
        } while (r == 0);
        if (e.GetEvent() == ZUE_MSRP_SESSION_RECEIVING_DONE_EV || received_.load() >= total_) done_.Set();
        return;
      }
      case ZUE_MSRP_SESSION_FAILURE_EV:
      case ZUE_MSRP_SESSION_INCOMING_TERMINATED_EV:
      case ZUE_MSRP_SESSION_INCOMING_CANCELLED_EV:
      case ZUE_MSRP_SESSION_NETWORK_ERR_EV:
        std::fprintf(stderr, "MSRP receiver: event %d\n", e.GetEvent());
        failed_ = true;
        bound_.Set();
        done_.Set();
        return;
      default:
        return;
    }
  }

 private:
  ZUMSRPRequestProcessor* proc_ = nullptr;
  std::vector<char> buf_;
  uint64_t total_ = 0;
  std::atomic<uint64_t> received_{0};
  std::atomic<bool> failed_{false};
  Signal bound_;
  Signal done_;
};

class MsrpSender : public Sender, public ZUMsrpSessionListener {
 public:
  ~MsrpSender() override {
    RunOnTask([&] {
      if (proc_) proc_->FreeObject();
      proc_ = nullptr;
    });
  }
  bool Connect(const Plan&, const std::string& address) override {
    std::string local = "msrp://127.0.0.1:9/pairtx01";
    std::string remote = "msrp://127.0.0.1:" + address + "/pairrx01";
    bool opened = false;
    RunOnTask([&] { opened = (proc_ = OpenEnd(local, remote, true, this)) != nullptr; });
    if (!opened || !connected_.WaitUntil(Clock::now() + kSetupDeadline) || !ok_) return false;
    // The empty SEND binds the passive end.
    int r = -1;
    RunOnTask([&] {
      ZuMsrpSendData empty;
      empty.pCallId = const_cast<char*>("bind");
      unsigned sent = 0;
      r = proc_->Send(&empty, nullptr, 0, 0, &sent);
    });
    return r == 0;
  }
  bool Start(const Plan& plan, const std::vector<char>& data) override {
    spec_ = plan;
    data_ = &data;
    RunOnTask([&] { Pump(); });
    return ok_;
  }
  // The 200 to the last chunk completes the send; it comes before the
  // receiver's close, which is then no error.
  bool Finish() override { return lastAnswered_.WaitUntil(Clock::now() + kSetupDeadline) && ok_; }
  void update(EventObject& ev) override {
    auto& e = static_cast<ZuMsrpSessionEvent&>(ev);
    if (lastAnswered_.IsSet()) return;
    switch (e.GetEvent()) {
      case ZUE_MSRP_SESSION_OUTGOING_ESTABLISHED_EV:
        connected_.Set();
        return;
      case ZUE_MSRP_SESSION_LAST_200OK_RECEIVED_EV:
        lastAnswered_.Set();
        return;
      case ZUE_MSRP_SESSION_SEND_READY_EV:
        Pump();
        return;
      case ZUE_MSRP_SESSION_FAILURE_EV:
      case ZUE_MSRP_SESSION_INCOMING_TERMINATED_EV:
      case ZUE_MSRP_SESSION_NETWORK_ERR_EV:
        std::fprintf(stderr, "MSRP sender: event %d\n", e.GetEvent());
        ok_ = false;
        connected_.Set();
        lastAnswered_.Set();
        return;
      default:
        return;
    }
  }

 private:
  // On the task: hands in chunks until the stack's queue is over its bound.
  void Pump() {
    if (!data_ || !proc_) return;
    ZuMsrpSendData d;
    d.pCallId = const_cast<char*>("pairfile");
    d.pMimeType = const_cast<char*>("application/octet-stream");
    d.pData = const_cast<char*>(data_->data());
    while (offset_ < spec_.total) {
      unsigned n = static_cast<unsigned>(std::min<uint64_t>(spec_.writeSize, spec_.total - offset_));
      d.iDataLen = n;
      d.iLength = n;
      // Lent as the file loop lends its buffer: untouched until 19; the
      // last piece is not lent.
      d.iLendUntilReady = offset_ + n < spec_.total;
      unsigned sent = 0;
      int r = proc_->Send(&d, nullptr, 1, static_cast<unsigned>(spec_.total), &sent);
      if (r != ZUMSRP_CONTENT_OK && r != ZUMSRP_WAIT_SEND) {
        std::fprintf(stderr, "MSRP sender: Send answered %d\n", r);
        ok_ = false;
        return;
      }
      offset_ += n;
      if (r == ZUMSRP_WAIT_SEND) return;  // resumed on 19
    }
  }

  ZUMSRPRequestProcessor* proc_ = nullptr;
  Plan spec_;
  const std::vector<char>* data_ = nullptr;
  uint64_t offset_ = 0;
  std::atomic<bool> ok_{true};
  Signal connected_;
  Signal lastAnswered_;
};

PairLayerRegistration g_msrp({"MSRP",
                              "the stack on the task: one mode-1 message, a lent chunk per write, resumed on 19 / "
                              "streaming channel with a 1 MiB buffer, read on 16 and 12",
                              10, [] { return std::make_unique<MsrpSender>(); },
                              [] { return std::make_unique<MsrpReceiver>(); }});

// ------------------------------------------------------ control channel

// Line-based commands between the two processes over a socketpair.
class Control {
 public:
  explicit Control(int fd) : fd_(fd) {}
  bool Put(const std::string& line) {
    std::string s = line + "\n";
    size_t off = 0;
    while (off < s.size()) {
      ssize_t w = ::write(fd_, s.data() + off, s.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }
  // false on end of stream or the deadline.
  bool Get(std::string* line, Clock::time_point deadline) {
    while (true) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        *line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int pr = ::poll(&p, 1, static_cast<int>(left));
      if (pr < 0 && errno == EINTR) continue;
      if (pr <= 0) return false;
      char tmp[512];
      ssize_t r = ::read(fd_, tmp, sizeof tmp);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(r));
    }
  }

 private:
  int fd_;
  std::string buf_;
};

const Layer* FindLayer(const std::string& name) {
  for (const Layer& l : Layers()) {
    if (l.name == name) return &l;
  }
  return nullptr;
}

// The child: one receiver per RUN command, until QUIT or end of stream.
int ChildMain(int fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Control ctl(fd);
  std::string line;
  auto forever = Clock::now() + std::chrono::hours(24 * 365);
  while (ctl.Get(&line, forever)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "QUIT") break;
    if (cmd != "RUN") continue;
    size_t index = 0;
    Plan plan;
    in >> index >> plan.writeSize >> plan.total;
    if (index >= Layers().size()) {
      ctl.Put("FAIL unknown layer");
      continue;
    }
    std::unique_ptr<Receiver> rx = Layers()[index].makeReceiver();
    std::string address;
    if (!rx->Prepare(plan, &address)) {
      ctl.Put("FAIL prepare");
      continue;
    }
    ctl.Put("READY " + address);
    if (!rx->AwaitConnected(Clock::now() + kSetupDeadline)) {
      ctl.Put("FAIL connect");
      continue;
    }
    ctl.Put("BOUND");
    uint64_t got = rx->Wait(plan, Clock::now() + kTransferDeadline);
    ctl.Put("DONE " + std::to_string(got));
  }
  return 0;
}

struct Outcome {
  bool ok = false;
  double seconds = 0;
  std::string error;
};

Outcome RunOne(Control& ctl, size_t index, const Plan& plan, const std::vector<char>& data) {
  Outcome o;
  const Layer& layer = Layers()[index];
  std::string line;
  ctl.Put("RUN " + std::to_string(index) + " " + std::to_string(plan.writeSize) + " " +
          std::to_string(plan.total));
  if (!ctl.Get(&line, Clock::now() + kSetupDeadline) || line.rfind("READY ", 0) != 0) {
    o.error = layer.name + ": the receiver did not get ready (" + line + ")";
    return o;
  }
  std::unique_ptr<Sender> tx = layer.makeSender();
  if (!tx->Connect(plan, line.substr(6))) {
    o.error = layer.name + ": the sender could not connect";
    ctl.Get(&line, Clock::now() + kSetupDeadline);
    return o;
  }
  if (!ctl.Get(&line, Clock::now() + kSetupDeadline) || line != "BOUND") {
    o.error = layer.name + ": the receiver was not connected (" + line + ")";
    return o;
  }
  auto t0 = Clock::now();
  bool started = tx->Start(plan, data);
  bool reported = ctl.Get(&line, Clock::now() + kTransferDeadline + std::chrono::seconds(10));
  auto t1 = Clock::now();
  bool sent = tx->Finish() && started;
  uint64_t got = reported && line.rfind("DONE ", 0) == 0 ? std::stoull(line.substr(5)) : 0;
  if (!reported || got != plan.total || !sent) {
    o.error = layer.name + ": transfer incomplete, " + std::to_string(got) + " of " + std::to_string(plan.total) +
              " bytes received" + (sent ? "" : ", the sender failed");
    return o;
  }
  o.ok = true;
  o.seconds = std::chrono::duration<double>(t1 - t0).count();
  return o;
}

std::string SizeText(unsigned n) {
  if (n % 1048576 == 0) return std::to_string(n / 1048576) + " MiB";
  if (n % 1024 == 0) return std::to_string(n / 1024) + " KiB";
  return std::to_string(n) + " B";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

std::vector<char> Payload(unsigned n) {
  std::vector<char> p(n);
  uint64_t x = 0x243F6A8885A308D3ull;
  for (char& c : p) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return p;
}

int Usage() {
  std::fprintf(stderr,
               "usage: vanstack_msrp_throughput_bench [--total-mib N] [--pairs N] [--sizes a,b,...] "
               "[--layers name,...]\n");
  return 2;
}

}  // namespace

PairLayerRegistration::PairLayerRegistration(Layer layer) {
  auto& layers = Layers();
  layers.push_back(std::move(layer));
  std::stable_sort(layers.begin(), layers.end(), [](const Layer& a, const Layer& b) { return a.order < b.order; });
}

void RunOnTask(const std::function<void()>& fn) {
  static bool started = [] {
    if (zuDplInitialize(&TheApp()) != 0) {
      std::fprintf(stderr, "the platform task did not start\n");
      std::exit(1);
    }
    return true;
  }();
  (void)started;
  Posted item;
  item.fn = &fn;
  if (zuDplSwitchToDplContext(&RunPosted, &item) != 1) {
    std::fprintf(stderr, "the platform task refused a call\n");
    std::exit(1);
  }
  std::unique_lock lock(item.mu);
  item.cv.wait(lock, [&] { return item.done; });
}

uint16_t FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace pairbench

int main(int argc, char** argv) {
  using namespace pairbench;
  uint64_t totalMiB = 256;
  int pairs = 11;
  std::vector<unsigned> sizes = {4096, 65536, 1048576};
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The CI's brief run passes Google Benchmark's flag to every benchmark:
    // a short run of the same pairs.
    if (a.rfind("--benchmark_min_time", 0) == 0) {
      totalMiB = 32;
      pairs = 3;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    if (a == "--total-mib") {
      totalMiB = std::stoull(v);
    } else if (a == "--pairs") {
      pairs = std::max(1, std::stoi(v));
    } else if (a == "--sizes") {
      sizes.clear();
      for (const std::string& s : SplitComma(v)) sizes.push_back(static_cast<unsigned>(std::stoul(s)));
    } else if (a == "--layers") {
      wanted = SplitComma(v);
    } else {
      return Usage();
    }
  }
  if (Layers().empty() || Layers().front().order != 0) {
    std::fprintf(stderr, "raw TCP must be the first layer\n");
    return 1;
  }
  std::vector<size_t> chosen = {0};
  for (size_t i = 1; i < Layers().size(); ++i) {
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), Layers()[i].name) != wanted.end()) {
      chosen.push_back(i);
    }
  }
  for (const std::string& w : wanted) {
    if (!FindLayer(w)) {
      std::fprintf(stderr, "unknown layer '%s'\n", w.c_str());
      return 2;
    }
  }

  // Forked before any thread exists: the child starts its own task.
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
  pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(sv[0]);
    ::_exit(ChildMain(sv[1]));
  }
  ::close(sv[1]);
  Control ctl(sv[0]);

  const uint64_t total = totalMiB << 20;
  std::printf("MSRP pair benchmark: %llu MiB per transfer, %d pairs per write size, sender here, receiver "
              "in a forked process, each on its platform task\n",
              static_cast<unsigned long long>(totalMiB), pairs);
  for (size_t i : chosen) std::printf("  %-8s %s\n", Layers()[i].name.c_str(), Layers()[i].what.c_str());
  std::fflush(stdout);

  int status = 0;
  std::map<std::pair<unsigned, size_t>, double> medians;
  for (unsigned size : sizes) {
    Plan plan{total, size};
    std::vector<char> data = Payload(size);
    std::map<size_t, std::vector<double>> ratios;
    for (int pair = 0; pair < pairs && status == 0; ++pair) {
      // The order rotates pair by pair, so no layer always runs first.
      std::vector<size_t> order = chosen;
      std::rotate(order.begin(), order.begin() + static_cast<long>(pair % order.size()), order.end());
      std::map<size_t, double> seconds;
      for (size_t index : order) {
        Outcome o = RunOne(ctl, index, plan, data);
        if (!o.ok) {
          std::fprintf(stderr, "error: %s write size: %s\n", SizeText(size).c_str(), o.error.c_str());
          status = 1;
          break;
        }
        seconds[index] = o.seconds;
      }
      if (status) break;
      std::printf("%-7s pair %d:", SizeText(size).c_str(), pair + 1);
      for (size_t index : chosen) {
        double s = seconds[index];
        std::printf("  %s %.1f ms %.0f MB/s", Layers()[index].name.c_str(), s * 1e3,
                    static_cast<double>(total) / s / 1e6);
        if (index != 0) {
          double r = seconds[0] / s;
          ratios[index].push_back(r);
          std::printf(" (ratio %.2f)", r);
        }
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    if (status) break;
    for (size_t index : chosen) {
      if (index == 0) continue;
      medians[{size, index}] = Median(ratios[index]);
      std::printf("%-7s median %s / raw TCP throughput ratio: %.2f (%d pairs)\n", SizeText(size).c_str(),
                  Layers()[index].name.c_str(), medians[{size, index}], pairs);
    }
    std::fflush(stdout);
  }
  ctl.Put("QUIT");
  int ws = 0;
  ::waitpid(child, &ws, 0);
  if (status == 0) {
    std::printf("summary (median ratio of raw TCP's throughput, aim >= 0.8):");
    for (const auto& [key, r] : medians) {
      std::printf("  %s %s %.2f", SizeText(key.first).c_str(), Layers()[key.second].name.c_str(), r);
    }
    std::printf("\n");
  }
  return status;
}
