#include "sip_kamailio.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace siptest {

namespace {

std::string Replace(std::string text, const std::string& key, const std::string& value) {
  for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
  return text;
}

// Whether a socket is bound (UDP) or listening (TCP) on addr:port, from
// /proc/net (host-order hex of the network-order address word).
bool Bound(const std::string& addr, int port, bool tcp) {
  in_addr a{};
  inet_pton(AF_INET, addr.c_str(), &a);
  char want[32];
  std::snprintf(want, sizeof want, "%08X:%04X", a.s_addr, port);
  std::ifstream in(tcp ? "/proc/net/tcp" : "/proc/net/udp");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (local == want && (!tcp || state == "0A")) return true;
  }
  return false;
}

}  // namespace

bool Kamailio::Available() { return std::string(VANSTACK_KAMAILIO).size() > 0; }

bool Kamailio::Start(const std::string& addr, int port, const std::string& realm, const std::string& password) {
  if (!Available()) {
    error_ = "kamailio not installed";
    return false;
  }
  std::ifstream in(VANSTACK_REGISTRAR_CFG);
  std::stringstream tmpl;
  tmpl << in.rdbuf();
  if (tmpl.str().empty()) {
    error_ = "no configuration template";
    return false;
  }
  char dir[] = "/tmp/vanstack-kamailio-XXXXXX";
  if (!mkdtemp(dir)) {
    error_ = "no temporary folder";
    return false;
  }
  dir_ = dir;
  std::string cfg = tmpl.str();
  cfg = Replace(cfg, "@ADDRESS@", addr);
  cfg = Replace(cfg, "@PORT@", std::to_string(port));
  cfg = Replace(cfg, "@REALM@", realm);
  cfg = Replace(cfg, "@PASSWORD@", password);
  std::ofstream(dir_ + "/kamailio.cfg") << cfg;
  std::vector<std::string> args = {VANSTACK_KAMAILIO, "-f", dir_ + "/kamailio.cfg", "-DD", "-E", "-n", "1",
                                   "-P", dir_ + "/kamailio.pid", "-w", dir_};
  pid_ = fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    setpgid(0, 0);
    if (std::freopen((dir_ + "/kamailio.log").c_str(), "w", stderr) == nullptr) _exit(127);
    if (std::freopen((dir_ + "/kamailio.out").c_str(), "w", stdout) == nullptr) _exit(127);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid_, pid_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Bound(addr, port, false) && Bound(addr, port, true)) return true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "kamailio exited:\n" + Log();
      return false;
    }
    poll(nullptr, 0, 10);  // readiness of another process, not a timing assumption
  }
  error_ = "kamailio not listening:\n" + Log();
  return false;
}

std::string Kamailio::Log() const {
  std::ifstream in(dir_ + "/kamailio.log");
  std::stringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  return t.size() > 6000 ? t.substr(t.size() - 6000) : t;
}

void Kamailio::Stop() {
  if (pid_ <= 0) return;
  // The whole group: the main process and the workers it forked.
  kill(-pid_, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    poll(nullptr, 0, 10);
  }
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

Kamailio::~Kamailio() {
  pid_t group = pid_;
  Stop();
  // Workers that outlived their parent.
  if (group > 0) kill(-group, SIGKILL);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace siptest
