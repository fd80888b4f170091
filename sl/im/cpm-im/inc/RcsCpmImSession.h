#pragma once
// One OMA CPM one-to-one chat: one SIP INVITE dialog and one MSRP channel.
// The CPM chat manager (RcsCpmImSvcMgr) makes it for an outgoing chat or an
// incoming INVITE, keeps it in its session table and deletes it when the
// session posts that it has ended. The session reports to its manager
// through RcsImSessionListener and to the host through the host's session
// callback table. Task-only: every call, SIP event and media event runs on
// the platform task.
//
// Chat states (m_eChatState): 1 initial, 2 pending (INVITE sent or
// received, no final answer), 3 connected, 4 terminated. They follow the
// base's state machine, which only moves forward; a session that reaches
// TERMINATED always ends, whether or not a host listener is registered.
#include <stdint.h>

#include <string>
#include <vector>

#include "IMSEvent.h"
#include "IMSEventBase.h"
#include "IMSRcsMediaMsrp.h"
#include "IMSSessionBase.h"
#include "KIMService.h"
#include "KRCSRecords.h"
#include "RcsChatMessage.h"
#include "RcsImSessionListener.h"
#include "RcsImXmlParserListener.h"
#include "SessionInputs.h"
#include "dmx_app_sdp.h"

class CPIMParser;
class IMSConfigMgr;
class IMSDevice;
class RcsImImdnParser;
class RcsImIsComposing;
class RequestProcessor;
class SipSessionEvent;
class ZuMsrpSessionManager;

// Verdicts of IM_SESSION_INCOMING, and the answer the session gives.
enum : int {
  RCS_IM_VERDICT_OFFERED = 1,         // wait for the host
  RCS_IM_VERDICT_NO_SUCH_CALL = -1,   // 481
  RCS_IM_VERDICT_UNAVAILABLE = -2,    // 480
};                                     // any other value: 488

// The posted event of a session: {5, id, handle} to the manager, {6, id,
// pointer} to the session itself.
class RcsCpmImSessionEvent : public IMSEvent {
 public:
  RcsCpmImSessionEvent(uint32_t type, uint32_t id, void* param) : IMSEvent(type, id, param) {}
  ~RcsCpmImSessionEvent() override;
};

// What the manager fills for an outgoing session. Nothing is owned: the
// manager keeps every block alive during HandleOutGoingSession.
struct CpmImSessionInputs : SessionInputs {
  char* m_pSetupUri;     // the platform's session-open string: never logged
  char* m_pDisplayName;  // the own display name, or NULL
  const KRCS_CONTENT_INFO* m_pFirstMessage;
};

class RcsCpmImSession : public IMSSessionBase,
                        public IMSEventBase,
                        public RcsMediaListener,
                        public RcsImXmlParserListener {
 public:
  static constexpr unsigned kTextSize = 300;     // URIs, error texts, URLs
  static constexpr unsigned kIdMax = 255;        // longest identifier header kept
  static constexpr unsigned kSdpBufferSize = DMX_SDP_DEFAULT_BUFFER;
  static constexpr const char* kCpmIcsi = "urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session";
  static constexpr const char* kUserAgent = "CPM-client/OMA1.0";

  explicit RcsCpmImSession(RcsImSessionListener* manager);
  ~RcsCpmImSession() override;

  // 1 ready; 0 failed (the manager deletes the session). For an incoming
  // INVITE (event non-NULL) the session has answered it when it refuses it.
  int SessionInit(RequestProcessor* processor, IMSConfigMgr* config, IMSDevice* device,
                  ZuMsrpSessionManager* msrp, SipSessionEvent* incoming);

  // --- Outgoing ---
  // 1 INVITE sent; 0 failed (nothing of the attempt is left on the wire).
  int HandleOutGoingSession(CpmImSessionInputs* inputs, const char* remoteUri);
  // --- Incoming ---
  // 1 handled (the session answered 180 and is offered, or refused with
  // one final answer); 0 not a request the session can take.
  int HandleIncomingSession(SipSessionEvent* event);
  // Reads the INVITE's body: 0 usable; otherwise the final status to
  // answer (488 or 400). Public for the fuzz target.
  int ProcessPendingState();

  // --- Host requests (results: 0 done, 1 refused; the request status
  // tells the host the same) ---
  int rcsCpmImSession_CloseSession(void* requestUserData);
  int rcsCpmImSession_UserAcceptIncomingSession(void* handle, void* requestUserData);
  int rcsCpmImSession_RejectSession(void* handle, void* requestUserData);
  int rcsCpmImSession_CancelSession(void* handle, void* requestUserData);
  // A new deep copy (strings, participants) freed whole by
  // rcsCpmImSession_FreeSessionInfo; 0, or 1 without memory.
  int rcsCpmImSession_GetSessionInfo(KRCS_SESSION_INFO** out);
  int rcsCpmImSession_FreeSessionInfo(void* handle, KRCS_SESSION_INFO* info);

  // One host listener per session; a second call replaces the first; a
  // NULL table clears it.
  void AddSessionListener(KRCS_IM_SESSION_LISTENER* table, void* userData);
  // Clears the listener when table is the registered one: 0; else 1.
  int RemoveSessionListener(KRCS_IM_SESSION_LISTENER* table);
  void HandleSessionRequestStatus(const char* messageId, KRCS_REQ_ID request, void* requestUserData,
                                  KRCS_STATUSCODE status);

  // --- Messaging ---
  // A text in message/cpim over the channel (queued until it connects):
  // 0 handed on; 1 refused (no or empty text, one above "MaxSize1to1", no
  // memory, the channel refused it), also told as request status 4.
  int rcsCpmImSession_SendTextMessage(void* handle, const char* text, KRCS_DN_REQ dnReq, void* requestUserData);
  int rcsCpmImSession_SetIsComposingStatus(uint8_t active, void* requestUserData);
  // The display notification of a received message: 0 sent (or queued on
  // the channel), 1 not (also when the chat has no way for it yet).
  int rcsCpmImSession_SendDisplayStatus(const char* messageId, void* requestUserData);
  // The next message id of this chat into buffer (kIdSize bytes): 1.
  int GenerateMessageId(char* buffer, unsigned size) { return m_Ids.Next(buffer, size); }
  // A received message/cpim text (over MSRP or in an in-dialog MESSAGE):
  // a text to the host (and its delivery notification when asked), an
  // IMDN to slot 7, an is-composing to slot 9. The RcsChatCpimKind taken,
  // 0 dropped. Public for the fuzz target.
  int ParseImMessage(const char* text, unsigned length);
  // The message/cpim text of what this chat sends (a new text the caller
  // frees, its length in *outLength), or NULL. A text asks for the
  // notifications dnReq names as far as the disposition settings allow.
  char* CreateCPIMBody(const char* content, unsigned length, const char* messageId, CONTENT_TYPE kind,
                       uint32_t dnReq, unsigned* outLength);
  // The id the outgoing first message goes under, or NULL.
  const char* GetOutgoingFirstMessageId() const { return m_pFirstMessageId; }
  int HandleSipMessageReceived(RequestHandler* request) override;
  // --- RcsImXmlParserListener ---
  void IsComposingLocalEvent(const char* xml) override;
  void IsComposingRemoteEvent(int active, const char* from) override;
  void ImdnDeliveryStatus(char* messageId, char* dateTime, KRCS_DELIVERY_STATUS status, char* recipient) override;
  void ImdnDeliverStatusXml(const char* xml) override;

  // --- Read by the manager ---
  void* GetSessionHandle() const { return m_pSessionHandle; }
  void SetSessionHandle(void* handle) { m_pSessionHandle = handle; }
  // The remote URI, or NULL when unknown.
  const char* GetImRemoteContact() const { return m_pRemoteUri && m_pRemoteUri[0] ? m_pRemoteUri : nullptr; }
  uint32_t GetImSessionState() const { return m_eChatState; }
  const char* GetSessionCallId();
  const char* GetContributionId() const;
  const char* GetOldContributionId() const { return m_pOldContribId; }
  uint32_t GetSessionType() const;
  int IsAnsweringSide() { return IsRequestHandler(m_pComponent); }
  KRCS_INCOMING_CONTACT_INFO* GetIncomingContactInfo() const { return m_pIncomingContactInfo; }
  // The first message an incoming INVITE carried (valid until the
  // verdict of IM_SESSION_INCOMING is acted on), or NULL.
  const char* GetFirstMessageId() const { return m_pUIMessageId; }
  KRCS_CONTENT_INFO* GetFirstMessage() const { return m_pUIContent; }
  KRCS_IM_SESSION_LISTENER* GetSessionListener() const { return m_pImSessionListener; }
  void* GetSessionListenerUserData() const { return m_ListenterHandleRef; }
  uint32_t IsMsrpActive() const { return m_MsrpIsSend; }
  const dmx_app_sdp_container_type* LocalSdp() const { return m_pLocalSdpContainer; }
  const dmx_app_sdp_container_type* RemoteSdp() const { return m_pRemoteSdpContainer; }

  // --- IMSSessionBase ---
  void UpdateSessionState(int state) override;
  void CloseSession() override;
  void HandleIncomingSipRequest(RequestHandler*, zuErrorCodes) override {}
  void HandleIncomingResponse(CommonComponentsBase*, zuErrorCodes) override {}
  int HandleSdpReceived(char* sdp) override;
  void NotifySessionError(unsigned statusCode) override;
  void SetAcceptContactHeader(CommonComponentsBase* component) override;
  void UpdateContactHeader(CommonComponentsBase* component) override;
  void HandleIncomingSessionCancel() override;
  // --- IMSEventBase ---
  int IMS_EventHandler(IMSEvent* event) override;
  // --- RcsMediaListener ---
  void HandleMediaEvent(RCS_MEDIA_DATA* data) override;

  // The SDP of this side: offer (1) or answer (0), as a new text the
  // caller frees, or NULL. The previous local description is replaced.
  char* GenerateSdpBody(int isOffer);
  // 1 parsed, checked and kept as the remote description; 0 refused.
  int ParseSdpBodyContents(const char* text);
  // "msrp://host:port/id" of the local (1) or remote (0) description.
  void ConstructMsrpUrl(char* buffer, int local);
  // Opens the MSRP channel: 1 started; 0 not (the caller reports it).
  int StartMsrp();

 private:
  // Outgoing steps.
  int ValidateConfigInputs(CpmImSessionInputs* inputs);
  int StartImSession(CpmImSessionInputs* inputs);
  int SetSessionInfo(CpmImSessionInputs* inputs);
  int AddSipHeadersForInvite(SessionService* service, CpmImSessionInputs* inputs);
  void SetRemoteUri(const char* uri);
  // Incoming steps: 0 read, else the final status to answer.
  int RetriveSipHeadersFromIncomingReq(SipSessionEvent* event);
  int CopyBody(char** out, unsigned* length);
  int ProcessInviteWithNoMultipart();
  int HandleMultipartBody();
  void TakeFirstMessage(const char* cpim, size_t length);
  void ReleaseFirstMessage();
  // Sends the one final answer of an incoming INVITE and ends the session.
  void RefuseIncoming(int status);
  int AppendToContactHeader(CommonComponentsBase* component, const char* text);
  void EndSession();
  void ReleaseComponent();
  void SendPostEventToSvcMgr(RCS_IM_SESSION_EVT_ID id);
  void ReleaseSdp(dmx_app_sdp_container_type*& record);
  void Report(KRCS_REQ_ID request, void* requestUserData, bool done);
  // Messaging steps.
  // 0 handed to the channel (sent or queued), 1 refused.
  int SendMsrpMessage(const char* messageId, const char* body, unsigned length, const char* contentType);
  void HandleReceivedMsrpMessage(const char* data, unsigned length, uint32_t kind);
  void SendMessagetoUI(const RcsChatCpimIn& in);
  void ReportDelivery(const char* messageId, const char* recipient, const char* dateTime, uint32_t status);
  int CreateDeliveryConfirmationMessage(const char* messageId, const char* recipient);
  bool EnsureCodecs();
  // The first message of an outgoing chat: in the INVITE, or after it.
  int SendFirstMessageInInvite(SessionService* service, const KRCS_CONTENT_INFO* first);
  void SendFirstMessageAfterInvite(const KRCS_CONTENT_INFO* first);
  // A delivery notification for the first message an incoming INVITE
  // carried, when its sender asked for one.
  void ConfirmFirstMessage();
  // The a=max-size of a description, 0 when it names none.
  static unsigned MaxSizeOf(const dmx_app_sdp_container_type* sdp);
  // Texts held until the answer names the peer's limit: handed on (or
  // refused, request status 4 with status 1) once it is known; refused
  // when the chat ends first.
  void SendHeldTexts();
  void FailHeldTexts();

  KRCS_SESSION_CREATION_INFO* m_pSessionCreationInfo = nullptr;  // owned, freed whole
  char* m_pRemoteUri = nullptr;                                  // owned, kTextSize
  char* m_pOldContribId = nullptr;                               // owned
  uint64_t m_ullMessageIdCounter = 255;
  char* m_pFirstMessageId = nullptr;  // owned
  uint32_t m_MsrpIsSend = 0;          // 1: this side opens the MSRP connection
  uint32_t m_eChatState = 1;
  RcsImSessionListener* m_pSessionObjListener = nullptr;
  RequestProcessor* m_pRequestProcessorRef = nullptr;
  IMSConfigMgr* m_pConfigMgr = nullptr;
  IMSDevice* m_pDeviceRef = nullptr;
  KRCS_IM_SESSION_LISTENER* m_pImSessionListener = nullptr;
  void* m_pSessionHandle = nullptr;
  void* m_ListenterHandleRef = nullptr;
  KRCS_INCOMING_CONTACT_INFO* m_pIncomingContactInfo = nullptr;  // owned, own copies
  dmx_app_sdp_container_type* m_pLocalSdpContainer = nullptr;    // owned with its media line
  dmx_app_sdp_container_type* m_pRemoteSdpContainer = nullptr;   // owned with its media lines
  RCSMediaMsrp* m_pMediaTrans = nullptr;                         // owned
  SessionService* m_pOwnService = nullptr;  // the outgoing INVITE's service, owned (tracked)
  char* m_pUIMessageId = nullptr;          // owned
  KRCS_CONTENT_INFO* m_pUIContent = nullptr;  // owned
  bool m_bAnswering = false;  // the session answers an incoming INVITE
  bool m_bMsrpStarted = false;
  bool m_bFinalSent = false;  // the incoming INVITE has had its final answer
  bool m_bEnded = false;      // EndSession ran
  RcsChatMessageIds m_Ids;
  CPIMParser* m_pCpimParser = nullptr;            // owned, tracked; holds the last message built or read
  RcsImImdnParser* m_pImdnParser = nullptr;       // owned, tracked
  RcsImIsComposing* m_pImIsComposing = nullptr;   // owned, tracked
  char* m_pImdnRoute = nullptr;  // owned: IMDN-Record-Route of the last received text, for the next body
  // What the sender of the first message the INVITE carried asked for.
  uint32_t m_eFirstDnReq = 0;
  // Texts of an outgoing chat sent before its answer came, in order.
  struct HeldText {
    std::string id;
    std::string body;  // the message/cpim text
    void* requestUserData;
  };
  std::vector<HeldText> m_HeldTexts;
  bool m_bImdnHandedOn = false;  // the last notification built went out (or was queued)
};
