/*
 * Shares one SIP request processor among the RCS enablers and routes what arrives on it. An
 * enabler registers a feature tag with itself as listener, which opens the tag on the processor,
 * and a session registers its Call-ID once it has one. Session events come in through update and
 * other requests through notifyRequest; a known Call-ID leads to its session, while a new INVITE
 * goes by its Accept-Contact values to a tag's listener, and what finds no taker is refused. The
 * service must be set up before tags are added, because the processor and the Call-ID list are
 * made there.
 */
#include "IMSSipSvcMgr.h"

#include <string.h>

#include <new>
#include <vector>

#include "Globals.h"
#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "IMSSessionBase.h"
#include "InstantMessageService.h"
#include "OptionService.h"
#include "PublishService.h"
#include "RequestHandler.h"
#include "SessionService.h"
#include "SubscribeService.h"
#include "dmx_app_sdp.h"
#include "vanplat.h"

// A macro and not a function, so that the file and line logged are those of the call.
#define SVC_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {
constexpr const char* kSipImTag = "+g.oma.sip-im";

// The values of the request's Accept-Contact headers, each header field and
// each comma-separated entry as the framework splits them.
std::vector<std::string> AcceptContactValues(CommonComponentsBase* request) {
  // A null list gives an empty vector, which GetServingSvcMgr takes as no match. The strings are
  // copied, so the result doesn't depend on the request's storage.
  std::vector<std::string> out;
  for (const char** v = request->GetHeaderValueList("Accept-Contact", 0); v && *v; ++v) out.emplace_back(*v);
  return out;
}
}  // namespace

IMSSipSvcMgrListener::~IMSSipSvcMgrListener() = default;

// ---------------------------------------------------------------------------
// Lists

IMSSipListenerList::~IMSSipListenerList() { DeleteList(); }

// Route nodes and their Call-ID copies come from __malloc in SetSipListener, so both go back
// through __free, the string first because the node holds its pointer. The session is only
// borrowed and is left alone.
int IMSSipListenerList::FreeNodeData(void* item) {
  auto* node = static_cast<IMSSipListenerNode*>(item);
  if (!node) return 1;
  __free(node->pCallId);
  __free(node);
  return 1;
}

// Emptied here and not left to the base class, because a virtual call made from a base destructor
// no longer reaches this class's FreeNodeData.
IMSSipFeatureTagList::~IMSSipFeatureTagList() { DeleteList(); }

// Tag nodes are made with new in AddFeatureTag, since they contain an object with its own list, so
// they need delete where the route nodes need __free.
int IMSSipFeatureTagList::FreeNodeData(void* item) {
  auto* node = static_cast<IMSSipFeatureTagNode*>(item);
  if (!node) return 1;
  node->listeners.DeleteList();
  delete node;
  return 1;
}

IMSSipFeatureTagNode* IMSSipFeatureTagList::Find(const char* tag) {
  if (!tag) return nullptr;
  for (auto* n = static_cast<IMSSipFeatureTagNode*>(IteratorFirst()); n;
       n = static_cast<IMSSipFeatureTagNode*>(IteratorMoveNext()))
    if (strcmp(n->szFeatureTag, tag) == 0) return n;
  return nullptr;
}

// Returns 0 when the whole tag entry went, which tells RemoveSupportForFeatureTag to close the tag
// on the processor, and 1 when there is nothing to close. With two listeners the count is 2, one
// is taken out, and the tag stays open for the other.
int IMSSipFeatureTagList::RemoveFeatureTag(const char* tag, IMSSipSvcMgrListener* listener) {
  IMSSipFeatureTagNode* entry = Find(tag);
  if (!entry) return 1;
  int count = 0;
  for (void* l = entry->listeners.IteratorFirst(); l; l = entry->listeners.IteratorMoveNext()) ++count;
  if (count != 1) {
    entry->listeners.Remove(listener);
    return 1;
  }
  // Unlinking comes before freeing, so the list never holds a freed node.
  Remove(entry);
  FreeNodeData(entry);
  return 0;
}

// ---------------------------------------------------------------------------
// Life

IMSSipSvcMgr::IMSSipSvcMgr() = default;

// The manager lives in a slot of the Globals object found through thread-local storage, and is
// created on first use. Callers must expect null when there is no Globals, no memory or no
// registration.
IMSSipSvcMgr* IMSSipSvcMgr::GetInstance() {
  Globals* g = zuDplTlsGet();
  if (!g) {
    zuDplAssertFailed("zuDplTlsGet() != NULL", __FILE__, __LINE__);
    SVC_LOG(ZU_LOG_FATAL, "Globals is NULL");
    return nullptr;
  }
  if (ZuSingletonBaseClass* o = g->GetSingObj(Globals::kSlotSipSvcMgr)) return static_cast<IMSSipSvcMgr*>(o);
  auto* mgr = IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, new (std::nothrow) IMSSipSvcMgr());
  if (!mgr) return nullptr;
  // An instance that isn't in the slot could not be found by the next call, which would create a
  // second one, so a failed registration discards it.
  if (!g->RegisterSingObj(Globals::kSlotSipSvcMgr, mgr)) {
    delete mgr;  // its destructor removes the record
    return nullptr;
  }
  return mgr;
}

// Unlike GetInstance this never creates the manager, so code that only wants to tidy up does not
// bring it to life.
IMSSipSvcMgr* IMSSipSvcMgr::PeekInstance() {
  Globals* g = zuDplTlsGet();
  if (!g) return nullptr;
  return static_cast<IMSSipSvcMgr*>(g->GetSingObj(Globals::kSlotSipSvcMgr));
}

IMSSipSvcMgr::~IMSSipSvcMgr() {
  // The registry deletes the manager without going through the tracker.
  tymemlog_remove(TYMEMLOG_CAT_CORE, this);
  // The processor goes first because it still holds this object as a listener, and its events are
  // looked up in the two lists deleted next.
  DeleteProcessor();
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pSipListenerList);
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pFeatureTagList);
}

// Closes the processor and detaches both listener roles while it still exists, then deletes it.
// The availability flag is cleared too, so that DoRegInit sets up a new processor instead of
// returning early.
void IMSSipSvcMgr::DeleteProcessor() {
  if (!m_pRequestProcessor) return;
  m_pRequestProcessor->Close(nullptr);
  m_pRequestProcessor->SetRequestListener(nullptr);
  m_pRequestProcessor->RemoveSessionListener(this);
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pRequestProcessor);
  // Cleared at once, so nothing reaches the deleted processor.
  m_pRequestProcessor = nullptr;
  m_bIsSipServiceAvailable = 0;
}

// ---------------------------------------------------------------------------
// Setting up

int IMSSipSvcMgr::InitSipService() {
  if (IsSipServiceAvailable()) return 1;
  if (!m_pDevice || !m_pConfigMgr) {
    SVC_LOG(ZU_LOG_ALERT, "<IMSSipSvcMgr> no device or configuration manager");
    return 0;
  }
  // Whatever an earlier attempt left behind is reused. A failure below deletes the processor but
  // keeps the lists, so a retry creates just what is absent.
  if (!m_pRequestProcessor) m_pRequestProcessor = IMS_NEW(TYMEMLOG_CAT_CORE, RequestProcessor);
  if (!m_pSipListenerList) m_pSipListenerList = IMS_NEW(TYMEMLOG_CAT_CORE, IMSSipListenerList);
  if (!m_pFeatureTagList) m_pFeatureTagList = IMS_NEW(TYMEMLOG_CAT_CORE, IMSSipFeatureTagList);
  // A device of another type gives a null pointer here, hence a null profile, and ends in the same
  // failure path as a device without a connection profile. Past that check device can't be null.
  auto* device = dynamic_cast<IMSDevice*>(m_pDevice);
  ZuDcmProfile* profile = device ? device->IMSDevGetDcmConnProfile(IMS_RCS_IM) : nullptr;
  if (!m_pRequestProcessor || !m_pSipListenerList || !m_pFeatureTagList || !profile) {
    if (!profile) SVC_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> IMSDevice : pConnProfile is Null");
    DeleteProcessor();
    return 0;
  }
  m_pRequestProcessor->SetDcmConnProfile(profile);
  m_pRequestProcessor->SetSingoId(0);
  m_pRequestProcessor->SetPdpId(static_cast<int>(device->IMSDevGetPdpID(IMS_RCS_IM)));
  // The two registrations feed the two entry points: session events arrive in update, requests
  // outside a session in notifyRequest.
  m_pRequestProcessor->AddSipSessionListener(this);
  m_pRequestProcessor->SetRequestListener(this);
  // Set last, once the processor has its profile and listeners, so a failed attempt is never
  // marked as available.
  m_bIsSipServiceAvailable = 1;
  return 1;
}

// Closes the processor and empties the lists but keeps the objects themselves; DeleteProcessor is
// what destroys the processor.
void IMSSipSvcMgr::DeInitSipService() {
  if (m_pRequestProcessor) {
    m_pRequestProcessor->Close(nullptr);
    m_pRequestProcessor->SetRequestListener(nullptr);
  }
  if (m_pSipListenerList) m_pSipListenerList->DeleteList();
  if (m_pFeatureTagList) m_pFeatureTagList->DeleteList();
}

// Builds the string under which a tag is opened. With port 5060 the tag +g.oma.sip-im gives
// sip:5060;type="+g.oma.sip-im". The length is capped at kTextSize - 1, which leaves room for a
// terminator in a buffer of kTextSize.
std::string IMSSipSvcMgr::AppString(const char* tag) const {
  unsigned port = IMSConfigMgr::kDefaultSipPort;
  if (auto* cfg = dynamic_cast<IMSConfigMgr*>(m_pConfigMgr)) port = cfg->GetSipPort();
  std::string app = "sip:" + std::to_string(port) + ";type=\"" + tag + "\"";
  if (app.size() > kTextSize - 1) app.resize(kTextSize - 1);
  return app;
}

// Three answers: -1 when the tag has no entry, 0 when this listener is already on it, 1 when the
// tag is there but without this listener. AddFeatureTag picks its path from them, so the values
// must stay distinct.
int IMSSipSvcMgr::IsFeatureTagPresent(const char* tag, IMSSipSvcMgrListener* listener) {
  if (!m_pFeatureTagList) return -1;
  IMSSipFeatureTagNode* entry = m_pFeatureTagList->Find(tag);
  if (!entry) return -1;
  for (void* l = entry->listeners.IteratorFirst(); l; l = entry->listeners.IteratorMoveNext())
    if (l == listener) return 0;
  return 1;
}

int IMSSipSvcMgr::AddFeatureTag(const char* tag, IMSSipSvcMgrListener* listener) {
  if (!tag || !listener) return 0;
  int present = IsFeatureTagPresent(tag, listener);
  if (!m_pFeatureTagList) m_pFeatureTagList = IMS_NEW(TYMEMLOG_CAT_CORE, IMSSipFeatureTagList);
  if (!m_pFeatureTagList) return 0;
  // Adding the same pair twice succeeds without a second list entry, so one removal is enough to
  // undo it.
  if (present == 0) return 1;
  if (present == 1) {
    // The processor serves the tag already.
    return m_pFeatureTagList->Find(tag)->listeners.Append(listener) ? 1 : 0;
  }
  // First use of the tag: the entry is linked before the processor opens, so a request arriving
  // once the tag is open can already find its listener. Each later failure must take the entry out
  // again.
  auto* entry = new (std::nothrow) IMSSipFeatureTagNode();
  if (!entry) return 0;
  __strlcpy(entry->szFeatureTag, tag, sizeof entry->szFeatureTag);
  std::string app = AppString(entry->szFeatureTag);
  // The parsed form is kept in the entry because GetServingSvcMgr matches requests against it and
  // not against the plain tag text.
  vanstack::ParseSipAppString(app.c_str(), 0, nullptr, &entry->app);
  if (!entry->listeners.Append(listener) || !m_pFeatureTagList->Append(entry)) {
    m_pFeatureTagList->Remove(entry);
    m_pFeatureTagList->FreeNodeData(entry);
    return 0;
  }
  // The simple-IM tag is also the pager messages' tag, which the messaging
  // manager opens on its own processor: this one takes the INVITEs (chat,
  // file transfer) and OPTIONS for it, whichever of the two opened first.
  const bool shared = strcmp(tag, kSipImTag) == 0;
  const uint8_t flag = shared ? ZU_PROCESSOR_OPEN_TAG_FOR_METHODS : 0;
  // A missing processor and a refused Open share one rollback. The new entry has a single
  // listener, so RemoveFeatureTag drops it whole and a later attempt starts afresh.
  if (!m_pRequestProcessor || m_pRequestProcessor->Open(app.c_str(), flag, shared ? "INVITE,OPTIONS" : nullptr) != 0) {
    SVC_LOG(ZU_LOG_ALERT, "<IMSSipSvcMgr> the processor cannot serve the tag");
    m_pFeatureTagList->RemoveFeatureTag(tag, listener);
    return 0;
  }
  auto* cfg = dynamic_cast<IMSConfigMgr*>(m_pConfigMgr);
  int mode = cfg ? static_cast<int>(cfg->m_eRegMode) : 0;
  // Mode 0 is used when there is no configuration manager. A refused mode or session timer is only
  // logged; the tag is open by now and the call still reports success.
  if (m_pRequestProcessor->SetRegistrationMode(static_cast<ZueRegistrationMode>(mode)) == 0)
    SVC_LOG(ZU_LOG_ALERT, "<IMSSipSvcMgr> registration mode %d refused", mode);
  if (cfg) {
    m_pRequestProcessor->SetConfigurationParams(&cfg->m_stAppConfigParams);
    zuSessionTimerConfigParams timer{};
    if (cfg->FillSessionTimerConfigParams(&timer) == 1 && m_pRequestProcessor->EnableSessionTimer(&timer) != 1)
      SVC_LOG(ZU_LOG_ALERT, "<IMSSipSvcMgr> the session timer was not applied");
  }
  return 1;
}

void IMSSipSvcMgr::RemoveSupportForFeatureTag(const char* tag, IMSSipSvcMgrListener* listener) {
  if (!m_pFeatureTagList || !tag) return;
  if (m_pFeatureTagList->RemoveFeatureTag(tag, listener) == 0 && m_pRequestProcessor) m_pRequestProcessor->Close(tag);
}

// ---------------------------------------------------------------------------
// Call-ID routes

int IMSSipSvcMgr::SetSipListener(const char* callId, IMSSessionBase* session) {
  // Adds a route from a Call-ID to a session. The text is copied, but the session pointer is not
  // owned, so a session must remove its routes before it is destroyed, or FindSession would hand
  // out a dangling pointer.
  if (!m_pSipListenerList || !callId || !session) return 0;
  auto* node = static_cast<IMSSipListenerNode*>(__malloc(sizeof(IMSSipListenerNode)));
  if (!node) return 0;
  node->pCallId = static_cast<char*>(__malloc(kTextSize));
  node->pSession = session;
  if (!node->pCallId) {
    __free(node);
    return 0;
  }
  __strlcpy(node->pCallId, callId, kTextSize);
  if (!m_pSipListenerList->Append(node)) {
    m_pSipListenerList->FreeNodeData(node);
    return 0;
  }
  return 1;
}

// Removes the first route with this Call-ID and stops, so the loop never steps on from a node it
// has just freed.
void IMSSipSvcMgr::RemoveSipListener(const char* callId) {
  if (!m_pSipListenerList || !callId) return;
  for (auto* n = static_cast<IMSSipListenerNode*>(m_pSipListenerList->IteratorFirst()); n;
       n = static_cast<IMSSipListenerNode*>(m_pSipListenerList->IteratorMoveNext())) {
    if (strcmp(n->pCallId, callId) == 0) {
      m_pSipListenerList->Remove(n);
      m_pSipListenerList->FreeNodeData(n);
      return;
    }
  }
}

// Drops every route of one session, as it may have several. After a removal the scan restarts at
// the head instead of relying on the cursor: with routes A, B, A it removes the first, passes B,
// removes the last, then passes B again and ends.
void IMSSipSvcMgr::RemoveSipListener(IMSSessionBase* session) {
  if (!m_pSipListenerList || !session) return;
  auto* n = static_cast<IMSSipListenerNode*>(m_pSipListenerList->IteratorFirst());
  while (n) {
    if (n->pSession == session) {
      m_pSipListenerList->IteratorRemoveCurrent();
      m_pSipListenerList->FreeNodeData(n);
      n = static_cast<IMSSipListenerNode*>(m_pSipListenerList->IteratorFirst());
      continue;
    }
    n = static_cast<IMSSipListenerNode*>(m_pSipListenerList->IteratorMoveNext());
  }
}

IMSSessionBase* IMSSipSvcMgr::FindSession(const char* callId) {
  if (!m_pSipListenerList || !callId) return nullptr;
  for (auto* n = static_cast<IMSSipListenerNode*>(m_pSipListenerList->IteratorFirst()); n;
       n = static_cast<IMSSipListenerNode*>(m_pSipListenerList->IteratorMoveNext()))
    if (strcmp(n->pCallId, callId) == 0) return n->pSession;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Outgoing services

CommonComponentsBase* IMSSipSvcMgr::CreateOutgoingSipService(int type) {
  // The services are built on the shared processor, so none can be made before it exists. An
  // unknown type also gives null, which callers have to check.
  if (!m_pRequestProcessor) return nullptr;
  CommonComponentsBase* c = nullptr;
  switch (type) {
    case ZU_OBJ_SESSION_SERVICE:
      c = IMS_NEW(TYMEMLOG_CAT_IM, SessionService, m_pRequestProcessor);
      break;
    case ZU_OBJ_PUBLISH_SERVICE:
      c = IMS_NEW(TYMEMLOG_CAT_IM, PublishService, m_pRequestProcessor);
      break;
    case ZU_OBJ_OPTION_SERVICE:
      c = IMS_NEW(TYMEMLOG_CAT_IM, OptionService, m_pRequestProcessor);
      break;
    case ZU_OBJ_INSTANT_MESSAGE_SERVICE:
      c = IMS_NEW(TYMEMLOG_CAT_IM, InstantMessageService, m_pRequestProcessor);
      break;
    case ZU_OBJ_SUBSCRIBE_SERVICE:
      c = IMS_NEW(TYMEMLOG_CAT_IM, SubscribeService, m_pRequestProcessor, nullptr);
      break;
    default:
      break;
  }
  return c;
}

// ---------------------------------------------------------------------------
// Routing

void IMSSipSvcMgr::Refuse(CommonComponentsBase* component) {
  // The check must come before the cast, because update passes in components that may not be
  // request handlers; those are left untouched.
  if (!IMSSessionBase::IsRequestHandler(component)) return;
  auto* handler = static_cast<RequestHandler*>(component);
  // An ACK is never answered (RFC 3261 17.2.1).
  const char* method = handler->GetMethod();
  if (method && strcmp(method, "ACK") == 0) return;
  // 488 is SIP's Not Acceptable Here. The response is sent only if it could be prepared, but the
  // handler is closed either way.
  if (handler->InitResponse(488) == 0) handler->ZuSendMessage();
  handler->Close();
}

IMSSipSvcMgrListener* IMSSipSvcMgr::ListenerOfType(IMSSipFeatureTagNode* entry, int type) {
  for (void* l = entry->listeners.IteratorFirst(); l; l = entry->listeners.IteratorMoveNext()) {
    auto* listener = static_cast<IMSSipSvcMgrListener*>(l);
    if (listener->GetEnablerType() == type) return listener;
  }
  return nullptr;
}

// Chat and file transfer share the simple-IM tag, so the body decides between them. A
// multipart/mixed INVITE goes to the IM listener; a plain SDP goes by its media line. Null means
// no listener fits, and the callers then refuse the request.
IMSSipSvcMgrListener* IMSSipSvcMgr::SplitSipIm(IMSSipFeatureTagNode* entry, CommonComponentsBase* request) {
  const char* type = request->GetHeaderValue("Content-Type", 0, 0);
  if (!type) return nullptr;
  if (strstr(type, "multipart/mixed")) return ListenerOfType(entry, IMS_RCS_IM);
  if (strcmp(type, "application/sdp") != 0) return nullptr;
  // The parser takes a 16-bit length, so 65535 bytes is the most that passes; a larger value would
  // be cut by the cast below. The buffer has one byte more, so the text stays terminated.
  unsigned length = request->GetBodyLength(0);
  if (length == 0 || length > 0xFFFF) return nullptr;
  std::vector<char> body(length + 1, '\0');
  request->GetBody(body.data(), length + 1, 0);
  dmx_app_sdp_container_type sdp{};
  dmx_app_sdp_text_type in{body.data(), static_cast<uint16_t>(strnlen(body.data(), length))};
  if (dmx_app_oa_parse_sdp(&sdp, &in) != 0) {
    SVC_LOG(ZU_LOG_ALERT, "<IMSSipSvcMgr> the INVITE's SDP does not parse");
    return nullptr;
  }
  IMSSipSvcMgrListener* found = nullptr;
  // The choice rests on one media line: file_transfer equal to 1 selects the file transfer
  // listener, other values the IM one. With none or several there is no single answer, so found
  // stays null.
  if (sdp.mlines.num_media_lines != 1 || !sdp.mlines.media_array) {
    SVC_LOG(ZU_LOG_ALERT, "<IMSSipSvcMgr> the INVITE's SDP has %d media lines", sdp.mlines.num_media_lines);
  } else {
    found = ListenerOfType(entry, sdp.mlines.media_array[0].file_transfer == 1 ? IMS_RCS_FT : IMS_RCS_IM);
  }
  __free(sdp.mlines.media_array);
  return found;
}

// The framework's own matching: a tag matches a feature parameter of any
// Accept-Contact value whatever its other parameters, its case or the
// percent-encoding of its value, so that real network requests are served.
IMSSipSvcMgrListener* IMSSipSvcMgr::GetServingSvcMgr(CommonComponentsBase* request) {
  if (!m_pFeatureTagList) return nullptr;
  std::vector<std::string> values = AcceptContactValues(request);
  if (values.empty()) return nullptr;
  for (auto* n = static_cast<IMSSipFeatureTagNode*>(m_pFeatureTagList->IteratorFirst()); n;
       n = static_cast<IMSSipFeatureTagNode*>(m_pFeatureTagList->IteratorMoveNext())) {
    // The first matching tag settles the matter, so list order counts when a request matches
    // several. For the simple-IM tag a null from SplitSipIm is final and no further tag is tried;
    // other tags go to their first listener.
    if (!vanstack::SipAcceptContactMatches(values, n->app)) continue;
    if (strcmp(n->szFeatureTag, kSipImTag) == 0) return SplitSipIm(n, request);
    return static_cast<IMSSipSvcMgrListener*>(n->listeners.IteratorFirst());
  }
  return nullptr;
}

// An incoming INVITE is routed by feature tag and every other event by Call-ID. Once a listener or
// session has taken the event, answering it is up to them; Refuse is for those nobody takes.
void IMSSipSvcMgr::update(EventObject& ev) {
  auto* event = dynamic_cast<SipSessionEvent*>(&ev);
  CommonComponentsBase* component = event ? event->GetComponent() : nullptr;
  if (!component) return;
  if (event->GetEvent() == ZUE_SIP_SESSION_INCOMING_EV) {
    if (IMSSipSvcMgrListener* listener = GetServingSvcMgr(component)) {
      listener->HandleSipUpdate(ev);
      return;
    }
    SVC_LOG(ZU_LOG_ALERT, "<IMSSipSvcMgr> no enabler serves the INVITE");
    Refuse(component);
    return;
  }
  // A missing Call-ID header gives null, which FindSession turns into no session, so the event
  // falls through to the refusal.
  if (IMSSessionBase* session = FindSession(component->GetHeaderValue("Call-ID", 0, 0))) {
    session->update(ev);
    return;
  }
  SVC_LOG(ZU_LOG_NORMAL, "<IMSSipSvcMgr> session event %d of an unknown dialog", event->GetEvent());
  Refuse(component);
}

// OPTIONS is the one method served here. The Call-ID is tried before the feature tags, so an
// OPTIONS belonging to a running session reaches that session and not the tag's general listener.
void IMSSipSvcMgr::notifyRequest(RequestHandler* request, zuErrorCodes code) {
  if (!request) return;
  const char* method = request->GetMethod();
  if (!method || strcmp(method, "OPTIONS") != 0) {
    SVC_LOG(ZU_LOG_ALERT, "<IMSSipSvcMgr> %s outside a dialog is not served", method ? method : "(none)");
    Refuse(request);
    return;
  }
  if (IMSSessionBase* session = FindSession(request->GetHeaderValue("Call-ID", 0, 0))) {
    session->notifyRequest(request, code);
    return;
  }
  if (IMSSipSvcMgrListener* listener = GetServingSvcMgr(request)) {
    listener->HandleSipNotifyRequest(request, code);
    return;
  }
  Refuse(request);
}

// ---------------------------------------------------------------------------
// Clean-up hooks

int IMSSipSvcMgr::DoRegInit() {
  if (m_bIsSipServiceAvailable) return 1;
  // A failed set-up is logged and still reported as 1, so callers can't learn of it from the
  // result. The flag stays 0, and the next call tries again.
  if (!InitSipService()) SVC_LOG(ZU_LOG_ALERT, "<IMSSipSvcMgr> the shared service cannot be set up");
  return 1;
}

// Forgets the routes and tags but leaves the processor in place, so enablers have to add their
// tags again afterwards.
int IMSSipSvcMgr::DoUnRegCleanup() {
  if (m_pSipListenerList) m_pSipListenerList->DeleteList();
  if (m_pFeatureTagList) m_pFeatureTagList->DeleteList();
  return 1;
}

// The reverse of DoUnRegCleanup: the processor is destroyed while the lists keep their entries.
int IMSSipSvcMgr::DoForceCleanup() {
  DeleteProcessor();
  return 1;
}
