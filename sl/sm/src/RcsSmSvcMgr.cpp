/*
 * Runs SIP messaging for one feature tag: it opens the SIP services, sends and receives pager
 * messages and large-mode sessions, and passes the outcome to the registered listener tables. Make
 * builds and initialises the manager, and DoRegInit then opens the request processor and marks the
 * service available, which the two send methods require. An outgoing message is checked, takes its
 * transaction id from m_iTransId and goes, depending on size and mode, to the shared pager object
 * or a new RcsSmLargeMode. Incoming INVITEs arrive through update and MESSAGE requests through
 * notifyRequest. Progress and results come back through HandleSmObjEvent, which turns them into
 * listener callbacks.
 */
#include "RcsSmSvcMgr.h"

#include <string.h>

#include <string>

#include "IMSConfigMgr.h"
#include "IMSConfigMgrApi.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "InstantMessageService.h"
#include "KRCSServices_dplctx.h"
#include "RcsSmLargeMode.h"
#include "RcsSmPagerMode.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "vanplat.h"
#include "zu_random.h"

// A macro rather than a function, so that __FILE__ and __LINE__ name the place that logs.
#define SM_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// Becomes m_eEnablerType when the manager has no feature tag; DoRegInit uses that value to ask the
// device for the connection profile and PDP id.
constexpr unsigned kShortCodeEnablerType = 18;

// The messaging creation builds its managers here from the moment the
// library is loaded.
[[maybe_unused]] const bool g_makerInstalled = (RcsSetManagerMaker(IMS_RCS_SM, &RcsSmSvcMgr::Make), true);

// A zero-filled platform block.
void* Zalloc(size_t n) {
  void* p = __malloc(n);
  if (p) memset(p, 0, n);
  return p;
}

char* HeapCopy(const char* text) { return text ? __strdup(text) : nullptr; }

// A CR or LF inside a URI or display name would end the SIP header line it is written into, so the
// send methods refuse such input. Null counts as having none, which lets optional fields through.
bool HasLineBreak(const char* text) { return text && strpbrk(text, "\r\n") != nullptr; }

// Appends and tells whether everything fitted.
bool Append(char* out, const char* text, size_t size) { return __strlcat(out, text ? text : "", size) < size; }

// Frees the record together with its two strings, so it is meant for the heap-built records in a
// request status. The record HandleSmObjEvent builds on the stack borrows its strings and must not
// come here.
void FreeImdnInfo(KRCS_IMDN_REQ_INFO* info) {
  if (!info) return;
  __free(info->pMsgID);
  __free(info->pDateTime);
  __free(info);
}

}  // namespace

// Sessions are made with IMS_NEW and so go through the tracked delete, which runs their
// destructor; the listener nodes below are plain __malloc blocks and need just __free.
int IMSLargeModeObjList::FreeNodeData(void* item) {
  if (item) IMS_TrackDelete(TYMEMLOG_CAT_SM, static_cast<RcsSmLargeMode*>(item));
  return 1;
}

int IMSSmListenerList::FreeNodeData(void* item) {
  __free(item);
  return 1;
}

// The maker registered at load time. Only a result of 1 from the init counts as success: both 0
// and 2 lead to deletion, and the destructor copes with a manager whose init stopped half way.
IMSEnablerBase* RcsSmSvcMgr::Make(const char* featureTag) {
  auto* mgr = new (std::nothrow) RcsSmSvcMgr(featureTag);
  if (!mgr) return nullptr;
  if (mgr->RcsSmSvcMgrInit() != 1) {
    delete mgr;
    return nullptr;
  }
  return mgr;
}

RcsSmSvcMgr::RcsSmSvcMgr(const char* featureTag) : IMSEnablerBase(featureTag) {}

// Takes the manager down from the outside in: first the device stops calling it, then the objects
// that use the processor go, then the processor itself, and last the listener nodes and strings.
RcsSmSvcMgr::~RcsSmSvcMgr() {
  IMSDevice* dev = Device();
  if (dev) {
    // Comes before the teardown below, so that no registration event reaches a manager whose pager
    // object or processor is already gone.
    dev->IMSDevRemoveListener(this);
    if (m_pFeatureTag) dev->IMSDevRemoveService(m_pFeatureTag, static_cast<unsigned>(strlen(m_pFeatureTag)));
  }
  // The pager object closes its waiting services before the processor goes.
  IMS_TrackDelete(TYMEMLOG_CAT_SM, m_pPagerModeObj);
  m_pPagerModeObj = nullptr;
  // Large-mode sessions go before the processor their services live on.
  m_LargeModeObjList.DeleteList();
  if (m_pRequestProcessor) m_pRequestProcessor->RemoveSessionListener(this);
  DeleteProcessor();
  m_SmListenerList.DeleteList();
  __free(m_pPagerModeFT);
  __free(m_pLargeModeFT);
  __free(m_pFeatureTagName);
  m_FileService.Close();
}

// The cast gives null both for a missing manager and for one of another type, so callers test the
// result before use. Device works the same way.
IMSConfigMgr* RcsSmSvcMgr::Config() const { return dynamic_cast<IMSConfigMgr*>(m_pConfigMgr); }
IMSDevice* RcsSmSvcMgr::Device() const { return dynamic_cast<IMSDevice*>(m_pDevice); }
unsigned RcsSmSvcMgr::OperatorMode() const { return m_pConfigMgr ? m_pConfigMgr->GetOperationMode() : 0; }

// Makes the processor on first use and again after DeleteProcessor. An existing one is kept, so
// repeated calls do not lose opened services or listeners.
bool RcsSmSvcMgr::EnsureProcessor() {
  if (!m_pRequestProcessor) m_pRequestProcessor = IMS_NEW(TYMEMLOG_CAT_SM, RequestProcessor);
  return m_pRequestProcessor != nullptr;
}

// Closes and detaches before deleting, so the processor has no request listener left when it is
// destroyed. The pointer is cleared, which lets EnsureProcessor build a new one; the pager object
// was given the old pointer and has to be initialised again.
void RcsSmSvcMgr::DeleteProcessor() {
  if (!m_pRequestProcessor) return;
  m_pRequestProcessor->Close(nullptr);
  m_pRequestProcessor->SetRequestListener(nullptr);
  IMS_TrackDelete(TYMEMLOG_CAT_SM, m_pRequestProcessor);
  m_pRequestProcessor = nullptr;
}

// Splits the feature tag into a name, a pager value and an optional large-mode value. For example
// name="a,b" gives the name name, the pager value a and the large-mode value b; name="a" gives no
// large-mode value. Without an equals sign the whole text is treated as the value and
// m_pFeatureTagName is left as it was.
void RcsSmSvcMgr::SmExtractFeatureTags() {
  if (!m_pFeatureTag) return;
  char buffer[kBufferSize];
  // The cuts below write terminators into the text, so they work on a copy; m_pFeatureTag stays
  // whole for adding and removing the device service.
  __strlcpy(buffer, m_pFeatureTag, sizeof buffer);
  char* value = buffer;
  if (char* eq = strchr(buffer, '=')) {
    *eq = '\0';
    __free(m_pFeatureTagName);
    m_pFeatureTagName = HeapCopy(buffer);
    value = eq + 1;
  }
  if (*value == '"') ++value;
  if (char* comma = strchr(value, ',')) {
    *comma = '\0';
    char* large = comma + 1;
    size_t n = strlen(large);
    // The closing quote of the whole list sits at the end of the second value, since the comma has
    // already cut the first one off.
    if (n && large[n - 1] == '"') large[n - 1] = '\0';
    __free(m_pLargeModeFT);
    m_pLargeModeFT = HeapCopy(large);
  } else {
    // A single quoted value loses its closing quote as well.
    size_t n = strlen(value);
    if (m_pFeatureTagName && n && value[n - 1] == '"') value[n - 1] = '\0';
  }
  __free(m_pPagerModeFT);
  m_pPagerModeFT = HeapCopy(value);
}

// Writes the application string the processor opens. With port 5060, tag name t and value v the
// result is sip:5060;type="t="v"": the inner quotes belong to the tag and are written only when
// there is a tag name. The caller's buffer must hold kAppStringSize characters.
void RcsSmSvcMgr::BuildAppString(char* out, const char* value) const {
  IMSConfigMgr* cfg = Config();
  const unsigned port = cfg ? cfg->GetSipPort() : IMSConfigMgr::kDefaultSipPort;
  __strlcpy(out, "sip:", kAppStringSize);
  __strlcat(out, std::to_string(port).c_str(), kAppStringSize);
  __strlcat(out, ";type=\"", kAppStringSize);
  if (value) {
    if (m_pFeatureTagName) {
      __strlcat(out, m_pFeatureTagName, kAppStringSize);
      __strlcat(out, "=\"", kAppStringSize);
    }
    __strlcat(out, value, kAppStringSize);
    if (m_pFeatureTagName) __strlcat(out, "\"", kAppStringSize);
  }
  __strlcat(out, "\"", kAppStringSize);
}

// Prepares everything that does not depend on registration: the setup strings, the device service
// and the pager object. Opening the services waits for DoRegInit. Returns 1 on success, 2 without
// a processor and 0 for the other failures.
int RcsSmSvcMgr::RcsSmSvcMgrInit() {
  if (!EnsureProcessor()) return 2;
  IMSConfigMgr* cfg = Config();
  IMSDevice* dev = Device();
  if (!cfg || !dev) return 0;
  SmExtractFeatureTags();
  BuildAppString(m_szSetupURI[0], m_pPagerModeFT);
  // Large mode exists only when the tag carried a second value. Otherwise m_szSetupURI[1] is not
  // written here, DoRegInit skips an empty entry, and HandleOutGoingLargeMessage refuses to send.
  if (m_pLargeModeFT) {
    BuildAppString(m_szSetupURI[1], m_pLargeModeFT);
    m_bIsLargeModeEnabled = 1;
  }
  if (m_pFeatureTag) {
    dev->IMSDevAddService(m_pFeatureTag, static_cast<unsigned>(strlen(m_pFeatureTag)), 0);
  } else if (OperatorMode() != eIMS_OPRT_MODE_OTHER) {
    // A manager without a feature tag is accepted in one operator mode only, where it becomes the
    // short-code enabler; in the other modes the init fails.
    return 0;
  } else {
    m_eSmEnablerType = SM_ENABLER_SHORT_CODE;
    m_eEnablerType = kShortCodeEnablerType;
  }
  m_pPagerModeObj = IMS_NEW(TYMEMLOG_CAT_SM, RcsSmPagerMode);
  if (!m_pPagerModeObj) return 0;
  // The type is set ahead of the init call, so the pager object already knows whether it serves
  // short codes when it starts.
  m_pPagerModeObj->SetPagerModeObjType(static_cast<SM_SERVICE_MANAGER_TYPE>(m_eSmEnablerType));
  if (m_pPagerModeObj->RcsSmPagerModeInit(m_pRequestProcessor, cfg, dev, this, m_pPagerModeFT, m_pFeatureTagName) !=
      1) {
    IMS_TrackDelete(TYMEMLOG_CAT_SM, m_pPagerModeObj);
    m_pPagerModeObj = nullptr;
    return 0;
  }
  // Joined last: the device answers a new listener with the registration
  // state, and DoRegInit needs the pager object.
  dev->IMSDevAddListener(this);
  return 1;
}

// Calls one callback on each listener table. The slot is a pointer to a field of the table, so a
// single loop serves callbacks of different signatures; a null table or an unset callback is
// skipped. The user data given at registration is passed as the first argument.
template <typename Fn, typename... A>
void RcsSmSvcMgr::Notify(Fn KRCS_SM_SERVICE_LISTENER::* slot, A... args) {
  for (void* p = m_SmListenerList.IteratorFirst(); p; p = m_SmListenerList.IteratorMoveNext()) {
    auto* node = static_cast<IMSSmListenerList::Node*>(p);
    if (node->table && node->table->*slot) (node->table->*slot)(node->userData, args...);
  }
}

// Brings the service up once registration is there: profile, opened services, listeners,
// registration mode, then the account parameters. The flag ok carries the first failure past the
// remaining steps to one shared cleanup. Returns 1 when the service is available and 0 otherwise.
int RcsSmSvcMgr::DoRegInit() {
  IMSConfigMgr* cfg = Config();
  IMSDevice* dev = Device();
  bool ok = cfg && dev;
  // Without a connection profile for this enabler type there is nothing to open the services on,
  // so this counts as a failure and listeners are told the service is unavailable.
  if (ok && dev->IMSDevGetDcmConnProfile(static_cast<int>(m_eEnablerType))) {
    // A failed attempt deleted the processor: make it again.
    ok = EnsureProcessor();
    if (ok) {
      // The profile and PDP id are set before the Open calls, so the services open on the right
      // connection.
      m_pRequestProcessor->SetDcmConnProfile(dev->IMSDevGetDcmConnProfile(static_cast<int>(m_eEnablerType)));
      m_pRequestProcessor->SetPdpId(static_cast<int>(dev->IMSDevGetPdpID(static_cast<int>(m_eEnablerType))));
      const uint8_t noFlag = 0;
      for (unsigned i = 0; ok && i < 2; ++i)
        if (m_szSetupURI[i][0]) ok = m_pRequestProcessor->Open(m_szSetupURI[i], noFlag, nullptr) == 0;
      // A MESSAGE from a plain SIP client carries no tag of ours (or none
      // at all): what no other service's tag took comes here.
      if (ok) {
        const uint8_t fallback = ZU_PROCESSOR_OPEN_FALLBACK;
        ok = m_pRequestProcessor->Open(m_szSetupURI[0], fallback, "MESSAGE") == 0;
      }
      // The short-code enabler also listens on the system-message tag, next to its own setup
      // string.
      if (ok && OperatorMode() == eIMS_OPRT_MODE_OTHER && m_eSmEnablerType == SM_ENABLER_SHORT_CODE) {
        char system[kAppStringSize];
        __strlcpy(system, "sip:", sizeof system);
        __strlcat(system, std::to_string(cfg->GetSipPort()).c_str(), sizeof system);
        __strlcat(system, ";type=\"+g.oma.sip-im.system-message\"", sizeof system);
        ok = m_pRequestProcessor->Open(system, noFlag, nullptr) == 0;
      }
    }
    if (ok) {
      m_pRequestProcessor->AddSipSessionListener(this);
      m_pRequestProcessor->SetRequestListener(this);
      // The success values differ: SetRegistrationMode reports success with a non-zero value,
      // whereas Open above does so with 0.
      ok = m_pRequestProcessor->SetRegistrationMode(static_cast<ZueRegistrationMode>(cfg->m_eRegMode)) != 0;
    }
    if (ok) {
      // Starts zeroed, so a field that is not copied reaches the processor empty. That matters for
      // the display name, which is left out when the public user id already contains a double
      // quote.
      ZuStructAppConfigParams params{};
      const ZuStructAppConfigParams& own = cfg->m_stAppConfigParams;
      __strlcpy(params.m_arrSipPublicUserId, own.m_arrSipPublicUserId, sizeof params.m_arrSipPublicUserId);
      __strlcpy(params.m_arrSipPrivateUserId, own.m_arrSipPrivateUserId, sizeof params.m_arrSipPrivateUserId);
      if (!strchr(own.m_arrSipPublicUserId, '"'))
        __strlcpy(params.m_arrSipDisplayName, own.m_arrSipDisplayName, sizeof params.m_arrSipDisplayName);
      __strlcpy(params.m_arrSipHomeDomain, own.m_arrSipHomeDomain, sizeof params.m_arrSipHomeDomain);
      m_pRequestProcessor->SetConfigurationParams(&params);
    }
  }
  if (!ok) {
    SM_LOG(ZU_LOG_ALERT, "<RCS SM> DoRegInit failed");
    // This object is both session and request listener; the session side is removed here and the
    // request side in DeleteProcessor.
    if (m_pRequestProcessor) m_pRequestProcessor->RemoveSessionListener(this);
    DeleteProcessor();
    // The pager object keeps no processor that is gone: it gets the new one.
    if (m_pPagerModeObj && EnsureProcessor() && cfg && dev)
      m_pPagerModeObj->RcsSmPagerModeInit(m_pRequestProcessor, cfg, dev, this, m_pPagerModeFT, m_pFeatureTagName);
    Notify(&KRCS_SM_SERVICE_LISTENER::ServiceUnavailable, KRCS_FAILURE);
    return 0;
  }
  // The state is set before the listeners are told, so a callback that sends a message straight
  // away passes the availability check.
  m_eIMSEnablerState = eIMS_ENABLER_STATE_SERVICE_AVAILABLE;
  Notify(&KRCS_SM_SERVICE_LISTENER::ServiceAvailable, KRCS_SUCCESS);
  return 1;
}

// Closes the processor but keeps it, so the next DoRegInit can open the services on the same
// object. The state changes before the callbacks run, which makes a send attempted from
// ServiceUnavailable fail with KRCS_SERVICE_NOT_REGISTERED.
int RcsSmSvcMgr::DoUnRegCleanup() {
  if (m_pRequestProcessor) m_pRequestProcessor->Close(nullptr);
  m_eIMSEnablerState = eIMS_ENABLER_STATE_UNREG_IN_PROGRESS;
  Notify(&KRCS_SM_SERVICE_LISTENER::ServiceUnavailable, KRCS_FAILURE);
  return 1;
}

// Closes the processor without changing the enabler state or telling the listeners, unlike
// DoUnRegCleanup.
int RcsSmSvcMgr::DoForceCleanup() {
  if (m_pRequestProcessor) m_pRequestProcessor->Close(nullptr);
  return 1;
}

// The base class sees the event first, even a null one. The one event handled here is the expiry
// of a large-mode session, whose parameter is the session to delete.
int RcsSmSvcMgr::IMS_EventHandler(IMSEvent* event) {
  IMSEnablerBase::IMS_EventHandler(event);
  if (!event) return 0;
  if (event->m_EvtType == eIMS_EVT_TYPE_SM_LARGE_MODE && event->m_EvtId == eIMS_SM_SESSION_EXPIRED_EVT &&
      event->m_Param)
    SmLargeModeExpired(static_cast<RcsSmLargeMode*>(event->m_Param));
  return 1;
}

// Ties a SIP event to its session. A session that has no Call-ID yet is passed over, and a null
// argument finds nothing.
RcsSmLargeMode* RcsSmSvcMgr::GetLargeModeObjByCallID(const char* callId) {
  if (!callId) return nullptr;
  for (void* p = m_LargeModeObjList.IteratorFirst(); p; p = m_LargeModeObjList.IteratorMoveNext()) {
    auto* o = static_cast<RcsSmLargeMode*>(p);
    const char* id = o->GetSessionCallId();
    if (id && strcmp(id, callId) == 0) return o;
  }
  return nullptr;
}

// Callers test for 0 beforehand, because HandleSmObjEvent treats 0 as no transaction id.
RcsSmLargeMode* RcsSmSvcMgr::GetLargeModeObjbyTransId(uint32_t transId) {
  for (void* p = m_LargeModeObjList.IteratorFirst(); p; p = m_LargeModeObjList.IteratorMoveNext()) {
    auto* o = static_cast<RcsSmLargeMode*>(p);
    if (o->GetTransId() == transId) return o;
  }
  return nullptr;
}

unsigned RcsSmSvcMgr::LargeModeObjCount() {
  unsigned n = 0;
  for (void* p = m_LargeModeObjList.IteratorFirst(); p; p = m_LargeModeObjList.IteratorMoveNext()) ++n;
  return n;
}

// Removes a session from the list and deletes it, both on expiry and after a failed outgoing
// start. The pointer is compared with the list entries and not dereferenced until it is found, so
// a pointer to an object already deleted does no harm.
void RcsSmSvcMgr::SmLargeModeExpired(RcsSmLargeMode* object) {
  // Only a listed object is deleted: a stale or repeated event finds none.
  for (void* p = m_LargeModeObjList.IteratorFirst(); p; p = m_LargeModeObjList.IteratorMoveNext()) {
    if (p != object) continue;
    m_LargeModeObjList.IteratorRemoveCurrent();
    IMS_TrackDelete(TYMEMLOG_CAT_SM, object);
    return;
  }
}

// Applies to outgoing sessions: an id of 0, an unknown id or an incoming session returns 1 without
// touching anything. Otherwise the session's own result is returned.
int RcsSmSvcMgr::RcsSmSvcMgr_CancelInvite(unsigned int transId, void*) {
  RcsSmLargeMode* o = transId ? GetLargeModeObjbyTransId(transId) : nullptr;
  if (!o || o->IsIncoming()) return 1;
  return o->UserCancelOutgoingInvitation();
}

// Translates events of the pager object and the large-mode sessions into listener callbacks. What
// object points to depends on the event: a transaction id, a message record, a report, a failure
// record or the session itself, so a new event must be cast to what its sender passes. Events
// whose transaction id is 0 are not reported, since the host could not match them to a request.
int RcsSmSvcMgr::HandleSmObjEvent(RCS_SM_EVENT_TYPE event, void* object) {
  if (!object) return 0;
  if (event == SM_PAGERMODE_SEND_SUCCESSFUL) {
    uint32_t id = *static_cast<uint32_t*>(object);
    if (id) Notify(&KRCS_SM_SERVICE_LISTENER::HandleSmResponseSuccess, static_cast<unsigned>(id),
                   static_cast<KRCS_IMDN_REQ_INFO*>(nullptr));
  } else if (event == SM_PAGERMODE_INCOMING_MESSAGE) {
    Notify(&KRCS_SM_SERVICE_LISTENER::HandleIncomingMessage, static_cast<KRCS_SM_INCOMING_MSG_INFO*>(object));
  } else if (event == SM_PAGERMODE_DISPOSITION_STATUS) {
    auto* report = static_cast<RcsSmDispositionReport*>(object);
    if (report->list)
      Notify(&KRCS_SM_SERVICE_LISTENER::HandleDispositionStatus,
             static_cast<const KRCS_DELIVERY_STATUS_INFO*>(report->list), static_cast<unsigned>(report->count));
  } else if (event == SM_LARGEMODE_INIT) {
    auto* o = static_cast<RcsSmLargeMode*>(object);
    // The session takes the current counter value, which is why update and the send method raise
    // m_iTransId before they call LargeModeInit. A session the list cannot hold gets no id here.
    if (m_LargeModeObjList.Append(o)) o->SetTransId(m_iTransId);
  } else if (event == SM_LARGEMODE_ESTABLISHED) {
    auto* o = static_cast<RcsSmLargeMode*>(object);
    if (o->GetTransId()) Notify(&KRCS_SM_SERVICE_LISTENER::HandleTransferStarted, static_cast<unsigned>(o->GetTransId()));
  } else if (event == SM_LARGEMODE_SEND_SUCCESSFUL) {
    auto* o = static_cast<RcsSmLargeMode*>(object);
    // Lives on the stack and borrows the session's strings, so a listener that wants to keep them
    // must copy them during the callback.
    KRCS_IMDN_REQ_INFO imdn{const_cast<char*>(o->GetCpimMsgId()), const_cast<char*>(o->GetDateTime()),
                            o->GetDnReq()};
    if (o->GetTransId())
      Notify(&KRCS_SM_SERVICE_LISTENER::HandleSmResponseSuccess, static_cast<unsigned>(o->GetTransId()), &imdn);
  } else if (event == SM_LARGEMODE_SEND_FAIL) {
    auto* o = static_cast<RcsSmLargeMode*>(object);
    if (o->GetTransId())
      Notify(&KRCS_SM_SERVICE_LISTENER::HandleSmError, static_cast<unsigned>(o->GetTransId()), o->GetErrorCode(),
             static_cast<const char*>(nullptr));
  } else if (event == SM_LARGEMODE_INCOMING || event == SM_LARGEMODE_INCOMING_MESSAGE) {
    auto* o = static_cast<RcsSmLargeMode*>(object);
    if (!o->GetTransId()) return 1;
    // Borrows from the session as well and lasts for the callback only. An invitation leaves the
    // message id and date null; they are filled in for a received message.
    KRCS_SM_INCOMING_MSG_INFO record{o->GetMsgInfo(), nullptr, nullptr, o->GetContactInfo()};
    if (event == SM_LARGEMODE_INCOMING) {
      Notify(&KRCS_SM_SERVICE_LISTENER::HandleIncomingInvitation, static_cast<unsigned>(o->GetTransId()), &record);
    } else {
      record.pMsgID = const_cast<char*>(o->GetCpimMsgId());
      record.pDateTime = const_cast<char*>(o->GetDateTime());
      Notify(&KRCS_SM_SERVICE_LISTENER::HandleReceiveSuccess, static_cast<unsigned>(o->GetTransId()), &record);
      // Must come before the confirmation, because SendDeliveryConfirmationForLargeMode returns at
      // once for a session not marked as received.
      o->SetMsgReceived();
      if (o->IsIncoming()) SendDeliveryConfirmationForLargeMode(o);
    }
  } else if (event == SM_LARGEMODE_CANCEL) {
    auto* o = static_cast<RcsSmLargeMode*>(object);
    if (o->GetTransId())
      Notify(&KRCS_SM_SERVICE_LISTENER::HandleInvitationCancelled, static_cast<unsigned>(o->GetTransId()));
  } else if (event == SM_LARGEMODE_PROGRESS) {
    auto* o = static_cast<RcsSmLargeMode*>(object);
    // The content is read through the message record, so a session without one reports no
    // progress.
    if (o->GetTransId() && o->GetMsgInfo())
      Notify(&KRCS_SM_SERVICE_LISTENER::HandleTransferProgress, static_cast<unsigned>(o->GetTransId()),
             static_cast<const KRCS_CONTENT_INFO*>(o->GetMsgInfo()->pContent));
  } else if (event == SM_LARGEMODE_TERMINATED) {
    auto* o = static_cast<RcsSmLargeMode*>(object);
    if (o->GetTransId())
      Notify(&KRCS_SM_SERVICE_LISTENER::HandleTransferTerminatedByRemote, static_cast<unsigned>(o->GetTransId()));
  } else if (event == SM_PAGERMODE_SEND_FAIL) {
    auto* f = static_cast<RcsSmSendFailure*>(object);
    if (f->transId)
      Notify(&KRCS_SM_SERVICE_LISTENER::HandleSmError, static_cast<unsigned>(f->transId), f->error,
             static_cast<const char*>(f->text));
  }
  return 1;
}

// Receives the SIP session events. Those of running sessions are routed by Call-ID to the matching
// large-mode object; a new INVITE gets an object of its own once it passes the checks. An event
// without a component, or with an unknown Call-ID, is dropped.
void RcsSmSvcMgr::update(EventObject& ev) {
  auto* event = dynamic_cast<SipSessionEvent*>(&ev);
  CommonComponentsBase* component = event ? event->GetComponent() : nullptr;
  if (!component) return;
  const char* callId = component->GetHeaderValue("Call-ID", 0, 0);
  if (event->GetEvent() != ZUE_SIP_SESSION_INCOMING_EV) {
    RcsSmLargeMode* o = callId ? GetLargeModeObjByCallID(callId) : nullptr;
    if (o) o->update(ev);
    return;
  }
  if (!IMSSessionBase::IsRequestHandler(component)) return;
  auto* handler = static_cast<RequestHandler*>(component);
  // A second INVITE on the Call-ID of a live session would make its events
  // ambiguous: refused, the live one is untouched.
  if (!callId || GetLargeModeObjByCallID(callId) || !m_pPagerModeObj) {
    SM_LOG(ZU_LOG_ALERT, "<RCS SM> an INVITE %s: refused", callId ? "on a live Call-ID" : "without Call-ID");
    // An INVITE with a Call-ID is answered 482 and one without 400. The handler is closed whether
    // or not the response could be built.
    if (handler->InitResponse(callId ? 482 : 400) == 0) handler->ZuSendMessage();
    handler->Close();
    return;
  }
  auto* o = IMS_NEW(TYMEMLOG_CAT_SM, RcsSmLargeMode, this);
  if (!o) return;  // unanswered: the platform's handling applies
  // Raised first, as the SM_LARGEMODE_INIT event gives this value to the new session.
  ++m_iTransId;
  o->SetPager(m_pPagerModeObj);
  if (o->LargeModeInit(m_pRequestProcessor, Config(), Device()) != 1) {
    // The session may have been listed before its init failed, so it leaves the list before it is
    // deleted; otherwise the list would keep a dangling pointer.
    m_LargeModeObjList.Remove(o);
    IMS_TrackDelete(TYMEMLOG_CAT_SM, o);
    return;
  }
  if (o->HandleIncomingSession(event) != 1) SM_LOG(ZU_LOG_ALERT, "<RCS SM> the incoming session was not taken");
}

// Looks up the session and leaves the answer to it. An id of 0 or one that matches no session
// returns 1.
int RcsSmSvcMgr::RcsSmSvcMgr_AcceptInvite(unsigned int transId, void*) {
  RcsSmLargeMode* o = transId ? GetLargeModeObjbyTransId(transId) : nullptr;
  return o ? o->UserAcceptIncomingInvitation() : 1;
}

int RcsSmSvcMgr::RcsSmSvcMgr_RejectInvite(unsigned int transId, void*) {
  RcsSmLargeMode* o = transId ? GetLargeModeObjbyTransId(transId) : nullptr;
  return o ? o->UserRejectIncomingInvitation() : 1;
}

// Sends a delivery notification through the pager object when two sides agree: the configuration
// has sending switched on and the sender asked for delivery, alone or with display. Without a
// configuration manager the settings are all zero, so nothing is sent. The message id and the
// contact are required, while a missing date becomes an empty string.
void RcsSmSvcMgr::SendDeliveryConfirmationForLargeMode(RcsSmLargeMode* o) {
  if (!o || !o->IsMsgReceived() || !o->GetMsgInfo() || !m_pPagerModeObj) return;
  IMSConfigMgr* cfg = Config();
  const KRCS_DISPOSITION_CONFIG d = cfg ? cfg->RcsConfig_GetDispositionConfig() : KRCS_DISPOSITION_CONFIG{};
  const uint32_t dn = o->GetMsgInfo()->eDNReq;
  if (d.bSendDeliveryNotification != 1 || (dn != KRCS_DN_REQ_DELIVERY && dn != KRCS_DN_REQ_DELIVERY_AND_DISPLAY))
    return;
  if (!o->GetCpimMsgId() || !o->GetContactInfo()) return;
  m_pPagerModeObj->SendDeliveryMessage(o->GetMsgInfo(), o->GetDateTime() ? o->GetDateTime() : "", o->GetCpimMsgId(),
                                       o->GetContactInfo());
}

// Takes MESSAGE requests from the processor and hands them to the pager object, with a separate
// entry for the short-code enabler because it parses them on its own path.
void RcsSmSvcMgr::notifyRequest(RequestHandler* request, zuErrorCodes code) {
  if (!request) return;
  const char* method = request->GetMethod();
  // Anything else is left to the framework's answer.
  if (!method || !strstr(method, "MESSAGE") || !m_pPagerModeObj) return;
  if (m_eSmEnablerType == SM_ENABLER_SHORT_CODE)
    m_pPagerModeObj->HandleIncomingShortCodeMessage(request, code);
  else
    m_pPagerModeObj->HandleIncomingMessage(request, code);
}

// Tells the sender of a received message that it was displayed. The real outcome goes to the
// listeners as a request status under a fresh transaction id; the return value is 0 when the
// request was processed and 1 when it was refused or failed.
int RcsSmSvcMgr::RcsSmSvcMgr_SendDisplayNotification(KRCS_SM_NOTIFICATION_MESSAGE_INFO* notif, void* userData) {
  ++m_iTransId;
  auto* status = static_cast<KRCS_REQ_STATUS*>(Zalloc(sizeof(KRCS_REQ_STATUS)));
  if (!status) {
    ReportStatus(nullptr);
    return 1;
  }
  status->eRequestId = KRCS_REQ_ID_SM_SEND_DISPLAY_NOTIFICATION;
  status->eStatusCode = KRCS_FAILURE;
  status->pRequestUserData = userData;
  KRCS_INCOMING_CONTACT_INFO* contact = nullptr;
  KRCS_SM_MESSAGE_INFO* msg = nullptr;
  // Every path reports once and frees what it built.
  auto finish = [&](int code, int result) {
    // A negative code keeps the status already stored, which starts as KRCS_FAILURE.
    if (code >= 0) status->eStatusCode = static_cast<uint32_t>(code);
    ReportStatus(status);
    FreeImdnInfo(status->pIMDNReqInfo);
    __free(status);
    if (contact) {
      __free(contact->pIMDNRecordRoute);
      __free(contact->pOriginalTo);
      __free(contact);
    }
    if (msg) {
      // The recipient URI is a copy and is freed, while msg->pReqURI and the ID header block still
      // belong to notif and are left alone.
      if (msg->pRecipientList) __free(msg->pRecipientList[0].pContactURI);
      __free(msg->pRecipientList);
      __free(msg);
    }
    return result;
  };
  if (!notif) return finish(KRCS_INVALID_ARGUMENT, 1);
  status->pIDHeaderInfo = &notif->sIDHeaderInfo;
  status->pIMDNReqInfo = static_cast<KRCS_IMDN_REQ_INFO*>(Zalloc(sizeof(KRCS_IMDN_REQ_INFO)));
  if (!status->pIMDNReqInfo) return finish(KRCS_OUT_OF_MEMORY, 1);
  status->pIMDNReqInfo->pMsgID = HeapCopy(notif->pMsgID);
  status->pIMDNReqInfo->pDateTime = HeapCopy(notif->pDateTime);
  if (m_eIMSEnablerState != eIMS_ENABLER_STATE_SERVICE_AVAILABLE) return finish(KRCS_SERVICE_NOT_REGISTERED, 1);
  // The short-code enabler sends no display notifications, so the request ends with the preset
  // KRCS_FAILURE.
  if (m_eSmEnablerType == SM_ENABLER_SHORT_CODE || !m_pPagerModeObj) return finish(-1, 1);
  if (!notif->pMsgID || !*notif->pMsgID || !notif->pRemoteContact || !*notif->pRemoteContact ||
      HasLineBreak(notif->pRemoteContact) || HasLineBreak(notif->pImdnRecordRoute))
    return finish(KRCS_INVALID_ARGUMENT, 1);
  contact = static_cast<KRCS_INCOMING_CONTACT_INFO*>(Zalloc(sizeof(KRCS_INCOMING_CONTACT_INFO)));
  msg = static_cast<KRCS_SM_MESSAGE_INFO*>(Zalloc(sizeof(KRCS_SM_MESSAGE_INFO)));
  if (!contact || !msg) return finish(KRCS_OUT_OF_MEMORY, 1);
  contact->pIMDNRecordRoute = HeapCopy(notif->pImdnRecordRoute);
  contact->pOriginalTo = HeapCopy(notif->pOriginalTo);
  // The notification follows the recorded IMDN route when there is one; otherwise it goes straight
  // to the remote contact. The recipient list names the contact in both cases.
  msg->pReqURI = notif->pImdnRecordRoute && *notif->pImdnRecordRoute ? notif->pImdnRecordRoute : notif->pRemoteContact;
  msg->pRecipientList = static_cast<KRCS_RECIPIENT_INFO*>(Zalloc(sizeof(KRCS_RECIPIENT_INFO)));
  if (!msg->pRecipientList) return finish(KRCS_OUT_OF_MEMORY, 1);
  msg->pRecipientList[0].pContactURI = HeapCopy(notif->pRemoteContact);
  msg->pRecipientList[0].eCopyControl = KRCS_COPY_CONTROL_TO;
  msg->iRecipientCount = 1;
  msg->pIDHeaderInfo = &notif->sIDHeaderInfo;
  msg->iExpires = notif->iExpires;
  IMSConfigMgr* cfg = Config();
  const KRCS_DISPOSITION_CONFIG d = cfg ? cfg->RcsConfig_GetDispositionConfig() : KRCS_DISPOSITION_CONFIG{};
  // Display notifications being switched off is not an error: the host gets KRCS_SUCCESS and
  // nothing is sent.
  if (d.bSendDisplayNotification != 1) return finish(KRCS_SUCCESS, 0);
  const char* document = m_pPagerModeObj->CreateDisplayConfirmationMessage(notif);
  if (!document) return finish(-1, 1);
  // The pager object hands out a pointer that is not freed here, so the text is copied before the
  // pager object is called again.
  std::string body = document;
  char id[kBufferSize];
  GenerateSmCpimMsgId(id, sizeof id);
  const char* dateTime = notif->pDateTime ? notif->pDateTime : "";
  m_pPagerModeObj->SendDispositionMessage(msg, dateTime, id, body.c_str(), contact);
  // Success means that the notification was handed to the pager object, not that it has arrived.
  return finish(KRCS_SUCCESS, 0);
}

// Registers a callback table and tells it the current state at once, so a listener that joins
// after registration does not wait for the next change. The table itself is not copied and must
// outlive its entry. Adding the same table twice makes two entries, and it is then called twice.
int RcsSmSvcMgr::RcsSmSvcMgr_AddListener(KRCS_SM_SERVICE_LISTENER* listener, void* userData) {
  auto* node = static_cast<IMSSmListenerList::Node*>(__malloc(sizeof(IMSSmListenerList::Node)));
  if (!node) return 0;
  node->table = listener;
  node->userData = userData;
  if (!m_SmListenerList.Append(node)) {
    __free(node);
    return 0;
  }
  if (listener) {
    if (m_eIMSEnablerState == eIMS_ENABLER_STATE_SERVICE_AVAILABLE) {
      if (listener->ServiceAvailable) listener->ServiceAvailable(userData, KRCS_SUCCESS);
    } else if (listener->ServiceUnavailable) {
      listener->ServiceUnavailable(userData, KRCS_SUCCESS);
    }
  }
  return 1;
}

// Takes out the first entry with this table. The list only unlinks the node, so it is freed here;
// a table added twice needs two calls.
int RcsSmSvcMgr::RcsSmSvcMgr_RemoveListener(KRCS_SM_SERVICE_LISTENER* listener) {
  for (void* p = m_SmListenerList.IteratorFirst(); p; p = m_SmListenerList.IteratorMoveNext()) {
    auto* node = static_cast<IMSSmListenerList::Node*>(p);
    if (node->table == listener) {
      m_SmListenerList.Remove(node);
      __free(node);
      return 1;
    }
  }
  return 0;
}

// Reports under the current value of m_iTransId, so it must run before another request raises the
// counter. A null status tells the listeners that not even the status record could be allocated.
void RcsSmSvcMgr::ReportStatus(KRCS_REQ_STATUS* status) {
  Notify(&KRCS_SM_SERVICE_LISTENER::HandleServiceReqStatus, static_cast<unsigned>(m_iTransId),
         static_cast<const KRCS_REQ_STATUS*>(status));
}

// Opens the file and returns its length, or 0 when it cannot be opened. The file is left open on
// purpose: HandleOutGoingMessage or the large-mode path works on it later, and the finish step of
// the send closes it.
unsigned RcsSmSvcMgr::ValidateFileInfo(const char* path, const char* name) {
  if (!path || !name) return 0;
  m_FileService.Close();
  if (m_FileService.Open(path, name, OPEN_READ_BINARY) != 0) return 0;
  return m_FileService.GetFileLength();
}

// Besides checking the size, this fills in the length and type that SmGetContentLength and the
// pager path read later, so it has to run before them. Content must be non-empty and below the
// configured maximum: with a limit of 1000, a length of 999 passes and 1000 does not. Without a
// configuration store the limit is 0 and everything is refused.
int RcsSmSvcMgr::CheckMaxContentLen(KRCS_SM_MESSAGE_INFO* msg) {
  if (!msg || !msg->pContent) return 0;
  IMSConfigMgr* cfg = Config();
  IMSConfigMgrApi* store = cfg ? cfg->GetAutoConfigStore() : nullptr;
  KRCS_CONTENT_INFO* c = msg->pContent;
  unsigned length = 0;
  if (c->eContentType == KRCS_CONTENT_TYPE_TEXT) {
    length = c->pTextMsg ? static_cast<unsigned>(strlen(c->pTextMsg)) : 0;
    if (!c->pContent) c->pContent = static_cast<KRCS_CONTENT*>(Zalloc(sizeof(KRCS_CONTENT)));
    if (c->pContent) {
      c->pContent->iContentLen = length;
      c->iTotalSize = length;
      // The earlier type string is owned by the record and is freed before text/plain replaces it.
      __free(c->pContent->pContentType);
      c->pContent->pContentType = __strdup("text/plain");
    }
  } else if (c->eContentType == KRCS_CONTENT_TYPE_FILE) {
    if (c->pFileInfo && c->pFileInfo->pFileName && c->pFileInfo->pFilePath) {
      length = ValidateFileInfo(c->pFileInfo->pFilePath, c->pFileInfo->pFileName);
      c->iTotalSize = length;
    }
  }
  // This operator mode has no size limit, yet the code above must still run, since it sets the
  // lengths and opens the file.
  if (OperatorMode() == eIMS_OPRT_MODE_OTHER) return 1;
  const unsigned limit = store ? static_cast<unsigned>(store->Config_GetCPM()->MaxSizeStandalone) : 0;
  return length > 0 && length < limit ? 1 : 0;
}

// The maximum itself is allowed: with 10 configured, 10 recipients pass and 11 do not. A missing
// store or a maximum of 0 refuses group messages altogether.
int RcsSmSvcMgr::CheckMaxRecepientNum(unsigned count) {
  IMSConfigMgr* cfg = Config();
  IMSConfigMgrApi* store = cfg ? cfg->GetAutoConfigStore() : nullptr;
  const int max = store ? store->Config_GetIM()->max_adhoc_group_size : 0;
  return count > 0 && max > 0 && count <= static_cast<unsigned>(max) ? 1 : 0;
}

// A group message goes to one configured address that stands for the whole group. The old request
// URI is freed, so it must be heap memory. When no address is configured the URI stays null, and
// the caller's test of remote then ends the send.
int RcsSmSvcMgr::UpdateGroupRemoteUri(KRCS_SM_MESSAGE_INFO* msg) {
  IMSConfigMgr* cfg = Config();
  IMSConfigMgrApi* store = cfg ? cfg->GetAutoConfigStore() : nullptr;
  __free(msg->pReqURI);
  msg->pReqURI = nullptr;
  const char* exploder = store ? store->Config_GetIM()->exploder_uri : nullptr;
  if (exploder && *exploder) msg->pReqURI = __strdup(exploder);
  return msg->pReqURI ? 1 : 0;
}

// A valid request chosen by the host is kept; a value outside the range is replaced from the
// configuration. With delivery on and display off, for instance, the result is
// KRCS_DN_REQ_DELIVERY.
void RcsSmSvcMgr::UpdateDispoConfig(KRCS_SM_MESSAGE_INFO* msg) {
  if (msg->eDNReq >= KRCS_DN_REQ_NONE && msg->eDNReq <= KRCS_DN_REQ_DELIVERY_AND_DISPLAY) return;
  IMSConfigMgr* cfg = Config();
  KRCS_DISPOSITION_CONFIG d = cfg ? cfg->RcsConfig_GetDispositionConfig() : KRCS_DISPOSITION_CONFIG{};
  const bool delivery = d.bRequestDeliveryNotification == 1, display = d.bRequestDisplayNotification == 1;
  msg->eDNReq = delivery && display ? KRCS_DN_REQ_DELIVERY_AND_DISPLAY
                : delivery          ? KRCS_DN_REQ_DELIVERY
                : display           ? KRCS_DN_REQ_DISPLAY
                                    : KRCS_DN_REQ_NONE;
}

// Builds sip:user?sip:domain?password?remote from the account settings. The text contains the
// account password, which matters to whoever passes it on or prints it. out must hold kBufferSize
// characters; on overflow it is emptied and 0 is returned.
int RcsSmSvcMgr::GenerateSetUpUri(const char* remote, char* out) {
  if (!remote || !out) return 0;
  IMSConfigMgr* cfg = Config();
  if (!cfg) return 0;
  const ZuStructAppConfigParams& own = cfg->m_stAppConfigParams;
  out[0] = '\0';
  // A cut URI would send the message to someone else.
  bool ok = Append(out, "sip:", kBufferSize) && Append(out, own.m_arrSipPrivateUserId, kBufferSize) &&
            Append(out, "?sip:", kBufferSize) && Append(out, own.m_arrSipHomeDomain, kBufferSize) &&
            Append(out, "?", kBufferSize) && Append(out, own.m_arrSipUserPassword, kBufferSize) &&
            Append(out, "?", kBufferSize) && Append(out, remote, kBufferSize);
  if (!ok) out[0] = '\0';
  return ok ? 1 : 0;
}

// Joins the clock in milliseconds and a random number, as in 1000_42 for time 1000 and number 42.
// The copy assumes a buffer of kBufferSize characters.
int RcsSmSvcMgr::GenerateSmConversationId(char* out) {
  if (!out) return 0;
  std::string id = std::to_string(zuDplGetTimeInMilliSeconds()) + "_" + std::to_string(static_cast<unsigned>(__rand()));
  __strlcpy(out, id.c_str(), kBufferSize);
  return 1;
}

// Writes two random numbers one after the other, so 12 and 345 give 12345. The result is cut to
// size.
void RcsSmSvcMgr::GenerateSmCpimMsgId(char* out, unsigned size) {
  if (!out || !size) return;
  // The platform generator: ids made within one clock tick still differ.
  std::string id = std::to_string(static_cast<unsigned>(__rand())) + std::to_string(static_cast<unsigned>(__rand()));
  __strlcpy(out, id.c_str(), size);
}

// Fills in just the missing ids, so a message that continues a conversation keeps the ids the host
// gave it. New buffers belong to the record and are not freed here, even when the second
// allocation fails.
int RcsSmSvcMgr::SmGenerateId(KRCS_ID_HEADER_INFO* ids) {
  if (!ids) return 0;
  if (!ids->pContributionID) {
    ids->pContributionID = static_cast<char*>(Zalloc(kBufferSize));
    if (!ids->pContributionID) return 0;
    IMSDevice::IMSDevGenerateRandomId(ids->pContributionID, 0);
  }
  if (!ids->pConversationID) {
    ids->pConversationID = static_cast<char*>(Zalloc(kBufferSize));
    if (!ids->pConversationID) return 0;
    GenerateSmConversationId(ids->pConversationID);
  }
  return 1;
}

// Relies on CheckMaxContentLen having run: the text length comes from the content record it
// filled, and the file length from the file it opened. Without that preparation the result is 0.
unsigned RcsSmSvcMgr::SmGetContentLength(const KRCS_CONTENT_INFO* c) {
  if (!c) return 0;
  if (c->eContentType == KRCS_CONTENT_TYPE_TEXT)
    return c->pTextMsg && c->pContent ? c->pContent->iContentLen : 0;
  if (c->eContentType == KRCS_CONTENT_TYPE_FILE) return m_FileService.IsOpen() ? m_FileService.GetFileLength() : 0;
  return 0;
}

// Chooses the way a checked message leaves: short code, pager or large mode. It fills the status
// record on the way, and any 0 returned without a status code leaves the KRCS_FAILURE the caller
// preset. Returns 1 when the message was taken for sending.
int RcsSmSvcMgr::HandleOutGoingMessage(KRCS_SM_MESSAGE_INFO* msg, const char* setupUri, KRCS_REQ_STATUS* status) {
  if (!msg || !setupUri) return 0;
  const bool mode6 = OperatorMode() == eIMS_OPRT_MODE_OTHER;
  if (m_eSmEnablerType == SM_ENABLER_SHORT_CODE) {
    if (!mode6) {
      status->eStatusCode = KRCS_NOT_SUPPORTED;
      return 0;
    }
    auto* svc = IMS_NEW(TYMEMLOG_CAT_SM, InstantMessageService, m_pRequestProcessor);
    if (!svc) return 0;
    // Ties the service to the transaction id, so that a later result can be matched to this
    // request. If the entry cannot be made, the service is still owned here and is deleted.
    if (m_pPagerModeObj->AppendTransIdtoList(m_iTransId, svc) != 1) {
      IMS_TrackDelete(TYMEMLOG_CAT_SM, svc);
      return 0;
    }
    return m_pPagerModeObj->HandleOutGoingShortCodeMessage(msg, setupUri, svc);
  }
  if (!msg->pContent) return 0;
  if (!mode6) {
    if (!msg->pIDHeaderInfo)
      msg->pIDHeaderInfo = static_cast<KRCS_ID_HEADER_INFO*>(Zalloc(sizeof(KRCS_ID_HEADER_INFO)));
    if (!msg->pIDHeaderInfo || SmGenerateId(msg->pIDHeaderInfo) != 1) return 0;
    // The status borrows the ids from the message, so they are not freed along with it.
    status->pIDHeaderInfo = msg->pIDHeaderInfo;
  }
  status->pIMDNReqInfo = static_cast<KRCS_IMDN_REQ_INFO*>(Zalloc(sizeof(KRCS_IMDN_REQ_INFO)));
  if (!status->pIMDNReqInfo) {
    status->eStatusCode = KRCS_OUT_OF_MEMORY;
    return 0;
  }
  char* msgId = static_cast<char*>(Zalloc(kBufferSize));
  if (!msgId) return 0;
  GenerateSmCpimMsgId(msgId, kBufferSize);
  // From here the status record owns the id, and the finish step of the caller frees it.
  status->pIMDNReqInfo->pMsgID = msgId;
  const unsigned length = SmGetContentLength(msg->pContent);
  // A message of exactly kPagerLimit still goes as a pager message; one byte more needs a session.
  // The eIMS_OPRT_MODE_OTHER mode stays with pager mode at every size.
  if (!mode6 && length > kPagerLimit) return HandleOutGoingLargeMessage(msg, setupUri, status);
  status->iMode = KRCS_REQ_MODE_PAGER_MESSAGE;
  KRCS_CONTENT_INFO* c = msg->pContent;
  if (c->eContentType == KRCS_CONTENT_TYPE_FILE) {
    // Only a file this send opened: never what an earlier one left open.
    if (!m_FileService.IsOpen() || !c->pFileInfo || !c->pFileInfo->pContentType) return 0;
    // Asks for at least one byte, so that an empty file does not turn into a zero-size allocation,
    // whose result may be null.
    char* bytes = static_cast<char*>(__malloc(length ? length : 1));
    if (!bytes) return 0;
    int read = 0;
    // A short read counts as a failure, because a partly read file would otherwise be sent as if
    // it were whole.
    if (m_FileService.Read(bytes, length, &read) != 0 || read != static_cast<int>(length)) {
      __free(bytes);
      return 0;
    }
    __free(c->pTextMsg);
    // The file bytes take the place of the text, so the pager object handles files and texts
    // through the same field. The record now owns the buffer.
    c->pTextMsg = bytes;
    if (!c->pContent) c->pContent = static_cast<KRCS_CONTENT*>(Zalloc(sizeof(KRCS_CONTENT)));
    if (!c->pContent) return 0;
    c->pContent->iContentLen = length;
    // The copy of the host's record may have typed the content already; the
    // file's own type is the one that describes these bytes.
    __free(c->pContent->pContentType);
    c->pContent->pContentType = __strdup(c->pFileInfo->pContentType);
    if (!c->pContent->pContentType) return 0;
  }
  auto* svc = IMS_NEW(TYMEMLOG_CAT_SM, InstantMessageService, m_pRequestProcessor);
  if (!svc) return 0;
  if (m_pPagerModeObj->AppendTransIdtoList(m_iTransId, svc) != 1) {
    IMS_TrackDelete(TYMEMLOG_CAT_SM, svc);
    return 0;
  }
  return m_pPagerModeObj->HandleOutGoingMessage(msg, setupUri, status, svc);
}

// Sends content above the pager limit through a session of its own. The CPIM text is made first,
// so a message that cannot be wrapped fails before a session exists; the text is freed here on
// every path after that.
int RcsSmSvcMgr::HandleOutGoingLargeMessage(KRCS_SM_MESSAGE_INFO* msg, const char* setupUri,
                                            KRCS_REQ_STATUS* status) {
  if (!m_bIsLargeModeEnabled) return 0;
  status->iMode = KRCS_REQ_MODE_LARGE_MESSAGE;
  KRCS_CONTENT_INFO* c = msg->pContent;
  const bool file = c->eContentType == KRCS_CONTENT_TYPE_FILE;
  // A file needs its description and an open file; a text needs both the text and its content
  // record.
  if (file ? !c->pFileInfo || !m_FileService.IsOpen() : !c->pTextMsg || !c->pContent) return 0;
  // The body the session carries: the same CPIM text pager mode writes, or
  // for a file its header block. A text whose CPIM cannot be written is
  // refused, never sent bare.
  unsigned length = 0;
  unsigned fileSize = file ? m_FileService.GetFileLength() : 0;
  if (file) c->iTotalSize = fileSize;
  char* cpim = m_pPagerModeObj->CreateCPIMBody(msg, file ? RcsSmPagerMode::kFileHeaderBlock : CONTENT_TYPE_TEXT_PLAIN, status,
                                               &length);
  if (!cpim) return 0;
  // A length left at 0 means the body is plain text, so it is measured up to its terminator.
  if (length == 0) length = static_cast<unsigned>(strlen(cpim));
  auto* o = IMS_NEW(TYMEMLOG_CAT_SM, RcsSmLargeMode, this);
  if (o) o->SetPager(m_pPagerModeObj);
  if (!o) {
    __free(cpim);
    status->eStatusCode = KRCS_OUT_OF_MEMORY;
    return 0;
  }
  if (o->LargeModeInit(m_pRequestProcessor, Config(), Device()) != 1) {
    // It may have been listed already: out of the list before it goes.
    m_LargeModeObjList.Remove(o);
    IMS_TrackDelete(TYMEMLOG_CAT_SM, o);
    __free(cpim);
    return 0;
  }
  // For a file, cpim and length describe the header block alone; the size of the file is passed
  // separately.
  int sent = file ? o->HandleOutGoingFile(msg, setupUri, cpim, length, status->pIMDNReqInfo, c->pFileInfo, fileSize)
                  : o->HandleOutGoingMessage(msg, setupUri, cpim, length, status->pIMDNReqInfo);
  __free(cpim);
  if (sent != 1) {
    // A start that failed leaves nothing behind: the status tells the host.
    SmLargeModeExpired(o);
    return 0;
  }
  return 1;
}

// Entry point for sending. It checks authorisation, availability, recipients and content in that
// order, then works out the target and starts the send. The listeners are told the outcome through
// the status record; the return value is 1 when a check stopped the request and 0 once a send was
// attempted, even if that attempt failed.
int RcsSmSvcMgr::RcsSmSvcMgr_SendStandaloneMessage(KRCS_SM_MESSAGE_INFO* msg, void* userData) {
  IMSConfigMgr* cfg = Config();
  IMSConfigMgrApi* store = cfg ? cfg->GetAutoConfigStore() : nullptr;
  // Without a configuration store the service counts as not authorised, and the request ends with
  // KRCS_NOT_SUPPORTED.
  const int authorised = store ? store->Config_GetServices()->standaloneMsgAuth : 0;
  ++m_iTransId;
  auto* status = static_cast<KRCS_REQ_STATUS*>(Zalloc(sizeof(KRCS_REQ_STATUS)));
  if (!status) {
    ReportStatus(nullptr);
    return 1;
  }
  status->eRequestId = KRCS_REQ_ID_SM_SEND_MESSAGE;
  status->eStatusCode = KRCS_FAILURE;
  status->pRequestUserData = userData;
  char* setup = nullptr;
  auto finish = [&](int code, int result) {
    if (code >= 0) status->eStatusCode = static_cast<uint32_t>(code);
    ReportStatus(status);
    FreeImdnInfo(status->pIMDNReqInfo);
    __free(status);
    __free(setup);
    // The next send opens its own file, or none.
    m_FileService.Close();
    return result;
  };
  if (authorised == 0) return finish(KRCS_NOT_SUPPORTED, 1);
  if (m_eIMSEnablerState != eIMS_ENABLER_STATE_SERVICE_AVAILABLE) return finish(KRCS_SERVICE_NOT_REGISTERED, 1);
  if (!m_pPagerModeObj) return finish(KRCS_FAILURE, 1);
  if (!msg || !msg->pRecipientList || msg->iRecipientCount == 0) return finish(KRCS_INVALID_ARGUMENT, 1);
  for (unsigned i = 0; i < msg->iRecipientCount; ++i) {
    const char* uri = msg->pRecipientList[i].pContactURI;
    if (!uri || !*uri || HasLineBreak(uri) || HasLineBreak(msg->pRecipientList[i].pDisplayName))
      return finish(KRCS_INVALID_ARGUMENT, 1);
  }
  if (HasLineBreak(msg->pReqURI) || HasLineBreak(msg->pReplyToURI)) return finish(KRCS_INVALID_ARGUMENT, 1);
  // A message without content passes this point; the short-code path can still take it, while
  // HandleOutGoingMessage refuses it for the others.
  if (msg->pContent && CheckMaxContentLen(msg) != 1) return finish(KRCS_FAILURE, 1);
  const char* remote = nullptr;
  if (m_eSmEnablerType == SM_ENABLER_SHORT_CODE) {
    // A short-code message goes to its request URI if it has one, and otherwise to the first
    // recipient. Group handling and disposition settings do not apply to it.
    remote = msg->pReqURI ? msg->pReqURI : msg->pRecipientList[0].pContactURI;
  } else {
    if (msg->iRecipientCount >= 2) {
      // The count is checked before the request URI is replaced, so a group that is too large
      // leaves the host's URI as it was.
      if (CheckMaxRecepientNum(msg->iRecipientCount) != 1) return finish(KRCS_FAILURE, 1);
      UpdateGroupRemoteUri(msg);
      remote = msg->pReqURI;
    } else {
      remote = msg->pRecipientList[0].pContactURI;
    }
    UpdateDispoConfig(msg);
  }
  setup = static_cast<char*>(Zalloc(kBufferSize));
  if (!setup) return finish(KRCS_OUT_OF_MEMORY, 1);
  if (!remote || GenerateSetUpUri(remote, setup) != 1) return finish(KRCS_FAILURE, 1);
  if (HandleOutGoingMessage(msg, setup, status) == 1) status->eStatusCode = KRCS_SUCCESS;
  // Passes -1 to keep the status as it stands: KRCS_SUCCESS from the line above, a specific code
  // such as KRCS_OUT_OF_MEMORY set deeper down, or the preset KRCS_FAILURE.
  return finish(-1, 0);
}
