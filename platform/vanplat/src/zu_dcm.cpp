#include "zu_dcm.h"

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "delivery_internal.h"
#include "vanplat_internal.h"
#include "zu_assert.h"
#include "zu_dcm_internal.h"
#include "zu_task.h"

namespace vanplat::internal {
namespace {

enum Side { kWwan = 0, kWlan = 1 };
enum Outcome { kUp = 0, kDown = 1, kFail = 2 };

struct ProfileRec {
  ZuDcmProfile pub{};  // what the caller holds a pointer to
  ZuDcmProfileCb cb = nullptr;
  int side = kWwan;
  uint64_t owner = 0;  // tags the profile's queued messages
};

// The kit may change the radio from a host thread while the task reads it,
// so everything is under one lock; callbacks run without it.
struct DcmState {
  std::mutex mu;
  ZuDcmSysCb sysCb = nullptr;
  void* sysUd = nullptr;
  uint64_t sysOwner = 0;
  std::map<ZuDcmProfile*, std::unique_ptr<ProfileRec>> profiles;
  unsigned nextPdpId = 1;
  uintptr_t nextHandle = 0;
  std::optional<int> outcome[2];
  std::optional<unsigned> rat, ratMask, vops;
  std::optional<std::string> localAddr[2];
};

DcmState& D() {
  static DcmState* s = new DcmState;
  return *s;
}

bool RequireTask(const char* what) {
  if (zuDplIsInDplContext()) return true;
  zuDplAssertFailed(what, __FILE__, __LINE__);
  return false;
}

int SideOf(const ZuDcmProfileInfo& info) {
  return (info.eApnType == ZU_DCM_APN_TYPE_WLAN || info.eRat == ZU_DCM_RAT_WLAN ||
          info.eRat == ZU_DCM_RAT_WLAN_2)
             ? kWlan
             : kWwan;
}

// Caller holds the lock.
int OutcomeOf(const DcmState& s, int side) {
  if (s.outcome[side]) return *s.outcome[side];
  const char* text = Setting(side == kWlan ? "dcm.wlan" : "dcm.wwan");
  if (text && std::strcmp(text, "down") == 0) return kDown;
  if (text && std::strcmp(text, "fail") == 0) return kFail;
  return kUp;
}

unsigned RatOf(const DcmState& s) {
  if (s.rat) return *s.rat;
  long long v = SettingInt("dcm.rat", ZU_DCM_RAT_LTE);
  return (v >= 0 && v <= 0xFFFFFFFFll) ? static_cast<unsigned>(v) : 0;
}

unsigned VopsOf(const DcmState& s) {
  if (s.vops) return *s.vops;
  return SettingInt("dcm.vops", 1) ? 1u : 0u;
}

// The side's address as configured; WLAN falls back to the WWAN one.
std::string AddressOf(const DcmState& s, int side) {
  if (side == kWlan) {
    if (s.localAddr[kWlan]) return *s.localAddr[kWlan];
    const char* wlan = Setting("net.wlan_local_address");
    if (wlan && *wlan) return wlan;
  }
  if (s.localAddr[kWwan]) return *s.localAddr[kWwan];
  const char* wwan = Setting("net.local_address");
  return wwan ? wwan : "";
}

// Without brackets or zone, and checked: 1 IPv4, 2 IPv6, 0 not an address.
int NormalizeAddress(std::string& addr) {
  if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
  if (size_t pct = addr.find('%'); pct != std::string::npos) addr.resize(pct);
  unsigned char bytes[16];
  if (inet_pton(AF_INET, addr.c_str(), bytes) == 1) return ZU_DCM_ADDR_IPV4;
  if (inet_pton(AF_INET6, addr.c_str(), bytes) == 1) return ZU_DCM_ADDR_IPV6;
  return 0;
}

void CopyAddress(char (&field)[ZU_DPL_HOST_BUF_LEN], std::string addr) {
  std::memset(field, 0, sizeof field);
  if (NormalizeAddress(addr) && addr.size() < sizeof field) std::memcpy(field, addr.data(), addr.size());
}

// Caller holds the lock. The message updates the profile's state when it
// runs, so the state and the callback the caller sees always agree.
bool PostProfileMessage(ProfileRec& rec, eDCM_MSG msg) {
  ZuDcmProfile* p = &rec.pub;
  return Deliveries::Instance().Post(rec.owner, [p, msg] {
    DcmState& s = D();
    ZuDcmProfileCb cb;
    {
      std::lock_guard lock(s.mu);
      auto it = s.profiles.find(p);
      if (it == s.profiles.end()) return;
      ProfileRec& r = *it->second;
      if (msg == ZU_DCM_MSG_CONNECTED) {
        r.pub.eState = ZU_DCM_STATE_CONNECTED;
        CopyAddress(r.pub.szLocalAddr, AddressOf(s, r.side));
      } else {
        r.pub.eState = ZU_DCM_STATE_IDLE;
      }
      cb = r.cb;
    }
    cb(msg, p, nullptr);
  });
}

struct SysInfo {
  bool present = false;
  uint32_t rat = 0;
  ZuDcmDomainSelInfo domain{};
};

// Caller holds the lock. False without a registration or when refused.
bool PostSysMessage(DcmState& s, eDCM_MSG msg, const SysInfo& info) {
  if (!s.sysCb) return false;
  uint64_t owner = s.sysOwner;
  return Deliveries::Instance().Post(owner, [owner, msg, info] {
    DcmState& st = D();
    ZuDcmSysCb cb;
    void* ud;
    {
      std::lock_guard lock(st.mu);
      if (st.sysOwner != owner || !st.sysCb) return;
      cb = st.sysCb;
      ud = st.sysUd;
    }
    SysInfo copy = info;  // the callback may keep nothing beyond its return
    void* data = nullptr;
    if (copy.present) data = msg == ZU_DCM_MSG_RAT_CHANGE ? static_cast<void*>(&copy.rat)
                                                          : static_cast<void*>(&copy.domain);
    cb(msg, ud, data);
  });
}

ProfileRec* Lookup(DcmState& s, ZuDcmProfile* p) {
  auto it = s.profiles.find(p);
  return it == s.profiles.end() ? nullptr : it->second.get();
}

// The task has ended and its queue is gone.
void ResetDcm() {
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  Deliveries::Instance().CancelAll();
  s.sysCb = nullptr;
  s.sysUd = nullptr;
  s.sysOwner = 0;
  s.profiles.clear();
  s.nextPdpId = 1;
  s.outcome[0].reset();
  s.outcome[1].reset();
  s.rat.reset();
  s.ratMask.reset();
  s.vops.reset();
  s.localAddr[0].reset();
  s.localAddr[1].reset();
}

struct Registrar {
  Registrar() { RegisterResetHook(&ResetDcm); }
} g_registrar;

}  // namespace

int DcmSetOutcome(int side, int outcome) {
  if ((side != kWwan && side != kWlan) || outcome < kUp || outcome > kFail) return -1;
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  s.outcome[side] = outcome;
  return 0;
}

int DcmProfileMessage(int side, int msg) {
  if ((side != kWwan && side != kWlan) || msg < ZU_DCM_MSG_CONNECTED || msg > ZU_DCM_MSG_CONNECTION_LOST)
    return -1;
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  int reached = 0;
  for (auto& [p, rec] : s.profiles)
    if (rec->side == side && PostProfileMessage(*rec, static_cast<eDCM_MSG>(msg))) ++reached;
  return reached;
}

int DcmSysMessage(int msg, const void* info) {
  if (msg < 0) return -1;
  SysInfo copy;
  if (info && msg == ZU_DCM_MSG_RAT_CHANGE) {
    copy.present = true;
    std::memcpy(&copy.rat, info, sizeof copy.rat);
  } else if (info && msg == ZU_DCM_MSG_DOMAIN_SELECTION) {
    copy.present = true;
    std::memcpy(&copy.domain, info, sizeof copy.domain);
  }
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  return PostSysMessage(s, static_cast<eDCM_MSG>(msg), copy) ? 0 : 1;
}

int DcmSetRat(unsigned rat) {
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  s.rat = rat;
  SysInfo info;
  info.present = true;
  info.rat = rat;
  PostSysMessage(s, ZU_DCM_MSG_RAT_CHANGE, info);
  return 0;
}

int DcmSetRatMask(unsigned mask) {
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  s.ratMask = mask;
  return 0;
}

int DcmSetVoPS(unsigned vops) {
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  s.vops = vops ? 1u : 0u;
  return 0;
}

int DcmSetLocalAddress(int side, const char* text) {
  if (side != kWwan && side != kWlan) return -1;
  if (text && std::strlen(text) >= ZU_DPL_HOST_BUF_LEN) return -1;
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  if (text)
    s.localAddr[side] = std::string(text);
  else
    s.localAddr[side].reset();
  return 0;
}

}  // namespace vanplat::internal

using namespace vanplat::internal;

extern "C" int zuDcmRegSysInfo(ZuDcmSysCb cb, void* ud) {
  if (!RequireTask("zuDcmRegSysInfo on the task")) return 13;
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  if (s.sysOwner) Deliveries::Instance().Cancel(s.sysOwner);
  s.sysCb = cb;
  s.sysUd = cb ? ud : nullptr;
  s.sysOwner = cb ? Deliveries::Instance().NewOwner() : 0;
  if (cb && OutcomeOf(s, kWwan) == kUp) PostSysMessage(s, ZU_DCM_MSG_DATA_SERVICE_READY, SysInfo{});
  return 0;
}

extern "C" int zuDcmGetServingSystem(eDCM_RAT* rat) {
  if (!RequireTask("zuDcmGetServingSystem on the task")) return 2;
  if (!rat) return 13;
  if (KitFailNext(ZU_KIT_OP_DCM_GET_SERVING_SYSTEM)) return 2;
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  unsigned r = RatOf(s);
  *rat = static_cast<eDCM_RAT>(r);
  return r == ZU_DCM_RAT_NONE ? 2 : 0;
}

extern "C" int zuDcmGetIMSPrefInfo(void) {
  if (!RequireTask("zuDcmGetIMSPrefInfo on the task")) return 2;
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  SysInfo info;
  info.present = true;
  if (RatOf(s) == ZU_DCM_RAT_LTE) info.domain = ZuDcmDomainSelInfo{9, 1, VopsOf(s)};
  PostSysMessage(s, ZU_DCM_MSG_DOMAIN_SELECTION, info);
  return 0;
}

extern "C" unsigned zuDcmGetRatMask(void) {
  if (!RequireTask("zuDcmGetRatMask on the task")) return 0;
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  if (s.ratMask) return *s.ratMask;
  if (Setting("dcm.rat_mask")) {
    long long v = SettingInt("dcm.rat_mask", 0);
    if (v >= 0 && v <= 0xFFFFFFFFll) return static_cast<unsigned>(v);
  }
  unsigned rat = RatOf(s);
  return (rat > 0 && rat < 32) ? ZU_DCM_RAT_MASK_BIT(rat) : 0u;
}

extern "C" ZuDcmProfile* zuDcmCreateProfile(ZuDcmProfileInfo* info, ZuDcmProfileCb cb, unsigned* pdpId) {
  if (!RequireTask("zuDcmCreateProfile on the task")) return nullptr;
  if (!info || !cb || !pdpId) return nullptr;
  if (KitFailNext(ZU_KIT_OP_DCM_CREATE_PROFILE) || KitAllocationFails()) return nullptr;
  auto rec = std::unique_ptr<ProfileRec>(new (std::nothrow) ProfileRec);
  if (!rec) return nullptr;
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  rec->pub.uHandle = ++s.nextHandle;
  rec->pub.uPdpId = s.nextPdpId++;
  if (s.nextPdpId == 0) s.nextPdpId = 1;
  rec->pub.eState = ZU_DCM_STATE_IDLE;
  rec->pub.stInfo = *info;
  rec->pub.stInfo.szApn[sizeof rec->pub.stInfo.szApn - 1] = '\0';  // the copy is always a text
  rec->cb = cb;
  rec->side = SideOf(rec->pub.stInfo);
  rec->owner = Deliveries::Instance().NewOwner();
  CopyAddress(rec->pub.szLocalAddr, AddressOf(s, rec->side));
  ZuDcmProfile* p = &rec->pub;
  try {
    s.profiles.emplace(p, std::move(rec));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  *pdpId = p->uPdpId;
  return p;
}

extern "C" int zuDcmEstablishPDPConnection(ZuDcmProfile* profile) {
  if (!RequireTask("zuDcmEstablishPDPConnection on the task")) return 13;
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  ProfileRec* rec = Lookup(s, profile);
  if (!rec) return 13;
  if (rec->pub.eState == ZU_DCM_STATE_CONNECTED) {
    PostProfileMessage(*rec, ZU_DCM_MSG_CONNECTED);
    return 0;
  }
  rec->pub.eState = ZU_DCM_STATE_CONNECTING;
  switch (OutcomeOf(s, rec->side)) {
    case kUp:
      PostProfileMessage(*rec, ZU_DCM_MSG_CONNECTED);
      break;
    case kFail:
      PostProfileMessage(*rec, ZU_DCM_MSG_ESTABLISH_FAILED);
      break;
    default:
      break;  // stays connecting until a test raises the outcome
  }
  return 0;
}

extern "C" int zuDcmReleasePDPConnection(ZuDcmProfile* profile) {
  if (!RequireTask("zuDcmReleasePDPConnection on the task")) return 13;
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  ProfileRec* rec = Lookup(s, profile);
  if (!rec) return 13;
  // An outcome still queued would contradict the release the caller made.
  Deliveries::Instance().Cancel(rec->owner);
  rec->pub.eState = ZU_DCM_STATE_IDLE;
  return 0;
}

extern "C" int zuDcmDeleteProfile(ZuDcmProfile* profile) {
  if (!RequireTask("zuDcmDeleteProfile on the task")) return 13;
  DcmState& s = D();
  std::lock_guard lock(s.mu);
  auto it = s.profiles.find(profile);
  if (it == s.profiles.end()) return 13;
  Deliveries::Instance().Cancel(it->second->owner);
  s.profiles.erase(it);
  return 0;
}

extern "C" int zuDplGetLocalHost(char* buffer, ZuDcmProfile* profile) {
  if (!buffer || !profile) return 0;
  std::string addr;
  {
    DcmState& s = D();
    std::lock_guard lock(s.mu);
    addr = AddressOf(s, SideOf(profile->stInfo));
  }
  int family = NormalizeAddress(addr);
  if (!family || addr.size() >= ZU_DPL_HOST_BUF_LEN) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, addr.c_str(), addr.size() + 1);
  return family;
}
