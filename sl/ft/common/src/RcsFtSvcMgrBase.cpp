// The file-transfer managers' shared part: listeners, the session table,
// delete events and the one-active-transfer rule; and the file-transfer
// maker the library installs at load.
#include "RcsFtSvcMgrBase.h"

#include <string.h>

#include <new>

#include "IMSEvent.h"
#include "IMSMemTrack.h"
#include "KRCSServices_dplctx.h"
#include "RcsFtCpmSvcMgr.h"
#include "RcsFtSimpleSvcMgr.h"
#include "RequestHandler.h"
#include "vanplat.h"

// Keeps what both file-transfer managers share: a list of copied listener tables and a fixed table
// of sessions found by handle. A derived manager makes a session and passes it to TakeIncoming,
// which seats it, lets it read the offer and then tells the listeners; outgoing sessions are
// seated by the derived manager itself. A session is not deleted from its own code: it asks by an
// event carrying its handle, and IMS_EventHandler removes and releases it. SetEnablerInstanceIndex
// must run before a session can be seated, because Seat and Lookup return null until the table is
// initialised.
#define FTMGR_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// The initialiser runs for its side effect: it registers RcsMakeFtManager for IMS_RCS_FT without a
// start-up call. The stored result is only touched there by a void cast.
const int g_installed = RcsSetManagerMaker(IMS_RCS_FT, &RcsMakeFtManager);

}  // namespace

namespace {

// Builds in two steps because a constructor cannot report failure here: allocate without throwing,
// then require 1 from RcsFTSvcMgrInit. A manager that fails half-way is deleted, so its destructor
// must cope with members that were never set up.
template <typename Manager>
IMSFtEnabler* MakeInitialised(const char* featureTag) {
  auto* mgr = new (std::nothrow) Manager(featureTag);
  if (mgr && mgr->RcsFTSvcMgrInit() != 1) {
    delete mgr;
    mgr = nullptr;
  }
  return mgr;
}

}  // namespace

// Returns a ready manager, which the caller then owns, or null. Any non-zero cpmVariant selects
// the CPM manager.
IMSFtEnabler* RcsMakeFtManager(const char* featureTag, int cpmVariant) {
  (void)g_installed;
  if (!featureTag || !featureTag[0]) {
    FTMGR_LOG(ZU_LOG_ALERT, "<RcsFtSvcMgr> a file-transfer service needs a tag");
    return nullptr;
  }
  return cpmVariant ? MakeInitialised<RcsFtCpmSvcMgr>(featureTag) : MakeInitialised<RcsFtSimpleSvcMgr>(featureTag);
}

IMSFtListenerList::~IMSFtListenerList() { DeleteList(); }

// Nodes are raw memory from __malloc in AddListener, so they go back through __free and no
// destructor runs.
int IMSFtListenerList::FreeNodeData(void* item) {
  __free(item);
  return 1;
}

RcsFtSvcMgrBase::RcsFtSvcMgrBase(const char* featureTag) : IMSEnablerBase(featureTag) {}

RcsFtSvcMgrBase::~RcsFtSvcMgrBase() {
  // A manager whose initialisation failed early may have no table yet. The derived destructors
  // have already run by now, so sessions that need the derived part must be deleted there, not
  // here.
  if (m_SessionList.InxList_IsListInitialized()) DeleteAllSessions();
  m_ListenerList.DeleteList();
}

// ---------------------------------------------------------------------------
// Listeners

int RcsFtSvcMgrBase::GetVersion(char* version, unsigned int* length) {
  if (!version || !length) return KRCS_INVALID_ARGUMENT;
  // The caller's buffer must hold at least four bytes, three characters and the terminator; the
  // length is output only and leaves the terminator out.
  __strlcpy(version, "1.0", 4);
  *length = 3;
  return KRCS_SUCCESS;
}

// Returns 0 when the listener was added and 1 when it was not. Adding the same table twice makes
// two nodes, and each then gets every callback.
int RcsFtSvcMgrBase::AddListener(KRCS_FT_SERVICE_LISTENER* table, void* userData) {
  if (!table) return 1;
  auto* node = static_cast<IMSFtListenerNode*>(__malloc(sizeof(IMSFtListenerNode)));
  if (!node) return 1;
  node->table = *table;
  // The callbacks are copied, but the address of the host's table is kept as the key:
  // RemoveListener needs that same pointer, not an equal table.
  node->key = table;
  node->userData = userData;
  if (!m_ListenerList.Append(node)) {
    __free(node);
    return 1;
  }
  // A late listener would otherwise wait for the next registration change to learn the state. The
  // status is KRCS_SUCCESS even for "unavailable", since this answers a question and reports no
  // failure.
  if (m_bAnswerNewListener) {
    auto fn = isRegistered() ? node->table.pServiceAvailableFn : node->table.pServiceUnavailableFn;
    if (fn) fn(userData, KRCS_SUCCESS);
  }
  return 0;
}

int RcsFtSvcMgrBase::RemoveListener(KRCS_FT_SERVICE_LISTENER* table) {
  for (auto* n = static_cast<IMSFtListenerNode*>(m_ListenerList.IteratorFirst()); n;
       n = static_cast<IMSFtListenerNode*>(m_ListenerList.IteratorMoveNext())) {
    if (n->key == table) {
      m_ListenerList.Remove(n);
      __free(n);
      // Leaving at once matters: the iterator must not move on from a node that was just freed.
      // With a table added twice, one call removes one node.
      return 0;
    }
  }
  return 1;
}

void RcsFtSvcMgrBase::NotifyAvailable(int available, KRCS_STATUSCODE status) {
  for (auto* n = static_cast<IMSFtListenerNode*>(m_ListenerList.IteratorFirst()); n;
       n = static_cast<IMSFtListenerNode*>(m_ListenerList.IteratorMoveNext())) {
    auto fn = available ? n->table.pServiceAvailableFn : n->table.pServiceUnavailableFn;
    if (fn) fn(n->userData, status);
  }
}

void RcsFtSvcMgrBase::NotifyListener_OnIncomingInvitation(const KRCS_SESSION_INFO* info, const char* messageId,
                                                          const KRCS_CONTENT_INFO* content) {
  if (!info || !content) return;
  for (auto* n = static_cast<IMSFtListenerNode*>(m_ListenerList.IteratorFirst()); n;
       n = static_cast<IMSFtListenerNode*>(m_ListenerList.IteratorMoveNext()))
    if (n->table.pHandleIncomingSessionFn)
      n->table.pHandleIncomingSessionFn(n->userData, const_cast<KRCS_SESSION_INFO*>(info), messageId,
                                        const_cast<KRCS_CONTENT_INFO*>(content));
}

// A refused transfer comes through here too, with a null handle and a failure status. The host's
// requestUserData is handed back so that it can match the answer to its call.
void RcsFtSvcMgrBase::NotifyListener_OutgoingSessionCreated(void* handle, KRCS_STATUSCODE status,
                                                            const char* messageId, void* requestUserData) {
  for (auto* n = static_cast<IMSFtListenerNode*>(m_ListenerList.IteratorFirst()); n;
       n = static_cast<IMSFtListenerNode*>(m_ListenerList.IteratorMoveNext()))
    if (n->table.pSessionCreatedFn) n->table.pSessionCreatedFn(n->userData, status, handle, messageId, requestUserData);
}

void RcsFtSvcMgrBase::NotifyListener_ContentDeliverStatus(const std::vector<RcsFtDeliveryEntry>& entries) {
  // The callback takes a 16-bit count, so 65536 entries would arrive as 0; a longer list is
  // dropped whole rather than cut.
  if (entries.empty() || entries.size() > 0xFFFF) return;
  // The records point into the entries: they live for the callbacks only.
  std::vector<KRCS_DELIVERY_STATUS_INFO> list(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    list[i].pMsgID = const_cast<char*>(entries[i].messageId.c_str());
    list[i].pRecipientURI = const_cast<char*>(entries[i].recipient.c_str());
    list[i].pDateTime = const_cast<char*>(entries[i].dateTime.c_str());
    list[i].eMsgStatus = entries[i].status;
  }
  for (auto* n = static_cast<IMSFtListenerNode*>(m_ListenerList.IteratorFirst()); n;
       n = static_cast<IMSFtListenerNode*>(m_ListenerList.IteratorMoveNext()))
    if (n->table.pHandleMessageDeliveryStatusFn)
      n->table.pHandleMessageDeliveryStatusFn(n->userData, list.data(), static_cast<uint16_t>(list.size()));
}

// ---------------------------------------------------------------------------
// Table

void RcsFtSvcMgrBase::SetEnablerInstanceIndex(unsigned char index) {
  // The key's high byte varies from manager to manager, so that a handle
  // of an earlier manager in the same slot is refused by a later one.
  unsigned short high = 0x0700;
  if (void* probe = __malloc(1)) {
    // The low byte of a heap address serves as the varying part: an address ending in 0x40 gives
    // 0x4000, and with index 2 the key is 0x4002. A low byte of zero keeps the default 0x0700, so
    // the high byte is never zero.
    unsigned low = static_cast<unsigned>(reinterpret_cast<uintptr_t>(probe) & 0xFF);
    __free(probe);
    if (low != 0) high = static_cast<unsigned short>(low << 8);
  }
  m_ucInstanceIndex = index;
  m_SessionList.InxList_Init(static_cast<unsigned short>(high | index), kMaxSessions);
}

RcsFtSession* RcsFtSvcMgrBase::SessionAt(unsigned short index) const {
  return static_cast<RcsFtSession*>(m_SessionList.InxList_GetObjectByIndex(index));
}

// Null handles and an uninitialised table give null here, so callers need only test the result.
RcsFtSession* RcsFtSvcMgrBase::Lookup(void* handle) const {
  return handle && m_SessionList.InxList_IsListInitialized()
             ? static_cast<RcsFtSession*>(m_SessionList.InxList_GetObject(handle))
             : nullptr;
}

void* RcsFtSvcMgrBase::GetSessionObjectBySessionHandle(void* handle) {
  RcsFtSession* s = Lookup(handle);
  // The cast goes through IMSFtSessionIf first because a void pointer forgets its type: the
  // receiver must cast back to exactly that interface, whose address may differ from the object's
  // own.
  return s ? static_cast<void*>(static_cast<IMSFtSessionIf*>(s)) : nullptr;
}

size_t RcsFtSvcMgrBase::SessionCount() const {
  size_t n = 0;
  for (unsigned short i = 0; i < kMaxSessions; ++i) n += SessionAt(i) ? 1 : 0;
  return n;
}

// Compares the Call-ID exactly, case included, and returns the first match. The managers use it to
// route later dialog events to their session.
RcsFtSession* RcsFtSvcMgrBase::rcsFtSvcMgr_GetSessionByCallID(const char* callId) const {
  if (!callId) return nullptr;
  for (unsigned short i = 0; i < kMaxSessions; ++i) {
    RcsFtSession* s = SessionAt(i);
    const char* own = s ? s->GetSessionCallId() : nullptr;
    if (own && strcmp(own, callId) == 0) return s;
  }
  return nullptr;
}

int RcsFtSvcMgrBase::FoundActiveSession(unsigned* active, unsigned* total) const {
  unsigned a = 0, t = 0;
  for (unsigned short i = 0; i < kMaxSessions; ++i) {
    RcsFtSession* s = SessionAt(i);
    if (!s) continue;
    ++t;
    const unsigned state = s->GetUserSessionState();
    // The range test relies on the order of the state values, with PENDING first and TERMINATING
    // last. A session that has asked for deletion still counts in the total but not as active.
    if (!s->DeleteAsked() && state >= IMS_RCS_SESSION_PENDING && state <= IMS_RCS_SESSION_TERMINATING) ++a;
  }
  if (active) *active = a;
  if (total) *total = t;
  return a > 0 ? 1 : 0;
}

void RcsFtSvcMgrBase::Untrack(RcsFtSession* session) { IMS_TrackDelete(TYMEMLOG_CAT_FT, session); }

void RcsFtSvcMgrBase::Deletesession(void* handle) {
  RcsFtSession* s = Lookup(handle);
  if (!s) return;
  // The entry goes before the object, so no lookup during the session's destruction can find it. A
  // stale handle was already turned away by Lookup.
  m_SessionList.InxList_RemoveItemByHandle(handle);
  Untrack(s);
}

void RcsFtSvcMgrBase::DeleteAllSessions() {
  for (unsigned short i = 0; i < kMaxSessions; ++i) {
    RcsFtSession* s = SessionAt(i);
    if (!s) continue;
    m_SessionList.InxList_RemoveItemByObject(s);
    Untrack(s);
  }
}

// On null the session is not in the table and still belongs to the caller, who must release it
// with Untrack.
void* RcsFtSvcMgrBase::Seat(RcsFtSession* session) {
  if (!m_SessionList.InxList_IsListInitialized()) return nullptr;
  void* handle = m_SessionList.InxList_CreateHandle(session, nullptr);
  if (handle) session->SetHandle(handle);
  return handle;
}

int RcsFtSvcMgrBase::GetActiveSessions(void*** list, unsigned int* count, const char* remote) {
  if (!count || !list) return KRCS_INVALID_ARGUMENT;
  if (!m_SessionList.InxList_IsListInitialized()) return KRCS_SUCCESS;
  // Sized for a full table, so the loop cannot overrun it. The caller gives the array back through
  // FreeSessionList.
  auto* array = static_cast<void**>(__malloc(sizeof(void*) * kMaxSessions));
  if (!array) return KRCS_OUT_OF_MEMORY;
  unsigned n = 0;
  for (unsigned short i = 0; i < kMaxSessions; ++i) {
    RcsFtSession* s = SessionAt(i);
    if (!s || !s->GetHandle()) continue;
    // No filter (or an empty one) lists every transfer; a filter matches
    // the contact exactly.
    const char* contact = s->GetRemoteContact();
    if (remote && remote[0] && (!contact || strcmp(contact, remote) != 0)) continue;
    array[n++] = s->GetHandle();
  }
  // An empty result is a null list with count 0, leaving the caller nothing to free.
  if (n == 0) {
    __free(array);
    array = nullptr;
  }
  *list = array;
  *count = n;
  return KRCS_SUCCESS;
}

int RcsFtSvcMgrBase::FreeSessionList(void** list, unsigned int) {
  // list is the address of the list pointer: the array goes, the
  // sessions it names live on.
  auto** at = reinterpret_cast<void***>(list);
  // The pointer is cleared after the free, so a second call with the same list is refused here
  // instead of freeing twice.
  if (!at || !*at) return KRCS_INVALID_ARGUMENT;
  __free(*at);
  *at = nullptr;
  return KRCS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Events and incoming offers

int RcsFtSvcMgrBase::IMS_EventHandler(IMSEvent* event) {
  if (!event) return 0;
  IMSEnablerBase::IMS_EventHandler(event);
  if (event->m_EvtType == eIMS_EVT_TYPE_FT_SVC && event->m_EvtId == eRCS_SESSION_DELETE_EVT) {
    // Handles are reused: only the session that asked goes, and only while
    // its handle still names it.
    auto* ev = dynamic_cast<RCSSvcEvent*>(event);
    RcsFtSession* s = Lookup(event->m_Param);
    // Suppose A asked under a handle that now names B: the asker differs from the session found,
    // so B stays. An event that names no asker is judged by its handle alone.
    if (s && (!ev || !ev->m_pAsker || ev->m_pAsker == s)) Deletesession(event->m_Param);
  } else if (event->m_EvtType == eIMS_EVT_TYPE_FT_SVC && event->m_EvtId == eRCS_SESSION_DELIVERY_NOTIFICATION_EVT) {
    // A report the session took in its dialog reaches the host like one
    // that came outside it.
    auto* ev = dynamic_cast<RCSSvcEvent*>(event);
    RcsFtSession* s = Lookup(event->m_Param);
    if (s && (!ev || !ev->m_pAsker || ev->m_pAsker == s)) {
      RcsFtDeliveryEntry e;
      e.messageId = s->GetMessageIDRef();
      e.recipient = s->GetDeliveryRecipient();
      e.dateTime = s->GetDeliveryDate();
      e.status = s->GetDeliveryStatus();
      NotifyListener_ContentDeliverStatus({e});
    }
  }
  return 1;
}

// Takes over the session whatever happens: it is either seated in the table or released here, so
// the caller must not touch it afterwards. A null or uninitialised session is accepted and leads
// to the refusal below.
void RcsFtSvcMgrBase::TakeIncoming(RcsFtSession* session, SipSessionEvent* event, bool initialised) {
  CommonComponentsBase* c = event ? event->GetComponent() : nullptr;
  auto* handler = IMSSessionBase::IsRequestHandler(c) ? static_cast<RequestHandler*>(c) : nullptr;
  void* handle = initialised && session ? Seat(session) : nullptr;
  if (!handle) {
    // No session could take it: one final answer from here.
    const bool full = initialised && session && SessionCount() >= kMaxSessions;
    FTMGR_LOG(ZU_LOG_ALERT, "<RcsFtSvcMgr> an incoming transfer cannot be seated");
    // A full table answers 486 busy; a session that could not be made or initialised answers 500.
    // The handler is closed even if no response could be built.
    if (handler && handler->InitResponse(full ? 486 : 500) == 0) handler->ZuSendMessage();
    if (handler) handler->Close();
    if (session) Untrack(session);
    return;
  }
  // One active transfer at a time: a second offer is read (180) and then
  // refused busy; the host hears nothing of it.
  bool busy = false;
  for (unsigned short i = 0; i < kMaxSessions && !busy; ++i) {
    RcsFtSession* other = SessionAt(i);
    // The new session is already seated, so it must be skipped or it could make itself busy. An
    // earlier offer the host has not yet answered is PENDING and does count.
    if (!other || other == session || other->DeleteAsked()) continue;
    const unsigned state = other->GetUserSessionState();
    busy = state >= IMS_RCS_SESSION_PENDING && state <= IMS_RCS_SESSION_TERMINATING;
  }
  const int offered = session->HandleIncomingSession(event, handle);
  if (busy) {
    if (offered == 1) session->Reject();
    return;
  }
  // Any result but 1 means there is no offer to announce; the session stays seated until a delete
  // event removes it.
  if (offered == 1)
    NotifyListener_OnIncomingInvitation(session->GetSessionInfoRef(), session->GetMessageIDRef(),
                                        session->GetContentInfoRef());
}
