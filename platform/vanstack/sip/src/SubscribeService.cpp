#include "SubscribeService.h"

#include <algorithm>
#include <cstdlib>

#include "SipCoreUtil.h"
#include "SipHeaderList.h"
#include "SipMessage.h"
#include "SipStack.h"
#include "SipTransaction.h"
#include "SipUri.h"

using vanstack::SipMessage;
using vanstack::SipStack;

namespace {

// The event package and its id parameter: "presence;id=1" -> {"presence", "1"}.
std::pair<std::string, std::string> EventOf(std::string_view v) {
  std::string_view t = vanstack::TrimSipWhitespace(v);
  std::string type(vanstack::TrimSipWhitespace(t.substr(0, t.find(';'))));
  std::string id = vanstack::SipHeaderParam("x" + std::string(t.substr(std::min(t.size(), t.find(';')))), "id")
                       .value_or("");
  return {type, id};
}

unsigned ParseSeconds(const std::string* v, unsigned fallback) {
  if (!v) return fallback;
  std::string_view t = vanstack::TrimSipWhitespace(*v);
  if (t.empty() || t.size() > 10) return fallback;
  unsigned long n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return fallback;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  return static_cast<unsigned>(std::min<unsigned long>(n, 7ul * 86400));
}

}  // namespace

SubscribeService::SubscribeService(RequestProcessor* processor, void*) : CommonComponentsBase(processor) {}

SubscribeService::~SubscribeService() {
  if (SipStack* s = SipStack::Existing()) s->RemoveSubscription(this);
}

int SubscribeService::Begin(const char* uri, const char* event, bool unsubscribe) {
  if (!is_open() || !uri || !*uri || !event || !*event) return 1;
  if (!vanstack::SipHeaderList::IsValidValue(event)) return 1;
  std::string target = uri;
  if (vanstack::SipUri::Scheme(target).empty()) target = "sip:" + target;
  bool ok;
  if (unsubscribe && dialog_ && !terminated_) {
    ok = BeginDialogRequest("SUBSCRIBE", remote_target_, remote_uri_ + ";tag=" + remote_tag_,
                            local_uri_ + ";tag=" + local_tag_, call_id_, NextCSeq(), route_);
  } else {
    ok = BeginDialogRequest("SUBSCRIBE", target, "<" + target + ">", "", "", 0, {});
  }
  if (!ok) return 2;
  SetHeader("Event", event);
  SetHeader("Expires", unsubscribe ? "0" : "3600");
  return 0;
}

int SubscribeService::SubscribeEx(const char* uri, const char* event) { return Begin(uri, event, false); }

int SubscribeService::UnSubscribeEx(const char* uri, const char* event) { return Begin(uri, event, true); }

int SubscribeService::SubscribeExSend() { return Send(false, false); }

int SubscribeService::UnSubscribeExSend() { return Send(true, false); }

int SubscribeService::Send(bool unsubscribe, bool refresh) {
  SipMessage* b = building();
  if (!b || !b->IsRequest() || b->method() != "SUBSCRIBE") return 1;
  if (!b->body().empty() && !b->Header("Content-Type")) return 1;
  SipStack* stack = SipStack::Get();
  if (!stack) return 2;
  if (!unsubscribe && !refresh) {
    // A new subscription: its dialog is learnt from the 2xx or a NOTIFY.
    call_id_ = b->CallId().empty() ? *b->Header("Call-ID") : b->CallId();
    if (const std::string* from = b->Header("From")) {
      local_tag_ = vanstack::SipHeaderParam(*from, "tag").value_or("");
      std::string f = *from;
      size_t t = f.find(";tag=");
      local_uri_ = t == std::string::npos ? f : f.substr(0, t);
    }
    if (const std::string* to = b->Header("To")) remote_uri_ = *to;
    event_ = b->Header("Event") ? *b->Header("Event") : std::string();
    dialog_ = false;
    terminated_ = false;
    remote_tag_.clear();
    route_.clear();
    if (refresh_timer_) refresh_timer_->Stop();
    stack->AddSubscription(this);
  }
  expires_ = b->Header("Expires") ? *b->Header("Expires") : std::string("3600");
  std::shared_ptr<SipMessage> req = TakeBuilding();
  auto retried = std::make_shared<bool>(false);
  auto outcome = std::make_shared<Outcome>();
  std::weak_ptr<Outcome> weak = outcome;
  auto current = std::make_shared<std::shared_ptr<SipMessage>>(req);
  *outcome = [this, unsubscribe, refresh, retried, weak, current](std::shared_ptr<SipMessage> r, int status) {
    if (r && status == 423 && !*retried) {
      const std::string* min = r->Header("Min-Expires");
      std::shared_ptr<SipMessage> again = min ? CopyForResend(**current) : nullptr;
      if (again) {
        again->headers().Set("Expires", vanstack::TrimSipWhitespace(*min));
        *retried = true;
        *current = again;
        expires_ = *min;
        auto self = weak.lock();
        if (self && SendPrepared(again, *self)) return;
        r = nullptr;
        status = 503;
      }
    }
    OnFinal(r ? r : LocalAnswer(**current, status), status, unsubscribe, refresh, *retried);
  };
  Outcome first = [outcome](std::shared_ptr<SipMessage> r, int status) { (*outcome)(std::move(r), status); };
  if (!SendPrepared(req, std::move(first))) return 1;
  return 0;
}

void SubscribeService::OnFinal(std::shared_ptr<SipMessage> r, int status, bool unsubscribe, bool refresh, bool) {
  bool ok = status >= 200 && status < 300;
  if (unsubscribe) {
    if (refresh_timer_) refresh_timer_->Stop();
    terminated_ = true;
    if (SipStack* s = SipStack::Existing()) s->RemoveSubscription(this);
    QueueResponse(ok ? CC_UNSUBSCRIBE_SUCCESS : CC_UNSUBSCRIBE_FAILURE, r);
    return;
  }
  if (ok) {
    LearnDialog(*r, false);
    unsigned granted = ParseSeconds(r->Header("Expires"), ParseSeconds(&expires_, 3600));
    if (!terminated_) ArmRefresh(granted);
    if (!refresh) QueueResponse(CC_SUBSCRIBE_SUCCESS, r);
    return;
  }
  // A failed refresh ends the refreshing (and, for 481 or 408, the dialog).
  if (refresh_timer_) refresh_timer_->Stop();
  if (!refresh || status == 481 || status == 408) {
    terminated_ = true;
    if (SipStack* s = SipStack::Existing()) s->RemoveSubscription(this);
  }
  QueueResponse(CC_SUBSCRIBE_FAILURE, r);
}

void SubscribeService::LearnDialog(const SipMessage& m, bool from_notify) {
  if (dialog_) return;
  std::string tag = from_notify ? m.FromTag() : m.ToTag();
  if (tag.empty()) return;
  remote_tag_ = tag;
  if (const std::string* c = m.Header("Contact")) {
    std::vector<std::string> items = vanstack::SplitSipList(*c);
    if (!items.empty()) {
      if (auto a = vanstack::SipUri::AddressOf(items.front())) remote_target_ = *a;
    }
  }
  if (remote_target_.empty()) {
    auto a = vanstack::SipUri::AddressOf(remote_uri_);
    remote_target_ = a ? *a : std::string();
  }
  route_.clear();
  for (size_t i = 0; const std::string* rr = m.Header("Record-Route", i); ++i) {
    for (std::string& item : vanstack::SplitSipList(*rr)) route_.push_back(std::move(item));
  }
  // A response lists the route toward us; the subscriber uses it reversed.
  if (!from_notify) std::reverse(route_.begin(), route_.end());
  dialog_ = !remote_target_.empty();
}

bool SubscribeService::MatchesNotify(const SipMessage& n) const {
  if (terminated_ || call_id_.empty() || n.CallId() != call_id_ || n.ToTag() != local_tag_) return false;
  if (dialog_ && n.FromTag() != remote_tag_) return false;
  const std::string* ev = n.Header("Event");
  if (!ev) return false;
  auto mine = EventOf(event_);
  auto theirs = EventOf(*ev);
  return vanstack::SipEqualsNoCase(mine.first, theirs.first) && mine.second == theirs.second;
}

void SubscribeService::OnNotify(const SipMessage& n) {
  LearnDialog(n, true);
  if (const std::string* st = n.Header("Subscription-State")) {
    std::string_view v = vanstack::TrimSipWhitespace(*st);
    if (vanstack::SipEqualsNoCase(v.substr(0, std::min<size_t>(v.size(), 10)), "terminated")) {
      StopReSubscribeTimer();
      terminated_ = true;
      // Later NOTIFYs of this dialog get 481.
      if (SipStack* s = SipStack::Existing()) s->RemoveSubscription(this);
    }
  }
}

void SubscribeService::ArmRefresh(unsigned granted) {
  if (granted == 0) return;
  unsigned at = granted - std::min(granted / 2, 600u);
  if (!refresh_timer_) refresh_timer_ = std::make_unique<vanstack::SipTimer>([this] { Refresh(); });
  refresh_timer_->Start(at * 1000u);
}

void SubscribeService::Refresh() {
  if (!dialog_ || terminated_) return;
  std::shared_ptr<SipMessage> req =
      NewRequest("SUBSCRIBE", remote_target_, remote_uri_ + ";tag=" + remote_tag_, local_uri_ + ";tag=" + local_tag_,
                 call_id_, NextCSeq(), route_);
  if (!req) return;
  req->headers().Set("Event", event_);
  req->headers().Set("Expires", expires_);
  bool sent = SendPrepared(req, [this](std::shared_ptr<SipMessage> r, int status) {
    OnFinal(r ? r : LocalAnswer(*last_sent(), status), status, false, true, false);
  });
  if (!sent) OnFinal(LocalAnswer(*req, 503), 503, false, true, false);
}

void SubscribeService::StopReSubscribeTimer() {
  if (refresh_timer_) refresh_timer_->Stop();
}

void SubscribeService::Close(int) {
  StopReSubscribeTimer();
  refresh_timer_.reset();
  if (SipStack* s = SipStack::Existing()) s->RemoveSubscription(this);
  DetachAll();
  DiscardBuilding();
  BumpGeneration();
  dialog_ = false;
  terminated_ = true;
}
