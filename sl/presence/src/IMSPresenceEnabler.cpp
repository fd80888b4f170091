// The presence enabler: singleton, host calls, listeners, gates, the
// dispatcher and the device side. The publication rules are in
// IMSPresencePublish.cpp.
#include "IMSPresenceEnabler.h"

#include <string.h>

#include <vector>

#include "IMSDevEvent.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "IMSPresenceXmlParser.h"
#include "IMSRcs.h"
#include "MafTimer.h"
#include "RequestProcessor.h"
#include "vanplat.h"

// Turns registration, radio, power and setting events of the device into presence state, and asks
// the host through its listeners to publish when the gates allow it. Device events enter through
// IMS_EventHandler and registration through DoRegInit; radio, power and registration changes
// become commands for IMSP_HandleMessage, while settings and VoPS have handlers of their own.
// Registration builds the request processor first and the service manager on top of it, and
// release takes them down in the reverse order. m_eIMSPState tells how far that set-up has come,
// m_eNetState feeds the gates, and m_bTriggerOnRegistration carries a wanted publish trigger over
// to the next registration.
#define PRES_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS_CORE, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// Owned by getInstance and delInstance. After a release it is null again, so a later getInstance
// builds a fresh enabler.
IMSPresenceEnabler* g_instance = nullptr;

IMSPresenceEnablerIf* ProvidePresence() { return IMSPresenceEnabler::getInstance(); }

// The enabler is the real instance behind IMSPresenceEnablerIf, and the root
// object's stop releases it, as soon as the library is loaded.
[[maybe_unused]] const bool g_installed =
    (IMSPresenceEnablerIf::SetProvider(&ProvidePresence), IMSRcs::IMSRcs_SetPresenceRelease(&IMSPresenceEnabler::delInstance),
     true);

constexpr const char* kVersion = "1.0";

// RAT to network state; unknown: -1.
int NetStateOfRat(uint32_t rat) {
  // Must cover the same RATs as CommandOfRat: registration sets the state straight from this
  // table, while a later RAT change goes through the command. A RAT present in one table only
  // would give different states on the two paths.
  switch (rat) {
    case 1:
    case 2: return ePRES_NET_STATE_2G;
    case 3: return ePRES_NET_STATE_3G;
    case 6: return ePRES_NET_STATE_IWLAN;
    case 9: return ePRES_NET_STATE_eHRPD;
    case 10: return ePRES_NET_STATE_LTE;
    case 13:
    case 14: return ePRES_NET_STATE_HSPA;
    default: return -1;
  }
}

// RAT to dispatcher command; 0: none.
uint32_t CommandOfRat(uint32_t rat) {
  // On 0 HandleRatChange sends no command, so an unlisted RAT such as 5 leaves m_eNetState as it
  // was; at registration the same RAT gives ePRES_NET_STATE_NONE instead.
  switch (rat) {
    case 1:
    case 2: return ePRES_EVT_2G;
    case 3: return ePRES_EVT_3G;
    case 6: return ePRES_EVT_IWLAN;
    case 9: return ePRES_EVT_eHRPD;
    case 10: return ePRES_EVT_LTE;
    case 13:
    case 14: return ePRES_EVT_HSPA;
    default: return 0;
  }
}

// A missing payload reads as 0, so a VoPS event without data counts as VoPS off and a card event
// without data as no card.
uint32_t ValueOf(void* payload) { return payload ? *static_cast<uint32_t*>(payload) : 0; }

}  // namespace

IMSPresListenerList::~IMSPresListenerList() { DeleteList(); }

// Nodes are allocated with __malloc in AddListener and so must go back through __free. The
// listener table and the user data they point to belong to the host and are not touched.
int IMSPresListenerList::FreeNodeData(void* item) {
  __free(item);
  return 1;
}

// ---------------------------------------------------------------------------
// The singleton

IMSPresenceEnabler* IMSPresenceEnabler::getInstance() {
  // A failed allocation leaves the pointer null, so the next call tries again; callers must be
  // ready for NULL.
  if (g_instance) return g_instance;
  g_instance = IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, new (std::nothrow) IMSPresenceEnabler());
  if (!g_instance) PRES_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> no memory for the presence enabler");
  return g_instance;
}

IMSPresenceEnabler* IMSPresenceEnabler::peekInstance() { return g_instance; }

// The global pointer is cleared before the delete, so code that peeks while the destructor runs
// finds no instance rather than one half taken down.
void IMSPresenceEnabler::delInstance() {
  IMSPresenceEnabler* e = g_instance;
  g_instance = nullptr;
  if (e) IMS_TrackDelete(TYMEMLOG_CAT_CORE, e);
}

IMSPresenceEnabler::IMSPresenceEnabler() : IMSEnablerBase(kFeatureTag) {
  __strlcpy(m_arrEnablerName, kName, sizeof m_arrEnablerName);
  m_pXmlParser = IMS_NEW(TYMEMLOG_CAT_CORE, IMSPresenceXmlParser);
  // The position in this array becomes the timer id, and TimerExpired casts that id back to a
  // TimerId. The order must therefore match the enumeration: index 3, the publish timer, has to
  // come back as kPublishTimer.
  MafTimer** timers[] = {&m_pUnpublishTimer, &m_pETagExpiredTimer, &m_pRecoveryPublishTimer,
                         &m_pPublishTimer,   &m_pSipNoRespTimer,   &m_pPowerupPublishRetryTimer};
  for (unsigned i = 0; i < sizeof timers / sizeof timers[0]; ++i) {
    *timers[i] = IMS_NEW(TYMEMLOG_CAT_CORE, MafTimer, 0, 0u);
    // A timer that could not be allocated stays null; Timer, StopIfRunning and StartTimerSeconds
    // cope with that, so the enabler still works without it.
    if (*timers[i]) {
      (*timers[i])->SetTimerID(i);
      (*timers[i])->SetMafTimerCallBackData(&TimerExpired, this);
    }
  }
  // The settings have to be loaded before the provisioning status is read below. Without a
  // configuration manager that status is 0 and presence starts disabled.
  if (IMSConfigMgr* cfg = Config()) {
    cfg->UpdateDMConfig();
    cfg->UpdateRcsAutoConfigConfig();
    cfg->RefreshPresenceConfig();
  }
  m_bPresenceEnabled = ProvisioningStatus() ? 1 : 0;
}

IMSPresenceEnabler::~IMSPresenceEnabler() {
  m_bDying = true;
  // The device listener goes first, so no new event arrives while the members below are being
  // taken down. The service manager follows, and then the processor it was built on.
  if (m_pDevice) m_pDevice->IMSDevRemoveListener(this);
  if (m_pPresenceSvcMgr) {
    // Nothing the layer still reports may reach an object going away.
    m_pPresenceSvcMgr->DetachEnabler();
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pPresenceSvcMgr);
    m_pPresenceSvcMgr = nullptr;
  }
  DeleteProcessor(false);
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pXmlParser);
  m_pXmlParser = nullptr;
  for (MafTimer** t : {&m_pUnpublishTimer, &m_pETagExpiredTimer, &m_pRecoveryPublishTimer, &m_pPublishTimer,
                       &m_pSipNoRespTimer, &m_pPowerupPublishRetryTimer}) {
    if (!*t) continue;
    (*t)->StopTimer();
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, *t);
    *t = nullptr;
  }
  __free(m_pPidfBody);
  m_pPidfBody = nullptr;
  m_PresListenerList.DeleteList();
}

// NULL both when no configuration manager is set and when the object is of another type, so each
// use needs a test.
IMSConfigMgr* IMSPresenceEnabler::Config() const { return dynamic_cast<IMSConfigMgr*>(m_pConfigMgr); }

IMSDevice* IMSPresenceEnabler::Device() const { return dynamic_cast<IMSDevice*>(m_pDevice); }

unsigned IMSPresenceEnabler::Mode() const { return m_pConfigMgr ? m_pConfigMgr->GetOperationMode() : 0; }

// Without a configuration, device management counts as off while its VoLTE, EAB and LVC flags
// count as 1. Missing settings thus do not block by themselves: imspIsPublishEnabled then depends
// on m_bPresenceEnabled alone.
int IMSPresenceEnabler::DmEnabled() const { return Config() ? Config()->m_iDMEnabled : 0; }
int IMSPresenceEnabler::DmVoLTE() const { return Config() ? Config()->m_iDMVoLTE : 1; }
int IMSPresenceEnabler::DmEab() const { return Config() ? Config()->m_iDMEAB : 1; }
int IMSPresenceEnabler::DmLvc() const { return Config() ? Config()->m_iDMLVC : 1; }

uint32_t IMSPresenceEnabler::ProvisioningStatus() const {
  return Config() ? Config()->m_stPresenceSettings.dwVolteProvisioningStatus : 0;
}

MafTimer* IMSPresenceEnabler::Timer(TimerId id) const {
  switch (id) {
    case kUnpublishTimer: return m_pUnpublishTimer;
    case kETagExpiredTimer: return m_pETagExpiredTimer;
    case kRecoveryTimer: return m_pRecoveryPublishTimer;
    case kPublishTimer: return m_pPublishTimer;
    case kSipNoRespTimer: return m_pSipNoRespTimer;
    case kPowerupTimer: return m_pPowerupPublishRetryTimer;
  }
  return nullptr;
}

bool IMSPresenceEnabler::IsTimerRunning(TimerId id) const {
  MafTimer* t = Timer(id);
  return t && t->IsRunning();
}

void IMSPresenceEnabler::StopIfRunning(MafTimer* timer) {
  if (timer && timer->IsRunning()) timer->StopTimer();
}

void IMSPresenceEnabler::StartTimerSeconds(MafTimer* timer, unsigned long long seconds) {
  if (!timer) return;
  // Seconds are held in 64 bits and clamped, so x 1000 cannot wrap.
  if (seconds > IMSPresenceServiceMgr::kMaxSeconds) seconds = IMSPresenceServiceMgr::kMaxSeconds;
  // The cast keeps 32 bits, so kMaxSeconds must not exceed 4,294,967: one second more gives
  // 4,294,968,000 ms, past the largest value of 4,294,967,295.
  if (timer->StartTimer(static_cast<unsigned>(seconds * 1000ull)) != 0)
    PRES_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> a timer did not start");
}

void IMSPresenceEnabler::MethodResponse(const char* method, unsigned short code) {
  if (IMSDevice* dev = Device()) dev->MethodResponse(method, code, 0);
}

bool IMSPresenceEnabler::PresenceGroup(uint32_t* publishTimer, uint32_t* throttle) {
  // Either output may be null, and a negative setting is handed out as 0. When the group is
  // missing the outputs are left untouched, so callers must preset them, as ThrottleMs does.
  IMSConfigMgr* cfg = Config();
  auto* group = cfg ? static_cast<RCS_PRESENCE_CONFIG*>(cfg->RcsConfig_GetXMLConfigGroup(eAutoConfigPRESENCE))
                    : nullptr;
  if (!group) return false;
  if (publishTimer) *publishTimer = group->PublishTimer > 0 ? static_cast<uint32_t>(group->PublishTimer) : 0;
  if (throttle) *throttle = group->source_throttlepublish > 0 ? static_cast<uint32_t>(group->source_throttlepublish) : 0;
  return true;
}

unsigned IMSPresenceEnabler::ThrottleMs() {
  // The result is in milliseconds: a setting of 30 gives 30000, and a missing group gives 0. The
  // clamp comes before the multiplication for the same reason as in StartTimerSeconds.
  uint32_t throttle = 0;
  PresenceGroup(nullptr, &throttle);
  unsigned long long s = throttle > IMSPresenceServiceMgr::kMaxSeconds ? IMSPresenceServiceMgr::kMaxSeconds : throttle;
  return static_cast<unsigned>(s * 1000ull);
}

// ---------------------------------------------------------------------------
// Creation and host calls

int IMSPresenceEnabler::IMSPresenceEnablerInit() {
  // While this is 1, the PELMAR branch of imspIsVoLTEEnabled passes even with VoLTE off, and
  // IMSPresenceEnablerInitProcessor does not refuse the set-up for that reason.
  m_bPublishOnPowerUp = 1;
  if (!m_pDevice || !m_pConfigMgr) {
    PRES_LOG(ZU_LOG_ALERT, "Failed to Create Device OR ConfigMgr Singleton object");
    return 0;
  }
  // The base must be ready before the device gets this listener, since events may then be
  // delivered. The state stays disabled until a registration has built the processor and the
  // service manager.
  if (EnablerBaseInit() != 1) return 0;
  m_pDevice->IMSDevAddListener(this);
  m_bWaitForIRATVoPS = 0;
  if (IMSDevice* dev = Device()) dev->IMSDevAddService(kFeatureTag, static_cast<unsigned>(strlen(kFeatureTag)), ~0u);
  m_eIMSPState = eIMSP_STATE_DISABLED;
  return 1;
}

int IMSPresenceEnabler::GetVersion(char* version, unsigned int*) {
  if (!version) return KRCS_INVALID_ARGUMENT;
  // The copy is bounded by 16 and not by the caller's size, so the buffer must hold at least 16
  // bytes; the second argument is not read.
  __strlcpy(version, kVersion, 16);
  return KRCS_SUCCESS;
}

int IMSPresenceEnabler::AddListener(KRCS_PRES_LISTENER* table, void* userData) {
  // Returns 1 when the listener is stored, and 0 for a null table or when memory or the list
  // fails. The table is kept by pointer, so it has to stay valid until RemoveListener.
  if (!table) return 0;
  auto* node = static_cast<IMSPresListenerNode*>(__malloc(sizeof(IMSPresListenerNode)));
  if (!node) return 0;
  node->pListener = table;
  node->pUserData = userData;
  if (m_PresListenerList.Append(node) != 1) {
    __free(node);
    return 0;
  }
  // A late listener is told the present state at once, since it missed the earlier notification.
  // The publish trigger that may follow goes to the whole list, not just to the new listener.
  if (GetEnablerState() == eIMS_ENABLER_STATE_SERVICE_AVAILABLE) {
    if (table->ServiceAvailableFn) table->ServiceAvailableFn(userData, KRCS_SUCCESS);
    if (imspCanPublish() && m_bPublishRegardless == 1) IMSP_Helper_SendPublishTriggerInd(0);
  } else if (table->ServiceUnavailableFn) {
    table->ServiceUnavailableFn(userData, KRCS_SUCCESS);
  }
  return 1;
}

int IMSPresenceEnabler::RemoveListener(KRCS_PRES_LISTENER* table) {
  if (!table) return 0;
  for (void* item = m_PresListenerList.IteratorFirst(); item; item = m_PresListenerList.IteratorMoveNext()) {
    auto* node = static_cast<IMSPresListenerNode*>(item);
    if (node->pListener != table) continue;
    // The node is unlinked before it is freed, and the method returns at once, so the iterator
    // never steps on from a freed node. Only the first node with this table is removed per call.
    m_PresListenerList.Remove(node);
    __free(node);
    return 1;
  }
  return 0;
}

int IMSPresenceEnabler::SetNewFeatureTag(const char*, const KRCS_PRES_SERVICE_INFO*, void* userData) {
  // The refusal is given twice, to the listeners and as the return value. The status record lives
  // on the stack, so a listener must copy what it wants to keep.
  KRCS_PRES_CMD_STATUS st{KRCS_PRES_CMD_SET_NEW_FEATURE_TAG, KRCS_NOT_SUPPORTED, userData, 0};
  ForEachListener([&](KRCS_PRES_LISTENER* l, void* ud) {
    if (l->CmdStatusFn) l->CmdStatusFn(ud, &st);
  });
  return KRCS_NOT_SUPPORTED;
}

int IMSPresenceEnabler::ReenableService() {
  imspEnablePresence();
  return KRCS_SUCCESS;
}

// Closes the gates only: imspIsVoLTEEnabled fails from here on, which blocks publishing and
// subscribing alike. Nothing is unpublished and the service manager stays up.
void IMSPresenceEnabler::imspDisablePresence() {
  PRES_LOG(ZU_LOG_NORMAL, "<PRESENCE> presence disabled");
  m_bPresenceEnabled = 0;
}

// ---------------------------------------------------------------------------
// Request ids and host notifications

uint32_t IMSPresenceEnabler::IMSP_GetRequestID(uint32_t range) {
  // The low 16 bits hold a running number that goes from 65535 to 1, so they are never 0 in an
  // issued id; the power-off command relies on this to see whether a publish id exists. The high
  // bits hold the range: after counter 4 a publish gets 0x10005 and a contact request would get
  // 0x80005. An unknown range returns 0 and uses up no number.
  uint16_t next = static_cast<uint16_t>(m_wReqIdCounter + 1);
  if (next == 0) next = 1;
  uint32_t counter = next;
  switch (range) {
    case eIMSP_REQ_PUBLISH: m_wReqIdCounter = next; return counter + 0x10000;
    case eIMSP_REQ_UNPUBLISH: m_wReqIdCounter = next; return counter + 0x40000;
    case eIMSP_REQ_CONTACT: m_wReqIdCounter = next; return counter + 0x80000;
    case eIMSP_REQ_LIST: m_wReqIdCounter = next; return counter | 0x100000;
    default: return 0;
  }
}

// The command number comes from the range bit of the id: 0 for a publish, 1 for a contact, 2 for a
// list, so 0x100007 is reported as 2. An unpublish id such as 0x40005 lacks the publish bit and is
// dropped without a report. The record is on the stack and valid only during the callbacks.
void IMSPresenceEnabler::IMSP_Helper_SendStatusResponseInd(uint32_t kind, uint32_t requestId, uint32_t status,
                                                           const char* reason, uint32_t retryAfter) {
  uint32_t cmd;
  if (kind == eENABLER_PUBLISH_SUCCESS || kind == eENABLER_PUBLISH_FAILURE) {
    if (!(requestId & 0x10000)) return;
    cmd = 0;
  } else if (kind == eENABLER_SUBSCRIBE_SUCCESS || kind == eENABLER_SUBSCRIBE_FAILURE) {
    if (requestId & 0x80000)
      cmd = 1;
    else if (requestId & 0x100000)
      cmd = 2;
    else
      return;
  } else {
    return;
  }
  KRCS_PRES_SIP_RESPONSE r{cmd, requestId, status, const_cast<char*>(reason), retryAfter};
  ForEachListener([&](KRCS_PRES_LISTENER* l, void* ud) {
    if (l->SipResponseReceivedFn) l->SipResponseReceivedFn(ud, &r);
  });
}

void IMSPresenceEnabler::NotifyListener_PublishTriggerInd(uint32_t type) {
  // A repeated trigger of the same type is held back while a publish retry is pending or a SIP
  // answer is awaited, because a publication is already under way. A move to 3G right after
  // another move to 3G is then silent, whereas a move to HSPA still gets through.
  bool quiet = type == m_eLastTriggerType &&
               ((m_iRetryCnt != 0 && IsTimerRunning(kPublishTimer)) || IsTimerRunning(kSipNoRespTimer));
  if (!quiet) {
    ForEachListener([&](KRCS_PRES_LISTENER* l, void* ud) {
      if (l->PublishTriggerIndFn) l->PublishTriggerIndFn(ud, static_cast<KRCS_PRES_PUBLISH_TRIGGER_TYPE>(type));
    });
  }
  m_eLastTriggerType = type;
}

// Reason 1 reports an expired ETag; with other values the trigger type follows from the current
// network state. States without a case send nothing and leave m_bTriggerOnRegistration set for a
// later attempt.
void IMSPresenceEnabler::IMSP_Helper_SendPublishTriggerInd(int reason) {
  if (!imspCanPublish()) {
    PRES_LOG(ZU_LOG_NORMAL, "<PRESENCE> publish trigger not sent: publishing not allowed");
    return;
  }
  int type = -1;
  if (reason == 1) {
    type = KRCS_PRES_PUBLISH_TRIGGER_ETAG_EXPIRED;
  } else {
    switch (m_eNetState) {
      case ePRES_NET_STATE_2G: type = KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_2G; break;
      case ePRES_NET_STATE_3G: type = KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_3G; break;
      case ePRES_NET_STATE_HSPA: type = KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_HSPAPLUS; break;
      case ePRES_NET_STATE_eHRPD: type = KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_EHRPD; break;
      case ePRES_NET_STATE_IWLAN: type = KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_IWLAN; break;
      case ePRES_NET_STATE_LTE:
        // On LTE the trigger type depends on VoPS, which is not known yet. No trigger goes out
        // here; HandleVoPS sends it when the indication comes and then clears both
        // m_bWaitForVoPSQueryResult and m_bTriggerOnRegistration.
        zuDcmGetIMSPrefInfo();
        m_bWaitForVoPSQueryResult = 1;
        PRES_LOG(ZU_LOG_NORMAL, "<PRESENCE> Waiting for VOPS indication");
        break;
      default: break;
    }
  }
  if (type >= 0) {
    NotifyListener_PublishTriggerInd(static_cast<uint32_t>(type));
    m_bTriggerOnRegistration = 0;
  }
  // Reached on LTE as well, where the trigger itself is still to come: the new attempt takes the
  // place of the pending recovery publication.
  StopIfRunning(m_pRecoveryPublishTimer);
}

void IMSPresenceEnabler::NotifyAvailable() {
  ForEachListener([](KRCS_PRES_LISTENER* l, void* ud) {
    if (l->ServiceAvailableFn) l->ServiceAvailableFn(ud, KRCS_SUCCESS);
  });
}

// ---------------------------------------------------------------------------
// Gates

bool IMSPresenceEnabler::imspIsVoLTEEnabled() {
  // The VoLTE gate, whose rule depends on the operation mode. In PELMAR mode the VoLTE and EAB
  // flags of device management count only when it is enabled. In ZNT mode LTE needs VoLTE and
  // IWLAN needs Wi-Fi calling status 1, so on 3G the answer is false even with VoLTE on.
  if (!m_bPresenceEnabled) return false;
  switch (Mode()) {
    case eIMS_OPRT_MODE_PELMAR:
      if (DmEnabled() && !(DmVoLTE() && DmEab())) return false;
      if (m_bVoLTEOn || m_bPublishOnPowerUp) return true;
      return m_eNetState == ePRES_NET_STATE_IWLAN;
    case eIMS_OPRT_MODE_ZNT:
      if (m_eNetState == ePRES_NET_STATE_LTE) return m_bVoLTEOn != 0;
      if (m_eNetState == ePRES_NET_STATE_IWLAN) return Config() && Config()->m_ucWiFiCallingStatus == 1;
      return false;
    case eIMS_OPRT_MODE_NORVANE:
      return m_bVoLTEOn || m_eNetState == ePRES_NET_STATE_IWLAN;
    default:
      return m_bVoLTEOn != 0;
  }
}

bool IMSPresenceEnabler::imspCanOperateOnCurrentNet() {
  // Since imspCanPublish includes this test, the 2G, 3G and HSPA triggers can arise from a network
  // state only in NORVANE mode, and the eHRPD trigger only in PELMAR mode.
  const int n = m_eNetState;
  switch (Mode()) {
    case eIMS_OPRT_MODE_PELMAR:
      return n == ePRES_NET_STATE_eHRPD || n == ePRES_NET_STATE_LTE || n == ePRES_NET_STATE_IWLAN;
    case eIMS_OPRT_MODE_ZNT:
      return n == ePRES_NET_STATE_LTE || n == ePRES_NET_STATE_IWLAN;
    case eIMS_OPRT_MODE_NORVANE:
      return n == ePRES_NET_STATE_2G || n == ePRES_NET_STATE_3G || n == ePRES_NET_STATE_HSPA ||
             n == ePRES_NET_STATE_LTE || n == ePRES_NET_STATE_IWLAN;
    default:
      PRES_LOG(ZU_LOG_NORMAL, "imspCanOperateOnCurrentNet() UnKnown Operator");
      return false;
  }
}

bool IMSPresenceEnabler::imspIsPublishEnabled() { return DmEab() && m_bPresenceEnabled; }

// The four gates must hold together. They read m_eNetState, m_bVoLTEOn and m_bPresenceEnabled, so
// a handler has to update those before it asks.
bool IMSPresenceEnabler::imspCanPublish() {
  return imspIsVoLTEEnabled() && imspIsIMSRegistered() && imspCanOperateOnCurrentNet() && imspIsPublishEnabled();
}

bool IMSPresenceEnabler::imspCanSubscribe() {
  IMSConfigMgr* cfg = Config();
  // Replaces the publish gate by the provisioning flag dwFlag16 and m_bSubscribeAllowed. Without a
  // configuration subscribing is refused, whereas publishing falls back on the defaults of the Dm
  // getters.
  return imspIsVoLTEEnabled() && imspIsIMSRegistered() && imspCanOperateOnCurrentNet() && cfg &&
         cfg->m_stPresenceSettings.dwFlag16 && m_bSubscribeAllowed;
}

// ---------------------------------------------------------------------------
// Dispatcher

int IMSPresenceEnabler::IMSP_HandleMessage(uint32_t cmd, imsp_client_req_context* ctx) {
  // Device events return 0, while publish and subscribe commands return their own result codes.
  // DoForceCleanup counts on the 0 for its success value.
  if (cmd > ePRES_EVT_LAST) return eIMSP_PUBLISH_BAD_COMMAND;
  switch (cmd) {
    case ePRES_EVT_NONE:
      PRES_LOG(ZU_LOG_NORMAL, "Expect Not to OCCUR");
      return 0;
    case ePRES_EVT_PWR_OFF:
      // The closed state is published only if a publish id was ever issued, and before the network
      // state changes, because imspCanOperateOnCurrentNet refuses the power-off state.
      if (m_dwPublishReqId & 0xFFFF) imspTimeToPublishClosedState();
      m_eNetState = ePRES_NET_STATE_PWR_OFF;
      return 0;
    case ePRES_EVT_NO_RAT:
    case ePRES_EVT_NO_RAT_2:
    case ePRES_EVT_NET_NONE:
      m_eNetState = ePRES_NET_STATE_NONE;
      return 0;
    case ePRES_EVT_AIR_ON:
      AirplaneOn();
      return 0;
    case ePRES_EVT_UNREGISTERED:
      if (m_eIMSPState == eIMSP_STATE_DISABLED) {
        PRES_LOG(ZU_LOG_NORMAL, "IMSPresenceEnabler::NOT REGISTERED");
        return 0;
      }
      IMSPresenceEnablerRelProcessor();
      return 0;
    case ePRES_EVT_REGISTERED:
      return RegistrationProcedure();
    case ePRES_EVT_2G:
    case ePRES_EVT_3G:
    case ePRES_EVT_HSPA:
      m_eNetState = cmd == ePRES_EVT_2G ? ePRES_NET_STATE_2G
                    : cmd == ePRES_EVT_3G ? ePRES_NET_STATE_3G
                                          : ePRES_NET_STATE_HSPA;
      if (imspCanPublish()) IMSP_Helper_SendPublishTriggerInd(0);
      return 0;
    case ePRES_EVT_eHRPD:
    case ePRES_EVT_LTE: {
      auto state = cmd == ePRES_EVT_eHRPD ? ePRES_NET_STATE_eHRPD : ePRES_NET_STATE_LTE;
      m_eNetState = state;
      // A result other than 0 means the power-up retry has taken charge of the publication, so no
      // ordinary trigger is added.
      if (imspCanPublish() && RetryPublishDuringPowerup(state) == 0) IMSP_Helper_SendPublishTriggerInd(0);
      return 0;
    }
    case ePRES_EVT_IWLAN:
      m_eNetState = ePRES_NET_STATE_IWLAN;
      // In PELMAR mode the IWLAN trigger is left to RegistrationProcedure, which sends it on the
      // next registration even if the enabler is already registered.
      if (imspCanPublish() && !IsPelmar()) IMSP_Helper_SendPublishTriggerInd(0);
      return 0;
    case ePRES_EVT_UI_TRIGGER_SUBSCRIBE:
    case ePRES_EVT_UI_TRIGGER_SUBSCRIBE_LIST:
    case ePRES_EVT_UI_TRIGGER_SUBSCRIBE_XML:
      return HandleSubscribeCommand(cmd, ctx);
    case ePRES_EVT_UI_TRIGGER_PUBLISH_SIMPLE:
      return eIMSP_PUBLISH_BAD_COMMAND;
    case ePRES_EVT_UI_TRIGGER_PUBLISH_RICH:
      if (!ctx) return eIMSP_PUBLISH_BAD_COMMAND;
      return imspDoConvertToPublishXML(ctx);
    case ePRES_EVT_RICH_DOCUMENT_READY: {
      if (!ctx) return eIMSP_PUBLISH_BAD_COMMAND;
      int rc = imspDoRichPublish(static_cast<const char*>(ctx->pPayload), ctx->dwRequestId);
      // Sent and throttled documents are still in progress, so their outcome is reported later.
      // Other results end the request here: the publish timer stops and the host gets 999 for an
      // unchanged document or 888 for a failure. The flag is cleared before the report so that the
      // host hears of it once.
      if (rc == eIMSP_PUBLISH_SENT || rc == eIMSP_PUBLISH_THROTTLED) return rc;
      StopIfRunning(m_pPublishTimer);
      if (m_bPublishRespToUI == 1) {
        m_bPublishRespToUI = 0;
        ReportPublication(m_dwPublishReqId, rc == eIMSP_PUBLISH_UNCHANGED ? 999u : 888u, nullptr);
      }
      return rc;
    }
    default:
      return eIMSP_PUBLISH_BAD_COMMAND;
  }
}

// ---------------------------------------------------------------------------
// Device side

char* IMSPresenceEnabler::IMS_GetFeatureTagString() {
  // Presence follows the overall registration: the device reports it to a
  // listener without a tag.
  PRES_LOG(ZU_LOG_NORMAL, "<PRESENCE> feature tag [%s]", kFeatureTag);
  return nullptr;
}

int IMSPresenceEnabler::DoRegInit() {
  // RegistrationProcedure returns 0 even when the set-up failed, so it is the state that tells
  // success from failure here.
  int rc = IMSP_HandleMessage(ePRES_EVT_REGISTERED, nullptr);
  // A failed set-up leaves presence disabled: the base must not report the
  // service available.
  return rc == 0 && m_eIMSPState == eIMSP_STATE_REGISTERED ? 1 : 0;
}

int IMSPresenceEnabler::DoUnRegCleanup() {
  // The processor and the service manager stay in place, so the state may still be registered when
  // registration returns. This flag makes RegistrationProcedure send a trigger in that case too.
  m_bPublishRegardless = 1;
  return 1;
}

int IMSPresenceEnabler::DoForceCleanup() {
  // Listeners hear of the loss before the release starts. If the state is already disabled they
  // are not told again, and the command below does nothing and still returns 0.
  if (m_eIMSPState != eIMSP_STATE_DISABLED) {
    ForEachListener([](KRCS_PRES_LISTENER* l, void* ud) {
      if (l->ServiceUnavailableFn) l->ServiceUnavailableFn(ud, KRCS_SUCCESS);
    });
  }
  return IMSP_HandleMessage(ePRES_EVT_UNREGISTERED, nullptr) == 0 ? 1 : 0;
}

int IMSPresenceEnabler::IMS_EventHandler(IMSEvent* event) {
  if (!event) return 0;
  // The base class gets each event first, before this class looks at device events. The result is
  // 1 even for device events that have no case here.
  IMSEnablerBase::IMS_EventHandler(event);
  if (event->m_EvtType != eIMS_EVT_TYPE_DEVICE) return 1;
  switch (event->m_EvtId) {
    case eIMS_DEVICE_EVT_RAT_CHANGE:
      HandleRatChange(static_cast<IMS_DEV_RAT_CHANGE_DATA*>(event->m_Param));
      break;
    case eIMS_DEVICE_EVT_OPRT_MODE:
      if (auto* mode = static_cast<IMS_DEV_OPRT_MODE_DATA*>(event->m_Param))
        HandleOperatingMode(mode->eNewMode);
      else
        PRES_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> operating mode without data");
      break;
    case eIMS_DEVICE_EVT_SETTING_CHANGE:
      HandleSettingChange(ValueOf(event->m_Param));
      break;
    case eIMS_DEVICE_EVT_DOMAIN_SEL_INFO:
      HandleVoPS(ValueOf(event->m_Param));
      break;
    case eIMS_DEVICE_EVT_DATAD_STATUS:
      PRES_LOG(ZU_LOG_NORMAL, "<PRESENCE> data service status [%u]", ValueOf(event->m_Param));
      break;
    case eIMS_DEVICE_EVT_CARD_STATUS:
      m_bCardAvailable = static_cast<int32_t>(ValueOf(event->m_Param));
      break;
    default:
      break;
  }
  return 1;
}

int IMSPresenceEnabler::RegistrationProcedure() {
  // The first registration builds the SIP side, then sets the state and the network, tells the
  // listeners the service is available, and only then asks for a publication; the gates need the
  // network state first. A registration that arrives when already registered skips the building
  // and sends a trigger only if one is pending, forced, or due for PELMAR on IWLAN.
  if (m_eIMSPState != eIMSP_STATE_REGISTERED && IMSPresenceEnablerInitProcessor() == 1) {
    m_eIMSPState = eIMSP_STATE_REGISTERED;
    m_iCurrentRat = m_pDevice ? static_cast<int32_t>(m_pDevice->IMSDevGetCurrentRat()) : 0;
    int net = NetStateOfRat(static_cast<uint32_t>(m_iCurrentRat));
    m_eNetState = net < 0 ? ePRES_NET_STATE_NONE : net;
    NotifyAvailable();
    if (imspCanPublish()) IMSP_Helper_SendPublishTriggerInd(0);
    if (m_iRetryCnt == 0) imspUpdateMaxRetryCount();
    return 0;
  }
  bool pelmarOnIwlan = IsPelmar() && m_eNetState == ePRES_NET_STATE_IWLAN;
  if (!m_bTriggerOnRegistration && !m_bPublishRegardless && !pelmarOnIwlan) {
    PRES_LOG(ZU_LOG_NORMAL, "Enabler already in registered state");
  } else {
    m_bTriggerOnRegistration = 0;
    IMSP_Helper_SendPublishTriggerInd(0);
  }
  if (m_iRetryCnt == 0) imspUpdateMaxRetryCount();
  return 0;
}

bool IMSPresenceEnabler::imspDetectNewSimSwap() {
  IMSConfigMgr* cfg = Config();
  // The first identity seen is only remembered and does not count as a swap. With A stored, A
  // again gives false, while B gives true and becomes the stored one, so a swap is reported once.
  const char* id = cfg ? cfg->m_stAppConfigParams.m_arrSipPublicUserId : "";
  if (!m_arrLastPublicUserId[0]) {
    __strlcpy(m_arrLastPublicUserId, id, sizeof m_arrLastPublicUserId);
    return false;
  }
  if (strcmp(m_arrLastPublicUserId, id) == 0) return false;
  __strlcpy(m_arrLastPublicUserId, id, sizeof m_arrLastPublicUserId);
  return true;
}

int IMSPresenceEnabler::IMSPresenceEnablerInitProcessor() {
  IMSConfigMgr* cfg = Config();
  // Each failure goes through here, so the state is disabled whenever the method returns 0.
  auto fail = [this](const char* why) {
    PRES_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> IMSPresenceEnabler : INITIALIZATION Part 2 Failed (%s)", why);
    m_eIMSPState = eIMSP_STATE_DISABLED;
    return 0;
  };
  if (!cfg) return fail("no configuration");
  // A new subscriber must not carry on with the publication of the previous one, so the publish
  // state is reset and written back before InitPublishInfo reads it further down. With the same
  // subscriber, presence is switched on only if a card is available; otherwise the flag keeps its
  // value.
  if (imspDetectNewSimSwap()) {
    imspSetInitPublish();
    cfg->UpdatePublishInfo(&m_stPublishInfo);
    m_bPresenceEnabled = 1;
  } else if (m_bCardAvailable) {
    m_bPresenceEnabled = 1;
  }
  int voLTE = 0;
  if (cfg->GetKipcallConfig(nullptr, nullptr, &voLTE) != 1) return fail("IP-call settings unreadable");
  m_bVoLTEOn = voLTE;
  // VoLTE counts as on only when both the IP-call setting and the device-management flag say so.
  // In PELMAR mode a switched-off IP-call setting ends the set-up, unless the power-up flag still
  // allows publishing.
  if (m_bVoLTEOn) {
    m_bVoLTEOn = cfg->m_iDMVoLTE ? 1 : 0;
  } else if (IsPelmar() && m_bPublishOnPowerUp == 0) {
    return fail("VoLTE is not Enabled in Kipcall/OMA-DM Group NV Item");
  } else {
    m_bVoLTEOn = 0;
  }
  if (cfg->InitPublishInfo(&m_stPublishInfo) == 0) return fail("publish state unreadable");
  imspUpdateMaxRetryCount();
  // Builds the address that InitRequestProcessor opens, so it has to be complete before that call.
  // Port 5060 gives sip:5060;type="name", with the enabler's name between the quotes. Eight
  // characters hold the five digits of the largest port and the terminator.
  char port[8];
  __itoaL(static_cast<long>(cfg->GetSipPort()), port, 10, sizeof port);
  m_arrProcessorUri[0] = '\0';
  __strlcat(m_arrProcessorUri, "sip:", sizeof m_arrProcessorUri);
  __strlcat(m_arrProcessorUri, port, sizeof m_arrProcessorUri);
  __strlcat(m_arrProcessorUri, ";type=\"", sizeof m_arrProcessorUri);
  __strlcat(m_arrProcessorUri, m_arrEnablerName, sizeof m_arrProcessorUri);
  __strlcat(m_arrProcessorUri, "\"", sizeof m_arrProcessorUri);
  if (InitRequestProcessor(cfg->m_eRegMode, &cfg->m_stAppConfigParams) != 0) return fail("request processor");
  m_pPresenceSvcMgr = IMS_NEW(TYMEMLOG_CAT_CORE, IMSPresenceServiceMgr, this, m_pRequestProcessor, cfg);
  if (!m_pPresenceSvcMgr || m_pPresenceSvcMgr->SvcMgrInit() == 0) {
    // A service manager that did not start is detached and deleted before the processor it was
    // given, so it never holds a deleted processor.
    if (m_pPresenceSvcMgr) {
      m_pPresenceSvcMgr->DetachEnabler();
      IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pPresenceSvcMgr);
      m_pPresenceSvcMgr = nullptr;
    }
    DeleteProcessor(true);
    return fail("SIP layer");
  }
  m_eIMSPState = eIMSP_STATE_SETUP;
  // Forgets the trigger type of the previous registration, so the first trigger after a set-up is
  // not taken for a repeat and held back.
  m_eLastTriggerType = kNoTriggerType;
  return 1;
}

int IMSPresenceEnabler::InitRequestProcessor(unsigned mode, ZuStructAppConfigParams* params) {
  if (!params) return 6;
  // Clears away what an earlier set-up may have left, the service manager before the processor it
  // uses. The result is 0 on success, 6 without parameters and 1 for other failures; a failure
  // after the processor was created deletes it again.
  if (m_pPresenceSvcMgr) {
    m_pPresenceSvcMgr->DetachEnabler();
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pPresenceSvcMgr);
    m_pPresenceSvcMgr = nullptr;
  }
  DeleteProcessor(true);
  m_pRequestProcessor = IMS_NEW(TYMEMLOG_CAT_CORE, RequestProcessor);
  if (!m_pRequestProcessor) return 1;
  if (IMSDevice* dev = Device()) {
    m_pRequestProcessor->SetPdpId(static_cast<int>(dev->IMSDevGetPdpID(8)));
    m_pRequestProcessor->SetDcmConnProfile(dev->IMSDevGetDcmConnProfile(8));
  }
  m_pRequestProcessor->SetSingoId(0);
  if (m_pRequestProcessor->Open(m_arrProcessorUri, 0, nullptr) != 0) {
    PRES_LOG(ZU_LOG_ALERT, "couldn't open requestprocessor with string %s", m_arrProcessorUri);
    DeleteProcessor(true);
    return 1;
  }
  if (m_pRequestProcessor->SetRegistrationMode(static_cast<ZueRegistrationMode>(mode)) == 0) {
    DeleteProcessor(true);
    return 1;
  }
  m_pRequestProcessor->SetConfigurationParams(params);
  return 0;
}

// The listener is cleared before the delete so the processor has no one left to call. Clearing the
// pointer makes a second call do nothing. The destructor passes false and so skips Close.
void IMSPresenceEnabler::DeleteProcessor(bool close) {
  if (!m_pRequestProcessor) return;
  if (close) m_pRequestProcessor->Close(nullptr);
  m_pRequestProcessor->SetRequestListener(nullptr);
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pRequestProcessor);
  m_pRequestProcessor = nullptr;
}

void IMSPresenceEnabler::IMSPresenceEnablerRelProcessor() {
  // Set first, so that callbacks raised during the release already see the enabler as disabled and
  // a second unregistration command is ignored.
  m_eIMSPState = eIMSP_STATE_DISABLED;
  if (m_bPublishRespToUI == 1 && IsTimerRunning(kPublishTimer)) {
    // A held-back publication ends here: reported once, with status 0.
    m_bPublishRespToUI = 0;
    IMSP_Helper_SendStatusResponseInd(eENABLER_PUBLISH_FAILURE, m_dwPublishReqId, 0, nullptr, 0);
    m_pPublishTimer->StopTimer();
    m_bDelayedPublishDueToSRC_THROTTLE = 0;
    imspResetPublishInfo();
  }
  StopIfRunning(m_pUnpublishTimer);
  StopIfRunning(m_pSipNoRespTimer);
  StopIfRunning(m_pPowerupPublishRetryTimer);
  if (m_pPresenceSvcMgr) {
    // A PUBLISH still waiting comes back once, with status 0.
    IMSPresenceServiceMgr* layer = m_pPresenceSvcMgr;
    // The member is cleared before the shutdown because SvcMgrDeInit can still report back; code
    // reached that way then finds no service manager instead of one being torn down.
    m_pPresenceSvcMgr = nullptr;
    layer->SvcMgrDeInit();
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, layer);
  }
  DeleteProcessor(true);
  m_bTriggerOnRegistration = 0;
  // After airplane mode the phone often returns to the same RAT. With 0 stored, that report is not
  // dropped as unchanged by HandleRatChange.
  if (m_eNetState == ePRES_NET_STATE_AIR_ON) m_iCurrentRat = 0;
}

void IMSPresenceEnabler::AirplaneOn() {
  // The device waits for an answer about unpublishing. A stored ETag means a publication exists,
  // so the closed state is published; otherwise a neutral answer is given at once. The airplane
  // state differs from disabled, so the following unregistration still releases the SIP side, and
  // from registered, so the next registration builds it anew.
  if (m_eIMSPState == eIMSP_STATE_DISABLED) {
    MethodResponse("UNPUBLISH", kRmNeutral);
  } else {
    if (m_stPublishInfo.szLastSipETag[0])
      imspTimeToPublishClosedState();
    else
      MethodResponse("UNPUBLISH", kRmNeutral);
    m_eIMSPState = eIMSP_STATE_AIRPLANE;
    m_eNetState = ePRES_NET_STATE_AIR_ON;
  }
  m_bCardAvailable = 0;
}

void IMSPresenceEnabler::HandleRatChange(const IMS_DEV_RAT_CHANGE_DATA* data) {
  if (!data) {
    PRES_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> RAT change without data");
    return;
  }
  uint32_t rat = data->eNewRat;
  // A repeated RAT is normally ignored, but goes through while a trigger is pending, since that
  // trigger has still to be sent. RAT 0 is not stored and sends no command.
  if (static_cast<int32_t>(rat) == m_iCurrentRat && !m_bTriggerOnRegistration) {
    PRES_LOG(ZU_LOG_NORMAL, "Same RAT");
    return;
  }
  if (rat != 0) {
    m_iCurrentRat = static_cast<int32_t>(rat);
    if (uint32_t cmd = CommandOfRat(rat)) IMSP_HandleMessage(cmd, nullptr);
  }
  if (m_iRetryCnt == 0) imspUpdateMaxRetryCount();
}

void IMSPresenceEnabler::HandleOperatingMode(uint32_t mode) {
  switch (mode) {
    case 0:
    case 2:
    case 11:
      IMSP_HandleMessage(ePRES_EVT_PWR_OFF, nullptr);
      break;
    case 5:
      // Provisioning switches presence back on here in NORVANE mode, for example after
      // imspDisablePresence cleared the flag.
      if (IsNorvane() && ProvisioningStatus()) m_bPresenceEnabled = 1;
      break;
    case 6:
      PRES_LOG(ZU_LOG_NORMAL, "IMSPresenceEnabler Treating LPM as Air ON");
      IMSP_HandleMessage(ePRES_EVT_AIR_ON, nullptr);
      break;
    case 7:
      IMSP_HandleMessage(ePRES_EVT_AIR_ON, nullptr);
      break;
    default:
      break;
  }
}

void IMSPresenceEnabler::HandleVoPS(uint32_t vops) {
  // VoPS matters only on LTE. A move to LTE sets m_bWaitForVoPSQueryResult; an indication of 1
  // then clears it and sends the VoPS-enabled trigger. An indication nobody waited for starts a
  // new query through IMSP_Helper_SendPublishTriggerInd, and the answer to that query decides the
  // trigger. A pending inter-RAT wait takes precedence over both.
  if (!imspCanPublish() || m_eNetState != ePRES_NET_STATE_LTE) {
    PRES_LOG(ZU_LOG_NORMAL, "imspCanPublish() returned false or RAT is not LTE");
    return;
  }
  if (m_bWaitForIRATVoPS) {
    m_bWaitForIRATVoPS = 0;
    m_eLastTriggerType = vops ? 2 : 1;
    HandleIRATPublishRetry(vops ? 1 : 0);
    return;
  }
  if (!m_bWaitForVoPSQueryResult) {
    IMSP_Helper_SendPublishTriggerInd(0);
    return;
  }
  m_bWaitForVoPSQueryResult = 0;
  NotifyListener_PublishTriggerInd(vops ? KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_ENABLED
                                        : KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_DISABLED);
  m_bTriggerOnRegistration = 0;
}

void IMSPresenceEnabler::HandleSettingChange(uint32_t item) {
  switch (item) {
    case ZU_IMS_CONFIG_IP_CALL: HandleIpCallSetting(); break;
    case ZU_IMS_CONFIG_RCS_AUTOCONFIGURATION: HandleRcsAutoConfigSetting(); break;
    case ZU_IMS_CONFIG_OMA_DM: HandleDmSetting(); break;
    case ZU_IMS_CONFIG_PRESENCE:
    case ZU_IMS_CONFIG_PRESENCE_EXTENSION: HandlePresenceSetting(); break;
    default: break;
  }
}

void IMSPresenceEnabler::HandleIpCallSetting() {
  IMSConfigMgr* cfg = Config();
  int voLTE = 0;
  // Nothing happens if the setting is unreadable, device management forbids VoLTE or the value is
  // unchanged.
  if (!cfg || cfg->GetKipcallConfig(nullptr, nullptr, &voLTE) != 1 || !cfg->m_iDMVoLTE || voLTE == m_bVoLTEOn) return;
  m_bVoLTEOn = voLTE;
  if (m_eNetState == ePRES_NET_STATE_IWLAN) {
    if (IsPelmar()) {
      if (imspCanPublish()) IMSP_Helper_SendPublishTriggerInd(0);
      return;
    }
    if (cfg->m_ucWiFiCallingStatus == 1) {
      PRES_LOG(ZU_LOG_NORMAL, "Ignoring VoLTE Toggle for IWLAN");
      return;
    }
  }
  // Switching VoLTE on sends no trigger yet: the publication waits for the new registration, which
  // finds the flag set here. Switching it off withdraws the publication at once.
  if (m_bVoLTEOn) {
    m_bTriggerOnRegistration = 1;
    m_eIMSEnablerState = eIMS_ENABLER_STATE_UNREG_IN_PROGRESS;
    return;
  }
  UnpublishRule();
}

void IMSPresenceEnabler::HandleRcsAutoConfigSetting() {
  IMSConfigMgr* cfg = Config();
  if (!cfg) return;
  // Read before the update, which overwrites it; only a real change of the video authorisation
  // leads to a trigger.
  int before = cfg->m_bIR94VideoAuthEnabled;
  if (cfg->UpdateRcsAutoConfigConfig() != 1) return;
  if (cfg->m_bIR94VideoAuthEnabled != before && imspCanPublish()) {
    PRES_LOG(ZU_LOG_NORMAL, "IR94VideoAuthEnabled has been updated to [%d], send publish trigger",
             cfg->m_bIR94VideoAuthEnabled);
    IMSP_Helper_SendPublishTriggerInd(0);
  }
}

void IMSPresenceEnabler::HandleDmSetting() {
  IMSConfigMgr* cfg = Config();
  if (!cfg) return;
  // The old values are saved because UpdateDMConfig replaces them. The checks below only collect
  // what is wanted, so several changes in one update lead to at most one trigger and one unpublish
  // at the end.
  const int oldVoLTE = cfg->m_iDMVoLTE, oldEab = cfg->m_iDMEAB, oldLvc = cfg->m_iDMLVC;
  const unsigned oldWifi = cfg->m_ucWiFiCallingStatus;
  if (cfg->UpdateDMConfig() != 1) return;
  if (!ProvisioningStatus()) return;
  bool trigger = false, unpublish = false;
  bool iwlan = m_eNetState == ePRES_NET_STATE_IWLAN;
  if (cfg->m_ucWiFiCallingStatus != oldWifi && iwlan) {
    if (IsPelmar()) {
      trigger = true;
    } else if (cfg->m_ucWiFiCallingStatus == 2) {
      if (!m_bVoLTEOn) unpublish = true;
    } else if (cfg->m_ucWiFiCallingStatus == 1) {
      m_eIMSEnablerState = eIMS_ENABLER_STATE_UNREG_IN_PROGRESS;
      m_bTriggerOnRegistration = 1;
      PRES_LOG(ZU_LOG_NORMAL, "Wait for Modem to Register on IWLAN");
    }
  }
  IMSDevice* dev = Device();
  const auto len = static_cast<unsigned>(strlen(kFeatureTag));
  if (cfg->m_iDMEAB != oldEab) {
    if (cfg->m_iDMEAB) {
      m_bPresenceEnabled = 1;
      if (dev) dev->IMSDevAddService(kFeatureTag, len, ~0u);
      m_bTriggerOnRegistration = 1;
      trigger = true;
    } else {
      if (dev) dev->IMSDevRemoveService(kFeatureTag, len);
      unpublish = true;
    }
  }
  bool jumpToTrigger = trigger;
  if (cfg->m_iDMVoLTE == oldVoLTE) {
    if (cfg->m_iDMLVC != oldLvc) {
      m_bTriggerOnRegistration = 1;
      jumpToTrigger = true;
    }
  } else {
    bool pelmarIwlan = IsPelmar() && iwlan;
    if (cfg->m_iDMVoLTE && cfg->m_iVoLTEEnabled) {
      if (m_bVoLTEOn != 1) {
        m_bVoLTEOn = 1;
        m_bTriggerOnRegistration = 1;
        m_eIMSEnablerState = eIMS_ENABLER_STATE_UNREG_IN_PROGRESS;
        // VoLTE coming on brings a new registration that sends the trigger itself, so an earlier
        // wish is dropped unless PELMAR is on IWLAN. If EAB and VoLTE are enabled together on LTE,
        // the trigger wanted for EAB is cancelled here and m_bTriggerOnRegistration carries it
        // instead.
        jumpToTrigger = pelmarIwlan;
      }
    } else if (m_bVoLTEOn) {
      m_bVoLTEOn = 0;
      unpublish = true;
    }
    if (pelmarIwlan) jumpToTrigger = true;
  }
  if (jumpToTrigger && imspCanPublish()) {
    PRES_LOG(ZU_LOG_NORMAL, "OMA-DM LVC is updated, send publish trigger");
    IMSP_Helper_SendPublishTriggerInd(0);
  }
  if (unpublish) UnpublishRule();
}

void IMSPresenceEnabler::HandlePresenceSetting() {
  IMSConfigMgr* cfg = Config();
  if (!cfg) return;
  uint32_t before = ProvisioningStatus();
  if (cfg->RefreshPresenceConfig() != 1) return;
  uint32_t now = ProvisioningStatus();
  // A refresh that leaves the provisioning status as it was has no effect on service or
  // publication.
  if (now == before) return;
  imspUpdateMaxRetryCount();
  m_bPresenceEnabled = now ? 1 : 0;
  // With EAB off the service is not registered with the device, so only the flag changes;
  // HandleDmSetting adds the service when EAB comes on.
  if (!DmEab()) return;
  IMSDevice* dev = Device();
  const auto len = static_cast<unsigned>(strlen(kFeatureTag));
  if (now) {
    if (dev) dev->IMSDevAddService(kFeatureTag, len, ~0u);
    m_bTriggerOnRegistration = 1;
    if (imspCanPublish()) IMSP_Helper_SendPublishTriggerInd(0);
  } else {
    if (dev) dev->IMSDevRemoveService(kFeatureTag, len);
    UnpublishRule();
  }
}

void IMSPresenceEnabler::UnpublishRule() {
  // Without a registration there is nothing to withdraw. Without an ETag nothing is published, so
  // the device just gets the neutral answer it waits for; otherwise the closed state is published.
  if (m_eIMSPState != eIMSP_STATE_REGISTERED) return;
  if (!m_stPublishInfo.szLastSipETag[0]) {
    PRES_LOG(ZU_LOG_NORMAL, "Inform RM about unpublish");
    MethodResponse("UNPUBLISH", kRmNeutral);
    return;
  }
  imspTimeToPublishClosedState();
}

// ---------------------------------------------------------------------------
// Timers

void IMSPresenceEnabler::TimerExpired(int, unsigned timerId, void* self) {
  // The constructor passes the enabler as self, and timerId is the array index it assigned there.
  if (self) static_cast<IMSPresenceEnabler*>(self)->OnTimer(static_cast<TimerId>(timerId));
}

void IMSPresenceEnabler::OnTimer(TimerId id) {
  switch (id) {
    case kUnpublishTimer: OnUnpublishTimer(); break;
    case kETagExpiredTimer: OnETagExpiredTimer(); break;
    case kRecoveryTimer: OnRecoveryTimer(); break;
    case kPublishTimer: OnPublishTimer(); break;
    case kSipNoRespTimer: OnSipNoRespTimer(); break;
    case kPowerupTimer: HandlePowerupPublishRetryExpiry(); break;
  }
}
