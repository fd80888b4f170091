// The simple-IM (RCS-e) file-transfer manager: construction, registration
// of its tag with the shared SIP service manager, incoming INVITEs and the
// OPTIONS that reach it.
#include "RcsFtSimpleSvcMgr.h"

#include <string.h>

#include <string>

#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "IMSSipText.h"
#include "KRCSConfigTypes.h"
#include "RequestHandler.h"
#include "SingoConfig.h"
#include "vanplat.h"

#define FTSIMPLE_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

RcsFtSimpleSvcMgr::RcsFtSimpleSvcMgr(const char* featureTag) : RcsFtSvcMgrBase(featureTag) {
  // The host hears of availability at the next registration, not when it
  // adds its table.
  m_bAnswerNewListener = false;
}

RcsFtSimpleSvcMgr::~RcsFtSimpleSvcMgr() {
  if (m_pFeatureTag && Device()) {
    Device()->IMSDevRemoveListener(this);
    Device()->IMSDevRemoveService(m_pFeatureTag, static_cast<unsigned>(strlen(m_pFeatureTag)));
  }
  // No INVITE or OPTIONS may reach a deleted manager, and no dialog a
  // deleted session.
  WithdrawTag();
  if (m_SessionList.InxList_IsListInitialized()) DeleteAllSessions();
  m_pSipSvcmgr = nullptr;
  m_pSingoConfig = nullptr;
}

IMSConfigMgr* RcsFtSimpleSvcMgr::Config() const { return dynamic_cast<IMSConfigMgr*>(m_pConfigMgr); }
IMSDevice* RcsFtSimpleSvcMgr::Device() const { return dynamic_cast<IMSDevice*>(m_pDevice); }

void RcsFtSimpleSvcMgr::WithdrawTag() {
  if (m_pSipSvcmgr && m_szFeatureTag[0] && m_pSipSvcmgr->IsFeatureTagPresent(m_szFeatureTag, this) == 0)
    m_pSipSvcmgr->RemoveSupportForFeatureTag(m_szFeatureTag, this);
}

int RcsFtSimpleSvcMgr::RcsFTSvcMgrInit() {
  if (!Config() || !Device() || !m_pFeatureTag || !m_pFeatureTag[0]) return 0;
  if (!m_pSipSvcmgr) m_pSipSvcmgr = IMSSipSvcMgr::GetInstance();
  if (!m_pSipSvcmgr) return 0;
  m_pSipSvcmgr->InitSipService();
  // The full RCS-e tag is registered as it stands (wrapping it again would
  // name the parameter twice and match no peer's request).
  const std::string text = IMSFeatureTagText(m_pFeatureTag);
  if (text.size() >= sizeof m_szFeatureTag) return 0;  // a cut tag would serve another service
  __strlcpy(m_szFeatureTag, text.c_str(), sizeof m_szFeatureTag);
  m_pSingoConfig = SingoConfig::GetInstance();
  if (!m_pSingoConfig) return 0;
  m_pSingoConfig->Init();
  if (EnablerBaseInit() != 1) return 0;
  Device()->IMSDevAddListener(this);
  for (unsigned i = 0; i < IMS_RCS_FEATURE_TAG_ENTRIES; ++i) {
    const IMSRcsFeatureTagEntry& e = Config()->m_RcsCfg.CfgFeatureTagList[i];
    if (e.pFeatureTagValuePtr && strcmp(e.pFeatureTagValuePtr, m_pFeatureTag) == 0) {
      m_uRegistrationValue = e.dwMask;
      Device()->IMSDevAddService(m_pFeatureTag, static_cast<unsigned>(strlen(m_pFeatureTag)), e.dwMask);
      break;
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Registration

int RcsFtSimpleSvcMgr::DoRegInit() {
  if (!Config() || !Device() || !m_pSingoConfig || !m_pSipSvcmgr) {
    NotifyAvailable(0, KRCS_FAILURE);
    return 0;
  }
  // The shared service may have lost its processor to an earlier clean-up.
  m_pSipSvcmgr->InitSipService();
  if (m_pSipSvcmgr->AddFeatureTag(m_szFeatureTag, this) != 1) {
    FTSIMPLE_LOG(ZU_LOG_ALERT, "<RcsFtSimpleSvcMgr> the shared processor cannot serve the tag");
    NotifyAvailable(0, KRCS_FAILURE);
    return 0;
  }
  m_eIMSEnablerState = eIMS_ENABLER_STATE_SERVICE_AVAILABLE;
  NotifyAvailable(1, KRCS_SUCCESS);
  return 1;
}

int RcsFtSimpleSvcMgr::DoUnRegCleanup() {
  m_eIMSEnablerState = eIMS_ENABLER_STATE_UNREG_IN_PROGRESS;
  NotifyAvailable(0, KRCS_FAILURE);
  DeleteAllSessions();
  return 1;
}

int RcsFtSimpleSvcMgr::DoForceCleanup() {
  WithdrawTag();
  NotifyAvailable(0, KRCS_FAILURE);
  DeleteAllSessions();
  return 1;
}

// ---------------------------------------------------------------------------
// Requests

int RcsFtSimpleSvcMgr::TransferFile(KRCS_FT_SESSION_LISTENER*, void*, const KRCS_SESSION_CREATION_INFO*,
                                    KRCS_CONTENT_INFO*, void*) {
  FTSIMPLE_LOG(ZU_LOG_NORMAL, "<RcsFtSimpleSvcMgr> this variant sends no file");
  return 0;
}

void RcsFtSimpleSvcMgr::HandleSipUpdate(EventObject& ev) {
  auto* event = dynamic_cast<SipSessionEvent*>(&ev);
  if (!event || !event->GetComponent()) return;
  if (event->GetEvent() == ZUE_SIP_SESSION_INCOMING_EV) {
    auto* session = IMS_NEW(TYMEMLOG_CAT_FT, RcsFtSession, this, SESSION_TYPE_SIMPLE_IM_FT, nullptr);
    const bool ready = session && session->SessionInit(static_cast<IMSEventBase*>(this)) == 1;
    TakeIncoming(session, event, ready);
    return;
  }
  RcsFtSession* session = rcsFtSvcMgr_GetSessionByCallID(event->GetComponent()->GetHeaderValue("Call-ID", 0, 0));
  if (session) session->update(ev);
}

void RcsFtSimpleSvcMgr::HandleSipNotifyRequest(RequestHandler* request, zuErrorCodes) {
  // An OPTIONS from a party, whether or not it has a transfer running:
  // capabilities are not this service's to answer, and a running transfer
  // goes on untouched.
  if (!request) return;
  const char* method = request->GetMethod();
  FTSIMPLE_LOG(ZU_LOG_NORMAL, "<RcsFtSimpleSvcMgr> out-of-dialog %s refused", method ? method : "(none)");
  if (method && strcmp(method, "ACK") == 0) return;
  if (request->InitResponse(488) == 0) request->ZuSendMessage();
  request->Close();
}
