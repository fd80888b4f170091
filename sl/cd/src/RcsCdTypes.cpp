#include "RcsCdTypes.h"

#include <string.h>

int32_t RcsCDCallInfo::DigitMode() const {
  int32_t mode = 0;
  memcpy(&mode, aParty + 132, sizeof mode);
  return mode;
}

RcsCdSvcMgrPrivateListener::~RcsCdSvcMgrPrivateListener() = default;

void RcsCdSvcMgrPrivateListener::ListenerCdUpdate(KRCS_STATUSCODE, const char*, KRCSCDINFO*,
                                                  const OptionMsgInfo*) {}

int RcsCdSvcMgrPrivateListener::NotifyCDUpdateDuringCall() { return 1; }

int RcsCdSvcMgrPrivateListener::CheckInCallCodecs(int*, OptionMsgInfo*) { return 1; }

RcsCdSessionListener::~RcsCdSessionListener() = default;
