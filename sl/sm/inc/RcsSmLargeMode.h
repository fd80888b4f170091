#pragma once

// One large-mode standalone message: a message too long for a SIP MESSAGE
// goes out in an INVITE session of its own, crosses an MSRP connection as
// one CPIM body and the session ends with BYE. The manager makes one object
// per such message, keeps it in its list by transaction id and deletes it
// when the object posts that its session has ended. Task-only.
#include <stdint.h>

#include "IMSEvent.h"
#include "IMSEventBase.h"
#include "IMSRcsMediaMsrp.h"
#include "IMSSessionBase.h"
#include "KSMRecords.h"
#include "RcsSmListener.h"
#include "dmx_app_sdp.h"

class IMSConfigMgr;
class IMSDevice;
class RcsSmPagerMode;
class RequestProcessor;

class SipSessionEvent;

// The one event an object posts to its manager.
enum RCS_SM_SESSION_EVT_ID : uint32_t {
  eIMS_SM_SESSION_EXPIRED_EVT = 1,  // the session has ended: remove and delete the object
};

class RcsSmSessionEvent : public IMSEvent {
 public:
  RcsSmSessionEvent(uint32_t id, void* object) : IMSEvent(eIMS_EVT_TYPE_SM_LARGE_MODE, id, object) {}
  ~RcsSmSessionEvent() override;
};

class RcsSmLargeMode final : public IMSSessionBase, public IMSEventBase, public RcsMediaListener {
 public:
  static constexpr unsigned kTextSize = 300;
  static constexpr unsigned kSdpBufferSize = DMX_SDP_DEFAULT_BUFFER;
  // The longest a session may take from its INVITE to its end.
  static constexpr unsigned kGuardMs = 120000;
  // The error reported when the session ends without the peer holding the
  // message.
  static constexpr KRCS_ERROR kSendError = 12;
  static constexpr const char* kLargeIcsi = "urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg";
  static constexpr const char* kUserAgent = "CPM-client/OMA1.0";

  explicit RcsSmLargeMode(RcsSmListener* manager);
  ~RcsSmLargeMode() override;
  RcsSmLargeMode(const RcsSmLargeMode&) = delete;
  RcsSmLargeMode& operator=(const RcsSmLargeMode&) = delete;

  // 1 ready (the object has reported SM_LARGEMODE_INIT and so is listed by
  // its manager); 0 failure.
  int LargeModeInit(RequestProcessor* processor, IMSConfigMgr* config, IMSDevice* device);
  // An outgoing text: cpim is the whole message/CPIM body (copied), imdn
  // its Message-ID and DateTime (copied). 1 INVITE sent; 0 failure (nothing is left on
  // the wire and nothing is reported).
  int HandleOutGoingMessage(const KRCS_SM_MESSAGE_INFO* msg, const char* setupUri, const char* cpim,
                            unsigned cpimLength, const KRCS_IMDN_REQ_INFO* imdn);
  // An outgoing file: the host's file (its directory, name and type) with
  // cpim as the header block sent in front of it (copied). 1 INVITE sent;
  // 0 failure, as above.
  int HandleOutGoingFile(const KRCS_SM_MESSAGE_INFO* msg, const char* setupUri, const char* cpim,
                         unsigned cpimLength, const KRCS_IMDN_REQ_INFO* imdn, const KRCS_FILE* file, unsigned size);

  // --- Incoming ---
  // A new INVITE of the manager's processor: 180, then the checks; an
  // offer that can be answered is reported as SM_LARGEMODE_INCOMING, any
  // other is answered (400 without Contact, 488 for an unusable offer) and
  // ended. 1 handled; 0 not an incoming INVITE.
  int HandleIncomingSession(SipSessionEvent* event);
  // The user's answer to an offered invitation: 0 done, 1 when the object
  // is not an offered invitation any more.
  int UserAcceptIncomingInvitation();
  int UserRejectIncomingInvitation();

  // 0 the CANCEL (or the close of an unanswered INVITE) went out; 1 for an
  // object that is not an outgoing invitation waiting for its answer.
  int UserCancelOutgoingInvitation();
  void UserTerminate();

  // --- Read by the manager ---
  uint32_t GetTransId() const { return m_iObjTransId; }
  void SetTransId(uint32_t id) { m_iObjTransId = id; }
  KRCS_ERROR GetErrorCode() const { return m_eErrorCode; }
  const char* GetCpimMsgId() const { return m_pCpimMsgID; }
  const char* GetDateTime() const { return m_pStrDateTime; }
  uint32_t GetDnReq() const { return m_eDNReq; }
  const char* GetSessionCallId();
  uint32_t IsIncoming() const { return m_bIsIncoming; }
  uint32_t IsMsrpActive() const { return m_MsrpIsSend; }
  uint32_t IsMediaTransfer() const { return m_bIsMediatransfer; }
  uint32_t IsMsgReceived() const { return m_bIsMsgReceived; }
  void SetMsgReceived() { m_bIsMsgReceived = 1; }
  // The message being received (incoming) or NULL; the sender.
  KRCS_SM_MESSAGE_INFO* GetMsgInfo() const { return m_pIncoming ? m_pIncoming->pMsgInfo : nullptr; }
  KRCS_INCOMING_CONTACT_INFO* GetContactInfo() const { return m_pIncoming ? m_pIncoming->pContactInfo : nullptr; }
  // The reader of received CPIM bodies and request headers (the manager's
  // pager object); needed before HandleIncomingSession.
  void SetPager(RcsSmPagerMode* pager) { m_pPager = pager; }

  // --- IMSSessionBase ---
  void UpdateSessionState(int state) override;
  void CloseSession() override { Terminate(); }
  void HandleIncomingSipRequest(RequestHandler*, zuErrorCodes) override {}
  void HandleIncomingResponse(CommonComponentsBase*, zuErrorCodes) override {}
  int HandleSdpReceived(char* sdp) override;
  void NotifySessionError(unsigned statusCode) override;
  void SetAcceptContactHeader(CommonComponentsBase* component) override;
  void UpdateContactHeader(CommonComponentsBase* component) override;
  void HandleIncomingSessionCancel() override;
  void TimerEventCallback() override;
  // An in-dialog MESSAGE is taken and ignored.
  int HandleSipMessageReceived(RequestHandler* message) override;
  // --- IMSEventBase ---
  int IMS_EventHandler(IMSEvent*) override { return 1; }
  // --- RcsMediaListener ---
  void HandleMediaEvent(RCS_MEDIA_DATA* data) override;

  // The SDP offer (1) or answer (0) as a new text the caller frees, or
  // NULL. The previous local description is replaced.
  char* CreateSdpMessage(int isOffer);
  // 1 parsed and usable as the peer's description; 0 refused.
  int ParseSdpBody(const char* sdp);
  // "msrp://host:port/id" of the local (1) or remote (0) description.
  void ConstructMsrpUrl(char* buffer, int local) const;
  int StartMsrp();
  // A received message/CPIM body (a text whole, or a file's header block):
  // 1 read into the message info; 0 refused.
  int ParseSmMessage(const char* data, unsigned length);
  void Update_SessionProgress(unsigned count);

 private:
  void ProcessPendingState();
  // 0 answerable; else the refusal status.
  int CheckOffer(const char* sdp);
  int ParseMultipartMessage(const char* body, unsigned length, const char* type);
  int ParseFileInfoFromSDPContainer();
  void RefuseIncoming(int status);
  void HandleReceivedBuffer(RCS_MEDIA_DATA* data);
  void HandleReceivedFile();
  // An accepted incoming message that ends before it is whole.
  void ReportEndedEarly();
  int SendMultimediaOverMSRP();

  int StartSmSession(const KRCS_SM_MESSAGE_INFO* msg);
  int SendGroupInvite(SessionService* service, const KRCS_SM_MESSAGE_INFO* msg);
  void HandleMsrpConnectionEstablish();
  int SendMessageOverMSRP();
  // One outcome per object: success or one error, never both.
  void ReportSuccess();
  void ReportFailure(KRCS_ERROR code);
  void EndSession();
  void ReleaseComponent();
  static void ReleaseSdp(dmx_app_sdp_container_type*& record);

  RcsSmListener* m_pListener;
  RequestProcessor* m_pRequestProcessor = nullptr;
  IMSConfigMgr* m_pConfigMgr = nullptr;
  IMSDevice* m_pDevice = nullptr;
  SessionService* m_pOwnService = nullptr;  // the outgoing INVITE's service, owned (tracked)
  RCSMediaMsrp* m_pMediaTrans = nullptr;    // owned (tracked)
  dmx_app_sdp_container_type* m_pLocalSdpContainer = nullptr;   // owned with its media line
  dmx_app_sdp_container_type* m_pRemoteSdpContainer = nullptr;  // owned with its media lines
  char* m_pCpimBody = nullptr;  // owned: what crosses the channel
  unsigned m_iCpimLength = 0;
  char* m_pCpimMsgID = nullptr;    // owned
  char* m_pStrDateTime = nullptr;  // owned
  uint32_t m_eDNReq = 0;
  uint32_t m_iObjTransId = 0;
  uint32_t m_MsrpIsSend = 0;
  uint32_t m_bIsIncoming = 0;
  KRCS_ERROR m_eErrorCode = 0;
  bool m_bMsrpStarted = false;
  bool m_bSent = false;      // the body was handed to the channel
  bool m_bOutcome = false;   // success or failure was reported
  bool m_bEnded = false;     // EndSession ran
  // Incoming.
  // The message being received with its sender, id and date-time (owned
  // with everything it holds).
  KRCS_SM_INCOMING_MSG_INFO* m_pIncoming = nullptr;
  RcsSmPagerMode* m_pPager = nullptr;  // the manager's: reads CPIM and request headers
  uint32_t m_bIsMsgReceived = 0;
  uint32_t m_bIsMediatransfer = 0;
  bool m_bOffered = false;   // reported as an invitation, no answer given yet
  bool m_bAnswered = false;  // the final answer to the INVITE went out
  bool m_bAccepted = false;
  bool m_bEndReported = false;  // cancel or early end reported
  // The file: sent (the host's) or announced by the peer.
  char* m_pFilePath = nullptr;  // owned, outgoing
  char* m_pFileName = nullptr;  // owned: the host's name, or the peer's as announced
  char* m_pFileType = nullptr;  // owned
  uint32_t m_iFileSize = 0;
};
