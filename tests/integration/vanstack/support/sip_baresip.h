// A real baresip (a plain third-party SIP client) for the messaging tests:
// started by the test with a configuration folder of its own (config,
// accounts, contacts) on the address and port it is given, stopped by pid
// (also when the test fails). What it receives shows in its output: a
// text/plain MESSAGE is printed as `<from URI>: "<text>"` and answered 200,
// any other body type gets 415. Test code only.
#pragma once

#include <sys/types.h>

#include <string>

namespace siptest {

struct BaresipAccount {
  // Its address of record: "sip:bob@127.0.0.5" in direct mode,
  // "sip:bob@rcs.example" when it registers.
  std::string aor{};
  // With an outbound proxy ("sip:127.0.0.4:20001") it registers there and
  // answers a digest challenge with these credentials (user name: the AOR's
  // user unless auth_user is given); without one it never registers.
  std::string outbound{};
  std::string auth_user{};
  std::string password{};
};

class Baresip {
 public:
  Baresip() = default;
  ~Baresip();
  Baresip(const Baresip&) = delete;
  Baresip& operator=(const Baresip&) = delete;

  static bool Available();
  // False (with the reason in error()) when baresip is not installed, a
  // value would break out of the account line, or it is not listening on
  // UDP and TCP at addr:port within ten seconds. With an outbound proxy it
  // also waits (ten seconds) for the registrar's 200.
  bool Start(const std::string& addr, int port, const BaresipAccount& account);
  // Stops it by pid (SIGTERM, then SIGKILL after three seconds) and waits
  // until its sockets are gone.
  bool Stop();
  // Whether a line containing text shows in its output within ms.
  bool WaitForLog(const std::string& text, int ms) const;
  // Its standard output and error, over the whole run.
  std::string Log() const;
  int CountInLog(const std::string& text) const;
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;  // its standard input, held open while it runs
  std::string dir_;
  std::string addr_;
  int port_ = 0;
  std::string error_;
};

}  // namespace siptest
