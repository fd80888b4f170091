// A Kamailio presence server for the presence tests, started by the test
// from tests/integration/registrar/presence.cfg.in and stopped by pid: the
// values are filled in, the db_text tables are copied from the package's
// schema, and the start waits until UDP and TCP are served. The caller
// gives it a reserved loopback address.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sipp_runner.h"

namespace vanrichtest {

class PresenceServer {
 public:
  PresenceServer() = default;
  ~PresenceServer() {
    Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  PresenceServer(const PresenceServer&) = delete;
  PresenceServer& operator=(const PresenceServer&) = delete;

  static bool Available() { return access(kKamailio, X_OK) == 0 && std::filesystem::exists(kSchema); }

  // digest: challenge REGISTER and PUBLISH; users: {auth user, password}.
  bool Start(const std::string& addr, int port, bool digest, const std::map<std::string, std::string>& users) {
    char tmpl[] = "/tmp/vanrich-kamailio-XXXXXX";
    if (!mkdtemp(tmpl)) return Fail("no temporary folder");
    dir_ = tmpl;
    const std::string db = dir_ + "/db";
    std::error_code ec;
    std::filesystem::create_directory(db, ec);
    for (const char* table : {"version", "presentity", "active_watchers", "watchers", "xcap"}) {
      std::filesystem::copy_file(std::string(kSchema) + "/" + table, db + "/" + table, ec);
      if (ec) return Fail(std::string("schema table ") + table + " not copied");
    }
    std::ifstream in(VANRICH_PRESENCE_CFG);
    std::stringstream text;
    text << in.rdbuf();
    std::string cfg = text.str();
    if (cfg.empty()) return Fail("no configuration template");
    std::string passwords;
    for (const auto& [user, pw] : users)
      passwords += "  if ($aU == \"" + user + "\") { $var(password) = \"" + pw + "\"; }\n";
    const std::map<std::string, std::string> values = {
        {"@ADDRESS@", addr},
        {"@PORT@", std::to_string(port)},
        {"@REALM@", "example.org"},
        {"@MPATH@", kModules},
        {"@DBDIR@", db},
        {"@DIGEST@", digest ? "1" : "0"},
        {"@MODULES@", "loadmodule \"db_text.so\"\nloadmodule \"presence.so\"\nloadmodule \"presence_xml.so\""},
        {"@USER_PASSWORDS@", passwords}};
    for (const auto& [key, value] : values)
      for (size_t at = cfg.find(key); at != std::string::npos; at = cfg.find(key, at + value.size()))
        cfg.replace(at, key.size(), value);
    const std::string cfgPath = dir_ + "/kamailio.cfg";
    std::ofstream(cfgPath) << cfg;
    log_ = dir_ + "/kamailio.log";
    pid_ = fork();
    if (pid_ < 0) return Fail("fork failed");
    if (pid_ == 0) {
      setpgid(0, 0);
      if (!std::freopen(log_.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout)) _exit(127);
      execl(kKamailio, "kamailio", "-DD", "-E", "-f", cfgPath.c_str(), "-Y", (dir_ + "/run").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid_, pid_);
    Sipp probe;  // only its socket check
    if (!probe.WaitBound(addr, port, false) || !probe.WaitBound(addr, port, true)) return Fail("not serving");
    return true;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t CountInLog(const std::string& text) const {
    const std::string all = Log();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  const std::string& error() const { return error_; }

 private:
  static constexpr const char* kKamailio = "/usr/sbin/kamailio";
  static constexpr const char* kModules = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";
  static constexpr const char* kSchema = "/usr/share/kamailio/dbtext/kamailio";

  bool Fail(const std::string& why) {
    error_ = why + (log_.empty() ? "" : "\n" + Log());
    return false;
  }

  pid_t pid_ = -1;
  std::string dir_, log_, error_;
};

}  // namespace vanrichtest
