// SUBSCRIBE (RFC 6665) with its subscription dialog. NOTIFYs of the dialog
// (also before the 2xx) reach this service's own request listener with code
// 30. After a 2xx the framework refreshes at granted - min(granted/2, 600)
// seconds inside the dialog until stopped. Codes: 12/13 SUBSCRIBE, 14/15
// un-SUBSCRIBE. Task thread only.
#ifndef VANSTACK_SUBSCRIBE_SERVICE_H
#define VANSTACK_SUBSCRIBE_SERVICE_H

#include <memory>
#include <string>
#include <vector>

#include "CommonComponentsBase.h"

namespace vanstack {
class SipTimer;
}

class SubscribeService : public CommonComponentsBase {
 public:
  SubscribeService(RequestProcessor* processor, void* = nullptr);
  ~SubscribeService() override;
  int GetObjectType() override { return ZU_OBJ_SUBSCRIBE_SERVICE; }

  int SubscribeEx(const char* uri, const char* event);  // 0 = ready; 1 or 2 = failure
  // 0 = the library answers NOTIFYs itself; 1 = the framework answers 200.
  void SetSendFinalResponse(int on) { auto_answer_ = on != 0; }
  int SubscribeExSend();
  int UnSubscribeEx(const char* uri, const char* event);
  int UnSubscribeExSend();
  void StopReSubscribeTimer();
  // Stops the refresh, ends the dialog locally; no further callbacks.
  void Close(int = 0);

  // For the framework: NOTIFY matching (Call-ID, our tag, Event).
  bool MatchesNotify(const vanstack::SipMessage& notify) const;
  // A NOTIFY of this subscription arrived (before delivery).
  void OnNotify(const vanstack::SipMessage& notify);
  bool auto_answer() const { return auto_answer_; }
  RequestListener* notify_listener() const { return own_request_listener(); }
  std::weak_ptr<int> notify_listener_life() const { return own_request_listener_life(); }

 private:
  int Begin(const char* uri, const char* event, bool unsubscribe);
  int Send(bool unsubscribe, bool refresh);
  void OnFinal(std::shared_ptr<vanstack::SipMessage> r, int status, bool unsubscribe, bool refresh, bool retried);
  void LearnDialog(const vanstack::SipMessage& m, bool from_notify);
  void ArmRefresh(unsigned granted);
  void Refresh();

  bool auto_answer_ = false;
  std::string event_;         // as given
  std::string expires_;       // Expires asked for
  std::string call_id_, local_tag_, remote_tag_, remote_target_, local_uri_, remote_uri_;
  std::vector<std::string> route_;
  bool dialog_ = false;       // remote tag known
  bool terminated_ = false;
  std::unique_ptr<vanstack::SipTimer> refresh_timer_;
};

#endif
