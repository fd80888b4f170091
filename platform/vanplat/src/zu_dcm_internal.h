// Test kit controls of the data connections and the radio. Any thread; the
// messages they raise are posted on the task.
#pragma once

namespace vanplat::internal {

// side: 0 WWAN, 1 WLAN; outcome: 0 up, 1 down, 2 fail. 0 done, -1 refused.
int DcmSetOutcome(int side, int outcome);
// Posts profile message msg (0 to 3) to every live profile of side; answers
// how many profiles it reached, -1 for a bad argument.
int DcmProfileMessage(int side, int msg);
// Posts a system message; info is copied by the message's own shape (a RAT
// word for 4, ZuDcmDomainSelInfo for 7, nothing otherwise). 0 posted, 1 no
// registration, -1 refused.
int DcmSysMessage(int msg, const void* info);
// Sets the serving RAT and posts message 4 with it.
int DcmSetRat(unsigned rat);
int DcmSetRatMask(unsigned mask);
int DcmSetVoPS(unsigned vops);
// An address over the side's setting; NULL removes it. -1 for a bad side or
// a text that does not fit ZU_DPL_HOST_BUF_LEN.
int DcmSetLocalAddress(int side, const char* text);

}  // namespace vanplat::internal
