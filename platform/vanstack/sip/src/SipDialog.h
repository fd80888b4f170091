// INVITE dialogs (RFC 3261 sections 12 to 14) with reliable provisional
// responses (RFC 3262), the session timer (RFC 4028) and REFER (RFC 3515).
//
// A dialog's state lives in a SipInviteDialog held by its component: a
// SessionService on the UAC side, a SipInviteHandler (the RequestHandler
// given with session event 7) on the UAS side. The state outlives the
// component while its transactions run, so that a 2xx arriving after the
// component was destroyed still gets its ACK and BYE; it then raises
// nothing. The SipDialogLayer routes in-dialog requests, ACKs and CANCELs
// to the dialogs by Call-ID and both tags, and owns the UAS handlers.
// Task thread only.
#ifndef VANSTACK_SIP_DIALOG_H
#define VANSTACK_SIP_DIALOG_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SipMessage.h"
#include "SipTransaction.h"
#include "SipTransportLayer.h"

class SessionService;

namespace vanstack {

class SipInviteHandler;

// Session-timer values carried by Session-Expires ("1800;refresher=uac").
struct SipSessionExpires {
  uint32_t seconds = 0;
  std::string refresher;  // "uac", "uas" or empty
};
std::optional<SipSessionExpires> ParseSessionExpires(const std::string* value);
// A header's delta-seconds value (Min-SE), bounded; nothing when malformed.
std::optional<uint32_t> ParseDeltaSeconds(const std::string* value);
// Whether a list header (Require, Supported, Allow) names the option.
bool SipListHas(const SipMessage& m, const char* header, const char* option);

class SipInviteDialog : public std::enable_shared_from_this<SipInviteDialog> {
 public:
  enum class Kind { kBye, kMessage, kRefer, kPrack, kRefresh };

  SipInviteDialog(CommonComponentsBase* component, bool uac);
  virtual ~SipInviteDialog();
  SipInviteDialog(const SipInviteDialog&) = delete;
  SipInviteDialog& operator=(const SipInviteDialog&) = delete;

  // The component is being destroyed: nothing is raised any more, timers
  // stop, the dialog leaves the routing table.
  virtual void Detach();

  // Routed by the layer: a request inside the dialog (its server
  // transaction exists), and an ACK for a 2xx.
  void OnRequest(std::shared_ptr<SipMessage> m, const SipPeer& from, uint64_t txn);
  virtual void OnAck(std::shared_ptr<SipMessage> ack);

  // Library operations shared by both sides (0 = done, as the API says).
  int BeginBye();
  int SendBye();
  int BeginMessage(const char* method);
  int SendMessage(const char* body, unsigned length);
  int BeginRefer(const char* refer_to);
  int SendRefer(const char* body, unsigned length);
  zuSessionTimerConfigParams* timer_params() { return &params_; }
  int EnableTimer(const zuSessionTimerConfigParams* params);
  void ReleaseMultipart();

  bool over() const { return over_; }
  bool uac() const { return uac_; }
  const std::string& call_id() const { return call_id_; }

 protected:
  CommonComponentsBase* component() const;
  RequestProcessor* processor() const;
  // The component's message-state operations (the base class grants this
  // class access to them).
  void SetDelivered(std::shared_ptr<SipMessage> m);
  static void SetDeliveredOn(CommonComponentsBase* c, std::shared_ptr<SipMessage> m);
  SipMessage* Building() const;
  std::shared_ptr<SipMessage> BuildingPtr() const;
  std::string PublicIdentityOf(const CommonComponentsBase* c) const;
  std::shared_ptr<SipMessage> TakeBuilding();
  void DiscardBuilding();
  bool BeginResponseOn(const SipMessage& request, int code);
  void NoteSent(std::shared_ptr<SipMessage> request);
  std::shared_ptr<SipMessage> LocalAnswer(const SipMessage& request, int status);

  // Queues session event ev for the dialog's listeners with msg as the
  // delivered message. before runs right before the listeners are called,
  // after once they have returned (both only while the dialog state
  // exists; they check the component themselves).
  void Raise(int ev, std::shared_ptr<SipMessage> msg, std::function<void()> after = {},
             std::function<void()> before = {});
  // The dialog is over: raises 6, and the clean-up event once the callback
  // of 6 has returned. Only the first call counts.
  void EndDialog(std::shared_ptr<SipMessage> msg);
  virtual int CleanupEvent() const = 0;
  virtual void OnCleanupDelivered() {}
  // The listeners an event goes to, at delivery time.
  virtual std::vector<SipListener*> Listeners() const;
  virtual bool StillListening(const SipListener* l) const;

  // Dialog identity and routing.
  void Register();
  void Unregister();
  std::shared_ptr<SipMessage> NewInDialog(const char* method);
  // Starts a library-built request in the dialog as the component's
  // message under construction.
  bool BeginInDialog(const char* method);
  // Sends a request of the dialog in a client transaction and maps its
  // outcome to events by kind.
  // answered counts the challenges its earlier forms were answered for.
  bool SendInDialog(std::shared_ptr<SipMessage> req, Kind kind, int answered = 0);
  // A copy of a request of this dialog to send again: a new branch and the
  // next CSeq.
  std::shared_ptr<SipMessage> CopyToResend(const SipMessage& req);
  // The component's credentials for a challenge (CommonComponentsBase::Authorize).
  bool AuthorizeAgain(const SipMessage& challenge, SipMessage& again, int answered) const;
  void OnInDialogOutcome(std::shared_ptr<SipMessage> req, Kind kind, std::shared_ptr<SipMessage> resp, int status);
  // ACK for a 2xx to an INVITE of this dialog (initial or re-INVITE).
  std::shared_ptr<SipMessage> MakeAck2xx(const SipMessage& invite, const SipMessage& ok);
  void Answer(uint64_t txn, const SipMessage& req, int code, const std::function<void(SipMessage&)>& fill = {});
  // Side-specific handling of a request; true when handled.
  virtual bool OnSideRequest(std::shared_ptr<SipMessage> m, uint64_t txn) = 0;
  virtual void OnByeReceived(std::shared_ptr<SipMessage> m) { (void)m; }
  void OnReInvite(std::shared_ptr<SipMessage> m, const SipPeer& from, uint64_t txn);

  // Session timer.
  void NegotiateFromRequest(const SipMessage& req, bool initial);  // as the answerer of req
  void AddTimerHeaders(SipMessage& response);
  void NegotiateFromResponse(const SipMessage& resp);  // as the sender of the request
  void ArmSessionTimer();
  void StopSessionTimer();
  void OnSessionTimer();
  void SendRefresh(uint32_t min_se);
  virtual int TimeoutEvent() const = 0;
  bool timer_on() const { return params_.enabled != 0; }

  std::weak_ptr<int> comp_life_;
  CommonComponentsBase* comp_ = nullptr;
  std::weak_ptr<int> proc_life_;
  RequestProcessor* proc_ = nullptr;
  bool uac_;

  std::string call_id_, local_tag_, remote_tag_;
  std::string local_uri_, remote_uri_;  // From and To of our requests
  std::string remote_target_;
  std::string contact_, ppi_;  // ours, for requests and 2xx
  std::vector<std::string> route_set_;
  uint32_t local_cseq_ = 0;
  uint32_t remote_cseq_ = 0;
  bool remote_cseq_set_ = false;
  std::string registered_key_;
  bool confirmed_ = false;
  bool over_ = false;
  bool ended_ = false;
  bool silent_ = false;  // nobody kept the dialog: nothing is raised
  int refresh_422_ = 0;
  bool bye_sent_ = false;
  bool bye_received_ = false;
  bool refer_sent_ = false;
  std::string local_sdp_;
  bool peer_allows_update_ = false;
  bool peer_supports_timer_ = false;

  zuSessionTimerConfigParams params_{};
  uint32_t interval_ = 0;
  bool we_refresh_ = false;
  bool expired_ = false;
  std::unique_ptr<SipTimer> session_timer_;

  // 2xx to re-INVITEs from the peer, retransmitted until their ACK.
  struct OkRetransmit;
  std::map<uint32_t, std::shared_ptr<OkRetransmit>> oks_;
  void StartOkRetransmit(uint32_t cseq, const SipMessage& ok, const SipPeer& to, std::function<void()> on_timeout);
  bool StopOkRetransmit(uint32_t cseq);
};

// The UAC dialog of a SessionService.
class SipUacDialog : public SipInviteDialog {
 public:
  explicit SipUacDialog(SessionService* service);
  void Detach() override;

  bool Idle() const { return !invite_; }
  int SendInvite();  // the message under construction
  int Ack();
  int Bye();
  int Cancel();
  int PrackEx();
  int PrackExSend(const char* body, unsigned length, const char* content_type);
  void Close();
  // The in-dialog MESSAGE whose event is being delivered, or NULL.
  RequestHandler* side_request() const { return side_request_.get(); }

 protected:
  int CleanupEvent() const override { return ZUE_SIP_SESSION_OUTGOING_GENERIC_CLEANUP_EV; }
  int TimeoutEvent() const override { return ZUE_SIP_SESSION_OUTGOING_TIMEOUT_EV; }
  std::vector<SipListener*> Listeners() const override;
  bool StillListening(const SipListener* l) const override;
  bool OnSideRequest(std::shared_ptr<SipMessage> m, uint64_t txn) override;

 private:
  bool StartInvite(std::shared_ptr<SipMessage> invite);
  void OnInviteResponse(std::shared_ptr<SipMessage> r);
  void OnInviteFailure(int status);
  void SendCancel();
  void AckAndBye(const SipMessage& ok, bool report);
  void TakeDialogFrom(const SipMessage& r);

  SessionService* service_;
  std::shared_ptr<SipMessage> invite_;
  bool provisional_ = false;
  bool final_ = false;
  bool accepted_ = false;
  bool acked_ = false;
  bool cancel_wanted_ = false;
  bool cancel_sent_ = false;
  bool closing_ = false;
  int retries_422_ = 0;
  int auth_answers_ = 0;  // challenges to the INVITE answered
  std::shared_ptr<SipMessage> ok_;   // the first 2xx
  std::shared_ptr<SipMessage> ack_;  // its ACK once sent
  // The last 18x when it was reliable; its RSeq.
  bool last_reliable_ = false;
  uint32_t last_rseq_ = 0;
  std::string last_rel_tag_;
  std::set<std::string> seen_rseq_;  // tag|rseq
  // The early dialogs of the INVITE by remote tag (forks each answer with
  // their own tag, target and route set); dropped at the first 2xx.
  struct Early {
    std::string remote_uri, target;
    std::vector<std::string> routes;
  };
  std::map<std::string, Early> early_;
  std::shared_ptr<RequestHandler> side_request_;
};

// The UAS dialog of a SipInviteHandler.
class SipUasDialog : public SipInviteDialog {
 public:
  SipUasDialog(SipInviteHandler* handler, std::shared_ptr<SipMessage> invite, const SipPeer& from, uint64_t txn);
  void Detach() override;

  // The pending-request stack: the INVITE, then PRACKs and MESSAGEs
  // delivered as events.
  const SipMessage* CurrentRequest() const;
  int InitResponse(int code);
  int SendResponse();
  void Close();
  // Framework answers to the INVITE (safety nets, CANCEL).
  void AnswerInvite(int code);
  bool invite_final() const { return pending_.front().final_sent; }
  // Whether a listener answered the INVITE or started an answer.
  bool Claimed() const;
  // Nobody kept the dialog: 488, and nothing is raised.
  void Abandon();
  // The transaction absorbed the ACK to our non-2xx final (or gave up).
  void End() { EndDialog(nullptr); }
  void OnCancel(std::shared_ptr<SipMessage> cancel);
  void OnAck(std::shared_ptr<SipMessage> ack) override;
  bool released() const { return released_; }
  void MarkReleased();
  bool CanRelease() const { return over_ && close_called_ && cleanup_done_; }
  bool close_called() const { return close_called_; }

 protected:
  int CleanupEvent() const override { return ZUE_SIP_SESSION_INCOMING_GENERIC_CLEANUP_EV; }
  int TimeoutEvent() const override { return ZUE_SIP_SESSION_INCOMING_TIMEOUT_EV; }
  void OnCleanupDelivered() override;
  bool OnSideRequest(std::shared_ptr<SipMessage> m, uint64_t txn) override;
  void OnByeReceived(std::shared_ptr<SipMessage> m) override;

 private:
  struct Pending {
    std::shared_ptr<SipMessage> req;
    uint64_t txn = 0;
    bool final_sent = false;
    bool closed = false;
    bool pushed = false;
  };
  Pending* Find(const SipMessage* m);
  bool SendOn(Pending& p, std::shared_ptr<SipMessage> r);
  bool SendInviteResponse(std::shared_ptr<SipMessage> r);
  void NetAfterDelivery(const SipMessage* m);
  void MaybeRelease();
  void OnOkTimeout();
  void OnReliableTimer();

  SipInviteHandler* handler_;
  SipPeer from_;
  std::vector<Pending> pending_;  // [0] is the INVITE
  const SipMessage* building_for_ = nullptr;
  bool require_100rel_ = false;
  uint32_t rseq_ = 0;
  bool rel_outstanding_ = false;
  std::shared_ptr<SipMessage> rel_response_;
  unsigned rel_interval_ = 0;
  unsigned rel_elapsed_ = 0;
  std::unique_ptr<SipTimer> rel_timer_;
  bool awaiting_ack_ = false;
  bool kept_ = false;
  bool close_called_ = false;
  bool cleanup_done_ = false;
  bool released_ = false;
  uint64_t invite_txn_;
};

// The RequestHandler of an incoming INVITE dialog.
class SipInviteHandler : public RequestHandler {
 public:
  SipInviteHandler(RequestProcessor* processor, std::shared_ptr<SipMessage> invite, const SipPeer& from,
                   uint64_t txn);
  ~SipInviteHandler() override;

  int InitResponse(int code) override;
  int ZuSendMessage() override;
  void Close() override;
  int InitByeMessage() override;
  int SendByeMessage() override;
  int GenericMessageEx(const char* method) override;
  int GenericMessageExSend(const char* body, unsigned length) override;
  int ReferEx(const char* refer_to) override;
  int ReferExSend(const char* body, unsigned length) override;
  zuSessionTimerConfigParams* GetSessionTimerConfigParams() override;
  int EnableSessionTimer(zuSessionTimerConfigParams* params) override;

  SipUasDialog& dialog() { return *dialog_; }
  std::shared_ptr<SipUasDialog> dialog_ptr() const { return dialog_; }
  // For the core.
  void Deliver(std::shared_ptr<SipMessage> m) { SetDelivered(std::move(m)); }

 protected:
  const SipMessage* CurrentRequest() const override;

 private:
  std::shared_ptr<SipUasDialog> dialog_;
  uint64_t invite_txn_;
};

class SipDialogLayer {
 public:
  SipDialogLayer();
  ~SipDialogLayer();
  SipDialogLayer(const SipDialogLayer&) = delete;
  SipDialogLayer& operator=(const SipDialogLayer&) = delete;

  static std::string Key(const std::string& call_id, const std::string& local_tag, const std::string& remote_tag);
  void Register(const std::string& key, std::weak_ptr<SipInviteDialog> d);
  void Unregister(const std::string& key, const SipInviteDialog* d);

  // A request with a To tag: true when a dialog took it.
  bool OnInDialogRequest(std::shared_ptr<SipMessage> m, const SipPeer& from);
  // An ACK that no transaction took (the ACK for a 2xx).
  void OnAck(std::shared_ptr<SipMessage> ack);
  // A CANCEL for the INVITE server transaction invite: true when that
  // INVITE belongs to a dialog (which then answers it).
  bool OnCancel(uint64_t invite, std::shared_ptr<SipMessage> cancel);
  // A new out-of-dialog INVITE matched to p; txn is its server transaction.
  void OnNewInvite(std::shared_ptr<SipMessage> m, const SipPeer& from, uint64_t txn, RequestProcessor* p);
  // The UAS handler's dialog is over, closed and cleaned up (or nobody
  // kept it): it is destroyed 64*T1 later.
  void Release(SipInviteHandler* h);
  size_t handler_count() const { return handlers_.size(); }
  size_t dialog_count() const { return dialogs_.size(); }
  void ForgetInvite(uint64_t txn) { invites_.erase(txn); }

 private:
  std::map<std::string, std::weak_ptr<SipInviteDialog>> dialogs_;
  std::map<uint64_t, std::weak_ptr<SipUasDialog>> invites_;
  struct Owned {
    std::unique_ptr<SipInviteHandler> handler;
    std::unique_ptr<SipTimer> reaper;
  };
  std::map<SipInviteHandler*, std::unique_ptr<Owned>> handlers_;
};

}  // namespace vanstack

#endif
