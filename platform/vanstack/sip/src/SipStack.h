// The per-task SIP core: settings, the transport, the transaction layer,
// the opened request processors, the subscriptions awaiting NOTIFYs, the
// out-of-dialog request handlers it owns, and the queue that defers every
// listener callback. Created on first use on the task and kept in the
// task's registry, which deletes it when the task ends. Task thread only.
#ifndef VANSTACK_SIP_STACK_H
#define VANSTACK_SIP_STACK_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "SipCoreUtil.h"
#include "SipMessage.h"
#include "SipTransaction.h"
#include "SipTransportLayer.h"
#include "ZuSingletonBaseClass.h"

class RequestProcessor;
class RequestHandler;
class SubscribeService;

namespace vanstack {

class SipDialogLayer;


class SipStack : public ZuSingletonBaseClass, public SipTransportLayer::Handler, public SipSender {
 public:
  // The task's core, created (and its sockets opened) on first use; NULL
  // off the task.
  static SipStack* Get();
  // The task's core when it exists; never creates one.
  static SipStack* Existing();

  ~SipStack() override;

  const SipSettings& settings() const { return settings_; }
  SipTransactionLayer& transactions() { return txns_; }
  SipTransportLayer& transport() { return transport_; }
  // INVITE dialogs: routing of in-dialog requests, ACKs and CANCELs.
  SipDialogLayer& dialogs() { return *dialogs_; }
  bool transport_up() const { return transport_.is_open(); }

  // Queues fn on the task after everything already queued there. fn runs
  // only while this core exists.
  void Post(std::function<void()> fn);

  // Processors, in the order their strings were opened.
  void AddProcessor(RequestProcessor* p);
  void RemoveProcessor(RequestProcessor* p);
  uint64_t NextOpenOrder() { return ++open_order_; }
  // The processor an out-of-dialog request goes to, or NULL (488): a method
  // processor, else the first-opened tag match, else a fallback of the method.
  RequestProcessor* MatchProcessor(const SipMessage& request) const;

  void AddSubscription(SubscribeService* s) { subscriptions_.insert(s); }
  void RemoveSubscription(SubscribeService* s) { subscriptions_.erase(s); }

  // Our host and port as written in Via and Contact ("[::1]:5060").
  std::string LocalHostPort() const;
  // The Contact of this UA for a user part.
  std::string ContactFor(const std::string& user, SipTransport transport) const;
  std::string NewCallId() const;
  // The route of new out-of-dialog requests: the outbound proxy, then the
  // Service-Route of the registration; empty in direct mode.
  std::string PreloadedRoute() const;
  // The outbound proxy alone (what REGISTER carries), empty in direct mode.
  std::string ProxyRoute() const;
  // The Service-Route entries of the last 2xx to REGISTER (RFC 3608); an
  // empty list when not registered.
  void SetServiceRoute(std::vector<std::string> route) { service_route_ = std::move(route); }

  // Told (synchronously, from the transport) of every lost TCP connection;
  // key names the observer for RemoveConnectionObserver.
  void AddConnectionObserver(const void* key, std::function<void(uint64_t conn)> fn);
  void RemoveConnectionObserver(const void* key);

  // Sends a request built by a component: fixes the Via for the chosen
  // transport and starts a client transaction toward the next hop (the
  // proxy, or in direct mode the Request-URI's host). 0 when it could not
  // be sent.
  uint64_t SendRequest(std::shared_ptr<SipMessage> request, SipTransactionLayer::ClientCallbacks cb);
  // Sends a request outside any transaction (the ACK for a 2xx) toward the
  // same next hop. False when it could not leave.
  bool SendStateless(std::shared_ptr<SipMessage> request);

  // The receive path: parse, validate, trusted source, transaction and
  // dialog matching, processor matching.
  void Receive(std::string_view bytes, const SipPeer& from);

  // Handlers of out-of-dialog requests, owned here: destroyed when the
  // delivering callback returns; NOTIFY handlers of a subscription, once
  // released, 64*T1 later.
  void ReleaseHandler(RequestHandler* h);
  size_t handler_count() const { return handlers_.size(); }

  // Trusted-source rule: with a registrar or outbound proxy, only its
  // addresses may send requests.
  bool Trusted(const SipAddr& addr) const;

  // SipTransportLayer::Handler
  void OnReceive(std::string_view bytes, const SipPeer& from) override;
  void OnConnectionLost(uint64_t conn) override;
  bool AcceptPeer(const SipAddr& addr) override;
  void OnUnreachable(const SipAddr& addr) override;
  bool KeepIdle(const SipAddr& peer, bool dialog) override;
  // SipSender
  bool SendBytes(std::string_view bytes, const SipPeer& to, uint64_t* used_conn) override;

  // Answers a request outside any transaction (validation failures).
  void RespondStateless(const SipMessage& request, const SipPeer& from, int status, const std::string& reason,
                        const std::string& unsupported = {});
  // A response to request with the copied headers of RFC 3261 8.2.6.
  static std::unique_ptr<SipMessage> MakeResponse(const SipMessage& request, int status, const std::string& reason,
                                                  const std::string& to_tag);

 private:
  SipStack();
  static void Pump(void* generation);
  void HandleRequest(std::shared_ptr<SipMessage> m, const SipPeer& from);
  void AnswerInServer(uint64_t txn, const SipMessage& request, int status);
  // 503 with Retry-After, sent without a transaction.
  void RefuseOverload(const SipMessage& request, const SipPeer& from);
  // Marks a TCP connection that carries INVITE or in-dialog traffic.
  void NoteDialogTraffic(const SipMessage& m, const SipPeer& from);
  void DeliverOutOfDialog(std::shared_ptr<SipMessage> m, const SipPeer& from, uint64_t txn, RequestProcessor* p);
  bool RouteNotify(std::shared_ptr<SipMessage> m, const SipPeer& from);
  std::optional<SipPeer> NextHop(const SipMessage& request, bool* tcp);

  SipSettings settings_;
  SipTransportLayer transport_;
  SipTransactionLayer txns_;
  std::vector<SipAddr> trusted_;
  std::vector<std::string> service_route_;
  std::map<const void*, std::function<void(uint64_t)>> connection_observers_;
  uint64_t serial_;
  std::deque<std::function<void()>> queue_;
  uint64_t open_order_ = 0;
  std::vector<RequestProcessor*> processors_;
  std::set<SubscribeService*> subscriptions_;
  struct Owned;
  std::map<RequestHandler*, std::unique_ptr<Owned>> handlers_;
  std::unique_ptr<SipDialogLayer> dialogs_;
};

}  // namespace vanstack

#endif
