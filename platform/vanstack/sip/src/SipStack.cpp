#include "SipStack.h"

#include <cstdio>
#include "SipListenerStatus.h"

#include <cstdint>

#include "Globals.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SipDialog.h"
#include "SipValidator.h"
#include "SubscribeService.h"
#include "zu_log.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"
#include "zu_settings.h"
#include "zu_task.h"

namespace vanstack {

namespace {
uint64_t g_serial = 0;  // tells a core from the one of an earlier task
constexpr size_t kUdpLimit = 1300;
// Seconds a refused peer is asked to wait: completed transactions drain
// within Timer J.
constexpr int kOverloadRetryAfterS = 5;
}  // namespace

struct SipStack::Owned {
  std::unique_ptr<RequestHandler> handler;
  std::unique_ptr<SipTimer> reaper;
};

SipStack* SipStack::Existing() {
  Globals* g = zuDplTlsGet();
  if (!g) return nullptr;
  return dynamic_cast<SipStack*>(g->GetSingObj(Globals::kSlotSipStack));
}

SipStack* SipStack::Get() {
  Globals* g = zuDplTlsGet();
  if (!g) return nullptr;
  ZuSingletonBaseClass* o = g->GetSingObj(Globals::kSlotSipStack);
  if (o) return dynamic_cast<SipStack*>(o);
  auto* s = new SipStack();
  if (!g->RegisterSingObj(Globals::kSlotSipStack, s)) {
    delete s;
    return nullptr;
  }
  return s;
}

SipStack::SipStack()
    : settings_(SipSettings::Load()),
      transport_(*this),
      txns_(*this, SipTimerBase{settings_.t1, settings_.t2, settings_.t4}),
      serial_(++g_serial),
      dialogs_(std::make_unique<SipDialogLayer>()) {
  SipTransportLayer::Limits limits;
  limits.max_accepted = settings_.max_tcp_connections;
  limits.message_timeout_ms = settings_.tcp_message_timeout_ms;
  limits.idle_timeout_ms = settings_.tcp_idle_timeout_s * 1000;
  limits.max_conn_buffer = settings_.max_conn_buffer;
  limits.max_total_buffer = settings_.max_total_buffer;
  // Readers of the port in use (GetSipPort, the SIP configuration item) see
  // the bound one, also when the settings asked for any free port.
  if (transport_.Open(settings_.local_address, settings_.local_port, limits)) {
    zuDplSetSipBoundPort(transport_.local().Port());
  }
  if (!settings_.direct_mode()) {
    // Only the next hop (the outbound proxy, else the registrar) ever sends
    // to us: a registrar behind a proxy has no business talking to the UE
    // directly, and what the proxy asserts can be trusted only if nobody
    // else can reach us. An unresolvable hop leaves the set empty, so that
    // nothing is accepted rather than everything.
    if (auto t = ParseSipTarget(settings_.proxy())) {
      if (auto a = SipAddr::Resolve(t->host, t->port ? t->port : 5060)) trusted_.push_back(*a);
    }
  }
}

SipStack::~SipStack() {
  if (transport_.is_open() && zuDplGetSipLocalPort() == transport_.local().Port()) zuDplSetSipBoundPort(0);
  dialogs_.reset();
  handlers_.clear();
  queue_.clear();
}

void SipStack::Post(std::function<void()> fn) {
  queue_.push_back(std::move(fn));
  void* tag = reinterpret_cast<void*>(static_cast<uintptr_t>(serial_));
  if (!zuDplSwitchToDplContext(&SipStack::Pump, tag)) {
    queue_.pop_back();
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__, "sip: task queue refused a callback");
  }
}

void SipStack::Pump(void* tag) {
  SipStack* s = Existing();
  if (!s || reinterpret_cast<uintptr_t>(tag) != s->serial_ || s->queue_.empty()) return;
  std::function<void()> fn = std::move(s->queue_.front());
  s->queue_.pop_front();
  fn();
}

void SipStack::AddProcessor(RequestProcessor* p) {
  for (RequestProcessor* q : processors_) {
    if (q == p) return;
  }
  processors_.push_back(p);
}

void SipStack::RemoveProcessor(RequestProcessor* p) { std::erase(processors_, p); }

RequestProcessor* SipStack::MatchProcessor(const SipMessage& request) const {
  RequestProcessor* best = nullptr;
  uint64_t best_order = UINT64_MAX;
  // Method processors take precedence over tag matches for their method.
  for (RequestProcessor* p : processors_) {
    for (const SipAppString& s : p->opened()) {
      if (!s.fallback && !s.method.empty() && s.method == request.method() && s.order < best_order) {
        best = p;
        best_order = s.order;
      }
    }
  }
  if (best) return best;
  std::vector<std::string> accept = request.headers().Values("Accept-Contact");
  if (!accept.empty()) {
    for (RequestProcessor* p : processors_) {
      for (const SipAppString& s : p->opened()) {
        if (s.order < best_order && SipAcceptContactMatches(accept, s)) {
          best = p;
          best_order = s.order;
        }
      }
    }
  }
  if (best) return best;
  // Only after every tag failed, so that a fallback never takes a request
  // meant for a tagged service (a chat or file-transfer notification).
  for (RequestProcessor* p : processors_) {
    for (const SipAppString& s : p->opened()) {
      if (s.fallback && s.method == request.method() && s.order < best_order) {
        best = p;
        best_order = s.order;
      }
    }
  }
  return best;
}

std::string SipStack::LocalHostPort() const {
  if (transport_.is_open()) return transport_.local().ToString();
  auto a = SipAddr::Numeric(settings_.local_address, settings_.local_port);
  return a ? a->ToString() : settings_.local_address + ":" + std::to_string(settings_.local_port);
}

std::string SipStack::ContactFor(const std::string& user, SipTransport transport) const {
  return "<sip:" + (user.empty() ? std::string() : user + "@") + LocalHostPort() +
         (transport == SipTransport::kTcp ? ";transport=tcp>" : ";transport=udp>");
}

std::string SipStack::NewCallId() const { return SipRandomToken(16); }

std::string SipStack::PreloadedRoute() const {
  std::string r = ProxyRoute();
  if (r.empty()) return r;
  for (const std::string& s : service_route_) r += ", " + s;
  return r;
}

void SipStack::AddConnectionObserver(const void* key, std::function<void(uint64_t)> fn) {
  connection_observers_[key] = std::move(fn);
}

void SipStack::RemoveConnectionObserver(const void* key) { connection_observers_.erase(key); }

std::string SipStack::ProxyRoute() const {
  if (settings_.direct_mode()) return {};
  auto t = ParseSipTarget(settings_.proxy());
  if (!t) return {};
  bool v6 = t->host.find(':') != std::string::npos;
  std::string r = "<sip:" + (v6 ? "[" + t->host + "]" : t->host);
  if (t->port) r += ":" + std::to_string(t->port);
  if (!t->transport.empty()) r += ";transport=" + t->transport;
  return r + ";lr>";
}

bool SipStack::Trusted(const SipAddr& addr) const {
  if (settings_.direct_mode()) return true;
  for (const SipAddr& t : trusted_) {
    if (t.SameIp(addr)) return true;
  }
  return false;
}

std::optional<SipPeer> SipStack::NextHop(const SipMessage& request, bool* tcp) {
  std::optional<SipHostPort> hop;
  if (!settings_.direct_mode()) {
    hop = ParseSipTarget(settings_.proxy());
  } else if (const std::string* route = request.Header("Route")) {
    std::vector<std::string> items = SplitSipList(*route);
    if (!items.empty()) hop = ParseSipTarget(items.front());
  }
  if (!hop) hop = ParseSipTarget(request.request_uri());
  if (!hop) return std::nullopt;
  auto addr = SipAddr::Resolve(hop->host, hop->port ? hop->port : 5060);
  if (!addr) return std::nullopt;
  *tcp = hop->transport == "tcp" || (hop->transport.empty() && settings_.prefer_tcp);
  SipPeer p;
  p.addr = *addr;
  return p;
}

uint64_t SipStack::SendRequest(std::shared_ptr<SipMessage> request, SipTransactionLayer::ClientCallbacks cb) {
  if (!request || !transport_.is_open()) return 0;
  bool tcp = false;
  auto hop = NextHop(*request, &tcp);
  if (!hop) return 0;
  std::string text;
  if (!request->Serialize(text)) return 0;
  // RFC 3261 18.1.1: a request near the path MTU goes over TCP.
  if (text.size() > kUdpLimit) tcp = true;
  hop->transport = tcp ? SipTransport::kTcp : SipTransport::kUdp;
  if (const std::string* via = request->Header("Via")) {
    std::string v = *via;
    if (v.rfind("SIP/2.0/", 0) == 0) {
      size_t sp = v.find(' ');
      if (sp != std::string::npos) v = std::string("SIP/2.0/") + (tcp ? "TCP" : "UDP") + v.substr(sp);
      request->headers().Set("Via", v);
    }
  }
  return txns_.StartClient(std::move(request), *hop, std::move(cb));
}

bool SipStack::SendStateless(std::shared_ptr<SipMessage> request) {
  if (!request || !transport_.is_open()) return false;
  bool tcp = false;
  auto hop = NextHop(*request, &tcp);
  if (!hop) return false;
  std::string text;
  if (!request->Serialize(text)) return false;
  if (text.size() > kUdpLimit) tcp = true;
  hop->transport = tcp ? SipTransport::kTcp : SipTransport::kUdp;
  if (const std::string* via = request->Header("Via")) {
    std::string v = *via;
    size_t sp = v.find(' ');
    if (v.rfind("SIP/2.0/", 0) == 0 && sp != std::string::npos) {
      request->headers().Set("Via", std::string("SIP/2.0/") + (tcp ? "TCP" : "UDP") + v.substr(sp));
      if (!request->Serialize(text)) return false;
    }
  }
  return transport_.Send(text, *hop);
}

bool SipStack::SendBytes(std::string_view bytes, const SipPeer& to, uint64_t* used_conn) {
  return transport_.Send(bytes, to, used_conn);
}

void SipStack::OnReceive(std::string_view bytes, const SipPeer& from) { Receive(bytes, from); }

void SipStack::OnConnectionLost(uint64_t conn) {
  txns_.OnConnectionLost(conn);
  // Copied: an observer may remove itself.
  std::vector<std::function<void(uint64_t)>> observers;
  for (auto& [key, fn] : connection_observers_) observers.push_back(fn);
  for (auto& fn : observers) fn(conn);
}

bool SipStack::AcceptPeer(const SipAddr& addr) { return Trusted(addr); }

void SipStack::OnUnreachable(const SipAddr& addr) { txns_.OnUnreachable(addr); }

bool SipStack::KeepIdle(const SipAddr& peer, bool dialog) {
  // Outside direct mode the registration and every dialog run over the
  // connection to the next hop, the only peer that may reach us.
  if (!settings_.direct_mode() && Trusted(peer)) return true;
  return dialog && dialogs_->dialog_count() > 0;
}

std::unique_ptr<SipMessage> SipStack::MakeResponse(const SipMessage& request, int status, const std::string& reason,
                                                   const std::string& to_tag) {
  std::unique_ptr<SipMessage> r = SipMessage::MakeResponse(status, reason);
  if (!r) return nullptr;
  for (size_t i = 0; const std::string* v = request.Header("Via", i); ++i) r->headers().Add("Via", *v);
  if (const std::string* v = request.Header("From")) r->headers().Add("From", *v);
  if (const std::string* v = request.Header("To")) {
    std::string to = *v;
    if (!to_tag.empty() && !SipHeaderParam(to, "tag")) to += ";tag=" + to_tag;
    r->headers().Add("To", to);
  }
  if (const std::string* v = request.Header("Call-ID")) r->headers().Add("Call-ID", *v);
  if (const std::string* v = request.Header("CSeq")) r->headers().Add("CSeq", *v);
  return r;
}

void SipStack::RespondStateless(const SipMessage& request, const SipPeer& from, int status, const std::string& reason,
                                const std::string& unsupported) {
  std::unique_ptr<SipMessage> r = MakeResponse(request, status, reason, SipRandomToken(8));
  if (!r) return;
  if (!unsupported.empty()) r->headers().Add("Unsupported", unsupported);
  std::string text;
  if (!r->Serialize(text)) return;
  transport_.Send(text, SipTransactionLayer::ResponseDestination(request, from));
}

void SipStack::AnswerInServer(uint64_t txn, const SipMessage& request, int status) {
  std::unique_ptr<SipMessage> r = MakeResponse(request, status, SipReasonPhrase(status), SipRandomToken(8));
  if (r) txns_.Respond(txn, std::shared_ptr<SipMessage>(std::move(r)));
}

namespace {

// RFC 3581: note where the request really came from on its top Via, so
// that the responses go back there.
void StampVia(SipMessage& m, const SipPeer& from) {
  SipHeaderList list;
  bool done = false;
  for (const SipHeaderField& f : m.headers().fields()) {
    if (done || !SipHeaderList::NamesEqual(f.name, "Via")) {
      list.AppendUnchecked(f.name, f.value);
      continue;
    }
    done = true;
    std::vector<std::string> items = SplitSipList(f.value);
    if (items.empty()) {
      list.AppendUnchecked(f.name, f.value);
      continue;
    }
    auto via = ParseSipVia(items.front());
    std::string top = items.front();
    if (via) {
      std::string ip = from.addr.Ip();
      SipHeaderList one;
      one.AppendUnchecked("Via", top);
      if (via->has_rport) {
        one.SetParam("Via", 0, "rport", std::to_string(from.addr.Port()));
        one.SetParam("Via", 0, "received", ip);
      } else if (via->host != ip) {
        one.SetParam("Via", 0, "received", ip);
      }
      top = *one.Find("Via");
    }
    std::string value = top;
    for (size_t i = 1; i < items.size(); ++i) value += ", " + items[i];
    list.AppendUnchecked(f.name, value);
  }
  m.headers() = std::move(list);
}

}  // namespace

void SipStack::Receive(std::string_view bytes, const SipPeer& from) {
  SipReadError err = SipReadError::kNone;
  std::unique_ptr<SipMessage> parsed = SipMessage::Parse(bytes, &err);
  if (!parsed) return;
  std::shared_ptr<SipMessage> m(std::move(parsed));
  SipVerdict verdict = ValidateSipMessage(*m, from.transport);
  if (verdict.action == SipVerdict::kDrop) return;
  if (verdict.action == SipVerdict::kAccept && Trusted(from.addr)) NoteDialogTraffic(*m, from);
  if (!m->IsRequest()) {
    // Every request leaves through the proxy outside direct mode, so a
    // response from elsewhere is forged; the registration's identities and
    // routes must not come from it.
    if (verdict.action == SipVerdict::kAccept && Trusted(from.addr)) txns_.OnResponse(m);
    return;
  }
  // Requests from outside the trusted set get no answer at all, not even
  // to a malformed request.
  if (!Trusted(from.addr)) return;
  if (verdict.action == SipVerdict::kReject) {
    if (m->method() != "ACK") RespondStateless(*m, from, verdict.status, verdict.reason, verdict.unsupported);
    return;
  }
  StampVia(*m, from);
  HandleRequest(std::move(m), from);
}

void SipStack::NoteDialogTraffic(const SipMessage& m, const SipPeer& from) {
  if (from.transport != SipTransport::kTcp || !from.conn) return;
  uint32_t n = 0;
  std::string method;
  bool invite = m.CSeq(&n, &method) && method == "INVITE";
  if (invite || (m.IsRequest() && !m.ToTag().empty())) transport_.NoteDialog(from.conn);
}

void SipStack::RefuseOverload(const SipMessage& request, const SipPeer& from) {
  // No state is made for the request: the answer is the only trace.
  std::unique_ptr<SipMessage> r = MakeResponse(request, 503, SipReasonPhrase(503), SipRandomToken(8));
  if (!r) return;
  r->headers().Add("Retry-After", std::to_string(kOverloadRetryAfterS));
  std::string text;
  if (r->Serialize(text)) transport_.Send(text, SipTransactionLayer::ResponseDestination(request, from));
}

void SipStack::HandleRequest(std::shared_ptr<SipMessage> m, const SipPeer& from) {
  uint64_t matched = 0;
  switch (txns_.OnRequest(*m, from, &matched)) {
    case SipTransactionLayer::RequestMatch::kAbsorbed:
      return;
    case SipTransactionLayer::RequestMatch::kAckNoMatch:
      // The ACK for a 2xx belongs to its dialog; one for an unknown dialog
      // is dropped.
      dialogs_->OnAck(m);
      return;
    case SipTransactionLayer::RequestMatch::kNew:
      break;
  }
  // Server transaction state grows with the request rate: beyond the cap
  // new requests are refused without any.
  if (txns_.server_count() >= settings_.max_server_transactions) {
    RefuseOverload(*m, from);
    return;
  }
  const std::string& method = m->method();
  if (method == "CANCEL") {
    uint64_t invite = txns_.FindInviteServer(*m);
    uint64_t txn = txns_.CreateServer(m, from);
    if (!txn) return;
    if (!invite) {
      AnswerInServer(txn, *m, 481);
      return;
    }
    AnswerInServer(txn, *m, 200);
    // The INVITE of a dialog answers 487 through its dialog, which tells
    // the library.
    if (dialogs_->OnCancel(invite, m)) return;
    if (txns_.ServerState(invite) == SipTxnState::kProceeding) {
      if (auto inv = txns_.ServerRequest(invite)) AnswerInServer(invite, *inv, 487);
    }
    return;
  }
  if (!m->ToTag().empty()) {
    if (method == "NOTIFY" && RouteNotify(m, from)) return;
    if (dialogs_->OnInDialogRequest(m, from)) return;
    uint64_t txn = txns_.CreateServer(m, from);
    if (txn) AnswerInServer(txn, *m, 481);
    return;
  }
  uint64_t txn = txns_.CreateServer(m, from);
  if (!txn) return;
  RequestProcessor* p = MatchProcessor(*m);
  if (!p) {
    AnswerInServer(txn, *m, 488);
    return;
  }
  if (method == "INVITE") {
    dialogs_->OnNewInvite(m, from, txn, p);
    return;
  }
  DeliverOutOfDialog(m, from, txn, p);
}

void SipStack::DeliverOutOfDialog(std::shared_ptr<SipMessage> m, const SipPeer& from, uint64_t txn,
                                  RequestProcessor* p) {
  auto owned = std::make_unique<Owned>();
  owned->handler = std::make_unique<RequestHandler>(p, m, txn, from.transport);
  RequestHandler* h = owned->handler.get();
  handlers_[h] = std::move(owned);
  zuErrorCodes code = m->method() == "MESSAGE" ? CC_HANDLE_MESSAGE : CC_HANDLE_REQUEST;
  std::weak_ptr<int> plife = p->Life();
  Post([this, h, p, plife, code, m] {
    if (!handlers_.count(h)) return;
    h->SetDelivered(m);
    RequestListener* l = plife.expired() ? nullptr : p->GetRequestListener();
    if (l) l->notifyRequest(h, code);
    if (!handlers_.count(h)) return;
    h->Finish(500);
    // The library may not keep an out-of-dialog handler beyond the
    // callback, so nothing is gained by keeping it longer.
    handlers_.erase(h);
  });
}

bool SipStack::RouteNotify(std::shared_ptr<SipMessage> m, const SipPeer& from) {
  SubscribeService* sub = nullptr;
  for (SubscribeService* s : subscriptions_) {
    if (s->MatchesNotify(*m)) {
      sub = s;
      break;
    }
  }
  if (!sub) return false;
  uint64_t txn = txns_.CreateServer(m, from);
  if (!txn) return true;
  sub->OnNotify(*m);
  auto owned = std::make_unique<Owned>();
  owned->handler = std::make_unique<RequestHandler>(nullptr, m, txn, from.transport);
  RequestHandler* h = owned->handler.get();
  handlers_[h] = std::move(owned);
  std::weak_ptr<int> slife = sub->Life();
  Post([this, h, sub, slife, m] {
    if (!handlers_.count(h)) return;
    h->SetDelivered(m);
    bool auto_answer = false;
    if (!slife.expired()) {
      auto_answer = sub->auto_answer();
      if (RequestListener* l = sub->notify_listener()) l->notifyRequest(h, CC_HANDLE_NOTIFY);
    }
    if (!handlers_.count(h)) return;
    if (auto_answer && !h->final_sent() && h->InitResponse(200) == 0) h->ZuSendMessage();
    h->Finish(500);
    ReleaseHandler(h);
  });
  return true;
}

void SipStack::ReleaseHandler(RequestHandler* h) {
  auto it = handlers_.find(h);
  if (it == handlers_.end() || it->second->reaper) return;
  // Late reads by the library stay safe for 64*T1.
  it->second->reaper = std::make_unique<SipTimer>([this, h] { handlers_.erase(h); });
  it->second->reaper->Start(64 * settings_.t1);
}

}  // namespace vanstack

extern "C" int zuSipOpenListener(void) {
  vanstack::SipStack* s = vanstack::SipStack::Get();
  return s && s->transport_up() ? 1 : 0;
}

extern "C" int zuSipListenerFailure(char* reason, unsigned size) {
  std::string text = vanstack::SipTransportLayer::LastOpenFailure();
  if (text.empty()) return 0;
  if (reason && size) std::snprintf(reason, size, "%s", text.c_str());
  return 1;
}

extern "C" int zuStackTestLiveServerTransactions(void) {
  if (zuDplTestIsEnabled() != 1 || zuDplIsInDplContext() != 1) return -1;
  vanstack::SipStack* s = vanstack::SipStack::Existing();
  return s ? static_cast<int>(s->transactions().server_count()) : 0;
}
