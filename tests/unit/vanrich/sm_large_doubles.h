// The large-mode messaging tests' fixture: the receiving-side fixture with
// one reserved MSRP port for the library, a plain-socket MSRP end, and the
// SIP peer's traffic gathered as words (the last message of each word is
// kept) with deadline waits.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "msrp_peer.h"
#include "sm_rx_doubles.h"

namespace smtest {

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A multi-line text of n bytes.
inline std::string LongText(size_t n) {
  std::string t;
  for (size_t i = 0; t.size() < n; ++i) t += (i % 40 == 39) ? '\n' : static_cast<char>('a' + i % 26);
  t.resize(n);
  return t;
}

class SmLargeTest : public SmRxTest {
 protected:
  void SetUp() override {
    msrpPort_.emplace(LocalAddress());
    const std::string port = std::to_string(msrpPort_->Number());
    zuDplTestSetSetting("msrp.port_min", port.c_str());
    zuDplTestSetSetting("msrp.port_max", port.c_str());
    SmRxTest::SetUp();
  }
  void TearDown() override {
    msrp_.Stop();
    SmRxTest::TearDown();
    for (const char* k : {"msrp.port_min", "msrp.port_max"}) zuDplTestSetSetting(k, nullptr);
  }

  // Runs the task until pred holds; false when the real-time bound passes.
  static bool RunUntil(const std::function<bool()>& pred, int realMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
      Run();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  }
  void Gather() {
    for (auto& m : peer_.ReceiveAll()) {
      std::string w = sippeer::Word(*m);
      words_.push_back(w);
      last_[w] = std::shared_ptr<vanstack::SipMessage>(std::move(m));
    }
  }
  void Forget() {
    words_.clear();
    last_.clear();
  }
  size_t Count(const std::string& w) const { return static_cast<size_t>(std::count(words_.begin(), words_.end(), w)); }
  // Waits for the peer to receive a request or response word.
  bool WaitFor(const std::string& w, int realMs = 10000) {
    return RunUntil([&] {
      Gather();
      return last_.count(w) != 0;
    }, realMs);
  }

  std::optional<testnet::ReservedPort> msrpPort_;
  msrptest::MsrpPeer msrp_;
  std::vector<std::string> words_;
  std::map<std::string, std::shared_ptr<vanstack::SipMessage>> last_;
};

}  // namespace smtest
