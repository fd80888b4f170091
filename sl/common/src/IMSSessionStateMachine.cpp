#include "IMSSessionStateMachine.h"

namespace {
constexpr int I = IMS_RCS_SESSION_INIT;
constexpr int P = IMS_RCS_SESSION_PENDING;
constexpr int C = IMS_RCS_SESSION_CONNECTED;
constexpr int G = IMS_RCS_SESSION_TERMINATING;
constexpr int T = IMS_RCS_SESSION_TERMINATED;
constexpr int X = IMS_RCS_SESSION_INVALID;

// One entry per event number, ten to a row.
constexpr int kEventToState[IMSSessionStateMachine::kEventCount] = {
    T, P, P, P, C, T, T, I, C, C,  // 0-9
    X, C, C, C, C, C, C, C, C, C,  // 10-19
    C, T, T, G, G, T, T, C, P, P,  // 20-29
    P, P, G, C, C, C, P, P, C, C,  // 30-39
    G, C, C, P, C, C, G, C, C, C,  // 40-49
    C, C, C, C, X, C, X, T, T, T,  // 50-59
    C, G, G, C, G, G, I, X, G, T,  // 60-69
};
}  // namespace

IMSSessionStateListener::~IMSSessionStateListener() = default;
IMSStateMachine::~IMSStateMachine() = default;
IMSSessionStateMachine::~IMSSessionStateMachine() = default;

int IMSSessionStateMachine::MapEvent(int event) {
  if (event < 0 || event >= kEventCount) return IMS_RCS_SESSION_INVALID;
  return kEventToState[event];
}

int IMSSessionStateMachine::Transition(int event, int queryOnly) {
  const int mapped = MapEvent(event);
  if (queryOnly == 1) return mapped;
  // Only forward moves count; INVALID is below every state, so it never
  // moves the machine and a repeated or late event tells nobody.
  if (mapped > m_iState) {
    m_iState = mapped;
    // The listener may act on the new state (send, post its own deletion),
    // so nothing of this object is touched after the call.
    if (m_pStateListener) m_pStateListener->UpdateSessionState(mapped);
  }
  return mapped;
}
