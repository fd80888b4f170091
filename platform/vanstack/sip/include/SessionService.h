// The UAC side of an INVITE dialog. Its events go to its own session
// listeners when it has any, else to those of its processor; responses to
// its transactions reach the library only as session events. The library
// sends the ACK for the 2xx (Ack, or Bye which acknowledges first). A
// CANCEL waits for a provisional response. Close and the destructor end
// the dialog on the wire: CANCEL while the INVITE is pending (ACK and BYE
// for a later 2xx), BYE for a confirmed dialog. Task thread only.
#ifndef VANSTACK_SESSION_SERVICE_H
#define VANSTACK_SESSION_SERVICE_H

#include <memory>
#include <vector>

#include "CommonComponentsBase.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"

namespace vanstack {
class SipUacDialog;
}

class SessionService : public CommonComponentsBase {
 public:
  explicit SessionService(RequestProcessor* processor);
  ~SessionService() override;
  int GetObjectType() override { return ZU_OBJ_SESSION_SERVICE; }

  void AddSipSessionListener(SipListener* listener);
  void RemoveSessionListener(SipListener* listener);

  // 0 = an INVITE is under construction (refused while a dialog of this
  // service is still going).
  int InviteEx();
  // 0 = sent. The body is the SDP (Content-Type application/sdp unless one
  // was set); the length text and the last argument are ignored.
  int InviteExSend(const char* sdp, const char* lengthText, int = 1);
  // 0 = sent with the multipart body that was built.
  int InviteExSend();
  int ReleaseMultipart();

  int Ack(const char* = nullptr);
  int Bye(const char* = nullptr);
  int Cancel();
  // 0 = a PRACK for the last 18x, which was reliable, is under construction.
  int PrackEx(const char* = nullptr, int = 0);
  int PrackExSend(const char* body = nullptr, unsigned length = 0, const char* contentType = nullptr, int = 0);
  int ReferEx(const char* referTo);
  int ReferExSend(const char* body, unsigned length);
  int GenericMessageEx(const char* method);
  int GenericMessageExSend(const char* body, unsigned length);
  // While session event 16 (an in-dialog MESSAGE from the peer) is
  // delivered: the handler of that MESSAGE, on which the listener answers
  // it (InitResponse, ZuSendMessage) and reads it. NULL at any other time.
  // The framework owns it; one left without a final response when the
  // listeners return is answered 488.
  RequestHandler* GetInDialogRequest() const;
  zuSessionTimerConfigParams* GetSessionTimerConfigParams();
  int EnableSessionTimer(zuSessionTimerConfigParams* params);
  void Close();

  // For the framework.
  std::vector<SipListener*> SessionListeners() const;
  bool HasSessionListener(const SipListener* l) const;

 private:
  std::shared_ptr<vanstack::SipUacDialog> dialog_;
  std::vector<SipListener*> listeners_;
  std::vector<std::weak_ptr<int>> lives_;  // parallel

  friend class vanstack::SipUacDialog;
};

#endif
