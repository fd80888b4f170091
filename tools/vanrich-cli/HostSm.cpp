// The standalone-messaging family: creates the messaging service when `sm`
// is among the capabilities, sends messages and files, and reports each
// request's status and its one final outcome under the program's numbers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HostFrame.h"
#include "KRCSServices.h"
#include "KSMService.h"

namespace vanrich_cli {
namespace {

using nlohmann::json;
constexpr const char* kFamily = "sm";
const char kCpmTag[] =
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg,urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\"";
const char kSipImTag[] = "+g.oma.sip-im";

struct SmState {
  std::mutex mu;
  std::condition_variable cv;
  bool created = false;
  int createStatus = -1;
  void* handle = nullptr;
  // The library's transaction id -> the program's request number.
  std::map<unsigned, int> byTrans;
};

SmState g_sm;

int NumberOf(unsigned trans) {
  std::lock_guard lock(g_sm.mu);
  auto it = g_sm.byTrans.find(trans);
  if (it == g_sm.byTrans.end()) return 0;
  int id = it->second;
  g_sm.byTrans.erase(it);
  return id;
}

void OnAvailable(void*, KRCS_STATUSCODE s) {
  Frame::Get().Emit({{"event", "sm_available"}, {"status", s}}, "messaging available, status " + std::to_string(s));
}
void OnUnavailable(void*, KRCS_STATUSCODE s) {
  Frame::Get().Emit({{"event", "sm_unavailable"}, {"status", s}},
                    "messaging unavailable, status " + std::to_string(s));
}
void OnCreated(void*, const char*, KRCS_STATUSCODE s, void* handle) {
  Frame::Get().Emit({{"event", "sm_service"}, {"status", s}}, "messaging created, status " + std::to_string(s));
  std::lock_guard lock(g_sm.mu);
  g_sm.created = true;
  g_sm.createStatus = static_cast<int>(s);
  g_sm.handle = handle;
  g_sm.cv.notify_all();
}
void OnStatus(void*, unsigned trans, const KRCS_REQ_STATUS* s) {
  int id = s ? static_cast<int>(reinterpret_cast<intptr_t>(s->pRequestUserData)) : 0;
  int status = s ? static_cast<int>(s->eStatusCode) : 8;
  json j{{"event", "sm_request_status"}, {"id", id}, {"status", status}, {"mode", s ? s->iMode : 0}};
  std::string msgId = s && s->pIMDNReqInfo && s->pIMDNReqInfo->pMsgID ? s->pIMDNReqInfo->pMsgID : "";
  if (!msgId.empty()) j["msg_id"] = msgId;
  Frame::Get().Emit(j, "sm_request_status " + std::to_string(id) + " status " + std::to_string(status) +
                           (msgId.empty() ? "" : " msg_id " + msgId));
  if (status == 0) {
    std::lock_guard lock(g_sm.mu);
    g_sm.byTrans[trans] = id;
  } else if (id > 0) {
    Frame::Get().Finish(kFamily, id);
  }
}
void OnSent(void*, unsigned trans, KRCS_IMDN_REQ_INFO*) {
  int id = NumberOf(trans);
  if (!id) return;
  Frame::Get().Emit({{"event", "sm_sent"}, {"id", id}}, "sm_sent " + std::to_string(id));
  Frame::Get().Finish(kFamily, id);
}
void OnError(void*, unsigned trans, KRCS_ERROR error, const char* text) {
  int id = NumberOf(trans);
  if (!id) return;
  Frame::Get().Emit({{"event", "sm_error"}, {"id", id}, {"error", error}, {"text", text ? text : ""}},
                    "sm_error " + std::to_string(id) + " error " + std::to_string(error));
  Frame::Get().Finish(kFamily, id);
}

KRCS_SM_SERVICE_LISTENER MakeListener() {
  KRCS_SM_SERVICE_LISTENER l{};
  l.ServiceAvailable = &OnAvailable;
  l.ServiceUnavailable = &OnUnavailable;
  l.HandleServiceCreated = &OnCreated;
  l.HandleSmResponseSuccess = &OnSent;
  l.HandleSmError = &OnError;
  l.HandleServiceReqStatus = &OnStatus;
  return l;
}
KRCS_SM_SERVICE_LISTENER g_listener = MakeListener();

int Start(Frame& frame) {
  const HostSettings& host = frame.Settings();
  bool wanted = false;
  for (const std::string& c : host.capabilities) wanted |= c == "sm";
  if (!wanted) return 0;
  std::string tag = host.smTag == "sip-im" ? kSipImTag : host.smTag == "short-code" ? "" : kCpmTag;
  if (KRCSCreateSMService(tag.empty() ? nullptr : tag.data(), &g_listener, nullptr) != 0) {
    frame.Error("messaging could not be created", kFamily);
    return 4;
  }
  std::unique_lock lock(g_sm.mu);
  if (!g_sm.cv.wait_for(lock, std::chrono::milliseconds(host.startTimeoutMs), [] { return g_sm.created; }) ||
      g_sm.createStatus != 0) {
    lock.unlock();
    frame.Error("messaging could not be created", kFamily);
    return 4;
  }
  return 0;
}

// "[dn=N] <uri>[,<uri>...] <rest>": false when a word is missing.
bool Split(const std::string& line, uint32_t& dn, std::vector<std::string>& uris, std::string& rest) {
  std::string s = line;
  auto next = [&s]() {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    size_t e = s.find(' ', b);
    std::string w = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
    s = e == std::string::npos ? std::string() : s.substr(e + 1);
    return w;
  };
  std::string w = next();
  if (w.rfind("dn=", 0) == 0) {
    dn = static_cast<uint32_t>(std::strtoul(w.c_str() + 3, nullptr, 10));
    w = next();
  }
  if (w.empty()) return false;
  for (size_t b = 0; b <= w.size();) {
    size_t e = w.find(',', b);
    if (e == std::string::npos) e = w.size();
    if (e > b) uris.push_back(w.substr(b, e - b));
    b = e + 1;
  }
  size_t b = s.find_first_not_of(' ');
  rest = b == std::string::npos ? std::string() : s.substr(b);
  return !uris.empty() && !rest.empty();
}

void SendRecord(Frame& frame, KRCS_SM_MESSAGE_INFO& m, std::vector<std::string>& uris) {
  std::vector<KRCS_RECIPIENT_INFO> list;
  for (std::string& u : uris) list.push_back({u.data(), nullptr, KRCS_COPY_CONTROL_TO});
  m.pRecipientList = list.data();
  m.iRecipientCount = static_cast<uint32_t>(list.size());
  int id = frame.Begin(kFamily);
  int rc = KSMService_SendStandaloneMessage(g_sm.handle, &m, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
  if (rc != 0) {
    frame.Finish(kFamily, id);
    frame.Error("sm send: refused, status " + std::to_string(rc), kFamily, id, rc);
  }
}

void Send(Frame& frame, const HostArgs& args) {
  uint32_t dn = 0;
  std::vector<std::string> uris;
  std::string text;
  if (!Split(args.at(0), dn, uris, text)) {
    frame.Error("usage: sm send [dn=N] <uri>[,<uri>...] <text>", kFamily);
    return;
  }
  KRCS_CONTENT_INFO content{};
  content.eContentType = KRCS_CONTENT_TYPE_TEXT;
  content.pTextMsg = text.data();
  KRCS_SM_MESSAGE_INFO m{};
  m.pContent = &content;
  m.eDNReq = dn;
  SendRecord(frame, m, uris);
}

void SendFile(Frame& frame, const HostArgs& args) {
  uint32_t dn = 0;
  std::vector<std::string> uris;
  std::string rest;
  if (!Split(args.at(0), dn, uris, rest)) {
    frame.Error("usage: sm send-file [dn=N] <uri>[,<uri>...] <path> [<type>]", kFamily);
    return;
  }
  std::string path = rest, type = "application/octet-stream";
  if (size_t sp = rest.find(' '); sp != std::string::npos) {
    path = rest.substr(0, sp);
    type = rest.substr(rest.find_first_not_of(' ', sp));
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  KRCS_FILE file{};
  file.pFileName = name.data();
  file.pFilePath = dir.data();
  file.pContentType = type.data();
  KRCS_CONTENT_INFO content{};
  content.eContentType = KRCS_CONTENT_TYPE_FILE;
  content.pFileInfo = &file;
  KRCS_SM_MESSAGE_INFO m{};
  m.pContent = &content;
  m.eDNReq = dn;
  SendRecord(frame, m, uris);
}

HostFamilyRegistrar g_registrar(HostFamily{
    kFamily,
    {{kFamily, "send", "<message...>",
      "[dn=N] <uri>[,<uri>...] <text>: sends a standalone message (several recipients go through the exploder)",
      &Send},
     {kFamily, "send-file", "<message...>",
      "[dn=N] <uri>[,<uri>...] <path> [<type>]: sends a file as a standalone message", &SendFile}},
    {{"sm_service", "`status` of the messaging creation", ""},
     {"sm_available", "`status`", ""},
     {"sm_unavailable", "`status`", ""},
     {"sm_request_status", "`id` (the request's number), `status`, `mode` (1 pager), `msg_id`", ""},
     {"sm_sent", "`id`: the peer accepted the message", ""},
     {"sm_error", "`id`, `error` (9 send failure), `text`", ""}},
    &Start,
    nullptr,
    60});

}  // namespace
}  // namespace vanrich_cli
