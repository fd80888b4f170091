// The file-transfer family of the host program: with "ft" in [host]
// capabilities it creates the file-transfer service, offers files, accepts
// (into a directory the command names, else the library's download
// directory), rejects and cancels transfers, and prints one event per
// library callback. Transfers are numbered per family; the library's
// handles stay inside this file.
//
// The library's callbacks run on its task, where no synchronous library
// call may be made: the session table of an incoming transfer is added by
// this family's own worker thread, and ft_incoming is printed once it is in
// place (an automatic accept follows it there).
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "HostFrame.h"
#include "KFTService.h"
#include "KRCSCommonUtils.h"
#include "KRCSServices.h"

namespace vanrich_cli {
namespace {

using nlohmann::json;
constexpr const char* kFamily = "ft";
constexpr const char* kCpmTag = "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.filetransfer\"";
constexpr const char* kRcseTag = "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft\"";

struct FtState {
  std::mutex mu;
  std::condition_variable cv;
  bool created = false;
  int createStatus = -1;
  void* service = nullptr;
  std::map<int, void*> handles;  // transfer number -> library handle
  std::map<std::string, int> byMessageId;  // the file message's imdn id -> transfer number
  std::set<int> ended;           // numbers of transfers that are over
  std::deque<std::pair<int, std::pair<json, std::string>>> toListen;
  bool stop = false;
  std::thread worker;
  ~FtState() {
    {
      std::lock_guard lock(mu);
      stop = true;
      cv.notify_all();
    }
    if (worker.joinable()) worker.join();
  }
};
FtState g_ft;

int IdOf(void* handle) {
  std::lock_guard lock(g_ft.mu);
  for (const auto& [id, h] : g_ft.handles)
    if (h == handle) return id;
  return 0;
}

void* HandleOf(int id) {
  std::lock_guard lock(g_ft.mu);
  auto it = g_ft.handles.find(id);
  return it == g_ft.handles.end() ? nullptr : it->second;
}

void Forget(int id) {
  std::lock_guard lock(g_ft.mu);
  if (g_ft.handles.erase(id)) g_ft.ended.insert(id);
}

bool Ended(int id) {
  std::lock_guard lock(g_ft.mu);
  return g_ft.ended.count(id) != 0;
}

int IdOfUserData(void* ud) { return static_cast<int>(reinterpret_cast<intptr_t>(ud)); }
void* UserData(int id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

std::string Uri(const KRCS_SESSION_INFO* info) {
  return info && info->iParticipantListLen && info->pParticipantList && info->pParticipantList[0].pURI
             ? info->pParticipantList[0].pURI
             : "";
}

const char* RequestName(uint32_t id) {
  switch (id) {
    case KRCS_REQ_ID_FT_ACCEPT:
      return "accept";
    case KRCS_REQ_ID_FT_REJECT:
      return "reject";
    case KRCS_REQ_ID_FT_CANCEL:
      return "cancel";
    default:
      return "other";
  }
}

void EmitRequest(int id, const std::string& request, unsigned status) {
  Frame::Get().Emit({{"event", "ft_request"}, {"id", id}, {"request", request}, {"status", status}},
                    "ft " + std::to_string(id) + " " + request + " status " + std::to_string(status));
}

// ---- the session table ----

void OnEstablished(void*, void* ud) {
  int id = IdOfUserData(ud);
  Frame::Get().Emit({{"event", "ft_established"}, {"id", id}}, "ft " + std::to_string(id) + " established");
}

void OnCancelled(void*, void* ud) {
  int id = IdOfUserData(ud);
  Frame::Get().Emit({{"event", "ft_cancelled"}, {"id", id}}, "ft " + std::to_string(id) + " cancelled");
}

void OnClosed(void*, void* ud) {
  int id = IdOfUserData(ud);
  Forget(id);
  Frame::Get().Emit({{"event", "ft_closed"}, {"id", id}}, "ft " + std::to_string(id) + " closed");
}

void OnError(void*, void* ud, KRCS_ERROR code, unsigned) {
  int id = IdOfUserData(ud);
  Frame::Get().Emit({{"event", "ft_error"}, {"id", id}, {"code", code}},
                    "ft " + std::to_string(id) + " error " + std::to_string(code));
}

// The bytes the file holds so far: what is left counts down from its size.
uint64_t BytesOf(const KRCS_CONTENT_INFO* c) {
  return c && c->iTotalSizeRemaining <= c->iTotalSize ? c->iTotalSize - c->iTotalSizeRemaining : 0;
}

void OnProgress(void*, void* ud, KRCS_CONTENT_INFO* content) {
  int id = IdOfUserData(ud);
  uint64_t bytes = BytesOf(content);
  uint64_t size = content ? content->iTotalSize : 0;
  Frame::Get().Emit({{"event", "ft_progress"}, {"id", id}, {"bytes", bytes}, {"size", size}},
                    "ft " + std::to_string(id) + " " + std::to_string(bytes) + " of " + std::to_string(size) + " bytes");
}

void OnTransferred(void*, void* ud, KRCS_CONTENT_INFO* content) {
  int id = IdOfUserData(ud);
  json j{{"event", "ft_transferred"}, {"id", id}};
  std::string human = "ft " + std::to_string(id) + " transferred";
  if (content) {
    j["size"] = content->iTotalSize;
    if (content->pFileInfo && content->pFileInfo->pFileName) {
      std::string name = content->pFileInfo->pFileName;
      j["name"] = name;
      human += " " + name;
    }
  }
  Frame::Get().Emit(j, human);
}

void OnInterrupted(void*, void* ud, KRCS_CONTENT_INFO*) {
  int id = IdOfUserData(ud);
  Frame::Get().Emit({{"event", "ft_interrupted"}, {"id", id}}, "ft " + std::to_string(id) + " interrupted");
}

void OnRequest(void*, void* ud, KRCS_REQ_STATUS* st) {
  EmitRequest(IdOfUserData(ud), RequestName(st ? st->eRequestId : 99), st ? st->eStatusCode : 1);
}

KRCS_FT_SESSION_LISTENER SessionTable() {
  KRCS_FT_SESSION_LISTENER t{};
  t.pHandleSessionEstablishedFn = &OnEstablished;
  t.pHandleSessionCanceledFn = &OnCancelled;
  t.pHandleSessionClosedFn = &OnClosed;
  t.pHandleTransferProgressFn = &OnProgress;
  t.pHandleTransferErrorFn = &OnError;
  t.pHandleFileTransferedFn = &OnTransferred;
  t.pHandleInterruptionFn = &OnInterrupted;
  t.pHandleSessionReqStatusFn = &OnRequest;
  return t;
}
KRCS_FT_SESSION_LISTENER g_session = SessionTable();

// ---- the service table ----

void OnCreated(void*, const char*, KRCS_STATUSCODE status, void* handle) {
  Frame::Get().Emit({{"event", "ft_service"}, {"status", status}}, "ft created, status " + std::to_string(status));
  std::lock_guard lock(g_ft.mu);
  g_ft.created = true;
  g_ft.createStatus = static_cast<int>(status);
  g_ft.service = handle;
  g_ft.cv.notify_all();
}

void OnAvailable(void*, KRCS_STATUSCODE status) {
  Frame::Get().Emit({{"event", "ft_available"}, {"status", status}}, "ft available, status " + std::to_string(status));
}

void OnUnavailable(void*, KRCS_STATUSCODE status) {
  Frame::Get().Emit({{"event", "ft_unavailable"}, {"status", status}},
                    "ft unavailable, status " + std::to_string(status));
}

void OnIncoming(void*, KRCS_SESSION_INFO* info, const char*, KRCS_CONTENT_INFO* content) {
  if (!info) return;
  int id = Frame::Get().NextNumber(kFamily);
  std::string uri = Uri(info);
  json j{{"event", "ft_incoming"}, {"id", id}, {"uri", uri}};
  std::string human = "ft " + std::to_string(id) + " incoming from " + uri;
  if (content && content->pFileInfo && content->pFileInfo->pFileName) {
    j["name"] = content->pFileInfo->pFileName;
    j["size"] = content->iTotalSize;
    j["offset"] = content->pFileInfo->iStartOffset;
    human += ": " + std::string(content->pFileInfo->pFileName) + " (" + std::to_string(content->iTotalSize) + " bytes)";
  }
  std::lock_guard lock(g_ft.mu);
  g_ft.handles[id] = info->pSessionHandle;
  g_ft.toListen.push_back({id, {j, human}});
  g_ft.cv.notify_all();
}

void OnCreatedSession(void*, KRCS_STATUSCODE status, void* handle, const char* messageId, void* request) {
  int id = IdOfUserData(request);
  if (status == KRCS_SUCCESS && handle) {
    std::lock_guard lock(g_ft.mu);
    g_ft.handles[id] = handle;
    if (messageId && messageId[0]) g_ft.byMessageId[messageId] = id;
  }
  Frame::Get().Emit({{"event", "ft_created"}, {"id", id}, {"status", status}},
                    "ft " + std::to_string(id) + " created, status " + std::to_string(status));
  Frame::Get().Finish(kFamily, id);
}

// Delivery reports of sent files: one event per reported entry, named by
// the transfer that sent the file when this host knows its message id.
void OnDelivery(void*, KRCS_DELIVERY_STATUS_INFO* list, uint16_t count) {
  for (uint16_t i = 0; list && i < count; ++i) {
    const KRCS_DELIVERY_STATUS_INFO& e = list[i];
    std::string messageId = e.pMsgID ? e.pMsgID : "";
    int id = 0;
    {
      std::lock_guard lock(g_ft.mu);
      auto it = g_ft.byMessageId.find(messageId);
      if (it != g_ft.byMessageId.end()) id = it->second;
    }
    json j{{"event", "ft_delivery"}, {"id", id}, {"message_id", messageId}, {"status", e.eMsgStatus}};
    if (e.pRecipientURI) j["uri"] = e.pRecipientURI;
    Frame::Get().Emit(j, "ft " + std::to_string(id) + " delivery status " + std::to_string(e.eMsgStatus));
  }
}

KRCS_FT_SERVICE_LISTENER ServiceTable() {
  KRCS_FT_SERVICE_LISTENER t{};
  t.pServiceCreatedFn = &OnCreated;
  t.pServiceAvailableFn = &OnAvailable;
  t.pServiceUnavailableFn = &OnUnavailable;
  t.pHandleIncomingSessionFn = &OnIncoming;
  t.pSessionCreatedFn = &OnCreatedSession;
  t.pHandleMessageDeliveryStatusFn = &OnDelivery;
  return t;
}
KRCS_FT_SERVICE_LISTENER g_service = ServiceTable();

bool AutoAccept(Frame& frame) {
  for (const std::string& f : frame.Settings().autoAccept)
    if (f == kFamily) return true;
  return false;
}

// Adds the session table of each incoming transfer, then accepts it when
// the settings say so. Off the library's task.
void Worker() {
  for (;;) {
    int id = 0;
    json event;
    std::string human;
    {
      std::unique_lock lock(g_ft.mu);
      g_ft.cv.wait(lock, [] { return g_ft.stop || !g_ft.toListen.empty(); });
      if (g_ft.stop) return;
      id = g_ft.toListen.front().first;
      event = g_ft.toListen.front().second.first;
      human = g_ft.toListen.front().second.second;
      g_ft.toListen.pop_front();
    }
    void* handle = HandleOf(id);
    int rc = handle ? KFTSession_AddListener(handle, &g_session, UserData(id)) : 1;
    Frame& frame = Frame::Get();
    frame.Emit(event, human);
    if (rc != 0) {
      // Over before its table could be added (the caller cancelled at once).
      Forget(id);
      frame.Emit({{"event", "ft_closed"}, {"id", id}}, "ft " + std::to_string(id) + " closed");
      continue;
    }
    if (AutoAccept(frame)) {
      rc = KFTSession_Accept(handle, nullptr, UserData(id));
      if (rc != 0) frame.Error("ft " + std::to_string(id) + ": accept refused", kFamily, id, rc);
    }
  }
}

bool Wanted(Frame& frame) {
  for (const std::string& c : frame.Settings().capabilities)
    if (c == kFamily) return true;
  return false;
}

int Start(Frame& frame) {
  if (!Wanted(frame)) return 0;
  std::string tag = frame.Settings().ftTag == "rcse" ? kRcseTag : kCpmTag;
  g_ft.worker = std::thread(&Worker);
  if (KRCSCreateFTService(tag.data(), &g_service, nullptr) != 0) {
    frame.Error("ft could not be created", kFamily);
    return 4;
  }
  std::unique_lock lock(g_ft.mu);
  bool done = g_ft.cv.wait_for(lock, std::chrono::milliseconds(frame.Settings().startTimeoutMs),
                               [] { return g_ft.created; });
  if (!done || g_ft.createStatus != 0) {
    lock.unlock();
    frame.Error("ft could not be created", kFamily);
    return 4;
  }
  return 0;
}

bool ServiceReady(Frame& frame) {
  std::lock_guard lock(g_ft.mu);
  if (g_ft.service) return true;
  frame.Error("ft is not created (add \"ft\" to [host] capabilities)", kFamily);
  return false;
}

// The handle a command names, or NULL after its answer: a transfer that is
// over answers the request with status 1, an unknown number an error.
void* Named(Frame& frame, const HostArgs& args, const char* verb, int* id) {
  long n = std::strtol(args.at(0).c_str(), nullptr, 10);
  *id = n > 0 && n < 1000000000 ? static_cast<int>(n) : 0;
  void* handle = HandleOf(*id);
  if (handle) return handle;
  if (Ended(*id) && std::string(verb) != "info")
    EmitRequest(*id, verb, 1);
  else
    frame.Error(std::string("ft ") + verb + " " + args.at(0) + ": no such transfer", kFamily, *id);
  return nullptr;
}

// The MIME type a file's extension names, or NULL.
const char* TypeOf(const std::string& name) {
  static const std::map<std::string, const char*> kTypes = {
      {".txt", "text/plain"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},
      {".gif", "image/gif"},  {".bmp", "image/bmp"},  {".pdf", "application/pdf"}, {".html", "text/html"}};
  std::string ext = std::filesystem::path(name).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? nullptr : it->second;
}

// Hands one transfer of the host's to the library: a file of dir sent, or
// asked for (a receive of size bytes into dir).
void Request(Frame& frame, int id, uint32_t type, std::string uri, std::string dir, std::string name,
             uint32_t offset, uint32_t size, const char* verb) {
  KRCS_PARTICIPANT p{uri.data(), nullptr, 0};
  KRCS_SESSION_CREATION_INFO info{};
  info.eSessionType = type;
  info.pParticipantList = &p;
  info.iParticipantListLen = 1;
  KRCS_FILE file{};
  file.pFileName = name.data();
  file.pFilePath = dir.data();
  file.pContentType = const_cast<char*>(TypeOf(name));
  file.iStartOffset = offset;
  KRCS_CONTENT_INFO content{};
  content.eContentType = KRCS_CONTENT_TYPE_FILE;
  content.pFileInfo = &file;
  content.iTotalSize = size;
  int rc = KFTService_TransferFile(g_ft.service, &g_session, UserData(id), &info, &content, UserData(id));
  if (rc != 0) {
    frame.Finish(kFamily, id);
    frame.Error(std::string("ft ") + verb + " " + uri + ": refused", kFamily, id, rc);
  }
}

// The RCS-e service only receives offers: the library would take an
// outgoing request and start nothing, so the host says so instead of
// waiting. True when the command was refused.
bool OnlyReceives(Frame& frame, const char* verb) {
  if (frame.Settings().ftTag != "rcse") return false;
  frame.Error(std::string("ft ") + verb + ": the rcse file-transfer service only receives files", kFamily);
  return true;
}

void SendFile(Frame& frame, const HostArgs& args) {
  if (!ServiceReady(frame) || OnlyReceives(frame, "send")) return;
  std::string uri = args.at(0);
  std::filesystem::path path = std::filesystem::absolute(args.at(1));
  unsigned long offset = 0;
  if (args.size() > 2) {
    char* end = nullptr;
    offset = std::strtoul(args.at(2).c_str(), &end, 10);
    if (!end || *end != '\0' || args.at(2).empty() || args.at(2)[0] == '-' || offset > 0xFFFFFFFFul) {
      frame.Error("ft send: the offset is not a number of bytes", kFamily);
      return;
    }
  }
  std::string dir = path.parent_path().string();
  std::string name = path.filename().string();
  int id = frame.Begin(kFamily);
  frame.Emit({{"event", "ft_sending"}, {"id", id}, {"uri", uri}, {"name", name}},
             "ft " + std::to_string(id) + " sending " + name + " to " + uri);
  Request(frame, id, KRCS_SESSION_TYPE_FT_SEND, uri, dir, name, static_cast<uint32_t>(offset), 0, "send");
}

// Asks a contact for its file <name> of <size> bytes, received into the
// library's download directory (a partial of it there is continued).
void Pull(Frame& frame, const HostArgs& args) {
  if (!ServiceReady(frame) || OnlyReceives(frame, "pull")) return;
  std::string uri = args.at(0);
  std::string name = args.at(1);
  char* end = nullptr;
  unsigned long size = std::strtoul(args.at(2).c_str(), &end, 10);
  if (!end || *end != '\0' || args.at(2).empty() || args.at(2)[0] == '-' || size == 0 || size > 0xFFFFFFFFul) {
    frame.Error("ft pull: the size is not a number of bytes", kFamily);
    return;
  }
  // The library's download directory (the platform maps it to fs.download_dir).
  std::string dir = "/storage/sdcard0/Download";
  int id = frame.Begin(kFamily);
  frame.Emit({{"event", "ft_sending"}, {"id", id}, {"uri", uri}, {"name", name}},
             "ft " + std::to_string(id) + " asking " + uri + " for " + name);
  // Start offset 1: continue a partial when there is one.
  Request(frame, id, KRCS_SESSION_TYPE_FT_RECEIVE, uri, dir, name, 1, static_cast<uint32_t>(size), "pull");
}

void Accept(Frame& frame, const HostArgs& args) {
  int id = 0;
  void* handle = Named(frame, args, "accept", &id);
  if (!handle) return;
  std::string dir = args.size() > 1 ? std::filesystem::absolute(args.at(1)).string() : "";
  int rc = KFTSession_Accept(handle, dir.empty() ? nullptr : dir.c_str(), UserData(id));
  if (rc != 0) frame.Error("ft accept " + args.at(0) + ": refused", kFamily, id, rc);
}

template <int (*Call)(void*, void*)>
void SessionCall(Frame& frame, const HostArgs& args, const char* verb) {
  int id = 0;
  void* handle = Named(frame, args, verb, &id);
  if (!handle) return;
  int rc = Call(handle, UserData(id));
  if (rc != 0) frame.Error(std::string("ft ") + verb + " " + args.at(0) + ": refused", kFamily, id, rc);
}

void Reject(Frame& f, const HostArgs& a) { SessionCall<&KFTSession_Reject>(f, a, "reject"); }
void Cancel(Frame& f, const HostArgs& a) { SessionCall<&KFTSession_Cancel>(f, a, "cancel"); }

const char* StateName(uint32_t state) {
  switch (state) {
    case 1:
      return "outgoing";
    case 2:
      return "incoming";
    default:
      return "unknown";
  }
}

void Info(Frame& frame, const HostArgs& args) {
  int id = 0;
  void* handle = Named(frame, args, "info", &id);
  if (!handle) return;
  KRCS_SESSION_INFO* info = nullptr;
  int rc = KFTSession_GetSessionInfo(handle, &info);
  if (rc != 0 || !info) {
    frame.Error("ft info " + args.at(0) + ": no information", kFamily, id, rc);
    return;
  }
  std::string uri = Uri(info);
  json j{{"event", "ft_info"}, {"id", id}, {"uri", uri}, {"direction", StateName(info->eSessionState)},
         {"type", info->eSessionType}};
  KFTSession_FreeSessionInfo(handle, info);
  KRCS_CONTENT_INFO* content = nullptr;
  std::string human = "ft " + std::to_string(id) + " " + uri;
  if (KFTSession_GetContentInfo(handle, &content) == 0 && content) {
    if (content->pFileInfo) {
      if (content->pFileInfo->pFileName) j["name"] = content->pFileInfo->pFileName;
      j["offset"] = content->pFileInfo->iStartOffset;
      human += std::string(" ") + (content->pFileInfo->pFileName ? content->pFileInfo->pFileName : "") +
               " from " + std::to_string(content->pFileInfo->iStartOffset);
    }
    j["size"] = content->iTotalSize;
    j["remaining"] = content->iTotalSizeRemaining;
    KFTSession_FreeContentInfo(handle, content);
  }
  frame.Emit(j, human);
}

void List(Frame& frame, const HostArgs& args) {
  if (!ServiceReady(frame)) return;
  std::string filter = args.empty() ? "" : args.at(0);
  void** list = nullptr;
  unsigned count = 0;
  // No URI lists every transfer.
  int rc = KFTService_GetActiveSessions(g_ft.service, &list, &count, filter.c_str());
  json ids = json::array();
  std::string human = "transfers:";
  if (rc == 0 && list) {
    for (unsigned i = 0; i < count; ++i) {
      int id = IdOf(list[i]);
      if (id == 0) continue;
      ids.push_back(id);
      human += " " + std::to_string(id);
    }
    // The list is given back by the address of its pointer.
    KFTService_FreeSessionList(g_ft.service, reinterpret_cast<void**>(&list), count);
  }
  json j{{"event", "ft_list"}, {"ids", ids}};
  if (!filter.empty()) j["uri"] = filter;
  frame.Emit(j, human);
}

HostFamilyRegistrar g_registrar(HostFamily{
    kFamily,
    {{kFamily, "send", "<uri> <path> [offset]",
      "offers a file to a contact, from a byte offset to resume (not with ft_tag rcse, which only receives)",
      &SendFile},
     {kFamily, "pull", "<uri> <name> <size>",
      "asks a contact for its file <name> of <size> bytes (not with ft_tag rcse)", &Pull},
     {kFamily, "accept", "<id> [dir]", "accepts incoming transfer <id>, into dir or the download directory", &Accept},
     {kFamily, "reject", "<id>", "rejects incoming transfer <id>", &Reject},
     {kFamily, "cancel", "<id>", "cancels transfer <id>", &Cancel},
     {kFamily, "list", "[uri]", "lists the transfers, or those with one contact", &List},
     {kFamily, "info", "<id>", "prints what the library knows of transfer <id>", &Info}},
    {{"ft_service", "`status` of the file-transfer service's creation", ""},
     {"ft_available", "`status`", ""},
     {"ft_unavailable", "`status`", ""},
     {"ft_sending", "`id` (the new transfer's number), `uri`, `name`", ""},
     {"ft_created", "`id`, `status` (0: the INVITE is out)", ""},
     {"ft_incoming", "`id` (the new transfer's number), `uri`, `name`, `size`, `offset`", ""},
     {"ft_established", "`id` (the media connection is up)", ""},
     {"ft_progress", "`id`, `bytes` (the file holds, the offset included), `size`", ""},
     {"ft_transferred", "`id`, `name` (the name kept), `size`", ""},
     {"ft_interrupted", "`id`", ""},
     {"ft_delivery", "`id` (0 unknown), `message_id`, `status` (1 delivered), `uri`", ""},
     {"ft_cancelled", "`id` (the caller cancelled before the answer)", ""},
     {"ft_closed", "`id`", ""},
     {"ft_error", "`id`, `code`", ""},
     {"ft_request", "`id`, `request` (accept, reject, cancel), `status` (0 done, 1 refused)", ""},
     {"ft_info", "`id`, `uri`, `direction` (outgoing, incoming), `type`, `name`, `size`, `remaining`, `offset`", ""},
     {"ft_list", "`ids`; `uri` when one was given", ""}},
    &Start,
    nullptr,
    40});

}  // namespace
}  // namespace vanrich_cli
