#include "zu_nv.h"

#include <cstring>
#include <mutex>

#include "delivery_internal.h"
#include "vanplat_internal.h"
#include "zu_assert.h"
#include "zu_io.h"
#include "zu_nv_internal.h"
#include "zu_task.h"

namespace vanplat::internal {
namespace {

// The device manager registers once; the bound keeps a caller that
// registers in a loop from growing the table without end.
constexpr int kMaxRegistrations = 8;

struct Registration {
  ZuNvChangeCb cb = nullptr;
  void* ud = nullptr;
  uint64_t owner = 0;  // 0: free slot
};

// Changes are raised from any thread (item writers, the kit).
struct NvState {
  std::mutex mu;
  Registration regs[kMaxRegistrations];
};

NvState& S() {
  static NvState* s = new NvState;
  return *s;
}

// NV items that stand for a configuration item: writing one tells the
// registrations that the item changed. The operator mode is part of the
// registration configuration.
struct PathItem {
  const char* path;
  eZu_ims_Config_items item;
};
constexpr PathItem kPathItems[] = {
    {ZU_NV_IMS_OPERATION_MODE_PATH, ZU_IMS_CONFIG_IMS_REGISTRATION},
};

bool RequireTask(const char* what) {
  if (zuDplIsInDplContext()) return true;
  zuDplAssertFailed(what, __FILE__, __LINE__);
  return false;
}

void ResetNv() {
  NvState& s = S();
  std::lock_guard lock(s.mu);
  Deliveries::Instance().CancelAll();
  for (Registration& r : s.regs) r = Registration{};
}

struct Registrar {
  Registrar() { RegisterResetHook(&ResetNv); }
} g_registrar;

}  // namespace

int NvItemChanged(unsigned item) {
  if (item >= ZU_IMS_CONFIG_ITEM_LIMIT) return 0;
  NvState& s = S();
  std::lock_guard lock(s.mu);
  int posted = 0;
  for (const Registration& r : s.regs) {
    if (!r.owner) continue;
    ZuNvChangeCb cb = r.cb;
    void* ud = r.ud;
    // A de-registration withdraws the queued call, so the pair is still
    // registered whenever this runs.
    if (Deliveries::Instance().Post(r.owner, [cb, ud, item] {
          cb(static_cast<eZu_ims_Config_items>(item), ud);
        }))
      ++posted;
  }
  return posted;
}

int NvItemStored(const char* path, int rc) {
  if (rc != 0 || !path) return rc;
  for (const PathItem& p : kPathItems)
    if (std::strcmp(p.path, path) == 0) NvItemChanged(p.item);
  return rc;
}

}  // namespace vanplat::internal

using namespace vanplat::internal;

extern "C" int zuDplRegNVChangeInd(ZuNvChangeCb cb, void* ud) {
  if (!RequireTask("zuDplRegNVChangeInd on the task")) return 0;
  if (!cb) return 0;
  if (KitFailNext(ZU_KIT_OP_REG_NV_CHANGE_IND)) return 0;
  NvState& s = S();
  std::lock_guard lock(s.mu);
  Registration* free = nullptr;
  for (Registration& r : s.regs) {
    if (r.owner && r.cb == cb && r.ud == ud) return 1;
    if (!r.owner && !free) free = &r;
  }
  if (!free) return 0;
  free->cb = cb;
  free->ud = ud;
  free->owner = Deliveries::Instance().NewOwner();
  return 1;
}

extern "C" int zuDplDeRegNVChangeInd(ZuNvChangeCb cb, void* ud) {
  if (!RequireTask("zuDplDeRegNVChangeInd on the task")) return 0;
  NvState& s = S();
  std::lock_guard lock(s.mu);
  for (Registration& r : s.regs) {
    if (r.owner && r.cb == cb && r.ud == ud) {
      Deliveries::Instance().Cancel(r.owner);
      r = Registration{};
      return 1;
    }
  }
  return 0;
}
