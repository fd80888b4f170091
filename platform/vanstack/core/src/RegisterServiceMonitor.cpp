#include "RegisterServiceMonitor.h"

#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "RegistrationDriver.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "vanstack_kit_internal.h"

namespace {

// Live observers by id. An id is never reused, so an item posted for an
// observer that has gone finds nothing and is dropped.
struct Observers {
  std::mutex mu;
  std::map<unsigned, std::pair<RegisterServiceMonitor*, bool>> live;  // {object, subscribed}
  unsigned nextId = 1;
  bool tagsLoaded = false;
  std::string reportedTags;  // direct mode: what ServiceAvailable reports
  // Deliveries queued on the task and not yet run: a task that ends drops
  // its queue, and these are then freed here instead of leaking.
  std::set<void*> pending;
  // Registrar mode: observers that have had their GenericRegStatus.
  std::set<unsigned> accessInfoGiven;
};

Observers& O() {
  static Observers* o = new Observers;
  return *o;
}

enum class Kind {
  kAvailable, kUnavailable, kAvailableWlan, kUnavailableWlan, kStatus, kGeneric, kCard
};

struct Delivery {
  unsigned id;  // 0: every subscribed observer
  Kind kind;
  int value = 0;
  unsigned short code = 0;
  std::string text;
  ZuRegAccessInfo info{};
  // Registrar mode: the access information goes first to an observer that
  // has not had it yet.
  bool accessInfoFirst = false;
};

bool AccessInfo(ZuRegAccessInfo& info);

void Deliver(void* p) {
  auto* d = static_cast<Delivery*>(p);
  std::vector<RegisterServiceMonitor*> targets;
  {
    Observers& o = O();
    std::lock_guard lock(o.mu);
    o.pending.erase(p);
    for (auto& [id, entry] : o.live)
      if (entry.second && (d->id == 0 || d->id == id)) targets.push_back(entry.first);
  }
  for (RegisterServiceMonitor* m : targets) {
    // A callback may unsubscribe or delete an observer of this same list.
    {
      Observers& o = O();
      std::lock_guard lock(o.mu);
      bool stillLive = false;
      for (auto& [id, entry] : o.live)
        if (entry.first == m && entry.second) stillLive = true;
      if (!stillLive) continue;
    }
    if (d->accessInfoFirst && (d->kind == Kind::kAvailable || d->kind == Kind::kAvailableWlan)) {
      bool first = false;
      {
        Observers& o = O();
        std::lock_guard lock(o.mu);
        for (auto& [id, entry] : o.live)
          if (entry.first == m) first = o.accessInfoGiven.insert(id).second;
      }
      ZuRegAccessInfo info{};
      if (first && AccessInfo(info)) m->GenericRegStatus(ZU_GENERIC_REG_ACCESS_INFO, &info);
      bool stillLive = false;
      {
        Observers& o = O();
        std::lock_guard lock(o.mu);
        for (auto& [id, entry] : o.live)
          if (entry.first == m && entry.second) stillLive = true;
      }
      if (!stillLive) continue;
    }
    std::vector<char> text(d->text.begin(), d->text.end());
    text.push_back('\0');
    auto len = static_cast<unsigned short>(d->text.size());
    switch (d->kind) {
      case Kind::kAvailable:
        m->ServiceAvailable(static_cast<eZuServiceStatus>(d->value), text.data(), len);
        break;
      case Kind::kAvailableWlan:
        m->ServiceAvailableWLAN(static_cast<eZuServiceStatus>(d->value), text.data(), len);
        break;
      case Kind::kUnavailable:
        m->ServiceUnAvailable(static_cast<eZuRegistrationFailure>(d->value), d->code, text.data(), len);
        break;
      case Kind::kUnavailableWlan:
        m->ServiceUnAvailableWLAN(static_cast<eZuRegistrationFailure>(d->value), d->code, text.data(),
                                  len);
        break;
      case Kind::kStatus:
        m->RegistrationStatus(static_cast<eZuRegistrationStatus>(d->value));
        break;
      case Kind::kGeneric:
        m->GenericRegStatus(static_cast<eGenericRegStatus>(d->value), &d->info);
        break;
      case Kind::kCard:
        m->RegistrationCardStatus(d->value);
        break;
    }
  }
  delete d;
}

void Post(Delivery* d) {
  Observers& o = O();
  {
    std::lock_guard lock(o.mu);
    o.pending.insert(d);
  }
  if (zuDplSwitchToDplContext(&Deliver, d) == 1) return;
  std::lock_guard lock(o.mu);
  o.pending.erase(d);
  delete d;
}

Delivery* Make(unsigned id, Kind kind, int value, std::string text = {}, unsigned short code = 0) {
  auto* d = new Delivery;
  d->id = id;
  d->kind = kind;
  d->value = value;
  d->text = std::move(text);
  d->code = code;
  return d;
}

std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string Unquote(std::string s) {
  s = Trim(std::move(s));
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// "a=\"x\";b" -> {{a, x}, {b, ""}}; quotes inside values are kept together.
std::vector<std::pair<std::string, std::string>> SplitTags(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string item;
  bool quoted = false;
  auto flush = [&] {
    std::string t = Trim(item);
    item.clear();
    if (t.empty()) return;
    size_t eq = t.find('=');
    std::string name = Trim(t.substr(0, eq));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.emplace_back(name, eq == std::string::npos ? "" : Unquote(t.substr(eq + 1)));
  };
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      flush();
      continue;
    }
    item += c;
  }
  flush();
  return out;
}

bool DirectMode() {
  const char* r = zuDplGetSetting("sip.registrar");
  return !r || !*r;
}

bool AccessInfo(ZuRegAccessInfo& info) {
  const char* v = zuDplGetSetting("sip.access_info");
  if (!v || !*v) return false;
  unsigned a = 0, b = 0, c = 0;
  if (std::sscanf(v, "%u,%u,%u", &a, &b, &c) != 3) return false;
  info = {a, b, c, 0};
  return true;
}

void ResetObservers() {
  Observers& o = O();
  std::lock_guard lock(o.mu);
  o.tagsLoaded = false;
  o.reportedTags.clear();
  // The task has ended: whatever it did not run will never run.
  for (void* p : o.pending) delete static_cast<Delivery*>(p);
  o.pending.clear();
  o.accessInfoGiven.clear();
}

bool WlanAccess() {
  ZuRegAccessInfo info{};
  return AccessInfo(info) && (info.uApnType == 6 || info.uRat == 4 || info.uRat == 6);
}

bool AnySubscribed() {
  Observers& o = O();
  std::lock_guard lock(o.mu);
  for (auto& [id, entry] : o.live)
    if (entry.second) return true;
  return false;
}

// The last observer has gone: the client de-registers and stops.
void StopClientWhenUnobserved() {
  if (DirectMode() || AnySubscribed()) return;
  if (vanstack::RegistrationDriver* d = vanstack::GetRegistrationDriver(false)) d->Stop();
}

struct Registrar {
  Registrar() { zuDplTestRegisterResetHook(&ResetObservers); }
} g_registrar;

}  // namespace

RegisterServiceMonitor::RegisterServiceMonitor() {
  Observers& o = O();
  std::lock_guard lock(o.mu);
  m_uId = o.nextId++;
  o.live[m_uId] = {this, false};
}

RegisterServiceMonitor::~RegisterServiceMonitor() {
  bool wasSubscribed = false;
  {
    Observers& o = O();
    std::lock_guard lock(o.mu);
    auto it = o.live.find(m_uId);
    wasSubscribed = it != o.live.end() && it->second.second;
    o.live.erase(m_uId);
    o.accessInfoGiven.erase(m_uId);
  }
  if (wasSubscribed) StopClientWhenUnobserved();
}

int RegisterServiceMonitor::SubscribeRegistrationStatus(int) {
  if (!zuDplIsInDplContext()) return 0;
  Observers& o = O();
  std::string tags;
  {
    std::lock_guard lock(o.mu);
    o.live[m_uId] = {this, true};
    if (!o.tagsLoaded) {
      const char* t = zuDplGetSetting("sip.feature_tags");
      o.reportedTags = t ? t : "";
      o.tagsLoaded = true;
    }
    tags = o.reportedTags;
  }
  // No modem reports the card or the power state on a host.
  Post(Make(m_uId, Kind::kCard, static_cast<int>(vanstack::kit::SettingCardStatus())));
  Post(Make(m_uId, Kind::kStatus, ZU_REG_STATUS_POWER_UP));
  if (vanstack::kit::RegistrationClientDisabled()) return 1;
  ZuRegAccessInfo info{};
  bool haveInfo = AccessInfo(info);
  bool wlan = haveInfo && (info.uApnType == 6 || info.uRat == 4 || info.uRat == 6);
  if (!DirectMode()) {
    if (vanstack::RegistrationDriver* d = vanstack::GetRegistrationDriver(true)) {
      // A late observer learns the standing registration at once; one that
      // comes while a REGISTER is under way hears its outcome.
      std::string registered;
      if (d->Registered(&registered)) {
        Delivery* a = Make(m_uId, wlan ? Kind::kAvailableWlan : Kind::kAvailable, ZU_SERVICE_STATUS_REGISTERED,
                           registered);
        a->accessInfoFirst = true;
        Post(a);
      }
      d->Start();
      return 1;
    }
    // Built without the SIP layer's client: say so instead of pretending
    // to be registered.
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "RegisterServiceMonitor: no registration client for the configured registrar");
    Post(Make(m_uId, wlan ? Kind::kUnavailableWlan : Kind::kUnavailable,
              ZU_REG_FAILURE_CONFIGURATION, "registration client not available"));
    return 1;
  }
  if (haveInfo) {
    Delivery* d = Make(m_uId, Kind::kGeneric, ZU_GENERIC_REG_ACCESS_INFO);
    d->info = info;
    Post(d);
  }
  Post(Make(m_uId, wlan ? Kind::kAvailableWlan : Kind::kAvailable, ZU_SERVICE_STATUS_REGISTERED,
            tags));
  return 1;
}

int RegisterServiceMonitor::UnsubscribeRegistrationStatus() {
  bool wasSubscribed = false;
  {
    Observers& o = O();
    std::lock_guard lock(o.mu);
    auto it = o.live.find(m_uId);
    if (it != o.live.end()) {
      wasSubscribed = it->second.second;
      it->second.second = false;
    }
  }
  if (wasSubscribed) StopClientWhenUnobserved();
  return 1;
}

int RegisterServiceMonitor::MethodResponse(const char* method, unsigned short code, int) {
  vanstack::kit::Record(std::string("MethodResponse ") + (method ? method : ""), code);
  // 952: the network has lost our registration; register again at once.
  if (code == 952 && !DirectMode()) {
    if (vanstack::RegistrationDriver* d = vanstack::GetRegistrationDriver(false)) d->Reregister();
  }
  return 1;
}

int RegisterServiceMonitor::RemoveService(const char* tags, unsigned short length, int) {
  std::string text = tags ? std::string(tags, strnlen(tags, length)) : std::string();
  vanstack::kit::Record("RemoveService " + text, 0);
  if (DirectMode()) {
    auto drop = SplitTags(Unquote(text));
    Observers& o = O();
    std::lock_guard lock(o.mu);
    auto have = SplitTags(o.reportedTags);
    std::string kept;
    for (auto& [name, value] : have) {
      bool removed = false;
      for (auto& [dn, dv] : drop) removed = removed || (dn == name && dv == value);
      if (removed) continue;
      if (!kept.empty()) kept += ';';
      kept += name;
      if (!value.empty()) kept += "=\"" + value + "\"";
    }
    o.reportedTags = kept;
  } else if (vanstack::RegistrationDriver* d = vanstack::GetRegistrationDriver(false)) {
    // The client raises RegistrationStatus(4) once the new registration
    // (or the de-registration) has completed.
    d->RemoveTags(vanstack::ParseFeatureTags(text));
    return 1;
  }
  Post(Make(m_uId, Kind::kStatus, ZU_REG_STATUS_SERVICE_REMOVED));
  return 1;
}

void RegisterServiceMonitor::ServiceAvailable(eZuServiceStatus, char*, unsigned short) {}
void RegisterServiceMonitor::ServiceUnAvailable(eZuRegistrationFailure, unsigned short, char*,
                                                unsigned short) {}
void RegisterServiceMonitor::ServiceAvailableWLAN(eZuServiceStatus, char*, unsigned short) {}
void RegisterServiceMonitor::ServiceUnAvailableWLAN(eZuRegistrationFailure, unsigned short, char*,
                                                    unsigned short) {}
void RegisterServiceMonitor::RegistrationStatus(eZuRegistrationStatus) {}
void RegisterServiceMonitor::GenericRegStatus(eGenericRegStatus, void*) {}
void RegisterServiceMonitor::RegistrationCardStatus(int) {}
void RegisterServiceMonitor::SipQosStatus(eSipQoSReservationStatus) {}
void RegisterServiceMonitor::GenericUpdate(eGenericTaskEvent) {}

namespace vanstack {

void ReportRegistered(const std::string& tags) {
  Delivery* d = Make(0, WlanAccess() ? Kind::kAvailableWlan : Kind::kAvailable, ZU_SERVICE_STATUS_REGISTERED, tags);
  d->accessInfoFirst = true;
  Post(d);
}

void ReportUnregistered(int failure, unsigned short status, const std::string& reason) {
  Post(Make(0, WlanAccess() ? Kind::kUnavailableWlan : Kind::kUnavailable, failure, reason, status));
}

void ReportRegistrationStatus(int status) { Post(Make(0, Kind::kStatus, status)); }

}  // namespace vanstack

// The test kit's raisers reach every subscribed observer.
namespace vanstack::kit {
void RaiseToAll(int kind, int value, const std::string& text, unsigned short code,
                const unsigned* info) {
  Delivery* d = Make(0, static_cast<Kind>(kind), value, text, code);
  if (info) d->info = {info[0], info[1], info[2], info[3]};
  Post(d);
}
}  // namespace vanstack::kit
