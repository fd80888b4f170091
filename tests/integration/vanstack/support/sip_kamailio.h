// A real registrar for the registration tests: Kamailio started by the
// test in the foreground (its own process group) on one loopback address
// and port, from the prepared configuration filled in a temporary folder.
// Stopped by pid when the object goes, also when the test fails.
#pragma once

#include <sys/types.h>

#include <string>

namespace siptest {

class Kamailio {
 public:
  Kamailio() = default;
  ~Kamailio();
  Kamailio(const Kamailio&) = delete;
  Kamailio& operator=(const Kamailio&) = delete;

  // False (with the reason in error()) when Kamailio is not installed, the
  // configuration cannot be written, or the server is not listening on
  // UDP and TCP within ten seconds.
  bool Start(const std::string& addr, int port, const std::string& realm, const std::string& password);
  static bool Available();
  // Kamailio's own log, for failure messages.
  std::string Log() const;
  const std::string& error() const { return error_; }

 private:
  void Stop();
  pid_t pid_ = -1;
  std::string dir_;
  std::string error_;
};

}  // namespace siptest
