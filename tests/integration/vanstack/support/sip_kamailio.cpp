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
  for (size_t p = 0; (p = text.find(key, p)) != std::string::npos; p += value.size()) {
    text.replace(p, key.size(), value);
  }
  return text;
}

// A value placed inside a quoted configuration string.
bool SafeQuoted(const std::string& s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '$' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool SocketBound(const std::string& addr, int port, bool tcp) {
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

bool Kamailio::Available() { return std::string(VANSTACK_KAMAILIO).size() > 0; }

std::string Kamailio::RegistrarTemplate() { return VANSTACK_REGISTRAR_CFG; }

bool Kamailio::Start(const std::string& addr, int port, const KamailioConfig& config) {
  if (!Available()) {
    error_ = "kamailio not installed";
    return false;
  }
  if (pid_ > 0) {
    error_ = "already running";
    return false;
  }
  std::ifstream in(config.template_path);
  std::stringstream tmpl;
  tmpl << in.rdbuf();
  if (tmpl.str().empty()) {
    error_ = "no configuration template at " + config.template_path;
    return false;
  }
  std::string passwords;
  for (const KamailioUser& u : config.users) {
    if (!SafeQuoted(u.name) || !SafeQuoted(u.password) || u.name.empty()) {
      error_ = "a user name or password that cannot be quoted";
      return false;
    }
    passwords += "  if ($aU == \"" + u.name + "\") { $var(password) = \"" + u.password + "\"; }\n";
  }
  std::string modules;
  for (const std::string& m : config.modules) {
    if (m.empty() || m.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
      error_ = "a module name that is not one";
      return false;
    }
    modules += "loadmodule \"" + m + ".so\"\n";
  }
  if (dir_.empty()) {
    char dir[] = "/tmp/vanstack-kamailio-XXXXXX";
    if (!mkdtemp(dir)) {
      error_ = "no temporary folder";
      return false;
    }
    dir_ = dir;
  }
  std::string cfg = tmpl.str();
  for (const auto& [key, value] : config.values) cfg = Replace(cfg, "@" + key + "@", value);
  cfg = Replace(cfg, "@ADDRESS@", addr);
  cfg = Replace(cfg, "@PORT@", std::to_string(port));
  cfg = Replace(cfg, "@MPATH@", VANSTACK_KAMAILIO_MODULES);
  cfg = Replace(cfg, "@MODULES@", modules);
  cfg = Replace(cfg, "@USER_PASSWORDS@", passwords);
  std::ofstream(dir_ + "/kamailio.cfg") << cfg;
  std::filesystem::permissions(dir_ + "/kamailio.cfg", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
  addr_ = addr;
  port_ = port;
  return Launch();
}

bool Kamailio::Restart() {
  if (dir_.empty() || addr_.empty()) {
    error_ = "never started";
    return false;
  }
  if (pid_ > 0) Stop();
  return Launch();
}

bool Kamailio::Launch() {
  std::vector<std::string> args = {VANSTACK_KAMAILIO, "-f", dir_ + "/kamailio.cfg", "-DD", "-E", "-n", "1",
                                   "-P", dir_ + "/kamailio.pid", "-w", dir_};
  pid_ = fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    setpgid(0, 0);
    // Appended: the log of every start stays.
    if (std::freopen((dir_ + "/kamailio.log").c_str(), "a", stderr) == nullptr) _exit(127);
    if (std::freopen((dir_ + "/kamailio.out").c_str(), "a", stdout) == nullptr) _exit(127);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid_, pid_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (SocketBound(addr_, port_, false) && SocketBound(addr_, port_, true)) return true;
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

std::string Kamailio::Log(bool tail) const {
  std::ifstream in(dir_ + "/kamailio.log");
  std::stringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  return tail && t.size() > 6000 ? t.substr(t.size() - 6000) : t;
}

int Kamailio::CountInLog(const std::string& text) const {
  std::istringstream in(Log(false));
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

bool Kamailio::WaitInLog(const std::string& text, int count, int ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (CountInLog(text) >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    poll(nullptr, 0, 10);  // the log is a file another process appends to
  }
}

bool Kamailio::Freeze() { return pid_ > 0 && kill(-pid_, SIGSTOP) == 0; }

bool Kamailio::Thaw() { return pid_ > 0 && kill(-pid_, SIGCONT) == 0; }

void StopProcessGroup(pid_t* pid, const std::string& addr, int port) {
  if (*pid <= 0) return;
  pid_t group = *pid;
  // The whole group: the main process and whatever it forked; a frozen
  // group is woken so that it can end.
  kill(-group, SIGCONT);
  kill(-group, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
      *pid = -1;
      break;
    }
    poll(nullptr, 0, 10);
  }
  if (*pid > 0) {
    kill(-group, SIGKILL);
    waitpid(*pid, nullptr, 0);
    *pid = -1;
  }
  // Children that outlived their parent.
  kill(-group, SIGKILL);
  // The sockets are gone once nobody holds them.
  for (int i = 0; i < 300 && (SocketBound(addr, port, false) || SocketBound(addr, port, true)); ++i)
    poll(nullptr, 0, 10);
}

bool Kamailio::Stop() {
  StopProcessGroup(&pid_, addr_, port_);
  return true;
}

Kamailio::~Kamailio() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace siptest
