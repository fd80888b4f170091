#include "RcsCdSvcMgr.h"

#include <string.h>

#include "Globals.h"
#include "IMSCdUtil.h"
#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSEvent.h"
#include "IMSMemTrack.h"
#include "RcsCdSession.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "vanplat.h"

#define CD_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

IMSCdSvcMgrIf* ProvideCdMgr() { return RcsCdSvcMgr::GetInstance(); }

// The manager is the real instance behind IMSCdSvcMgrIf as soon as the
// library is loaded; the interface's pointer is constant-initialised, so this
// runs after it whatever the order of the library's initialisers.
[[maybe_unused]] const bool g_providerInstalled = (IMSCdSvcMgrIf::SetProvider(&ProvideCdMgr), true);

constexpr const char* kVersion = "1.0";

// Radio technologies whose change re-derives the own word.
bool RederivingRat(uint32_t rat) {
  switch (rat) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 13:
    case 14:
      return true;
    default:
      return false;
  }
}

void AppendDecimal(char* out, size_t size, unsigned value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && n < 11);
  char text[12];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  __strlcat(out, text, size);
}

}  // namespace

RcsCdSvcMgr* RcsCdSvcMgr::GetInstance() {
  Globals* g = zuDplTlsGet();
  if (!g) {
    zuDplAssertFailed("zuDplTlsGet() != NULL", __FILE__, __LINE__);
    CD_LOG(ZU_LOG_FATAL, "Globals is NULL");
    return nullptr;
  }
  if (ZuSingletonBaseClass* o = g->GetSingObj(Globals::kSlotCdSvcMgr)) return static_cast<RcsCdSvcMgr*>(o);
  auto* mgr = IMS_Track(TYMEMLOG_CAT_CD, __FILE__, __LINE__, new (std::nothrow) RcsCdSvcMgr());
  if (!mgr) {
    CD_LOG(ZU_LOG_ALERT, "<RcsCDSvcMgr> no memory for the capability-discovery manager");
    return nullptr;
  }
  if (!g->RegisterSingObj(Globals::kSlotCdSvcMgr, mgr)) {
    delete mgr;  // the destructor drops the tracker record
    return nullptr;
  }
  return mgr;
}

RcsCdSvcMgr* RcsCdSvcMgr::PeekInstance() {
  Globals* g = zuDplTlsGet();
  return g ? static_cast<RcsCdSvcMgr*>(g->GetSingObj(Globals::kSlotCdSvcMgr)) : nullptr;
}

RcsCdSvcMgr::RcsCdSvcMgr() = default;

RcsCdSvcMgr::~RcsCdSvcMgr() {
  NotifyAvailability(false, KRCS_SUCCESS);
  if (m_SessionList.InxList_IsListInitialized()) {
    for (unsigned short i = 0; i < m_SessionList.InxList_GetCapacity(); ++i) {
      auto* session = static_cast<RcsCdSession*>(m_SessionList.InxList_GetObjectByIndex(i));
      if (!session) continue;
      m_SessionList.InxList_RemoveItemByObject(session);
      DeleteSession(session);
    }
  }
  DeleteProcessor();
  __free(m_pPresenceTagValue);
  m_pPresenceTagValue = nullptr;
  __free(m_stInCallBody.pBody);
  __free(m_stInCallBody.pContentType);
  m_stInCallBody = {nullptr, nullptr};
  __free(m_pIsLines);
  __free(m_pVsLines);
  m_pIsLines = m_pVsLines = nullptr;
  m_CdListenerList.DeleteList();
  m_PrivateListenerList.DeleteList();
  m_CapDB.DeleteList();
  tymemlog_remove(TYMEMLOG_CAT_CD, dynamic_cast<void*>(this));
}

IMSConfigMgr* RcsCdSvcMgr::Config() const { return dynamic_cast<IMSConfigMgr*>(m_pConfigMgr); }

IMSDevice* RcsCdSvcMgr::Device() const { return dynamic_cast<IMSDevice*>(m_pDevice); }

unsigned RcsCdSvcMgr::OperatorMode() const { return m_pConfigMgr ? m_pConfigMgr->GetOperationMode() : 0; }

unsigned RcsCdSvcMgr::GetSessionCount() const {
  unsigned n = 0;
  for (unsigned short i = 0; i < m_SessionList.InxList_GetCapacity(); ++i)
    if (m_SessionList.InxList_GetObjectByIndex(i)) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Start, registration and clean-up

int RcsCdSvcMgr::RcsCdEnablerInit() {
  if (m_bInitialised) return 1;
  if (!m_pDevice || !m_pConfigMgr || EnablerBaseInit() != 1) {
    CD_LOG(ZU_LOG_ALERT, "<RCS_CD_ALERT> RcsCdEnablerInit: device or configuration manager missing");
    return 0;
  }
  const char* name = nullptr;
  const char* value = nullptr;
  unsigned int word = 0;
  if (m_pConfigMgr->GetFeatureTagEntry(IMS_RCS_CDONPRESENCE, &name, &value, &word) == 1 && value && *value) {
    __free(m_pPresenceTagValue);
    m_pPresenceTagValue = __strdup(value);
    if (OperatorMode() != eIMS_OPRT_MODE_ZNT) m_CfgCap = word;
  }
  if (!EnsureProcessor()) return 0;

  // The processor is anchored on the presence IARI; without one the
  // application string stays empty and the processor is opened as "CD",
  // rather than on an IARI reference with an empty value.
  m_szAppString[0] = '\0';
  if (m_pPresenceTagValue) {
    IMSConfigMgr* cfg = Config();
    unsigned port = cfg ? cfg->GetSipPort() : 0;
    if (!port) {
      SingoConfig* singo = SingoConfig::GetInstance();
      port = singo ? singo->GetSipPort() : IMSConfigMgr::kDefaultSipPort;
    }
    __strlcpy(m_szAppString, "sip:", sizeof m_szAppString);
    AppendDecimal(m_szAppString, sizeof m_szAppString, port);
    __strlcat(m_szAppString, ";type=\"+g.3gpp.iari-ref=\"", sizeof m_szAppString);
    __strlcat(m_szAppString, m_pPresenceTagValue, sizeof m_szAppString);
    __strlcat(m_szAppString, "\"\"", sizeof m_szAppString);
  }
  m_bInitialised = true;
  return 1;
}

bool RcsCdSvcMgr::EnsureProcessor() {
  if (m_pRequestProcessor) return true;
  m_pRequestProcessor = IMS_NEW(TYMEMLOG_CAT_CD, RequestProcessor);
  if (!m_pRequestProcessor) CD_LOG(ZU_LOG_ALERT, "<RCS_CD_ALERT> no memory for the request processor");
  return m_pRequestProcessor != nullptr;
}

void RcsCdSvcMgr::DeleteProcessor() {
  if (!m_pRequestProcessor) return;
  m_pRequestProcessor->Close(nullptr);
  m_pRequestProcessor->SetRequestListener(nullptr);
  IMS_TrackDelete(TYMEMLOG_CAT_CD, m_pRequestProcessor);
  m_pRequestProcessor = nullptr;
}

void RcsCdSvcMgr::SetEnablerInstanceIndex(unsigned char index) {
  m_ucEnablerInstanceIndex = index;
  // A table that already holds transactions is kept: re-keying it would
  // orphan their handles.
  if (m_SessionList.InxList_IsListInitialized() && GetSessionCount() != 0) return;
  unsigned short key = 0x0F00;
  if (auto* probe = static_cast<unsigned char*>(__malloc(1))) {
    auto low = static_cast<unsigned short>(reinterpret_cast<uintptr_t>(probe) & 0xFF);
    if (low) key = static_cast<unsigned short>(low << 8);
    __free(probe);
  }
  key = static_cast<unsigned short>(key | index);
  if (!m_SessionList.InxList_Init(key, kSessionTableSize))
    CD_LOG(ZU_LOG_ALERT, "<RCS_CD_ALERT> the session table could not be made");
}

void* RcsCdSvcMgr::GetSessionObjectBySessionHandle(void* handle) { return m_SessionList.InxList_GetObject(handle); }

int RcsCdSvcMgr::DoRegInit() {
  if (m_eIMSEnablerState == eIMS_ENABLER_STATE_SERVICE_AVAILABLE) return 1;
  // A failed attempt deletes the processor: the next one makes a new one.
  bool ok = EnsureProcessor();
  if (ok) {
    if (IMSDevice* dev = Device()) {
      m_pRequestProcessor->SetDcmConnProfile(dev->IMSDevGetDcmConnProfile(IMS_RCS_CD));
      m_pRequestProcessor->SetPdpId(static_cast<int>(dev->IMSDevGetPdpID(IMS_RCS_CD)));
    }
    m_pRequestProcessor->SetSingoId(0);
    IMSConfigMgr* cfg = Config();
    if (m_szAppString[0]) {
      char optionApp[kAppStringSize] = "sip:";
      unsigned port = cfg ? cfg->GetSipPort() : IMSConfigMgr::kDefaultSipPort;
      AppendDecimal(optionApp, sizeof optionApp, port);
      __strlcat(optionApp, ";type=\"OptionEnabler\"", sizeof optionApp);
      const uint8_t optionFlag = 10;
      const uint8_t noFlag = 0;
      ok = m_pRequestProcessor->Open(optionApp, optionFlag, "OPTIONS") == 0 &&
           m_pRequestProcessor->Open(m_szAppString, noFlag, nullptr) == 0;
    } else {
      const uint8_t noFlag = 0;
      ok = m_pRequestProcessor->Open("CD", noFlag, nullptr) == 0;
    }
    if (ok) {
      int mode = 0;
      if constexpr (requires(IMSConfigMgr* c) { c->m_eRegMode; }) mode = cfg ? static_cast<int>(cfg->m_eRegMode) : 0;
      ok = m_pRequestProcessor->SetRegistrationMode(static_cast<ZueRegistrationMode>(mode)) != 0;
    }
    if (ok) {
      m_pRequestProcessor->SetRequestListener(this);
      if (cfg) m_pRequestProcessor->SetConfigurationParams(&cfg->m_stAppConfigParams);
    }
  }
  if (ok) {
    CD_LOG(ZU_LOG_NORMAL, "<RcsCDSvcMgr> DoRegInit: serving OPTIONS");
    NotifyAvailability(true, KRCS_SUCCESS);
    return 1;
  }
  CD_LOG(ZU_LOG_ALERT, "<RCS_CD_ALERT> DoRegInit failed");
  DeleteProcessor();
  NotifyAvailability(false, KRCS_FAILURE);
  return 0;
}

int RcsCdSvcMgr::DoUnRegCleanup() {
  NotifyAvailability(false, KRCS_FAILURE);
  return 1;
}

int RcsCdSvcMgr::DoForceCleanup() {
  if (m_pRequestProcessor) {
    m_pRequestProcessor->Close(nullptr);
    m_pRequestProcessor->SetRequestListener(nullptr);
  }
  return 1;
}

void RcsCdSvcMgr::NotifyAvailability(bool available, KRCS_STATUSCODE status) {
  for (void* item = m_CdListenerList.IteratorFirst(); item; item = m_CdListenerList.IteratorMoveNext()) {
    auto* node = static_cast<IMSCdListenerNode*>(item);
    KRCS_CD_SERVICE_LISTENER* t = node->pListener;
    if (!t) continue;
    auto fn = available ? t->pServiceAvailableFn : t->pServiceUnavailableFn;
    if (fn) fn(node->pUserData, status);
  }
}

// ---------------------------------------------------------------------------
// Device events and transaction ends

void RcsCdSvcMgr::ReadIpCallFlags() {
  int vt = 0, volte = 0;
  if (m_pConfigMgr && m_pConfigMgr->GetKipcallConfig(nullptr, &vt, &volte) == 1) {
    m_bVTCallingEnabled = vt ? 1 : 0;
    m_bVoLTEEnabled = volte ? 1 : 0;
  }
}

bool RcsCdSvcMgr::ReadDmFlags() {
  IMSConfigMgr* cfg = Config();
  int dm = 0, volte = 0, eab = 0, lvc = 0;
  if (!cfg || cfg->GetDMConfig(&dm, &volte, &eab, &lvc) != 1) return false;
  m_bDMEnabled = dm ? 1 : 0;
  m_bDMVoLTEEnabled = volte ? 1 : 0;
  m_bDMEABEnabled = eab ? 1 : 0;
  m_bDMVTCallingEnabled = lvc ? 1 : 0;
  return true;
}

int RcsCdSvcMgr::IMS_EventHandler(IMSEvent* event) {
  if (!event) return 0;
  if (event->m_EvtType == eIMS_EVT_TYPE_CD_SESSION) {
    if (event->m_EvtId == 1 && event->m_Param) {
      auto* d = static_cast<IMS_CDSESSION_EXPIRED_DATA*>(event->m_Param);
      CdSessionExpired(d->pHandle, d->pSession, static_cast<KRCS_STATUSCODE>(d->eStatus));
    }
    return 1;
  }
  IMSEnablerBase::IMS_EventHandler(event);
  if (event->m_EvtType != eIMS_EVT_TYPE_DEVICE) return 1;
  const bool znt = OperatorMode() == eIMS_OPRT_MODE_ZNT;
  switch (event->m_EvtId) {
    case eIMS_DEVICE_EVT_RAT_CHANGE: {
      auto* rat = static_cast<IMS_DEV_RAT_CHANGE_DATA*>(event->m_Param);
      if (!rat || znt) break;
      if (RederivingRat(rat->eNewRat) || (rat->eNewRat == 10 && (m_CfgCap & KRCS_VoLTE))) updateSelfCapability();
      break;
    }
    case eIMS_DEVICE_EVT_CALL_CTRL:
      HandleCallEvent(static_cast<IMS_DEV_CALL_CTRL_DATA*>(event->m_Param));
      break;
    case eIMS_DEVICE_EVT_REG_STATUS:
      ReadIpCallFlags();
      if (OperatorMode() == eIMS_OPRT_MODE_PELMAR) ReadDmFlags();
      updateSelfCapability();
      break;
    case eIMS_DEVICE_EVT_SETTING_CHANGE: {
      auto* item = static_cast<uint32_t*>(event->m_Param);
      if (!item || znt) break;
      if (*item == ZU_IMS_CONFIG_IP_CALL) {
        int vt = 0, volte = 0;
        if (m_pConfigMgr && m_pConfigMgr->GetKipcallConfig(nullptr, &vt, &volte) == 1) {
          m_bVTCallingEnabled = vt ? 1 : 0;
          m_bVoLTEEnabled = volte ? 1 : 0;
          updateSelfCapability();
        }
      } else if (*item == ZU_IMS_CONFIG_OMA_DM) {
        if (ReadDmFlags()) updateSelfCapability();
      }
      break;
    }
    default:
      break;
  }
  return 1;
}

void* RcsCdSvcMgr::CdSessionCreated(RcsCdSession* session) {
  void* handle = m_SessionList.InxList_CreateHandle(session, nullptr);
  if (!handle) CD_LOG(ZU_LOG_ALERT, "<RCS_CD_ALERT> the session table is full");
  return handle;
}

void RcsCdSvcMgr::CdSessionExpired(void* handle, RcsCdSession* session, KRCS_STATUSCODE) {
  auto* held = static_cast<RcsCdSession*>(m_SessionList.InxList_GetObject(handle));
  if (!held || held != session) {
    CD_LOG(ZU_LOG_ALERT, "<RCS_CD_ALERT> cdSessionExpired: no transaction for handle [%p]", handle);
    return;
  }
  m_SessionList.InxList_RemoveItemByHandle(handle);
  DeleteSession(held);
}

void RcsCdSvcMgr::DeleteSession(RcsCdSession* session) { IMS_TrackDelete(TYMEMLOG_CAT_CD, session); }

// ---------------------------------------------------------------------------
// Results

void RcsCdSvcMgr::CdUpdate(KRCS_STATUSCODE status, char* uri, KRCSCDINFO* info, unsigned, OptionMsgInfo* body,
                           unsigned sipCode, void* userData) {
  if (!info) {
    CD_LOG(ZU_LOG_ALERT, "<RcsCDSvcMgr> CdUpdate without a record");
    return;
  }
  CdUpdateToPrivateClients(status, uri, info, body);
  NotifyListener_CdUpdate(status, uri, info, body, sipCode, userData);
}

void RcsCdSvcMgr::NotifyListener_CdUpdate(KRCS_STATUSCODE status, char* uri, KRCSCDINFO* info, OptionMsgInfo* body,
                                          unsigned sipCode, void* userData) {
  KRCS_CD_UPDATE_INFO update{sipCode, info, body ? body->pBody : nullptr};
  for (void* item = m_CdListenerList.IteratorFirst(); item; item = m_CdListenerList.IteratorMoveNext()) {
    auto* node = static_cast<IMSCdListenerNode*>(item);
    if (node->pListener && node->pListener->pCdUpdateFn)
      node->pListener->pCdUpdateFn(node->pUserData, status, uri, &update, userData);
  }
}

void RcsCdSvcMgr::CdUpdateToPrivateClients(KRCS_STATUSCODE status, char* uri, KRCSCDINFO* info,
                                           OptionMsgInfo* body) {
  bool imageShare = false, videoShare = false;
  if (AnyCallTracked()) {
    if (!body) {
      imageShare = videoShare = true;
    } else {
      for (void* item = m_PrivateListenerList.IteratorFirst(); item; item = m_PrivateListenerList.IteratorMoveNext()) {
        int kind = kShareKindNone;
        if (static_cast<RcsCdSvcMgrPrivateListener*>(item)->CheckInCallCodecs(&kind, body) != 1) continue;
        if (kind == kShareKindImage) imageShare = true;
        if (kind == kShareKindVideo) videoShare = true;
      }
    }
  }
  KRCSCAPABILITIES& caps = info->stCapabilities;
  caps.bIsSupported = (caps.bIsSupported && imageShare) ? 1 : 0;
  caps.bVsDuringCSSupported = (caps.bVsDuringCSSupported && videoShare) ? 1 : 0;
  for (void* item = m_PrivateListenerList.IteratorFirst(); item; item = m_PrivateListenerList.IteratorMoveNext()) {
    auto* client = static_cast<RcsCdSvcMgrPrivateListener*>(item);
    if (client->NotifyCDUpdateDuringCall()) client->ListenerCdUpdate(status, uri, info, body);
  }
}

void RcsCdSvcMgr::ReportNotRegistered(const char* uri, void* userData) {
  // The host would otherwise never learn why its query went nowhere.
  ReportRefused(KRCS_SERVICE_NOT_REGISTERED, uri, userData);
}

void RcsCdSvcMgr::ReportRefused(KRCS_STATUSCODE status, const char* uri, void* userData) {
  KRCSCDINFO none{};
  KRCS_CD_UPDATE_INFO update{0, &none, nullptr};
  for (void* item = m_CdListenerList.IteratorFirst(); item; item = m_CdListenerList.IteratorMoveNext()) {
    auto* node = static_cast<IMSCdListenerNode*>(item);
    if (node->pListener && node->pListener->pCdUpdateFn)
      node->pListener->pCdUpdateFn(node->pUserData, status, const_cast<char*>(uri), &update, userData);
  }
}

// ---------------------------------------------------------------------------
// Host operations

int RcsCdSvcMgr::RcsCd_GetVersion(char* version, unsigned int*) {
  if (!version) return KRCS_INVALID_ARGUMENT;
  __strlcpy(version, kVersion, 16);
  return KRCS_SUCCESS;
}

int RcsCdSvcMgr::RcsCd_AddListener(KRCS_CD_SERVICE_LISTENER* table, void* userData) {
  if (!table) return 0;
  auto* node = static_cast<IMSCdListenerNode*>(__malloc(sizeof(IMSCdListenerNode)));
  if (!node) return 0;
  node->pListener = table;
  node->pUserData = userData;
  if (!m_CdListenerList.Append(node)) {
    __free(node);
    return 0;
  }
  auto fn = isRegistered() ? table->pServiceAvailableFn : table->pServiceUnavailableFn;
  if (fn) fn(userData, KRCS_SUCCESS);
  return 1;
}

int RcsCdSvcMgr::RcsCd_RemoveListener(KRCS_CD_SERVICE_LISTENER* table) {
  for (void* item = m_CdListenerList.IteratorFirst(); item; item = m_CdListenerList.IteratorMoveNext()) {
    auto* node = static_cast<IMSCdListenerNode*>(item);
    if (node->pListener != table) continue;
    m_CdListenerList.IteratorRemoveCurrent();
    __free(node);
    return 1;
  }
  return 0;
}

int RcsCdSvcMgr::RcsCd_SetMyCdInfo(KRCSCDINFO* info) {
  if (!info) return KRCS_FAILURE;
  uint32_t word = IMSCdUtil::CdUtil_WordFromCdInfo(m_SelfCap, info);
  if ((word & KRCS_VoLTE) && (!m_bVoLTEEnabled || !m_bDMVoLTEEnabled)) word &= ~static_cast<uint32_t>(KRCS_VoLTE);
  if ((word & KRCS_VT) && (!m_bVTCallingEnabled || !m_bDMVTCallingEnabled)) word &= ~static_cast<uint32_t>(KRCS_VT);
  m_SelfCap = word;
  return KRCS_SUCCESS;
}

int RcsCdSvcMgr::RcsCd_GetMyCdInfo(KRCSCDINFO** out) {
  if (!out) return KRCS_INVALID_ARGUMENT;
  KRCSCDINFO* info =
      IMSCdUtil::CdUtil_NewCdInfo(m_SelfCap, static_cast<uint32_t>(zuDplGetTimeInMilliSeconds()));
  if (!info) return KRCS_OUT_OF_MEMORY;
  *out = info;
  return KRCS_SUCCESS;
}

int RcsCdSvcMgr::RcsCd_FreeCdInfo(KRCSCDINFO* info) {
  IMSCdUtil::CdUtil_FreeCdInfo(info);
  return KRCS_SUCCESS;
}

int RcsCdSvcMgr::RcsCd_RequestCdInfo(const char* contactUri, void* requestUserData) {
  int result = RcsCd_SendRequest(contactUri, requestUserData);
  // The exported call has long returned 0: the host hears of a refusal
  // here or never.
  if (result == KRCS_SERVICE_NOT_REGISTERED)
    ReportNotRegistered(contactUri, requestUserData);
  else if (result != KRCS_SUCCESS)
    ReportRefused(KRCS_FAILURE, contactUri, requestUserData);
  return result;
}

int RcsCdSvcMgr::RcsCd_SendRequest(const char* uri, void* userData) {
  if (!IMSCdUtil::CdUtil_IsSendableUri(uri)) {
    CD_LOG(ZU_LOG_ALERT, "<RCS_CD_ALERT> RcsCd_RequestCdInfo: URI refused");
    return KRCS_INVALID_ARGUMENT;
  }
  if (!isRegistered()) {
    CD_LOG(ZU_LOG_ALERT, "<RCS_CD_ALERT> NOT REGISTERED");
    return KRCS_SERVICE_NOT_REGISTERED;
  }
  auto* session = IMS_NEW(TYMEMLOG_CAT_CD, RcsCdSession);
  if (!session) return KRCS_FAILURE;
  if (!session->SessionInit(m_pRequestProcessor, m_pConfigMgr, &m_SessionList, this, userData)) {
    if (session->GetHandle()) m_SessionList.InxList_RemoveItemByHandle(session->GetHandle());
    DeleteSession(session);
    return KRCS_FAILURE;
  }
  char* caps = generateAcceptContactlist(IsInCallWithRemoteParty(uri));
  int sent = session->SessionFetchCapability(caps, uri, nullptr, nullptr);
  __free(caps);
  if (!sent) {
    CD_LOG(ZU_LOG_ALERT, "<RcsCDSvcMgr> Failed to fetch the Capability");
    m_SessionList.InxList_RemoveItemByHandle(session->GetHandle());
    DeleteSession(session);
    return KRCS_FAILURE;
  }
  return KRCS_SUCCESS;
}

int RcsCdSvcMgr::RcsCd_RequestGivenContactsCdInfo(char** contacts, unsigned int count, void* requestUserData) {
  if (!contacts || count == 0) return KRCS_INVALID_ARGUMENT;
  if (!isRegistered()) {
    for (unsigned i = 0; i < count && contacts[i]; ++i) ReportNotRegistered(contacts[i], requestUserData);
    return KRCS_SERVICE_NOT_REGISTERED;
  }
  for (unsigned i = 0; i < count; ++i) {
    if (!contacts[i]) return KRCS_INVALID_ARGUMENT;
    int result = RcsCd_SendRequest(contacts[i], requestUserData);
    if (result != KRCS_SUCCESS) return result;
  }
  return KRCS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Incoming OPTIONS

void RcsCdSvcMgr::notifyRequest(RequestHandler* handler, zuErrorCodes code) {
  if (code != CC_HANDLE_REQUEST || !handler) return;
  handoffIncomingSessionInfo(handler);
}

void RcsCdSvcMgr::handoffIncomingSessionInfo(RequestHandler* handler) {
  const char* method = handler->GetMethod();
  if (!method || strcmp(method, "OPTIONS") != 0) {
    // Only OPTIONS are this manager's; answering anything else 200 with
    // capabilities would confirm a request nobody served.
    if (handler->InitResponse(405) == 0) {
      handler->SetHeader("Allow", "OPTIONS");
      handler->ZuSendMessage();
    }
    handler->Close();
    return;
  }
  // The party is the asserted identity only where the network vouches for
  // it (a registrar is configured and only its proxy is heard); otherwise
  // anybody could claim one, and From is all there is.
  const char* source = nullptr;
  SingoConfig* singo = SingoConfig::GetInstance();
  if (singo && !singo->IsDirectMode()) source = handler->GetHeaderValue("P-Asserted-Identity");
  if (!source) source = handler->GetHeaderValue("From");
  char identity[IMSCdUtil::kMaxUriLength + 1];
  const bool haveIdentity = IMSCdUtil::CdUtil_AddressOf(source, identity, sizeof identity);

  auto* session = IMS_NEW(TYMEMLOG_CAT_CD, RcsCdSession);
  if (!session || !session->SessionInit(m_pRequestProcessor, m_pConfigMgr, &m_SessionList, this, nullptr)) {
    // A request is never left unanswered: the party hears the failure.
    CD_LOG(ZU_LOG_ALERT, "<RCS_CD_ALERT> incoming OPTIONS: transaction not set up");
    if (session && session->GetHandle()) m_SessionList.InxList_RemoveItemByHandle(session->GetHandle());
    DeleteSession(session);
    if (handler->InitResponse(500) == 0) handler->ZuSendMessage();
    handler->Close();
    return;
  }
  const int inCall = haveIdentity ? IsInCallWithRemoteParty(identity) : 0;
  char* caps = generateAcceptContactlist(inCall);
  OptionMsgInfo* body = inCall && m_stInCallBody.pBody ? &m_stInCallBody : nullptr;
  session->HandleIncomingSession(caps, handler, haveIdentity ? identity : nullptr, body);
  __free(caps);
}

// ---------------------------------------------------------------------------
// The own capability word

void RcsCdSvcMgr::setCapability(uint32_t bits, int add) {
  if (add == 1)
    m_SelfCap |= bits;
  else
    m_SelfCap &= ~bits;
}

void RcsCdSvcMgr::updateSelfCapability() {
  if (!m_pDevice) return;
  const unsigned rat = m_pDevice->IMSDevGetCurrentRat();
  m_SelfCap &= ~static_cast<uint32_t>(KRCS_VoLTE | KRCS_VT);
  const bool vt = m_bDMVTCallingEnabled && m_bVTCallingEnabled;
  if (rat == eIMS_RAT_WLAN) {
    IMSDevice* dev = Device();
    if (dev && dev->VoWiFiSupported()) {
      m_SelfCap |= KRCS_VoLTE;
      if (vt) m_SelfCap |= KRCS_VT;
    }
  } else if (rat == 10) {
    if (m_bDMVoLTEEnabled && m_bVoLTEEnabled) {
      m_SelfCap |= KRCS_VoLTE;
      if (vt) m_SelfCap |= KRCS_VT;
    }
  }
  if (!m_bDMEABEnabled) {
    m_SelfCap &= ~static_cast<uint32_t>(KRCS_PRESENCE);
    if (m_bDMEnabled) m_SelfCap &= ~static_cast<uint32_t>(KRCS_VT);
  }
}

char* RcsCdSvcMgr::generateAcceptContactlist(int bIsInCall) {
  char* caps = IMSCdUtil::CdUtil_CapabilityString(m_SelfCap, bIsInCall);
  if (!caps) CD_LOG(ZU_LOG_ALERT, "<RCS_DEV_ALERT> generateAcceptContactlist : Mem Alloc Failed");
  return caps;
}
