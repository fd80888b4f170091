#pragma once

// The SIP layer of presence: builds and sends the PUBLISH requests of the
// presence enabler (simple and rich PIDF, the removal of the publication),
// refreshes a granted publication before it lapses, and hands every answer
// to the enabler with the request id the enabler gave the request. The
// enabler decides what to send and when. Task-only; no locks.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "EventListener.h"
#include "IMSPresenceList.h"
#include "zu_settings.h"

class CommonComponentsBase;
class IMSConfigMgr;
class MafTimer;
class PublishService;
class RequestHandler;
class RequestProcessor;
class SingoConfig;
class SubscribeService;

// The kind of answer the layer hands to the enabler.
enum ENABLER_SIP_MSG_RESPONSE_CODE : uint32_t {
  eENABLER_PUBLISH_SUCCESS = 0,
  eENABLER_PUBLISH_FAILURE = 1,
  eENABLER_REPUBLISH_SUCCESS = 2,
  eENABLER_REPUBLISH_FAILURE = 3,
  eENABLER_UNPUBLISH_SUCCESS = 4,
  eENABLER_UNPUBLISH_FAILURE = 5,
  eENABLER_SUBSCRIBE_SUCCESS = 6,
  eENABLER_SUBSCRIBE_FAILURE = 7,
  eENABLER_UNSUBSCRIBE_SUCCESS = 8,
  eENABLER_UNSUBSCRIBE_FAILURE = 9,
  eENABLER_NOTIFY_RECEIVED = 10,
  eENABLER_INTERNAL_TIMEOUT = 11,
  eENABLER_NONE = 12,
};

// Where the layer's answers go (the presence enabler).
class IMSPresenceSipResponseHandler {
 public:
  virtual ~IMSPresenceSipResponseHandler() = default;
  // message: the component the answer was read from (valid during the
  // call); reason: the upper-cased reason phrase or NULL. Returns 1.
  virtual int imspSipResponseHandler(CommonComponentsBase* message, ENABLER_SIP_MSG_RESPONSE_CODE kind,
                                     unsigned short status, char* reason, unsigned int requestId) = 0;
};

class IMSPresenceServiceMgr : public ResponseListener, public RequestListener {
 public:
  // The refresh is sent at E - min(E / 2, kMaxRefreshLeadSeconds) seconds
  // after a publication was granted for E seconds.
  static constexpr unsigned kMaxRefreshLeadSeconds = 600;
  // Expiries are held in 64-bit milliseconds; seconds above this would not
  // fit a platform timer.
  static constexpr unsigned long long kMaxSeconds = 4294967ull;
  static constexpr unsigned kPortOffsetFirst = 10;
  static constexpr unsigned kPortOffsetLast = 60;
  static constexpr unsigned kMaxSimpleStatus = 15;

  // config may be NULL (no identity block is copied then).
  IMSPresenceServiceMgr(IMSPresenceSipResponseHandler* enabler, RequestProcessor* processor, IMSConfigMgr* config);
  ~IMSPresenceServiceMgr() override;
  IMSPresenceServiceMgr(const IMSPresenceServiceMgr&) = delete;
  IMSPresenceServiceMgr& operator=(const IMSPresenceServiceMgr&) = delete;

  // Results are 1 success, 0 failure unless said otherwise.
  int SvcMgrInit();
  // A PUBLISH with the simple PIDF of status ("open", "closed", or at most
  // 15 characters of other text); etag NULL or empty: an initial PUBLISH.
  int SvcMgrSimplePublish(const char* status, const char* etag, int expires, unsigned int requestId);
  // A PUBLISH with the rich PIDF document (NULL: no body).
  int SvcMgrRichPublish(const char* document, const char* etag, unsigned int expires, unsigned int requestId);
  int SvcMgrUnPublishUsingRequestID(unsigned int publishRequestId, unsigned int unpublishRequestId);
  // Closes and deletes the publication transaction; the next PUBLISH makes
  // a new one. Nothing is reported for what it still waited for.
  int SvcMgrClosePublishService(const char* reason);
  int SvcMgrSendNotifyResponse(RequestHandler* handler, unsigned short code);
  int IsTheNotifyTerminated(RequestHandler* handler);
  // Ends everything: a PUBLISH still unanswered is reported once, with
  // status 0, to the enabler still listening.
  void SvcMgrDeInit();
  // The enabler is going away: nothing more is delivered to it.
  void DetachEnabler() { m_pEnabler = nullptr; }

  // The set-up string first?sip:<home domain>?<password>?target as a new
  // heap text sized to fit (wipe and free it with FreeSetupString); NULL for
  // a missing argument or no memory.
  char* constructReqUri(const char* first, const char* target) const;
  static void FreeSetupString(char* text);
  // The local port of the next request: SIP port + 10 .. SIP port + 60.
  int getNewPort();
  // The simple PIDF body (heap text, NULL without memory); texts escaped.
  static char* BuildSimplePidf(const char* entity, const char* status);
  // A header's seconds: digits only, clamped to kMaxSeconds; -1 when missing,
  // empty, negative or not a number.
  static long long ParseSeconds(const char* value);

  // --- Subscriptions (IMSPresenceSubscribeSvc.cpp) ---
  // A SUBSCRIBE for one contact; an earlier subscription for the same
  // contact (the own identity excepted) is ended first.
  int SvcMgrSubscribeUser(const char* contact, const char* event, int expires, unsigned int requestId);
  // An RFC 5367 list SUBSCRIBE at listUri carrying the resource-lists
  // document.
  int SvcMgrSubscribeUserList(const char* listUri, const char* event, int expires, unsigned int requestId,
                              const char* document);
  // The removal of the subscription with that request id; 1 sent, 0 when
  // nothing was sent.
  int SvcMgrUnSubscribeUsingRequestID(unsigned int requestId, unsigned int unused);
  // Ends every subscription dialog; a SUBSCRIBE still unanswered is
  // reported once, with status 0, to the enabler still listening.
  void SvcMgrCleanSubscriberList();
  // Seconds added to a subscription's expiry before its dialog is dropped.
  unsigned SubscriptionMargin() const;
  const IMSSubscribeList& GetSubscribeList() const { return m_SubscribeList; }
  // The text between "<" and ">" of a To value; empty without both.
  static std::string copyUserIDFromToHeader(const char* to);

  // --- ResponseListener / RequestListener ---
  void notifyResponse(CommonComponentsBase* message, zuErrorCodes code) override;
  void notifyRequest(RequestHandler* handler, zuErrorCodes code) override;

  // --- Observation (tests, diagnostics) ---
  PublishService* GetPublishService() const { return m_pPublishService; }
  unsigned int GetPublishRequestId() const { return m_dwPublishReqId; }
  unsigned int GetUnpublishRequestId() const { return m_dwUnpublishReqId; }
  bool IsRefreshArmed() const;
  unsigned long long GetRefreshDelayMs() const { return m_ullRefreshDelayMs; }
  bool IsPublishOutstanding() const { return m_uOutstanding != 0; }

 private:
  static void RefreshTimerExpired(int module, unsigned timerId, void* self);
  void SendRefresh();
  void StopRefresh();
  void ArmRefresh(CommonComponentsBase* message);
  bool EnsurePublishService();
  void DeletePublishService();
  bool OpenPublish(const char* first, const char* target);
  void SetPublishHeaders(unsigned expires, const char* etag);
  // PublishExSend of the body; 1 sent (the request id is kept), 0 not.
  int SendPublish(const char* body, unsigned int requestId);
  void AddUserAgent();
  void AddUserAgentTo(CommonComponentsBase* component);
  // Subscriptions.
  SubscribeService* OpenSubscription(const char* target, const char* event);
  void DeleteSubscription(SubscribeService* dialog);
  void SetSubscriberFrom(SubscribeService* dialog);
  void AddVideoTagToContactHeader(CommonComponentsBase* component);
  bool GzipAllowed() const;
  void HandleSubscribeAnswer(CommonComponentsBase* message, zuErrorCodes code, unsigned short status);
  void HandleNotify(RequestHandler* handler);
  void Deliver(CommonComponentsBase* message, zuErrorCodes code, unsigned short status, unsigned int requestId);
  const char* PublicUserId() const;

  RequestProcessor* m_pRequestProcessor = nullptr;  // not owned
  int m_iLastPort = 0;
  SingoConfig* m_pSingoConfig = nullptr;
  IMSPresenceSipResponseHandler* m_pEnabler = nullptr;
  PublishService* m_pPublishService = nullptr;  // owned, tracked
  unsigned int m_dwPublishReqId = 0;
  unsigned int m_dwUnpublishReqId = 0;
  int32_t m_bPelmar = 0, m_bNorvane = 0, m_bZnt = 0;
  IMSConfigMgr* m_pConfigMgr = nullptr;  // not owned
  ZuStructAppConfigParams m_stAppConfigParams{};
  // Initial PUBLISHes sent and not yet answered, and whether a refresh is.
  unsigned m_uOutstanding = 0;
  bool m_bRefreshOutstanding = false;
  MafTimer* m_pRefreshTimer = nullptr;  // owned, tracked
  IMSSubscribeList m_SubscribeList;
  unsigned long long m_ullRefreshDelayMs = 0;
  // Ends with the layer: a delivery that deleted the layer is noticed.
  std::shared_ptr<int> m_life = std::make_shared<int>(0);
};
