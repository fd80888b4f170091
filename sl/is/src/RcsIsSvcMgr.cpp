/*
 * Creates and runs a manager whose life falls into stages: Make builds and initialises it,
 * SetEnablerInstanceIndex sets up the session table, DoRegInit opens the request processor, and
 * the cleanup calls or the destructor take things down again. Until the table is set up, session
 * lookups find nothing and AddSession refuses. The string built during initialisation is reused
 * each time the processor is opened. Device and image-share events come in through
 * IMS_EventHandler and SIP traffic through update and notifyRequest, while Notify carries
 * availability out to the host's listener tables. Sessions are addressed by handles made from a
 * slot number and the table's key.
 */
#include "RcsIsSvcMgr.h"

#include <string.h>

#include <new>
#include <string>

#include "IMSConfigMgr.h"
#include "IMSConfigMgrApi.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "IMSSipText.h"
#include "KRCSServices_dplctx.h"
#include "RcsCdSvcMgr.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "ZuMsrpSessionManager.h"
#include "dmx_app_sdp.h"
#include "vanplat.h"

#define IS_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// The image-share creation builds its managers here from the moment the
// library is loaded.
[[maybe_unused]] const bool g_makerInstalled = (RcsSetManagerMaker(IMS_RCS_IS, &RcsIsSvcMgr::Make), true);

// The tag as the registration and the processor name it.
std::string TagText(const char* tag) { return IMSFeatureTagText(tag); }

// The value of a tag text without its quotes.
std::string TagValue(const std::string& text) {
  // Splits at the first equals sign, so a text like name="abc" gives abc. A text without one is
  // used whole, and quotes are dropped only when they stand at both ends.
  size_t eq = text.find('=');
  std::string v = eq == std::string::npos ? text : text.substr(eq + 1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// Answers a request nobody here serves, once, and lets it go.
void Refuse(RequestHandler* handler, int code) {
  // The final_sent test keeps a request that has already had its final answer from getting a
  // second one.
  if (!handler || handler->final_sent()) return;
  // Zero means the response was built. The handler is closed even when it was not, so a failed
  // answer does not leave the request open.
  if (handler->InitResponse(code) == 0) handler->ZuSendMessage();
  handler->Close();
}

}  // namespace

// Nodes come from __malloc in RcsIs_AddListener, so they go back through __free. The table and
// user data they point to belong to whoever registered them and are left alone.
int IMSIsListenerList::FreeNodeData(void* item) {
  __free(item);
  return 1;
}

IMSEnablerBase* RcsIsSvcMgr::Make(const char* featureTag) {
  auto* mgr = new (std::nothrow) RcsIsSvcMgr(featureTag);
  if (!mgr) return nullptr;
  // Initialisation can stop halfway, with or without a processor or device subscription. Deleting
  // the manager then relies on the destructor coping with each of those states.
  if (mgr->RcsIsSvcMgrInit() != 1) {
    delete mgr;
    return nullptr;
  }
  return mgr;
}

RcsIsSvcMgr::RcsIsSvcMgr(const char* featureTag) : IMSEnablerBase(featureTag) {}

RcsIsSvcMgr::~RcsIsSvcMgr() {
  // The device is detached first, so that it delivers no further events while sessions and
  // processor are being torn down.
  if (IMSDevice* dev = Device()) {
    dev->IMSDevRemoveListener(this);
    if (m_pFeatureTag) {
      const std::string text = TagText(m_pFeatureTag);
      dev->IMSDevRemoveService(text.c_str(), static_cast<unsigned>(text.size()));
    }
  }
  DeleteAllSessions();
  if (m_pRequestProcessor) {
    CloseProcessor();
    // CloseProcessor clears only the request listener, so the session listener has to be taken off
    // separately before the processor is deleted.
    m_pRequestProcessor->RemoveSessionListener(this);
    IMS_TrackDelete(TYMEMLOG_CAT_IS, m_pRequestProcessor);
    m_pRequestProcessor = nullptr;
  }
  m_ListenerList.DeleteList();
  m_pSingoConfig = nullptr;
  m_pMsrpSessionManager = nullptr;
}

// Both casts give null for a missing object as well as for one of another type, which is why
// callers test the result before use.
IMSConfigMgr* RcsIsSvcMgr::Config() const { return dynamic_cast<IMSConfigMgr*>(m_pConfigMgr); }
IMSDevice* RcsIsSvcMgr::Device() const { return dynamic_cast<IMSDevice*>(m_pDevice); }

int RcsIsSvcMgr::RcsIsSvcMgrInit() {
  IMSConfigMgr* cfg = Config();
  IMSDevice* dev = Device();
  if (!cfg || !dev || !m_pFeatureTag || !m_pFeatureTag[0]) return 0;
  m_pRequestProcessor = IMS_NEW(TYMEMLOG_CAT_IS, RequestProcessor);
  if (!m_pRequestProcessor) return 0;
  const std::string text = TagText(m_pFeatureTag);
  // With port 5060 the string starts sip:5060;type=" and goes on with the tag text. It may have at
  // most 255 characters, since the buffer's last byte is needed for the terminator.
  const std::string app = "sip:" + std::to_string(cfg->GetSipPort()) + ";type=\"" + text + "\"";
  // A cut string would open another service's processor.
  if (app.size() >= sizeof m_szSetupURI) return 0;
  __strlcpy(m_szSetupURI, app.c_str(), sizeof m_szSetupURI);
  m_pSingoConfig = SingoConfig::GetInstance();
  if (m_pSingoConfig) m_pSingoConfig->Init();
  m_pMsrpSessionManager = ZuMsrpSessionManager::GetInstance();
  if (!m_pSingoConfig || !m_pMsrpSessionManager) return 0;
  if (EnablerBaseInit() != 1) return 0;
  // The subscription comes after the last step that can fail, so a manager that reports failure
  // was never attached to the device.
  dev->IMSDevAddListener(this);
  const std::string value = TagValue(text);
  // The first entry that matches by name or by unquoted value wins, and its mask is what the
  // device registers for the tag. Without a match no service is added and the registration value
  // stays 0, yet initialisation still succeeds.
  for (unsigned i = 0; i < IMS_RCS_FEATURE_TAG_ENTRIES; ++i) {
    const IMSRcsFeatureTagEntry& e = cfg->m_RcsCfg.CfgFeatureTagList[i];
    const bool byName = e.pFeatureTagName && strcmp(e.pFeatureTagName, m_pFeatureTag) == 0;
    const bool byValue = e.pFeatureTagValuePtr && TagValue(e.pFeatureTagValuePtr) == value;
    if (byName || byValue) {
      m_uRegistrationValue = e.dwMask;
      dev->IMSDevAddService(text.c_str(), static_cast<unsigned>(text.size()), e.dwMask);
      break;
    }
  }
  return 1;
}

void RcsIsSvcMgr::SetEnablerInstanceIndex(unsigned char index) {
  // The key's high byte varies from manager to manager, so that a handle of
  // an earlier manager in the same slot is refused by a later one.
  unsigned short high = 0x0F00;
  // Only the address of this one-byte block is of interest. If its low byte is 0xA0 and the index
  // is 2, the key becomes 0xA002. A failed allocation or a zero low byte keeps 0x0F00, so the high
  // byte is never zero.
  if (void* probe = __malloc(1)) {
    unsigned low = static_cast<unsigned>(reinterpret_cast<uintptr_t>(probe) & 0xFF);
    __free(probe);
    if (low != 0) high = static_cast<unsigned short>(low << 8);
  }
  m_uInstanceIndex = index;
  m_SessionList.InxList_Init(static_cast<unsigned short>(high | index), kMaxSessions);
}

// Gives null for an empty slot and also before the table is initialised, so loops over the slots
// need no check of their own.
RcsIsSession* RcsIsSvcMgr::SessionAt(unsigned short i) const {
  if (!m_SessionList.InxList_IsListInitialized()) return nullptr;
  return static_cast<RcsIsSession*>(m_SessionList.InxList_GetObjectByIndex(i));
}

// Once a handle is returned the manager owns the session and will release it through
// IMS_TrackDelete, so it must come from the matching tracked allocation. On a null return the
// session stays with the caller.
void* RcsIsSvcMgr::AddSession(RcsIsSession* session) {
  if (!session || !m_SessionList.InxList_IsListInitialized()) return nullptr;
  return m_SessionList.InxList_CreateHandle(session, nullptr);
}

void* RcsIsSvcMgr::GetSessionObjectBySessionHandle(void* handle) {
  if (!handle || !m_SessionList.InxList_IsListInitialized()) return nullptr;
  auto* s = static_cast<RcsIsSession*>(m_SessionList.InxList_GetObject(handle));
  // The pointer handed out as void is that of the IMSFtSessionIf part, so a caller outside this
  // class should cast it back to that type.
  return s ? static_cast<IMSFtSessionIf*>(s) : nullptr;
}

void RcsIsSvcMgr::DeleteSessionByHandle(void* handle) {
  auto* s = static_cast<RcsIsSession*>(GetSessionObjectBySessionHandle(handle));
  if (!s) return;
  // The entry leaves the table before the object is destroyed, so no lookup made during
  // destruction can return a dying session.
  m_SessionList.InxList_RemoveItemByHandle(handle);
  IMS_TrackDelete(TYMEMLOG_CAT_IS, s);
}

void RcsIsSvcMgr::DeleteAllSessions() {
  for (unsigned short i = 0; i < kMaxSessions; ++i) {
    RcsIsSession* s = SessionAt(i);
    if (!s) continue;
    m_SessionList.InxList_RemoveItemByObject(s);
    IMS_TrackDelete(TYMEMLOG_CAT_IS, s);
  }
}

// ---------------------------------------------------------------------------
// Registration

void RcsIsSvcMgr::CloseProcessor() {
  if (!m_pRequestProcessor) return;
  m_pRequestProcessor->Close(nullptr);
  // Without a request listener the closed processor no longer calls notifyRequest. DoRegInit sets
  // it again after the next successful open.
  m_pRequestProcessor->SetRequestListener(nullptr);
}

// Drops the processor altogether, so that the next DoRegInit starts with a fresh one instead of
// one left half configured. Listeners hear of the failure after it is gone.
void RcsIsSvcMgr::FailRegistration() {
  if (m_pRequestProcessor) {
    CloseProcessor();
    m_pRequestProcessor->RemoveSessionListener(this);
    IMS_TrackDelete(TYMEMLOG_CAT_IS, m_pRequestProcessor);
    m_pRequestProcessor = nullptr;
  }
  Notify(false, KRCS_FAILURE);
  RegisterCodecList();
}

int RcsIsSvcMgr::DoRegInit() {
  IMSConfigMgr* cfg = Config();
  IMSDevice* dev = Device();
  if (!cfg || !dev) {
    FailRegistration();
    return 0;
  }
  // A processor lost to an earlier failure is made again: the service is
  // never reported available without one serving its tag.
  if (!m_pRequestProcessor) m_pRequestProcessor = IMS_NEW(TYMEMLOG_CAT_IS, RequestProcessor);
  if (!m_pRequestProcessor || !m_szSetupURI[0]) {
    FailRegistration();
    return 0;
  }
  // Connection profile and PDP id are set before Open, which is when the processor starts to serve
  // the application string.
  m_pRequestProcessor->SetDcmConnProfile(dev->IMSDevGetDcmConnProfile(IMS_RCS_IS));
  m_pRequestProcessor->SetSingoId(0);
  m_pRequestProcessor->SetPdpId(static_cast<int>(dev->IMSDevGetPdpID(IMS_RCS_IS)));
  const uint8_t flag = 0;
  // Mind the opposite conventions: Open reports success with 0, whereas SetRegistrationMode below
  // reports failure with 0.
  if (m_pRequestProcessor->Open(m_szSetupURI, flag, nullptr) != 0) {
    FailRegistration();
    return 0;
  }
  m_pRequestProcessor->AddSipSessionListener(this);
  m_pRequestProcessor->SetRequestListener(this);
  if (m_pRequestProcessor->SetRegistrationMode(static_cast<ZueRegistrationMode>(cfg->m_eRegMode)) == 0) {
    FailRegistration();
    return 0;
  }
  m_pRequestProcessor->SetConfigurationParams(&cfg->m_stAppConfigParams);
  zuSessionTimerConfigParams timer{};
  // The timer is enabled only if the configuration could fill its parameters. A refusal is logged
  // and registration carries on, as the service can run without it.
  if (cfg->FillSessionTimerConfigParams(&timer) == 1 && m_pRequestProcessor->EnableSessionTimer(&timer) != 1)
    IS_LOG(ZU_LOG_ALERT, "<RcsIsSvcMgr> the session timer was not applied");
  // The state changes before the listeners are called, so a callback already finds the service
  // available.
  m_eIMSEnablerState = eIMS_ENABLER_STATE_SERVICE_AVAILABLE;
  Notify(true, KRCS_SUCCESS);
  RegisterCodecList();
  return 1;
}

// Only marks the state and tells the listeners. Processor and sessions are kept here; closing and
// deleting them is left to DoForceCleanup.
int RcsIsSvcMgr::DoUnRegCleanup() {
  m_eIMSEnablerState = eIMS_ENABLER_STATE_UNREG_IN_PROGRESS;
  Notify(false, KRCS_FAILURE);
  return 1;
}

int RcsIsSvcMgr::DoForceCleanup() {
  // The processor stays: a later registration opens it again.
  CloseProcessor();
  // Listeners are told while the sessions still exist, so their callbacks can still look up a
  // handle.
  Notify(false, KRCS_FAILURE);
  DeleteAllSessions();
  return 1;
}

void RcsIsSvcMgr::RegisterCodecList() {
  RcsCdSvcMgr* cd = RcsCdSvcMgr::GetInstance();
  if (!cd) return;
  auto* line = static_cast<dmx_app_sdp_media_line_type*>(__malloc(sizeof(dmx_app_sdp_media_line_type)));
  if (!line) return;
  // Zeroing matters beyond tidiness: the accept-types count must start at 0 for the loop below to
  // fill the codes from the first place on.
  memset(line, 0, sizeof *line);
  line->media.present = 1;
  line->media.kind = DMX_SDP_MEDIA_MESSAGE;
  line->media.port = 9;  // the port of an offer's placeholder; a share would offer its own
  line->media.port_flag = 1;
  line->media.protocol = DMX_SDP_PROTO_TCP_MSRP;
  line->accept_types.present = 1;
  line->accept_types.valid = 1;
  const uint8_t images[] = {DMX_SDP_CT_IMAGE_JPEG, DMX_SDP_CT_IMAGE_PNG, DMX_SDP_CT_IMAGE_BMP, DMX_SDP_CT_IMAGE_GIF};
  for (uint8_t code : images) line->accept_types.codes[line->accept_types.count++] = code;
  uint64_t kb = 0;
  IMSConfigMgr* cfg = Config();
  IMSConfigMgrApi* store = cfg ? cfg->GetAutoConfigStore() : nullptr;
  // Without a configuration store or its IM section the limit stays 0, and the size attribute is
  // still marked present.
  if (store && store->Config_GetIM()) kb = store->Config_GetIM()->MaxSizeFileTr;
  // Kilobytes to bytes, held to what the attribute carries.
  const uint64_t bytes = kb << 10;
  line->max_size.present = 1;
  line->max_size.value = static_cast<uint32_t>(bytes > UINT32_MAX ? UINT32_MAX : bytes);
  if (cd->RcsCd_SetSupportedCodec(IMS_RCS_IS, line, 1) != KRCS_SUCCESS)
    IS_LOG(ZU_LOG_ALERT, "<RcsIsSvcMgr> capability discovery did not take the image media");
  __free(line);
}

// ---------------------------------------------------------------------------
// Listeners

void RcsIsSvcMgr::Notify(bool available, KRCS_STATUSCODE status) {
  for (void* p = m_ListenerList.IteratorFirst(); p; p = m_ListenerList.IteratorMoveNext()) {
    auto* n = static_cast<IMSIsListenerList::Node*>(p);
    if (!n->table) continue;
    // Either function may be null in a host's table; that listener is then passed over for this
    // kind of change.
    auto fn = available ? n->table->pServiceAvailableFn : n->table->pServiceUnavailableFn;
    if (fn) fn(n->userData, status);
  }
}

int RcsIsSvcMgr::GetVersion(char* version, unsigned int* length) {
  if (!version || !length) return KRCS_INVALID_ARGUMENT;
  // The buffer must hold four bytes, the three characters and the terminator. The reported length
  // leaves the terminator out.
  __strlcpy(version, "1.0", 4);
  *length = 3;
  return KRCS_SUCCESS;
}

// Duplicates are not checked: a table added twice gets two nodes and is called twice for each
// change.
int RcsIsSvcMgr::RcsIs_AddListener(KRCS_IS_LISTENER* table, void* userData) {
  auto* node = static_cast<IMSIsListenerList::Node*>(__malloc(sizeof(IMSIsListenerList::Node)));
  if (!node) return 0;
  node->table = table;
  node->userData = userData;
  if (!m_ListenerList.Append(node)) {
    __free(node);
    return 0;
  }
  return 1;
}

int RcsIsSvcMgr::RcsIs_RemoveListener(KRCS_IS_LISTENER* table) {
  for (void* p = m_ListenerList.IteratorFirst(); p; p = m_ListenerList.IteratorMoveNext()) {
    auto* n = static_cast<IMSIsListenerList::Node*>(p);
    if (n->table == table) {
      // Takes out the first node with this table and returns at once, so the iterator is not
      // advanced from a freed node. A table added twice needs two removals.
      m_ListenerList.Remove(n);
      __free(n);
      return 1;
    }
  }
  return 0;
}

int RcsIsSvcMgr::GetFileTransferSessionsForRemoteContact(const char* contact, void*** list, unsigned int* count) {
  if (!contact || !count) return KRCS_INVALID_ARGUMENT;
  *count = 0;
  if (list) *list = nullptr;
  void* handles[kMaxSessions];
  unsigned n = 0;
  for (unsigned short i = 0; i < kMaxSessions; ++i) {
    RcsIsSession* s = SessionAt(i);
    const char* remote = s ? s->GetRemoteContact() : nullptr;
    // Contacts are compared as exact strings, so a different spelling of the same address does not
    // match.
    if (!remote || strcmp(remote, contact) != 0) continue;
    // A handle is the slot in its high half and the table's key.
    handles[n++] = reinterpret_cast<void*>((static_cast<uintptr_t>(i) << 16) | m_SessionList.InxList_GetKey());
  }
  if (n == 0 || !list) return KRCS_SUCCESS;
  auto** array = static_cast<void**>(__malloc(sizeof(void*) * n));
  // Count and list are filled only after this allocation succeeds, so on failure the caller still
  // sees 0 and null. On success the array is the caller's, to be released with FreeSessionList.
  if (!array) return KRCS_OUT_OF_MEMORY;
  memcpy(array, handles, sizeof(void*) * n);
  *list = array;
  *count = n;
  return KRCS_SUCCESS;
}

int RcsIsSvcMgr::FreeSessionList(void** list, unsigned int) {
  // list is the address of the host's list pointer.
  auto** where = reinterpret_cast<void***>(list);
  if (!where || !*where) return KRCS_INVALID_ARGUMENT;
  // Frees the array alone; the sessions behind its handles live on. Clearing the host's pointer
  // makes a repeated call return an invalid argument instead of freeing twice.
  __free(*where);
  *where = nullptr;
  return KRCS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Events

void RcsIsSvcMgr::AskCapabilitiesOf(void* handle) {
  RcsCdSvcMgr* cd = RcsCdSvcMgr::GetInstance();
  if (!cd) return;
  auto* s = static_cast<RcsIsSession*>(GetSessionObjectBySessionHandle(handle));
  const char* remote = s ? s->GetRemoteContact() : nullptr;
  char* uri = remote ? __strdup(remote) : nullptr;
  KRCSCDINFO* info = nullptr;
  OptionMsgInfo* body = nullptr;
  cd->RcsCd_RequestCdInfoByPrivateClient(uri, &info, &body);
  // What the request hands back is not used here, so both records are released straight away, each
  // by its own function.
  if (info) cd->RcsCd_FreeCdInfo(info);
  if (body) RcsCdSvcMgr::RcsCd_FreeSdpInfo(body);
  __free(uri);
}

int RcsIsSvcMgr::IMS_EventHandler(IMSEvent* event) {
  // The base class sees the event first, even a null one, so the check comes after this call.
  IMSEnablerBase::IMS_EventHandler(event);
  if (!event) return 0;
  if (event->m_EvtType == eIMS_EVT_TYPE_DEVICE && event->m_EvtId == eIMS_DEVICE_EVT_CALL_CTRL) {
    auto* call = static_cast<IMS_DEV_CALL_CTRL_DATA*>(event->m_Param);
    if (!call) return 1;
    switch (call->eCallbackType) {
      case ZU_CALLCTRL_ENDED:
      case ZU_CALLCTRL_HOLD:
      case ZU_CALLCTRL_EVENT_14:
      case ZU_CALLCTRL_EVENT_15:
      case ZU_CALLCTRL_ABORT:
        // Each slot is read just before its use, so a session removed while an earlier one handled
        // the event is skipped.
        for (unsigned short i = 0; i < kMaxSessions; ++i)
          if (RcsIsSession* s = SessionAt(i)) s->HandleCallEvent(call);
        break;
      default:
        break;
    }
    return 1;
  }
  if (event->m_EvtType == eIMS_EVT_TYPE_IS_SVC) {
    // For these events the parameter is the session handle itself, not a pointer to event data. A
    // delete for a handle the table does not know does nothing.
    if (event->m_EvtId == kSessionDeleteEvent) DeleteSessionByHandle(event->m_Param);
    if (event->m_EvtId == kSessionCdUpdateEvent) AskCapabilitiesOf(event->m_Param);
  }
  return 1;
}

void RcsIsSvcMgr::update(EventObject& ev) {
  auto* event = dynamic_cast<SipSessionEvent*>(&ev);
  if (!event || !event->GetComponent()) return;
  if (event->GetEvent() == ZUE_SIP_SESSION_INCOMING_EV) {
    // No share is taken up: the offer gets its one answer here.
    IS_LOG(ZU_LOG_NORMAL, "<RcsIsSvcMgr> an image-share offer is refused with 488");
    // The component is cast only once its object type confirms it is a request handler; otherwise
    // no answer is sent from here.
    if (event->GetComponent()->GetObjectType() == ZU_OBJ_REQUEST_HANDLER)
      Refuse(static_cast<RequestHandler*>(event->GetComponent()), 488);
    return;
  }
  const char* callId = event->GetComponent()->GetHeaderValue("Call-ID", 0, 0);
  for (unsigned short i = 0; callId && i < kMaxSessions; ++i) {
    RcsIsSession* s = SessionAt(i);
    const char* id = s ? s->GetSessionCallId() : nullptr;
    if (id && strcmp(id, callId) == 0) return;  // a session would take it; none is made yet
  }
}

void RcsIsSvcMgr::notifyRequest(RequestHandler* request, zuErrorCodes) {
  // Nothing outside a session is served here: one answer, no session.
  Refuse(request, 488);
}
