// The UAS side of one received request. The framework creates and owns it:
// an out-of-dialog handler serves until the callback that delivered it
// returns; the framework then answers 500 if no final response was sent,
// releases it and destroys it 64*T1 later (reads keep answering from its
// last message until then; writes are refused). Task thread only.
#ifndef VANSTACK_REQUEST_HANDLER_H
#define VANSTACK_REQUEST_HANDLER_H

#include <cstdint>
#include <memory>
#include <string>

#include "CommonComponentsBase.h"
#include "SipMessage.h"

class RequestHandler : public CommonComponentsBase {
 public:
  ~RequestHandler() override;
  int GetObjectType() override { return ZU_OBJ_REQUEST_HANDLER; }

  // 0 = a response to the current request is under construction. Refused
  // for an ACK, a code outside 100..699, and when every request has its
  // final response.
  int InitResponse(int code);
  // 1 = sent.
  int ZuSendMessage();
  // The library is done with the current request; one never answered gets
  // 500 (480 for an INVITE). Calling it again is harmless.
  void Close();

  // For the framework.
  RequestHandler(RequestProcessor* processor, std::shared_ptr<vanstack::SipMessage> request, uint64_t transaction,
                 vanstack::SipTransport transport);
  bool final_sent() const { return final_sent_; }
  // Answers status when no final response was sent (safety net), then
  // refuses writes from now on.
  void Finish(int status);
  const vanstack::SipMessage& request() const { return *request_; }

 protected:
  const vanstack::SipMessage* CurrentRequest() const override;

 private:
  bool SendResponse(std::shared_ptr<vanstack::SipMessage> response);

  std::shared_ptr<vanstack::SipMessage> request_;
  uint64_t transaction_ = 0;
  std::string local_tag_;
  bool final_sent_ = false;
  bool closed_ = false;
  bool released_ = false;
};

#endif
