#include "zu_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "vanplat_internal.h"
#include "zu_assert.h"
#include "zu_log.h"
#include "zu_task.h"

namespace vanplat::internal {
namespace {

// The largest UDP payload any family can carry; the buffer is larger, so a
// datagram is never cut and the zero tail always follows it.
constexpr size_t kMaxDatagram = 65535;
static_assert(kMaxDatagram < ZU_NET_RECV_BUFFER_SIZE, "the zero tail must follow every datagram");

class Socket {
 public:
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void Adopt(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// One open profile. Held by shared pointer so that a callback which closes
// its own profile keeps the buffer it is reading alive until it returns.
struct Link {
  Socket sock;
  NetConnProfile* profile = nullptr;  // the caller's; handed back to the callback
  int watch = 0;
  ZuNetRecvCb cb = nullptr;
  void* ud = nullptr;
  std::unique_ptr<unsigned char[]> buffer;  // ZU_NET_RECV_BUFFER_SIZE bytes
  size_t dirty = 0;  // bytes at the front of buffer that may be non-zero
  bool refusedLogged = false;
  bool errorLogged = false;
};

// Touched on the task only (and by the kit's reset once the task has ended).
struct NetState {
  bool initialized = false;
  uint32_t nextHandle = 0;
  std::map<uint32_t, std::shared_ptr<Link>> links;
};

NetState& N() {
  static NetState* s = new NetState;
  return *s;
}

bool RequireTask(const char* what) {
  if (zuDplIsInDplContext()) return true;
  zuDplAssertFailed(what, __FILE__, __LINE__);
  return false;
}

std::shared_ptr<Link> Find(const NetConnProfile* profile) {
  if (!profile || profile->iHandle == 0) return nullptr;
  auto it = N().links.find(profile->iHandle);
  return it == N().links.end() ? nullptr : it->second;
}

// An address and port in socket form; false for a family other than 1 or 2.
bool MakeAddress(uint32_t addrType, const uint8_t* bytes, uint16_t port, sockaddr_storage* out,
                 socklen_t* len) {
  std::memset(out, 0, sizeof *out);
  if (addrType == ZU_NET_ADDR_IPV4) {
    auto* a = reinterpret_cast<sockaddr_in*>(out);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    std::memcpy(&a->sin_addr, bytes, 4);
    *len = sizeof *a;
    return true;
  }
  if (addrType == ZU_NET_ADDR_IPV6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    std::memcpy(&a->sin6_addr, bytes, 16);
    *len = sizeof *a;
    return true;
  }
  return false;
}

bool IsLoopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

// The configured address of the autoconfiguration client's port, in either
// family; false when the setting is not an address.
bool AutoconfRemote(sockaddr_storage* out, socklen_t* len) {
  const char* text = Setting("ipc.autoconf_address");
  std::string addr = text ? text : "";
  if (addr.size() > 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
  long long port = SettingInt("ipc.autoconf_port", ZU_NET_IPC_PORT_AUTOCONF);
  if (port <= 0 || port > 65535) return false;
  uint8_t bytes[16] = {};
  if (zuDplInetPton(ZU_NET_ADDR_IPV6, addr.c_str(), bytes) == 0)
    return MakeAddress(ZU_NET_ADDR_IPV6, bytes, static_cast<uint16_t>(port), out, len);
  if (zuDplInetPton(ZU_NET_ADDR_IPV4, addr.c_str(), bytes) == 0)
    return MakeAddress(ZU_NET_ADDR_IPV4, bytes, static_cast<uint16_t>(port), out, len);
  return false;
}

void OnReadable(int fd, unsigned /*events*/, void* ud) {
  auto it = N().links.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ud)));
  if (it == N().links.end()) return;
  std::shared_ptr<Link> link = it->second;
  if (!link->cb || !link->buffer) return;
  sockaddr_storage from{};
  socklen_t fromLen = sizeof from;
  ssize_t n;
  do {
    n = ::recvfrom(fd, link->buffer.get(), kMaxDatagram, MSG_TRUNC | MSG_DONTWAIT,
                   reinterpret_cast<sockaddr*>(&from), &fromLen);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return;
    if (err == ECONNREFUSED) {
      // The peer's port is closed (the client is not running yet): the
      // datagram is lost, which the link's own retries cover.
      if (!link->refusedLogged) {
        link->refusedLogged = true;
        zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                               "IPC: connection refused on receive, nobody listens on the peer "
                               "port (logged once)");
      }
      return;
    }
    if (!link->errorLogged) {
      link->errorLogged = true;
      zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                             "IPC: receive failed (errno %d, logged once)", err);
    }
    return;
  }
  size_t got = static_cast<size_t>(n);
  if (got > kMaxDatagram) return;  // cannot happen for UDP; never hand out a cut datagram
  unsigned char* buf = link->buffer.get();
  // The previous datagram may have been longer: clear its bytes so the tail
  // after this one reads zeros.
  if (link->dirty > got) std::memset(buf + got, 0, link->dirty - got);
  link->dirty = got;
  DplnetNetAddr src{};
  src.uLength = static_cast<uint32_t>(got);
  if (from.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&from);
    src.wFamily = ZU_NET_ADDR_IPV4;
    src.wPort = ntohs(a->sin_port);
    std::memcpy(src.addr, &a->sin_addr, 4);
  } else if (from.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&from);
    src.wFamily = ZU_NET_ADDR_IPV6;
    src.wPort = ntohs(a->sin6_port);
    std::memcpy(src.addr, &a->sin6_addr, 16);
  }
  // Nothing of the link is touched after the callback: it may close it.
  link->cb(link->profile, &src, buf, link->ud);
}

void Deregister(Link& link) {
  if (link.watch) zuDplUnwatchFd(link.watch);
  link.watch = 0;
  link.cb = nullptr;
  link.ud = nullptr;
}

// The task has ended: its watches are gone; the sockets close here.
void ResetNet() {
  NetState& s = N();
  s.links.clear();
  s.initialized = false;
}

struct Registrar {
  Registrar() { RegisterResetHook(&ResetNet); }
} g_registrar;

}  // namespace
}  // namespace vanplat::internal

using namespace vanplat::internal;

extern "C" int zuDplNetInitialize(void) {
  if (!RequireTask("zuDplNetInitialize on the task")) return 2;
  if (KitFailNext(ZU_KIT_OP_NET_INITIALIZE)) return 2;
  N().initialized = true;
  return 0;
}

extern "C" int zuDplInetPton(int addrType, const char* text, void* out) {
  if (!text || !out) return 13;
  int family = addrType == ZU_NET_ADDR_IPV4 ? AF_INET : addrType == ZU_NET_ADDR_IPV6 ? AF_INET6 : -1;
  if (family < 0) return 13;
  unsigned char bytes[16];
  if (inet_pton(family, text, bytes) != 1) return 13;
  std::memcpy(out, bytes, family == AF_INET ? 4 : 16);
  return 0;
}

static int zuDplNetOpenBody(NetConnProfile* profile) {
  if (!RequireTask("zuDplNetOpen on the task")) return 2;
  if (!profile) return 2;
  if (KitFailNext(ZU_KIT_OP_NET_OPEN)) return 2;
  if (Find(profile)) return 2;  // already open: a second socket would leak the first
  if (profile->eTransport != ZU_NET_TRANSPORT_UDP || profile->wRemotePort == 0) return 2;
  sockaddr_storage remote{};
  socklen_t remoteLen = 0;
  if (!MakeAddress(profile->eAddrType, profile->remoteAddr, profile->wRemotePort, &remote, &remoteLen))
    return 2;
  if (!IsLoopback(remote)) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "IPC: refused a remote that is not a loopback address");
    return 2;
  }
  if (profile->wRemotePort == ZU_NET_IPC_PORT_AUTOCONF) {
    if (!AutoconfRemote(&remote, &remoteLen) || !IsLoopback(remote)) {
      zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                             "IPC: ipc.autoconf_address is not a loopback address");
      return 2;
    }
  }
  // The local side is the loopback of the remote's family, so a host
  // without IPv6 loopback can point the link at 127.0.0.1.
  sockaddr_storage local{};
  socklen_t localLen = 0;
  if (remote.ss_family == AF_INET) {
    const uint8_t lo[4] = {127, 0, 0, 1};
    MakeAddress(ZU_NET_ADDR_IPV4, lo, profile->wLocalPort, &local, &localLen);
  } else {
    const uint8_t lo[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    MakeAddress(ZU_NET_ADDR_IPV6, lo, profile->wLocalPort, &local, &localLen);
  }
  auto link = std::shared_ptr<Link>(new (std::nothrow) Link);
  if (!link) return 2;
  int fd = ::socket(remote.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 2;
  link->sock.Adopt(fd);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), localLen) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), remoteLen) != 0) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "IPC: cannot bind or connect the socket (errno %d)", errno);
    return 2;
  }
  NetState& s = N();
  uint32_t handle;
  do {
    handle = ++s.nextHandle;
  } while (handle == 0 || s.links.count(handle));
  link->profile = profile;
  try {
    s.links.emplace(handle, link);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  profile->iHandle = handle;
  return 0;
}

static int zuDplNetRegIPCPortBody(int task, ZuNetRecvCb cb, NetConnProfile* profile, void* ud,
                              int queueHint) {
  (void)queueHint;
  if (!RequireTask("zuDplNetRegIPCPort on the task")) return 13;
  if (task != ZU_NET_IPC_TASK_AUTOCONF || !cb) return 13;
  std::shared_ptr<Link> link = Find(profile);
  if (!link) return 13;
  if (!link->buffer) {
    link->buffer.reset(new (std::nothrow) unsigned char[ZU_NET_RECV_BUFFER_SIZE]());
    if (!link->buffer) return 13;
    link->dirty = 0;
  }
  if (!link->watch) {
    link->watch = zuDplWatchFd(link->sock.get(), ZU_FD_READ, &OnReadable,
                               reinterpret_cast<void*>(static_cast<uintptr_t>(profile->iHandle)));
    if (!link->watch) return 13;
  }
  link->profile = profile;
  link->cb = cb;
  link->ud = ud;
  return 0;
}

extern "C" int zuDplNetSendData(NetConnProfile* profile, const void* data, unsigned short length) {
  if (!RequireTask("zuDplNetSendData on the task")) return 4;
  if (!data && length > 0) return 4;
  std::shared_ptr<Link> link = Find(profile);
  if (!link) return 4;
  if (KitFailNext(ZU_KIT_OP_NET_SEND_DATA)) return 4;
  bool retried = false;
  while (true) {
    ssize_t n = ::send(link->sock.get(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(length)) return 0;
    if (n >= 0) return 4;
    if (errno == EINTR) continue;
    // A refusal reported now belongs to an earlier datagram; reading it
    // cleared it, so this datagram gets one more try.
    if (errno == ECONNREFUSED && !retried) {
      retried = true;
      continue;
    }
    return 4;
  }
}

extern "C" int zuDplDeRegNetIPCPort(NetConnProfile* profile) {
  if (!RequireTask("zuDplDeRegNetIPCPort on the task")) return 0;
  std::shared_ptr<Link> link = Find(profile);
  if (!link || !link->watch) return 0;
  Deregister(*link);
  return 1;
}

extern "C" int zuDplNetClose(NetConnProfile* profile) {
  if (!RequireTask("zuDplNetClose on the task")) return 13;
  std::shared_ptr<Link> link = Find(profile);
  if (!link) return 13;
  Deregister(*link);
  N().links.erase(profile->iHandle);
  profile->iHandle = 0;
  return 0;
}

namespace {

// Whether a TCP listener could take the port on any local address.
bool TcpPortBusy(int family, unsigned short port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;  // no such family here: nobody can use the port on it
  int rc;
  if (family == AF_INET6) {
    int only = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  bool busy = rc != 0 && errno == EADDRINUSE;
  ::close(fd);
  return busy;
}

}  // namespace

extern "C" int zuDplNetTcpPortInUse(unsigned short port) {
  return (TcpPortBusy(AF_INET, port) || TcpPortBusy(AF_INET6, port)) ? 1 : 0;
}

extern "C" int zuDplNetOpen(NetConnProfile* profile) {
  return Guarded(2, [&] { return zuDplNetOpenBody(profile); });
}

extern "C" int zuDplNetRegIPCPort(int task, ZuNetRecvCb cb, NetConnProfile* profile, void* ud, int queueHint) {
  return Guarded(13, [&] { return zuDplNetRegIPCPortBody(task, cb, profile, ud, queueHint); });
}
