// The standalone-messaging family: creates the messaging service when `sm`
// is among the capabilities, sends messages and files, and reports each
// request's status and its one final outcome under the program's numbers;
// reports received messages and notifications, and sends the display
// notification of a received message kept by its id.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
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
  // Received messages by message id, for `sm display`: the newest ones.
  struct Kept {
    std::string remote, dateTime, conversation, contribution, inReplyTo, route, originalTo;
  };
  std::map<std::string, Kept> received;
  std::deque<std::string> receivedOrder;
};

constexpr size_t kKeptMessages = 1000;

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
  // A display notification has no outcome beyond its status.
  const bool display = s && s->eRequestId == KRCS_REQ_ID_SM_SEND_DISPLAY_NOTIFICATION;
  json j{{"event", "sm_request_status"}, {"id", id}, {"status", status}, {"mode", s ? s->iMode : 0},
         {"request", s ? static_cast<int>(s->eRequestId) : 0}};
  std::string msgId = s && s->pIMDNReqInfo && s->pIMDNReqInfo->pMsgID ? s->pIMDNReqInfo->pMsgID : "";
  if (!msgId.empty()) j["msg_id"] = msgId;
  Frame::Get().Emit(j, "sm_request_status " + std::to_string(id) + " status " + std::to_string(status) +
                           (msgId.empty() ? "" : " msg_id " + msgId));
  if (status == 0 && !display) {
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

std::string Text(const char* s) { return s ? s : ""; }

void OnIncoming(void*, KRCS_SM_INCOMING_MSG_INFO* m) {
  if (!m || !m->pMsgInfo) return;
  const KRCS_SM_MESSAGE_INFO* info = m->pMsgInfo;
  const KRCS_INCOMING_CONTACT_INFO* c = m->pContactInfo;
  std::string from = c ? Text(c->pFrom) : Text(info->pReqURI);
  json j{{"event", "sm_message"}, {"from", from}, {"msg_id", Text(m->pMsgID)}, {"datetime", Text(m->pDateTime)},
         {"dn", info->eDNReq}};
  std::vector<std::string> recipients;
  for (uint32_t i = 0; info->pRecipientList && i < info->iRecipientCount; ++i)
    recipients.push_back(Text(info->pRecipientList[i].pContactURI));
  j["recipients"] = recipients;
  std::string human = "sm_message from " + from;
  if (const KRCS_CONTENT_INFO* content = info->pContent) {
    if (content->pFileInfo) {
      std::string path = Text(content->pFileInfo->pFilePath) + "/" + Text(content->pFileInfo->pFileName);
      j["file"] = path;
      human += " file " + path;
    } else {
      j["text"] = Text(content->pTextMsg);
      human += ": " + Text(content->pTextMsg);
    }
  }
  if (!m->pMsgID || !*m->pMsgID) {
    Frame::Get().Emit(j, human);
    return;
  }
  SmState::Kept k;
  k.remote = from;
  k.dateTime = Text(m->pDateTime);
  if (const KRCS_ID_HEADER_INFO* ids = info->pIDHeaderInfo) {
    k.conversation = Text(ids->pConversationID);
    k.contribution = Text(ids->pContributionID);
    k.inReplyTo = Text(ids->pInReplyToContributionID);
  }
  if (c) {
    k.route = Text(c->pIMDNRecordRoute);
    k.originalTo = Text(c->pOriginalTo);
  }
  {
    std::lock_guard lock(g_sm.mu);
    if (!g_sm.received.count(m->pMsgID)) g_sm.receivedOrder.push_back(m->pMsgID);
    g_sm.received[m->pMsgID] = k;
    while (g_sm.receivedOrder.size() > kKeptMessages) {
      g_sm.received.erase(g_sm.receivedOrder.front());
      g_sm.receivedOrder.pop_front();
    }
  }
  // Kept before it is printed: a script that answers the event at once
  // with `sm display` finds the message.
  Frame::Get().Emit(j, human);
}

const char* StatusName(uint32_t s) {
  switch (s) {
    case KRCS_DS_DELIVERED: return "delivered";
    case KRCS_DS_DELIVERY_FAILED: return "delivery-failed";
    case KRCS_DS_DELIVERY_FORBIDDEN: return "delivery-forbidden";
    case KRCS_DS_DELIVERY_ERROR: return "delivery-error";
    case KRCS_DS_DISPLAYED: return "displayed";
    case KRCS_DS_DISPLAY_FORBIDDEN: return "display-forbidden";
    case KRCS_DS_DISPLAY_ERROR: return "display-error";
    default: return "unknown";
  }
}

void OnDisposition(void*, const KRCS_DELIVERY_STATUS_INFO* list, unsigned count) {
  for (unsigned i = 0; list && i < count; ++i) {
    std::string id = Text(list[i].pMsgID), status = StatusName(list[i].eMsgStatus);
    Frame::Get().Emit({{"event", "sm_disposition"},
                       {"msg_id", id},
                       {"recipient", Text(list[i].pRecipientURI)},
                       {"status", status}},
                      "sm_disposition " + id + " " + status);
  }
}

KRCS_SM_SERVICE_LISTENER MakeListener() {
  KRCS_SM_SERVICE_LISTENER l{};
  l.ServiceAvailable = &OnAvailable;
  l.ServiceUnavailable = &OnUnavailable;
  l.HandleServiceCreated = &OnCreated;
  l.HandleSmResponseSuccess = &OnSent;
  l.HandleSmError = &OnError;
  l.HandleServiceReqStatus = &OnStatus;
  l.HandleIncomingMessage = &OnIncoming;
  l.HandleDispositionStatus = &OnDisposition;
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

void Display(Frame& frame, const HostArgs& args) {
  SmState::Kept k;
  {
    std::lock_guard lock(g_sm.mu);
    auto it = g_sm.received.find(args.at(0));
    if (it == g_sm.received.end()) {
      frame.Error("sm display: no received message " + args.at(0), kFamily);
      return;
    }
    k = it->second;
  }
  std::string id = args.at(0);
  auto ptr = [](std::string& s) { return s.empty() ? nullptr : s.data(); };
  KRCS_SM_NOTIFICATION_MESSAGE_INFO n{};
  n.pRemoteContact = ptr(k.remote);
  n.pMsgID = id.data();
  n.pDateTime = ptr(k.dateTime);
  n.sIDHeaderInfo.pConversationID = ptr(k.conversation);
  n.sIDHeaderInfo.pContributionID = ptr(k.contribution);
  n.sIDHeaderInfo.pInReplyToContributionID = ptr(k.inReplyTo);
  n.pImdnRecordRoute = ptr(k.route);
  n.pOriginalTo = ptr(k.originalTo);
  int number = frame.Begin(kFamily);
  int rc = KSMService_SendDisplayNotification(g_sm.handle, &n, reinterpret_cast<void*>(static_cast<intptr_t>(number)));
  if (rc != 0) {
    frame.Finish(kFamily, number);
    frame.Error("sm display: refused, status " + std::to_string(rc), kFamily, number, rc);
  }
}

HostFamilyRegistrar g_registrar(HostFamily{
    kFamily,
    {{kFamily, "send", "<message...>",
      "[dn=N] <uri>[,<uri>...] <text>: sends a standalone message (several recipients go through the exploder)",
      &Send},
     {kFamily, "send-file", "<message...>",
      "[dn=N] <uri>[,<uri>...] <path> [<type>]: sends a file as a standalone message", &SendFile},
     {kFamily, "display", "<msg-id>", "sends the display notification of a received message", &Display}},
    {{"sm_service", "`status` of the messaging creation", ""},
     {"sm_available", "`status`", ""},
     {"sm_unavailable", "`status`", ""},
     {"sm_request_status", "`id` (the request's number), `status`, `mode` (1 pager), `msg_id`, `request`", ""},
     {"sm_sent", "`id`: the peer accepted the message", ""},
     {"sm_error", "`id`, `error` (9 send failure), `text`", ""},
     {"sm_message", "`from`, `text` or `file`, `msg_id`, `datetime`, `dn`, `recipients`", ""},
     {"sm_disposition", "`msg_id`, `recipient`, `status` (delivered, displayed, ...)", ""}},
    &Start,
    nullptr,
    60});

}  // namespace
}  // namespace vanrich_cli
