#pragma once
// One file transfer: one SIP INVITE dialog whose media is a single file over
// MSRP. A file-transfer manager makes it for the host's transfer request or
// an incoming INVITE, keeps it in its session table and deletes it when the
// session asks (a posted RCSSvcEvent {7, 1, handle}). The session never
// deletes itself. Task-only: every call, SIP event, timer and media event
// runs on the platform task.
//
// Offsets: a file's start offset counts from 0 (KRCS_FILE::iStartOffset,
// FT_FILEService); the SDP file range counts from 1 and is checked as
// 1 <= start <= end <= size < 2^32 (an empty file is 1-0).
#include <stdint.h>

#include <string>

#include "IMSEvent.h"
#include "IMSEventBase.h"
#include "IMSFile.h"
#include "IMSFtSessionIf.h"
#include "IMSRcsMediaMsrp.h"
#include "IMSSessionBase.h"
#include "KFTService.h"
#include "KRCSRecords.h"
#include "RcsImXmlParserListener.h"
#include "dmx_app_sdp.h"

class IMSConfigMgr;
class IMSDevice;
class IMSSipSvcMgr;
class InstantMessageService;
class RcsImImdnParser;
class RequestProcessor;
class SipSessionEvent;

// The kind of a transfer session object.
enum SESSION_TYPE : uint32_t {
  SESSION_TYPE_SIMPLE_IM_FT = 1,
  SESSION_TYPE_CPM_FT = 2,
  SESSION_TYPE_IMAGE_SHARE = 3,
};

// Ids of the events a session posts to its manager (type 7).
enum RCS_FT_SVC_EVT_ID : uint32_t {
  eRCS_SESSION_DELETE_EVT = 1,
  eRCS_SESSION_CDUPDATE_EVT = 2,
  eRCS_SESSION_DELIVERY_NOTIFICATION_EVT = 3,
};
// The id of the event a session posts to itself (type 8): the host cancelled.
enum : uint32_t { FT_SESSION_STATE_EV_USER_TERMINATE = 7 };

// The posted event of a file-transfer session: {7, id, handle} to its
// manager, {8, id, 0} to itself. The asker is the session that posted it,
// so that a manager deletes a session only while the handle still names it.
class RCSSvcEvent : public IMSEvent {
 public:
  RCSSvcEvent(uint32_t type, uint32_t id, void* param, void* asker = nullptr)
      : IMSEvent(type, id, param), m_pAsker(asker) {}
  ~RCSSvcEvent() override;
  void* m_pAsker;
};

// The manager as its sessions see it: they post to its event base.
class RcsFtSessionListener : public virtual IMSEventBase {
 public:
  virtual int HandleSessionObjEvent(int, unsigned) { return 0; }
};

class RcsFtSession : public IMSSessionBase,
                     public IMSEventBase,
                     public RcsMediaListener,
                     public IMSFtSessionIf,
                     public RcsImXmlParserListener {
 public:
  static constexpr unsigned kTextSize = 300;       // set-up URI, URLs, identities
  static constexpr unsigned kIdMax = 255;          // longest identifier header kept
  static constexpr unsigned kMaxBody = 65536;      // largest SDP, part or in-dialog body taken
  static constexpr unsigned kGuardTimerId = 4;
  static constexpr unsigned kGuardMs = 120000;
  // The MSRP send timer: the sending side connects this long after the
  // dialog is up (id 2); id 3 ends the session.
  static constexpr unsigned kMsrpSendTimerId = 2;
  static constexpr unsigned kMsrpEndTimerId = 3;
  static constexpr unsigned kMsrpSendDelayMs = 1000;
  // The delivered notification's MESSAGE is waited for this long (the
  // session timer, id 5) before the session asks for its deletion anyway.
  static constexpr unsigned kImdnTimerId = 5;
  static constexpr unsigned kImdnWaitMs = 32000;
  // Error codes of pHandleTransferErrorFn: the dialog failed; the file's
  // bytes did not all arrive (a short, cut or refused receive, a dropped
  // connection); the file to send could not be read.
  static constexpr KRCS_ERROR kErrorSession = 0;
  static constexpr KRCS_ERROR kErrorTransfer = 1;
  static constexpr KRCS_ERROR kErrorFile = 2;
  static constexpr const char* kFtIcsi = "urn:urn-7:3gpp-service.ims.icsi.oma.cpm.filetransfer";
  static constexpr const char* kUserAgent = "CPM-client/OMA1.0";
  static constexpr const char* kServer = "CPM-serv/OMA1.0";

  RcsFtSession(RcsFtSessionListener* listener, SESSION_TYPE type, const char* featureTag);
  ~RcsFtSession() override;

  // 1 ready; 0 (the manager deletes the session): no processor, no
  // configuration, device or SIP identity, or no state machine.
  int SessionInit(RequestProcessor* processor, IMSEventBase* owner);
  // The simple-IM variant's: the session lives on the shared SIP service
  // manager's processor and routes its dialog there by Call-ID. 1 ready; 0
  // without the owner, the shared manager or its processor, or as above.
  int SessionInit(IMSEventBase* owner);

  // --- Outgoing ---
  // Copies the records, checks the file and sends the INVITE to remote with
  // the set-up string setupUri (the manager's, never logged). 1 sent; 0
  // refused (nothing went out).
  int RcsFt_StartSession(const KRCS_SESSION_CREATION_INFO* creation, const KRCS_CONTENT_INFO* content,
                         const char* setupUri, const char* remote);
  // --- Incoming ---
  // Reads a new INVITE. 1 offered to the host (180 sent); 0 answered here
  // with a refusal (the session then ends and asks for its deletion).
  int HandleIncomingSession(SipSessionEvent* event, void* handle);
  // Busy: a manager's refusal (486 while pending, BYE once connected). No
  // host callback.
  void Reject();

  // --- IMSFtSessionIf (host requests and records) ---
  int RcsFtSession_AcceptSession(void* requestUserData, char* downloadPath) override;
  int RcsFtSession_RejectSession(void* requestUserData) override;
  int CancelSession(void* requestUserData) override;
  void AddSessionListener(KRCS_FT_SESSION_LISTENER* table, void* userData) override;
  void RemoveSessionListener(KRCS_FT_SESSION_LISTENER* table) override;
  // An image share (type 3) reports to an image-share table, in its order
  // (user data first) and without request statuses; the transfer types to
  // a file-transfer table. A table of the other kind is not taken.
  void AddImageShareListener(KRCS_IS_SESSION_LISTENER* table, void* userData) override;
  void RemoveImageShareListener(KRCS_IS_SESSION_LISTENER* table) override;
  int GetSessionInfo(KRCS_SESSION_INFO** out) override;
  int FreeSessionInfo(KRCS_SESSION_INFO* info) override;
  int GetContentInfo(KRCS_CONTENT_INFO** out) override;
  int FreeContentInfo(KRCS_CONTENT_INFO* info) override;
  const char* GetSessionCallId() override;
  const char* GetRemoteContact() override { return m_pRemoteUri; }
  unsigned int GetUserSessionState() override;
  unsigned int GetFilesizeRemaining() override;
  const char* GetFileName() override { return mFileInfo.GetFileName(); }
  unsigned int GetFileLength() override { return mFileInfo.GetFileLength(); }
  const char* GetFileType() override;

  // --- Read by the manager ---
  void SetHandle(void* handle) { m_pHandle = handle; }
  void* GetHandle() const { return m_pHandle; }
  KRCS_SESSION_INFO* GetSessionInfoRef() { return &m_strSessionInfo; }
  KRCS_CONTENT_INFO* GetContentInfoRef() { return m_pContentInfo; }
  const char* GetMessageIDRef() const { return m_pCpimMessageID; }
  const char* GetTransferId() const { return m_szTransferId; }
  uint32_t IsSendingSide() const { return m_MsrpIsSend; }
  uint32_t IsTcpActive() const { return m_bIsTcpActive; }
  // The start offset this session adopted (the answer's range start - 1).
  uint32_t GetStartOffset() const { return mFileInfo.GetStartoffset(); }
  const dmx_app_sdp_container_type* LocalSdp() const { return m_pLocalSdpContainer; }
  const dmx_app_sdp_container_type* RemoteSdp() const { return m_pRemoteSdpContainer; }
  RCSMediaMsrp* Media() const { return m_pMediaTrans; }
  bool DeleteAsked() const { return m_bDeleteAsked; }

  // --- IMSSessionBase ---
  void UpdateSessionState(int state) override;
  void TimerEventCallback() override;
  void CloseSession() override;
  // The delivered notification's answer ends the session; others go to
  // the base.
  void notifyResponse(CommonComponentsBase* component, zuErrorCodes code) override;
  // A request outside the dialog that carries its Call-ID: 488, and the
  // transfer goes on.
  void HandleIncomingSipRequest(RequestHandler* request, zuErrorCodes code) override;
  void HandleIncomingResponse(CommonComponentsBase*, zuErrorCodes) override {}
  int HandleSdpReceived(char* sdp) override;
  void NotifySessionError(unsigned statusCode) override;
  void SetAcceptContactHeader(CommonComponentsBase* component) override;
  void UpdateContactHeader(CommonComponentsBase* component) override;
  void HandleIncomingSessionCancel() override;
  int HandleSipMessageReceived(RequestHandler* request) override;
  // --- IMSEventBase ---
  int IMS_EventHandler(IMSEvent* event) override;
  // --- RcsMediaListener ---
  void HandleMediaEvent(RCS_MEDIA_DATA* data) override;

  // --- SDP (public for the checks and the fuzz target) ---
  // The offer of an outgoing transfer: a new text the caller frees, or NULL.
  char* GenerateSdpBody(int offer);
  // The answer to the kept remote offer for an accept (0) or a refusal
  // (other: port 0): a new record the caller owns, or NULL.
  dmx_app_sdp_container_type* GenerateContainer_fromRemote(int reply);
  static char* GenerateSdpBodyFromContainer(const dmx_app_sdp_container_type* record);
  // Parses and keeps a peer's SDP: 1, or 0 (unparsable, over kMaxBody, or
  // without a usable MSRP line).
  int ParseSdpBody(const char* sdp);
  // Takes the offer's file description: 1; 0 for a missing selector, a
  // range outside the file, a size of 2^32 or more, or an unusable name.
  int ParseFileInfoFromSDPContainer();
  // Reads the INVITE's multipart body: 0 usable, or the status to answer.
  int HandleMultipartMessage(const char* body, unsigned length, const char* contentType);
  // The file's CPIM part of the INVITE, written (a new text, or NULL) and read.
  // With imdnXml the delivered notification's wrapper instead.
  char* GenerateCpimString(const char* imdnXml = nullptr);
  // --- Delivery notifications ---
  // Builds the delivered notification of a received file and sends it
  // (through ImdnDeliverStatusXml): 1 when the MESSAGE went out.
  int GenerateDeliveryNotify(const char* messageId, const char* recipient);
  void ImdnDeliverStatusXml(const char* xml) override;
  // One MESSAGE out of the dialog to the peer with the CPIM text: 1 sent.
  int SendDeliveryNotification(const char* cpim);
  // A delivery report the session was sent: taken when it names this
  // session's file and was reported by the peer. 1 taken.
  int TakeDeliveryReport(const char* body, unsigned length, const std::string& sender);
  uint32_t GetDeliveryStatus() const { return m_eDeliveryStatus; }
  const char* GetDeliveryDate() const { return m_pDeliveryDate; }
  const char* GetDeliveryRecipient() const { return m_szDeliveryRecipient; }
  bool ImdnPending() const { return m_pImdnService != nullptr && !m_bImdnDone; }
  int ParsingCPIMHeader(const char* cpim, unsigned length);
  // "msrp://host:port/id;tcp" of the local (1) or remote (0) description.
  void ConstructMsrpUrl(char* url, int isLocal);

 private:
  // Outgoing steps.
  int SetupOutgoingInvite(const char* setupUri, const char* sdp, const char* cpim, const KRCS_CONTENT* icon);
  int SetMultipartPart(SessionService* service, const char* type, const char* body, unsigned length,
                       const char* boundary);
  int SaveSessionInfo();
  void SetUserAgentHeader(CommonComponentsBase* component);
  void SetCpmIdHeaders(CommonComponentsBase* component);
  // Incoming steps.
  int ReadIncoming(CommonComponentsBase* component);
  int ReadBody();
  // Sends the one final answer of an incoming INVITE and ends the session.
  void RefuseIncoming(int status);
  void CancelUserTerminate();
  // --- MSRP ---
  // Builds and opens the one channel of the session, listening or
  // connecting as the agreed roles say; a receiving side first prepares
  // the file. 1 opened; 0 otherwise (also when a channel exists).
  int RcsFtSession_CreateMSRPSession();
  static void MsrpTimerCallback(int module, unsigned timerId, void* session);
  void StartMsrpSendTimer();
  void rcsFtSession_CloseMsrp();
  // Bytes of the file this side holds or has handed over: the start offset
  // plus what moved over MSRP. The one count for progress, what remains,
  // completeness and the delivered notification.
  uint32_t BytesInFile() const;
  // The size the file has when complete.
  uint32_t FileTotal() const;
  void TransferError(KRCS_ERROR code);
  // The sending side's file from the agreed offset, once both the MSRP
  // connection and the dialog are up.
  void StartFileSend();
  int SendAccept(const char* sdp);
  void Report(uint32_t request, bool done);
  void PostToManager(uint32_t id);
  void PostToSelf(uint32_t id);
  void ReleaseComponent();
  void ReleaseMedia();
  void SetRemoteUri(const char* uri);
  int CheckRange(uint64_t start, uint64_t end, uint64_t size) const;
  static int ContentTypeCode(const char* type);

  RcsFtSessionListener* m_pSvcMgrListener = nullptr;
  IMSEventBase* m_pOwner = nullptr;
  RequestProcessor* m_pRequestProcessorRef = nullptr;
  IMSSipSvcMgr* m_pSipSvcMgrRef = nullptr;  // the simple-IM variant's shared manager
  void* m_pHandle = nullptr;
  SESSION_TYPE m_eSessionType;
  KRCS_SESSION_CREATION_INFO* m_pSessionCreationInfo = nullptr;  // owned
  KRCS_SESSION_INFO m_strSessionInfo{};                          // its strings and list owned
  KRCS_CONTENT_INFO* m_pContentInfo = nullptr;                   // owned
  KRCS_FT_SESSION_LISTENER* m_pFtSessionListenerRef = nullptr;
  void* m_ListenterHandleRef = nullptr;
  KRCS_IS_SESSION_LISTENER* m_pIsSessionListenerRef = nullptr;
  void* m_IsUserData = nullptr;
  char* m_pRemoteUri = nullptr;   // owned
  char* m_pLocalUri = nullptr;    // owned
  char* m_pFeatureTag = nullptr;  // owned
  void* m_pUserData = nullptr;
  uint32_t m_bDisablePopup = 0;
  RCSMediaMsrp* m_pMediaTrans = nullptr;  // owned, tracked
  SessionService* m_pOwnService = nullptr;  // the outgoing INVITE's service, owned
  char m_pCpimMessageID[20] = {};
  char m_sMessageID[20] = {};
  char m_szTransferId[DMX_SDP_FT_ID_SIZE] = {};
  char m_szIconId[16] = {};
  uint32_t m_cfg_NotificationType = 0;
  uint32_t m_MsrpIsSend = 1;
  uint32_t m_bIsTcpActive = 0;
  dmx_app_sdp_container_type* m_pLocalSdpContainer = nullptr;   // owned
  dmx_app_sdp_container_type* m_pRemoteSdpContainer = nullptr;  // owned
  FT_FILEService mFileInfo;
  IMSDevice* m_pDeviceRef = nullptr;
  IMSConfigMgr* m_pConfigMgr = nullptr;
  bool m_bFinalSent = false;    // the incoming INVITE has had its final answer
  bool m_bDeleteAsked = false;  // the delete event went to the manager
  bool m_bCancelled = false;    // the peer cancelled before the answer
  bool m_bAnswering = false;    // the session answers an incoming INVITE
  bool m_bResume = false;       // a receive continues a partial of this side
  bool m_bMediaDone = false;    // the channel reported the file sent or received whole
  bool m_bMediaUp = false;      // the MSRP connection is established
  bool m_bSendStarted = false;  // the file send was started (once per session)
  InstantMessageService* m_pImdnService = nullptr;  // the delivered notification's MESSAGE, owned, tracked
  bool m_bImdnDone = false;                          // its answer came, or its wait ended
  RcsImImdnParser* m_pImdnParser = nullptr;          // owned, tracked
  uint32_t m_eDeliveryStatus = 0;
  char m_pDeliveryDate[200] = {};
  char m_szDeliveryRecipient[kTextSize] = {};
  bool m_bImdnSent = false;
  // Direct mode: where the peer's device is reached (its INVITE's
  // Contact), since its identity names no address there.
  char m_szPeerContact[kTextSize] = {};
  MafTimer* m_pMSRPSendTimer = nullptr;  // owned, tracked
};
