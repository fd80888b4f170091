#include "CommonComponentsBase.h"

#include <cstring>

#include "RequestProcessor.h"
#include "SipCoreUtil.h"
#include "SipDigest.h"
#include "SipHeaderList.h"
#include "SipMessage.h"
#include "SipStack.h"
#include "SipUri.h"
#include "zu_settings.h"

using vanstack::SipHeaderList;
using vanstack::SipMessage;
using vanstack::SipStack;

struct CommonComponentsBase::PartStore {
  std::vector<std::unique_ptr<SipHeader>> headers;
  std::vector<SipHeader*> header_ptrs;
  std::string body;
  SipMultipartMessageBody part{};
};

namespace {

void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Headers the framework keeps to itself.
bool FrameworkOwned(std::string_view name) {
  for (const char* n : {"Via", "Call-ID", "CSeq", "Max-Forwards", "Content-Length"}) {
    if (SipHeaderList::NamesEqual(name, n)) return true;
  }
  return false;
}

bool NeedsContact(std::string_view method) {
  for (const char* m : {"INVITE", "UPDATE", "SUBSCRIBE", "NOTIFY", "REFER", "OPTIONS"}) {
    if (method == m) return true;
  }
  return false;
}

std::string WithScheme(std::string uri) {
  if (uri.empty()) return uri;
  if (vanstack::SipUri::Scheme(uri).empty()) uri = "sip:" + uri;
  return uri;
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

// The system identity record, read with its password wiped at once.
ZuStructAppConfigParams SystemIdentity() {
  ZuStructAppConfigParams p{};
  zuDplGetSystemConfigurationParams(&p);
  volatile char* pw = p.m_arrSipUserPassword;
  for (size_t i = 0; i < sizeof p.m_arrSipUserPassword; ++i) pw[i] = 0;
  return p;
}

}  // namespace

CommonComponentsBase::CommonComponentsBase(RequestProcessor* processor)
    : life_(std::make_shared<int>(0)), processor_(processor) {
  if (processor) processor_life_ = processor->Life();
}

CommonComponentsBase::~CommonComponentsBase() {
  DetachAll();
  Wipe(password_);
}

RequestProcessor* CommonComponentsBase::processor() const {
  return processor_life_.expired() ? nullptr : processor_;
}

int CommonComponentsBase::Open(const char* setup) {
  if (setup == nullptr) return 1;
  std::string_view s(setup);
  size_t q1 = s.find('?');
  size_t q2 = q1 == std::string_view::npos ? q1 : s.find('?', q1 + 1);
  size_t q3 = s.rfind('?');
  if (q1 == std::string_view::npos || q2 == std::string_view::npos || q3 == std::string_view::npos || q3 <= q2) {
    return 1;
  }
  std::string target(vanstack::TrimSipWhitespace(s.substr(q3 + 1)));
  if (target.empty()) return 1;
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == '"') return 1;
  }
  Wipe(password_);
  identity_ = std::string(s.substr(0, q1));
  home_domain_ = std::string(s.substr(q1 + 1, q2 - q1 - 1));
  if (home_domain_.rfind("sip:", 0) == 0) home_domain_.erase(0, 4);
  password_ = std::string(s.substr(q2 + 1, q3 - q2 - 1));
  target_ = WithScheme(target);
  opened_ = true;
  return 0;
}

void CommonComponentsBase::SetRequestListener(RequestListener* l) {
  request_listener_ = l;
  request_listener_life_ = l ? l->ListenerLife() : std::weak_ptr<int>();
}

void CommonComponentsBase::SetResponseListener(ResponseListener* l) {
  response_listener_ = l;
  response_listener_life_ = l ? l->ListenerLife() : std::weak_ptr<int>();
}

RequestListener* CommonComponentsBase::own_request_listener() const {
  return request_listener_life_.expired() ? nullptr : request_listener_;
}

ResponseListener* CommonComponentsBase::response_listener() const {
  return response_listener_life_.expired() ? nullptr : response_listener_;
}

std::string CommonComponentsBase::PublicIdentity() const {
  std::string id;
  if (RequestProcessor* p = processor(); p && p->identity()) id = p->identity()->m_arrSipPublicUserId;
  if (id.empty()) id = SystemIdentity().m_arrSipPublicUserId;
  if (id.empty()) id = "sip:anonymous@anonymous.invalid";
  return WithScheme(id);
}

std::string CommonComponentsBase::DisplayName() const {
  if (RequestProcessor* p = processor(); p && p->identity() && p->identity()->m_arrSipPublicUserId[0]) {
    return p->identity()->m_arrSipDisplayName;
  }
  return SystemIdentity().m_arrSipDisplayName;
}

// ---- the current message ----

const SipMessage* CommonComponentsBase::Current() {
  if (building_) return building_.get();
  if (const SipMessage* r = CurrentRequest()) return r;
  if (delivered_) return delivered_.get();
  return sent_.get();
}

void CommonComponentsBase::ClearTexts() {
  texts_.clear();
  lists_.clear();
  parts_.clear();
}

void CommonComponentsBase::SetDelivered(std::shared_ptr<SipMessage> m) {
  if (!m || m == delivered_) return;
  delivered_ = std::move(m);
  // Texts handed out stay valid until the delivered message changes; they
  // are not dropped while a message is merely being built, so a value read
  // from a request may be used to build its response.
  ClearTexts();
}

const char* CommonComponentsBase::Keep(std::string text) {
  texts_.push_back(std::move(text));
  return texts_.back().c_str();
}

const char* CommonComponentsBase::GetMethod() {
  const SipMessage* m = Current();
  if (!m) return nullptr;
  if (m->IsRequest()) return Keep(m->method());
  uint32_t n = 0;
  std::string method;
  if (!m->CSeq(&n, &method)) {
    // A message being built: read CSeq's text.
    const std::string* c = m->Header("CSeq");
    if (!c) return nullptr;
    std::string_view v = vanstack::TrimSipWhitespace(*c);
    size_t sp = v.find(' ');
    if (sp == std::string_view::npos) return nullptr;
    method = std::string(vanstack::TrimSipWhitespace(v.substr(sp + 1)));
  }
  return Keep(method);
}

int CommonComponentsBase::GetStatusCode(int) {
  const SipMessage* m = Current();
  if (m && !m->IsRequest()) return m->status();
  if (delivered_ && !delivered_->IsRequest()) return delivered_->status();
  return 0;
}

const char* CommonComponentsBase::GetReasonPhrase() {
  const SipMessage* m = Current();
  if (m && !m->IsRequest()) return Keep(m->reason());
  if (delivered_ && !delivered_->IsRequest()) return Keep(delivered_->reason());
  return nullptr;
}

const char* CommonComponentsBase::GetHeaderValue(const char* name, int index, int) {
  const SipMessage* m = Current();
  if (!m || !name || index < 0) return nullptr;
  const std::string* v = m->Header(name, static_cast<size_t>(index));
  return v ? Keep(std::string(vanstack::TrimSipWhitespace(*v))) : nullptr;
}

const char** CommonComponentsBase::GetHeaderValueList(const char* name, int) {
  const SipMessage* m = Current();
  if (!m || !name) return nullptr;
  std::vector<std::string> values;
  for (size_t i = 0; const std::string* v = m->Header(name, i); ++i) {
    for (std::string& item : vanstack::SplitSipList(*v)) values.push_back(std::move(item));
  }
  if (values.empty()) return nullptr;
  std::vector<const char*> list;
  for (std::string& v : values) list.push_back(Keep(std::move(v)));
  list.push_back(nullptr);
  lists_.push_back(std::move(list));
  return lists_.back().data();
}

unsigned CommonComponentsBase::GetBodyLength(int) {
  const SipMessage* m = Current();
  return m ? static_cast<unsigned>(m->body().size()) : 0;
}

int CommonComponentsBase::GetBody(char* buffer, unsigned size, int) {
  const SipMessage* m = Current();
  if (!m || !buffer || size == 0) return 0;
  size_t n = std::min<size_t>(m->body().size(), size - 1);
  std::memcpy(buffer, m->body().data(), n);
  buffer[n] = '\0';
  return 1;
}

int CommonComponentsBase::IsBodyEmpty() {
  const SipMessage* m = Current();
  return (!m || m->body().empty()) ? 1 : 0;
}

SipMultipartMessageBody* CommonComponentsBase::GetMultiPartContent(int, const char* body, unsigned length) {
  const SipMessage* m = Current();
  if (!m || !body) return nullptr;
  const std::string* ct = m->Header("Content-Type");
  if (!ct) return nullptr;
  auto boundary = vanstack::SipMultipartBoundary(*ct);
  if (!boundary) return nullptr;
  std::vector<vanstack::SipBodyPart> parts;
  if (!vanstack::SplitSipMultipart(std::string_view(body, length), *boundary, parts) || parts.empty()) {
    return nullptr;
  }
  SipMultipartMessageBody* first = nullptr;
  SipMultipartMessageBody* prev = nullptr;
  for (vanstack::SipBodyPart& p : parts) {
    auto store = std::make_unique<PartStore>();
    for (const auto& f : p.headers.fields()) {
      store->headers.push_back(std::make_unique<SipHeader>(SipString(f.name.c_str()), SipString(f.value.c_str())));
      store->header_ptrs.push_back(store->headers.back().get());
    }
    store->header_ptrs.push_back(nullptr);
    store->body = std::move(p.body);
    store->part.headers = store->header_ptrs.data();
    store->part.body = store->body.data();
    store->part.length = static_cast<uint16_t>(store->body.size());
    store->part.next = nullptr;
    if (prev) prev->next = &store->part;
    else first = &store->part;
    prev = &store->part;
    parts_.push_back(std::move(store));
  }
  return first;
}

const char* CommonComponentsBase::GetContactAddress() {
  const SipMessage* m = Current();
  if (!m) return nullptr;
  const std::string* v = m->Header("Contact");
  if (!v) return nullptr;
  std::vector<std::string> items = vanstack::SplitSipList(*v);
  if (items.empty()) return nullptr;
  auto a = vanstack::SipUri::AddressOf(items.front());
  return a ? Keep(*a) : nullptr;
}

const char* CommonComponentsBase::GetPANI() {
  SipStack* s = SipStack::Get();
  if (!s || s->settings().access_network_info.empty()) return nullptr;
  return Keep(s->settings().access_network_info);
}

// ---- writing ----

bool CommonComponentsBase::WriteAllowed(const char* name, const char* value) const {
  if (!building_ || !name || !value) return false;
  if (!SipHeaderList::IsValidName(name) || !SipHeaderList::IsValidValue(value)) return false;
  return !FrameworkOwned(name);
}

int CommonComponentsBase::SetHeader(const char* name, const char* value, int) {
  if (!WriteAllowed(name, value)) return 1;
  std::string v(vanstack::TrimSipWhitespace(value));
  // From and To keep the dialog's tag when the new value has none.
  if (SipHeaderList::NamesEqual(name, "From") || SipHeaderList::NamesEqual(name, "To")) {
    if (const std::string* old = building_->Header(name)) {
      auto tag = vanstack::SipHeaderParam(*old, "tag");
      if (tag && !tag->empty() && !vanstack::SipHeaderParam(v, "tag")) v += ";tag=" + *tag;
    }
  }
  return building_->headers().Set(name, v) ? 0 : 1;
}

int CommonComponentsBase::AddHeader(const char* name, const char* value, int) {
  if (!WriteAllowed(name, value)) return 1;
  if ((SipHeaderList::NamesEqual(name, "From") || SipHeaderList::NamesEqual(name, "To")) &&
      building_->Header(name)) {
    return SetHeader(name, value);  // one From, one To
  }
  return building_->headers().Add(name, vanstack::TrimSipWhitespace(value)) ? 0 : 1;
}

int CommonComponentsBase::RemoveHeader(const char* name, int) {
  if (!building_ || !name || FrameworkOwned(name)) return 1;
  building_->headers().Remove(name);
  return 0;
}

int CommonComponentsBase::SetHeaderParam(const char* name, int index, const char* param, const char* value, int) {
  if (!building_ || !name || !param || index < 0 || FrameworkOwned(name)) return 1;
  if (value && !SipHeaderList::IsValidValue(value)) return 1;
  std::optional<std::string_view> v;
  if (value) v = std::string_view(value);
  return building_->headers().SetParam(name, static_cast<size_t>(index), param, v) ? 0 : 1;
}

int CommonComponentsBase::SetBody(const char* text) {
  if (!building_ || !text) return 1;
  building_->SetBody(text);
  return 0;
}

int CommonComponentsBase::SetBinaryBody(const void* data, unsigned length) {
  if (!building_ || (!data && length)) return 1;
  building_->SetBody(std::string_view(static_cast<const char*>(data), data ? length : 0));
  return 0;
}

int CommonComponentsBase::Openboundary(const char* text) {
  if (!building_ || !text || !multipart_.OpenBoundary(text)) return 0;
  building_->SetBody(multipart_.body());
  return 1;
}

int CommonComponentsBase::SetMultipartMsgBodyHeaders(SipHeader** list) {
  if (!building_) return 0;
  std::vector<vanstack::SipHeaderField> fields;
  for (size_t i = 0; list && list[i]; ++i) {
    if (!list[i]->GetName() || !list[i]->GetValue()) return 0;
    fields.push_back({list[i]->GetName(), list[i]->GetValue()});
  }
  if (!multipart_.SetPartHeaders(fields)) return 0;
  building_->SetBody(multipart_.body());
  return 1;
}

int CommonComponentsBase::SetMultipartMsgbody(const char* body, unsigned length) {
  if (!building_ || (!body && length)) return 0;
  if (!multipart_.SetPartBody(std::string_view(body ? body : "", body ? length : 0))) return 0;
  building_->SetBody(multipart_.body());
  return 1;
}

int CommonComponentsBase::Closeboundary(const char* text) {
  if (!building_ || !text || !multipart_.CloseBoundary(text)) return 0;
  building_->SetBody(multipart_.body());
  return 1;
}

// ---- building and sending ----

void CommonComponentsBase::DiscardBuilding() {
  building_.reset();
  multipart_.Release();
}

std::shared_ptr<SipMessage> CommonComponentsBase::TakeBuilding() {
  std::shared_ptr<SipMessage> m = std::move(building_);
  building_.reset();
  multipart_.Release();
  return m;
}

bool CommonComponentsBase::BeginRequest(const char* method) {
  if (!opened_ || !method) return false;
  return BeginDialogRequest(method, target_, "<" + target_ + ">", "", "", 0, {});
}

bool CommonComponentsBase::BeginDialogRequest(const char* method, const std::string& request_uri,
                                              const std::string& to, const std::string& from,
                                              const std::string& call_id, uint32_t cseq,
                                              const std::vector<std::string>& route) {
  std::shared_ptr<SipMessage> m = NewRequest(method, request_uri, to, from, call_id, cseq, route);
  if (!m) return false;
  DiscardBuilding();
  building_ = std::move(m);
  return true;
}

std::shared_ptr<SipMessage> CommonComponentsBase::NewRequest(const char* method, const std::string& request_uri,
                                                             const std::string& to, const std::string& from,
                                                             const std::string& call_id, uint32_t cseq,
                                                             const std::vector<std::string>& route) {
  SipStack* stack = SipStack::Get();
  if (!stack || !method) return nullptr;
  std::shared_ptr<SipMessage> m = SipMessage::MakeRequest(method, request_uri);
  if (!m) return nullptr;
  const char* transport = stack->settings().prefer_tcp ? "TCP" : "UDP";
  auto& h = m->headers();
  h.Add("Via", std::string("SIP/2.0/") + transport + " " + stack->LocalHostPort() + ";branch=" +
                   vanstack::SipNewBranch() + ";rport");
  h.Add("Max-Forwards", "70");
  std::string identity = PublicIdentity();
  if (!h.Add("From", from.empty() ? NameAddr(DisplayName(), identity) + ";tag=" + vanstack::SipRandomToken(8)
                                  : from) ||
      !h.Add("To", to)) {
    return nullptr;
  }
  h.Add("Call-ID", call_id.empty() ? stack->NewCallId() : call_id);
  h.Add("CSeq", std::to_string(cseq ? cseq : NextCSeq()) + " " + method);
  if (!route.empty()) {
    for (const std::string& r : route) h.Add("Route", r);
  } else if (call_id.empty()) {
    std::string pre = stack->PreloadedRoute();
    if (!pre.empty()) h.Add("Route", pre);
  }
  if (NeedsContact(method)) {
    h.Add("Contact", stack->ContactFor(vanstack::SipUserPart(identity),
                                       stack->settings().prefer_tcp ? vanstack::SipTransport::kTcp
                                                                    : vanstack::SipTransport::kUdp));
  }
  h.Add("P-Preferred-Identity", "<" + identity + ">");
  if (!stack->settings().access_network_info.empty()) {
    h.Add("P-Access-Network-Info", stack->settings().access_network_info);
  }
  return m;
}

std::shared_ptr<SipMessage> CommonComponentsBase::CopyForResend(const SipMessage& request) {
  std::string text;
  if (!request.Serialize(text)) return nullptr;
  std::shared_ptr<SipMessage> copy = SipMessage::Parse(text);
  if (!copy || !copy->IsRequest()) return nullptr;
  SipStack* stack = SipStack::Get();
  if (!stack) return nullptr;
  copy->headers().Set("Via", "SIP/2.0/UDP " + stack->LocalHostPort() + ";branch=" + vanstack::SipNewBranch() +
                                 ";rport");
  copy->headers().Set("CSeq", std::to_string(NextCSeq()) + " " + copy->method());
  return copy;
}

bool CommonComponentsBase::BeginResponse(const SipMessage& request, int code, const std::string& to_tag) {
  SipStack* stack = SipStack::Get();
  if (!stack) return false;
  DiscardBuilding();
  std::shared_ptr<SipMessage> r = SipStack::MakeResponse(request, code, vanstack::SipReasonPhrase(code),
                                                         code == 100 ? std::string() : to_tag);
  if (!r) return false;
  bool invite = request.method() == "INVITE";
  if (invite && code > 100 && code < 300) {
    for (size_t i = 0; const std::string* rr = request.Header("Record-Route", i); ++i) {
      r->headers().Add("Record-Route", *rr);
    }
  }
  if ((invite && code > 100 && code < 300) || (request.method() == "OPTIONS" && code >= 200 && code < 300)) {
    auto transport = request.Header("Via") && vanstack::SipEqualsNoCase(
                                                  request.Header("Via")->substr(0, 11), "SIP/2.0/TCP")
                         ? vanstack::SipTransport::kTcp
                         : vanstack::SipTransport::kUdp;
    r->headers().Add("Contact", stack->ContactFor(vanstack::SipUserPart(PublicIdentity()), transport));
  }
  building_ = std::move(r);
  return true;
}

bool CommonComponentsBase::SendBuiltRequest(Outcome outcome) {
  if (!building_ || !building_->IsRequest()) return false;
  if (!building_->body().empty() && !building_->Header("Content-Type")) return false;
  if (!SendPrepared(building_, std::move(outcome))) return false;  // the unsent message stays
  building_.reset();
  multipart_.Release();
  return true;
}

bool CommonComponentsBase::Authorize(const SipMessage& response, SipMessage& again, int answered) const {
  int st = response.status();
  if ((st != 401 && st != 407) || home_domain_.empty()) return false;
  auto c = vanstack::NextSipDigestChallenge(response, home_domain_, answered);
  if (!c) return false;
  std::string user = identity_.rfind("sip:", 0) == 0 ? identity_.substr(4) : identity_;
  // Each answer is to a new nonce: its count starts at 1.
  return vanstack::SipDigestAuthorize(again, *c, user, password_, 1);
}

bool CommonComponentsBase::SendPrepared(std::shared_ptr<SipMessage> req, Outcome outcome) {
  return SendChallenged(std::move(req), std::move(outcome), 0);
}

bool CommonComponentsBase::SendChallenged(std::shared_ptr<SipMessage> req, Outcome outcome, int answered) {
  SipStack* stack = SipStack::Get();
  if (!stack || !req) return false;
  std::weak_ptr<int> life = life_;
  vanstack::SipTransactionLayer::ClientCallbacks cb;
  auto shared_outcome = std::make_shared<Outcome>(std::move(outcome));
  cb.on_response = [this, life, shared_outcome, req, answered](std::shared_ptr<SipMessage> r) {
    if (life.expired() || r->status() < 200) return;
    int st = r->status();
    // A challenge is answered invisibly to the library, and only for the
    // home domain of the set-up string: a foreign realm could otherwise
    // collect responses computed from our password.
    if (st == 401 || st == 407) {
      std::shared_ptr<SipMessage> again = CopyForResend(*req);
      if (again && Authorize(*r, *again, answered) && SendChallenged(again, *shared_outcome, answered + 1)) return;
    }
    (*shared_outcome)(r, st);
  };
  cb.on_failure = [life, shared_outcome](int status) {
    if (life.expired()) return;
    (*shared_outcome)(nullptr, status);
  };
  uint64_t id = stack->SendRequest(req, std::move(cb));
  if (id == 0) return false;
  // Finished transactions are dropped from the list now and then.
  std::erase_if(transactions_, [stack](uint64_t t) {
    return stack->transactions().ClientState(t) == vanstack::SipTxnState::kTerminated;
  });
  transactions_.push_back(id);
  sent_ = req;
  return true;
}

struct CommonComponentsBase::CleanupRec {
  bool delivering = false;
  bool done = false;
};

bool CommonComponentsBase::SendWithCleanup(zuErrorCodes ok, zuErrorCodes fail) {
  auto rec = std::make_shared<CleanupRec>();
  std::shared_ptr<SipMessage> req = building_;
  bool sent = SendBuiltRequest([this, rec, req, ok, fail](std::shared_ptr<SipMessage> resp, int st) {
    if (rec->done) return;
    std::shared_ptr<SipMessage> msg = resp ? resp : LocalAnswer(*req, st);
    SipStack* stack = SipStack::Existing();
    if (!stack) return;
    std::weak_ptr<int> life = life_;
    zuErrorCodes code = (st >= 200 && st < 300) ? ok : fail;
    stack->Post([this, life, rec, msg, code] {
      if (life.expired() || rec->done) return;
      rec->delivering = true;
      SetDelivered(msg);
      if (ResponseListener* l = response_listener()) l->notifyResponse(this, code);
      if (life.expired()) return;
      rec->delivering = false;
      rec->done = true;
      // Queued only now, so it follows whatever the listener posted.
      QueueResponse(CC_GENERIC_CLEANUP, msg, {}, true);
    });
  });
  if (sent) {
    std::erase_if(cleanups_, [](const std::shared_ptr<CleanupRec>& r) { return r->done; });
    cleanups_.push_back(rec);
  }
  return sent;
}

void CommonComponentsBase::CloseWithCleanup() {
  DetachAll();
  DiscardBuilding();
  for (auto& rec : cleanups_) {
    if (rec->done || rec->delivering) continue;
    rec->done = true;
    QueueResponse(CC_GENERIC_CLEANUP, nullptr, {}, true);
  }
  cleanups_.clear();
}

void CommonComponentsBase::DetachAll() {
  if (SipStack* s = SipStack::Existing()) {
    for (uint64_t id : transactions_) s->transactions().DetachClient(id);
  }
  transactions_.clear();
}

void CommonComponentsBase::QueueResponse(zuErrorCodes code, std::shared_ptr<SipMessage> msg,
                                         std::function<void()> after, bool survives_close) {
  SipStack* stack = SipStack::Existing();
  if (!stack) return;
  std::weak_ptr<int> life = life_;
  uint64_t gen = generation_;
  stack->Post([this, life, gen, code, msg, after, survives_close] {
    if (life.expired()) return;
    if (!survives_close && gen != generation_) return;
    SetDelivered(msg);
    if (ResponseListener* l = response_listener()) l->notifyResponse(this, code);
    if (life.expired()) return;
    if (after) after();
  });
}

std::shared_ptr<SipMessage> CommonComponentsBase::LocalAnswer(const SipMessage& request, int status) {
  return std::shared_ptr<SipMessage>(
      SipStack::MakeResponse(request, status, vanstack::SipReasonPhrase(status), std::string()).release());
}
