#include "SipDialog.h"

#include <algorithm>
#include <cstring>

#include "SessionService.h"
#include "SipCoreUtil.h"
#include "SipStack.h"
#include "SipUri.h"

namespace vanstack {

namespace {

// Session intervals above a week are refused as malformed: they would only
// serve to overflow the timer arithmetic.
constexpr uint32_t kMaxSessionInterval = 7 * 86400;
// Reliable provisional responses remembered per dialog (RSeq duplicates).
constexpr size_t kMaxSeenRseq = 256;
// Early dialogs tracked per INVITE (forks beyond are not followed).
constexpr size_t kMaxEarlyDialogs = 16;
// 422 answers followed per INVITE or refresh before giving up.
constexpr int kMax422 = 2;

const char kAllow[] = "INVITE, ACK, CANCEL, BYE, PRACK, UPDATE, MESSAGE, REFER, NOTIFY, OPTIONS";

unsigned T1() {
  SipStack* s = SipStack::Existing();
  return s ? s->settings().t1 : 500;
}
unsigned T2() {
  SipStack* s = SipStack::Existing();
  return s ? s->settings().t2 : 4000;
}

std::optional<uint32_t> ParseNumber(std::string_view v, uint32_t max) {
  v = TrimSipWhitespace(v);
  if (v.empty() || v.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > max) return std::nullopt;
  return static_cast<uint32_t>(n);
}

std::string FirstAddress(const std::string* header) {
  if (!header) return {};
  std::vector<std::string> items = SplitSipList(*header);
  if (items.empty()) return {};
  return SipUri::AddressOf(items.front()).value_or("");
}

std::vector<std::string> RouteItems(const SipMessage& m) {
  std::vector<std::string> out;
  for (size_t i = 0; const std::string* v = m.Header("Record-Route", i); ++i) {
    for (std::string& item : SplitSipList(*v)) out.push_back(std::move(item));
  }
  return out;
}

bool IsSdp(const SipMessage& m) {
  const std::string* ct = m.Header("Content-Type");
  return ct && SipEqualsNoCase(TrimSipWhitespace(ct->substr(0, ct->find(';'))), "application/sdp");
}

uint32_t CSeqOf(const SipMessage& m) {
  uint32_t n = 0;
  std::string method;
  m.CSeq(&n, &method);
  return n;
}

}  // namespace

std::optional<SipSessionExpires> ParseSessionExpires(const std::string* value) {
  if (!value) return std::nullopt;
  std::string_view v = *value;
  auto n = ParseNumber(v.substr(0, v.find(';')), kMaxSessionInterval);
  if (!n || *n == 0) return std::nullopt;
  SipSessionExpires se;
  se.seconds = *n;
  if (auto r = SipHeaderParam("x" + std::string(v.substr(std::min(v.find(';'), v.size()))), "refresher")) {
    std::string lower;
    for (char c : *r) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "uac" || lower == "uas") se.refresher = lower;
  }
  return se;
}

std::optional<uint32_t> ParseDeltaSeconds(const std::string* value) {
  if (!value) return std::nullopt;
  std::string_view v = *value;
  return ParseNumber(v.substr(0, v.find(';')), 0x7fffffff);
}

bool SipListHas(const SipMessage& m, const char* header, const char* option) {
  for (const std::string& v : m.headers().Values(header)) {
    if (SipEqualsNoCase(v, option)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- common

struct SipInviteDialog::OkRetransmit {
  std::string bytes;
  SipPeer to;
  unsigned interval = 0;
  std::function<void()> on_timeout;
  std::unique_ptr<SipTimer> retransmit, timeout;
};

SipInviteDialog::SipInviteDialog(CommonComponentsBase* component, bool uac)
    : comp_life_(component->Life()),
      comp_(component),
      proc_(component->processor()),
      uac_(uac),
      session_timer_(std::make_unique<SipTimer>([this] { OnSessionTimer(); })) {
  if (proc_) {
    proc_life_ = proc_->Life();
    params_ = proc_->SessionTimerDefaults();
  } else {
    params_.enabled = 0;
  }
}

SipInviteDialog::~SipInviteDialog() { Unregister(); }

void SipInviteDialog::Detach() {
  comp_ = nullptr;
  StopSessionTimer();
  oks_.clear();
  Unregister();
}

CommonComponentsBase* SipInviteDialog::component() const { return comp_life_.expired() ? nullptr : comp_; }

RequestProcessor* SipInviteDialog::processor() const { return proc_life_.expired() ? nullptr : proc_; }

void SipInviteDialog::SetDelivered(std::shared_ptr<SipMessage> m) {
  if (CommonComponentsBase* c = component()) c->SetDelivered(std::move(m));
}

void SipInviteDialog::SetDeliveredOn(CommonComponentsBase* c, std::shared_ptr<SipMessage> m) {
  c->SetDelivered(std::move(m));
}

SipMessage* SipInviteDialog::Building() const {
  CommonComponentsBase* c = component();
  return c ? c->building_.get() : nullptr;
}

std::shared_ptr<SipMessage> SipInviteDialog::BuildingPtr() const {
  CommonComponentsBase* c = component();
  return c ? c->building_ : nullptr;
}

std::string SipInviteDialog::PublicIdentityOf(const CommonComponentsBase* c) const { return c->PublicIdentity(); }

std::shared_ptr<SipMessage> SipInviteDialog::TakeBuilding() {
  CommonComponentsBase* c = component();
  return c ? c->TakeBuilding() : nullptr;
}

void SipInviteDialog::DiscardBuilding() {
  if (CommonComponentsBase* c = component()) c->DiscardBuilding();
}

bool SipInviteDialog::BeginResponseOn(const SipMessage& request, int code) {
  CommonComponentsBase* c = component();
  return c && c->BeginResponse(request, code, local_tag_);
}

void SipInviteDialog::NoteSent(std::shared_ptr<SipMessage> request) {
  if (CommonComponentsBase* c = component()) c->sent_ = std::move(request);
}

std::shared_ptr<SipMessage> SipInviteDialog::LocalAnswer(const SipMessage& request, int status) {
  return CommonComponentsBase::LocalAnswer(request, status);
}

std::vector<SipListener*> SipInviteDialog::Listeners() const {
  RequestProcessor* p = processor();
  return p ? p->SessionListeners() : std::vector<SipListener*>();
}

bool SipInviteDialog::StillListening(const SipListener* l) const {
  RequestProcessor* p = processor();
  return p && p->HasSessionListener(l);
}

void SipInviteDialog::Raise(int ev, std::shared_ptr<SipMessage> msg, std::function<void()> after,
                            std::function<void()> before) {
  SipStack* s = SipStack::Existing();
  if (!s || !component() || silent_) return;
  std::weak_ptr<SipInviteDialog> self = weak_from_this();
  s->Post([self, ev, msg, after, before] {
    std::shared_ptr<SipInviteDialog> d = self.lock();
    if (!d) return;
    if (CommonComponentsBase* c = d->component()) {
      std::weak_ptr<int> life = c->Life();
      if (msg) d->SetDelivered(msg);
      if (before) before();
      for (SipListener* l : d->Listeners()) {
        // A listener may delete the component or remove another listener.
        if (life.expired() || !d->component()) break;
        if (!d->StillListening(l)) continue;
        SipSessionEvent e(ev, c);
        l->update(e);
      }
    }
    if (after) after();
  });
}

void SipInviteDialog::EndDialog(std::shared_ptr<SipMessage> msg) {
  if (ended_) return;
  ended_ = true;
  over_ = true;
  StopSessionTimer();
  Unregister();
  if (silent_) {
    OnCleanupDelivered();
    return;
  }
  std::weak_ptr<SipInviteDialog> self = weak_from_this();
  // The clean-up event is queued only once the callback of 6 has returned,
  // so it follows whatever the listener posted during it.
  Raise(ZUE_SIP_SESSION_OUTGOING_TERMINATED_EV, std::move(msg), [self] {
    std::shared_ptr<SipInviteDialog> d = self.lock();
    if (!d) return;
    if (!d->component()) {
      d->OnCleanupDelivered();
      return;
    }
    d->Raise(d->CleanupEvent(), nullptr, [self] {
      if (std::shared_ptr<SipInviteDialog> d2 = self.lock()) d2->OnCleanupDelivered();
    });
  });
}

void SipInviteDialog::Register() {
  if (remote_tag_.empty() || local_tag_.empty() || call_id_.empty()) return;
  std::string key = SipDialogLayer::Key(call_id_, local_tag_, remote_tag_);
  if (key == registered_key_) return;
  Unregister();
  SipStack* s = SipStack::Existing();
  if (!s) return;
  s->dialogs().Register(key, weak_from_this());
  registered_key_ = key;
}

void SipInviteDialog::Unregister() {
  if (registered_key_.empty()) return;
  if (SipStack* s = SipStack::Existing()) s->dialogs().Unregister(registered_key_, this);
  registered_key_.clear();
}

std::shared_ptr<SipMessage> SipInviteDialog::NewInDialog(const char* method) {
  SipStack* s = SipStack::Existing();
  if (!s || remote_target_.empty()) return nullptr;
  std::shared_ptr<SipMessage> m = SipMessage::MakeRequest(method, remote_target_);
  if (!m) return nullptr;
  auto& h = m->headers();
  h.Add("Via", "SIP/2.0/UDP " + s->LocalHostPort() + ";branch=" + SipNewBranch() + ";rport");
  h.Add("Max-Forwards", "70");
  if (!h.Add("From", local_uri_) || !h.Add("To", remote_uri_) || !h.Add("Call-ID", call_id_)) return nullptr;
  h.Add("CSeq", std::to_string(++local_cseq_) + " " + method);
  for (const std::string& r : route_set_) h.Add("Route", r);
  std::string_view mv = method;
  if ((mv == "INVITE" || mv == "UPDATE" || mv == "REFER" || mv == "OPTIONS") && !contact_.empty()) {
    h.Add("Contact", contact_);
  }
  if (!ppi_.empty()) h.Add("P-Preferred-Identity", ppi_);
  if (!s->settings().access_network_info.empty()) h.Add("P-Access-Network-Info", s->settings().access_network_info);
  return m;
}

bool SipInviteDialog::BeginInDialog(const char* method) {
  CommonComponentsBase* c = component();
  if (!c || over_) return false;
  std::shared_ptr<SipMessage> m = NewInDialog(method);
  if (!m) return false;
  c->DiscardBuilding();
  c->building_ = std::move(m);
  return true;
}

std::shared_ptr<SipMessage> SipInviteDialog::MakeAck2xx(const SipMessage& invite, const SipMessage& ok) {
  SipStack* s = SipStack::Existing();
  std::string target = FirstAddress(ok.Header("Contact"));
  if (target.empty()) target = remote_target_.empty() ? invite.request_uri() : remote_target_;
  std::shared_ptr<SipMessage> ack = SipMessage::MakeRequest("ACK", target);
  if (!s || !ack) return nullptr;
  auto& h = ack->headers();
  h.Add("Via", "SIP/2.0/UDP " + s->LocalHostPort() + ";branch=" + SipNewBranch() + ";rport");
  h.Add("Max-Forwards", "70");
  if (const std::string* v = invite.Header("From")) h.Add("From", *v);
  if (const std::string* v = ok.Header("To")) h.Add("To", *v);
  h.Add("Call-ID", invite.CallId());
  h.Add("CSeq", std::to_string(CSeqOf(invite)) + " ACK");
  for (const std::string& r : route_set_) h.Add("Route", r);
  return ack;
}

void SipInviteDialog::Answer(uint64_t txn, const SipMessage& req, int code,
                             const std::function<void(SipMessage&)>& fill) {
  SipStack* s = SipStack::Existing();
  if (!s) return;
  std::shared_ptr<SipMessage> r(SipStack::MakeResponse(req, code, SipReasonPhrase(code), local_tag_).release());
  if (!r) return;
  if (fill) fill(*r);
  s->transactions().Respond(txn, r);
}

std::shared_ptr<SipMessage> SipInviteDialog::CopyToResend(const SipMessage& req) {
  SipStack* s = SipStack::Existing();
  std::string text;
  std::shared_ptr<SipMessage> copy;
  if (!s || !req.Serialize(text) || !(copy = SipMessage::Parse(text)) || !copy->IsRequest()) return nullptr;
  auto& h = copy->headers();
  h.Set("Via", "SIP/2.0/UDP " + s->LocalHostPort() + ";branch=" + SipNewBranch() + ";rport");
  h.Set("CSeq", std::to_string(++local_cseq_) + " " + copy->method());
  return copy;
}

bool SipInviteDialog::AuthorizeAgain(const SipMessage& challenge, SipMessage& again, int answered) const {
  CommonComponentsBase* c = component();
  return c && c->Authorize(challenge, again, answered);
}

bool SipInviteDialog::SendInDialog(std::shared_ptr<SipMessage> req, Kind kind, int answered) {
  SipStack* s = SipStack::Existing();
  if (!s || !req || over_) return false;
  struct Out {
    bool done = false;
    std::shared_ptr<SipMessage> ack;
  };
  auto out = std::make_shared<Out>();
  std::shared_ptr<SipInviteDialog> self = shared_from_this();
  SipTransactionLayer::ClientCallbacks cb;
  cb.on_response = [self, req, kind, out, answered](std::shared_ptr<SipMessage> r) {
    if (r->status() < 200) return;
    if (!out->done && (r->status() == 401 || r->status() == 407)) {
      // Answered once with credentials (once more after a stale nonce),
      // invisibly to the library; the outcome is that of the new request.
      std::shared_ptr<SipMessage> again = self->component() ? self->CopyToResend(*req) : nullptr;
      if (again && self->AuthorizeAgain(*r, *again, answered) && self->SendInDialog(again, kind, answered + 1)) {
        out->done = true;
        return;
      }
    }
    if (out->done) {
      // A retransmitted 2xx to a re-INVITE: ACK it again.
      if (out->ack && r->status() < 300) {
        if (SipStack* st = SipStack::Existing()) st->SendStateless(out->ack);
      }
      return;
    }
    out->done = true;
    if (req->method() == "INVITE" && r->status() < 300) {
      out->ack = self->MakeAck2xx(*req, *r);
      if (SipStack* st = SipStack::Existing()) st->SendStateless(out->ack);
    }
    self->OnInDialogOutcome(req, kind, r, r->status());
  };
  cb.on_failure = [self, req, kind, out](int status) {
    if (out->done) return;
    out->done = true;
    self->OnInDialogOutcome(req, kind, nullptr, status);
  };
  if (s->SendRequest(req, std::move(cb)) == 0) return false;
  NoteSent(req);
  if (kind == Kind::kBye) bye_sent_ = true;
  if (kind == Kind::kRefer) refer_sent_ = true;
  return true;
}

void SipInviteDialog::OnInDialogOutcome(std::shared_ptr<SipMessage> req, Kind kind, std::shared_ptr<SipMessage> resp,
                                        int status) {
  std::shared_ptr<SipMessage> msg = resp ? resp : LocalAnswer(*req, status);
  bool ok = status >= 200 && status < 300;
  if (kind == Kind::kRefresh) {
    if (ok) {
      refresh_422_ = 0;
      NegotiateFromResponse(*resp);
      ArmSessionTimer();
      return;
    }
    if (status == 422 && refresh_422_ < kMax422 && resp) {
      auto min = ParseDeltaSeconds(resp->Header("Min-SE"));
      if (min && *min > 0 && *min <= kMaxSessionInterval) {
        ++refresh_422_;
        SendRefresh(*min);
        return;
      }
    }
  }
  if (ok) {
    if (kind == Kind::kBye) {
      Raise(ZUE_SIP_SESSION_OUTGOING_TERMINATED_OK_EV, msg);
      EndDialog(msg);
    } else if (kind == Kind::kMessage) {
      Raise(ZUE_SIP_SESSION_INCOMING_MESSAGE_OK_EV, msg);
    }
    return;
  }
  Raise(ZUE_SIP_SESSION_REQUEST_FAILURE_EV, msg);
  // RFC 3261 12.2.1.2: a 481 or 408 ends the dialog; a BYE ends it anyway.
  if (kind == Kind::kBye || status == 481 || status == 408) EndDialog(msg);
}

void SipInviteDialog::OnRequest(std::shared_ptr<SipMessage> m, const SipPeer& from, uint64_t txn) {
  const std::string method = m->method();
  uint32_t n = CSeqOf(*m);
  if (remote_cseq_set_ && n < remote_cseq_) {
    Answer(txn, *m, 500);  // RFC 3261 12.2.2: out of order
    return;
  }
  remote_cseq_ = n;
  remote_cseq_set_ = true;
  if (over_) {
    Answer(txn, *m, 481);
    return;
  }
  if (method == "BYE") {
    Answer(txn, *m, 200);
    bye_received_ = true;
    OnByeReceived(m);
    Raise(ZUE_SIP_SESSION_INCOMING_TERMINATED_EV, m);
    EndDialog(m);
    return;
  }
  if (method == "INVITE") {
    OnReInvite(m, from, txn);
    return;
  }
  if (method == "UPDATE") {
    NegotiateFromRequest(*m, false);
    Answer(txn, *m, 200, [&](SipMessage& r) {
      if (!contact_.empty()) r.headers().Add("Contact", contact_);
      AddTimerHeaders(r);
    });
    ArmSessionTimer();
    return;
  }
  if (method == "OPTIONS") {
    Answer(txn, *m, 200, [&](SipMessage& r) {
      r.headers().Add("Allow", kAllow);
      r.headers().Add("Accept", "application/sdp");
      r.headers().Add("Supported", "100rel, timer");
    });
    return;
  }
  if (method == "NOTIFY") {
    const std::string* ev = m->Header("Event");
    bool refer = ev && SipEqualsNoCase(TrimSipWhitespace(ev->substr(0, ev->find(';'))), "refer");
    Answer(txn, *m, refer && refer_sent_ ? 200 : 488);
    return;
  }
  if (OnSideRequest(m, txn)) return;
  if (method == "PRACK") {
    Answer(txn, *m, 481);
    return;
  }
  bool known = method == "INFO" || method == "REFER" || method == "MESSAGE" || method == "SUBSCRIBE";
  Answer(txn, *m, known ? 488 : 501);
}

void SipInviteDialog::OnReInvite(std::shared_ptr<SipMessage> m, const SipPeer& from, uint64_t txn) {
  // RFC 3261 14.2: no second offer while the first INVITE is unsettled.
  if (!confirmed_ || !oks_.empty()) {
    Answer(txn, *m, 491);
    return;
  }
  NegotiateFromRequest(*m, false);
  if (const std::string* c = m->Header("Contact")) {
    std::string t = FirstAddress(c);
    if (!t.empty()) remote_target_ = t;  // a target refresh
  }
  SipStack* s = SipStack::Existing();
  if (!s) return;
  std::shared_ptr<SipMessage> r(SipStack::MakeResponse(*m, 200, "OK", local_tag_).release());
  if (!r) return;
  if (!contact_.empty()) r->headers().Add("Contact", contact_);
  r->headers().Add("Allow", kAllow);
  AddTimerHeaders(*r);
  if (!local_sdp_.empty()) {
    r->headers().Add("Content-Type", "application/sdp");
    r->SetBody(local_sdp_);
  }
  if (!s->transactions().Respond(txn, r)) return;
  StartOkRetransmit(CSeqOf(*m), *r, SipTransactionLayer::ResponseDestination(*m, from), {});
  ArmSessionTimer();
}

void SipInviteDialog::OnAck(std::shared_ptr<SipMessage> ack) { StopOkRetransmit(CSeqOf(*ack)); }

void SipInviteDialog::StartOkRetransmit(uint32_t cseq, const SipMessage& ok, const SipPeer& to,
                                        std::function<void()> on_timeout) {
  auto o = std::make_shared<OkRetransmit>();
  if (!ok.Serialize(o->bytes)) return;
  o->to = to;
  o->interval = T1();
  o->on_timeout = std::move(on_timeout);
  // RFC 3261 13.3.1.4: the 2xx is re-sent until its ACK, doubling up to T2.
  o->retransmit = std::make_unique<SipTimer>([this, cseq] {
    auto it = oks_.find(cseq);
    if (it == oks_.end()) return;
    std::shared_ptr<OkRetransmit> r = it->second;
    if (SipStack* s = SipStack::Existing()) s->SendBytes(r->bytes, r->to, nullptr);
    r->interval = std::min(r->interval * 2, T2());
    r->retransmit->Start(r->interval);
  });
  o->timeout = std::make_unique<SipTimer>([this, cseq] {
    auto it = oks_.find(cseq);
    if (it == oks_.end()) return;
    std::shared_ptr<OkRetransmit> keep = it->second;
    oks_.erase(it);
    if (keep->on_timeout) keep->on_timeout();
  });
  if (to.transport == SipTransport::kUdp) o->retransmit->Start(o->interval);
  o->timeout->Start(64 * T1());
  oks_[cseq] = o;
}

bool SipInviteDialog::StopOkRetransmit(uint32_t cseq) { return oks_.erase(cseq) > 0; }

// ---- library operations shared by both sides ----

int SipInviteDialog::BeginBye() {
  if (!confirmed_ || bye_sent_ || over_) return 1;
  return BeginInDialog("BYE") ? 0 : 1;
}

int SipInviteDialog::SendBye() {
  SipMessage* b = Building();
  if (!b || !b->IsRequest() || b->method() != "BYE") {
    if (BeginBye() != 0) return 1;
  }
  std::shared_ptr<SipMessage> req = TakeBuilding();
  if (!req) return 1;
  return SendInDialog(req, Kind::kBye) ? 0 : 1;
}

int SipInviteDialog::BeginMessage(const char* method) {
  if (!method || std::strcmp(method, "MESSAGE") != 0) return 1;
  // Allowed in the early dialog too.
  if (registered_key_.empty() || over_) return 1;
  return BeginInDialog("MESSAGE") ? 0 : 1;
}

int SipInviteDialog::SendMessage(const char* body, unsigned length) {
  SipMessage* b = Building();
  if (!b || !b->IsRequest() || b->method() != "MESSAGE" || over_ || (!body && length)) return 1;
  if (body) b->SetBody(std::string_view(body, length));
  if (!b->body().empty() && !b->Header("Content-Type")) return 1;
  std::shared_ptr<SipMessage> req = TakeBuilding();
  return SendInDialog(req, Kind::kMessage) ? 0 : 1;
}

int SipInviteDialog::BeginRefer(const char* refer_to) {
  if (!refer_to || !*refer_to || !SipHeaderList::IsValidValue(refer_to) || !confirmed_ || over_) return 1;
  if (!BeginInDialog("REFER")) return 1;
  return Building()->headers().Set("Refer-To", TrimSipWhitespace(refer_to)) ? 0 : 1;
}

int SipInviteDialog::SendRefer(const char* body, unsigned length) {
  SipMessage* b = Building();
  if (!b || !b->IsRequest() || b->method() != "REFER" || over_ || (!body && length)) return 1;
  if (body) b->SetBody(std::string_view(body, length));
  if (!b->body().empty() && !b->Header("Content-Type")) return 1;
  std::shared_ptr<SipMessage> req = TakeBuilding();
  return SendInDialog(req, Kind::kRefer) ? 0 : 1;
}

void SipInviteDialog::ReleaseMultipart() {
  if (CommonComponentsBase* c = component()) c->multipart_.Release();
}

int SipInviteDialog::EnableTimer(const zuSessionTimerConfigParams* params) {
  if (!params) return 0;
  params_ = *params;
  if (!timer_on()) StopSessionTimer();
  else if (confirmed_) ArmSessionTimer();
  return 1;
}

// ---- session timer (RFC 4028) ----

void SipInviteDialog::NegotiateFromRequest(const SipMessage& req, bool initial) {
  peer_supports_timer_ = SipListHas(req, "Supported", "timer") || SipListHas(req, "Require", "timer");
  if (SipListHas(req, "Allow", "UPDATE")) peer_allows_update_ = true;
  if (!timer_on()) {
    interval_ = 0;
    return;
  }
  auto se = ParseSessionExpires(req.Header("Session-Expires"));
  std::string refresher;
  if (se) {
    uint32_t v = se->seconds;
    auto their_min = ParseDeltaSeconds(req.Header("Min-SE"));
    // We may ask for a shorter interval, never below what the peer allows.
    if (params_.sessionExpires && params_.sessionExpires < v) {
      v = std::max<uint32_t>(params_.sessionExpires, their_min.value_or(0));
    }
    interval_ = v;
    refresher = se->refresher;
  } else if (initial && params_.sessionExpires) {
    interval_ = params_.sessionExpires;
  } else if (initial) {
    interval_ = 0;
    return;
  }
  // "uac" names the sender of req, "uas" us.
  if (refresher == "uac") {
    we_refresh_ = false;
  } else if (refresher == "uas") {
    we_refresh_ = true;
  } else if (initial || !se) {
    if (params_.refresher == 0) we_refresh_ = false;
    else if (params_.refresher == 1) we_refresh_ = true;
    else we_refresh_ = !peer_supports_timer_;
  }
  // A peer without the extension never refreshes.
  if (!peer_supports_timer_) we_refresh_ = true;
}

void SipInviteDialog::AddTimerHeaders(SipMessage& r) {
  if (!timer_on() || interval_ == 0) return;
  r.headers().Set("Session-Expires", std::to_string(interval_) + ";refresher=" + (we_refresh_ ? "uas" : "uac"));
  if (peer_supports_timer_) r.headers().Add("Require", "timer");
}

void SipInviteDialog::NegotiateFromResponse(const SipMessage& resp) {
  if (SipListHas(resp, "Allow", "UPDATE")) peer_allows_update_ = true;
  if (!timer_on()) {
    interval_ = 0;
    return;
  }
  // RFC 4028 7.2: without Session-Expires in the 2xx the session does not
  // expire.
  auto se = ParseSessionExpires(resp.Header("Session-Expires"));
  if (!se) {
    interval_ = 0;
    return;
  }
  interval_ = se->seconds;
  we_refresh_ = se->refresher != "uas";
}

void SipInviteDialog::ArmSessionTimer() {
  StopSessionTimer();
  if (!timer_on() || interval_ == 0 || over_ || expired_) return;
  // The refresher refreshes at half the interval; the other side gives up
  // shortly before the end (RFC 4028 section 10).
  uint32_t ms = we_refresh_ ? interval_ * 500u : (interval_ - std::min<uint32_t>(32, interval_ / 3)) * 1000u;
  session_timer_->Start(std::max<uint32_t>(ms, 1));
}

void SipInviteDialog::StopSessionTimer() {
  if (session_timer_) session_timer_->Stop();
}

void SipInviteDialog::OnSessionTimer() {
  if (over_ || expired_) return;
  if (we_refresh_) {
    SendRefresh(0);
    return;
  }
  expired_ = true;
  Raise(TimeoutEvent(), nullptr);
}

void SipInviteDialog::SendRefresh(uint32_t min_se) {
  bool update = params_.refreshMethod == ZUE_SES_REFRESH_UPDATE && peer_allows_update_;
  std::shared_ptr<SipMessage> req = NewInDialog(update ? "UPDATE" : "INVITE");
  if (!req) return;
  uint32_t se = std::max(interval_, min_se);
  req->headers().Add("Session-Expires", std::to_string(se) + ";refresher=uac");
  uint32_t floor = std::max<uint32_t>(params_.minSE, min_se);
  if (floor) req->headers().Add("Min-SE", std::to_string(floor));
  req->headers().Add("Supported", "timer");
  if (!update) {
    req->headers().Add("Allow", kAllow);
    if (!local_sdp_.empty()) {
      req->headers().Add("Content-Type", "application/sdp");
      req->SetBody(local_sdp_);
    }
  }
  if (!SendInDialog(req, Kind::kRefresh)) ArmSessionTimer();
}

// ---------------------------------------------------------------- UAC

SipUacDialog::SipUacDialog(SessionService* service) : SipInviteDialog(service, true), service_(service) {}

std::vector<SipListener*> SipUacDialog::Listeners() const {
  if (component()) {
    std::vector<SipListener*> own = service_->SessionListeners();
    if (!own.empty()) return own;
  }
  return SipInviteDialog::Listeners();
}

bool SipUacDialog::StillListening(const SipListener* l) const {
  if (!component()) return false;
  if (!service_->SessionListeners().empty()) return service_->HasSessionListener(l);
  return SipInviteDialog::StillListening(l);
}

void SipUacDialog::Detach() {
  // The destructor ends the dialog as Close does; the state lives on while
  // its transactions run, without a component to report to.
  Close();
  SipInviteDialog::Detach();
}

int SipUacDialog::SendInvite() {
  CommonComponentsBase* c = component();
  if (!c || invite_) return 1;
  std::shared_ptr<SipMessage> inv = BuildingPtr();
  if (!inv || !inv->IsRequest() || inv->method() != "INVITE") return 1;
  if (!inv->body().empty() && !inv->Header("Content-Type")) return 1;
  call_id_ = inv->CallId();
  // A message being built has no parsed form: read the tag from the text.
  local_tag_ = inv->Header("From") ? SipHeaderParam(*inv->Header("From"), "tag").value_or("") : std::string();
  local_uri_ = inv->Header("From") ? *inv->Header("From") : std::string();
  remote_uri_ = inv->Header("To") ? *inv->Header("To") : std::string();
  remote_target_ = inv->request_uri();
  local_cseq_ = CSeqOf(*inv);
  if (const std::string* v = inv->Header("Contact")) contact_ = *v;
  if (const std::string* v = inv->Header("P-Preferred-Identity")) ppi_ = *v;
  if (IsSdp(*inv)) local_sdp_ = inv->body();
  if (!StartInvite(inv)) return 1;  // the unsent INVITE stays under construction
  TakeBuilding();
  return 0;
}

bool SipUacDialog::StartInvite(std::shared_ptr<SipMessage> inv) {
  SipStack* s = SipStack::Existing();
  if (!s) return false;
  std::shared_ptr<SipInviteDialog> base = shared_from_this();
  auto self = std::static_pointer_cast<SipUacDialog>(base);
  SipTransactionLayer::ClientCallbacks cb;
  cb.on_response = [self, inv](std::shared_ptr<SipMessage> r) {
    if (self->invite_ != inv) return;  // a superseded INVITE (422)
    self->OnInviteResponse(std::move(r));
  };
  cb.on_failure = [self, inv](int status) {
    if (self->invite_ != inv) return;
    self->OnInviteFailure(status);
  };
  std::shared_ptr<SipMessage> previous = invite_;
  invite_ = inv;
  provisional_ = false;
  if (s->SendRequest(inv, std::move(cb)) == 0) {
    invite_ = previous;
    return false;
  }
  local_cseq_ = std::max(local_cseq_, CSeqOf(*inv));
  NoteSent(inv);
  return true;
}

void SipUacDialog::TakeDialogFrom(const SipMessage& r) {
  remote_tag_ = r.ToTag();
  if (const std::string* to = r.Header("To")) remote_uri_ = *to;
  std::string target = FirstAddress(r.Header("Contact"));
  if (!target.empty()) remote_target_ = target;
  route_set_ = RouteItems(r);
  std::reverse(route_set_.begin(), route_set_.end());
}

void SipUacDialog::OnInviteResponse(std::shared_ptr<SipMessage> r) {
  int st = r->status();
  if (st < 200) {
    if (final_) return;
    provisional_ = true;
    if (cancel_wanted_ && !cancel_sent_) SendCancel();
    if (st == 100) return;
    std::string tag = r->ToTag();
    if (!tag.empty() && !early_.count(tag) && early_.size() < kMaxEarlyDialogs) {
      // A new early dialog: the first one is the dialog's until a 2xx
      // names another.
      std::string main_tag = remote_tag_, uri = remote_uri_, target = remote_target_;
      std::vector<std::string> routes = route_set_;
      TakeDialogFrom(*r);
      early_[tag] = Early{remote_uri_, remote_target_, route_set_};
      if (!main_tag.empty()) {
        remote_tag_ = main_tag;
        remote_uri_ = uri;
        remote_target_ = target;
        route_set_ = routes;
      } else {
        Register();
      }
    }
    bool reliable = r->Header("RSeq") && SipListHas(*r, "Require", "100rel");
    if (reliable) {
      auto rseq = ParseDeltaSeconds(r->Header("RSeq"));
      if (!rseq || *rseq == 0) {
        reliable = false;
      } else {
        std::string key = tag + "|" + std::to_string(*rseq);
        if (seen_rseq_.count(key)) return;  // a retransmission: nothing new
        if (seen_rseq_.size() < kMaxSeenRseq) seen_rseq_.insert(key);
        last_rseq_ = *rseq;
        last_rel_tag_ = tag;
      }
    }
    last_reliable_ = reliable;
    Raise(ZUE_SIP_SESSION_RINGING_EV, r);
    return;
  }
  if (st < 300) {
    if (accepted_) {
      if (ok_ && r->ToTag() == ok_->ToTag()) {
        if (ack_) {
          if (SipStack* s = SipStack::Existing()) s->SendStateless(ack_);  // our ACK was lost
        }
      } else {
        AckAndBye(*r, false);  // another fork: not ours to keep
      }
      return;
    }
    accepted_ = true;
    final_ = true;
    ok_ = r;
    early_.clear();
    TakeDialogFrom(*r);
    Register();
    confirmed_ = true;
    NegotiateFromResponse(*r);
    if (cancel_wanted_ || closing_) {
      // Crossed our CANCEL, or the service is closed: end it at once.
      AckAndBye(*r, true);
      return;
    }
    ArmSessionTimer();
    Raise(ZUE_SIP_SESSION_OUTGOING_ESTABLISHED_EV, r);
    return;
  }
  if (final_) return;
  if ((st == 401 || st == 407) && !cancel_wanted_ && !closing_) {
    // The INVITE is sent again with credentials; a second challenge (other
    // than one stale nonce) fails the call.
    std::shared_ptr<SipMessage> again = component() ? CopyToResend(*invite_) : nullptr;
    if (again && AuthorizeAgain(*r, *again, auth_answers_) && StartInvite(again)) {
      ++auth_answers_;
      return;
    }
  }
  if (st == 422 && retries_422_ < kMax422 && !cancel_wanted_ && !closing_ && timer_on()) {
    auto min = ParseDeltaSeconds(r->Header("Min-SE"));
    if (min && *min > 0 && *min <= kMaxSessionInterval) {
      std::shared_ptr<SipMessage> copy = CopyToResend(*invite_);
      if (copy) {
        ++retries_422_;
        auto& h = copy->headers();
        auto se = ParseSessionExpires(copy->Header("Session-Expires"));
        std::string refresher = se && !se->refresher.empty() ? ";refresher=" + se->refresher : "";
        h.Set("Session-Expires", std::to_string(std::max(*min, se ? se->seconds : 0)) + refresher);
        h.Set("Min-SE", std::to_string(*min));
        if (StartInvite(copy)) return;
      }
    }
  }
  final_ = true;
  Unregister();
  Raise(ZUE_SIP_SESSION_FAILURE_EV, r);
  EndDialog(r);
}

void SipUacDialog::OnInviteFailure(int status) {
  if (final_) return;
  final_ = true;
  cancel_wanted_ = false;  // a deferred CANCEL goes with the transaction
  Unregister();
  std::shared_ptr<SipMessage> msg = LocalAnswer(*invite_, status);
  Raise(status == 408 ? ZUE_SIP_SESSION_OUTGOING_TIMEOUT_EV : ZUE_SIP_SESSION_FAILURE_EV, msg);
  EndDialog(msg);
}

void SipUacDialog::SendCancel() {
  SipStack* s = SipStack::Existing();
  if (!s || !invite_ || cancel_sent_) return;
  // RFC 3261 9.1: the INVITE's Request-URI, Call-ID, From, To, CSeq number,
  // top Via and Route.
  std::shared_ptr<SipMessage> c = SipMessage::MakeRequest("CANCEL", invite_->request_uri());
  if (!c) return;
  auto& h = c->headers();
  std::vector<std::string> via = SplitSipList(invite_->Header("Via") ? *invite_->Header("Via") : std::string());
  if (via.empty()) return;
  h.Add("Via", via.front());
  h.Add("Max-Forwards", "70");
  h.Add("From", *invite_->Header("From"));
  h.Add("To", *invite_->Header("To"));
  h.Add("Call-ID", invite_->CallId());
  h.Add("CSeq", std::to_string(CSeqOf(*invite_)) + " CANCEL");
  for (size_t i = 0; const std::string* r = invite_->Header("Route", i); ++i) h.Add("Route", *r);
  cancel_sent_ = true;
  s->SendRequest(c, {});
}

void SipUacDialog::AckAndBye(const SipMessage& ok, bool main) {
  SipStack* s = SipStack::Existing();
  if (!s) return;
  if (main) {
    std::shared_ptr<SipMessage> ack = MakeAck2xx(*invite_, ok);
    if (ack) s->SendStateless(ack);
    ack_ = ack;
    acked_ = true;
    std::shared_ptr<SipMessage> bye = NewInDialog("BYE");
    if (!bye || !SendInDialog(bye, Kind::kBye)) EndDialog(nullptr);
    return;
  }
  // A BYE in the fork's own dialog, whose outcome nobody hears.
  std::string tag = remote_tag_, uri = remote_uri_, target = remote_target_;
  std::vector<std::string> routes = route_set_;
  TakeDialogFrom(ok);
  std::shared_ptr<SipMessage> ack = MakeAck2xx(*invite_, ok);
  if (ack) s->SendStateless(ack);
  std::shared_ptr<SipMessage> bye = NewInDialog("BYE");
  remote_tag_ = tag;
  remote_uri_ = uri;
  remote_target_ = target;
  route_set_ = routes;
  if (bye) s->SendRequest(bye, {});
}

int SipUacDialog::Ack() {
  if (!accepted_ || !ok_) return 1;
  if (acked_) return 0;
  SipStack* s = SipStack::Existing();
  ack_ = MakeAck2xx(*invite_, *ok_);
  if (!s || !ack_ || !s->SendStateless(ack_)) return 1;
  acked_ = true;
  return 0;
}

int SipUacDialog::Bye() {
  if (!accepted_ && invite_ && !final_ && !early_.empty()) {
    // Only early dialogs: the CANCEL ends the INVITE and all of them
    // (RFC 3261 section 15), and the INVITE's 487 ends the session.
    return Cancel();
  }
  if (!accepted_ || over_ || bye_sent_) return 1;
  if (!acked_) Ack();  // RFC 3261 15: the 2xx is acknowledged first
  std::shared_ptr<SipMessage> bye = NewInDialog("BYE");
  return bye && SendInDialog(bye, Kind::kBye) ? 0 : 1;
}

int SipUacDialog::Cancel() {
  if (!invite_ || final_) return 0;  // no effect after a final response
  cancel_wanted_ = true;
  // A CANCEL may not leave before a provisional response (RFC 3261 9.1).
  if (provisional_) SendCancel();
  return 0;
}

int SipUacDialog::PrackEx() {
  CommonComponentsBase* c = component();
  if (!c || !last_reliable_ || over_ || !invite_) return 1;
  // The PRACK goes in the early dialog of that provisional response: its
  // tag, its target and its route set.
  std::string tag = remote_tag_, uri = remote_uri_, target = remote_target_;
  std::vector<std::string> routes = route_set_;
  remote_tag_ = last_rel_tag_;
  if (auto it = early_.find(last_rel_tag_); it != early_.end()) {
    remote_uri_ = it->second.remote_uri;
    remote_target_ = it->second.target;
    route_set_ = it->second.routes;
  }
  bool ok = BeginInDialog("PRACK");
  remote_tag_ = tag;
  remote_uri_ = uri;
  remote_target_ = target;
  route_set_ = routes;
  if (!ok) return 1;
  Building()->headers().Set("RAck", std::to_string(last_rseq_) + " " + std::to_string(CSeqOf(*invite_)) + " INVITE");
  return 0;
}

int SipUacDialog::PrackExSend(const char* body, unsigned length, const char* content_type) {
  SipMessage* b = Building();
  if (!b || !b->IsRequest() || b->method() != "PRACK" || (!body && length)) return 1;
  if (body) b->SetBody(std::string_view(body, length));
  if (content_type && !b->headers().Set("Content-Type", content_type)) return 1;
  if (!b->body().empty() && !b->Header("Content-Type")) return 1;
  last_reliable_ = false;  // one PRACK per reliable provisional
  return SendInDialog(TakeBuilding(), Kind::kPrack) ? 0 : 1;
}

void SipUacDialog::Close() {
  closing_ = true;
  DiscardBuilding();
  if (!invite_) return;
  if (!final_) {
    Cancel();
    return;
  }
  if (accepted_ && !over_ && !bye_sent_ && !bye_received_) Bye();
}

bool SipUacDialog::OnSideRequest(std::shared_ptr<SipMessage> m, uint64_t txn) {
  if (m->method() != "MESSAGE") return false;
  if (!component() || silent_) {
    Answer(txn, *m, 488);  // nobody left to hear it
    return true;
  }
  // The SessionService is the dialog, not the request: the MESSAGE gets a
  // handler of its own, which the session answers on while the event is
  // delivered (the answerer's early IMDN arrives this way). One left
  // unanswered when the listeners return gets 488.
  auto handler = std::make_shared<RequestHandler>(processor(), m, txn, vanstack::SipTransport::kUdp);
  auto self = std::static_pointer_cast<SipUacDialog>(shared_from_this());
  Raise(
      ZUE_SIP_SESSION_OUTGOING_MESSAGE_EV, m,
      [self, handler] {
        if (self->side_request_ == handler) self->side_request_.reset();
        handler->Finish(488);
      },
      [self, handler, m] {
        SetDeliveredOn(handler.get(), m);
        self->side_request_ = handler;
      });
  return true;
}

// ---------------------------------------------------------------- UAS

SipUasDialog::SipUasDialog(SipInviteHandler* handler, std::shared_ptr<SipMessage> invite, const SipPeer& from,
                           uint64_t txn)
    : SipInviteDialog(handler, false), handler_(handler), from_(from), invite_txn_(txn) {
  call_id_ = invite->CallId();
  remote_tag_ = invite->FromTag();
  local_tag_ = SipRandomToken(8);
  local_uri_ = (invite->Header("To") ? *invite->Header("To") : std::string()) + ";tag=" + local_tag_;
  remote_uri_ = invite->Header("From") ? *invite->Header("From") : std::string();
  remote_target_ = FirstAddress(invite->Header("Contact"));
  route_set_ = RouteItems(*invite);
  remote_cseq_ = CSeqOf(*invite);
  remote_cseq_set_ = true;
  require_100rel_ = SipListHas(*invite, "Require", "100rel");
  std::string identity = PublicIdentityOf(handler);
  if (SipStack* s = SipStack::Existing()) contact_ = s->ContactFor(SipUserPart(identity), from.transport);
  ppi_ = "<" + identity + ">";
  NegotiateFromRequest(*invite, true);
  Pending p;
  p.req = std::move(invite);
  p.txn = txn;
  p.pushed = true;
  pending_.push_back(std::move(p));
  rel_timer_ = std::make_unique<SipTimer>([this] { OnReliableTimer(); });
}

void SipUasDialog::Detach() {
  if (rel_timer_) rel_timer_->Stop();
  rel_outstanding_ = false;
  SipInviteDialog::Detach();
}

SipUasDialog::Pending* SipUasDialog::Find(const SipMessage* m) {
  for (Pending& p : pending_) {
    if (p.req.get() == m) return &p;
  }
  return nullptr;
}

const SipMessage* SipUasDialog::CurrentRequest() const {
  if (released_) return nullptr;
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    if (it->pushed && !it->final_sent && !it->closed) return it->req.get();
  }
  return nullptr;
}

int SipUasDialog::InitResponse(int code) {
  if (released_ || code < 100 || code > 699) return 1;
  const SipMessage* cur = CurrentRequest();
  if (!cur || !BeginResponseOn(*cur, code)) return 1;
  building_for_ = cur;
  return 0;
}

int SipUasDialog::SendResponse() {
  SipMessage* b = Building();
  if (released_ || !b || b->IsRequest()) return 0;
  if (!b->body().empty() && !b->Header("Content-Type")) return 0;
  Pending* p = Find(building_for_);
  if (!p || p->final_sent) return 0;
  std::shared_ptr<SipMessage> r = TakeBuilding();
  return SendOn(*p, std::move(r)) ? 1 : 0;
}

bool SipUasDialog::SendOn(Pending& p, std::shared_ptr<SipMessage> r) {
  if (&p == &pending_.front()) return SendInviteResponse(std::move(r));
  SipStack* s = SipStack::Existing();
  if (!s || !s->transactions().Respond(p.txn, r)) return false;
  if (r->status() >= 200) p.final_sent = true;
  // Answered requests leave the stack; the INVITE stays at its bottom.
  std::erase_if(pending_, [this](const Pending& q) {
    return &q != &pending_.front() && (q.final_sent || q.closed) && q.req.get() != building_for_;
  });
  return true;
}

bool SipUasDialog::SendInviteResponse(std::shared_ptr<SipMessage> r) {
  SipStack* s = SipStack::Existing();
  Pending& inv = pending_.front();
  if (!s || !r || inv.final_sent) return false;
  int st = r->status();
  if (st == 100) return s->transactions().Respond(invite_txn_, r);
  if (st < 200) {
    bool reliable = require_100rel_;
    if (reliable) {
      r->headers().Add("Require", "100rel");
      r->headers().Set("RSeq", std::to_string(rseq_ + 1));
    }
    if (!s->transactions().Respond(invite_txn_, r)) return false;
    kept_ = true;
    Register();  // the early dialog
    if (reliable) {
      // RFC 3262 3: re-sent until its PRACK, doubling from T1, for 64*T1.
      ++rseq_;
      rel_outstanding_ = true;
      rel_response_ = r;
      rel_interval_ = T1();
      rel_elapsed_ = 0;
      rel_timer_->Start(rel_interval_);
    }
    return true;
  }
  if (st < 300) AddTimerHeaders(*r);
  if (st < 300 && IsSdp(*r)) local_sdp_ = r->body();
  if (!s->transactions().Respond(invite_txn_, r)) return false;
  inv.final_sent = true;
  kept_ = true;
  rel_outstanding_ = false;
  rel_timer_->Stop();
  if (st < 300) {
    Register();
    awaiting_ack_ = true;
    StartOkRetransmit(CSeqOf(*inv.req), *r, SipTransactionLayer::ResponseDestination(*inv.req, from_),
                      [this] { OnOkTimeout(); });
  } else {
    // No dialog: 6 and the clean-up follow once the transaction has
    // absorbed the ACK (or given up on it).
    Unregister();
  }
  return true;
}

void SipUasDialog::AnswerInvite(int code) {
  Pending& inv = pending_.front();
  if (inv.final_sent) return;
  if (building_for_ == inv.req.get()) DiscardBuilding();
  std::shared_ptr<SipMessage> r(SipStack::MakeResponse(*inv.req, code, SipReasonPhrase(code), local_tag_).release());
  SendInviteResponse(r);
}

bool SipUasDialog::Claimed() const {
  const SipMessage* b = Building();
  return kept_ || (b && !b->IsRequest() && building_for_ == pending_.front().req.get());
}

void SipUasDialog::Abandon() {
  silent_ = true;
  AnswerInvite(488);
}

void SipUasDialog::OnCancel(std::shared_ptr<SipMessage> cancel) {
  if (pending_.front().final_sent) return;  // a 2xx already went: the CANCEL is moot
  AnswerInvite(487);
  Raise(ZUE_SIP_SESSION_INCOMING_CANCEL_EV, std::move(cancel));
}

void SipUasDialog::OnAck(std::shared_ptr<SipMessage> ack) {
  if (awaiting_ack_ && CSeqOf(*ack) == CSeqOf(*pending_.front().req)) {
    awaiting_ack_ = false;
    StopOkRetransmit(CSeqOf(*ack));
    confirmed_ = true;
    ArmSessionTimer();
    Raise(ZUE_SIP_SESSION_INCOMING_ESTABLISHED_EV, std::move(ack));
    return;
  }
  SipInviteDialog::OnAck(std::move(ack));
}

void SipUasDialog::OnOkTimeout() {
  if (!awaiting_ack_) return;
  awaiting_ack_ = false;
  // RFC 3261 13.3.1.4: no ACK, so the framework ends the session itself.
  Raise(ZUE_SIP_SESSION_INCOMING_TIMEOUT_EV, nullptr);
  confirmed_ = true;
  std::shared_ptr<SipMessage> bye = NewInDialog("BYE");
  if (!bye || !SendInDialog(bye, Kind::kBye)) EndDialog(nullptr);
}

void SipUasDialog::OnReliableTimer() {
  Pending& inv = pending_.front();
  if (!rel_outstanding_ || inv.final_sent) return;
  rel_elapsed_ += rel_interval_;
  if (rel_elapsed_ >= 64 * T1()) {
    rel_outstanding_ = false;
    AnswerInvite(500);  // RFC 3262 3: no PRACK came
    return;
  }
  if (SipStack* s = SipStack::Existing()) s->transactions().Respond(invite_txn_, rel_response_);
  rel_interval_ = std::min(rel_interval_ * 2, 64 * T1() - rel_elapsed_);
  rel_timer_->Start(rel_interval_);
}

void SipUasDialog::NetAfterDelivery(const SipMessage* m) {
  Pending* p = Find(m);
  if (!p || p->final_sent) return;
  // Nobody answered the request during its event.
  if (building_for_ == m) DiscardBuilding();
  SipStack* s = SipStack::Existing();
  std::shared_ptr<SipMessage> r(SipStack::MakeResponse(*p->req, 488, SipReasonPhrase(488), local_tag_).release());
  if (s && r && s->transactions().Respond(p->txn, r)) p->final_sent = true;
}

bool SipUasDialog::OnSideRequest(std::shared_ptr<SipMessage> m, uint64_t txn) {
  const std::string& method = m->method();
  if (method == "PRACK") {
    std::vector<std::string> rack;
    if (const std::string* v = m->Header("RAck")) {
      std::string_view t = TrimSipWhitespace(*v);
      for (size_t pos = 0; pos <= t.size() && rack.size() < 4;) {
        size_t sp = t.find_first_of(" \t", pos);
        std::string_view part = t.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos);
        if (!part.empty()) rack.emplace_back(part);
        if (sp == std::string_view::npos) break;
        pos = sp + 1;
      }
    }
    auto rseq = rack.size() == 3 ? ParseDeltaSeconds(&rack[0]) : std::nullopt;
    auto cseq = rack.size() == 3 ? ParseDeltaSeconds(&rack[1]) : std::nullopt;
    bool match = rel_outstanding_ && rseq && *rseq == rseq_ && cseq && *cseq == CSeqOf(*pending_.front().req) &&
                 rack[2] == "INVITE";
    if (!match) {
      Answer(txn, *m, 481);  // RFC 3262 3: no such reliable provisional
      return true;
    }
    rel_outstanding_ = false;
    rel_timer_->Stop();
  } else if (method != "MESSAGE") {
    return false;
  }
  Pending p;
  p.req = m;
  p.txn = txn;
  pending_.push_back(std::move(p));
  std::shared_ptr<SipInviteDialog> base = shared_from_this();
  auto self = std::static_pointer_cast<SipUasDialog>(base);
  SipMessage* raw = m.get();
  int ev = method == "PRACK" ? ZUE_SIP_SESSION_INCOMING_PRACK_EV : ZUE_SIP_SESSION_OUTGOING_MESSAGE_EV;
  // Pushed when its event is delivered, so that an earlier event still
  // reads its own message; answered 488 when nobody answered it.
  Raise(ev, m, [self, raw] { self->NetAfterDelivery(raw); },
        [self, raw] {
          if (Pending* q = self->Find(raw)) q->pushed = true;
        });
  if (!component()) NetAfterDelivery(raw);
  return true;
}

void SipUasDialog::OnByeReceived(std::shared_ptr<SipMessage>) {
  awaiting_ack_ = false;
  oks_.clear();
  if (!pending_.front().final_sent) AnswerInvite(487);
}

void SipUasDialog::Close() {
  close_called_ = true;
  // The newest request delivered and not yet closed, answered or not: a
  // PRACK or MESSAGE answered "with close" must not take the INVITE along.
  const SipMessage* cur = nullptr;
  for (auto it = pending_.rbegin(); it != pending_.rend() && !released_; ++it) {
    if (it->pushed && !it->closed) {
      cur = it->req.get();
      break;
    }
  }
  if (cur) {
    Pending* p = Find(cur);
    if (!p->final_sent) {
      // The library is done with a request it never answered.
      if (p == &pending_.front()) {
        AnswerInvite(480);
      } else {
        if (building_for_ == cur) DiscardBuilding();
        std::shared_ptr<SipMessage> r(
            SipStack::MakeResponse(*p->req, 500, SipReasonPhrase(500), local_tag_).release());
        if (SipStack* s = SipStack::Existing(); s && r && s->transactions().Respond(p->txn, r)) p->final_sent = true;
      }
    }
    p->closed = true;
  }
  MaybeRelease();
}

void SipUasDialog::OnCleanupDelivered() {
  cleanup_done_ = true;
  MaybeRelease();
}

void SipUasDialog::MaybeRelease() {
  if (released_ || !component() || !CanRelease()) return;
  if (SipStack* s = SipStack::Existing()) s->dialogs().Release(handler_);
}

void SipUasDialog::MarkReleased() {
  released_ = true;
  DiscardBuilding();
}

// ---------------------------------------------------------------- handler

SipInviteHandler::SipInviteHandler(RequestProcessor* processor, std::shared_ptr<SipMessage> invite,
                                   const SipPeer& from, uint64_t txn)
    : RequestHandler(processor, invite, txn, from.transport), invite_txn_(txn) {
  dialog_ = std::make_shared<SipUasDialog>(this, std::move(invite), from, txn);
}

SipInviteHandler::~SipInviteHandler() {
  if (dialog_) dialog_->Detach();
  if (SipStack* s = SipStack::Existing()) s->dialogs().ForgetInvite(invite_txn_);
}

const SipMessage* SipInviteHandler::CurrentRequest() const { return dialog_ ? dialog_->CurrentRequest() : nullptr; }
int SipInviteHandler::InitResponse(int code) { return dialog_->InitResponse(code); }
int SipInviteHandler::ZuSendMessage() { return dialog_->SendResponse(); }
void SipInviteHandler::Close() { dialog_->Close(); }
int SipInviteHandler::InitByeMessage() { return dialog_->released() ? 1 : dialog_->BeginBye(); }
int SipInviteHandler::SendByeMessage() { return dialog_->released() ? 1 : dialog_->SendBye(); }
int SipInviteHandler::GenericMessageEx(const char* method) {
  return dialog_->released() ? 1 : dialog_->BeginMessage(method);
}
int SipInviteHandler::GenericMessageExSend(const char* body, unsigned length) {
  return dialog_->released() ? 1 : dialog_->SendMessage(body, length);
}
int SipInviteHandler::ReferEx(const char* refer_to) { return dialog_->released() ? 1 : dialog_->BeginRefer(refer_to); }
int SipInviteHandler::ReferExSend(const char* body, unsigned length) {
  return dialog_->released() ? 1 : dialog_->SendRefer(body, length);
}
zuSessionTimerConfigParams* SipInviteHandler::GetSessionTimerConfigParams() { return dialog_->timer_params(); }
int SipInviteHandler::EnableSessionTimer(zuSessionTimerConfigParams* params) {
  return dialog_->released() ? 0 : dialog_->EnableTimer(params);
}

// ---------------------------------------------------------------- layer

SipDialogLayer::SipDialogLayer() = default;

SipDialogLayer::~SipDialogLayer() {
  // Handlers unregister themselves while they go.
  std::map<SipInviteHandler*, std::unique_ptr<Owned>> handlers = std::move(handlers_);
  handlers.clear();
}

std::string SipDialogLayer::Key(const std::string& call_id, const std::string& local_tag,
                                const std::string& remote_tag) {
  return call_id + '\n' + local_tag + '\n' + remote_tag;
}

void SipDialogLayer::Register(const std::string& key, std::weak_ptr<SipInviteDialog> d) { dialogs_[key] = std::move(d); }

void SipDialogLayer::Unregister(const std::string& key, const SipInviteDialog* d) {
  auto it = dialogs_.find(key);
  if (it == dialogs_.end()) return;
  std::shared_ptr<SipInviteDialog> cur = it->second.lock();
  if (!cur || cur.get() == d) dialogs_.erase(it);
}

bool SipDialogLayer::OnInDialogRequest(std::shared_ptr<SipMessage> m, const SipPeer& from) {
  auto it = dialogs_.find(Key(m->CallId(), m->ToTag(), m->FromTag()));
  if (it == dialogs_.end()) return false;
  std::shared_ptr<SipInviteDialog> d = it->second.lock();
  if (!d) {
    dialogs_.erase(it);
    return false;
  }
  SipStack* s = SipStack::Existing();
  uint64_t txn = s ? s->transactions().CreateServer(m, from) : 0;
  if (txn) d->OnRequest(std::move(m), from, txn);
  return true;
}

void SipDialogLayer::OnAck(std::shared_ptr<SipMessage> ack) {
  auto it = dialogs_.find(Key(ack->CallId(), ack->ToTag(), ack->FromTag()));
  if (it == dialogs_.end()) return;
  if (std::shared_ptr<SipInviteDialog> d = it->second.lock()) d->OnAck(std::move(ack));
}

bool SipDialogLayer::OnCancel(uint64_t invite, std::shared_ptr<SipMessage> cancel) {
  auto it = invites_.find(invite);
  if (it == invites_.end()) return false;
  std::shared_ptr<SipUasDialog> d = it->second.lock();
  if (!d) {
    invites_.erase(it);
    return false;
  }
  d->OnCancel(std::move(cancel));
  return true;
}

void SipDialogLayer::OnNewInvite(std::shared_ptr<SipMessage> m, const SipPeer& from, uint64_t txn,
                                 RequestProcessor* p) {
  SipStack* s = SipStack::Existing();
  if (!s) return;
  auto answer = [&](int code, const std::string& extra_name, const std::string& extra_value) {
    std::shared_ptr<SipMessage> r(
        SipStack::MakeResponse(*m, code, SipReasonPhrase(code), SipRandomToken(8)).release());
    if (!r) return;
    if (!extra_name.empty()) r->headers().Add(extra_name, extra_value);
    s->transactions().Respond(txn, r);
  };
  // RFC 4028 8.1: a session interval below our minimum is refused with 422.
  const zuSessionTimerConfigParams& rec = p->SessionTimerDefaults();
  auto se = ParseSessionExpires(m->Header("Session-Expires"));
  if (m->Header("Session-Expires") && !se) {
    answer(400, "", "");
    return;
  }
  if (rec.enabled && rec.minSE && se && se->seconds < rec.minSE) {
    answer(422, "Min-SE", std::to_string(rec.minSE));
    return;
  }
  if (p->SessionListeners().empty()) {
    answer(488, "", "");  // nobody could keep it
    return;
  }
  auto owned = std::make_unique<Owned>();
  owned->handler = std::make_unique<SipInviteHandler>(p, m, from, txn);
  SipInviteHandler* h = owned->handler.get();
  handlers_[h] = std::move(owned);
  std::weak_ptr<SipUasDialog> wd = h->dialog_ptr();
  invites_[txn] = wd;
  SipTransactionLayer::ServerCallbacks cb;
  // The ACK to a non-2xx final (or Timer H) ends the dialog.
  cb.on_ack = [wd] {
    if (auto d = wd.lock()) d->End();
  };
  cb.on_timeout = cb.on_ack;
  s->transactions().SetServerCallbacks(txn, std::move(cb));
  answer(100, "", "");
  std::weak_ptr<int> plife = p->Life();
  s->Post([this, h, wd, m, p, plife] {
    std::shared_ptr<SipUasDialog> d = wd.lock();
    if (!d || !handlers_.count(h)) return;
    h->Deliver(m);
    if (!plife.expired()) {
      for (SipListener* l : p->SessionListeners()) {
        if (plife.expired() || !handlers_.count(h)) break;
        if (!p->HasSessionListener(l)) continue;
        SipSessionEvent e(ZUE_SIP_SESSION_INCOMING_EV, h);
        l->update(e);
      }
    }
    if (!handlers_.count(h) || d->Claimed()) return;
    // Rule of delivery: nobody kept the dialog.
    d->Abandon();
    Release(h);
  });
}

void SipDialogLayer::Release(SipInviteHandler* h) {
  auto it = handlers_.find(h);
  if (it == handlers_.end() || it->second->reaper) return;
  h->dialog().MarkReleased();
  SipStack* s = SipStack::Existing();
  unsigned t1 = s ? s->settings().t1 : 500;
  // Late reads by the library stay safe for 64*T1.
  it->second->reaper = std::make_unique<SipTimer>([this, h] { handlers_.erase(h); });
  it->second->reaper->Start(64 * t1);
}

}  // namespace vanstack
