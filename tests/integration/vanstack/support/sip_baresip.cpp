#include "sip_baresip.h"

#include <fcntl.h>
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

#include "sip_kamailio.h"

namespace siptest {

namespace {

// A value placed in the account line or the configuration file: nothing
// that ends a field, a parameter or a line.
bool SafeValue(const std::string& s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '<' || c == '>' || c == ';' || c == '\\' || c == ' ' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  if (!out) return false;
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  return !ec;
}

}  // namespace

bool Baresip::Available() {
  return std::string(VANSTACK_BARESIP).size() > 0 && std::string(VANSTACK_BARESIP_MODULES).size() > 0;
}

bool Baresip::Start(const std::string& addr, int port, const BaresipAccount& account) {
  if (!Available()) {
    error_ = "baresip not installed";
    return false;
  }
  if (pid_ > 0) {
    error_ = "already running";
    return false;
  }
  if (account.aor.rfind("sip:", 0) != 0 || !SafeValue(account.aor) || !SafeValue(account.outbound) ||
      !SafeValue(account.auth_user) || !SafeValue(account.password) || !SafeValue(addr)) {
    error_ = "an account value that cannot be written";
    return false;
  }
  if (dir_.empty()) {
    char dir[] = "/tmp/vanstack-baresip-XXXXXX";
    if (!mkdtemp(dir)) {
      error_ = "no temporary folder";
      return false;
    }
    dir_ = dir;
  }
  addr_ = addr;
  port_ = port;
  // stdio prints what arrives (on standard error), menu listens for
  // MESSAGE, account and contact read the two files.
  std::string config = "sip_listen\t\t" + addr + ":" + std::to_string(port) + "\n" +
                       "module_path\t\t" + VANSTACK_BARESIP_MODULES + "\n" +
                       "module\t\t\tstdio.so\n"
                       "module_app\t\taccount.so\n"
                       "module_app\t\tcontact.so\n"
                       "module_app\t\tmenu.so\n";
  std::string line = "<" + account.aor + ">";
  if (account.outbound.empty()) {
    line += ";regint=0";
  } else {
    line += ";outbound=\"" + account.outbound + "\";regint=600";
    if (!account.auth_user.empty()) line += ";auth_user=" + account.auth_user;
    if (!account.password.empty()) line += ";auth_pass=" + account.password;
  }
  if (!Write(dir_ + "/config", config) || !Write(dir_ + "/accounts", line + "\n") || !Write(dir_ + "/contacts", "")) {
    error_ = "cannot write the configuration";
    return false;
  }
  // Its input is a pipe this object holds: the stdio module needs a
  // descriptor it can watch, and a terminal is not there in a test.
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  std::string program = VANSTACK_BARESIP;
  std::vector<std::string> args = {program, "-f", dir_};
  pid_ = fork();
  if (pid_ < 0) {
    close(in[0]);
    close(in[1]);
    error_ = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    setpgid(0, 0);
    if (dup2(in[0], 0) != 0) _exit(127);
    if (std::freopen((dir_ + "/baresip.log").c_str(), "a", stdout) == nullptr) _exit(127);
    if (dup2(1, 2) != 2) _exit(127);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid_, pid_);
  close(in[0]);
  input_ = in[1];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool listening = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (SocketBound(addr_, port_, false) && SocketBound(addr_, port_, true)) {
      listening = true;
      break;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "baresip exited:\n" + Log();
      return false;
    }
    poll(nullptr, 0, 10);  // readiness of another process, not a timing assumption
  }
  if (!listening) {
    error_ = "baresip not listening:\n" + Log();
    return false;
  }
  if (!account.outbound.empty() && !WaitForLog("200 OK", 10000)) {
    error_ = "baresip not registered:\n" + Log();
    return false;
  }
  return true;
}

bool Baresip::WaitForLog(const std::string& text, int ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    if (CountInLog(text) > 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    poll(nullptr, 0, 10);  // output of another process
  }
}

std::string Baresip::Log() const {
  std::ifstream in(dir_ + "/baresip.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int Baresip::CountInLog(const std::string& text) const {
  std::istringstream in(Log());
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

bool Baresip::Stop() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  StopProcessGroup(&pid_, addr_, port_);
  return true;
}

Baresip::~Baresip() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace siptest
