#include "RequestHandler.h"

#include "SipCoreUtil.h"
#include "SipMessage.h"
#include "SipStack.h"

using vanstack::SipMessage;
using vanstack::SipStack;

RequestHandler::RequestHandler(RequestProcessor* processor, std::shared_ptr<SipMessage> request,
                               uint64_t transaction, vanstack::SipTransport)
    : CommonComponentsBase(processor),
      request_(std::move(request)),
      transaction_(transaction),
      local_tag_(vanstack::SipRandomToken(8)) {}

RequestHandler::~RequestHandler() {
  if (SipStack* s = SipStack::Existing()) s->transactions().DetachServer(transaction_);
}

const SipMessage* RequestHandler::CurrentRequest() const {
  return (final_sent_ || closed_ || released_) ? nullptr : request_.get();
}

int RequestHandler::InitResponse(int code) {
  if (released_ || closed_ || final_sent_) return 1;
  if (request_->method() == "ACK" || code < 100 || code > 699) return 1;
  return BeginResponse(*request_, code, local_tag_) ? 0 : 1;
}

bool RequestHandler::SendResponse(std::shared_ptr<SipMessage> response) {
  SipStack* s = SipStack::Get();
  if (!s || !response) return false;
  if (!s->transactions().Respond(transaction_, response)) return false;
  if (response->status() >= 200) final_sent_ = true;
  return true;
}

int RequestHandler::ZuSendMessage() {
  SipMessage* b = building();
  if (released_ || final_sent_ || !b || b->IsRequest()) return 0;
  if (!b->body().empty() && !b->Header("Content-Type")) return 0;
  std::shared_ptr<SipMessage> r = TakeBuilding();
  return SendResponse(std::move(r)) ? 1 : 0;
}

void RequestHandler::Close() {
  if (closed_ || released_) return;
  if (!final_sent_) {
    // A request the library leaves unanswered still gets its answer.
    DiscardBuilding();
    int status = request_->method() == "INVITE" ? 480 : 500;
    if (request_->method() != "ACK" && BeginResponse(*request_, status, local_tag_)) SendResponse(TakeBuilding());
  }
  closed_ = true;
}

void RequestHandler::Finish(int status) {
  if (!released_ && !final_sent_ && request_->method() != "ACK") {
    DiscardBuilding();
    if (BeginResponse(*request_, status, local_tag_)) SendResponse(TakeBuilding());
  }
  DiscardBuilding();
  released_ = true;
}
