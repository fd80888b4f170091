// Runs sipp as a peer: in its own process group, in a temporary folder,
// with -m 1 -nostdin -nd -timeout 30s -timeout_error, so that its exit
// status is the verdict. The process is stopped by pid when the test ends,
// also when it fails. Plus the platform task on its own thread and the
// real clock.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "reserve.h"

namespace siptest {

class Sipp {
 public:
  Sipp() = default;
  ~Sipp();
  Sipp(const Sipp&) = delete;
  Sipp& operator=(const Sipp&) = delete;

  // Starts sipp with scenario (a file of the scenarios folder) bound to
  // addr:port; remote is "host:port" for client scenarios, else empty.
  // tcp selects -t t1 instead of -t u1.
  bool Start(const std::string& scenario, const std::string& addr, int port, const std::string& remote, bool tcp,
             const std::vector<std::string>& extra = {});
  // Blocks until sipp ends (its own -timeout bounds this); its exit status,
  // or -1 when it did not exit normally.
  int Wait();
  // Waits until sipp's socket on addr:port is bound (UDP) or listening (TCP).
  bool WaitListening(const std::string& addr, int port, bool tcp);
  // sipp's error log, for failure messages.
  std::string Errors() const;

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::optional<testnet::ReservedPort> control_;
};

// Runs fn on the platform task (its own thread) and waits for it; false
// when the task refused the item.
bool RunOnTask(std::function<void()> fn);

// The platform task on its own thread, the SIP core on a loopback address
// reserved for the test (or the one given) and any free port, read back
// into core_port_; sipp_port_ is reserved on the same address for sipp.
class SipIntegrationTest : public ::testing::Test {
 protected:
  void StartPlatform(const std::string& addr = "");
  // The core as sipp's remote: "addr:port".
  std::string Remote() const { return addr_ + ":" + std::to_string(core_port_); }
  // sipp arguments that make [core_port] in a scenario the core's port.
  std::vector<std::string> CoreKey() const { return {"-key", "core_port", std::to_string(core_port_)}; }
  // Extra settings, applied by StartPlatform before the platform starts.
  virtual void Configure() {}
  void TearDown() override;
  // Runs fn on the task and waits for it.
  void OnTask(std::function<void()> fn);

  // Callback records shared with the test thread.
  void Record(int code);
  // Waits (bounded) until code has been recorded; the codes so far.
  std::vector<int> WaitFor(int code, int seconds = 35);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> codes_;
  testnet::ReservedAddress address_;
  std::string addr_;
  int core_port_ = 0;
  int sipp_port_ = 0;

 private:
  struct App;
  App* app_ = nullptr;
  std::optional<testnet::ReservedPort> sipp_port_hold_;
};

}  // namespace siptest
