#pragma once
// One simple-IM chat: a one-to-one chat with one remote party or a group
// chat through a conference factory, over one SIP INVITE dialog made on the
// shared SIP service manager and one MSRP channel. The simple-IM manager
// (RcsImSvcMgr) makes it for an outgoing chat or an incoming INVITE, keeps
// it in its session table and deletes it when the session posts that it has
// ended. Task-only: every call, SIP event and media event runs on the
// platform task.
//
// Chat states (m_eImState): 1 initial, 2 pending, 3 connected, 4 terminated
// (the base's TERMINATING and TERMINATED both give 4); they only move
// forward, and a session that reaches TERMINATED always ends.
#include <stdint.h>

#include <deque>
#include <string>

#include "IMSEvent.h"
#include "IMSEventBase.h"
#include "IMSRcsMediaMsrp.h"
#include "IMSSessionBase.h"
#include "KIMService.h"
#include "KRCSRecords.h"
#include "RcsChatConference.h"
#include "RcsImSessionListener.h"
#include "RcsImSubscribeService.h"
#include "RcsImXmlParserListener.h"
#include "SessionInputs.h"
#include "dmx_app_sdp.h"

class CPIMParser;
class IMSConfigMgr;
class IMSDevice;
class IMSSipSvcMgr;
class RcsImImdnParser;
class RcsImIsComposing;
class RcsImConferenceInfo;
class RcsImResourceListParser;
class SipSessionEvent;

// The posted event of a simple-IM session: {5, id, handle} to its manager,
// {6, id, pointer} to itself.
class RCSImSessionEvent : public IMSEvent {
 public:
  RCSImSessionEvent(uint32_t type, uint32_t id, void* param) : IMSEvent(type, id, param) {}
  ~RCSImSessionEvent() override;
};

// What the manager fills for an outgoing session. Nothing is owned: the
// manager keeps every block alive during HandleOutGoingSession.
struct ImSessionInputs : SessionInputs {
  char* m_pSetupUri;     // the platform's session-open string: never logged
  char* m_pDisplayName;  // the own display name, or NULL
  const KRCS_CONTENT_INFO* m_pFirstMessage;
};

class RcsImSession : public IMSSessionBase,
                     public IMSEventBase,
                     public SubscribeServiceListener,
                     public RcsImXmlParserListener,
                     public RcsMediaListener {
 public:
  static constexpr unsigned kTextSize = 300;    // URIs, ids
  static constexpr unsigned kIdMax = 255;       // longest identifier header taken
  static constexpr unsigned kContribIdMax = 14; // of a contribution id the host gives
  static constexpr unsigned kTextMax = 3583;    // longest text handed to the host
  static constexpr unsigned kGuardMs = 120000;  // the outgoing INVITE's guard timer
  static constexpr unsigned kHeldMax = 32;      // received texts held for a late listener
  static constexpr const char* kSipImTag = "+g.oma.sip-im";
  static constexpr const char* kUserAgent = "IM-client/OMA1.0";
  static constexpr const char* kServer = "IM-serv/OMA1.0";

  explicit RcsImSession(RcsImSessionListener* manager);
  ~RcsImSession() override;

  // 1 ready (the manager gave a handle); 0 failed (the manager deletes the
  // session).
  int SessionInit(IMSSipSvcMgr* sipSvcMgr, IMSConfigMgr* config, IMSDevice* device);

  // --- Outgoing ---
  // 1 INVITE sent; 0 nothing of the attempt went out.
  int HandleOutGoingSession(ImSessionInputs* inputs, const char* remote);
  // --- Incoming ---
  // 1 handled: answered 180 and offered, or refused with one final answer.
  int HandleIncomingSession(SipSessionEvent* event);
  // Reads the incoming INVITE's body: 0 usable, else the final status to
  // answer (488). Public for the fuzz target.
  int ProcessPendingState();

  // --- Host requests (0 done, 1 refused; slot 11 tells the host the same
  // when request user data is given) ---
  int UserAcceptIncomingSession(void* requestUserData);
  int UserRejectIncomingSession(void* requestUserData);
  int UserCancelOutgoingSession(void* requestUserData);
  int UserTerminate(void* requestUserData);
  // A new deep copy freed whole by KRCS_FreeSessionInfo; 0, or 1 without
  // memory.
  int GetSessionInfo(KRCS_SESSION_INFO** out);

  // --- Messaging ---
  int SendInstantMessage(const char* text, KRCS_DN_REQ request, void* requestUserData);
  int SendMMMessage(const KRCS_CONTENT_INFO* content, void* requestUserData);
  int SetIsComposingStatus(int active, void* requestUserData);
  int SetDisplayStatusForReceivedMessage(const char* messageId, void* requestUserData);
  // Group: REFER on the session's dialog; the outcome is request 3.
  int AddParticipants(const KRCS_PARTICIPANT* participants, unsigned count, void* requestUserData);

  // One host listener per session; held texts go to it at once.
  void AddSessionListener(KRCS_IM_SESSION_LISTENER* table, void* userData);
  // Clears the listener when table is the registered one: 0; else 1.
  int RemoveSessionListener(KRCS_IM_SESSION_LISTENER* table);
  // Slot 11; messageId names the text a send request sent.
  void HandleSessionRequestStatus(KRCS_REQ_ID request, void* requestUserData, KRCS_STATUSCODE status,
                                  const char* messageId = nullptr);

  // --- Read by the manager ---
  void* GetSessionHandle() const { return m_Handle; }
  void SetSessionHandle(void* handle) { m_Handle = handle; }
  // The one-to-one party, or NULL (groups, unknown).
  const char* GetImRemoteContact() const;
  uint32_t GetImSessionState() const { return m_eImState; }
  uint32_t GetSessionType() const { return m_eImSessionType; }
  const char* GetSessionCallId();
  const char* GetContributionId() const { return m_pContributionID; }
  const char* GetOldContributionId() const { return m_pOldContribId && m_pOldContribId[0] ? m_pOldContribId : nullptr; }
  int IsAnsweringSide() { return IsRequestHandler(m_pComponent); }
  KRCS_INCOMING_CONTACT_INFO* GetIncomingContactInfo() const { return m_pIncomingContactInfo; }
  const char* GetFirstMessageId() const { return m_pFirstContentId && m_pFirstContentId[0] ? m_pFirstContentId : nullptr; }
  KRCS_IM_SESSION_LISTENER* GetSessionListener() const { return m_pImSessionListener; }
  void* GetSessionListenerUserData() const { return m_ListenterHandleRef; }
  uint32_t IsMsrpActive() const { return m_MsrpIsSend; }
  size_t HeldCount() const { return m_Held.size(); }
  // The text an incoming INVITE carried as its first message: true and
  // *text set, or false.
  bool GetFirstText(std::string* text) const;

  // --- IMSSessionBase ---
  void UpdateSessionState(int state) override;
  void TimerEventCallback() override;
  void CloseSession() override;
  void HandleIncomingSipRequest(RequestHandler*, zuErrorCodes) override {}
  void HandleIncomingResponse(CommonComponentsBase*, zuErrorCodes) override {}
  int HandleSdpReceived(char* sdp) override;
  void NotifySessionError(unsigned statusCode) override;
  void SetAcceptContactHeader(CommonComponentsBase* component) override;
  // --- Group chat: the conference subscription to the focus ---
  // Subscribes once (a group session, when connected).
  void StartSubsribeService();
  void NotifySubscribtionEvent(void* event) override;
  void GetContactListFromNotifyContent(const char* document);
  void OnConferenceInfoParsed(unsigned int type, void* users) override;
  void NotifyConferenceEvent(const char* uri, unsigned status);
  const char* GetFocusUri() const { return m_pFocusUri; }
  const RcsChatParticipants* GetRemoteContactList() const { return m_pRemoteContactList; }
  void UpdateContactHeader(CommonComponentsBase* component) override;
  void HandleIncomingSessionCancel() override;
  void HandleInDialogRequestFailure(CommonComponentsBase* component) override;
  void HandleReferAccepted(CommonComponentsBase* component) override;
  int HandleSipMessageReceived(RequestHandler* request) override;
  // --- IMSEventBase ---
  int IMS_EventHandler(IMSEvent* event) override;
  // --- RcsImXmlParserListener ---
  void IsComposingLocalEvent(const char* xml) override;
  void IsComposingRemoteEvent(int active, const char* from) override;
  void ImdnDeliveryStatus(char* messageId, char* dateTime, KRCS_DELIVERY_STATUS status, char* recipient) override;
  void ImdnDeliverStatusXml(const char* xml) override;
  // --- RcsMediaListener ---
  void HandleMediaEvent(RCS_MEDIA_DATA* data) override;

  // The next message id: the session's random prefix and a counter.
  std::string GenerateMessageId();
  // A CPIM text (1), IMDN (2) or is-composing (3) body, or "" when it
  // cannot be built. asked: the disposition request of a text.
  std::string CreateCPIMBody(const std::string& body, const std::string& messageId, int type, KRCS_DN_REQ asked);
  // A received CPIM message (the INVITE's first one, or one over MSRP or
  // in-dialog MESSAGE): 1 a text, 2 an IMDN, 0 anything else.
  int HandleReceivedImMessage(const char* text, size_t length);
  // What an outgoing one-to-one text asks for: what the host's request and
  // the configuration's request flags both allow (a request out of range:
  // the flags alone).
  KRCS_DN_REQ Asked(KRCS_DN_REQ request) const;

 private:
  struct Held {
    std::string from, text, id, dateTime;
    uint32_t dnReq = 0;  // KRCS_DN_REQ the sender asked for, 0 when none
  };
  int StartImSession(ImSessionInputs* inputs);
  void SetRemoteUri(const char* uri);
  int ReadIncomingHeaders(CommonComponentsBase* c);
  void RefuseIncoming(int status);
  void EndSession();
  void ReleaseComponent();
  // One un-SUBSCRIBE at the end; then no NOTIFY reaches the session.
  void EndSubscription();
  void SendPostEventToSvcMgr(RCS_IM_SESSION_EVT_ID id);
  char* GenerateSdpBody(int isOffer);
  int ParseSdpBody(const char* sdp);
  int StartMsrp();
  int SendMsrpMessage(const std::string& id, const std::string& body, const char* contentType);
  int SendInDialogMessage(const std::string& cpim);
  void Deliver(const Held& message);
  void DeliverHeld();
  void Report(KRCS_REQ_ID request, void* requestUserData, bool done);
  std::string MultipartBody(const std::string& boundary, const std::string& firstType, const std::string& first,
                            const std::string& secondType, const std::string& second);
  int ReferOne(const KRCS_PARTICIPANT* participants, unsigned count);

  std::string m_OwnUri;
  IMSSipSvcMgr* m_pSipSvcMgrRef = nullptr;
  IMSConfigMgr* m_pConfigMgr = nullptr;
  IMSDevice* m_pDeviceRef = nullptr;
  RcsImSessionListener* m_pListenerRef = nullptr;
  SessionService* m_pOwnService = nullptr;  // the outgoing INVITE's service, owned (tracked)
  uint32_t m_MsrpIsSend = 0;
  static constexpr short kIdPrefixSize = 4;
  std::string m_IdPrefix;  // drawn with the first id
  uint64_t m_ullMessageIdCounter = 0;
  char* m_pContributionID = nullptr;  // owned
  char* m_pRemoteUri = nullptr;       // owned, kTextSize
  char* m_pOldContribId = nullptr;    // owned
  char* m_pFocusUri = nullptr;        // owned
  uint32_t m_eImSessionType = 0;
  uint32_t m_bIsReferred = 0;
  uint32_t m_eImState = 1;
  KRCS_IM_SESSION_LISTENER* m_pImSessionListener = nullptr;
  void* m_Handle = nullptr;
  void* m_ListenterHandleRef = nullptr;
  KRCS_INCOMING_CONTACT_INFO* m_pIncomingContactInfo = nullptr;  // owned, own copies
  KRCS_PARTICIPANT* m_pParticipants = nullptr;                   // owned with its strings
  uint32_t m_iParticipantCount = 0;
  char* m_pFirstContentId = nullptr;                             // owned
  dmx_app_sdp_container_type* m_pLocalSdpContainer = nullptr;    // owned with its media line
  dmx_app_sdp_container_type* m_pRemoteSdpContainer = nullptr;   // owned with its media lines
  RcsImIsComposing* m_pImIsComposing = nullptr;                  // owned
  RcsImImdnParser* m_pImdnParser = nullptr;                      // owned
  RcsImResourceListParser* m_pResourceListParser = nullptr;      // owned
  RcsImConferenceInfo* m_pConferenceInfo = nullptr;              // owned, tracked
  RcsImSubcribeService* m_pSubscribeService = nullptr;           // owned, tracked
  RcsChatParticipants* m_pRemoteContactList = nullptr;           // owned, tracked
  RCSMediaMsrp* m_pMediaTrans = nullptr;                         // owned
  std::deque<Held> m_Held;            // received before the host's listener
  std::deque<std::string> m_DisplayAsked;  // ids of received texts that asked for display
  std::deque<void*> m_ReferUserData;  // request user data of REFERs awaiting their answer
  std::string m_FirstText;            // an incoming INVITE's first text, offered with it
  bool m_bReadingInvite = false;  // ProcessPendingState runs
  bool m_bMsrpStarted = false;
  bool m_bFinalSent = false;  // the incoming INVITE has had its final answer
  bool m_bEnded = false;
};
