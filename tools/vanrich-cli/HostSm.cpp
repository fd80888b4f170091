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
#include <set>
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
  // Large-mode sessions: the outgoing ones by the library's transaction id
  // keep their request number in byTrans; incoming invitations get a
  // number of their own here.
  std::map<unsigned, int> incoming;  // transaction id -> session number
  std::set<unsigned> answered;       // incoming ones accepted or rejected
};

constexpr size_t kKeptMessages = 1000;

SmState g_sm;

// The program's number of a large-mode session, outgoing or incoming; 0
// when it is not known.
int SessionNumber(unsigned trans) {
  std::lock_guard lock(g_sm.mu);
  auto in = g_sm.incoming.find(trans);
  if (in != g_sm.incoming.end()) return in->second;
  auto out = g_sm.byTrans.find(trans);
  return out == g_sm.byTrans.end() ? 0 : out->second;
}

// The transaction id of a program number, for accept/reject (incoming) or
// cancel (outgoing); 0 when none.
unsigned TransOf(int number, bool incoming) {
  std::lock_guard lock(g_sm.mu);
  for (const auto& [trans, id] : incoming ? g_sm.incoming : g_sm.byTrans)
    if (id == number && !(incoming && g_sm.answered.count(trans))) return trans;
  return 0;
}

void ForgetIncoming(unsigned trans) {
  std::lock_guard lock(g_sm.mu);
  g_sm.incoming.erase(trans);
  g_sm.answered.erase(trans);
}

void MarkAnswered(unsigned trans) {
  std::lock_guard lock(g_sm.mu);
  g_sm.answered.insert(trans);
}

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

// Prints a received message (sm_message for a pager one, sm_received with
// its session number for a large-mode one) and keeps it for `sm display`.
void Received(KRCS_SM_INCOMING_MSG_INFO* m, const char* name, int number) {
  if (!m || !m->pMsgInfo) return;
  const KRCS_SM_MESSAGE_INFO* info = m->pMsgInfo;
  const KRCS_INCOMING_CONTACT_INFO* c = m->pContactInfo;
  std::string from = c ? Text(c->pFrom) : Text(info->pReqURI);
  json j{{"event", name}, {"from", from}, {"msg_id", Text(m->pMsgID)}, {"datetime", Text(m->pDateTime)},
         {"dn", info->eDNReq}};
  if (number) j["id"] = number;
  std::vector<std::string> recipients;
  for (uint32_t i = 0; info->pRecipientList && i < info->iRecipientCount; ++i)
    recipients.push_back(Text(info->pRecipientList[i].pContactURI));
  j["recipients"] = recipients;
  std::string human = std::string(name) + (number ? " " + std::to_string(number) : "") + " from " + from;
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

void OnIncoming(void*, KRCS_SM_INCOMING_MSG_INFO* m) { Received(m, "sm_message", 0); }

bool AutoAccept() {
  for (const std::string& f : Frame::Get().Settings().autoAccept)
    if (f == kFamily) return true;
  return false;
}

void OnInvitation(void*, unsigned trans, KRCS_SM_INCOMING_MSG_INFO* m) {
  const int number = Frame::Get().NextNumber(kFamily);
  {
    std::lock_guard lock(g_sm.mu);
    g_sm.incoming[trans] = number;
  }
  const KRCS_SM_MESSAGE_INFO* info = m ? m->pMsgInfo : nullptr;
  const KRCS_INCOMING_CONTACT_INFO* c = m ? m->pContactInfo : nullptr;
  std::string from = c ? Text(c->pFrom) : info ? Text(info->pReqURI) : "";
  const KRCS_CONTENT_INFO* content = info ? info->pContent : nullptr;
  std::string file = content && content->pFileInfo ? Text(content->pFileInfo->pFileName) : "";
  json j{{"event", "sm_invitation"}, {"id", number}, {"from", from}, {"size", content ? content->iTotalSize : 0}};
  if (!file.empty()) j["file"] = file;
  Frame::Get().Emit(j, "sm_invitation " + std::to_string(number) + " from " + from +
                           (file.empty() ? "" : " file " + file));
  // The answer is queued, never waited for: allowed on the library's task.
  if (!AutoAccept()) return;
  if (KSMService_AcceptInvitation(g_sm.handle, trans, nullptr) != 0)
    Frame::Get().Error("sm accept: refused", kFamily, number, 1);
  else
    MarkAnswered(trans);
}

// An event that names only the session.
void EmitSession(const char* event, int number) {
  Frame::Get().Emit({{"event", event}, {"id", number}}, std::string(event) + " " + std::to_string(number));
}

void OnInvitationCancelled(void*, unsigned trans) {
  const int number = SessionNumber(trans);
  ForgetIncoming(trans);
  if (!number) return;
  EmitSession("sm_invitation_cancelled", number);
}

void OnTransferStarted(void*, unsigned trans) {
  const int number = SessionNumber(trans);
  if (!number) return;
  EmitSession("sm_transfer_started", number);
}

void OnTransferTerminated(void*, unsigned trans) {
  const int number = SessionNumber(trans);
  ForgetIncoming(trans);
  if (!number) return;
  EmitSession("sm_transfer_terminated", number);
}

void OnProgress(void*, unsigned trans, const KRCS_CONTENT_INFO* content) {
  const int number = SessionNumber(trans);
  if (!number || !content) return;
  Frame::Get().Emit({{"event", "sm_progress"},
                     {"id", number},
                     {"total", content->iTotalSize},
                     {"remaining", content->iTotalSizeRemaining}},
                    "sm_progress " + std::to_string(number) + " " + std::to_string(content->iTotalSizeRemaining) +
                        " of " + std::to_string(content->iTotalSize) + " left");
}

void OnReceived(void*, unsigned trans, KRCS_SM_INCOMING_MSG_INFO* m) {
  const int number = SessionNumber(trans);
  ForgetIncoming(trans);
  Received(m, "sm_received", number);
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
  l.HandleIncomingInvitation = &OnInvitation;
  l.HandleInvitationCancelled = &OnInvitationCancelled;
  l.HandleTransferStarted = &OnTransferStarted;
  l.HandleTransferTerminatedByRemote = &OnTransferTerminated;
  l.HandleTransferProgress = &OnProgress;
  l.HandleReceiveSuccess = &OnReceived;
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

// accept/reject <id> of an incoming invitation, cancel <id> of an outgoing
// large-mode send.
void Answer(Frame& frame, const HostArgs& args, const char* verb) {
  const int number = std::atoi(args.at(0).c_str());
  const bool incoming = std::strcmp(verb, "cancel") != 0;
  const unsigned trans = number > 0 ? TransOf(number, incoming) : 0;
  if (!trans) {
    frame.Error(std::string("sm ") + verb + ": no " + (incoming ? "invitation " : "large-mode send ") + args.at(0),
                kFamily);
    return;
  }
  int rc = std::strcmp(verb, "accept") == 0   ? KSMService_AcceptInvitation(g_sm.handle, trans, nullptr)
           : std::strcmp(verb, "reject") == 0 ? KSMService_RejectInvitation(g_sm.handle, trans, nullptr)
                                              : KSMService_CancelInvitation(g_sm.handle, trans, nullptr);
  if (rc != 0) {
    frame.Error(std::string("sm ") + verb + ": refused", kFamily, number, rc);
    return;
  }
  // An invitation is answered once.
  if (incoming) MarkAnswered(trans);
}

HostFamilyRegistrar g_registrar(HostFamily{
    kFamily,
    {{kFamily, "send", "<message...>",
      "[dn=N] <uri>[,<uri>...] <text>: sends a standalone message (several recipients go through the exploder)",
      &Send},
     {kFamily, "send-file", "<message...>",
      "[dn=N] <uri>[,<uri>...] <path> [<type>]: sends a file as a standalone message", &SendFile},
     {kFamily, "display", "<msg-id>", "sends the display notification of a received message", &Display},
     {kFamily, "accept", "<id>", "accepts incoming large-message invitation <id>",
      [](Frame& f, const HostArgs& a) { Answer(f, a, "accept"); }},
     {kFamily, "reject", "<id>", "rejects incoming large-message invitation <id>",
      [](Frame& f, const HostArgs& a) { Answer(f, a, "reject"); }},
     {kFamily, "cancel", "<id>", "cancels large-mode send <id> before the peer answered",
      [](Frame& f, const HostArgs& a) { Answer(f, a, "cancel"); }}},
    {{"sm_service", "`status` of the messaging creation", ""},
     {"sm_available", "`status`", ""},
     {"sm_unavailable", "`status`", ""},
     {"sm_request_status",
      "`id` (the request's number), `status`, `mode` (1 pager, 2 large: texts above 1299 bytes and files go in a "
      "session of their own), `msg_id`, `request`",
      ""},
     {"sm_sent", "`id`: the peer accepted the message", ""},
     {"sm_error", "`id`, `error` (9 send failure), `text`", ""},
     {"sm_message", "`from`, `text` or `file`, `msg_id`, `datetime`, `dn`, `recipients`", ""},
     {"sm_disposition", "`msg_id`, `recipient`, `status` (delivered, displayed, ...)", ""},
     {"sm_invitation", "`id` (the invitation's number), `from`, `size`, `file`: a large message offered", ""},
     {"sm_invitation_cancelled", "`id`: the sender cancelled before the answer", ""},
     {"sm_transfer_started", "`id`: the large-mode session is connected (either side)", ""},
     {"sm_transfer_terminated", "`id`: an accepted large message ended before it was whole", ""},
     {"sm_progress", "`id`, `total`, `remaining`: part of a large-mode file arrived", ""},
     {"sm_received", "`id`, `from`, `text` or `file`, `msg_id`, `datetime`, `dn`, `recipients`: a large message received",
      ""}},
    &Start,
    nullptr,
    60});

}  // namespace
}  // namespace vanrich_cli
