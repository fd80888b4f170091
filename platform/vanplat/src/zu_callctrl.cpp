#include "zu_callctrl.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "delivery_internal.h"
#include "vanplat_internal.h"
#include "zu_assert.h"
#include "zu_callctrl_internal.h"
#include "zu_task.h"

namespace vanplat::internal {
namespace {

// Acknowledgements kept for the kit; the oldest go first beyond the bound.
constexpr size_t kMaxAcks = 1024;

struct Ack {
  int type;
  unsigned token;
};

// The kit raises events from host threads, hence the lock.
struct CallCtrlState {
  std::mutex mu;
  unsigned handle = 0;  // the client's, 0 when none
  unsigned lastHandle = 0;
  ZuCallCtrlCb cb = nullptr;
  void* ud = nullptr;
  uint64_t owner = 0;
  std::deque<Ack> acks;
};

CallCtrlState& C() {
  static CallCtrlState* s = new CallCtrlState;
  return *s;
}

bool RequireTask(const char* what) {
  if (zuDplIsInDplContext()) return true;
  zuDplAssertFailed(what, __FILE__, __LINE__);
  return false;
}

void ResetCallCtrl() {
  CallCtrlState& s = C();
  std::lock_guard lock(s.mu);
  Deliveries::Instance().CancelAll();
  s.handle = 0;
  s.cb = nullptr;
  s.ud = nullptr;
  s.owner = 0;
  s.acks.clear();
}

struct Registrar {
  Registrar() { RegisterResetHook(&ResetCallCtrl); }
} g_registrar;

}  // namespace

int CallCtrlRaise(int type, const ZuCallCtrlCbData* data) {
  ZuCallCtrlCbData copy;
  std::memset(&copy, 0, sizeof copy);
  if (data) std::memcpy(&copy, data, sizeof copy);
  CallCtrlState& s = C();
  std::lock_guard lock(s.mu);
  if (!s.handle) return 1;
  uint64_t owner = s.owner;
  bool posted = Deliveries::Instance().Post(owner, [owner, type, copy] {
    CallCtrlState& st = C();
    ZuCallCtrlCb cb;
    void* ud;
    {
      std::lock_guard relock(st.mu);
      if (st.owner != owner || !st.cb) return;
      cb = st.cb;
      ud = st.ud;
    }
    ZuCallCtrlCbData event = copy;  // the callback's own, valid during the call
    cb(static_cast<ZuCallCtrlCbType>(type), &event, ud);
  });
  return posted ? 0 : 1;
}

int CallCtrlAck(int i, int* type, unsigned* token) {
  CallCtrlState& s = C();
  std::lock_guard lock(s.mu);
  int count = static_cast<int>(s.acks.size());
  if (i >= 0 && i < count) {
    if (type) *type = s.acks[static_cast<size_t>(i)].type;
    if (token) *token = s.acks[static_cast<size_t>(i)].token;
  }
  return count;
}

}  // namespace vanplat::internal

using namespace vanplat::internal;

extern "C" unsigned zuDplCallCtrlInitialize(unsigned version, unsigned flags, unsigned client,
                                            ZuCallCtrlCb cb, void* ud) {
  (void)version;
  (void)flags;
  (void)client;
  if (!RequireTask("zuDplCallCtrlInitialize on the task")) return 0;
  if (!cb) return 0;
  if (KitFailNext(ZU_KIT_OP_CALLCTRL_INITIALIZE)) return 0;
  CallCtrlState& s = C();
  std::lock_guard lock(s.mu);
  if (s.handle) return 0;  // one client: a second would steal the first one's events
  // Handles are not reused, so a stale handle never names a later client.
  if (++s.lastHandle == 0) ++s.lastHandle;
  s.handle = s.lastHandle;
  s.cb = cb;
  s.ud = ud;
  s.owner = Deliveries::Instance().NewOwner();
  return s.handle;
}

extern "C" int zuDplCallCtrlAckEvent(unsigned handle, ZuCallCtrlCbType type, unsigned token) {
  if (!RequireTask("zuDplCallCtrlAckEvent on the task")) return 13;
  CallCtrlState& s = C();
  std::lock_guard lock(s.mu);
  if (!handle || handle != s.handle) return 13;
  if (s.acks.size() >= kMaxAcks) s.acks.pop_front();
  s.acks.push_back(Ack{static_cast<int>(type), token});
  return 0;
}

extern "C" int zuDplCallCtrlUnInitialize(unsigned handle) {
  if (!RequireTask("zuDplCallCtrlUnInitialize on the task")) return 13;
  CallCtrlState& s = C();
  std::lock_guard lock(s.mu);
  if (!handle || handle != s.handle) return 13;
  Deliveries::Instance().Cancel(s.owner);
  s.handle = 0;
  s.cb = nullptr;
  s.ud = nullptr;
  s.owner = 0;
  return 0;
}
