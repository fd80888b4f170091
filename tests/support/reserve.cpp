#include "reserve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace testnet {
namespace {

constexpr unsigned kPortFirst = 20000;
constexpr unsigned kPortLast = 29999;

// Host parts in the order they are tried. Those that tests used as fixed
// addresses before come last, so a checkout that still binds them meets a
// reservation only when nearly all others are taken.
constexpr std::pair<int, int> kHostRanges[] = {{168, 199}, {250, 254}, {115, 149}, {68, 99}, {24, 39},
                                               {2, 10},    {11, 23},   {40, 67},   {100, 114}, {150, 167},
                                               {200, 249}};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("test reservation: " + what); }

// The lock directory, opened without following a symlink at its last
// component. Made sticky and writable by all when this process makes it; an
// existing one must be a real directory owned by us or root, or sticky (so
// that nobody else can remove or replace our lock files in it).
int OpenLockDirectory() {
  std::string dir = LockDirectory();
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // chmod, not the mkdir mode: the umask would take the bits away.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::fchmod(fd, 01777) != 0) {
      ::close(fd);
      Fail("cannot set the mode of " + dir + ": " + std::strerror(errno));
    }
    if (fd >= 0) return fd;
  } else if (errno != EEXIST) {
    Fail("cannot make " + dir + ": " + std::strerror(errno));
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail(dir + " is not a directory (or is a symlink): " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) ||
      !(st.st_uid == ::geteuid() || st.st_uid == 0 || (st.st_mode & S_ISVTX))) {
    ::close(fd);
    Fail(dir + " belongs to another user and is not sticky");
  }
  return fd;
}

// The descriptor holding an exclusive lock on name in the lock directory,
// or -1 when another process (or another object of this one) holds it. A
// name that is a symlink, not a regular file, or another user's file
// counts as taken: it is never followed, and never ours.
int TryLock(int dirFd, const std::string& name) {
  int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The kernel's ephemeral range; ports inside it are never handed out.
std::pair<unsigned, unsigned> EphemeralRange() {
  unsigned lo = 32768, hi = 60999;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned a = 0, b = 0;
  if (in >> a >> b && a <= b) {
    lo = a;
    hi = b;
  }
  return {lo, hi};
}

// Whether a socket of type can bind port on the wildcard address of family
// now: then nothing holds the port on any address of that family, not even
// a connection in TIME_WAIT, which a later bind without SO_REUSEADDR (or the
// library's own "port in use" probe) would trip over. No family here (no
// IPv6 on the host) counts as free.
bool FreeOnEveryAddress(int family, uint16_t port, int type) {
  int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET6) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    a->sin6_port = htons(port);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(port);
    len = sizeof *a;
  }
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
  ::close(fd);
  return ok;
}

// The port is checked on every address, whatever address it is asked for:
// the lock covers the number, so nothing else of ours binds it meanwhile.
bool PortFree(uint16_t port) {
  for (int family : {AF_INET, AF_INET6})
    for (int type : {SOCK_STREAM, SOCK_DGRAM})
      if (!FreeOnEveryAddress(family, port, type)) return false;
  return true;
}

bool IsNumeric(const std::string& address) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, address.c_str(), buf) == 1 || ::inet_pton(AF_INET6, address.c_str(), buf) == 1;
}

}  // namespace

std::string LockDirectory() {
  const char* env = std::getenv("VANRICH_TEST_LOCK_DIR");
  return env && *env ? env : "/tmp/vanrich-test-locks";
}

ReservedAddress::ReservedAddress() {
  int dir = OpenLockDirectory();
  for (auto [first, last] : kHostRanges) {
    for (int n = first; n <= last; ++n) {
      std::string text = "127.0.0." + std::to_string(n);
      int fd = TryLock(dir, "addr-" + text + ".lock");
      if (fd < 0) continue;
      ::close(dir);
      lockFd_ = fd;
      text_ = text;
      return;
    }
  }
  ::close(dir);
  Fail("every loopback address 127.0.0.2..254 is held by another test");
}

ReservedAddress::~ReservedAddress() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

ReservedAddress::ReservedAddress(ReservedAddress&& o) noexcept
    : lockFd_(std::exchange(o.lockFd_, -1)), text_(std::move(o.text_)) {}

ReservedAddress& ReservedAddress::operator=(ReservedAddress&& o) noexcept {
  if (this != &o) {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = std::exchange(o.lockFd_, -1);
    text_ = std::move(o.text_);
  }
  return *this;
}

ReservedPort::ReservedPort(const std::string& address, unsigned count) : address_(address) {
  if (count == 0 || count > kPortLast - kPortFirst + 1) Fail("a run of " + std::to_string(count) + " ports");
  if (!IsNumeric(address)) Fail("'" + address + "' is not a numeric address");
  auto [ephLo, ephHi] = EphemeralRange();
  int dir = OpenLockDirectory();
  for (unsigned first = kPortFirst; first + count - 1 <= kPortLast; ++first) {
    bool ok = true;
    for (unsigned p = first; ok && p < first + count; ++p) {
      if (p >= ephLo && p <= ephHi) {
        ok = false;
        break;
      }
      int fd = TryLock(dir, "port-" + std::to_string(p) + ".lock");
      if (fd < 0) {
        ok = false;
        break;
      }
      lockFds_.push_back(fd);
      ok = PortFree(static_cast<uint16_t>(p));
    }
    if (ok) {
      ::close(dir);
      port_ = static_cast<uint16_t>(first);
      return;
    }
    Release();
  }
  ::close(dir);
  Fail("no run of " + std::to_string(count) + " free ports in " + std::to_string(kPortFirst) + ".." +
       std::to_string(kPortLast) + " on " + address);
}

void ReservedPort::Release() {
  for (int fd : lockFds_) ::close(fd);
  lockFds_.clear();
}

ReservedPort::~ReservedPort() { Release(); }

ReservedPort::ReservedPort(ReservedPort&& o) noexcept
    : lockFds_(std::move(o.lockFds_)), port_(std::exchange(o.port_, 0)), address_(std::move(o.address_)) {
  o.lockFds_.clear();
}

ReservedPort& ReservedPort::operator=(ReservedPort&& o) noexcept {
  if (this != &o) {
    Release();
    lockFds_ = std::move(o.lockFds_);
    o.lockFds_.clear();
    port_ = std::exchange(o.port_, 0);
    address_ = std::move(o.address_);
  }
  return *this;
}

std::string ReservedPort::HostPort() const {
  bool v6 = address_.find(':') != std::string::npos;
  return (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

}  // namespace testnet
