// A loopback TCP relay the tests put between two MSRP ends, so that the
// connection between them can really be dropped halfway. It listens on an
// ephemeral 127.0.0.1 port, takes one connection, connects it to the target
// port and copies both ways on a thread of its own. MSRP ends check the
// paths of what they receive against their own URLs, so the relay swaps its
// own "host:port/" for the target's in what goes towards the target, and
// back in what comes from it (both the same length, so no framing moves).
// Once cutAfter bytes went towards the target it drops the connection: the
// connecting side is reset at once (what it still had queued is lost), the
// target gets what was already relayed and then the end of the stream, as
// when the path between the two is lost.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace mediatest {

class TcpRelay {
 public:
  TcpRelay() = default;
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;
  ~TcpRelay() { Stop(); }

  // false when the relay cannot listen, or its port text is not as long
  // as the target's (the swap would move the framing).
  bool Start(unsigned short target, uint64_t cutAfter) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    target_ = target;
    cutAfter_ = cutAfter;
    toTarget_ = {"127.0.0.1:" + std::to_string(port_) + "/", "127.0.0.1:" + std::to_string(target_) + "/", ""};
    fromTarget_ = {toTarget_.to, toTarget_.from, ""};
    if (toTarget_.from.size() != toTarget_.to.size()) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  unsigned short Port() const { return port_; }
  bool WasCut() const { return cut_.load(); }
  uint64_t Forwarded() const { return forwarded_.load(); }

  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    for (int* fd : {&listen_, &client_, &server_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  struct Swap {
    std::string from, to;
    std::string held;  // a tail that may be the start of from
  };

  // Copies what one side has to the other with the swap; false when the
  // side closed or failed.
  static bool Pump(int in, int out, Swap& swap, uint64_t* count) {
    char buf[65536];
    ssize_t n = ::recv(in, buf, sizeof buf, 0);
    if (n <= 0) {
      if (!swap.held.empty()) SendAll(out, swap.held);
      return false;
    }
    std::string data = swap.held + std::string(buf, static_cast<size_t>(n));
    swap.held.clear();
    for (size_t at = data.find(swap.from); at != std::string::npos; at = data.find(swap.from, at + swap.to.size()))
      data.replace(at, swap.from.size(), swap.to);
    // Hold back only a tail that could still grow into the text to swap.
    for (size_t k = std::min(data.size(), swap.from.size() - 1); k > 0; --k) {
      if (data.compare(data.size() - k, k, swap.from, 0, k) == 0) {
        swap.held = data.substr(data.size() - k);
        data.resize(data.size() - k);
        break;
      }
    }
    if (count) *count += data.size();
    return SendAll(out, data);
  }

  static bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void Run() {
    pollfd p{listen_, POLLIN, 0};
    while (!stop_.load() && ::poll(&p, 1, 50) <= 0) {
    }
    if (stop_.load()) return;
    client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_);
    if (client_ < 0 || server_ < 0 || ::connect(server_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    uint64_t forwarded = 0;
    while (!stop_.load()) {
      pollfd fds[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      bool open = true;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) open = Pump(client_, server_, toTarget_, &forwarded);
      forwarded_.store(forwarded);
      if (open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) open = Pump(server_, client_, fromTarget_, nullptr);
      if (!open || forwarded >= cutAfter_) break;
    }
    cut_.store(forwarded >= cutAfter_);
    linger hard{1, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(client_);
    client_ = -1;
    // A reset would throw away what the target has not read yet: it gets
    // the end of the stream instead, and the relay waits for its close.
    ::shutdown(server_, SHUT_WR);
    char sink[4096];
    for (int idle = 0; !stop_.load() && idle < 200;) {
      pollfd p2{server_, POLLIN, 0};
      if (::poll(&p2, 1, 50) <= 0) {
        ++idle;
        continue;
      }
      if (::recv(server_, sink, sizeof sink, 0) <= 0) break;
    }
    ::close(server_);
    server_ = -1;
  }

  int listen_ = -1, client_ = -1, server_ = -1;
  unsigned short port_ = 0, target_ = 0;
  uint64_t cutAfter_ = 0;
  Swap toTarget_, fromTarget_;
  std::atomic<bool> stop_{false}, cut_{false};
  std::atomic<uint64_t> forwarded_{0};
  std::thread thread_;
};

}  // namespace mediatest
