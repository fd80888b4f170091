#pragma once
// The state machine of an INVITE session: numbered events (the platform's
// SIP session event numbers, plus a few the session feeds itself) map onto
// five states that only ever move forward. Task-only.

// The states, in the only order a session may go through them.
enum IMS_RCS_SESSION_STATE : int {
  IMS_RCS_SESSION_INVALID = -6,  // before the first move; never entered again
  IMS_RCS_SESSION_INIT = 0,
  IMS_RCS_SESSION_PENDING = 1,
  IMS_RCS_SESSION_CONNECTED = 2,
  IMS_RCS_SESSION_TERMINATING = 3,
  IMS_RCS_SESSION_TERMINATED = 4,
};

// The events the session feeds the machine itself. 0, 26 and 28 share their
// number, and so their move, with the platform's events of that number.
enum IMS_RCS_SESSION_MACHINE_EVENT : int {
  eIMS_SESSION_MEV_REJECT_SENT = 0,    // 486 sent to the incoming INVITE
  eIMS_SESSION_MEV_CANCEL_SENT = 26,
  eIMS_SESSION_MEV_RINGING_SENT = 28,  // 180 sent
  eIMS_SESSION_MEV_CREATED_OUTGOING = 66,
  eIMS_SESSION_MEV_BYE_SENT = 68,      // BYE sent, or the dialog given up
  eIMS_SESSION_MEV_FORCED_END = 69,
};

// Told of every forward move, and only of moves.
class IMSSessionStateListener {
 public:
  virtual ~IMSSessionStateListener();
  virtual void UpdateSessionState(int state) = 0;
};

class IMSStateMachine {
 public:
  virtual ~IMSStateMachine();
  virtual int IsEventValid(int event) = 0;
  virtual int IsStateValid(int state) = 0;
  // The state the event maps to; with queryOnly 0 the machine also moves
  // there when that is forward.
  virtual int Transition(int event, int queryOnly) = 0;
};

class IMSSessionStateMachine : public IMSStateMachine {
 public:
  static constexpr int kEventCount = 70;

  // The listener is not owned; it must outlive the machine (the session
  // owns its machine and is its listener).
  explicit IMSSessionStateMachine(IMSSessionStateListener* listener) : m_pStateListener(listener) {}
  ~IMSSessionStateMachine() override;

  int IsEventValid(int) override { return 1; }
  int IsStateValid(int) override { return 1; }
  int Transition(int event, int queryOnly) override;
  // 1 when the current state is s or later.
  int IsState(int s) const { return m_iState >= s ? 1 : 0; }
  int GetState() const { return m_iState; }

  // The state an event maps to; IMS_RCS_SESSION_INVALID for an event the
  // table does not know.
  static int MapEvent(int event);

 private:
  int m_iState = IMS_RCS_SESSION_INVALID;
  IMSSessionStateListener* m_pStateListener;
};
