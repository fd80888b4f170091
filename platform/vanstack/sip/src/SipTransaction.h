// RFC 3261 client and server transactions (section 17), INVITE and
// non-INVITE, with Timers A to K on the platform clock, plus the RFC 6026
// Accepted state for 2xx to INVITE. The layer sends through a SipSender,
// absorbs retransmissions and re-sends the last response; what it reports to
// its user (the transaction user) it reports synchronously, and the user
// defers anything it hands on to the library. Task thread only.
#ifndef VANSTACK_SIP_TRANSACTION_H
#define VANSTACK_SIP_TRANSACTION_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "SipMessage.h"
#include "SipTransportLayer.h"

namespace vanstack {

struct SipTimerBase {
  unsigned t1 = 500, t2 = 4000, t4 = 5000;
};

class SipSender {
 public:
  virtual ~SipSender() = default;
  virtual bool SendBytes(std::string_view bytes, const SipPeer& to, uint64_t* used_conn) = 0;
};

// A one-shot platform timer owned by its object.
class SipTimer {
 public:
  explicit SipTimer(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~SipTimer();
  SipTimer(const SipTimer&) = delete;
  SipTimer& operator=(const SipTimer&) = delete;
  bool Start(unsigned ms);
  void Stop();
  bool running() const;

 private:
  static void Fire(void* self);
  std::function<void()> fn_;
  unsigned id_ = 0;
};

enum class SipTxnState { kTrying, kCalling, kProceeding, kCompleted, kAccepted, kConfirmed, kTerminated };

class SipTransactionLayer {
 public:
  struct ClientCallbacks {
    // Every response (provisional and final; for INVITE also each 2xx
    // retransmission while Accepted).
    std::function<void(std::shared_ptr<SipMessage>)> on_response;
    // 408 for Timer B or F, 503 for a transport failure.
    std::function<void(int status)> on_failure;
  };
  struct ServerCallbacks {
    std::function<void()> on_ack;         // ACK absorbed after a non-2xx final
    std::function<void()> on_timeout;     // Timer H: no ACK to a non-2xx final
  };

  SipTransactionLayer(SipSender& sender, SipTimerBase timers);
  ~SipTransactionLayer();
  SipTransactionLayer(const SipTransactionLayer&) = delete;
  SipTransactionLayer& operator=(const SipTransactionLayer&) = delete;

  const SipTimerBase& timers() const { return timers_; }

  // Sends request (whose top Via carries a fresh branch) to dest and keeps
  // the transaction. Returns its id, or 0 when the first send failed (no
  // callback follows).
  uint64_t StartClient(std::shared_ptr<SipMessage> request, const SipPeer& dest, ClientCallbacks cb);
  // Drops the callbacks; the transaction runs to its end silently.
  void DetachClient(uint64_t id);

  // A received response: true when a client transaction took it.
  bool OnResponse(std::shared_ptr<SipMessage> response);

  enum class RequestMatch {
    kNew,         // no transaction: the caller creates one
    kAbsorbed,    // a retransmission (the last response was re-sent) or an ACK absorbed
    kAckNoMatch,  // an ACK that matches no INVITE server transaction
  };
  // Matches a received request. *id names the matched transaction.
  RequestMatch OnRequest(const SipMessage& request, const SipPeer& from, uint64_t* id = nullptr);
  // Starts a server transaction for a new request received from from.
  uint64_t CreateServer(std::shared_ptr<SipMessage> request, const SipPeer& from, ServerCallbacks cb = {});
  void DetachServer(uint64_t id);
  void SetServerCallbacks(uint64_t id, ServerCallbacks cb);
  // Sends a response within the server transaction; false when the
  // transaction is gone, already final, or the send failed.
  bool Respond(uint64_t id, std::shared_ptr<SipMessage> response);
  // The request of a server transaction, or NULL.
  std::shared_ptr<SipMessage> ServerRequest(uint64_t id) const;
  // The INVITE server transaction a CANCEL names (same branch), or 0.
  uint64_t FindInviteServer(const SipMessage& cancel) const;
  SipTxnState ServerState(uint64_t id) const;
  SipTxnState ClientState(uint64_t id) const;

  // Where a response to a request from from goes (RFC 3261 18.2.2, RFC 3581).
  static SipPeer ResponseDestination(const SipMessage& request, const SipPeer& from);
  // The ACK for a non-2xx final response to an INVITE (RFC 3261 17.1.1.3).
  static std::shared_ptr<SipMessage> MakeAck(const SipMessage& invite, const SipMessage& response);

  // A TCP connection was lost: client transactions on it fail with 503.
  void OnConnectionLost(uint64_t conn);
  // Nobody takes datagrams at addr: its UDP client transactions that have
  // had no answer fail as 503 (a transport error, RFC 3261 8.1.3.1).
  void OnUnreachable(const SipAddr& addr);

  size_t client_count() const { return clients_.size(); }
  // Live server transactions, the completed non-INVITE ones included.
  size_t server_count() const { return servers_.size() + completed_.size(); }

 private:
  struct Client;
  struct Server;
  void ClientTimer(uint64_t id, char which);
  void ServerTimer(uint64_t id, char which);
  void FailClient(uint64_t id, int status);
  void EndClient(uint64_t id);
  void EndServer(uint64_t id);
  bool SendRaw(const std::string& bytes, SipPeer& to);
  // A non-INVITE server transaction that sent its final response over UDP
  // keeps only its key, the response and where it goes, until Timer J.
  void Complete(std::shared_ptr<Server> s);
  void ExpireCompleted();

  SipSender& sender_;
  SipTimerBase timers_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::shared_ptr<Client>> clients_;
  std::map<uint64_t, std::shared_ptr<Server>> servers_;
  std::map<std::string, uint64_t> client_keys_;
  std::map<std::string, uint64_t> server_keys_;
  struct Completed {
    std::string response;
    SipPeer reply_to;
    unsigned long long expires = 0;
  };
  std::unordered_map<std::string, Completed> completed_;
  // Keys in the order they expire (every Timer J has the same length).
  std::deque<std::pair<unsigned long long, std::string>> completed_order_;
  SipTimer completed_timer_;
};

// The key of a message for transaction matching: top Via branch and the
// CSeq method (ACK is keyed as INVITE).
std::string SipTransactionKey(const SipMessage& m);

}  // namespace vanstack

#endif
