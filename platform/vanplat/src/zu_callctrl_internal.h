// Test kit side of call control. Any thread.
#pragma once

#include "zu_callctrl.h"

namespace vanplat::internal {

// Posts an event (data copied whole; NULL gives a zero record) to the
// client. 0 posted; 1 no client or the post was refused.
int CallCtrlRaise(int type, const ZuCallCtrlCbData* data);
// The number of acknowledgements recorded; fills the i-th when it exists.
int CallCtrlAck(int i, int* type, unsigned* token);

}  // namespace vanplat::internal
