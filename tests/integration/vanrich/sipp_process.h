// sipp as a scripted SIP peer in its own process, for the library's
// integration and end-to-end tests: started in its own process group on a
// loopback address, stopped by pid. Needs VANRICH_SIPP and
// VANRICH_SCENARIOS (the shared scenario folder).
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "reserve.h"

namespace vanrichtest {

// sipp as a peer in its own process group, stopped by pid when the test ends.
class Sipp {
 public:
  ~Sipp() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // transport "u1" (UDP) or "t1" (TCP); extra arguments go before the
  // fixed ones (for example "-key", "name", "value"); one call unless extra
  // names "-m".
  bool Start(const std::string& scenario, const std::string& addr, int port, const std::string& remote,
             const std::string& transport = "u1", const std::vector<std::string>& extra = {}) {
    char tmpl[] = "/tmp/vanrich-sipp-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    std::vector<std::string> args = {VANRICH_SIPP};
    if (!remote.empty()) args.push_back(remote);
    for (const char* a : {"-sf"}) args.push_back(a);
    // A scenario of the shared folder, or one a test wrote (absolute path).
    args.push_back(scenario.rfind('/', 0) == 0 ? scenario : std::string(VANRICH_SCENARIOS) + "/" + scenario);
    for (const std::string& a : extra) args.push_back(a);
    // One call unless the extra arguments say how many.
    if (std::find(extra.begin(), extra.end(), "-m") == extra.end()) {
      args.push_back("-m");
      args.push_back("1");
    }
    for (const std::string& a : {std::string("-i"), addr, std::string("-p"), std::to_string(port), std::string("-t"),
                                 transport, std::string("-nostdin"),
                                 std::string("-nd"), std::string("-timeout"), std::string("30s"),
                                 std::string("-timeout_error"), std::string("-trace_err"), std::string("-trace_msg")})
      args.push_back(a);
    // sipp's control socket would take 8888 and up on every address, where
    // several sipp of parallel runs would meet: a reserved port instead.
    control_.emplace("127.0.0.1");
    args.push_back("-cp");
    args.push_back(std::to_string(control_->Number()));
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      setpgid(0, 0);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      if (!std::freopen("sipp.out", "w", stdout) || !std::freopen("sipp.err", "w", stderr)) _exit(127);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
    return true;
  }
  // sipp's exit status (its own -timeout bounds the wait), -1 otherwise.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits until sipp's socket is bound (UDP) or listening (TCP).
  bool WaitBound(const std::string& addr, int port, bool tcp = false) {
    in_addr a{};
    inet_pton(AF_INET, addr.c_str(), &a);
    char want[32];
    std::snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(tcp ? "/proc/net/tcp" : "/proc/net/udp");
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        // A TCP socket must be listening: connections of an earlier run may
        // still linger on the same address.
        if (local == want && (!tcp || state == "0A")) return true;
      }
      poll(nullptr, 0, 5);  // readiness of another process
    }
    return false;
  }
  // sipp's folder (its message trace is written there).
  const std::string& dir() const { return dir_; }
  std::string Errors() const {
    std::string out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
      std::ifstream in(e.path());
      std::stringstream s;
      s << in.rdbuf();
      out += "== " + e.path().filename().string() + "\n" + s.str().substr(0, 4000);
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::optional<testnet::ReservedPort> control_;
};

}  // namespace vanrichtest
