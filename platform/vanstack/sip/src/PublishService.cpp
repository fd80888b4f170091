#include "PublishService.h"

#include <memory>

#include "SipCoreUtil.h"
#include "SipHeaderList.h"
#include "SipMessage.h"

using vanstack::SipMessage;

PublishService::PublishService(RequestProcessor* processor) : CommonComponentsBase(processor) {}

PublishService::~PublishService() = default;

void PublishService::ContinueSeries() {
  SipMessage* b = building();
  if (!b) return;
  if (call_id_.empty()) {
    call_id_ = *b->Header("Call-ID");
    from_ = *b->Header("From");
    return;
  }
  b->headers().Set("Call-ID", call_id_);
  b->headers().Set("From", from_);
}

int PublishService::PublishEx() {
  if (!is_open()) return 1;
  if (!BeginRequest("PUBLISH")) return 2;
  ContinueSeries();
  return 0;
}

int PublishService::PublishExSend(const char* contentType, const char* body, const char*) {
  if (!building() || !building()->IsRequest()) return 1;
  if (body != nullptr && *body != '\0') {
    if (contentType != nullptr && SetHeader("Content-Type", contentType) != 0) return 1;
    if (SetBody(body) != 0) return 1;
  }
  return Send(Kind::kPublish);
}

int PublishService::UnPublishEx() {
  if (!is_open()) return 1;
  if (!BeginFollowUp(false)) return 2;
  SetHeader("Expires", "0");
  if (!etag_.empty()) SetHeader("SIP-If-Match", etag_.c_str());
  return 0;
}

bool PublishService::BeginFollowUp(bool keepExpires) {
  std::shared_ptr<SipMessage> last = last_sent();
  if (!BeginRequest("PUBLISH")) return false;
  ContinueSeries();
  // A removal or a refresh names the same event package as the publication.
  if (last && last->Header("Event")) SetHeader("Event", last->Header("Event")->c_str());
  if (keepExpires && last && last->Header("Expires")) SetHeader("Expires", last->Header("Expires")->c_str());
  return true;
}

int PublishService::UnPublishExSend() { return SendWithoutBody(Kind::kUnpublish); }

int PublishService::RefreshEx() {
  if (!is_open() || etag_.empty()) return 1;
  if (!BeginFollowUp(true)) return 2;
  SetHeader("SIP-If-Match", etag_.c_str());
  return 0;
}

int PublishService::RefreshExSend() { return SendWithoutBody(Kind::kRefresh); }

int PublishService::SendWithoutBody(Kind kind) {
  if (!building() || !building()->IsRequest()) return 1;
  SetBody("");
  RemoveHeader("Content-Type");
  return Send(kind);
}

int PublishService::Send(Kind kind) {
  struct State {
    bool retried = false;
    std::shared_ptr<SipMessage> request;
  };
  if (!building()->body().empty() && !building()->Header("Content-Type")) return 1;
  auto st = std::make_shared<State>();
  // The outcome may re-send once after a 423, so it refers to itself.
  auto outcome = std::make_shared<Outcome>();
  std::weak_ptr<Outcome> weak_outcome = outcome;
  *outcome = [this, st, kind, weak_outcome](std::shared_ptr<SipMessage> r, int status) {
    if (r && status == 423 && !st->retried) {
      const std::string* min = r->Header("Min-Expires");
      std::shared_ptr<SipMessage> again = min ? CopyForResend(*st->request) : nullptr;
      if (again) {
        again->headers().Set("Expires", vanstack::TrimSipWhitespace(*min));
        st->retried = true;
        st->request = again;
        auto self = weak_outcome.lock();
        if (self && SendPrepared(again, *self)) return;
        status = 503;
        r = nullptr;
      }
    }
    if (r && status >= 200 && status < 300) {
      if (const std::string* tag = r->Header("SIP-ETag")) etag_ = std::string(vanstack::TrimSipWhitespace(*tag));
    }
    zuErrorCodes code;
    if (kind == Kind::kUnpublish) {
      code = (status >= 200 && status < 300) ? CC_UNPUBLISH_SUCCESS : CC_UNPUBLISH_FAILURE;
    } else if (kind == Kind::kRefresh) {
      code = (status >= 200 && status < 300) ? CC_REPUBLISH_SUCCESS : CC_REPUBLISH_FAILURE;
    } else if (status >= 200 && status < 300) {
      code = CC_PUBLISH_SUCCESS;
    } else if (!r && status == 408) {
      code = CC_PUBLISH_TIMEOUT;
    } else if (!r) {
      code = CC_PUBLISH_TRANSPORT_FAILURE;
    } else {
      code = CC_PUBLISH_FAILURE;
    }
    QueueResponse(code, r ? r : LocalAnswer(*st->request, status));
  };
  // The outcome keeps itself alive through the transaction's copy of it.
  Outcome first = [outcome](std::shared_ptr<SipMessage> r, int status) { (*outcome)(std::move(r), status); };
  st->request = TakeBuilding();
  if (!SendPrepared(st->request, std::move(first))) return 1;
  return 0;
}

void PublishService::Close() {
  DetachAll();
  DiscardBuilding();
  BumpGeneration();
}
