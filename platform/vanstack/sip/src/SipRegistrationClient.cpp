#include "SipRegistrationClient.h"

#include <algorithm>
#include <cstdlib>

#include "Globals.h"
#include "RegisterServiceMonitor.h"
#include "SingoConfig.h"
#include "SipCoreUtil.h"
#include "SipHeaderList.h"
#include "SipMessage.h"
#include "SipStack.h"
#include "SipUri.h"
#include "zu_log.h"
#include "zu_settings.h"
#include "zu_task.h"

namespace vanstack {

// What a registration needs, copied at start: the identity object may be
// gone by the time the task-end de-registration runs.
struct SipRegistrationClient::Config {
  std::string public_id, private_id, password, domain, display;
  std::string request_uri;  // sip:<home domain>
  std::string instance;     // "<urn:...>"
  std::vector<FeatureTag> tags;
  unsigned expires = 3600;
  bool tcp = false;
  SipAddr proxy;

  ~Config() {
    volatile char* p = password.data();
    for (size_t i = 0; i < password.size(); ++i) p[i] = 0;
  }
};

namespace {

std::string Setting(const char* key) {
  const char* v = zuDplGetSetting(key);
  return v ? v : "";
}

std::string WithScheme(std::string uri) {
  if (!uri.empty() && SipUri::Scheme(uri).empty()) uri = "sip:" + uri;
  return uri;
}

std::string HostOf(const std::string& uri) {
  auto t = ParseSipTarget(uri);
  return t ? t->host : std::string();
}

// RFC 7254 form of a device IMEI (TAC-SNR-spare), else a configured id,
// else a name-based UUID (RFC 4122 version 3) of the private identity, so
// that the instance stays the same from one start to the next.
std::string InstanceId(const std::string& private_id) {
  std::string configured = Setting("sip.instance_id");
  if (!configured.empty()) return configured.front() == '<' ? configured : "<" + configured + ">";
  char imei[32] = {};
  if (zuDplGetIMEI(imei, sizeof imei) == 1) {
    std::string d(imei);
    if (d.size() >= 14) return "<urn:gsma:imei:" + d.substr(0, 8) + "-" + d.substr(8, 6) + "-0>";
  }
  std::array<uint8_t, 16> h = SipMd5("vanstack instance " + private_id);
  h[6] = static_cast<uint8_t>((h[6] & 0x0f) | 0x30);
  h[8] = static_cast<uint8_t>((h[8] & 0x3f) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string u;
  for (size_t i = 0; i < h.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) u += '-';
    u += kHex[h[i] >> 4];
    u += kHex[h[i] & 15];
  }
  return "<urn:uuid:" + u + ">";
}

std::string NameAddr(const std::string& display, const std::string& uri) {
  std::string out;
  if (!display.empty()) {
    out += '"';
    for (char c : display) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\" ";
  }
  return out + "<" + uri + ">";
}

bool SameUri(const std::string& a, const std::string& b) {
  auto x = ParseSipTarget(a), y = ParseSipTarget(b);
  return x && y && SipEqualsNoCase(x->host, y->host) && x->port == y->port &&
         SipEqualsNoCase(SipUserPart(a), SipUserPart(b));
}

unsigned ParseSeconds(const std::string& text, unsigned fallback) {
  std::string_view t = TrimSipWhitespace(SipUnquote(text));
  if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string_view::npos) return fallback;
  return static_cast<unsigned>(std::strtoul(std::string(t).c_str(), nullptr, 10));
}

void Log(const char* what) {
  zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_PLATFORM, __FILE__, __LINE__, "registration: %s", what);
}

RegistrationDriver* Getter(bool create) { return SipRegistrationClient::Get(create); }

struct Plug {
  Plug() { SetRegistrationDriverGetter(&Getter); }
} g_plug;

}  // namespace

SipRegistrationClient* SipRegistrationClient::Get(bool create) {
  Globals* g = zuDplTlsGet();
  if (!g) return nullptr;
  if (auto* c = dynamic_cast<SipRegistrationClient*>(g->GetSingObj(Globals::kSlotRegistrationClient))) return c;
  if (!create || !SipStack::Get()) return nullptr;
  auto* c = new SipRegistrationClient();
  if (!g->RegisterSingObj(Globals::kSlotRegistrationClient, c)) {
    delete c;
    return nullptr;
  }
  return c;
}

SipRegistrationClient::SipRegistrationClient()
    : refresh_timer_([this] { Begin(Purpose::kRegister); }),
      retry_timer_([this] { Retry(); }),
      keepalive_timer_([this] { KeepAlive(); }) {
  backoff_ = FirstRetry();
  if (SipStack* s = SipStack::Existing()) {
    std::weak_ptr<int> life = life_;
    s->AddConnectionObserver(this, [this, life](uint64_t conn) {
      if (!life.expired()) OnConnectionLost(conn);
    });
  }
}

SipRegistrationClient::~SipRegistrationClient() {
  refresh_timer_.Stop();
  retry_timer_.Stop();
  keepalive_timer_.Stop();
  if (SipStack* s = SipStack::Existing()) s->RemoveConnectionObserver(this);
  if (bound_ || state_ == State::kRegistering) SendFinalDeregistration();
  life_.reset();
}

unsigned SipRegistrationClient::FirstRetry() {
  SipStack* s = SipStack::Existing();
  return s ? std::min(s->settings().register_retry_s, kLastRetry) : kFirstRetry;
}

unsigned SipRegistrationClient::RefreshAfter(unsigned granted) { return granted - std::min(granted / 2, 600u); }

bool SipRegistrationClient::LoadConfig(std::string* why) {
  SingoConfig* id = SingoConfig::GetInstance();
  SipStack* stack = SipStack::Get();
  if (!id || !stack) {
    *why = "no SIP core";
    return false;
  }
  auto c = std::make_unique<Config>();
  c->public_id = WithScheme(id->GetPublicUserId());
  c->private_id = id->GetPrivateUserId();
  c->password = id->GetUserPassword();
  c->display = id->GetDisplayName();
  c->domain = id->GetDomainName();
  if (c->domain.rfind("sip:", 0) == 0) c->domain.erase(0, 4);
  if (c->domain.empty()) c->domain = HostOf(c->public_id);
  if (c->public_id.empty() || c->private_id.empty() || c->domain.empty()) {
    *why = "no identity configured";
    return false;
  }
  c->request_uri = "sip:" + c->domain;
  c->instance = InstanceId(c->private_id);
  c->tags = ParseFeatureTags(Setting("sip.feature_tags"));
  c->expires = ParseSeconds(Setting("sip.register_expires"), 3600);
  if (c->expires == 0) c->expires = 3600;
  c->tcp = stack->settings().prefer_tcp;
  auto hop = ParseSipTarget(stack->settings().proxy());
  auto addr = hop ? SipAddr::Resolve(hop->host, hop->port ? hop->port : 5060) : std::nullopt;
  if (!addr) {
    *why = "registrar cannot be resolved";
    return false;
  }
  if (hop->transport == "tcp") c->tcp = true;
  c->proxy = *addr;
  // A new registration: a new Call-ID, kept for its refreshes (RFC 3261
  // section 10.2.4).
  if (call_id_.empty()) {
    call_id_ = stack->NewCallId();
    from_tag_ = SipRandomToken(8);
  }
  cfg_ = std::move(c);
  return true;
}

void SipRegistrationClient::Start() {
  if (state_ != State::kIdle) return;
  std::string why;
  if (!LoadConfig(&why)) {
    Log(why.c_str());
    bool missing = why == "no identity configured";
    ReportUnregistered(ZU_REG_FAILURE_CONFIGURATION, 0, why);
    // An identity does not appear while the task runs; a name may resolve.
    if (!missing) {
      state_ = State::kWaitingRetry;
      retry_timer_.Start(backoff_ * 1000);
      backoff_ = std::min(backoff_ * 2, kLastRetry);
    }
    return;
  }
  desired_ = cfg_->tags;
  Begin(Purpose::kRegister);
}

void SipRegistrationClient::Retry() {
  if (!cfg_) {
    // The configuration could not be used last time: try it again.
    state_ = State::kIdle;
    Start();
    return;
  }
  Begin(Purpose::kRegister);
}

void SipRegistrationClient::Stop() {
  refresh_timer_.Stop();
  retry_timer_.Stop();
  bool send = bound_ || state_ == State::kRegistering;
  attempt_.reset();
  pending_removals_ = 0;
  state_ = State::kIdle;
  backoff_ = FirstRetry();
  if (send && cfg_) {
    // One transaction; its outcome only matters for a challenge.
    attempt_ = Attempt{next_serial_++, Purpose::kDeregister, 0, {}, 0, false};
    if (!SendAttempt()) attempt_.reset();
  }
  Unbind();
}

void SipRegistrationClient::Reregister() {
  if (state_ != State::kRegistered && state_ != State::kWaitingRetry) return;
  Log("the network lost our registration: registering again");
  Begin(Purpose::kRegister);
}

void SipRegistrationClient::RemoveTags(const std::vector<FeatureTag>& tags) {
  size_t before = desired_.size();
  std::erase_if(desired_, [&](const FeatureTag& t) { return std::find(tags.begin(), tags.end(), t) != tags.end(); });
  if (state_ == State::kIdle || desired_.size() == before) {
    ReportRegistrationStatus(ZU_REG_STATUS_SERVICE_REMOVED);
    return;
  }
  ++pending_removals_;
  // A REGISTER under way is followed by the new one when it completes.
  if (state_ == State::kRegistering) return;
  Begin(desired_.empty() ? Purpose::kRemoveAll : Purpose::kRegister);
}

bool SipRegistrationClient::Registered(std::string* tags) const {
  if (state_ != State::kRegistered) return false;
  if (tags) *tags = FormatFeatureTags(registered_);
  return true;
}

void SipRegistrationClient::Begin(Purpose purpose) {
  if (!cfg_) return;
  refresh_timer_.Stop();
  retry_timer_.Stop();
  state_ = State::kRegistering;
  unsigned expires = purpose == Purpose::kRegister ? cfg_->expires : 0;
  attempt_ = Attempt{next_serial_++, purpose, expires, desired_, 0, false};
  if (!SendAttempt()) Failed(ZU_REG_FAILURE_NO_RESPONSE, 0, "transport failure");
}

std::shared_ptr<SipMessage> SipRegistrationClient::Build(unsigned expires, const std::vector<FeatureTag>& tags) {
  SipStack* stack = SipStack::Existing();
  if (!stack || !cfg_) return nullptr;
  std::shared_ptr<SipMessage> m = SipMessage::MakeRequest("REGISTER", cfg_->request_uri);
  if (!m) return nullptr;
  auto& h = m->headers();
  SipTransport transport = cfg_->tcp ? SipTransport::kTcp : SipTransport::kUdp;
  h.Add("Via", std::string("SIP/2.0/") + (cfg_->tcp ? "TCP " : "UDP ") + stack->LocalHostPort() +
                   ";branch=" + SipNewBranch() + ";rport");
  h.Add("Max-Forwards", "70");
  // The registrar is reached through the outbound proxy; the Service-Route
  // of an earlier registration is not used for REGISTER (RFC 3608).
  if (!stack->settings().outbound_proxy.empty()) h.Add("Route", stack->ProxyRoute());
  if (!h.Add("From", NameAddr(cfg_->display, cfg_->public_id) + ";tag=" + from_tag_) ||
      !h.Add("To", "<" + cfg_->public_id + ">")) {
    return nullptr;
  }
  h.Add("Call-ID", call_id_);
  h.Add("CSeq", std::to_string(++cseq_) + " REGISTER");
  std::string contact = stack->ContactFor(SipUserPart(cfg_->public_id), transport) + ";+sip.instance=\"" +
                        cfg_->instance + "\"";
  if (!tags.empty()) contact += ";" + FormatFeatureTags(tags);
  if (!h.Add("Contact", contact)) return nullptr;
  h.Add("Supported", "path, gruu");
  h.Add("Expires", std::to_string(expires));
  if (!stack->settings().access_network_info.empty()) {
    h.Add("P-Access-Network-Info", stack->settings().access_network_info);
  }
  // Later requests carry the credentials of the last challenge, so that a
  // refresh needs no new round trip while the nonce lasts.
  if (challenge_) SipDigestAuthorize(*m, *challenge_, cfg_->private_id, cfg_->password, ++nc_);
  return m;
}

bool SipRegistrationClient::SendAttempt() {
  SipStack* stack = SipStack::Existing();
  if (!stack || !attempt_) return false;
  std::shared_ptr<SipMessage> req = Build(attempt_->expires, attempt_->tags);
  if (!req) return false;
  std::weak_ptr<int> life = life_;
  uint64_t serial = attempt_->serial;
  SipTransactionLayer::ClientCallbacks cb;
  cb.on_response = [this, life, serial](std::shared_ptr<SipMessage> r) {
    if (!life.expired() && r->status() >= 200) OnFinal(serial, r, r->status());
  };
  cb.on_failure = [this, life, serial](int status) {
    if (!life.expired()) OnFinal(serial, nullptr, status);
  };
  return stack->SendRequest(req, std::move(cb)) != 0;
}

void SipRegistrationClient::OnFinal(uint64_t serial, std::shared_ptr<SipMessage> r, int status) {
  if (!attempt_ || attempt_->serial != serial) return;
  Attempt& a = *attempt_;
  if (a.purpose == Purpose::kDeregister) {
    // Best effort: one answer to a challenge, nothing reported.
    if (r && (status == 401 || status == 407) && cfg_) {
      if (auto c = NextSipDigestChallenge(*r, cfg_->domain, a.answers)) {
        ++a.answers;
        challenge_ = c;
        nc_ = 0;
        if (SendAttempt()) return;
      }
    }
    attempt_.reset();
    return;
  }
  if (!r) {
    if (status == 408) Failed(ZU_REG_FAILURE_NO_RESPONSE, 408, "Request Timeout");
    else Failed(ZU_REG_FAILURE_NO_RESPONSE, 0, "transport failure");
    return;
  }
  if (status < 300) {
    Succeeded(*r);
    return;
  }
  if (status == 401 || status == 407) {
    bool foreign = false;
    auto c = NextSipDigestChallenge(*r, cfg_->domain, a.answers, &foreign);
    if (!c && a.answers > 0 && !foreign) {
      // The answer itself was challenged (beyond one stale nonce): the
      // credentials are wrong.
      Failed(ZU_REG_FAILURE_CREDENTIALS, static_cast<unsigned short>(status), r->reason());
      return;
    }
    if (!c) {
      // Only our home realm gets a digest response, so that nobody else
      // can collect responses computed from our password.
      Log(foreign ? "challenge for a foreign realm not answered" : "challenge not understood");
      Failed(ZU_REG_FAILURE_FINAL, static_cast<unsigned short>(status), r->reason());
      return;
    }
    ++a.answers;
    challenge_ = c;
    nc_ = 0;
    if (!SendAttempt()) Failed(ZU_REG_FAILURE_NO_RESPONSE, 0, "transport failure");
    return;
  }
  if (status == 403) {
    Failed(ZU_REG_FAILURE_CREDENTIALS, 403, r->reason());
    return;
  }
  if (status == 423 && !a.lengthened && a.purpose == Purpose::kRegister) {
    const std::string* min = r->Header("Min-Expires");
    unsigned asked = min ? ParseSeconds(*min, 0) : 0;
    if (asked > a.expires && asked <= 86400 * 7) {
      a.lengthened = true;
      a.expires = asked;
      if (SendAttempt()) return;
    }
  }
  Failed(ZU_REG_FAILURE_FINAL, static_cast<unsigned short>(status), r->reason());
}

void SipRegistrationClient::Succeeded(const SipMessage& r) {
  SipStack* stack = SipStack::Existing();
  Attempt a = *attempt_;
  attempt_.reset();
  if (a.purpose == Purpose::kRemoveAll) {
    // Every tag is gone: no binding is kept, and nothing is refreshed.
    Unbind();
    state_ = State::kIdle;
    registered_.clear();
    RemovalsDone();
    return;
  }
  // Our binding among the registrar's: by instance, else by address.
  std::string mine = stack ? stack->ContactFor(SipUserPart(cfg_->public_id),
                                               cfg_->tcp ? SipTransport::kTcp : SipTransport::kUdp)
                           : std::string();
  auto mine_uri = SipUri::AddressOf(mine).value_or("");
  std::optional<std::string> ours;
  for (const std::string& c : r.headers().Values("Contact")) {
    auto inst = SipHeaderParam(c, "+sip.instance");
    auto uri = SipUri::AddressOf(c);
    if ((inst && SipUnquote(*inst) == cfg_->instance) || (uri && SameUri(*uri, mine_uri))) {
      ours = c;
      break;
    }
  }
  unsigned granted = a.expires;
  if (const std::string* e = r.Header("Expires")) granted = ParseSeconds(*e, granted);
  if (ours) {
    if (auto e = SipHeaderParam(*ours, "expires")) granted = ParseSeconds(*e, granted);
  }
  granted = std::min(granted, 86400u * 30);
  if (granted == 0) {
    Failed(ZU_REG_FAILURE_FINAL, static_cast<unsigned short>(r.status()), "binding not granted");
    return;
  }
  std::vector<std::string> associated = r.headers().Values("P-Associated-URI");
  std::string gruu;
  if (ours) {
    if (auto g = SipHeaderParam(*ours, "pub-gruu")) gruu = std::string(SipUnquote(*g));
  }
  // Behind a NAT when the registrar saw another address than our contact.
  // Over TCP the source port is the connection's own, so only the address
  // counts there.
  bool nat = false;
  if (const std::string* v = r.Header("Via")) {
    std::vector<std::string> items = SplitSipList(*v);
    auto via = items.empty() ? std::nullopt : ParseSipVia(items.front());
    if (via && stack) {
      SipAddr local = stack->transport().local();
      if (!via->received.empty()) {
        auto seen = SipAddr::Numeric(via->received, 0);
        nat = !seen || !seen->SameIp(local);
      }
      if (!cfg_->tcp && !via->rport.empty() && ParseSeconds(via->rport, 0) != local.Port()) nat = true;
    }
  }
  if (SingoConfig* id = SingoConfig::GetInstance()) id->SetRegistration(associated, gruu, nat);
  if (stack) stack->SetServiceRoute(r.headers().Values("Service-Route"));
  conn_ = (cfg_->tcp && stack) ? stack->transport().ConnectionTo(cfg_->proxy) : 0;
  keepalive_timer_.Stop();
  if (conn_ && stack->settings().keepalive_s > 0) keepalive_timer_.Start(stack->settings().keepalive_s * 1000);
  registered_ = a.tags;
  bound_ = true;
  state_ = State::kRegistered;
  backoff_ = FirstRetry();
  ReportRegistered(FormatFeatureTags(registered_));
  if (desired_ != registered_) {
    // A RemoveService came while this REGISTER was under way.
    Begin(desired_.empty() ? Purpose::kRemoveAll : Purpose::kRegister);
    return;
  }
  RemovalsDone();
  refresh_timer_.Start(RefreshAfter(granted) * 1000);
}

void SipRegistrationClient::Failed(int failure, unsigned short status, const std::string& reason) {
  bool remove_all = attempt_ && attempt_->purpose == Purpose::kRemoveAll;
  attempt_.reset();
  // The registrar may still hold the binding until it runs out; a later
  // Stop still removes it.
  bool bound = bound_;
  Unbind();
  bound_ = bound;
  if (remove_all) {
    // Nothing is to stay registered anyway: the removal is complete.
    state_ = State::kIdle;
    registered_.clear();
    RemovalsDone();
    return;
  }
  state_ = State::kWaitingRetry;
  ReportUnregistered(failure, status, reason);
  RemovalsDone();
  retry_timer_.Start(backoff_ * 1000);
  backoff_ = std::min(backoff_ * 2, kLastRetry);
}

void SipRegistrationClient::RemovalsDone() {
  for (; pending_removals_ > 0; --pending_removals_) ReportRegistrationStatus(ZU_REG_STATUS_SERVICE_REMOVED);
}

void SipRegistrationClient::Unbind() {
  refresh_timer_.Stop();
  keepalive_timer_.Stop();
  bound_ = false;
  conn_ = 0;
  if (SingoConfig* id = SingoConfig::GetInstance()) id->ClearRegistration();
  if (SipStack* s = SipStack::Existing()) s->SetServiceRoute({});
}

void SipRegistrationClient::OnConnectionLost(uint64_t conn) {
  if (state_ != State::kRegistered || conn == 0 || conn != conn_) return;
  // The proxy can no longer reach us over this connection: we are not
  // registered in any useful sense.
  Failed(ZU_REG_FAILURE_NO_RESPONSE, 0, "connection to the proxy lost");
}

void SipRegistrationClient::KeepAlive() {
  SipStack* stack = SipStack::Existing();
  if (!stack || !conn_ || state_ != State::kRegistered) return;
  SipTransportLayer& t = stack->transport();
  if (t.PingOutstanding(conn_) || !t.Ping(conn_)) {
    // A proxy that went away without closing the connection: drop it, so
    // that everything bound to it (our binding first) learns it is lost.
    Log("no answer to the keep-alive: the connection to the proxy is dead");
    uint64_t dead = conn_;
    t.FailConnection(dead);
    if (state_ == State::kRegistered && conn_ == dead) OnConnectionLost(dead);  // it was gone already
    return;
  }
  keepalive_timer_.Start(stack->settings().keepalive_s * 1000);
}

void SipRegistrationClient::SendFinalDeregistration() {
  SipStack* stack = SipStack::Existing();
  if (!stack || !cfg_) return;
  // The task is ending: the datagram (or the bytes on the open connection)
  // leaves now, and nobody waits for the answer.
  std::shared_ptr<SipMessage> req = Build(0, {});
  if (req) stack->SendRequest(req, {});
}

}  // namespace vanstack
