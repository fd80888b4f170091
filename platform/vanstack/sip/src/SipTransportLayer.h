// The SIP transport: one UDP socket and one TCP listening socket on the SIP
// address and port, plus TCP connections (accepted, or opened for outgoing
// traffic and reused). Everything is non-blocking and watched by the task's
// event loop. Task thread only.
#ifndef VANSTACK_SIP_TRANSPORT_LAYER_H
#define VANSTACK_SIP_TRANSPORT_LAYER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "SipCoreUtil.h"
#include "SipMessage.h"
#include "SipStreamFramer.h"

namespace vanstack {

// Where a message came from or goes to. conn names a TCP connection (0 for
// UDP, or for "any connection to addr, else a new one").
struct SipPeer {
  SipAddr addr;
  SipTransport transport = SipTransport::kUdp;
  uint64_t conn = 0;
};

// Outgoing bytes waiting on one connection beyond which sends are refused.
inline constexpr size_t kSipMaxTcpBacklog = 4u << 20;

// What peers can make the transport hold (the SIP settings).
struct SipTransportLimits {
  unsigned max_accepted = 512;          // accepted connections; more are closed at once
  unsigned message_timeout_ms = 32000;  // a message begun must complete within this
  unsigned idle_timeout_ms = 600000;    // no traffic for this long closes the connection
  size_t max_conn_buffer = 262144;      // received bytes held per connection
  size_t max_total_buffer = 33554432;   // received and queued bytes over all connections
};

class SipTransportLayer {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // One datagram, or one framed message of a TCP stream.
    virtual void OnReceive(std::string_view bytes, const SipPeer& from) = 0;
    // A TCP connection closed or failed; traffic bound to it is lost.
    virtual void OnConnectionLost(uint64_t conn) = 0;
    // Whether to keep a TCP connection accepted from addr.
    virtual bool AcceptPeer(const SipAddr& addr) = 0;
    // The network reported that nobody takes UDP datagrams at addr (ICMP
    // port or host unreachable).
    virtual void OnUnreachable(const SipAddr& addr) { (void)addr; }
    // Whether a connection to peer idle past the idle time-out still
    // carries a dialog or the registration, and so stays open. dialog: the
    // connection has carried INVITE or in-dialog traffic (NoteDialog).
    virtual bool KeepIdle(const SipAddr& peer, bool dialog) = 0;
  };

  using Limits = SipTransportLimits;
  // How long accepting pauses when the process is out of descriptors.
  static constexpr unsigned kAcceptRetryMs = 1000;

  explicit SipTransportLayer(Handler& handler) : handler_(handler) {}
  ~SipTransportLayer();
  SipTransportLayer(const SipTransportLayer&) = delete;
  SipTransportLayer& operator=(const SipTransportLayer&) = delete;

  // Binds both sockets. False (and nothing open) when either fails.
  // Port 0: any free port, the same for UDP and TCP; local() then holds it.
  bool Open(const std::string& address, uint16_t port, const Limits& limits = Limits{});
  bool is_open() const { return udp_fd_ >= 0; }
  // "<address>:<port>: <reason>" of the last Open that failed in this
  // process, "" after one that succeeded. Any thread.
  static std::string LastOpenFailure();
  const SipAddr& local() const { return local_; }

  // Sends one message. Over TCP: on to.conn when it is open, else on an
  // open connection to to.addr, else on a new connection (the bytes wait
  // until it is up). *used_conn names the connection. False when the bytes
  // cannot be sent or queued.
  bool Send(std::string_view bytes, const SipPeer& to, uint64_t* used_conn = nullptr);

  // The open TCP connection to peer (the first one), or 0.
  uint64_t ConnectionTo(const SipAddr& peer) const;
  // Marks a connection as carrying dialog traffic (see KeepIdle).
  void NoteDialog(uint64_t conn);
  // Sends a double-CRLF keep-alive on an open connection (RFC 5626 section
  // 4.4.1); false when it is not open. The ping stays outstanding until a
  // CRLF (the pong) or a message arrives on it.
  bool Ping(uint64_t conn);
  bool PingOutstanding(uint64_t conn) const;
  // Closes a connection found dead, reporting it as lost.
  void FailConnection(uint64_t conn) { Drop(conn, true); }
  // Closes one TCP connection (no OnConnectionLost for it).
  void CloseConnection(uint64_t conn);
  size_t connection_count() const { return conns_.size(); }
  size_t accepted_count() const { return accepted_; }
  // Received and queued bytes held over all connections.
  size_t buffered_total() const { return buffered_; }
  // Whether accepting is paused for want of descriptors.
  bool accept_paused() const { return accept_paused_; }

 private:
  struct Conn;
  static void OnUdp(int fd, unsigned events, void* ud);
  void ReadUdpErrors(int fd);
  static void OnListen(int fd, unsigned events, void* ud);
  static void OnConn(int fd, unsigned events, void* ud);
  static void OnConnTimer(void* ud);
  static void OnAcceptRetry(void* ud);
  void HandleConn(uint64_t id, unsigned events);
  void ConnTimer(uint64_t id);
  void Drop(uint64_t id, bool report);
  std::shared_ptr<Conn> NewConn(int fd, const SipAddr& peer, bool connecting, bool accepted);
  void CloseAll();
  static void SetOpenFailure(const std::string& text);
  // Binds UDP and a TCP listener on local_ (its port filled in from UDP
  // when 0); false leaves the sockets for CloseAll.
  bool BindPair();
  void PauseAccept();
  void ResumeAccept();
  // Re-counts what c holds in the total; false when c was dropped to keep
  // the total in bound.
  bool Recount(Conn& c);
  void Arm(Conn& c);

  Handler& handler_;
  Limits limits_;
  SipAddr local_;
  int udp_fd_ = -1, tcp_fd_ = -1;
  int udp_watch_ = 0, tcp_watch_ = 0;
  unsigned accept_timer_ = 0;
  bool accept_paused_ = false;
  uint64_t next_conn_ = 1;
  size_t accepted_ = 0;
  size_t buffered_ = 0;
  std::map<uint64_t, std::shared_ptr<Conn>> conns_;
  std::vector<char> udp_buf_;
};

}  // namespace vanstack

#endif
