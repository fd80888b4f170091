// Owning wrappers for what an MSRP connection holds on the task: a socket
// descriptor, its reactor watch and a platform timer. Task-only.
#ifndef VANSTACK_MSRP_SOCKET_H
#define VANSTACK_MSRP_SOCKET_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vanstack {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset();

 private:
  int fd_ = -1;
};

// A reactor watch; unwatched on destruction, so no callback runs after.
class FdWatch {
 public:
  FdWatch() = default;
  ~FdWatch() { Reset(); }
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  bool Watch(int fd, unsigned events, void (*cb)(int, unsigned, void*), void* ud);
  // Changes the events when they differ from the current ones.
  void Set(unsigned events);
  void Reset();
  bool active() const { return id_ > 0; }

 private:
  int id_ = 0;
  unsigned events_ = 0;
};

// A one-shot platform timer calling cb(ud); destroyed with the owner, which
// drops a queued expiry.
class PlatformTimer {
 public:
  PlatformTimer(void (*cb)(void*), void* ud) : cb_(cb), ud_(ud) {}
  ~PlatformTimer();
  PlatformTimer(const PlatformTimer&) = delete;
  PlatformTimer& operator=(const PlatformTimer&) = delete;

  bool Start(unsigned ms);
  void Stop();
  bool Running() const;

 private:
  void (*cb_)(void*);
  void* ud_;
  unsigned id_ = 0;
};

// A numeric socket address. Host names are refused: resolving them would
// block the task.
struct SocketAddress {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family() const { return ss.ss_family; }
  static std::optional<SocketAddress> FromHostPort(std::string_view host, uint16_t port);
  std::string HostText() const;
  uint16_t Port() const;
};

// Non-blocking, close-on-exec TCP sockets.
UniqueFd ListenTcp(const SocketAddress& local, int backlog);
// Starts a connection from local (port 0) to remote: *inProgress tells
// whether it completes later (watch for writability).
UniqueFd ConnectTcp(const SocketAddress& local, const SocketAddress& remote, bool* inProgress);
UniqueFd AcceptTcp(int listenFd);
std::optional<SocketAddress> LocalAddressOf(int fd);

}  // namespace vanstack

#endif
