#include "MsrpStack.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Globals.h"
#include "MsrpSession.h"
#include "MsrpWriter.h"
#include "zu_log.h"
#include "zu_settings.h"
#include "zu_task.h"

namespace vanstack {

namespace {

// Posted items carry a number, never a pointer: the item looks its target
// up when it runs, so an object freed meanwhile is simply not found.
constexpr uintptr_t kPostSession = 0;
constexpr uintptr_t kPostReap = 1;
// Accepts handled per readiness callback.
constexpr int kAcceptsPerTurn = 16;
// Before binding, a connection holds only what its first request needs.
constexpr size_t kUnboundRing = 1310720;

MsrpStack* CurrentStack() {
  Globals* g = zuDplTlsGet();
  if (!g) return nullptr;
  auto* m = static_cast<ZuMsrpSessionManager*>(g->GetSingObj(Globals::kSlotMsrpSessionManager));
  return m ? &m->stack() : nullptr;
}

}  // namespace

MsrpStack::MsrpStack() {
  if (const char* v = zuDplGetSetting("msrp.max_connections")) {
    long n = std::strtol(v, nullptr, 10);
    if (n > 0) maxConnections_ = static_cast<size_t>(n);
  }
}

MsrpStack::~MsrpStack() {
  // Sessions the library never freed go with the task.
  std::vector<MsrpSession*> left;
  for (auto& [id, s] : sessions_) left.push_back(s);
  for (MsrpSession* s : left) delete s;
  sessions_.clear();
}

uint64_t MsrpStack::Register(MsrpSession* s) {
  uint64_t id = nextId_++;
  sessions_[id] = s;
  return id;
}

void MsrpStack::Unregister(uint64_t id) { sessions_.erase(id); }

MsrpSession* MsrpStack::Find(uint64_t id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

bool MsrpStack::PostSessionEvent(uint64_t id) {
  void* token = reinterpret_cast<void*>(static_cast<uintptr_t>(id << 1) | kPostSession);
  return zuDplSwitchToDplContext(&MsrpStack::OnPosted, token) == 1;
}

void MsrpStack::OnPosted(void* token) {
  MsrpStack* st = CurrentStack();
  if (!st) return;
  uintptr_t v = reinterpret_cast<uintptr_t>(token);
  if ((v & 1) == kPostReap) {
    st->Reap();
    return;
  }
  if (MsrpSession* s = st->Find(static_cast<uint64_t>(v >> 1))) s->DispatchEvent();
}

void MsrpStack::ScheduleReap() {
  if (reapPosted_) return;
  reapPosted_ = zuDplSwitchToDplContext(&MsrpStack::OnPosted, reinterpret_cast<void*>(kPostReap)) == 1;
}

void MsrpStack::Reap() {
  reapPosted_ = false;
  dead_.clear();
  std::erase_if(lingering_, [](const std::unique_ptr<MsrpConnection>& c) { return c->done(); });
  std::erase_if(unbound_, [](const Unbound& u) { return u.conn->done(); });
}

MsrpParser::Limits MsrpStack::ParserLimits() const {
  MsrpParser::Limits l;
  l.maxChunkBody = settings.maxReceivedChunk;
  return l;
}

bool MsrpStack::AddWaiter(const SocketAddress& local, MsrpSession* s) {
  for (auto& l : listeners_) {
    if (l->address.len == local.len && std::memcmp(&l->address.ss, &local.ss, local.len) == 0) {
      l->waiting.push_back(s);
      return true;
    }
  }
  auto l = std::make_unique<Listener>();
  l->address = local;
  l->fd = ListenTcp(local, 16);
  if (!l->fd) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "MSRP: cannot listen on port %u", static_cast<unsigned>(local.Port()));
    return false;
  }
  if (!l->watch.Watch(l->fd.get(), ZU_FD_READ, &MsrpStack::OnAcceptReady, l.get())) return false;
  l->waiting.push_back(s);
  listeners_.push_back(std::move(l));
  return true;
}

void MsrpStack::RemoveWaiter(MsrpSession* s) {
  for (size_t i = 0; i < listeners_.size(); ++i) {
    Listener* l = listeners_[i].get();
    auto it = std::find(l->waiting.begin(), l->waiting.end(), s);
    if (it == l->waiting.end()) continue;
    l->waiting.erase(it);
    if (l->waiting.empty()) CloseListener(l);
    return;
  }
}

void MsrpStack::CloseListener(Listener* l) {
  // Connections that came for the ends that stopped waiting have no one to
  // bind to.
  for (Unbound& u : unbound_) {
    if (u.listener == l) {
      u.listener = nullptr;
      u.conn->CloseNow();
    }
  }
  ScheduleReap();
  std::erase_if(listeners_, [l](const std::unique_ptr<Listener>& p) { return p.get() == l; });
}

void MsrpStack::OnAcceptReady(int, unsigned, void* ud) {
  MsrpStack* st = CurrentStack();
  if (st) st->Accept(static_cast<Listener*>(ud));
}

size_t MsrpStack::HeldConnections() const {
  size_t n = sessions_.size() + lingering_.size();
  for (const Unbound& u : unbound_) n += u.conn->done() ? 0 : 1;
  return n;
}

void MsrpStack::OnAcceptRetry(void* ud) { static_cast<MsrpStack*>(ud)->ResumeAccepting(); }

void MsrpStack::ResumeAccepting() {
  for (auto& l : listeners_) {
    if (!l->paused) continue;
    l->paused = false;
    l->watch.Set(ZU_FD_READ);
  }
}

void MsrpStack::Accept(Listener* l) {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    UniqueFd fd = AcceptTcp(l->fd.get());
    if (!fd) {
      int err = errno;
      // A listener left readable with no descriptor to accept into would
      // spin the task: stop watching it until the retry.
      if ((err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) &&
          (acceptRetry_.Running() || acceptRetry_.Start(kAcceptRetryMs))) {
        l->paused = true;
        l->watch.Set(0);
        zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                               "MSRP: out of descriptors, accepting paused");
      }
      if (err == ECONNABORTED) continue;
      return;
    }
    size_t count = 0;
    size_t ring = kUnboundRing;
    for (const Unbound& u : unbound_) count += (u.listener == l && !u.conn->done()) ? 1 : 0;
    // Closed at once (by fd's destructor) beyond either bound.
    if (count >= kMaxUnbound || HeldConnections() >= maxConnections_) continue;
    for (MsrpSession* s : l->waiting) ring = std::max(ring, s->RingCapacity());
    auto c = std::make_unique<MsrpConnection>(std::move(fd), false, ring, ParserLimits(), settings.lingerMs,
                                              settings.readSize);
    if (!c->Start(this)) continue;
    c->StartDeadline(settings.passiveWaitMs);
    unbound_.push_back({std::move(c), l});
  }
}

MsrpStack::Unbound* MsrpStack::FindUnbound(MsrpConnection& c) {
  for (Unbound& u : unbound_) {
    if (u.conn.get() == &c) return &u;
  }
  return nullptr;
}

void MsrpStack::OnReceive(MsrpConnection& c, MsrpParser::Event ev, uint64_t begin, uint64_t end) {
  Unbound* u = FindUnbound(c);
  if (!u || ev != MsrpParser::Event::kStart) {
    // Lingering connections drop their input; an unbound one reports its
    // first transaction's start before anything else.
    return;
  }
  Listener* l = u->listener;
  MsrpSession* match = nullptr;
  const MsrpTransaction* txn = &c.transaction();
  if (l && txn->isRequest && txn->method == MsrpMethod::kSend && txn->Valid()) {
    for (MsrpSession* s : l->waiting) {
      if (s->MatchesFirstSend(*txn)) {
        match = s;
        break;
      }
    }
  }
  if (match) {
    std::unique_ptr<MsrpConnection> owned = std::move(u->conn);
    std::erase_if(unbound_, [](const Unbound& x) { return !x.conn; });
    owned->StopDeadline();
    RemoveWaiter(match);
    match->Bind(std::move(owned));
    match->OnReceive(c, ev, begin, end);
    return;
  }
  // Not a session this end waits for: 481 and close, so a peer cannot
  // attach to a session by guessing a port.
  if (txn->isRequest && !txn->toPath.empty() && !txn->fromPath.empty() &&
      txn->failureReport != MsrpReportMode::kNo) {
    MsrpResponseFields f;
    f.transactionId = txn->transactionId;
    f.toPath = std::span<const MsrpUri>(txn->fromPath.data(), 1);
    f.fromPath = std::span<const MsrpUri>(txn->toPath.data(), 1);
    f.code = 481;
    MsrpConnection::Item item;
    if (MsrpWriter::WriteResponse(f, &item.head) == MsrpWriteResult::kOk) c.Enqueue(std::move(item));
  }
  zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                         "MSRP: first request matches no session, closing");
  c.CloseGracefully();
}

void MsrpStack::OnPeerClosed(MsrpConnection& c) {
  c.CloseNow();
  ScheduleReap();
}

void MsrpStack::OnFailed(MsrpConnection&) { ScheduleReap(); }

void MsrpStack::OnFinished(MsrpConnection&) { ScheduleReap(); }

void MsrpStack::OnDeadline(MsrpConnection& c) {
  c.CloseNow();
  ScheduleReap();
}

void MsrpStack::AdoptLingering(std::unique_ptr<MsrpConnection> c) {
  if (!c) return;
  c->SetOwner(this);
  if (c->done()) {
    // Not destroyed here: the caller may be inside one of its callbacks.
    dead_.push_back(std::move(c));
    ScheduleReap();
    return;
  }
  c->CloseGracefully();
  if (c->done()) {
    dead_.push_back(std::move(c));
    ScheduleReap();
    return;
  }
  lingering_.push_back(std::move(c));
}

}  // namespace vanstack
