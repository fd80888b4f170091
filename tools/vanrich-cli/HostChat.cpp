// The chat family of the host program: with "im" in [host] capabilities it
// creates the chat service, opens, accepts, rejects, cancels and closes
// one-to-one and group chats, adds participants, rejoins a group by its
// focus, sends texts, is-composing states and display notifications, and
// prints one event per library callback. Sessions are
// numbered per family; the library's handles stay inside this file.
//
// The library's callbacks run on its task, where no synchronous library
// call may be made: the session table of an incoming chat is added (a
// synchronous call) by this family's own worker thread, at once for every
// incoming chat; chat_incoming is printed once the table is in place, so no
// command can name the chat before its events are followed, and an
// automatic accept follows it there.
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostFrame.h"
#include "KIMService.h"
#include "KRCSCommonUtils.h"
#include "KRCSServices.h"

namespace vanrich_cli {
namespace {

using nlohmann::json;
constexpr const char* kFamily = "chat";
constexpr const char* kCpmTag = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\"";
constexpr const char* kSipImTag = "+g.oma.sip-im";

struct ChatState {
  std::mutex mu;
  std::condition_variable cv;
  bool created = false;
  int createStatus = -1;
  void* service = nullptr;
  std::map<int, void*> handles;  // session number -> library handle
  // Incoming sessions whose table the worker adds, with their event.
  std::deque<std::pair<int, std::pair<json, std::string>>> toListen;
  // The chat whose "chat add" awaits its outcome (0: none). The library
  // gives that outcome no request user data, so one add is in flight at a
  // time and its outcome is matched by this.
  int adding = 0;
  bool stop = false;
  std::thread worker;
  ~ChatState() {
    {
      std::lock_guard lock(mu);
      stop = true;
      cv.notify_all();
    }
    if (worker.joinable()) worker.join();
  }
};
ChatState g_chat;

int IdOf(void* handle) {
  std::lock_guard lock(g_chat.mu);
  for (const auto& [id, h] : g_chat.handles)
    if (h == handle) return id;
  return 0;
}

void* HandleOf(int id) {
  std::lock_guard lock(g_chat.mu);
  auto it = g_chat.handles.find(id);
  return it == g_chat.handles.end() ? nullptr : it->second;
}

void Forget(int id) {
  std::lock_guard lock(g_chat.mu);
  g_chat.handles.erase(id);
}

int IdOfUserData(void* ud) { return static_cast<int>(reinterpret_cast<intptr_t>(ud)); }

// The number of a session callback's chat: by its handle, known from the
// moment slot 3 or 5 named it; by the table's user data otherwise. A group
// chat made by "chat add" first calls back with its one-to-one chat's
// table, until its own is added.
int IdFor(void* handle, void* ud) {
  int id = IdOf(handle);
  return id ? id : IdOfUserData(ud);
}
void* UserData(int id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

std::string Uri(const KRCS_SESSION_INFO* info) {
  return info && info->iParticipantListLen && info->pParticipantList && info->pParticipantList[0].pURI
             ? info->pParticipantList[0].pURI
             : "";
}

const char* RequestName(uint32_t id) {
  switch (id) {
    case KRCS_REQ_ID_IM_ACCEPT:
      return "accept";
    case KRCS_REQ_ID_IM_REJECT:
      return "reject";
    case KRCS_REQ_ID_IM_CANCEL:
      return "cancel";
    case KRCS_REQ_ID_IM_CLOSE:
      return "close";
    case KRCS_REQ_ID_IM_SEND_TEXT:
      return "send";
    case KRCS_REQ_ID_IM_IS_COMPOSING:
      return "composing";
    case KRCS_REQ_ID_IM_DISPLAY_STATUS:
      return "displayed";
    case KRCS_REQ_ID_IM_ADD_PARTICIPANTS:
      return "add";
    default:
      return "other";
  }
}

// ---- the session table: every call names the session by its number ----

void OnEstablished(void* h, void* ud) {
  int id = IdFor(h, ud);
  Frame::Get().Emit({{"event", "chat_established"}, {"id", id}}, "chat " + std::to_string(id) + " established");
}

void OnCancelled(void* h, void* ud) {
  int id = IdFor(h, ud);
  Frame::Get().Emit({{"event", "chat_cancelled"}, {"id", id}}, "chat " + std::to_string(id) + " cancelled");
}

void OnClosed(void* h, void* ud) {
  int id = IdFor(h, ud);
  Forget(id);
  Frame::Get().Emit({{"event", "chat_closed"}, {"id", id}}, "chat " + std::to_string(id) + " closed");
}

void OnError(void* h, void* ud, unsigned, unsigned code, const char* text) {
  int id = IdFor(h, ud);
  std::string t = text ? text : "";
  Frame::Get().Emit({{"event", "chat_error"}, {"id", id}, {"code", code}, {"text", t}},
                    "chat " + std::to_string(id) + " error " + std::to_string(code) + " " + t);
}

// The outcome of the "chat add" in flight, once.
void EndAdd(unsigned status) {
  int from = 0;
  {
    std::lock_guard lock(g_chat.mu);
    from = g_chat.adding;
    g_chat.adding = 0;
  }
  if (from == 0) return;
  Frame::Get().Emit({{"event", "chat_request"}, {"id", from}, {"request", "add"}, {"status", status}},
                    "chat " + std::to_string(from) + " add status " + std::to_string(status));
}

void OnRequest(void* h, void* ud, KRCS_REQ_STATUS* st) {
  if (st && st->eRequestId == KRCS_REQ_ID_IM_ADD_PARTICIPANTS) {
    // A REFER's outcome in a group chat: it carries no user data.
    EndAdd(st->eStatusCode);
    return;
  }
  int id = IdFor(h, ud);
  std::string request = RequestName(st ? st->eRequestId : 99);
  unsigned status = st ? st->eStatusCode : 1;
  json j{{"event", "chat_request"}, {"id", id}, {"request", request}, {"status", status}};
  if (st && st->pIMDNReqInfo && st->pIMDNReqInfo->pMsgID) j["message_id"] = st->pIMDNReqInfo->pMsgID;
  Frame::Get().Emit(j, "chat " + std::to_string(id) + " " + request + " status " + std::to_string(status));
}

const char* DeliveryName(uint32_t status) {
  switch (status) {
    case KRCS_DS_SENT:
      return "sent";
    case KRCS_DS_DELIVERED:
      return "delivered";
    case KRCS_DS_DISPLAYED:
      return "displayed";
    default:
      return "failed";
  }
}

// id 0: a notification of a chat that has ended (no number).
void EmitDelivery(int id, const KRCS_DELIVERY_STATUS_INFO* st) {
  if (!st) return;
  json j{{"event", "chat_delivery"}, {"status", DeliveryName(st->eMsgStatus)}};
  if (id) j["id"] = id;
  std::string mid = st->pMsgID ? st->pMsgID : "";
  j["message_id"] = mid;
  if (st->pRecipientURI) j["recipient"] = st->pRecipientURI;
  Frame::Get().Emit(j, "chat " + std::to_string(id) + " message " + mid + " " + DeliveryName(st->eMsgStatus));
}

void OnDelivery(void* h, void* ud, KRCS_DELIVERY_STATUS_INFO* st) { EmitDelivery(IdFor(h, ud), st); }

void OnMessage(void* handle, void* ud, KRCS_INCOMING_MESSAGE* m) {
  if (!m || !m->pContent || !m->pContent->pTextMsg) return;
  int id = IdFor(handle, ud);
  std::string text(m->pContent->pTextMsg, m->pContent->iTotalSize);
  json j{{"event", "chat_message"}, {"id", id}, {"text", text}};
  std::string mid = m->pIMDNReqInfo && m->pIMDNReqInfo->pMsgID ? m->pIMDNReqInfo->pMsgID : "";
  uint32_t asked = m->pIMDNReqInfo ? m->pIMDNReqInfo->eDNReq : 0;
  j["message_id"] = mid;
  if (m->pRemoteContact) j["from"] = m->pRemoteContact;
  j["display_asked"] = asked == KRCS_DN_REQ_DISPLAY || asked == KRCS_DN_REQ_DELIVERY_AND_DISPLAY;
  Frame& frame = Frame::Get();
  frame.Emit(j, "chat " + std::to_string(id) + " message " + mid + ": " + text);
  // The display notification of [host] auto_display, for a text that asks
  // for one. The call is asynchronous, so it may be made from here.
  if (frame.Settings().autoDisplay && j["display_asked"].get<bool>() && !mid.empty()) {
    int rc = KIMSession_SendDisplayStatus(handle, mid.c_str(), UserData(id));
    if (rc != 0) frame.Error("chat " + std::to_string(id) + ": display notification refused", kFamily, id, rc);
  }
}

void OnComposing(void* h, void* ud, const char* sender, unsigned active) {
  int id = IdFor(h, ud);
  json j{{"event", "chat_composing"}, {"id", id}, {"active", active == 1}};
  if (sender) j["from"] = sender;
  Frame::Get().Emit(j, "chat " + std::to_string(id) + (active == 1 ? " composing" : " idle"));
}

const char* ParticipantStateName(uint32_t state) {
  switch (state) {
    case 1:
      return "joining";
    case 2:
      return "connected";
    case 3:
      return "disconnected";
    default:
      return "unknown";
  }
}

void OnParticipants(void* h, void* ud, KRCS_PARTICIPANT* participants, unsigned count) {
  int id = IdFor(h, ud);
  for (unsigned i = 0; participants && i < count; ++i) {
    std::string uri = participants[i].pURI ? participants[i].pURI : "";
    const char* state = ParticipantStateName(participants[i].participantState);
    Frame::Get().Emit({{"event", "chat_participant"}, {"id", id}, {"uri", uri}, {"state", state}},
                      "chat " + std::to_string(id) + " participant " + uri + " " + state);
  }
}

KRCS_IM_SESSION_LISTENER SessionTable() {
  KRCS_IM_SESSION_LISTENER t{};
  t.pHandleSessionEstablishFn = &OnEstablished;
  t.pHandleSessionCanceledFn = &OnCancelled;
  t.pHandleSessionClosed = &OnClosed;
  t.pHandleIMErrorFn = &OnError;
  t.pHandleSessionReqStatusFn = &OnRequest;
  t.pHandleMessageReceivedFn = &OnMessage;
  t.pHandleMessageDeliveryStatusFn = &OnDelivery;
  t.pHandleIsComposingEventFn = &OnComposing;
  t.pHandleConferenceEventFn = &OnParticipants;
  return t;
}
KRCS_IM_SESSION_LISTENER g_session = SessionTable();

// ---- the service table ----

void OnCreated(void*, const char*, KRCS_STATUSCODE status, void* handle) {
  Frame::Get().Emit({{"event", "chat_service"}, {"status", status}}, "chat created, status " + std::to_string(status));
  std::lock_guard lock(g_chat.mu);
  g_chat.created = true;
  g_chat.createStatus = static_cast<int>(status);
  g_chat.service = handle;
  g_chat.cv.notify_all();
}

void OnAvailable(void*, KRCS_STATUSCODE status) {
  Frame::Get().Emit({{"event", "chat_available"}, {"status", status}}, "chat available, status " + std::to_string(status));
}

void OnUnavailable(void*, KRCS_STATUSCODE status) {
  Frame::Get().Emit({{"event", "chat_unavailable"}, {"status", status}},
                    "chat unavailable, status " + std::to_string(status));
}

void OnIncoming(void*, KRCS_SESSION_INFO* info, KRCS_INCOMING_CONTACT_INFO*, const char* firstId,
                KRCS_CONTENT_INFO* first) {
  if (!info) return;
  int id = Frame::Get().NextNumber(kFamily);
  std::string uri = Uri(info);
  json j{{"event", "chat_incoming"}, {"id", id}, {"uri", uri}};
  std::string human = "chat " + std::to_string(id) + " incoming from " + uri;
  if (firstId && first && first->pTextMsg) {
    j["message_id"] = firstId;
    j["text"] = first->pTextMsg;
    human += ": " + std::string(first->pTextMsg);
  }
  std::lock_guard lock(g_chat.mu);
  g_chat.handles[id] = info->pSessionHandle;
  g_chat.toListen.push_back({id, {j, human}});
  g_chat.cv.notify_all();
}

// A new chat from the same contact takes the place of a pending one: it
// gets its own number and its table as an incoming chat does.
// A group chat made by "chat add" takes the place of its one-to-one chat
// once connected: it has its number already.
void OnReplaced(void*, void* oldHandle, KRCS_SESSION_INFO* info) {
  if (!info) return;
  int old = IdOf(oldHandle);
  int known = IdOf(info->pSessionHandle);
  if (known != 0) {
    Frame::Get().Emit({{"event", "chat_replaced"}, {"old_id", old}, {"id", known}, {"uri", Uri(info)}},
                      "chat " + std::to_string(old) + " replaced by " + std::to_string(known));
    return;
  }
  int id = Frame::Get().NextNumber(kFamily);
  json j{{"event", "chat_replaced"}, {"old_id", old}, {"id", id}, {"uri", Uri(info)}};
  std::lock_guard lock(g_chat.mu);
  g_chat.handles[id] = info->pSessionHandle;
  g_chat.toListen.push_back({id, {j, "chat " + std::to_string(old) + " replaced by " + std::to_string(id)}});
  g_chat.cv.notify_all();
}

void OnServiceDelivery(void*, KRCS_DELIVERY_STATUS_INFO* st) { EmitDelivery(0, st); }

void OnCreatedSession(void*, KRCS_STATUSCODE status, void* handle, const char* messageId, void* request) {
  int id = IdOfUserData(request);
  if (id == 0) {
    // The group chat of a "chat add" (no request user data): its own
    // number, and its own table in place of the one-to-one chat's.
    int from = 0;
    {
      std::lock_guard lock(g_chat.mu);
      from = g_chat.adding;
    }
    EndAdd(status);
    if (status == KRCS_SUCCESS && handle) {
      id = Frame::Get().NextNumber(kFamily);
      json j{{"event", "chat_created"}, {"id", id}, {"status", status}};
      if (from) j["from_id"] = from;
      std::lock_guard lock(g_chat.mu);
      g_chat.handles[id] = handle;
      g_chat.toListen.push_back({id, {j, "chat " + std::to_string(id) + " created, status 0"}});
      g_chat.cv.notify_all();
    }
    return;
  }
  if (status == KRCS_SUCCESS && handle) {
    std::lock_guard lock(g_chat.mu);
    g_chat.handles[id] = handle;
  }
  json j{{"event", "chat_created"}, {"id", id}, {"status", status}};
  if (messageId) j["message_id"] = messageId;
  Frame::Get().Emit(j, "chat " + std::to_string(id) + " created, status " + std::to_string(status));
  Frame::Get().Finish(kFamily, id);
}

KRCS_IM_SERVICE_LISTENER ServiceTable() {
  KRCS_IM_SERVICE_LISTENER t{};
  t.pServiceCreatedFn = &OnCreated;
  t.pServiceAvailableFn = &OnAvailable;
  t.pServiceUnavailableFn = &OnUnavailable;
  t.pHandleIncomingSessionFn = &OnIncoming;
  t.pUpdateSessionHandleFn = &OnCreatedSession;
  t.pHandleSessionReplacedFn = &OnReplaced;
  t.pHandleMessageDeliveryStatusFn = &OnServiceDelivery;
  return t;
}
KRCS_IM_SERVICE_LISTENER g_service = ServiceTable();

bool AutoAccept(Frame& frame) {
  for (const std::string& f : frame.Settings().autoAccept)
    if (f == kFamily) return true;
  return false;
}

// Adds the session table of each incoming chat, then accepts it when the
// settings say so. Off the library's task, so the synchronous call may wait.
void Worker() {
  for (;;) {
    int id = 0;
    json event;
    std::string human;
    {
      std::unique_lock lock(g_chat.mu);
      g_chat.cv.wait(lock, [] { return g_chat.stop || !g_chat.toListen.empty(); });
      if (g_chat.stop) return;
      id = g_chat.toListen.front().first;
      event = g_chat.toListen.front().second.first;
      human = g_chat.toListen.front().second.second;
      g_chat.toListen.pop_front();
    }
    void* handle = HandleOf(id);
    int rc = handle ? KIMSession_AddListener(handle, &g_session, UserData(id)) : 1;
    Frame& frame = Frame::Get();
    frame.Emit(event, human);
    if (rc != 0) {
      // The chat ended before its table could be added (the caller
      // cancelled at once): it is reported closed.
      Forget(id);
      frame.Emit({{"event", "chat_closed"}, {"id", id}}, "chat " + std::to_string(id) + " closed");
      continue;
    }
    if (AutoAccept(frame)) {
      rc = KIMSession_Accept(handle, UserData(id));
      if (rc != 0) frame.Error("chat " + std::to_string(id) + ": accept refused", kFamily, id, rc);
    }
  }
}

bool Wanted(Frame& frame) {
  for (const std::string& c : frame.Settings().capabilities)
    if (c == "im") return true;
  return false;
}

int Start(Frame& frame) {
  if (!Wanted(frame)) return 0;
  std::string tag = frame.Settings().chatTag == "sip-im" ? kSipImTag : kCpmTag;
  g_chat.worker = std::thread(&Worker);
  if (KRCSCreateIMService(tag.data(), &g_service, nullptr) != 0) {
    frame.Error("chat could not be created", kFamily);
    return 4;
  }
  std::unique_lock lock(g_chat.mu);
  bool done = g_chat.cv.wait_for(lock, std::chrono::milliseconds(frame.Settings().startTimeoutMs),
                                 [] { return g_chat.created; });
  if (!done || g_chat.createStatus != 0) {
    lock.unlock();
    frame.Error("chat could not be created", kFamily);
    return 4;
  }
  return 0;
}

// The number a command names, or 0 after an error event.
void* Named(Frame& frame, const HostArgs& args, const char* verb, int* id) {
  long n = std::strtol(args.at(0).c_str(), nullptr, 10);
  *id = n > 0 && n < 1000000000 ? static_cast<int>(n) : 0;
  void* handle = HandleOf(*id);
  if (!handle) frame.Error(std::string("chat ") + verb + " " + args.at(0) + ": no such chat", kFamily, *id);
  return handle;
}

bool ServiceReady(Frame& frame) {
  std::lock_guard lock(g_chat.mu);
  if (g_chat.service) return true;
  frame.Error("chat is not created (add \"im\" to [host] capabilities)", kFamily);
  return false;
}

// The URIs of a command's rest, split at blanks and commas.
std::vector<std::string> UrisOf(const std::string& rest) {
  std::vector<std::string> uris;
  std::string one;
  for (char c : rest + " ") {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!one.empty()) uris.push_back(one);
      one.clear();
    } else {
      one += c;
    }
  }
  return uris;
}

// A new outgoing chat of the given type: numbered, outstanding until
// chat_created. uri is what chat_opening names.
void Create(Frame& frame, const char* verb, uint32_t type, std::vector<std::string> uris, std::string focus,
            const std::string& text) {
  int id = frame.Begin(kFamily);
  std::string uri = type == KRCS_SESSION_TYPE_GROUP_CHAT_REJOIN ? focus : (uris.empty() ? "" : uris.front());
  json opening{{"event", "chat_opening"}, {"id", id}, {"uri", uri}};
  if (type == KRCS_SESSION_TYPE_GROUP_CHAT) opening["uris"] = uris;
  frame.Emit(opening, "chat " + std::to_string(id) + " opening " + uri);
  std::vector<KRCS_PARTICIPANT> participants;
  for (std::string& u : uris) participants.push_back({u.data(), nullptr, 0});
  KRCS_SESSION_CREATION_INFO info{};
  info.eSessionType = type;
  info.pParticipantList = participants.data();
  info.iParticipantListLen = static_cast<uint32_t>(participants.size());
  if (type == KRCS_SESSION_TYPE_GROUP_CHAT_REJOIN) info.pConferenceFocusURI = focus.data();
  // A first text goes with the INVITE or right after it (the IM group's
  // firstMessageInvite decides).
  KRCS_CONTENT_INFO first{};
  first.eContentType = KRCS_CONTENT_TYPE_TEXT;
  first.pTextMsg = const_cast<char*>(text.c_str());
  first.iTotalSize = static_cast<uint32_t>(text.size());
  int rc = KIMService_CreateSession(g_chat.service, &g_session, UserData(id), &info, text.empty() ? nullptr : &first,
                                    UserData(id));
  if (rc != 0) {
    frame.Finish(kFamily, id);
    frame.Error(std::string("chat ") + verb + " " + uri + ": refused", kFamily, id, rc);
  }
}

void Open(Frame& frame, const HostArgs& args) {
  if (!ServiceReady(frame)) return;
  Create(frame, "open", KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT, {args.at(0)}, "", args.size() > 1 ? args.at(1) : "");
}

// A group chat through the conference factory ("conf-fcty-uri").
void Group(Frame& frame, const HostArgs& args) {
  if (!ServiceReady(frame)) return;
  std::vector<std::string> uris = UrisOf(args.at(0));
  if (uris.empty()) {
    frame.Error("chat group: no URI", kFamily);
    return;
  }
  Create(frame, "group", KRCS_SESSION_TYPE_GROUP_CHAT, uris, "", "");
}

// Back into a group chat by its focus; the focus is also its participant.
void Rejoin(Frame& frame, const HostArgs& args) {
  if (!ServiceReady(frame)) return;
  Create(frame, "rejoin", KRCS_SESSION_TYPE_GROUP_CHAT_REJOIN, {args.at(0)}, args.at(0), "");
}

template <int (*Call)(void*, void*)>
void SessionCall(Frame& frame, const HostArgs& args, const char* verb) {
  int id = 0;
  void* handle = Named(frame, args, verb, &id);
  if (!handle) return;
  int rc = Call(handle, UserData(id));
  if (rc != 0) frame.Error(std::string("chat ") + verb + " " + args.at(0) + ": refused", kFamily, id, rc);
}

void SendText(Frame& frame, const HostArgs& args) {
  int id = 0;
  void* handle = Named(frame, args, "send", &id);
  if (!handle) return;
  // Both notifications asked; the library's disposition settings decide
  // which are really asked for.
  int rc = KIMSession_SendTextMessage(handle, args.at(1).c_str(), KRCS_DN_REQ_DELIVERY_AND_DISPLAY, UserData(id));
  if (rc != 0) frame.Error("chat send " + args.at(0) + ": refused", kFamily, id, rc);
}

void Composing(Frame& frame, const HostArgs& args) {
  const std::string& state = args.at(1);
  if (state != "on" && state != "off") {
    frame.Error("chat composing " + args.at(0) + ": say on or off", kFamily);
    return;
  }
  int id = 0;
  void* handle = Named(frame, args, "composing", &id);
  if (!handle) return;
  int rc = KIMSession_SetIsComposingStatus(handle, state == "on" ? 1 : 0, UserData(id));
  if (rc != 0) frame.Error("chat composing " + args.at(0) + ": refused", kFamily, id, rc);
}

void Displayed(Frame& frame, const HostArgs& args) {
  int id = 0;
  void* handle = Named(frame, args, "displayed", &id);
  if (!handle) return;
  int rc = KIMSession_SendDisplayStatus(handle, args.at(1).c_str(), UserData(id));
  if (rc != 0) frame.Error("chat displayed " + args.at(0) + ": refused", kFamily, id, rc);
}

// A one-to-one chat becomes a group chat (a new chat, reported by
// chat_created with from_id, then chat_replaced once it is connected); a
// group chat invites by REFER. The outcome is chat_request "add" of <id>;
// one add is in flight per service.
void Add(Frame& frame, const HostArgs& args) {
  int id = 0;
  void* handle = Named(frame, args, "add", &id);
  if (!handle) return;
  std::vector<std::string> uris = UrisOf(args.at(1));
  if (uris.empty()) {
    frame.Error("chat add " + args.at(0) + ": no URI", kFamily, id);
    return;
  }
  {
    std::lock_guard lock(g_chat.mu);
    if (g_chat.adding != 0) {
      frame.Error("chat add " + args.at(0) + ": chat " + std::to_string(g_chat.adding) + " is still adding", kFamily, id);
      return;
    }
    g_chat.adding = id;
  }
  std::vector<KRCS_PARTICIPANT> participants;
  for (std::string& u : uris) participants.push_back({u.data(), nullptr, 0});
  int rc = KIMSession_AddParticipants(handle, participants.data(), static_cast<unsigned>(participants.size()));
  if (rc != 0) {
    {
      std::lock_guard lock(g_chat.mu);
      if (g_chat.adding == id) g_chat.adding = 0;
    }
    frame.Error("chat add " + args.at(0) + ": refused", kFamily, id, rc);
  }
}

void Accept(Frame& f, const HostArgs& a) { SessionCall<&KIMSession_Accept>(f, a, "accept"); }
void Reject(Frame& f, const HostArgs& a) { SessionCall<&KIMSession_Reject>(f, a, "reject"); }
void Cancel(Frame& f, const HostArgs& a) { SessionCall<&KIMSession_Cancel>(f, a, "cancel"); }
void Close(Frame& f, const HostArgs& a) { SessionCall<&KIMSession_CloseSession>(f, a, "close"); }

const char* StateName(uint32_t state) {
  switch (state) {
    case 1:
      return "initial";
    case 2:
      return "pending";
    case 3:
      return "connected";
    case 4:
      return "terminated";
    default:
      return "unknown";
  }
}

void Info(Frame& frame, const HostArgs& args) {
  int id = 0;
  void* handle = Named(frame, args, "info", &id);
  if (!handle) return;
  KRCS_SESSION_INFO* info = nullptr;
  int rc = KIMSession_GetSessionInfo(handle, &info);
  if (rc != 0 || !info) {
    frame.Error("chat info " + args.at(0) + ": no information", kFamily, id, rc);
    return;
  }
  std::string uri = Uri(info);
  json j{{"event", "chat_info"},
         {"id", id},
         {"uri", uri},
         {"state", StateName(info->eSessionState)},
         {"outgoing", info->bIsOutgoingSession != 0}};
  if (info->sIDHeaderInfo.pContributionID) j["contribution_id"] = info->sIDHeaderInfo.pContributionID;
  if (info->sIDHeaderInfo.pConversationID) j["conversation_id"] = info->sIDHeaderInfo.pConversationID;
  std::string human = "chat " + std::to_string(id) + " " + uri + " " + StateName(info->eSessionState);
  KIMSession_FreeSessionInfo(handle, info);
  frame.Emit(j, human);
}

void List(Frame& frame, const HostArgs& args) {
  if (!ServiceReady(frame)) return;
  std::string filter = args.empty() ? "" : args.at(0);
  void** list = nullptr;
  unsigned count = 0;
  // No URI lists every chat.
  int rc = KIMService_GetActiveSessions(g_chat.service, &list, &count, filter.empty() ? nullptr : filter.c_str());
  json ids = json::array();
  std::string human = "chats:";
  if (rc == 0 && list) {
    for (unsigned i = 0; i < count; ++i) {
      int id = IdOf(list[i]);
      if (id == 0) continue;
      ids.push_back(id);
      human += " " + std::to_string(id);
    }
    KIMService_FreeSessionList(g_chat.service, list, count);
  }
  json j{{"event", "chat_list"}, {"ids", ids}};
  if (!filter.empty()) j["uri"] = filter;
  frame.Emit(j, human);
}

HostFamilyRegistrar g_registrar(HostFamily{
    kFamily,
    {{kFamily, "open", "<uri> [text...]", "opens a one-to-one chat with a contact, with a first text", &Open},
     {kFamily, "group", "<uris...>", "opens a group chat with the contacts (through the conference factory)", &Group},
     {kFamily, "rejoin", "<focus-uri>", "rejoins a group chat by its focus", &Rejoin},
     {kFamily, "send", "<id> <text...>", "sends a text in chat <id>", &SendText},
     {kFamily, "composing", "<id> <state>", "tells chat <id> that this side is composing (on) or not (off)",
      &Composing},
     {kFamily, "displayed", "<id> <message-id>", "sends the display notification of a received text", &Displayed},
     {kFamily, "add", "<id> <uris...>",
      "adds participants to chat <id> (a one-to-one chat becomes a group chat; one add at a time)", &Add},
     {kFamily, "accept", "<id>", "accepts incoming chat <id>", &Accept},
     {kFamily, "reject", "<id>", "rejects incoming chat <id>", &Reject},
     {kFamily, "cancel", "<id>", "cancels outgoing chat <id> before it is answered", &Cancel},
     {kFamily, "close", "<id>", "closes chat <id>", &Close},
     {kFamily, "info", "<id>", "prints what the library knows of chat <id>", &Info},
     {kFamily, "list", "[uri]", "lists the chats, or those with one contact", &List}},
    {{"chat_service", "`status` of the chat service's creation", ""},
     {"chat_available", "`status`", ""},
     {"chat_unavailable", "`status`", ""},
     {"chat_opening", "`id` (the new chat's number), `uri`; `uris` of a group", ""},
     {"chat_created",
      "`id`, `status` (0: the INVITE is out); `message_id` of a first text; `from_id` of the chat a `chat add` grew "
      "it from",
      ""},
     {"chat_incoming", "`id` (the new chat's number), `uri`; `message_id`, `text` of a first message", ""},
     {"chat_established", "`id`", ""},
     {"chat_cancelled", "`id` (the caller cancelled before the answer)", ""},
     {"chat_closed", "`id`", ""},
     {"chat_error", "`id`, `code` (2 media, 8 a SIP failure, 4, 6, 7 refused by the configuration), `text`", ""},
     {"chat_request",
      "`id`, `request` (accept, reject, cancel, close, send, composing, displayed, add), `status` (0 done, 1 "
      "refused); `message_id`",
      ""},
     {"chat_info", "`id`, `uri`, `state` (initial, pending, connected, terminated), `outgoing`, `contribution_id`, "
                   "`conversation_id`",
      ""},
     {"chat_list", "`ids`; `uri` when one was given", ""},
     {"chat_message", "`id`, `message_id`, `text`, `from`, `display_asked`", ""},
     {"chat_delivery",
      "`id` (none for a chat that has ended), `message_id`, `status` (sent, delivered, displayed, failed), "
      "`recipient`",
      ""},
     {"chat_composing", "`id`, `active`, `from`", ""},
     {"chat_replaced", "`old_id`, `id` (the new chat's number), `uri`", ""},
     {"chat_participant", "`id`, `uri`, `state` (joining, connected, disconnected, unknown) as the focus reports it",
      ""}},
    &Start,
    nullptr,
    30});

}  // namespace
}  // namespace vanrich_cli
