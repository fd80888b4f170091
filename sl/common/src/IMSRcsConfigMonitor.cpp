// The autoconfiguration link: the port, the subscription with its retry
// cadence, the reply decoder, and what the configuration manager's handler
// does with each reply. No received document and no provisioned value is
// ever written to the log: only types, codes and lengths are.
#include "IMSRcsConfigMonitor.h"

#include <string.h>

#include "IMSConfigMgr.h"
#include "IMSDeviceIf.h"
#include "vanplat.h"

#define LINK_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kLoopback = "::1";
constexpr uint16_t kRecvHintMs = 1000;
constexpr uint32_t kQueueHint = 10;
constexpr uint16_t kGroupNoFeatureTag = 15;
constexpr size_t kVersionTextSize = 16;

// The reply fields are little-endian on the wire.
uint16_t WireU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

template <size_t N>
void CopyBounded(char (&field)[N], const char* text) {
  __strlcpy(field, text ? text : "", N);
}

uint8_t Button(int32_t value) { return value > 0 && value <= 0xFF ? static_cast<uint8_t>(value) : (value ? 1 : 0); }

}  // namespace

// ---------------------------------------------------------------------------
// ImsRcsConfigMonitor

ImsRcsConfigMonitor::ImsRcsConfigMonitor() : MafTimer(0, 0) {
  auto* profile = static_cast<NetConnProfile*>(__malloc(sizeof(NetConnProfile)));
  if (!profile) {
    LINK_LOG(ZU_LOG_ALERT, "ImsRcsConfigMonitor::ImsRcsConfigMonitor | no memory for the profile");
    return;
  }
  memset(profile, 0, sizeof *profile);
  profile->eTransport = ZU_NET_TRANSPORT_UDP;
  profile->eAddrType = ZU_NET_ADDR_IPV6;
  profile->wLocalPort = 0;
  profile->wRemotePort = ZU_NET_IPC_PORT_AUTOCONF;
  zuDplInetPton(ZU_NET_ADDR_IPV6, kLoopback, profile->remoteAddr);
  profile->wRecvHintMs = kRecvHintMs;
  profile->bNonBlocking = 1;
  profile->uQueueHint = kQueueHint;
  if (zuDplNetOpen(profile) != 0) {
    LINK_LOG(ZU_LOG_ALERT, "ImsRcsConfigMonitor::ImsRcsConfigMonitor | zuDplNetOpen Failed.");
    __free(profile);
    return;
  }
  m_pConnProfile = profile;
  int rc = zuDplNetRegIPCPort(ZU_NET_IPC_TASK_AUTOCONF, &ImsRcsConfigMonitor::handleIPCMessage, profile, this,
                              static_cast<int>(kQueueHint));
  if (rc != 0) LINK_LOG(ZU_LOG_ALERT, "ImsRcsConfigMonitor::ImsRcsConfigMonitor | zuDplNetRegIPCPort [%d]", rc);
}

ImsRcsConfigMonitor::~ImsRcsConfigMonitor() {
  StopTimer();
  if (!m_pConnProfile) return;
  if (zuDplDeRegNetIPCPort(m_pConnProfile) == 0)
    LINK_LOG(ZU_LOG_NORMAL, "ImsRcsConfigMonitor::~ImsRcsConfigMonitor | port was not registered");
  zuDplNetClose(m_pConnProfile);
  __free(m_pConnProfile);
  m_pConnProfile = nullptr;
}

int ImsRcsConfigMonitor::SendCommand(const char* text) {
  if (!m_pConnProfile) return 0;
  const size_t length = strlen(text);
  if (zuDplNetSendData(m_pConnProfile, text, static_cast<unsigned short>(length)) != 0) {
    LINK_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> ImsRcsConfigMonitor: command not sent [%s]", text);
    return 0;
  }
  return 1;
}

int ImsRcsConfigMonitor::ScheduleRetry() {
  int delay = m_iRetryCnt < kFastRetries ? kFastRetryMs : kSlowRetryMs;
  if (m_iTotalRetryTime != 0 && m_iElapsedRetryTime + delay > m_iTotalRetryTime)
    delay = m_iTotalRetryTime - m_iElapsedRetryTime;
  if (StartTimer(static_cast<unsigned>(delay)) != 0) return 0;
  ++m_iRetryCnt;
  m_iStatus = eStatusSubscribing;
  m_iElapsedRetryTime += delay;
  return 1;
}

int ImsRcsConfigMonitor::SubscribeRcsConfigStatus(unsigned int totalRetryTime) {
  if (m_iStatus != eStatusIdle || !m_pConnProfile) return 0;
  m_iRetryCnt = 0;
  m_iElapsedRetryTime = 0;
  // The budget is kept in 32 signed bits; a larger one is as good as none.
  m_iTotalRetryTime = totalRetryTime > 0x7FFFFFFFu ? 0 : static_cast<int32_t>(totalRetryTime);
  if (!SendCommand(KRCS_IPC_CMD_SUBSCRIBE)) return 0;
  return ScheduleRetry();
}

void ImsRcsConfigMonitor::TimerEventCallback() {
  StopTimer();
  if (m_iStatus != eStatusSubscribing) return;
  if (m_iTotalRetryTime != 0 && m_iElapsedRetryTime >= m_iTotalRetryTime) {
    m_iStatus = eStatusIdle;
    return;
  }
  if (!SendCommand(KRCS_IPC_CMD_SUBSCRIBE) || !ScheduleRetry()) m_iStatus = eStatusIdle;
}

int ImsRcsConfigMonitor::UnsubscribeRcsConfigStatus() {
  StopTimer();
  if (m_iStatus != eStatusSubscribing && m_iStatus != 2) return 0;
  m_iStatus = eStatusIdle;
  return SendCommand(KRCS_IPC_CMD_UNSUBSCRIBE);
}

int ImsRcsConfigMonitor::UpdateRegistrationFailureStatus() {
  if (!SendCommand(KRCS_IPC_CMD_REG_FAILED)) return 0;
  m_iStatus = eStatusIdle;
  return 1;
}

int ImsRcsConfigMonitor::UpdateRejectConfigStatus() {
  if (!SendCommand(KRCS_IPC_CMD_REJECT)) return 0;
  m_iStatus = eStatusIdle;
  return 1;
}

int ImsRcsConfigMonitor::DecodeReply(const void* datagram, uint32_t length, KRCS_CONFIG_IPC_REPLY* reply) {
  if (!datagram || !reply || length < sizeof(KRCS_CONFIG_IPC)) return 0;
  const auto* bytes = static_cast<const unsigned char*>(datagram);
  const uint16_t dataLength = WireU16(bytes + 4);
  // A reply is one whole datagram: a truncated one, or one with bytes
  // beyond what its header announces, is not a reply.
  if (length != sizeof(KRCS_CONFIG_IPC) + dataLength) return 0;
  reply->wType = WireU16(bytes);
  reply->wCode = WireU16(bytes + 2);
  reply->wLength = dataLength;
  reply->pData = reinterpret_cast<const char*>(bytes + sizeof(KRCS_CONFIG_IPC));
  return 1;
}

void ImsRcsConfigMonitor::handleIPCMessage(NetConnProfile* profile, DplnetNetAddr* addr, void* buffer,
                                           void* userData) {
  if (!userData) {
    LINK_LOG(ZU_LOG_ALERT, "ImsRcsConfigMonitor::handleIPCMessage | no monitor");
    return;
  }
  static_cast<ImsRcsConfigMonitor*>(userData)->handleMessage(profile, addr, buffer);
}

void ImsRcsConfigMonitor::handleMessage(NetConnProfile* profile, DplnetNetAddr* addr, void* buffer) {
  if (!buffer || !addr || !profile || profile != m_pConnProfile) {
    LINK_LOG(ZU_LOG_ALERT, "ImsRcsConfigMonitor::handleMessage | not for this link, ignored");
    return;
  }
  // The socket is connected to the configured peer, so only its datagrams
  // arrive here; what is not a whole reply has no effect at all.
  KRCS_CONFIG_IPC_REPLY reply;
  if (!DecodeReply(buffer, addr->uLength, &reply)) {
    LINK_LOG(ZU_LOG_ALERT, "ImsRcsConfigMonitor::handleMessage | datagram of %u bytes is not a reply, dropped",
             static_cast<unsigned>(addr->uLength));
    return;
  }
  StopTimer();
  RcsConfigStatus(static_cast<char*>(buffer));
}

void ImsRcsConfigMonitor::RcsConfigStatus(char*) {}

// ---------------------------------------------------------------------------
// IMSConfigMgrIPCHandler

void IMSConfigMgrIPCHandler::RcsConfigStatus(char* buffer) {
  if (!buffer) {
    LINK_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgrIPCHandler::processIPCMessage NULL buffer");
    return;
  }
  // Called after the decoder accepted the datagram, so the header's length
  // is what the buffer holds.
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
  KRCS_CONFIG_IPC_REPLY reply;
  if (!DecodeReply(buffer, static_cast<uint32_t>(sizeof(KRCS_CONFIG_IPC) + WireU16(bytes + 4)), &reply)) return;
  LINK_LOG(ZU_LOG_NORMAL, "<RcsConfigMgr> IMSConfigMgrIPCHandler type [%u] code [%u] length [%u]",
           static_cast<unsigned>(reply.wType), static_cast<unsigned>(reply.wCode),
           static_cast<unsigned>(reply.wLength));
  switch (reply.wType) {
    case KRCS_IPC_AUTOCONFIG_REQUEST_SENT:
      if (m_pIMSConfigMgr) m_pIMSConfigMgr->NotifyListener_RequestSent();
      break;
    case KRCS_IPC_AUTOCONFIG_SUCCESSRESPONSE_RECEIVED:
      ProcessSuccess(reply);
      break;
    case KRCS_IPC_AUTOCONFIG_FAILURE_RESPONSE_RECEIVED:
      ProcessFailure(reply);
      break;
    case KRCS_IPC_NVGROUP_DATA:
      ProcessNvData(reply);
      break;
    case KRCS_IPC_OMADAM_DATA:
      ProcessOmaDm(reply);
      break;
    default:
      LINK_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgrIPCHandler::processIPCMessage Un-handled IPC-Type [%d] ",
               static_cast<int>(reply.wType));
      break;
  }
}

char* IMSConfigMgrIPCHandler::CopyData(const KRCS_CONFIG_IPC_REPLY& reply) {
  auto* text = static_cast<char*>(__malloc(static_cast<size_t>(reply.wLength) + 1));
  if (!text) {
    LINK_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgrIPCHandler no memory for a document of %u bytes",
             static_cast<unsigned>(reply.wLength));
    return nullptr;
  }
  if (reply.wLength) memcpy(text, reply.pData, reply.wLength);
  text[reply.wLength] = '\0';
  return text;
}

void IMSConfigMgrIPCHandler::ProcessSuccess(const KRCS_CONFIG_IPC_REPLY& reply) {
  if (reply.wCode != 200 || reply.wLength == 0) {
    LINK_LOG(ZU_LOG_ALERT,
             "<RcsConfigMgr>IMSConfigMgrIPCHandler pResponseCode[%d] Data Lenght [%d] Invalid. Not processing this "
             "IPC Msg",
             static_cast<int>(reply.wCode), static_cast<int>(reply.wLength));
    return;
  }
  char* xml = CopyData(reply);
  if (!xml) return;
  UseConfigXML(xml, 0);
  __free(xml);
}

void IMSConfigMgrIPCHandler::ProcessFailure(const KRCS_CONFIG_IPC_REPLY& reply) {
  const uint16_t code = reply.wCode;
  if (code != 0 && (code < 300 || code > 699)) {
    LINK_LOG(ZU_LOG_ALERT, "<RcsConfigMgr>IMSConfigMgrIPCHandler failure code [%d] Invalid. Not processing this IPC Msg",
             static_cast<int>(code));
    return;
  }
  KRCS_CONFIG_FAILURE_MSG failure;
  memset(&failure, 0, sizeof failure);
  failure.iResponseCode = code;
  if (code == 403)
    CopyBounded(failure.arrText, "FORBIDDEN");
  else if (reply.wLength != 0)
    CopyBounded(failure.arrText, "Using Stored Config in EFS");
  else
    CopyBounded(failure.arrText, "No Stored Config in EFS");

  // A refused device loses its configuration and registration first.
  if (code == 403) TriggerDeRegistrationClearConfig();
  if (char* xml = CopyData(reply)) {
    UseConfigXML(xml, 1);
    __free(xml);
  }
  if (m_pIMSConfigMgr) m_pIMSConfigMgr->NotifyListener_FailureResponseRecd(&failure);
}

void IMSConfigMgrIPCHandler::ProcessNvData(const KRCS_CONFIG_IPC_REPLY& reply) {
  if (reply.wCode == 0 || reply.wLength == 0 || reply.wLength > kMaxGroupRecord) return;
  if (reply.wCode == kGroupNoFeatureTag) {
    LINK_LOG(ZU_LOG_NORMAL, "IMSConfigMgr::ProcessNvDataIPCMsg:: Feature tag is not required for Presence serivce");
    return;
  }
  LINK_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgrIPCHandler::ProcessNvDataIPCMsg Unhandled type %d of Length",
           static_cast<int>(reply.wCode));
}

void IMSConfigMgrIPCHandler::ProcessOmaDm(const KRCS_CONFIG_IPC_REPLY& reply) {
  if (reply.wLength == 0) {
    LINK_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgrIPCHandler OMA-DM document empty, dropped");
    return;
  }
  IMSConfigMgrApi* store = m_pIMSConfigMgr ? m_pIMSConfigMgr->GetAutoConfigStore() : nullptr;
  if (!store) return;
  if (char* xml = CopyData(reply)) {
    store->CacheWAPProvXMLData(xml);
    __free(xml);
  }
}

void IMSConfigMgrIPCHandler::DelayedRegistration() {
  if (m_pIMSConfigMgr->Device())
    m_pIMSConfigMgr->RcsConfig_DelayInitialRegisteration();
  else
    LINK_LOG(ZU_LOG_ALERT, "<RCS ALERT> Failed to Create IMSDevice Singleton object");
}

void IMSConfigMgrIPCHandler::UseConfigXML(char* xml, int storedConfig) {
  if (!xml) return;
  if (!m_pIMSConfigMgr) {
    LINK_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgrIPCHandler::UseConfigXML | m_pIMSConfigMgr NULL ");
    return;
  }
  IMSConfigMgrApi* store = m_pIMSConfigMgr->GetAutoConfigStore();
  if (!store) return;

  const int32_t previousVersion = store->Config_GetVERSSettings()->version;
  // A refused document leaves the store as it was; the rules below then
  // run on the old contents.
  store->CacheWAPProvXMLData(xml);
  const RCS_MSG_CONFIG* msg = storedConfig == 0 ? store->Config_GetMSGSettings() : nullptr;
  const bool hasMessage = msg && msg->message && msg->message[0] != '\0';

  m_pIMSConfigMgr->RcsConfig_FillConfigVersionData();
  const int32_t version = m_pIMSConfigMgr->GetConfigVersion();
  const int32_t validity = m_pIMSConfigMgr->GetConfigValidity();

  KRCS_CONFIG_SUCCESS_MSG success;
  memset(&success, 0, sizeof success);
  success.iValidity = validity;
  __itoaL(version, success.arrVersion, 10, kVersionTextSize);

  auto fillMessage = [&success, msg]() {
    CopyBounded(success.arrTitle, msg->title);
    CopyBounded(success.arrMessage, msg->message);
    success.bAcceptBtn = Button(msg->Accept_btn);
    success.bRejectBtn = Button(msg->Reject_btn);
  };

  if (version <= 0 || validity <= 0) {
    LINK_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgrIPCHandler::UseConfigXML | RCS disabled version %d validity %d",
             version, validity);
    if (version < 0) CopyBounded(success.arrVersion, "-1");
    if (hasMessage) {
      fillMessage();
    } else {
      CopyBounded(success.arrTitle, "RCS-e is disabled");
      CopyBounded(success.arrMessage, "disabling RCS-e configuration");
    }
    m_pIMSConfigMgr->NotifyListener_SuccessResponseRecd(&success);
    TriggerDeRegistrationClearConfig();
    return;
  }
  if (version == previousVersion) {
    LINK_LOG(ZU_LOG_NORMAL, "<RcsConfigMgr> IMSConfigMgrIPCHandler::UseConfigXML | Same version as Previous Config %d",
             version);
    return;
  }
  if (store->Config_GetCharListSize() == 1) return;

  m_pIMSConfigMgr->RcsConfig_FillConfigData();
  if (hasMessage) {
    fillMessage();
    m_pIMSConfigMgr->NotifyListener_SuccessResponseRecd(&success);
    // With a button the registration waits for the user's answer.
    if (success.bAcceptBtn == 0 && success.bRejectBtn == 0) DelayedRegistration();
    return;
  }
  if (storedConfig == 0) m_pIMSConfigMgr->NotifyListener_NoUserMsgInConfig();
  DelayedRegistration();
}

void IMSConfigMgrIPCHandler::TriggerDeRegistrationClearConfig() {
  if (!m_pIMSConfigMgr) {
    LINK_LOG(ZU_LOG_ALERT, "<RcsConfigMgr> IMSConfigMgrIPCHandler::TriggerDeRegistrationClearConfig no manager");
    return;
  }
  IMSConfigMgrApi* store = m_pIMSConfigMgr->GetAutoConfigStore();
  if (!store) return;
  store->ClearCachedConfigData();
  m_pIMSConfigMgr->RcsConfig_FillConfigData();
  if (IMSDeviceIf* device = m_pIMSConfigMgr->Device())
    device->IMSDevTriggerDeRegistration();
  else
    LINK_LOG(ZU_LOG_ALERT, "<RCS ALERT> Trying to IMSDevTriggerDeRegistration Failed to Create IMSDevice Singleton object");
}
