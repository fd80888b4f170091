// A real Kamailio for the tests that need a registrar, a proxy or a
// presence server: started by the test in the foreground (its own process
// group) from a configuration template filled in a temporary folder,
// stopped by pid (also when the test fails), and startable again with the
// same configuration.
//
// The template holds @NAME@ markers. Start fills @ADDRESS@ and @PORT@ (where
// Kamailio listens, UDP and TCP), @MPATH@ (the module folder), @MODULES@
// (one loadmodule line per entry of modules), @USER_PASSWORDS@ (statements
// that set $var(password) to the password of the user named by the
// credentials, $aU, and leave it empty for anyone else) and every entry of
// values. Test code only.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace siptest {

struct KamailioUser {
  std::string name;  // the full user name of the credentials ("alice@example.org")
  std::string password;
};

struct KamailioConfig {
  std::string template_path;
  std::map<std::string, std::string> values;  // "REALM" fills @REALM@
  std::vector<KamailioUser> users;
  std::vector<std::string> modules;  // "presence" -> loadmodule "presence.so"
};

// Whether a socket is bound (UDP) or listening (TCP) on the IPv4 addr:port,
// from /proc/net: how a test sees that a peer it started is ready.
bool SocketBound(const std::string& addr, int port, bool tcp);
// Stops the process group a test started (its leader *pid): SIGTERM, then
// SIGKILL after three seconds; waits until nothing is bound at addr:port
// any more and sets *pid to -1.
void StopProcessGroup(pid_t* pid, const std::string& addr, int port);

class Kamailio {
 public:
  Kamailio() = default;
  ~Kamailio();
  Kamailio(const Kamailio&) = delete;
  Kamailio& operator=(const Kamailio&) = delete;

  // False (with the reason in error()) when Kamailio is not installed, the
  // configuration cannot be written or holds a value that would break out
  // of its quotes, or the server is not listening on UDP and TCP within ten
  // seconds.
  bool Start(const std::string& addr, int port, const KamailioConfig& config);
  // Stops the running server by pid (SIGTERM, then SIGKILL); true once it
  // is gone. The configuration and the log stay for Restart.
  bool Stop();
  // Suspends (SIGSTOP) and resumes (SIGCONT) the server's process group:
  // its sockets stay open but nothing answers, as with a proxy that died
  // without closing its connections.
  bool Freeze();
  bool Thaw();
  // Starts it again with the last configuration.
  bool Restart();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  static bool Available();
  // The configuration template of the registration tests.
  static std::string RegistrarTemplate();
  // Kamailio's own log over every start (the last 6000 bytes when tail).
  std::string Log(bool tail = true) const;
  // How many lines of the log contain text.
  int CountInLog(const std::string& text) const;
  // Waits up to ms until count lines of the log contain text.
  bool WaitInLog(const std::string& text, int count, int ms) const;
  const std::string& error() const { return error_; }

 private:
  bool Launch();
  pid_t pid_ = -1;
  std::string dir_;
  std::string addr_;
  int port_ = 0;
  std::string error_;
};

}  // namespace siptest
