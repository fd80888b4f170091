// The file-transfer session's delivery notifications: the delivered
// notification a completed receive sends the sender (an IMDN in CPIM, in a
// MESSAGE outside the dialog), and the reports a sender is handed inside
// its dialog.
#include <string.h>

#include "IMSConfigMgr.h"
#include "IMSMemTrack.h"
#include "IMSSipText.h"
#include "InstantMessageService.h"
#include "KRCSCommonUtils.h"
#include "RcsFtDeliveryReport.h"
#include "RcsFtSession.h"
#include "RcsImImdnParser.h"
#include "vanplat.h"

#define FT_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

int RcsFtSession::GenerateDeliveryNotify(const char* messageId, const char* recipient) {
  if (!messageId || !messageId[0] || !recipient || !recipient[0]) return 0;
  if (!m_pImdnParser) m_pImdnParser = IMS_NEW(TYMEMLOG_CAT_FT, RcsImImdnParser, this);
  if (!m_pImdnParser) return 0;
  // The document is handed to ImdnDeliverStatusXml before this returns.
  if (m_pImdnParser->CreateDeliveryConfirmation(messageId, recipient, RCS_IM_DELIVERY_DELIVERED, nullptr) != 0)
    return 0;
  return m_bImdnSent ? 1 : 0;
}

void RcsFtSession::ImdnDeliverStatusXml(const char* xml) {
  if (!xml || m_bImdnSent) return;
  char* cpim = GenerateCpimString(xml);
  if (!cpim) return;
  m_bImdnSent = SendDeliveryNotification(cpim) == 1;
  __free(cpim);
}

int RcsFtSession::SendDeliveryNotification(const char* cpim) {
  if (!cpim || !m_pRequestProcessorRef || !m_pRemoteUri || m_pImdnService) return 0;
  char setup[kTextSize] = {};
  // To the peer's identity; in direct mode nothing routes an identity, so
  // to the device its INVITE came from.
  const char* to = m_szPeerContact[0] ? m_szPeerContact : m_pRemoteUri;
  if (IMSMakeSetupUri(m_pConfigMgr, m_pRequestProcessorRef, to, setup, sizeof setup) != 1) return 0;
  auto wipe = [&] {
    volatile char* p = setup;
    for (size_t i = 0; i < sizeof setup; ++i) p[i] = 0;
  };
  auto* service = IMS_NEW(TYMEMLOG_CAT_FT, InstantMessageService, m_pRequestProcessorRef);
  if (!service) {
    wipe();
    return 0;
  }
  service->SetRequestListener(this);
  service->SetResponseListener(this);
  const int opened = service->Open(setup);
  wipe();
  auto fail = [&] {
    service->Close();
    IMS_TrackDelete(TYMEMLOG_CAT_FT, service);
    return 0;
  };
  if (opened != 0) return fail();
  if (m_pConfigMgr) service->SetLocalPort(m_pConfigMgr->GetSipPort());
  if (service->InstantMessageEx() != 0) return fail();
  service->SetHeader("Content-Type", "message/CPIM", 0);
  SetAcceptContactHeader(service);
  SetUserAgentHeader(service);
  const char* conversation = m_strSessionInfo.sIDHeaderInfo.pConversationID;
  if (conversation && conversation[0]) service->AddHeader("Conversation-ID", conversation, 0);
  // A new contribution: the notification is not part of the transfer's.
  char contribution[16] = {};
  KRCS_GenerateRandomId(contribution, 10);
  service->AddHeader("Contribution-ID", contribution, 0);
  if (service->InstantMessageExSend(cpim, static_cast<unsigned>(strlen(cpim))) != 0) return fail();
  m_pImdnService = service;
  return 1;
}

void RcsFtSession::notifyResponse(CommonComponentsBase* component, zuErrorCodes code) {
  if (!m_pImdnService || component != m_pImdnService) {
    IMSSessionBase::notifyResponse(component, code);
    return;
  }
  if (m_bImdnDone) return;
  // Whatever the answer, the notification is over; the service itself is
  // deleted with the session, not inside its own callback.
  FT_LOG(ZU_LOG_NORMAL, "<RcsFtSession> the delivered notification was answered");
  m_bImdnDone = true;
  m_pImdnService->Close();
  ResetSessionTimer(0);
  if (!m_bDeleteAsked) {
    m_bDeleteAsked = true;
    PostToManager(eRCS_SESSION_DELETE_EVT);
  }
}

int RcsFtSession::TakeDeliveryReport(const char* body, unsigned length, const std::string& sender) {
  std::vector<RcsFtDeliveryEntry> entries;
  if (!RcsFtReadDeliveryReport(body, length, &entries)) return 0;
  for (const RcsFtDeliveryEntry& e : entries) {
    if (e.status == 0 || e.messageId != m_pCpimMessageID) continue;  // another file's: not this session's
    if (!RcsFtReportedBySender(e, sender)) {
      FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> a delivery report about someone else than its sender: dropped");
      continue;
    }
    m_eDeliveryStatus = e.status;
    __strlcpy(m_pDeliveryDate, e.dateTime.c_str(), sizeof m_pDeliveryDate);
    __strlcpy(m_szDeliveryRecipient, e.recipient.c_str(), sizeof m_szDeliveryRecipient);
    PostToManager(eRCS_SESSION_DELIVERY_NOTIFICATION_EVT);
    return 1;
  }
  return 0;
}
