#include "HostCd.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "HostFrame.h"
#include "KCDService.h"
#include "KRCSServices.h"

namespace vanrich_cli {
namespace {

struct Flag {
  const char* name;
  uint8_t KRCSCAPABILITIES::*field;
};

const Flag kFlags[] = {
    {"im", &KRCSCAPABILITIES::bImSupported},
    {"ft", &KRCSCAPABILITIES::bFtSupported},
    {"ft-thumb", &KRCSCAPABILITIES::bFtThumbSupported},
    {"ft-snf", &KRCSCAPABILITIES::bFtSnFSupported},
    {"ft-http", &KRCSCAPABILITIES::bFtHttpSupported},
    {"is", &KRCSCAPABILITIES::bIsSupported},
    {"vs-during-cs", &KRCSCAPABILITIES::bVsDuringCSSupported},
    {"vs", &KRCSCAPABILITIES::bVsSupported},
    {"sp", &KRCSCAPABILITIES::bSpSupported},
    {"presence", &KRCSCAPABILITIES::bCDViaPresenceSupported},
    {"ip-voice", &KRCSCAPABILITIES::bIPVoiceSupported},
    {"ip-video", &KRCSCAPABILITIES::bIPVideoSupported},
    {"geo-pull-ft", &KRCSCAPABILITIES::bGeoPullFtSupported},
    {"geo-pull", &KRCSCAPABILITIES::bGeoPullSupported},
    {"geo-push", &KRCSCAPABILITIES::bGeoPushSupported},
    {"sm", &KRCSCAPABILITIES::bSMSupported},
    {"snf-group-chat", &KRCSCAPABILITIES::bFullSnFGroupChatSupported},
};

// Services the library puts in its own capability string only during a call.
const char* const kInCallOnly[] = {"is", "vs-during-cs", "vs"};

}  // namespace

std::vector<std::string> InCallOnly(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const char* n : kInCallOnly)
    for (const std::string& name : names)
      if (name == n) out.push_back(name);
  return out;
}

const std::vector<std::string>& CapabilityNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const Flag& f : kFlags) n.emplace_back(f.name);
    return n;
  }();
  return names;
}

bool FillCapabilities(const std::vector<std::string>& names, KRCSCDINFO& record,
                      std::string& unknown) {
  for (const std::string& name : names) {
    bool found = false;
    for (const Flag& f : kFlags) {
      if (name != f.name) continue;
      record.stCapabilities.*(f.field) = 1;
      found = true;
    }
    if (!found) {
      unknown = name;
      return false;
    }
  }
  record.Capable = record.stCapabilities.bImSupported;
  return true;
}

std::vector<std::string> NamesOf(const KRCSCAPABILITIES& caps) {
  std::vector<std::string> out;
  for (const Flag& f : kFlags)
    if (caps.*(f.field)) out.emplace_back(f.name);
  return out;
}

namespace {

using nlohmann::json;
constexpr const char* kFamily = "capabilities";

// What the callbacks tell the start.
struct CdState {
  std::mutex mu;
  std::condition_variable cv;
  bool created = false;
  bool available = false;
  int createStatus = -1;
  int setStatus = -1;
  KRCS_CD_SERVICE_HANDLE handle = nullptr;
};

CdState g_cd;

void OnCreated(void*, KRCS_STATUSCODE status, KRCS_CD_SERVICE_HANDLE handle) {
  Frame::Get().Emit({{"event", "cd_service"}, {"status", status}},
                    "capability discovery created, status " + std::to_string(status));
  std::lock_guard lock(g_cd.mu);
  g_cd.created = true;
  g_cd.createStatus = static_cast<int>(status);
  g_cd.handle = handle;
  g_cd.cv.notify_all();
}

void OnAvailable(void*, KRCS_STATUSCODE status) {
  Frame::Get().Emit({{"event", "cd_available"}, {"status", status}},
                    "capability discovery available, status " + std::to_string(status));
  std::lock_guard lock(g_cd.mu);
  g_cd.available = true;
  g_cd.cv.notify_all();
}

void OnUnavailable(void*, KRCS_STATUSCODE status) {
  Frame::Get().Emit({{"event", "cd_unavailable"}, {"status", status}},
                    "capability discovery unavailable, status " + std::to_string(status));
  std::lock_guard lock(g_cd.mu);
  g_cd.available = false;
}

// An answer to a query of ours (request is its number), or an incoming
// query the library answered (request NULL).
void OnUpdate(void*, KRCS_STATUSCODE status, char* remoteUri, KRCS_CD_UPDATE_INFO* info, void* request) {
  int id = static_cast<int>(reinterpret_cast<intptr_t>(request));
  std::string uri = remoteUri ? remoteUri : "";
  json j{{"event", "capabilities"}, {"uri", uri}, {"status", status}};
  std::string human = "capabilities";
  if (id > 0) {
    j["id"] = id;
    human += " " + std::to_string(id);
  }
  unsigned code = info ? info->uSipResponseCode : 0;
  j["code"] = code;
  human += " " + (uri.empty() ? std::string("?") : uri) + " status " + std::to_string(status) + " code " +
           std::to_string(code);
  if (info && info->pCdInfo) {
    std::vector<std::string> names = NamesOf(info->pCdInfo->stCapabilities);
    j["registered"] = info->pCdInfo->Registered != 0;
    j["services"] = names;
    human += info->pCdInfo->Registered ? " registered" : " not registered";
    for (const auto& n : names) human += " " + n;
  }
  Frame::Get().Emit(j, human);
  if (id > 0) Frame::Get().Finish(kFamily, id);
}

KRCS_CD_SERVICE_LISTENER g_listener{&OnCreated, &OnAvailable, &OnUnavailable, &OnUpdate};

template <typename Pred>
bool WaitFor(int ms, Pred pred) {
  std::unique_lock lock(g_cd.mu);
  return g_cd.cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

int Start(Frame& frame) {
  const HostSettings& host = frame.Settings();
  if (KRCSCreateCDService(&g_listener, nullptr) != 0 ||
      !WaitFor(host.startTimeoutMs, [] { return g_cd.created; }) || g_cd.createStatus != 0) {
    frame.Error("capability discovery could not be created", kFamily);
    return 4;
  }
  // Queries made before the registration is in place would only be refused.
  if (!WaitFor(host.startTimeoutMs, [] { return g_cd.available; }))
    frame.Error("capability discovery is not available yet; queries may be refused", kFamily);
  KRCSCDINFO mine{};
  std::string unknown;
  FillCapabilities(host.capabilities, mine, unknown);
  g_cd.setStatus = KCDService_SetMyCdInfo(g_cd.handle, &mine);
  return 0;
}

void Ready(Frame& frame, json& j) {
  j["capabilities"] = frame.Settings().capabilities;
  j["in_call_only"] = InCallOnly(frame.Settings().capabilities);
  j["status"] = g_cd.setStatus;
}

void Query(Frame& frame, const HostArgs& args) {
  const std::string& uri = args.at(0);
  int id = frame.Begin(kFamily);
  frame.Emit({{"event", "cd_request"}, {"id", id}, {"uri", uri}}, "cd_request " + std::to_string(id) + " " + uri);
  std::string copy = uri;
  int rc = KCDService_RequestCdInfo(g_cd.handle, copy.data(), reinterpret_cast<void*>(static_cast<intptr_t>(id)));
  if (rc != 0) {
    frame.Finish(kFamily, id);
    frame.Error("capabilities " + uri + ": request refused, status " + std::to_string(rc), kFamily, id, rc);
  }
}

HostFamilyRegistrar g_registrar(HostFamily{
    kFamily,
    {{kFamily, "", "<uri>", "asks for the capabilities of a contact (sip:, sips: or, with a registrar, tel:)",
      &Query}},
    {{"cd_service", "`status` of the capability-discovery creation", ""},
     {"cd_available", "`status`", ""},
     {"cd_unavailable", "`status`", ""},
     {"cd_request", "`id` (the request's number), `uri`", ""},
     {"capabilities",
      "`id` (absent for a query from a peer), `uri`, `status`, `code` (200, or the SIP failure such as 404, 408 or "
      "503), `registered`, `services`",
      ""}},
    &Start,
    &Ready,
    10});

}  // namespace

}  // namespace vanrich_cli
