// The MSRP pair benchmark: one transfer at a time between two processes on
// loopback. This process sends; a child forked at start receives. Each
// process runs the platform's production task (the real event loop, not
// the test kit's manual one), so a layer that lives on the task measures
// what it costs there.
//
// A layer is one way of moving the bytes: raw TCP (the baseline, always
// first), the MSRP stack, and layers built on it. A layer gives a sending
// end for this process and a receiving end for the child, and registers
// itself with a static PairLayerRegistration in its own source file; the
// runner alternates the registered layers pair by pair and prints each
// layer's throughput as a ratio of raw TCP's in the same pair.
#ifndef VANRICH_BENCH_MSRP_PAIR_H
#define VANRICH_BENCH_MSRP_PAIR_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pairbench {

using Clock = std::chrono::steady_clock;

struct Plan {
  uint64_t total = 0;      // bytes of the transfer
  unsigned writeSize = 0;  // bytes handed to the layer per write (the last may be shorter)
};

// The receiving end, in the child. Prepare and AwaitConnected happen before
// the clock starts; Wait is timed.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // Ready to be connected to: *address is handed to the sender as it is.
  virtual bool Prepare(const Plan& plan, std::string* address) = 0;
  // The sender connected and the end is ready for data.
  virtual bool AwaitConnected(Clock::time_point deadline) = 0;
  // Returns once plan.total bytes arrived, or on failure or the deadline,
  // with the number of bytes received.
  virtual uint64_t Wait(const Plan& plan, Clock::time_point deadline) = 0;
};

// The sending end, in this process.
class Sender {
 public:
  virtual ~Sender() = default;
  // Connects to the receiver's address (not timed).
  virtual bool Connect(const Plan& plan, const std::string& address) = 0;
  // Starts the transfer (the clock is running); may return before the last
  // byte is out. The payload of each write is data (writeSize bytes).
  virtual bool Start(const Plan& plan, const std::vector<char>& data) = 0;
  // After the receiver reported: false when the sender saw an error.
  virtual bool Finish() = 0;
};

struct Layer {
  std::string name;   // short, printed in each pair line
  std::string what;   // one line: what the two ends do
  int order = 0;      // raw TCP is 0; layers run in this order in pair 1
  std::function<std::unique_ptr<Sender>()> makeSender;
  std::function<std::unique_ptr<Receiver>()> makeReceiver;
};

struct PairLayerRegistration {
  explicit PairLayerRegistration(Layer layer);
};

// A thread-safe flag with a deadline wait, set from the task.
class Signal {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool WaitUntil(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return set_; });
  }
  bool IsSet() {
    std::lock_guard lock(mu_);
    return set_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Runs fn on this process's platform task (started on first use) and
// waits for it to return.
void RunOnTask(const std::function<void()>& fn);

// A free loopback TCP port at the time of the call (bound to port 0, read
// back, closed).
uint16_t FreeLoopbackPort();

}  // namespace pairbench

#endif
