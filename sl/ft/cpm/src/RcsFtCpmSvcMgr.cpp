// The CPM file-transfer manager: construction, registration, outgoing
// transfers, incoming INVITEs and the dialogs' later events.
#include "RcsFtCpmSvcMgr.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "IMSSipText.h"
#include "KRCSConfigTypes.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "vanplat.h"

// Runs file transfers over a request processor of its own. Initialisation builds the address text
// from the port and tag, DoRegInit opens the processor on it, and only then can TransferFile send.
// Incoming INVITEs become new sessions handed to the base class, later dialog events find their
// session by Call-ID, and requests outside a dialog are answered here. Sessions hold on to the
// processor's dialogs, so wherever the processor is closed the sessions are deleted first.
#define FTCPM_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

RcsFtCpmSvcMgr::RcsFtCpmSvcMgr(const char* featureTag) : RcsFtSvcMgrBase(featureTag) {}

RcsFtCpmSvcMgr::~RcsFtCpmSvcMgr() {
  // Also runs for a manager whose initialisation failed, hence the checks. The device lets go of
  // this listener before anything it could reach is torn down.
  if (m_pFeatureTag && Device()) {
    Device()->IMSDevRemoveListener(this);
    Device()->IMSDevRemoveService(m_pFeatureTag, static_cast<unsigned>(strlen(m_pFeatureTag)));
  }
  // The sessions go first: they let go of the processor's dialogs.
  if (m_SessionList.InxList_IsListInitialized()) DeleteAllSessions();
  CloseProcessor();
  m_pSingoConfig = nullptr;
}

IMSConfigMgr* RcsFtCpmSvcMgr::Config() const { return dynamic_cast<IMSConfigMgr*>(m_pConfigMgr); }
IMSDevice* RcsFtCpmSvcMgr::Device() const { return dynamic_cast<IMSDevice*>(m_pDevice); }

// Can be called repeatedly: the cleared pointer makes a second call do nothing, makes TransferFile
// refuse, and tells DoRegInit to create a new processor. Both listeners are detached before the
// object is released.
void RcsFtCpmSvcMgr::CloseProcessor() {
  if (!m_pRequestProcessor) return;
  m_pRequestProcessor->Close(nullptr);
  m_pRequestProcessor->SetRequestListener(nullptr);
  m_pRequestProcessor->RemoveSessionListener(this);
  IMS_TrackDelete(TYMEMLOG_CAT_FT, m_pRequestProcessor);
  m_pRequestProcessor = nullptr;
}

// A return of 0 may leave a processor behind; the caller deletes the manager and the destructor
// releases it.
int RcsFtCpmSvcMgr::RcsFTSvcMgrInit() {
  if (!Config() || !Device() || !m_pFeatureTag) return 0;
  m_pRequestProcessor = IMS_NEW(TYMEMLOG_CAT_FT, RequestProcessor);
  if (!m_pRequestProcessor) return 0;
  // With port 5060 and the tag x this gives sip:5060;type="x". The size excludes the terminator,
  // so at most 255 characters fit the 256-byte buffer.
  std::string app = "sip:" + std::to_string(Config()->GetSipPort()) + ";type=\"" + m_pFeatureTag + "\"";
  if (app.size() >= sizeof m_szSetupURI) return 0;  // a cut tag would serve another service
  __strlcpy(m_szSetupURI, app.c_str(), sizeof m_szSetupURI);
  m_pSingoConfig = SingoConfig::GetInstance();
  if (!m_pSingoConfig) return 0;
  if (EnablerBaseInit() != 1) return 0;
  Device()->IMSDevAddListener(this);
  // The first configured entry equal to the tag supplies the mask for the device. Without a match
  // no service is added, and initialisation still succeeds.
  for (unsigned i = 0; i < IMS_RCS_FEATURE_TAG_ENTRIES; ++i) {
    const IMSRcsFeatureTagEntry& e = Config()->m_RcsCfg.CfgFeatureTagList[i];
    if (e.pFeatureTagValuePtr && strcmp(e.pFeatureTagValuePtr, m_pFeatureTag) == 0) {
      Device()->IMSDevAddService(m_pFeatureTag, static_cast<unsigned>(strlen(m_pFeatureTag)), e.dwMask);
      break;
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Registration

void RcsFtCpmSvcMgr::FailRegistration() {
  // Sessions in the table keep their dialogs' components: they go first.
  if (m_pRequestProcessor && m_SessionList.InxList_IsListInitialized()) DeleteAllSessions();
  CloseProcessor();
  // Told last, when the processor pointer is already null, so a host that calls TransferFile from
  // this callback is refused.
  NotifyAvailable(0, KRCS_FAILURE);
}

int RcsFtCpmSvcMgr::DoRegInit() {
  IMSConfigMgr* cfg = Config();
  IMSDevice* device = Device();
  if (!cfg || !device || !m_szSetupURI[0]) {
    FailRegistration();
    return 0;
  }
  // A processor closed by a final cleanup is made again: the service is
  // never reported available without one serving its tag.
  if (!m_pRequestProcessor) m_pRequestProcessor = IMS_NEW(TYMEMLOG_CAT_FT, RequestProcessor);
  if (!m_pRequestProcessor) {
    FailRegistration();
    return 0;
  }
  m_pRequestProcessor->SetDcmConnProfile(device->IMSDevGetDcmConnProfile(IMS_RCS_FT));
  m_pRequestProcessor->SetSingoId(0);
  m_pRequestProcessor->SetPdpId(static_cast<int>(device->IMSDevGetPdpID(IMS_RCS_FT)));
  const uint8_t flag = 0;
  // Open reports success as 0, whereas SetRegistrationMode below reports failure as 0; the two
  // tests are deliberately opposite.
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
  // The timer is optional: if it cannot be applied this is logged and registration goes on.
  if (cfg->FillSessionTimerConfigParams(&timer) == 1 && m_pRequestProcessor->EnableSessionTimer(&timer) != 1)
    FTCPM_LOG(ZU_LOG_ALERT, "<RcsFtCpmSvcMgr> the session timer was not applied");
  // The state changes before the listeners are told, so code run from their callbacks already
  // finds the new one.
  m_eIMSEnablerState = eIMS_ENABLER_STATE_SERVICE_AVAILABLE;
  NotifyAvailable(1, KRCS_SUCCESS);
  return 1;
}

// Keeps the processor, so the next DoRegInit opens the same object again. The host is told while
// its session handles still resolve.
int RcsFtCpmSvcMgr::DoUnRegCleanup() {
  m_eIMSEnablerState = eIMS_ENABLER_STATE_UNREG_IN_PROGRESS;
  NotifyAvailable(0, KRCS_FAILURE);
  DeleteAllSessions();
  return 1;
}

// Unlike DoUnRegCleanup this gives up the processor too, and the host hears of it only after
// sessions and processor are gone.
int RcsFtCpmSvcMgr::DoForceCleanup() {
  DeleteAllSessions();
  CloseProcessor();
  NotifyAvailable(0, KRCS_FAILURE);
  return 1;
}

// ---------------------------------------------------------------------------
// Outgoing

int RcsFtCpmSvcMgr::TransferFile(KRCS_FT_SESSION_LISTENER* table, void* userData,
                                 const KRCS_SESSION_CREATION_INFO* info, KRCS_CONTENT_INFO* content,
                                 void* requestUserData) {
  // Every refusal takes this path: the reason is logged, the listeners get a null handle with
  // their requestUserData, and the caller gets 1.
  auto fail = [&](const char* why) {
    FTCPM_LOG(ZU_LOG_ALERT, "<RcsFtCpmSvcMgr> TransferFile refused: %s", why);
    NotifyListener_OutgoingSessionCreated(nullptr, KRCS_FAILURE, nullptr, requestUserData);
    return 1;
  };
  if (!isRegistered() || !m_pRequestProcessor) return fail("the service is not available");
  if (!info || !content || !info->pParticipantList || info->iParticipantListLen == 0) return fail("no recipient");
  // A conference focus takes precedence over the first participant, but the participant list must
  // be non-empty even then.
  const char* remote = info->pConferenceFocusURI && info->pConferenceFocusURI[0] ? info->pConferenceFocusURI
                                                                                 : info->pParticipantList[0].pURI;
  if (!IMSIsUsableRemoteUri(remote)) return fail("unusable remote URI");
  char setupUri[kSetupUriSize] = {};
  if (IMSMakeSetupUri(Config(), m_pRequestProcessor, remote, setupUri, sizeof setupUri) != 1)
    return fail("no set-up URI");
  auto wipe = [&] {
    // The buffer is not read again, so ordinary writes could be optimised away; volatile forces
    // them. Once the URI has been built, each way out calls this.
    volatile char* p = setupUri;
    for (size_t i = 0; i < sizeof setupUri; ++i) p[i] = 0;
  };
  auto* session = IMS_NEW(TYMEMLOG_CAT_FT, RcsFtSession, this, SESSION_TYPE_CPM_FT, m_pFeatureTag);
  if (!session) {
    wipe();
    return fail("no memory");
  }
  void* handle = nullptr;
  if (session->SessionInit(m_pRequestProcessor, this) != 1 || !(handle = Seat(session))) {
    // The session never got a table entry, so it is released directly and not through
    // Deletesession, which needs a handle.
    Untrack(session);
    wipe();
    return fail(handle ? "no session could be made" : "five transfers already");
  }
  // Attached before the start, so that anything the session reports while starting has a listener.
  // A null table is allowed.
  if (table) session->AddSessionListener(table, userData);
  const int sent = session->RcsFt_StartSession(info, content, setupUri, remote);
  wipe();
  if (sent != 1) {
    // Nothing went out: the table entry is free again.
    Deletesession(handle);
    return fail("the INVITE was not sent");
  }
  // The callback runs inside this call, so the host learns the handle before TransferFile returns
  // 0.
  NotifyListener_OutgoingSessionCreated(handle, KRCS_SUCCESS, session->GetMessageIDRef(), requestUserData);
  return 0;
}

void RcsFtCpmSvcMgr::RejectIncomingSession(void* handle) {
  if (RcsFtSession* s = Lookup(handle)) s->Reject();
}

// ---------------------------------------------------------------------------
// Platform

void RcsFtCpmSvcMgr::update(EventObject& ev) {
  auto* event = dynamic_cast<SipSessionEvent*>(&ev);
  if (!event || !event->GetComponent()) return;
  if (event->GetEvent() == ZUE_SIP_SESSION_INCOMING_EV) {
    auto* session = IMS_NEW(TYMEMLOG_CAT_FT, RcsFtSession, this, SESSION_TYPE_CPM_FT, m_pFeatureTag);
    // False covers both a failed allocation and a failed SessionInit. TakeIncoming is called
    // either way, because the INVITE still needs its final answer.
    const bool ready = session && session->SessionInit(m_pRequestProcessor, this) == 1;
    TakeIncoming(session, event, ready);
    return;
  }
  // A missing Call-ID, or one whose session has already been deleted, finds nothing and the event
  // is dropped.
  RcsFtSession* session = rcsFtSvcMgr_GetSessionByCallID(event->GetComponent()->GetHeaderValue("Call-ID", 0, 0));
  if (session) session->update(ev);
}

void RcsFtCpmSvcMgr::notifyRequest(RequestHandler* request, zuErrorCodes) {
  // Out-of-dialog requests of this tag: a MESSAGE may carry delivery
  // reports of sent files; every request gets one answer.
  if (!request || !request->GetMethod()) return;
  // The answer for any method other than MESSAGE.
  int code = 488;
  if (strcmp(request->GetMethod(), "MESSAGE") == 0) {
    code = handleDeliveryMessage(request);
  } else {
    FTCPM_LOG(ZU_LOG_NORMAL, "<RcsFtCpmSvcMgr> out-of-dialog %s refused", request->GetMethod());
  }
  if (request->InitResponse(code) == 0) request->ZuSendMessage();
  request->Close();
}

int RcsFtCpmSvcMgr::handleDeliveryMessage(RequestHandler* request) {
  const char* type = request->GetHeaderValue("Content-Type", 0, 0);
  const unsigned length = request->GetBodyLength(0);
  // Checked before the body is copied, so an oversized one costs no allocation; it gets 413
  // whatever its type.
  if (length > kRcsFtMaxReportBody) return 413;
  // Only the 12 characters of "message/cpim" are compared, ignoring case, so a type followed by
  // parameters such as a charset still matches.
  if (!type || strncasecmp(type, "message/cpim", 12) != 0 || length == 0) return 415;
  // The extra byte leaves GetBody room for a terminator; the resize then drops it from the string.
  std::string body(length + 1, '\0');
  request->GetBody(body.data(), length + 1, 0);
  body.resize(length);
  std::vector<RcsFtDeliveryEntry> entries;
  if (!RcsFtReadDeliveryReport(body.data(), length, &entries)) {
    FTCPM_LOG(ZU_LOG_ALERT, "<RcsFtCpmSvcMgr> a delivery report that is not CPIM: nothing reported");
    return 200;
  }
  // Only what the sender reports about itself counts: a report naming
  // someone else is forged or misrouted.
  const std::string sender = RcsFtAssertedSender(request, m_pSingoConfig);
  std::vector<RcsFtDeliveryEntry> taken;
  for (const RcsFtDeliveryEntry& e : entries) {
    // Status 0 carries nothing to report. Of three entries, one with status 0 and one naming
    // another recipient, only the third reaches the host.
    if (e.status == 0) continue;
    if (!RcsFtReportedBySender(e, sender)) {
      FTCPM_LOG(ZU_LOG_ALERT, "<RcsFtCpmSvcMgr> a delivery report whose recipient is not its sender: dropped");
      continue;
    }
    taken.push_back(e);
  }
  // If nothing was taken the list is empty and the listeners are not called; the MESSAGE is still
  // answered 200.
  NotifyListener_ContentDeliverStatus(taken);
  return 200;
}
