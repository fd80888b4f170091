#include "SessionService.h"

#include <algorithm>

#include "SipDialog.h"
#include "SipMessage.h"

using vanstack::SipUacDialog;

SessionService::SessionService(RequestProcessor* processor)
    : CommonComponentsBase(processor), dialog_(std::make_shared<SipUacDialog>(this)) {}

SessionService::~SessionService() {
  // CANCEL or BYE as Close does; nothing is raised any more.
  dialog_->Detach();
}

void SessionService::AddSipSessionListener(SipListener* listener) {
  if (!listener || std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
  listeners_.push_back(listener);
  lives_.push_back(listener->ListenerLife());
}

void SessionService::RemoveSessionListener(SipListener* listener) {
  for (size_t i = 0; i < listeners_.size();) {
    if (listeners_[i] == listener) {
      listeners_.erase(listeners_.begin() + static_cast<std::ptrdiff_t>(i));
      lives_.erase(lives_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

std::vector<SipListener*> SessionService::SessionListeners() const {
  std::vector<SipListener*> out;
  for (size_t i = 0; i < listeners_.size(); ++i) {
    if (!lives_[i].expired()) out.push_back(listeners_[i]);
  }
  return out;
}

bool SessionService::HasSessionListener(const SipListener* l) const {
  for (size_t i = 0; i < listeners_.size(); ++i) {
    if (listeners_[i] == l && !lives_[i].expired()) return true;
  }
  return false;
}

int SessionService::InviteEx() {
  if (!dialog_->Idle()) {
    if (!dialog_->over()) return 1;
    // The finished dialog keeps its own state until its clean-up is out.
    dialog_ = std::make_shared<SipUacDialog>(this);
  }
  if (!BeginRequest("INVITE")) return 1;
  auto& h = building()->headers();
  h.Add("Supported", "100rel, timer");
  h.Add("Allow", "INVITE, ACK, CANCEL, BYE, PRACK, UPDATE, MESSAGE, REFER, NOTIFY, OPTIONS");
  const zuSessionTimerConfigParams* st = dialog_->timer_params();
  if (st->enabled && st->sessionExpires) {
    std::string se = std::to_string(st->sessionExpires);
    if (st->refresher == 0) se += ";refresher=uac";
    else if (st->refresher == 1) se += ";refresher=uas";
    h.Add("Session-Expires", se);
    if (st->minSE) h.Add("Min-SE", std::to_string(st->minSE));
  }
  return 0;
}

int SessionService::InviteExSend(const char* sdp, const char*, int) {
  vanstack::SipMessage* b = building();
  if (!b || !b->IsRequest() || b->method() != "INVITE") return 1;
  if (sdp) {
    b->SetBody(sdp);
    if (!b->Header("Content-Type")) b->headers().Set("Content-Type", "application/sdp");
  }
  return dialog_->SendInvite();
}

int SessionService::InviteExSend() { return dialog_->SendInvite(); }

int SessionService::ReleaseMultipart() {
  dialog_->ReleaseMultipart();
  return 1;
}

RequestHandler* SessionService::GetInDialogRequest() const { return dialog_->side_request(); }

int SessionService::Ack(const char*) { return dialog_->Ack(); }
int SessionService::Bye(const char*) { return dialog_->Bye(); }
int SessionService::Cancel() { return dialog_->Cancel(); }
int SessionService::PrackEx(const char*, int) { return dialog_->PrackEx(); }
int SessionService::PrackExSend(const char* body, unsigned length, const char* contentType, int) {
  return dialog_->PrackExSend(body, length, contentType);
}
int SessionService::ReferEx(const char* referTo) { return dialog_->BeginRefer(referTo); }
int SessionService::ReferExSend(const char* body, unsigned length) { return dialog_->SendRefer(body, length); }
int SessionService::GenericMessageEx(const char* method) { return dialog_->BeginMessage(method); }
int SessionService::GenericMessageExSend(const char* body, unsigned length) {
  return dialog_->SendMessage(body, length);
}
zuSessionTimerConfigParams* SessionService::GetSessionTimerConfigParams() { return dialog_->timer_params(); }
int SessionService::EnableSessionTimer(zuSessionTimerConfigParams* params) { return dialog_->EnableTimer(params); }
void SessionService::Close() { dialog_->Close(); }
