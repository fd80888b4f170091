#include "sip_sipp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "SipStack.h"
#include "run_on_task.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace siptest {

Sipp::~Sipp() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool Sipp::Start(const std::string& scenario, const std::string& addr, int port, const std::string& remote, bool tcp,
                 const std::vector<std::string>& extra) {
  char tmpl[] = "/tmp/vanstack-sipp-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  dir_ = tmpl;
  std::vector<std::string> args = {VANSTACK_SIPP};
  if (!remote.empty()) args.push_back(remote);
  for (const std::string& a :
       {std::string("-sf"), std::string(VANSTACK_SCENARIOS) + "/" + scenario, std::string("-i"), addr,
        std::string("-p"), std::to_string(port), std::string("-t"), std::string(tcp ? "t1" : "u1"),
        std::string("-m"), std::string("1"), std::string("-nostdin"), std::string("-nd"), std::string("-timeout"),
        std::string("30s"), std::string("-timeout_error"), std::string("-trace_err")}) {
    args.push_back(a);
  }
  // sipp's control socket would take 8888 and up on every address, where
  // several sipp of parallel runs would meet: a reserved port instead.
  control_.emplace("127.0.0.1");
  args.push_back("-cp");
  args.push_back(std::to_string(control_->Number()));
  for (const std::string& a : extra) args.push_back(a);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    setpgid(0, 0);
    if (chdir(dir_.c_str()) != 0) _exit(127);
    std::freopen("sipp.out", "w", stdout);
    std::freopen("sipp.err", "w", stderr);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid_, pid_);
  return true;
}

int Sipp::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Sipp::WaitListening(const std::string& addr, int port, bool tcp) {
  in_addr a{};
  inet_pton(AF_INET, addr.c_str(), &a);
  char want[32];
  // /proc/net lists the address as host-order hex of the network-order word.
  std::snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(tcp ? "/proc/net/tcp" : "/proc/net/udp");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state;
      f >> slot >> local >> remote >> state;
      if (local == want && (!tcp || state == "0A")) return true;
    }
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    poll(nullptr, 0, 5);  // readiness check of another process, not a timing assumption
  }
  return false;
}

std::string Sipp::Errors() const {
  std::string out;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    std::ifstream in(e.path());
    std::stringstream s;
    s << in.rdbuf();
    out += "== " + e.path().filename().string() + "\n" + s.str().substr(0, 4000);
  }
  return out;
}

struct SipIntegrationTest::App : ZuAppInit {
  void InitServiceModules(int) override {}
};

void SipIntegrationTest::StartPlatform(const std::string& addr) {
  addr_ = addr.empty() ? address_.Text() : addr;
  sipp_port_hold_.emplace(addr_);
  sipp_port_ = sipp_port_hold_->Number();
  zuDplTestEnable();
  zuDplTestReset();
  zuDplTestSetSetting("net.local_address", addr_.c_str());
  zuDplTestSetSetting("sip.local_port", "0");
  zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.org");
  zuDplTestSetSetting("identity.private_user_id", "alice@example.org");
  Configure();
  app_ = new App;
  ASSERT_EQ(0, zuDplInitialize(app_));
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  // The core binds when first used; its port is read back from it.
  OnTask([] { vanstack::SipStack::Get(); });
  core_port_ = zuDplGetSipLocalPort();
  ASSERT_NE(0, core_port_) << "the SIP core did not open on " << addr_;
}

void SipIntegrationTest::TearDown() {
  zuDplTestReset();
  delete app_;
  app_ = nullptr;
}

bool RunOnTask(std::function<void()> fn) { return testnet::RunOnTask(std::move(fn)); }

void SipIntegrationTest::OnTask(std::function<void()> fn) { ASSERT_TRUE(RunOnTask(std::move(fn))); }

void SipIntegrationTest::Record(int code) {
  std::lock_guard<std::mutex> lock(mu_);
  codes_.push_back(code);
  cv_.notify_all();
}

std::vector<int> SipIntegrationTest::WaitFor(int code, int seconds) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(seconds), [&] {
    for (int c : codes_) {
      if (c == code) return true;
    }
    return false;
  });
  return codes_;
}

}  // namespace siptest
