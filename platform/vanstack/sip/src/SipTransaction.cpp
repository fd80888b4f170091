#include "SipTransaction.h"

#include <vector>

#include "SipCoreUtil.h"
#include "zu_task.h"
#include "zu_time.h"

namespace vanstack {

SipTimer::~SipTimer() {
  if (id_) zuDplTimerDestroy(id_);
}

bool SipTimer::Start(unsigned ms) {
  if (!id_) id_ = zuDplTimerCreate(&SipTimer::Fire, this);
  return id_ && zuDplTimerStart(id_, ms) == 0;
}

void SipTimer::Stop() {
  if (id_) zuDplTimerStop(id_);
}

bool SipTimer::running() const { return id_ && zuDplTimerIsRunning(id_); }

void SipTimer::Fire(void* self) {
  // Copy: the function may destroy this timer's owner.
  std::function<void()> fn = static_cast<SipTimer*>(self)->fn_;
  if (fn) fn();
}

namespace {

std::optional<SipVia> TopVia(const SipMessage& m) {
  const std::string* v = m.Header("Via");
  if (!v) return std::nullopt;
  std::vector<std::string> items = SplitSipList(*v);
  if (items.empty()) return std::nullopt;
  return ParseSipVia(items.front());
}

std::string CSeqMethod(const SipMessage& m) {
  uint32_t n = 0;
  std::string method;
  if (!m.CSeq(&n, &method)) return {};
  return method;
}

bool Reliable(const SipPeer& p) { return p.transport == SipTransport::kTcp; }

}  // namespace

std::string SipTransactionKey(const SipMessage& m) {
  std::string method = m.IsRequest() ? m.method() : CSeqMethod(m);
  if (method == "ACK") method = "INVITE";
  auto via = TopVia(m);
  std::string branch = via ? via->branch : std::string();
  if (branch.rfind("z9hG4bK", 0) != 0) {
    // RFC 2543 peers: fall back on the dialog identifiers and CSeq number.
    uint32_t n = 0;
    std::string cm;
    m.CSeq(&n, &cm);
    const std::string* from = m.Header("From");
    branch = "2543|" + (from ? SipHeaderParam(*from, "tag").value_or("") : std::string()) + "|" + m.CallId() +
             "|" + std::to_string(n) + "|" + (via ? via->host + ":" + std::to_string(via->port) : "");
  }
  return branch + "|" + method;
}

struct SipTransactionLayer::Client {
  uint64_t id = 0;
  bool invite = false;
  SipTxnState state = SipTxnState::kTrying;
  std::shared_ptr<SipMessage> request;
  std::string bytes;
  std::string ack_bytes;
  SipPeer dest;
  ClientCallbacks cb;
  unsigned interval = 0;
  std::string key;
  SipTimer retransmit, timeout, linger;  // A/E, B/F, D/K/M
  Client(SipTransactionLayer* l, uint64_t i)
      : id(i),
        retransmit([l, i] { l->ClientTimer(i, 'r'); }),
        timeout([l, i] { l->ClientTimer(i, 't'); }),
        linger([l, i] { l->ClientTimer(i, 'l'); }) {}
};

struct SipTransactionLayer::Server {
  uint64_t id = 0;
  bool invite = false;
  SipTxnState state = SipTxnState::kTrying;
  std::shared_ptr<SipMessage> request;
  std::string last_response;
  SipPeer reply_to;
  ServerCallbacks cb;
  unsigned interval = 0;
  std::string key;
  SipTimer retransmit, timeout, linger;  // G, H, I/J/L
  Server(SipTransactionLayer* l, uint64_t i)
      : id(i),
        retransmit([l, i] { l->ServerTimer(i, 'r'); }),
        timeout([l, i] { l->ServerTimer(i, 't'); }),
        linger([l, i] { l->ServerTimer(i, 'l'); }) {}
};

SipTransactionLayer::SipTransactionLayer(SipSender& sender, SipTimerBase timers)
    : sender_(sender), timers_(timers), completed_timer_([this] { ExpireCompleted(); }) {}

SipTransactionLayer::~SipTransactionLayer() = default;

bool SipTransactionLayer::SendRaw(const std::string& bytes, SipPeer& to) {
  uint64_t conn = 0;
  if (!sender_.SendBytes(bytes, to, &conn)) return false;
  if (to.transport == SipTransport::kTcp) to.conn = conn;
  return true;
}

uint64_t SipTransactionLayer::StartClient(std::shared_ptr<SipMessage> request, const SipPeer& dest,
                                          ClientCallbacks cb) {
  if (!request || !request->IsRequest() || request->method() == "ACK") return 0;
  auto c = std::make_shared<Client>(this, next_id_++);
  c->invite = request->method() == "INVITE";
  c->state = c->invite ? SipTxnState::kCalling : SipTxnState::kTrying;
  c->request = request;
  c->dest = dest;
  c->cb = std::move(cb);
  c->key = SipTransactionKey(*request);
  if (!request->Serialize(c->bytes) || client_keys_.count(c->key)) return 0;
  if (!SendRaw(c->bytes, c->dest)) return 0;
  clients_[c->id] = c;
  client_keys_[c->key] = c->id;
  c->interval = timers_.t1;
  if (!Reliable(c->dest)) c->retransmit.Start(c->interval);
  c->timeout.Start(64 * timers_.t1);
  return c->id;
}

void SipTransactionLayer::DetachClient(uint64_t id) {
  auto it = clients_.find(id);
  if (it != clients_.end()) it->second->cb = {};
}

void SipTransactionLayer::EndClient(uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  it->second->state = SipTxnState::kTerminated;
  client_keys_.erase(it->second->key);
  clients_.erase(it);
}

void SipTransactionLayer::FailClient(uint64_t id, int status) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  std::shared_ptr<Client> c = it->second;
  auto fn = c->cb.on_failure;
  EndClient(id);
  if (fn) fn(status);
}

void SipTransactionLayer::ClientTimer(uint64_t id, char which) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  std::shared_ptr<Client> c = it->second;
  if (which == 'r') {
    // Timer A (INVITE: doubles without cap) or Timer E (doubles up to T2;
    // T2 once a provisional response came).
    bool calling = c->state == SipTxnState::kCalling || c->state == SipTxnState::kTrying ||
                   c->state == SipTxnState::kProceeding;
    if (!calling || (c->invite && c->state == SipTxnState::kProceeding)) return;
    if (!SendRaw(c->bytes, c->dest)) {
      FailClient(id, 503);
      return;
    }
    if (c->invite) c->interval *= 2;
    else if (c->state == SipTxnState::kProceeding) c->interval = timers_.t2;
    else c->interval = std::min(c->interval * 2, timers_.t2);
    c->retransmit.Start(c->interval);
  } else if (which == 't') {
    // Timer B or F.
    if (c->state == SipTxnState::kCalling || c->state == SipTxnState::kTrying ||
        (!c->invite && c->state == SipTxnState::kProceeding)) {
      FailClient(id, 408);
    }
  } else {
    EndClient(id);  // Timer D, K or M
  }
}

bool SipTransactionLayer::OnResponse(std::shared_ptr<SipMessage> r) {
  if (!r || r->IsRequest()) return false;
  auto k = client_keys_.find(SipTransactionKey(*r));
  if (k == client_keys_.end()) return false;
  std::shared_ptr<Client> c = clients_[k->second];
  int st = r->status();
  auto deliver = [&] {
    auto fn = c->cb.on_response;
    if (fn) fn(r);
  };
  if (c->state == SipTxnState::kTerminated) return true;
  if (st < 200) {
    if (c->state == SipTxnState::kCalling || c->state == SipTxnState::kTrying) {
      c->state = SipTxnState::kProceeding;
      if (c->invite) {
        c->retransmit.Stop();
        c->timeout.Stop();
      } else if (!Reliable(c->dest)) {
        c->interval = timers_.t2;
        c->retransmit.Start(c->interval);
      }
    }
    if (c->state == SipTxnState::kProceeding) deliver();
    return true;
  }
  if (c->invite) {
    if (st < 300) {
      // RFC 6026: keep absorbing the branch for 64*T1, handing each 2xx on.
      if (c->state != SipTxnState::kAccepted) {
        c->state = SipTxnState::kAccepted;
        c->retransmit.Stop();
        c->timeout.Stop();
        c->linger.Start(64 * timers_.t1);
      }
      deliver();
      return true;
    }
    if (c->state == SipTxnState::kCompleted) {
      SendRaw(c->ack_bytes, c->dest);  // a retransmitted final: ACK again
      return true;
    }
    if (c->state == SipTxnState::kAccepted) return true;
    auto ack = MakeAck(*c->request, *r);
    if (ack) ack->Serialize(c->ack_bytes);
    SendRaw(c->ack_bytes, c->dest);
    c->state = SipTxnState::kCompleted;
    c->retransmit.Stop();
    c->timeout.Stop();
    c->linger.Start(Reliable(c->dest) ? 0 : std::max(32000u, 64 * timers_.t1));
    deliver();
    return true;
  }
  if (c->state == SipTxnState::kCompleted) return true;  // retransmitted final
  c->state = SipTxnState::kCompleted;
  c->retransmit.Stop();
  c->timeout.Stop();
  c->linger.Start(Reliable(c->dest) ? 0 : timers_.t4);
  deliver();
  return true;
}

std::shared_ptr<SipMessage> SipTransactionLayer::MakeAck(const SipMessage& invite, const SipMessage& response) {
  std::shared_ptr<SipMessage> ack = SipMessage::MakeRequest("ACK", invite.request_uri());
  if (!ack) return nullptr;
  auto copy = [&](const SipMessage& from, const char* name, bool all) {
    for (size_t i = 0; const std::string* v = from.Header(name, i); ++i) {
      ack->headers().Add(name, *v);
      if (!all) break;
    }
  };
  if (const std::string* v = invite.Header("Via")) {
    std::vector<std::string> items = SplitSipList(*v);
    if (!items.empty()) ack->headers().Add("Via", items.front());
  }
  ack->headers().Add("Max-Forwards", "70");
  copy(invite, "From", false);
  copy(response, "To", false);
  copy(invite, "Call-ID", false);
  uint32_t n = 0;
  std::string m;
  invite.CSeq(&n, &m);
  ack->headers().Add("CSeq", std::to_string(n) + " ACK");
  copy(invite, "Route", true);
  return ack;
}

SipPeer SipTransactionLayer::ResponseDestination(const SipMessage& request, const SipPeer& from) {
  SipPeer to = from;
  auto via = TopVia(request);
  if (from.transport == SipTransport::kUdp) {
    // RFC 3581: with rport, back to the source port; else the sent-by port.
    if (via && !via->has_rport) to.addr.SetPort(via->port ? via->port : 5060);
  }
  return to;
}

SipTransactionLayer::RequestMatch SipTransactionLayer::OnRequest(const SipMessage& req, const SipPeer&,
                                                                 uint64_t* id) {
  if (id) *id = 0;
  std::string key = SipTransactionKey(req);
  auto k = server_keys_.find(key);
  if (k == server_keys_.end()) {
    if (req.method() == "ACK") return RequestMatch::kAckNoMatch;
    auto done = completed_.find(key);
    if (done == completed_.end()) return RequestMatch::kNew;
    SendRaw(done->second.response, done->second.reply_to);  // a retransmission
    return RequestMatch::kAbsorbed;
  }
  std::shared_ptr<Server> s = servers_[k->second];
  if (id) *id = s->id;
  if (req.method() == "ACK") {
    if (!s->invite) return RequestMatch::kAckNoMatch;
    if (s->state == SipTxnState::kCompleted) {
      s->state = SipTxnState::kConfirmed;
      s->retransmit.Stop();
      s->timeout.Stop();
      s->linger.Start(Reliable(s->reply_to) ? 0 : timers_.t4);  // Timer I
      auto fn = s->cb.on_ack;
      if (fn) fn();
      return RequestMatch::kAbsorbed;
    }
    // An ACK for a 2xx belongs to the dialog, not to the transaction.
    return s->state == SipTxnState::kAccepted ? RequestMatch::kAckNoMatch : RequestMatch::kAbsorbed;
  }
  if (!s->last_response.empty() &&
      (s->state == SipTxnState::kProceeding || s->state == SipTxnState::kCompleted)) {
    SendRaw(s->last_response, s->reply_to);
  }
  return RequestMatch::kAbsorbed;
}

uint64_t SipTransactionLayer::CreateServer(std::shared_ptr<SipMessage> request, const SipPeer& from,
                                           ServerCallbacks cb) {
  if (!request || !request->IsRequest() || request->method() == "ACK") return 0;
  std::string key = SipTransactionKey(*request);
  if (server_keys_.count(key) || completed_.count(key)) return 0;
  auto s = std::make_shared<Server>(this, next_id_++);
  s->invite = request->method() == "INVITE";
  s->state = s->invite ? SipTxnState::kProceeding : SipTxnState::kTrying;
  s->request = std::move(request);
  s->reply_to = ResponseDestination(*s->request, from);
  s->cb = std::move(cb);
  s->key = key;
  servers_[s->id] = s;
  server_keys_[key] = s->id;
  return s->id;
}

void SipTransactionLayer::DetachServer(uint64_t id) {
  auto it = servers_.find(id);
  if (it != servers_.end()) it->second->cb = {};
}

void SipTransactionLayer::SetServerCallbacks(uint64_t id, ServerCallbacks cb) {
  auto it = servers_.find(id);
  if (it != servers_.end()) it->second->cb = std::move(cb);
}

void SipTransactionLayer::EndServer(uint64_t id) {
  auto it = servers_.find(id);
  if (it == servers_.end()) return;
  it->second->state = SipTxnState::kTerminated;
  server_keys_.erase(it->second->key);
  servers_.erase(it);
}

bool SipTransactionLayer::Respond(uint64_t id, std::shared_ptr<SipMessage> response) {
  auto it = servers_.find(id);
  if (it == servers_.end() || !response || response->IsRequest()) return false;
  std::shared_ptr<Server> s = it->second;
  if (s->state != SipTxnState::kTrying && s->state != SipTxnState::kProceeding) return false;
  std::string bytes;
  if (!response->Serialize(bytes)) return false;
  // A response that could not leave changes nothing, so that another one
  // may still be tried.
  if (!SendRaw(bytes, s->reply_to)) return false;
  bool sent = true;
  int st = response->status();
  s->last_response = bytes;
  if (st < 200) {
    s->state = SipTxnState::kProceeding;
    return sent;
  }
  bool reliable = Reliable(s->reply_to);
  if (s->invite && st < 300) {
    s->state = SipTxnState::kAccepted;
    s->linger.Start(64 * timers_.t1);  // Timer L
  } else if (s->invite) {
    s->state = SipTxnState::kCompleted;
    s->interval = timers_.t1;
    if (!reliable) s->retransmit.Start(s->interval);  // Timer G
    s->timeout.Start(64 * timers_.t1);                // Timer H
  } else {
    // Timer J: 64*T1 over UDP, 0 over TCP.
    if (reliable) EndServer(s->id);
    else Complete(s);
  }
  return sent;
}

void SipTransactionLayer::Complete(std::shared_ptr<Server> s) {
  unsigned long long expires = zuDplGetMonotonicMilliSeconds() + 64ull * timers_.t1;
  Completed& c = completed_[s->key];
  c.response = std::move(s->last_response);
  c.reply_to = s->reply_to;
  c.expires = expires;
  completed_order_.emplace_back(expires, s->key);
  // The request, the callbacks and the timers go now.
  EndServer(s->id);
  if (!completed_timer_.running()) completed_timer_.Start(64 * timers_.t1);
}

void SipTransactionLayer::ExpireCompleted() {
  unsigned long long now = zuDplGetMonotonicMilliSeconds();
  while (!completed_order_.empty() && completed_order_.front().first <= now) {
    auto it = completed_.find(completed_order_.front().second);
    if (it != completed_.end() && it->second.expires == completed_order_.front().first) completed_.erase(it);
    completed_order_.pop_front();
  }
  if (!completed_order_.empty()) {
    completed_timer_.Start(static_cast<unsigned>(completed_order_.front().first - now));
  }
}

void SipTransactionLayer::ServerTimer(uint64_t id, char which) {
  auto it = servers_.find(id);
  if (it == servers_.end()) return;
  std::shared_ptr<Server> s = it->second;
  if (which == 'r') {
    if (s->state != SipTxnState::kCompleted) return;
    SendRaw(s->last_response, s->reply_to);
    s->interval = std::min(s->interval * 2, timers_.t2);
    s->retransmit.Start(s->interval);
  } else if (which == 't') {
    if (s->state != SipTxnState::kCompleted) return;
    auto fn = s->cb.on_timeout;
    EndServer(id);
    if (fn) fn();
  } else {
    EndServer(id);
  }
}

std::shared_ptr<SipMessage> SipTransactionLayer::ServerRequest(uint64_t id) const {
  auto it = servers_.find(id);
  return it == servers_.end() ? nullptr : it->second->request;
}

uint64_t SipTransactionLayer::FindInviteServer(const SipMessage& cancel) const {
  auto via = TopVia(cancel);
  if (!via) return 0;
  std::string key = SipTransactionKey(cancel);
  key = key.substr(0, key.rfind('|')) + "|INVITE";
  auto k = server_keys_.find(key);
  return k == server_keys_.end() ? 0 : k->second;
}

SipTxnState SipTransactionLayer::ServerState(uint64_t id) const {
  auto it = servers_.find(id);
  return it == servers_.end() ? SipTxnState::kTerminated : it->second->state;
}

SipTxnState SipTransactionLayer::ClientState(uint64_t id) const {
  auto it = clients_.find(id);
  return it == clients_.end() ? SipTxnState::kTerminated : it->second->state;
}

void SipTransactionLayer::OnConnectionLost(uint64_t conn) {
  std::vector<uint64_t> failed;
  for (auto& [id, c] : clients_) {
    if (c->dest.transport == SipTransport::kTcp && c->dest.conn == conn &&
        (c->state == SipTxnState::kTrying || c->state == SipTxnState::kCalling ||
         c->state == SipTxnState::kProceeding)) {
      failed.push_back(id);
    }
  }
  for (uint64_t id : failed) FailClient(id, 503);
}

void SipTransactionLayer::OnUnreachable(const SipAddr& addr) {
  std::vector<uint64_t> failed;
  for (auto& [id, c] : clients_) {
    if (c->dest.transport == SipTransport::kUdp && c->dest.addr == addr &&
        (c->state == SipTxnState::kTrying || c->state == SipTxnState::kCalling)) {
      failed.push_back(id);
    }
  }
  for (uint64_t id : failed) FailClient(id, 503);
}

}  // namespace vanstack
