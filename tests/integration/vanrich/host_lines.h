// What a host's listener tables heard, one line per call, written on the
// platform task's thread and read from the test's thread with deadlines.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vanrichtest {

struct HostLines {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(s);
    cv.notify_all();
  }
  // s heard at least count times.
  bool Wait(const std::string& s, int seconds, size_t count = 1) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(seconds), [&] {
      return static_cast<size_t>(std::count(lines.begin(), lines.end(), s)) >= count;
    });
  }
  // s after the line mark.
  bool WaitAfter(const std::string& mark, const std::string& s, int seconds) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(seconds), [&] {
      auto at = std::find(lines.begin(), lines.end(), mark);
      return at != lines.end() && std::find(at, lines.end(), s) != lines.end();
    });
  }
  bool Has(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu);
    return std::find(lines.begin(), lines.end(), s) != lines.end();
  }
  size_t Count(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), s));
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(mu);
    std::string out;
    for (auto& l : lines) out += l + " ";
    return out;
  }
};

}  // namespace vanrichtest
