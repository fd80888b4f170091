#pragma once
// What a chat session (either variant) reports to its manager, and the ids
// of the events chat sessions post. Task-only.
#include <stdint.h>

#include "IMSEventBase.h"

enum RCS_IM_EVENT_TYPE : int {
  IM_SESSION_INIT = 1,        // asks for a handle; 0 answered: refused
  IM_SESSION_OUTGOING = 2,    // the INVITE's headers are set
  IM_SESSION_INCOMING = 3,    // the incoming INVITE was read
  IM_SESSION_CONNECTED = 4,   // chat state 3
  IM_SESSION_GROUP_ESTABLISHED = 6,
  IM_SESSION_TERMINATED = 7,  // chat state 4: the manager takes it off its table
};

// Ids of the events a session posts (type 5 to its manager, 6 to itself).
enum RCS_IM_SESSION_EVT_ID : uint32_t {
  RCS_IM_SESSION_EVT_ENDED = 1,  // to the manager: delete the session of this handle
  RCS_IM_SESSION_EVT_MESSAGE = 5,
  RCS_IM_SESSION_EVT_MSRP_ERROR = 10,
};

// The manager as its sessions see it.
class RcsImSessionListener : public virtual IMSEventBase {
 public:
  // session is the session object itself.
  virtual int HandleSessionObjEvent(RCS_IM_EVENT_TYPE event, void* session) = 0;
  // The tag the manager serves (the CPM session never asks).
  virtual char* GetSupportedFeatureTag() = 0;
};
