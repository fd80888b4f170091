#pragma once
// The base of every SIP INVITE session (chat, file transfer, large-mode
// message). It dispatches the platform's session events of its dialog,
// sends what ends or advances the dialog, owns the session's state machine
// and its one-shot guard timer, and works out the device identities that go
// into Contact and CPIM headers. Task-only: the platform delivers every SIP
// event and the timer expiry on the task.
//
// The side of the dialog is the type of m_pComponent: a RequestHandler when
// the session answers an incoming INVITE, a SessionService when it sent one.
#include "EventListener.h"
#include "IMSList.h"
#include "IMSSessionStateMachine.h"
#include "MafTimer.h"
#include "RequestHandler.h"
#include "SessionService.h"

class SingoConfig;

// {name, value} pairs a session hands to AcceptIncomingSession for its 200.
// The texts stay the caller's: the list frees only its nodes.
struct IMSHeaderNode {
  char* pName;
  char* pValue;
};
class IMSHeaderList : public IMSList {
 public:
  ~IMSHeaderList() override;
  // A new empty node at the tail for the caller to fill; NULL without memory.
  IMSHeaderNode* AddHeaderNode();
  // A node for name and value when the value is neither NULL nor empty
  // (the texts stay the caller's); false only without memory.
  bool AddIfPresent(const char* name, const char* value);
  int FreeNodeData(void* item) override;
};

class IMSSessionBase : public IMSSessionStateListener,
                       public SipListener,
                       public RequestListener,
                       public ResponseListener,
                       public MafTimer {
 public:
  static constexpr unsigned kIdBufferSize = 300;

  ~IMSSessionBase() override;
  IMSSessionBase(const IMSSessionBase&) = delete;
  IMSSessionBase& operator=(const IMSSessionBase&) = delete;

  // --- Told by the machine and the platform ---
  void UpdateSessionState(int state) override = 0;
  // The guard timer fired: the session is ended.
  void TimerEventCallback() override;
  virtual void CloseSession() = 0;
  void notifyRequest(RequestHandler* request, zuErrorCodes code) override;
  void notifyResponse(CommonComponentsBase* component, zuErrorCodes code) override;
  void update(EventObject& ev) override;
  // Falls back to re-INVITE refreshes when the peer does not allow UPDATE.
  virtual void UpdateSessionTimerConfigParms(int isAnswering, CommonComponentsBase* component);

  // --- Supplied by the derived sessions ---
  virtual void HandleIncomingSipRequest(RequestHandler* request, zuErrorCodes code) = 0;
  virtual void HandleIncomingResponse(CommonComponentsBase* component, zuErrorCodes code) = 0;
  // 1 when the SDP of the peer's 200 is accepted.
  virtual int HandleSdpReceived(char* sdp) = 0;
  virtual void NotifySessionError(unsigned statusCode) = 0;
  virtual void SetAcceptContactHeader(CommonComponentsBase* component) = 0;
  virtual void UpdateContactHeader(CommonComponentsBase* component) = 0;
  // PRACK for a reliable 18x while the session is not yet connected.
  virtual void ProcessRingingEvent(CommonComponentsBase* component);
  virtual void SendPrack();
  // Answering side: 200 to the PRACK and 1; else 0.
  virtual int HandleIncomingPrack(CommonComponentsBase* component);
  virtual void HandleIncomingSessionCancel() {}
  virtual void HandleInDialogRequestFailure(CommonComponentsBase*) {}
  // A REFER this session sent was accepted (2xx); the component reads that
  // answer.
  virtual void HandleReferAccepted(CommonComponentsBase*) {}
  // An in-dialog MESSAGE from the peer, on either side of the dialog: the
  // handler is the MESSAGE's (reads give its headers and body; InitResponse
  // and ZuSendMessage answer it). 1 when the derived session answered it;
  // otherwise the base answers 488.
  virtual int HandleSipMessageReceived(RequestHandler*) { return 0; }

  // --- For the derived sessions ---
  // Makes the state machine bound to listener (tracked); 1 made, 0 when one
  // exists already or no memory was left.
  int SessionBaseInit(IMSSessionStateListener* listener);
  // 200 with the SDP and the headers (replacing any of the same name). The
  // ACK, not this, moves the session to CONNECTED. 1 when the 200 went to
  // the platform, 0 when it could not be sent.
  int AcceptIncomingSession(char* sdp, IMSHeaderList* headers);
  void SendResponseWithContent(RequestHandler* handler, int code, char* body, char* contentType, int closeFlag);
  void SendResponse(RequestHandler* handler, int code, int closeFlag);
  void RejectIncomingSession();
  void CancelOutgoingSession();
  void Terminate();
  // Stops the guard timer; starts it again for ms when ms is not 0.
  void ResetSessionTimer(unsigned ms);
  // 1 when it sent CANCEL, else 0.
  int HandleSessionTimeoutEvent(int isAnswering);
  int GetLocalPublicGruuIfAvailable(char* buffer, unsigned* length);
  // 1 public GRUU, 2 +sip.instance with the IMEI, 0 neither. The text is a
  // new kIdBufferSize-byte block (__malloc) that the caller frees.
  int GetOriginatorDeviceId(char** deviceId);
  // The peer's identity from the Contact m_pComponent reports: 1 GRUU, 2
  // +sip.instance, 0 neither (no Contact: the session is also rejected).
  int SetRecepientDeviceId();
  // The platform's text, or NULL without component.
  const char* GetPANIvalue();
  // Lets go of the dialog: a session's own outgoing service (ownService,
  // tracked under category) is detached, closed and deleted, an incoming
  // INVITE's handler closed. m_pComponent is cleared first, so nothing here
  // reaches a deleted object; ownService is cleared too.
  void ReleaseDialog(SessionService*& ownService, unsigned category);
  int IsCEMASupported() const { return m_bCEMASupport; }
  void SetCEMAFeature(int on) { m_bCEMASupport = on; }
  static int IsRequestHandler(CommonComponentsBase* component);
  IMSSessionStateMachine* GetStateMachine() const { return m_pStateMachine; }
  // INVALID while no machine exists.
  int GetSessionState() const;

 protected:
  IMSSessionBase();
  void HandleSipSessionEvent(SipSessionEvent* event);
  int Move(int machineEvent);

  IMSSessionStateMachine* m_pStateMachine = nullptr;  // owned, tracked
  // Not owned. A derived session that releases its component clears this
  // first, so that nothing here reaches a deleted object.
  CommonComponentsBase* m_pComponent = nullptr;
  SingoConfig* m_pSingoConfig = nullptr;
  char* m_pLocalPublicGruu = nullptr;   // owned (__strdup)
  char* m_pRemoteGruu = nullptr;        // owned
  char* m_pLocalSipInstance = nullptr;  // owned
  char* m_pSipInstanceTag = nullptr;    // owned
  int m_bCEMASupport = 1;

 private:
  void OfferingEstablished(SessionService* service);
  void SendBye();
};
