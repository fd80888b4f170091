#include "MsrpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zu_task.h"

namespace vanstack {

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FdWatch::Watch(int fd, unsigned events, void (*cb)(int, unsigned, void*), void* ud) {
  Reset();
  id_ = zuDplWatchFd(fd, events, cb, ud);
  events_ = events;
  return id_ > 0;
}

void FdWatch::Set(unsigned events) {
  if (id_ > 0 && events != events_ && zuDplModifyFdWatch(id_, events) == 0) events_ = events;
}

void FdWatch::Reset() {
  if (id_ > 0) zuDplUnwatchFd(id_);
  id_ = 0;
  events_ = 0;
}

PlatformTimer::~PlatformTimer() {
  if (id_) zuDplTimerDestroy(id_);
}

bool PlatformTimer::Start(unsigned ms) {
  if (!id_) id_ = zuDplTimerCreate(cb_, ud_);
  return id_ && zuDplTimerStart(id_, ms) == 0;
}

void PlatformTimer::Stop() {
  if (id_) zuDplTimerStop(id_);
}

bool PlatformTimer::Running() const { return id_ && zuDplTimerIsRunning(id_); }

std::optional<SocketAddress> SocketAddress::FromHostPort(std::string_view host, uint16_t port) {
  if (host.empty() || host.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  std::memcpy(text, host.data(), host.size());
  SocketAddress a;
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&a.ss, &v4, sizeof v4);
    a.len = sizeof v4;
    return a;
  }
  if (::inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&a.ss, &v6, sizeof v6);
    a.len = sizeof v6;
    return a;
  }
  return std::nullopt;
}

std::string SocketAddress::HostText() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &ss, sizeof v4);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  } else if (family() == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &ss, sizeof v6);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  }
  return text;
}

uint16_t SocketAddress::Port() const {
  if (family() == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, &ss, sizeof v4);
    return ntohs(v4.sin_port);
  }
  if (family() == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &ss, sizeof v6);
    return ntohs(v6.sin6_port);
  }
  return 0;
}

namespace {

UniqueFd NewSocket(int family) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) return fd;
  int one = 1;
  // Chunks are written whole with writev; waiting for more data would only
  // delay the end line and the responses.
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

UniqueFd ListenTcp(const SocketAddress& local, int backlog) {
  UniqueFd fd = NewSocket(local.family());
  if (!fd) return fd;
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (local.family() == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local.ss), local.len) != 0 ||
      ::listen(fd.get(), backlog) != 0) {
    return UniqueFd();
  }
  return fd;
}

UniqueFd ConnectTcp(const SocketAddress& local, const SocketAddress& remote, bool* inProgress) {
  *inProgress = false;
  if (local.family() != remote.family()) return UniqueFd();
  UniqueFd fd = NewSocket(remote.family());
  if (!fd) return fd;
  SocketAddress any = local;
  if (any.family() == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&any.ss)->sin_port = 0;
  } else {
    reinterpret_cast<sockaddr_in6*>(&any.ss)->sin6_port = 0;
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any.ss), any.len) != 0) return UniqueFd();
  int r;
  do {
    r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote.ss), remote.len);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return fd;
  if (errno == EINPROGRESS) {
    *inProgress = true;
    return fd;
  }
  return UniqueFd();
}

UniqueFd AcceptTcp(int listenFd) {
  int fd;
  do {
    fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  UniqueFd u(fd);
  if (u) {
    int one = 1;
    ::setsockopt(u.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return u;
}

std::optional<SocketAddress> LocalAddressOf(int fd) {
  SocketAddress a;
  a.len = sizeof a.ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a.ss), &a.len) != 0) return std::nullopt;
  return a;
}

}  // namespace vanstack
