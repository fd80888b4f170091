#include "SipTransportLayer.h"

#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "zu_log.h"
#include "zu_task.h"
#include "zu_time.h"

namespace vanstack {

struct SipTransportLayer::Conn {
  SipTransportLayer* owner = nullptr;
  uint64_t id = 0;
  int fd = -1;
  int watch = 0;
  unsigned timer = 0;  // message and idle time-outs
  SipAddr peer;
  bool connecting = false;
  bool closed = false;
  bool accepted = false;
  bool dialog = false;
  bool ping_outstanding = false;
  unsigned long long message_started = 0;  // when the incomplete message began; 0 = none
  unsigned long long last_activity = 0;
  size_t counted = 0;  // bytes of this connection in the layer's total
  SipStreamFramer framer;
  std::string out;

  ~Conn() {
    if (timer) zuDplTimerDestroy(timer);
    if (watch) zuDplUnwatchFd(watch);
    if (fd >= 0) ::close(fd);
  }
  void Rewatch() {
    if (!watch || closed) return;
    unsigned ev = ZU_FD_READ;
    if (connecting || !out.empty()) ev |= ZU_FD_WRITE;
    if (connecting) ev = ZU_FD_WRITE;
    zuDplModifyFdWatch(watch, ev);
  }
};

namespace {

bool SetNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL, 0);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

SipAddr FromSockaddr(const sockaddr_storage& ss, socklen_t len) {
  SipAddr a;
  a.ss = ss;
  a.len = len;
  return a;
}

unsigned long long NowMs() { return zuDplGetMonotonicMilliSeconds(); }

}  // namespace

SipTransportLayer::~SipTransportLayer() { CloseAll(); }

void SipTransportLayer::CloseAll() {
  conns_.clear();
  accepted_ = 0;
  buffered_ = 0;
  if (accept_timer_) zuDplTimerDestroy(accept_timer_);
  accept_timer_ = 0;
  accept_paused_ = false;
  if (udp_watch_) zuDplUnwatchFd(udp_watch_);
  if (tcp_watch_) zuDplUnwatchFd(tcp_watch_);
  udp_watch_ = tcp_watch_ = 0;
  if (udp_fd_ >= 0) ::close(udp_fd_);
  if (tcp_fd_ >= 0) ::close(tcp_fd_);
  udp_fd_ = tcp_fd_ = -1;
}

bool SipTransportLayer::BindPair() {
  int family = local_.ss.ss_family;
  int one = 1;
  udp_fd_ = ::socket(family, SOCK_DGRAM, 0);
  tcp_fd_ = ::socket(family, SOCK_STREAM, 0);
  bool ok = udp_fd_ >= 0 && tcp_fd_ >= 0 && SetNonBlocking(udp_fd_) && SetNonBlocking(tcp_fd_);
  if (ok && family == AF_INET6) {
    setsockopt(udp_fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    setsockopt(tcp_fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  if (ok) setsockopt(tcp_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // ICMP errors for our datagrams are queued on the socket, so that a
  // request to a port where nobody listens fails at once.
  if (ok && family == AF_INET) setsockopt(udp_fd_, IPPROTO_IP, IP_RECVERR, &one, sizeof one);
  if (ok && family == AF_INET6) setsockopt(udp_fd_, IPPROTO_IPV6, IPV6_RECVERR, &one, sizeof one);
  ok = ok && ::bind(udp_fd_, reinterpret_cast<const sockaddr*>(&local_.ss), local_.len) == 0;
  if (ok && local_.Port() == 0) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ok = ::getsockname(udp_fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
    if (ok) local_.SetPort(FromSockaddr(ss, len).Port());
  }
  ok = ok && ::bind(tcp_fd_, reinterpret_cast<const sockaddr*>(&local_.ss), local_.len) == 0;
  return ok && ::listen(tcp_fd_, 64) == 0;
}

bool SipTransportLayer::Open(const std::string& address, uint16_t port, const Limits& limits) {
  CloseAll();
  limits_ = limits;
  auto addr = SipAddr::Numeric(address, port);
  if (!addr) {
    SetOpenFailure(address + ": not a numeric address");
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "sip: local address '%s' is not numeric", address);
    return false;
  }
  bool ok = false;
  // Port 0 asks for any free port: the kernel picks the UDP one, and TCP
  // takes the same number. When TCP finds it taken, both start over.
  for (int attempt = 0; !ok && attempt < (port == 0 ? 32 : 1); ++attempt) {
    CloseAll();
    local_ = *addr;
    ok = BindPair();
  }
  if (ok) {
    udp_watch_ = zuDplWatchFd(udp_fd_, ZU_FD_READ, &SipTransportLayer::OnUdp, this);
    tcp_watch_ = zuDplWatchFd(tcp_fd_, ZU_FD_READ, &SipTransportLayer::OnListen, this);
    ok = udp_watch_ > 0 && tcp_watch_ > 0;
  }
  if (!ok) {
    int err = errno;
    SetOpenFailure(local_.ToString() + ": " + std::strerror(err));
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "sip: cannot open %s: %s (errno %d)", local_.ToString(), std::strerror(err), err);
    CloseAll();
    return false;
  }
  SetOpenFailure({});
  return true;
}

namespace {
std::mutex g_failureMu;
std::string g_failure;
}  // namespace

void SipTransportLayer::SetOpenFailure(const std::string& text) {
  std::lock_guard lock(g_failureMu);
  g_failure = text;
}

std::string SipTransportLayer::LastOpenFailure() {
  std::lock_guard lock(g_failureMu);
  return g_failure;
}

void SipTransportLayer::ReadUdpErrors(int fd) {
  for (int n = 0; n < 32 && udp_fd_ == fd; ++n) {
    sockaddr_storage dest{};
    char control[512];
    char data[1];
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_name = &dest;
    msg.msg_namelen = sizeof dest;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
      bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
      if (!v4 && !v6) continue;
      sock_extended_err ee{};
      std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
      bool icmp = ee.ee_origin == SO_EE_ORIGIN_ICMP || ee.ee_origin == SO_EE_ORIGIN_ICMP6;
      bool unreachable = ee.ee_errno == ECONNREFUSED || ee.ee_errno == EHOSTUNREACH || ee.ee_errno == ENETUNREACH;
      // The name is the destination of the datagram that failed.
      if (icmp && unreachable && msg.msg_namelen > 0)
        handler_.OnUnreachable(FromSockaddr(dest, msg.msg_namelen));
    }
  }
}

void SipTransportLayer::OnUdp(int fd, unsigned events, void* ud) {
  auto* self = static_cast<SipTransportLayer*>(ud);
  if (events & ZU_FD_ERROR) self->ReadUdpErrors(fd);
  // A datagram is at most 65507 bytes; MSG_TRUNC reveals a larger one.
  // The buffer is kept: a fresh 64 KiB per wake-up costs the allocator
  // dearly once many small transactions are live.
  std::vector<char>& buf = self->udp_buf_;
  buf.resize(65536);
  for (int n = 0; n < 32 && self->udp_fd_ == fd; ++n) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ssize_t r = ::recvfrom(fd, buf.data(), buf.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&ss), &len);
    if (r < 0) break;
    if (static_cast<size_t>(r) > buf.size() || static_cast<size_t>(r) > kSipMaxMessageSize) continue;
    SipPeer from;
    from.addr = FromSockaddr(ss, len);
    from.transport = SipTransport::kUdp;
    // The handler may close the transport; stop reading when it does.
    self->handler_.OnReceive(std::string_view(buf.data(), static_cast<size_t>(r)), from);
  }
}

void SipTransportLayer::OnListen(int fd, unsigned, void* ud) {
  auto* self = static_cast<SipTransportLayer*>(ud);
  for (int n = 0; n < 16 && self->tcp_fd_ == fd && !self->accept_paused_; ++n) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int c = ::accept(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (c < 0) {
      int err = errno;
      // The listener stays readable while the connection waits in the
      // backlog: without descriptors, watching it would spin the task.
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) self->PauseAccept();
      if (err == ECONNABORTED || err == EINTR) continue;
      break;
    }
    SipAddr peer = FromSockaddr(ss, len);
    // Beyond the cap, or from a source that may not talk to us, the
    // connection is closed at once rather than left in the backlog.
    if (self->accepted_ >= self->limits_.max_accepted || !SetNonBlocking(c) || !self->handler_.AcceptPeer(peer)) {
      ::close(c);
      continue;
    }
    self->NewConn(c, peer, false, true);
  }
}

void SipTransportLayer::PauseAccept() {
  if (accept_paused_ || !tcp_watch_) return;
  if (!accept_timer_) accept_timer_ = zuDplTimerCreate(&SipTransportLayer::OnAcceptRetry, this);
  // Without a retry timer the watch stays on: busy, but never deaf.
  if (!accept_timer_ || zuDplTimerStart(accept_timer_, kAcceptRetryMs) != 0) return;
  accept_paused_ = true;
  zuDplModifyFdWatch(tcp_watch_, 0);
  zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                         "sip: out of descriptors, accepting paused (%u connections)",
                         static_cast<unsigned>(conns_.size()));
}

void SipTransportLayer::ResumeAccept() {
  if (!accept_paused_) return;
  accept_paused_ = false;
  if (accept_timer_) zuDplTimerStop(accept_timer_);
  if (tcp_watch_) zuDplModifyFdWatch(tcp_watch_, ZU_FD_READ);
}

void SipTransportLayer::OnAcceptRetry(void* ud) { static_cast<SipTransportLayer*>(ud)->ResumeAccept(); }

std::shared_ptr<SipTransportLayer::Conn> SipTransportLayer::NewConn(int fd, const SipAddr& peer, bool connecting,
                                                                      bool accepted) {
  auto c = std::make_shared<Conn>();
  c->owner = this;
  c->id = next_conn_++;
  c->fd = fd;
  c->peer = peer;
  c->connecting = connecting;
  c->accepted = accepted;
  c->last_activity = NowMs();
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  c->watch = zuDplWatchFd(fd, connecting ? ZU_FD_WRITE : ZU_FD_READ, &SipTransportLayer::OnConn, c.get());
  c->timer = zuDplTimerCreate(&SipTransportLayer::OnConnTimer, c.get());
  if (c->watch <= 0 || !c->timer) return nullptr;  // c closes fd
  conns_[c->id] = c;
  if (accepted) ++accepted_;
  Arm(*c);
  return c;
}

void SipTransportLayer::Arm(Conn& c) {
  unsigned long long deadline = c.last_activity + limits_.idle_timeout_ms;
  if (c.message_started) deadline = std::min(deadline, c.message_started + limits_.message_timeout_ms);
  unsigned long long now = NowMs();
  unsigned long long wait = deadline > now ? deadline - now : 0;
  zuDplTimerStart(c.timer, static_cast<unsigned>(std::min<unsigned long long>(wait, 0x7fffffffu)));
}

void SipTransportLayer::OnConnTimer(void* ud) {
  auto* c = static_cast<Conn*>(ud);
  c->owner->ConnTimer(c->id);
}

void SipTransportLayer::ConnTimer(uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  std::shared_ptr<Conn> c = it->second;
  unsigned long long now = NowMs();
  if (c->message_started && now >= c->message_started + limits_.message_timeout_ms) {
    // A peer trickling a message (or never ending its header) would
    // otherwise hold the connection and its buffer for ever.
    zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "sip: message on %s not complete in time, closing", c->peer.ToString());
    Drop(id, true);
    return;
  }
  if (now >= c->last_activity + limits_.idle_timeout_ms) {
    if (!handler_.KeepIdle(c->peer, c->dialog)) {
      zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                             "sip: connection from %s idle, closing", c->peer.ToString());
      Drop(id, true);
      return;
    }
    c->last_activity = now;
  }
  Arm(*c);
}

bool SipTransportLayer::Recount(Conn& c) {
  size_t now = c.closed ? 0 : c.framer.buffered() + c.out.size();
  buffered_ = buffered_ - c.counted + now;
  c.counted = now;
  bool self_kept = true;
  // Over the bound, the connection holding the most goes: a peer holding
  // large unfinished messages pays, not the others.
  while (buffered_ > limits_.max_total_buffer && !conns_.empty()) {
    auto big = conns_.begin();
    for (auto i = conns_.begin(); i != conns_.end(); ++i) {
      if (i->second->counted > big->second->counted) big = i;
    }
    if (big->second->counted == 0) break;
    if (big->second.get() == &c) self_kept = false;
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "sip: buffered bytes over the bound, closing the connection from %s",
                           big->second->peer.ToString());
    Drop(big->first, true);
  }
  return self_kept;
}

void SipTransportLayer::NoteDialog(uint64_t conn) {
  auto it = conns_.find(conn);
  if (it != conns_.end()) it->second->dialog = true;
}

void SipTransportLayer::OnConn(int, unsigned events, void* ud) {
  auto* c = static_cast<Conn*>(ud);
  c->owner->HandleConn(c->id, events);
}

void SipTransportLayer::HandleConn(uint64_t id, unsigned events) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  std::shared_ptr<Conn> c = it->second;  // keeps it alive while the handler runs
  if (c->connecting) {
    int err = 0;
    socklen_t len = sizeof err;
    if ((events & ZU_FD_ERROR) || getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      Drop(id, true);
      return;
    }
    if (!(events & ZU_FD_WRITE)) return;
    c->connecting = false;
  }
  if ((events & ZU_FD_WRITE) && !c->out.empty()) {
    ssize_t w = ::send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Drop(id, true);
      return;
    }
    if (w > 0) {
      c->out.erase(0, static_cast<size_t>(w));
      c->last_activity = NowMs();
      Recount(*c);
    }
  }
  if (events & ZU_FD_READ) {
    char buf[16384];
    ssize_t r = ::recv(c->fd, buf, sizeof buf, 0);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      Drop(id, true);
      return;
    }
    if (r > 0) {
      // Keep-alives count as activity: any byte does.
      unsigned long long now = NowMs();
      c->last_activity = now;
      c->framer.Feed(std::string_view(buf, static_cast<size_t>(r)));
      bool completed = false;
      bool pinged = c->ping_outstanding;
      for (;;) {
        std::string msg;
        SipStreamFramer::Result res = c->framer.Next(&msg);
        if (res == SipStreamFramer::Result::kNeedMore) break;
        if (res == SipStreamFramer::Result::kError) {
          Drop(id, true);
          return;
        }
        completed = true;
        c->ping_outstanding = false;  // the peer is alive
        SipPeer from;
        from.addr = c->peer;
        from.transport = SipTransport::kTcp;
        from.conn = id;
        handler_.OnReceive(msg, from);
        if (c->closed) return;
      }
      if (c->framer.buffered() > limits_.max_conn_buffer) {
        zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                               "sip: connection from %s holds too much of a message, closing", c->peer.ToString());
        Drop(id, true);
        return;
      }
      // The time-out runs from the first byte of the incomplete message.
      // The timer is re-armed only when its deadline moves earlier; a later
      // one is found when it fires.
      bool earlier = false;
      if (c->framer.buffered() == 0) {
        c->message_started = 0;
      } else if (completed || !c->message_started) {
        earlier = !c->message_started;
        c->message_started = now;
      }
      size_t pings = c->framer.TakePings();
      if (c->framer.TakeCrlfs() > 0 && pinged) {
        // The pong to our ping: a CRLF of it is no ping of the peer's own.
        c->ping_outstanding = false;
        c->framer.ForgetCrlfRun();
        pings = 0;
      }
      for (size_t p = pings; p > 0; --p) c->out += "\r\n";
      if (!Recount(*c)) return;
      if (earlier) Arm(*c);
    }
  }
  if (!c->closed) c->Rewatch();
}

void SipTransportLayer::Drop(uint64_t id, bool report) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  std::shared_ptr<Conn> c = it->second;
  conns_.erase(it);
  c->closed = true;
  buffered_ -= c->counted;
  c->counted = 0;
  if (c->accepted) --accepted_;
  if (c->watch) zuDplUnwatchFd(c->watch);
  c->watch = 0;
  if (c->timer) zuDplTimerStop(c->timer);
  // The descriptor goes now, not when the last reference does, so that a
  // paused listener finds one free.
  if (c->fd >= 0) ::close(c->fd);
  c->fd = -1;
  ResumeAccept();
  if (report) handler_.OnConnectionLost(id);
}

void SipTransportLayer::CloseConnection(uint64_t conn) { Drop(conn, false); }

bool SipTransportLayer::Ping(uint64_t conn) {
  auto it = conns_.find(conn);
  if (it == conns_.end() || it->second->closed || it->second->connecting) return false;
  SipPeer to;
  to.addr = it->second->peer;
  to.transport = SipTransport::kTcp;
  to.conn = conn;
  if (!Send("\r\n\r\n", to)) return false;
  // Send may have dropped a failing connection.
  it = conns_.find(conn);
  if (it == conns_.end()) return false;
  it->second->ping_outstanding = true;
  return true;
}

bool SipTransportLayer::PingOutstanding(uint64_t conn) const {
  auto it = conns_.find(conn);
  return it != conns_.end() && it->second->ping_outstanding;
}

uint64_t SipTransportLayer::ConnectionTo(const SipAddr& peer) const {
  for (const auto& [id, c] : conns_) {
    if (!c->closed && c->peer == peer) return id;
  }
  return 0;
}

bool SipTransportLayer::Send(std::string_view bytes, const SipPeer& to, uint64_t* used_conn) {
  if (used_conn) *used_conn = 0;
  if (!is_open() || !to.addr.valid()) return false;
  if (to.transport == SipTransport::kUdp) {
    if (bytes.size() > 65507 || to.addr.ss.ss_family != local_.ss.ss_family) return false;
    ssize_t w = ::sendto(udp_fd_, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to.addr.ss), to.addr.len);
    return w == static_cast<ssize_t>(bytes.size());
  }
  std::shared_ptr<Conn> c;
  if (to.conn) {
    auto it = conns_.find(to.conn);
    if (it != conns_.end()) c = it->second;
  }
  if (!c) {
    for (auto& [id, cand] : conns_) {
      if (cand->peer == to.addr) {
        c = cand;
        break;
      }
    }
  }
  if (!c) {
    if (to.addr.ss.ss_family != local_.ss.ss_family) return false;
    int fd = ::socket(to.addr.ss.ss_family, SOCK_STREAM, 0);
    if (fd < 0) return false;
    if (!SetNonBlocking(fd)) {
      ::close(fd);
      return false;
    }
    // Leave from the SIP address so that the peer sees the same host.
    SipAddr src = local_;
    src.SetPort(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&src.ss), src.len);
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&to.addr.ss), to.addr.len);
    if (r != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return false;
    }
    c = NewConn(fd, to.addr, r != 0, false);
    if (!c) return false;
  }
  if (c->out.size() + bytes.size() > kSipMaxTcpBacklog) return false;
  if (buffered_ + bytes.size() > limits_.max_total_buffer) return false;
  c->out.append(bytes.data(), bytes.size());
  if (!c->connecting) {
    ssize_t w = ::send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Drop(c->id, false);
      return false;
    }
    if (w > 0) c->out.erase(0, static_cast<size_t>(w));
  }
  c->last_activity = NowMs();
  Recount(*c);
  c->Rewatch();
  if (used_conn) *used_conn = c->id;
  return true;
}

}  // namespace vanstack
