// The presence family: publishes the own capabilities (those named, or the
// [host] capabilities), queries a contact's or a list's capabilities and
// re-enables presence; reports the service's availability, each request's
// status and SIP answer, the capabilities that arrive, and the library's
// requests to publish, which auto_accept with presence answers at once.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HostCd.h"
#include "HostFrame.h"
#include "KPresService.h"
#include "KRCSServices.h"

namespace vanrich_cli {
namespace {

using nlohmann::json;

// Maps the library's trigger code to the short name carried by the presence_trigger event. A code
// without a case gives "unknown"; OnTrigger emits the raw number beside the name, so such a
// trigger can still be told apart.
const char* TriggerName(uint32_t type) {
  switch (type) {
    case KRCS_PRES_PUBLISH_TRIGGER_ETAG_EXPIRED: return "etag-expired";
    case KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_DISABLED: return "lte-vops-off";
    case KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_ENABLED: return "lte-vops-on";
    case KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_EHRPD: return "ehrpd";
    case KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_HSPAPLUS: return "hspa";
    case KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_3G: return "3g";
    case KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_2G: return "2g";
    case KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_IWLAN: return "iwlan";
    default: return "unknown";
  }
}

// The family's state; the callbacks run on the library's task, the
// commands on the program's thread.
struct Presence {
  // Held around every use of waiting, byRequestId and triggerPending. It is released before any
  // Emit, Finish or library call: the callbacks lock it too, and a std::mutex cannot be locked
  // twice by one thread.
  std::mutex mu;
  // Set first thing in Start, because every callback reports through it without a null check.
  Frame* frame = nullptr;
  // Null until the creation call has returned a service, and stays null when presence is not among
  // the capabilities. The commands test it before they reach the library.
  KRCS_PRES_SERVICE_HANDLE handle = nullptr;
  // Request numbers whose command status has not come yet, in order: the
  // task serves one publication request at a time, so an answer for a
  // library id not yet known belongs to the oldest.
  std::deque<int> waiting;
  // Library request id to the host's request number, filled by OnStatus when a command is
  // accepted. OnResponse removes a publication's entry with its answer; a query's entry stays so
  // that OnListCaps can still name the request.
  std::map<uint32_t, int> byRequestId;
  bool triggerPending = false;
  // Kept in the global state rather than on Start's stack, so the address given to the creation
  // call stays valid after Start returns.
  KRCS_PRES_LISTENER table{};
};

Presence g_pres;

// Finds the host's number for a publication's answer; the caller must hold mu. With waiting = {7,
// 8} and library id 42 not yet in byRequestId, the answer goes to 7. With nothing waiting the
// result is 0, meaning no known request.
int NumberFor(uint32_t requestId) {
  auto it = g_pres.byRequestId.find(requestId);
  if (it != g_pres.byRequestId.end()) return it->second;
  return g_pres.waiting.empty() ? 0 : g_pres.waiting.front();
}

// Starts one publication of names; the answers arrive as events.
void PublishNames(Frame& frame, const std::vector<std::string>& names) {
  KRCSCDINFO record{};
  std::string unknown;
  // Names are checked before Begin, so an unknown service is reported without opening a request
  // that would then have to be finished.
  if (!FillCapabilities(names, record, unknown)) {
    frame.Error("unknown service '" + unknown + "'", "presence");
    return;
  }
  KRCS_PRES_CAP_INFO info{};
  info.stCapabilities = record.stCapabilities;
  int id = frame.Begin("presence");
  {
    std::lock_guard<std::mutex> lock(g_pres.mu);
    // Queued before the library is called, since the status or the SIP answer can arrive on the
    // library's task before the call returns, and NumberFor needs the number by then.
    g_pres.waiting.push_back(id);
  }
  KRCS_PRES_SERVICE_HANDLE handle;
  {
    std::lock_guard<std::mutex> lock(g_pres.mu);
    handle = g_pres.handle;
  }
  // The request number travels as the user-data pointer itself, not as an address; OnStatus casts
  // it back to an int.
  int rc = KPresService_PublishMyCap(handle, &info, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
  if (rc != 0) {
    {
      std::lock_guard<std::mutex> lock(g_pres.mu);
      // A request refused on the spot must leave the queue, or NumberFor would credit a later
      // publication's answer to it. The search goes by value because other numbers may stand
      // before or after it.
      for (auto it = g_pres.waiting.begin(); it != g_pres.waiting.end(); ++it)
        if (*it == id) {
          g_pres.waiting.erase(it);
          break;
        }
    }
    frame.Error("presence publish refused", "presence", id, rc);
    frame.Finish("presence", id);
  }
}

// Splits the single argument at whitespace, so "im  ft" publishes im and ft. A missing or blank
// argument falls back to the configured capabilities.
void Publish(Frame& frame, const HostArgs& args) {
  if (!g_pres.handle) {
    frame.Error("presence is not among the [host] capabilities", "presence");
    return;
  }
  std::vector<std::string> names;
  std::istringstream words(args.empty() ? std::string() : args[0]);
  for (std::string w; words >> w;) names.push_back(w);
  if (names.empty()) names = frame.Settings().capabilities;
  PublishNames(frame, names);
}

// The host's service names of a received feature tag.
std::vector<std::string> ServicesOf(const char* tag) {
  struct Row {
    const char* value;
    const char* name;
  };
  // Most values end with the closing quote of the tag, so a longer identifier that merely starts
  // the same does not match. The oma.cpm.msg row has no quote and therefore accepts any
  // continuation.
  static const Row rows[] = {
      {"ims.iari.rcse.dp\"", "presence"},     {"ims.icsi.mmtel\"", "ip-voice"},
      {"ims.iari.rcse.im\"", "im"},           {"ims.icsi.oma.cpm.msg", "sm"},
      {"ims.iari.rcse.ft\"", "ft"},           {"ims.iari.rcs.fullsfgroupchat\"", "snf-group-chat"},
      {"ims.iari.rcs.fthttp\"", "ft-http"},   {"ims.iari.rcs.geopullft\"", "geo-pull-ft"},
      {"ims.iari.rcs.ftthumb\"", "ft-thumb"}, {"ims.iari.rcs.ftstandfw\"", "ft-snf"},
  };
  std::vector<std::string> out;
  if (!tag) return out;
  const std::string t = tag;
  for (const Row& r : rows) {
    // The scan goes on after a match, so one tag that holds several identifiers yields several
    // names, in table order.
    if (t.find(r.value) == std::string::npos) continue;
    out.emplace_back(r.name);
    // Video is a parameter of the voice tag, not a row of its own: a tag with ims.icsi.mmtel" and
    // ;video gives ip-voice and then ip-video.
    if (std::string(r.name) == "ip-voice" && t.find(";video") != std::string::npos) out.emplace_back("ip-video");
  }
  return out;
}

// Returns the tuples as JSON and adds their service names to services, which the caller owns and
// must pass in empty for a fresh result. Names keep the order of first appearance without
// duplicates: tuples giving im, ft and im again leave im, ft.
json TuplesJson(const KRCS_PRES_TUPLE_INFO* tuples, unsigned n, std::vector<std::string>& services) {
  json out = json::array();
  for (unsigned i = 0; i < n; ++i) {
    const KRCS_PRES_TUPLE_INFO& t = tuples[i];
    // Null strings become empty ones, so each tuple has all three keys whatever the contact sent.
    out.push_back(json{{"feature_tag", t.pFeatureTag ? t.pFeatureTag : ""},
                       {"contact", t.pContact ? t.pContact : ""},
                       {"timestamp", t.pTimestamp ? t.pTimestamp : ""}});
    for (std::string& s : ServicesOf(t.pFeatureTag))
      if (std::find(services.begin(), services.end(), s) == services.end()) services.push_back(std::move(s));
  }
  return out;
}

bool HaveService(Frame& frame) {
  if (g_pres.handle) return true;
  frame.Error("presence is not among the [host] capabilities", "presence");
  return false;
}

// Starts one query; refusals come back as presence_status.
void StartQuery(Frame& frame, const std::vector<std::string>& uris, bool list) {
  // The number goes to the library as user data but not into waiting, which is for publications;
  // OnStatus links it to the library's request id.
  int id = frame.Begin("presence");
  std::vector<std::string> copies = uris;
  std::vector<char*> ptrs;
  // The library takes writable char pointers, hence the copies. The pointers lead into the strings
  // of copies, so that vector must not change between here and the call.
  for (std::string& u : copies) ptrs.push_back(u.data());
  void* ud = reinterpret_cast<void*>(static_cast<intptr_t>(id));
  // The single query reads ptrs[0], so uris must not be empty; Query and List both check this
  // before calling.
  int rc = list ? KPresService_GetContactListCap(g_pres.handle, ptrs.data(), static_cast<unsigned>(ptrs.size()), ud)
                : KPresService_GetContactCap(g_pres.handle, ptrs[0], ud);
  // A nonzero return ends the request here, with an error carrying its number and the library's
  // code.
  if (rc != 0) {
    frame.Error(list ? "presence list refused" : "presence query refused", "presence", id, rc);
    frame.Finish("presence", id);
  }
}

void Query(Frame& frame, const HostArgs& args) {
  if (!HaveService(frame)) return;
  if (args.empty() || args[0].empty()) {
    frame.Error("presence query needs a URI", "presence");
    return;
  }
  StartQuery(frame, {args[0]}, false);
}

void List(Frame& frame, const HostArgs& args) {
  if (!HaveService(frame)) return;
  std::vector<std::string> uris;
  std::istringstream items(args.empty() ? std::string() : args[0]);
  // Empty items are dropped, so "a,,b" gives two URIs. Spaces are not trimmed and stay part of the
  // URI.
  for (std::string u; std::getline(items, u, ',');)
    if (!u.empty()) uris.push_back(u);
  if (uris.empty()) {
    frame.Error("presence list needs URIs", "presence");
    return;
  }
  StartQuery(frame, uris, true);
}

// Reports one contact's capabilities. The callback brings no request id, so the event is keyed by
// the presentity instead of a request number.
void OnContactCaps(void*, const char* presentity, const KRCS_PRES_TUPLE_INFO* tuples, unsigned int n) {
  std::vector<std::string> services;
  // Must run before the Emit below, as it also fills services, from which both the JSON and the
  // text line are built.
  json t = TuplesJson(tuples, n, services);
  std::string who = presentity ? presentity : "";
  g_pres.frame->Emit(json{{"event", "presence_capabilities"}, {"presentity", who}, {"tuples", t}, {"services", services}},
                     "presence capabilities " + who + ":" + [&] {
                       std::string names;
                       for (const std::string& service : services) names += " " + service;
                       return names.empty() ? std::string(" none") : names;
                     }());
}

// Reports one list notification, tied to its request through byRequestId; an id not recorded there
// is reported as request 0. The lock covers just the lookup, not the building of the event.
void OnListCaps(void*, const KRCS_PRES_RLMI_INFO* rlmi, const KRCS_PRES_RES_INFO* res, unsigned int n) {
  if (!rlmi) return;
  int id;
  {
    std::lock_guard<std::mutex> lock(g_pres.mu);
    auto it = g_pres.byRequestId.find(rlmi->uRequestId);
    id = it == g_pres.byRequestId.end() ? 0 : it->second;
  }
  json resources = json::array();
  for (unsigned i = 0; i < n; ++i) {
    // Declared inside the loop so that each resource starts with no services and does not inherit
    // those of the one before.
    std::vector<std::string> services;
    json t = TuplesJson(res[i].pTuples, res[i].uTupleCount, services);
    resources.push_back(json{{"uri", res[i].pResourceUri ? res[i].pResourceUri : ""},
                             {"state", res[i].uInstanceState},
                             {"presentity", res[i].pPresentity ? res[i].pPresentity : ""},
                             {"tuples", t},
                             {"services", services}});
  }
  std::string uri = rlmi->pListUri ? rlmi->pListUri : "";
  g_pres.frame->Emit(json{{"event", "presence_list"},
                          {"id", id},
                          {"request_id", rlmi->uRequestId},
                          {"list", uri},
                          {"subscription_state", rlmi->eSubscriptionState},
                          {"resources", resources}},
                     "presence list " + uri + ": " + std::to_string(n) + " resources");
}

void Reenable(Frame& frame, const HostArgs&) {
  if (!g_pres.handle) {
    frame.Error("presence is not among the [host] capabilities", "presence");
    return;
  }
  // This call takes no request number, so its return code is emitted directly and the event has no
  // id, unlike the presence_status events from OnStatus.
  int rc = KPresService_ReenableService(g_pres.handle);
  frame.Emit(json{{"event", "presence_status"}, {"command", "reenable"}, {"status", rc}},
             "presence reenable: status " + std::to_string(rc));
}

void OnAvailable(void*, KRCS_STATUSCODE status) {
  g_pres.frame->Emit(json{{"event", "presence_available"}, {"status", status}},
                     "presence available " + std::to_string(status));
}

void OnUnavailable(void*, KRCS_STATUSCODE status) {
  g_pres.frame->Emit(json{{"event", "presence_unavailable"}, {"status", status}},
                     "presence unavailable " + std::to_string(status));
}

// Takes the library's verdict on a command. An accepted one is entered in byRequestId and stays
// open for its SIP answer; a refused one is finished here, after its status event has gone out.
void OnStatus(void*, const KRCS_PRES_CMD_STATUS* st) {
  if (!st) return;
  int id = static_cast<int>(reinterpret_cast<intptr_t>(st->pUserData));
  bool done = false;
  const char* command = st->eCmdId == KRCS_PRES_CMD_GET_CONTACT_CAP       ? "query"
                        : st->eCmdId == KRCS_PRES_CMD_GET_CONTACT_LIST_CAP ? "list"
                                                                             : "publish";
  if (st->eCmdId == KRCS_PRES_CMD_GET_CONTACT_CAP || st->eCmdId == KRCS_PRES_CMD_GET_CONTACT_LIST_CAP) {
    std::lock_guard<std::mutex> lock(g_pres.mu);
    if (st->eStatus == 0)
      g_pres.byRequestId[st->uRequestId] = id;
    else
      done = true;
  } else if (st->eCmdId == KRCS_PRES_CMD_PUBLISH_MY_CAP) {
    std::lock_guard<std::mutex> lock(g_pres.mu);
    // The number leaves the queue whether accepted or refused, so that the front is again the
    // oldest publication without a status.
    for (auto it = g_pres.waiting.begin(); it != g_pres.waiting.end(); ++it)
      if (*it == id) {
        g_pres.waiting.erase(it);
        break;
      }
    if (st->eStatus == 0)
      g_pres.byRequestId[st->uRequestId] = id;
    else
      done = true;  // a refused request gets no SIP answer of its own
  }
  g_pres.frame->Emit(json{{"event", "presence_status"},
                          {"id", id},
                          {"command", command},
                          {"status", st->eStatus},
                          {"request_id", st->uRequestId}},
                     "presence " + std::to_string(id) + " status " + std::to_string(st->eStatus));
  if (done) g_pres.frame->Finish("presence", id);
}

void OnResponse(void*, const KRCS_PRES_SIP_RESPONSE* r) {
  // The comparison relies on the order of the command enum: ids above the contact-list query are
  // ignored.
  if (!r || r->eCmdId > KRCS_PRES_CMD_GET_CONTACT_LIST_CAP) return;
  int id;
  bool finish;
  {
    std::lock_guard<std::mutex> lock(g_pres.mu);
    if (r->eCmdId == KRCS_PRES_CMD_PUBLISH_MY_CAP) {
      id = NumberFor(r->uRequestId);
      // The erase both forgets the id and tells whether it was known, so a repeated answer for the
      // same publication does not finish it twice.
      finish = g_pres.byRequestId.erase(r->uRequestId) > 0;
    } else {
      // A query's number stays known for its NOTIFYs; its command ends
      // with the SUBSCRIBE's answer.
      auto it = g_pres.byRequestId.find(r->uRequestId);
      id = it == g_pres.byRequestId.end() ? 0 : it->second;
      finish = id != 0;
    }
  }
  g_pres.frame->Emit(json{{"event", "presence_response"},
                          {"id", id},
                          {"request_id", r->uRequestId},
                          {"code", r->uSipStatusCode},
                          {"reason", r->pReasonPhrase ? r->pReasonPhrase : ""},
                          {"retry_after", r->uRetryAfter}},
                     "presence " + std::to_string(id) + " answer " + std::to_string(r->uSipStatusCode));
  if (finish && id) g_pres.frame->Finish("presence", id);
}

// The event is emitted whether or not auto_accept names presence; that setting decides just
// whether a publication follows.
void OnTrigger(void*, KRCS_PRES_PUBLISH_TRIGGER_TYPE type) {
  g_pres.frame->Emit(json{{"event", "presence_trigger"}, {"type", type}, {"name", TriggerName(type)}},
                     std::string("presence trigger ") + TriggerName(type));
  const auto& auto_accept = g_pres.frame->Settings().autoAccept;
  if (std::find(auto_accept.begin(), auto_accept.end(), "presence") == auto_accept.end()) return;
  {
    // A trigger may come while the creation call has not returned yet: the
    // publication then waits for the handle.
    std::lock_guard<std::mutex> lock(g_pres.mu);
    if (!g_pres.handle) {
      // A flag, not a counter: several triggers before the handle is set lead to one publication,
      // made by Start.
      g_pres.triggerPending = true;
      return;
    }
  }
  // Called after the lock's scope has closed, because PublishNames locks mu itself.
  PublishNames(*g_pres.frame, g_pres.frame->Settings().capabilities);
}

// Creates the service if presence is configured. Without it the result is still 0, and the
// commands then answer with an error because the handle is null; a failed creation gives 4.
int Start(Frame& frame) {
  g_pres.frame = &frame;
  const auto& caps = frame.Settings().capabilities;
  if (std::find(caps.begin(), caps.end(), "presence") == caps.end()) return 0;
  g_pres.table.ServiceAvailableFn = &OnAvailable;
  g_pres.table.ServiceUnavailableFn = &OnUnavailable;
  g_pres.table.CmdStatusFn = &OnStatus;
  g_pres.table.PublishTriggerIndFn = &OnTrigger;
  g_pres.table.SipResponseReceivedFn = &OnResponse;
  g_pres.table.ContactCapInfoReceivedFn = &OnContactCaps;
  g_pres.table.ContactListCapInfoReceivedFn = &OnListCaps;
  // The creation answers at once; its callbacks may already run on the task.
  KRCS_PRES_SERVICE_HANDLE handle = KRCSCreatePresService(&g_pres.table, nullptr);
  bool pending;
  {
    std::lock_guard<std::mutex> lock(g_pres.mu);
    // The handle is stored and the flag taken under one lock. A trigger therefore either came
    // before and is picked up here, or comes later, sees the handle and publishes by itself.
    g_pres.handle = handle;
    pending = g_pres.triggerPending;
    g_pres.triggerPending = false;
  }
  frame.Emit(json{{"event", "presence_service"}, {"status", handle ? 0 : 1}},
             std::string("presence service ") + (handle ? "created" : "not created"));
  if (!handle) {
    frame.Error("presence could not be created", "presence");
    return 4;
  }
  // Serves the trigger that came during creation, after the presence_service event so that
  // listeners learn of the service first.
  if (pending) PublishNames(frame, frame.Settings().capabilities);
  return 0;
}

// Built during static initialisation, after g_pres, which stands earlier in the same file. The
// event texts describe the keys emitted above, so a change to an Emit call needs the matching
// change here.
HostFamilyRegistrar g_registrar(HostFamily{
    "presence",
    {{"presence", "publish", "[services...]",
      "publishes the own capabilities: the services named, or the [host] capabilities", &Publish},
     {"presence", "query", "<uri>", "subscribes to the capabilities of one contact", &Query},
     {"presence", "list", "<uris>", "subscribes to the capabilities of a list of contacts (comma-separated URIs)",
      &List},
     {"presence", "reenable", "", "switches presence back on after it disabled itself", &Reenable}},
    {{"presence_service", "`status` of the presence creation (0 created)", ""},
     {"presence_available", "`status`", ""},
     {"presence_unavailable", "`status`", ""},
     {"presence_status",
      "`id` (the request's number), `command` (publish, query, list or reenable), `status` (0 accepted, 1 "
      "refused, 5 bad URI, 14 unchanged, ...), `request_id`",
      ""},
     {"presence_trigger", "`type`, `name` (etag-expired, lte-vops-on, ehrpd, 3g, iwlan, ...): the library asks "
      "for a publication (etag-expired also when the server lost it)", ""},
     {"presence_capabilities",
      "`presentity`, `tuples` (each `feature_tag`, `contact`, `timestamp`), `services` (the host's names): a "
      "contact's capabilities arrived",
      ""},
     {"presence_list",
      "`id`, `request_id`, `list` (the list URI), `subscription_state` (0 active, 1 pending, 2 terminated), "
      "`resources` (each `uri`, `state`, `presentity`, `tuples`, `services`); at most 100 resources an event",
      ""},
     {"presence_response",
      "`id`, `request_id`, `code` (the SIP status; 0 overridden, released or not answered; 888 not sent; 999 "
      "unchanged), `reason`, `retry_after`: the final status, once; retries are not reported",
      ""}},
    &Start,
    nullptr,
    20});

}  // namespace

}  // namespace vanrich_cli
