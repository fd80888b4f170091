#pragma once
// The conference-event subscription of a group chat (RFC 4575 over RFC
// 6665): one SUBSCRIBE dialog to the conference focus, its NOTIFYs answered
// and handed to the owning chat session. Both chat variants use it: the CPM
// session on its manager's request processor, the simple-IM session on the
// shared SIP service manager. Task-only.
#include <stdint.h>

#include <functional>

#include "EventListener.h"

class CommonComponentsBase;
class IMSConfigMgr;
class IMSSipSvcMgr;
class RequestHandler;
class RequestProcessor;
class SubscribeService;

// Kinds of the subscription event handed to the owner.
enum RCS_IM_SUBSCRIBE_EVENT_KIND : uint32_t {
  RCS_IM_SUBSCRIBE_NONE = 0,
  RCS_IM_SUBSCRIBE_SUCCESS = 1,          // 2xx to the SUBSCRIBE, or to the un-SUBSCRIBE
  RCS_IM_SUBSCRIBE_FAILURE = 3,          // the SUBSCRIBE failed
  RCS_IM_UNSUBSCRIBE_FAILURE = 4,        // the un-SUBSCRIBE failed
  RCS_IM_SUBSCRIBE_NOTIFY = 5,           // content: the conference-info document
  RCS_IM_SUBSCRINE_NOTIFY_TERMINATED = 6 // the focus ended the subscription
};

// What NotifySubscribtionEvent receives. content is valid only during the
// call (kind 5), NULL otherwise.
struct RcsImSubscribeEvent {
  uint32_t kind;
  char* content;
};

// What a chat session implements for its subscription.
class SubscribeServiceListener {
 public:
  virtual ~SubscribeServiceListener();
  virtual void NotifySubscribtionEvent(void* event) = 0;
  // Puts the owner's Accept-Contact on the SUBSCRIBE.
  virtual void SetAcceptContactHeader(CommonComponentsBase* component) = 0;
};

class RcsImSubcribeService : public RequestListener, public ResponseListener {
 public:
  static constexpr const char* kEvent = "conference";
  static constexpr const char* kAccept = "application/conference-info+xml";
  static constexpr const char* kExpires = "300";
  static constexpr unsigned kSetupUriSize = 300;
  // Largest NOTIFY body read; a larger one is answered and ignored.
  static constexpr unsigned kMaxBody = 1u << 20;

  explicit RcsImSubcribeService(SubscribeServiceListener* listener);
  // Detaches from the dialog and deletes it: nothing reaches the owner
  // afterwards. An un-SUBSCRIBE already sent still goes out.
  ~RcsImSubcribeService() override;
  RcsImSubcribeService(const RcsImSubcribeService&) = delete;
  RcsImSubcribeService& operator=(const RcsImSubcribeService&) = delete;

  // uri is the focus as its Contact gave it (kept by the owner, not
  // copied). 1 SUBSCRIBE sent; 0 failed (nothing went out). One
  // subscription per object: a second start fails.
  int StartSubscribeService(char* uri, RequestProcessor* processor, IMSConfigMgr* config);
  int StartSubscribeService(char* uri, IMSSipSvcMgr* sipSvcMgr, IMSConfigMgr* config);
  int SubscribeServiceInit(char* setupUri, IMSConfigMgr* config);
  // The un-SUBSCRIBE (Expires 0) of the dialog: 1 sent, 0 not (NULL uri,
  // no dialog, already sent, or the focus ended the subscription).
  int StopSubscribeService(const char* uri);
  // Sends nothing (kept for the owner's interface).
  void StopSubscribe() { StopSubscribeService(nullptr); }
  void SetAcceptContactHeader();

  // --- Platform ---
  void notifyRequest(RequestHandler* request, zuErrorCodes code) override;
  void notifyResponse(CommonComponentsBase* component, zuErrorCodes code) override;

  SubscribeService* Dialog() const { return m_pSubscribeComponent; }
  bool Unsubscribed() const { return m_bUnsubscribed; }

 private:
  int Start(char* uri, RequestProcessor* processor, IMSConfigMgr* config,
            const std::function<SubscribeService*()>& make);
  // Accept, Accept-Contact and Event of a SUBSCRIBE being built.
  void SetConferenceHeaders();
  void Notify(uint32_t kind, char* content);
  void ReleaseDialog();

  SubscribeService* m_pSubscribeComponent = nullptr;  // owned, tracked
  SubscribeServiceListener* m_pSubscribeListener = nullptr;
  char* m_pSubscribeUri = nullptr;  // the owner's text
  bool m_bUnsubscribed = false;
  bool m_bTerminated = false;  // a NOTIFY said "terminated"
};
