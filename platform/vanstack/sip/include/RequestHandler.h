// The UAS side of one received request. The framework creates and owns it:
// an out-of-dialog handler serves until the callback that delivered it
// returns; the framework then answers 500 if no final response was sent
// and destroys it. A dialog's handler, once released, is destroyed 64*T1
// later (reads keep answering from its last message until then; writes are
// refused). Task thread only.
#ifndef VANSTACK_REQUEST_HANDLER_H
#define VANSTACK_REQUEST_HANDLER_H

#include <cstdint>
#include <memory>
#include <string>

#include "CommonComponentsBase.h"
#include "RequestProcessor.h"
#include "SipMessage.h"

class RequestHandler : public CommonComponentsBase {
 public:
  ~RequestHandler() override;
  int GetObjectType() override { return ZU_OBJ_REQUEST_HANDLER; }

  // 0 = a response to the current request is under construction. Refused
  // for an ACK, a code outside 100..699, and when every request has its
  // final response.
  virtual int InitResponse(int code);
  // 1 = sent.
  virtual int ZuSendMessage();
  // The library is done with the current request; one never answered gets
  // 500 (480 for an INVITE). Calling it again is harmless.
  virtual void Close();

  // INVITE dialogs only (the handler given with session event 7); an
  // out-of-dialog handler refuses them. BYE: 2xx raises 22, a failure 15.
  virtual int InitByeMessage() { return 1; }
  virtual int SendByeMessage() { return 1; }
  // "MESSAGE" only; 0 = ready / sent. 2xx raises 19, a failure 15.
  virtual int GenericMessageEx(const char*) { return 1; }
  virtual int GenericMessageExSend(const char*, unsigned) { return 1; }
  // REFER with Refer-To; 0 = ready / sent. A failure raises 15.
  virtual int ReferEx(const char*) { return 1; }
  virtual int ReferExSend(const char*, unsigned) { return 1; }
  // The dialog's session-timer record, or NULL.
  virtual zuSessionTimerConfigParams* GetSessionTimerConfigParams() { return nullptr; }
  // Re-arms the dialog's session timer with the record; 1 = applied.
  virtual int EnableSessionTimer(zuSessionTimerConfigParams*) { return 0; }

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
