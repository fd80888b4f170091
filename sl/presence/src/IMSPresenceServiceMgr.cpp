/*
 * Sends a device's presence state with SIP PUBLISH, keeps it alive with timed refreshes, removes
 * it again, and answers NOTIFY requests. SvcMgrInit has to run first, since it creates the refresh
 * timer and registers this object for incoming requests. A publish opens the single shared publish
 * service, sets headers, sends, and counts the request as outstanding; the answer comes back
 * through notifyResponse, which updates that count, arms the refresh from the granted expiry and
 * passes a translated result to the enabler. Code that drops the service also clears the count and
 * the refresh flag.
 */
#include "IMSPresenceServiceMgr.h"

#include <string.h>

#include <string>

#include "IMSConfigMgr.h"
#include "IMSMemTrack.h"
#include "MafTimer.h"
#include "PublishService.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "vanplat.h"

#define PRES_SVC_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS_CORE, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kPidfType = "application/pidf+xml";

std::string Decimal(unsigned long long v) { return std::to_string(v); }

// The five XML special characters as entities, so an identity or a status
// text cannot change the document's structure.
void AppendEscaped(std::string& out, const char* text) {
  // A null text is read as empty, so a missing identity or status yields an empty field.
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *p; break;
    }
  }
}

// The caller owns the copy and releases it with __free; null means the allocation failed.
char* HeapCopy(const std::string& s) {
  auto* out = static_cast<char*>(__malloc(s.size() + 1));
  if (!out) return nullptr;
  memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

// The set-up string carries the password: wipe what held it.
void Wipe(std::string& s) {
  // Writing through a volatile pointer keeps the compiler from dropping stores to a buffer that is
  // about to be discarded.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = '\0';
  s.clear();
}

}  // namespace

// The account settings are copied once here, so a later change in the config manager does not
// reach this object. The config pointer is kept as well, for the operation mode and the
// User-Agent.
IMSPresenceServiceMgr::IMSPresenceServiceMgr(IMSPresenceSipResponseHandler* enabler, RequestProcessor* processor,
                                             IMSConfigMgr* config)
    : m_pRequestProcessor(processor), m_pEnabler(enabler), m_pConfigMgr(config) {
  if (config) m_stAppConfigParams = config->m_stAppConfigParams;
}

// SvcMgrDeInit comes first because it still stops the timer and may still report a waiting PUBLISH
// to the enabler. The timer is stopped before it is deleted because its callback holds a raw
// pointer to this object.
IMSPresenceServiceMgr::~IMSPresenceServiceMgr() {
  SvcMgrDeInit();
  m_pConfigMgr = nullptr;
  if (m_pRefreshTimer) {
    m_pRefreshTimer->StopTimer();
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pRefreshTimer);
    m_pRefreshTimer = nullptr;
  }
  volatile char* pw = m_stAppConfigParams.m_arrSipUserPassword;
  for (size_t i = 0; i < sizeof m_stAppConfigParams.m_arrSipUserPassword; ++i) pw[i] = '\0';
}

int IMSPresenceServiceMgr::SvcMgrInit() {
  m_pSingoConfig = SingoConfig::GetInstance();
  if (!m_pSingoConfig) {
    PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - no SIP identity object");
    return 0;
  }
  // SvcMgrDeInit clears the processor, so initialising again after it ends here with 0.
  if (!m_pRequestProcessor) {
    PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - no request processor");
    return 0;
  }
  m_pRequestProcessor->SetRequestListener(this);
  // The mode decides header details later on: Pelmar drops Privacy from a simple publish, Norvane
  // drops Expires from rich publishes and refreshes, and Norvane and Znt add a User-Agent.
  unsigned mode = m_pConfigMgr ? m_pConfigMgr->GetOperationMode() : 0;
  m_bPelmar = mode == eIMS_OPRT_MODE_PELMAR;
  m_bNorvane = mode == eIMS_OPRT_MODE_NORVANE;
  m_bZnt = mode == eIMS_OPRT_MODE_ZNT;
  // A repeated call keeps the timer it already has.
  if (!m_pRefreshTimer) {
    m_pRefreshTimer = IMS_NEW(TYMEMLOG_CAT_CORE, MafTimer, 0, 0u);
    if (!m_pRefreshTimer) {
      PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - no memory for the refresh timer");
      return 0;
    }
    m_pRefreshTimer->SetMafTimerCallBackData(&RefreshTimerExpired, this);
  }
  return 1;
}

const char* IMSPresenceServiceMgr::PublicUserId() const { return m_stAppConfigParams.m_arrSipPublicUserId; }

char* IMSPresenceServiceMgr::constructReqUri(const char* first, const char* target) const {
  if (!first || !target || !*first || !*target) return nullptr;
  const char* domain = m_stAppConfigParams.m_arrSipHomeDomain;
  const char* password = m_stAppConfigParams.m_arrSipUserPassword;
  if (m_pSingoConfig) {
    if (!*domain) domain = m_pSingoConfig->GetDomainName();
    if (!*password) password = m_pSingoConfig->GetUserPassword();
  }
  if (!domain || !*domain) return nullptr;
  std::string s = std::string(first) + "?sip:" + domain + "?" + (password ? password : "") + "?" + target;
  char* out = HeapCopy(s);
  Wipe(s);
  return out;
}

// Overwrites the text up to its terminator before freeing it. Null is accepted, which OpenPublish
// relies on when no set-up string could be built.
void IMSPresenceServiceMgr::FreeSetupString(char* text) {
  if (!text) return;
  volatile char* p = text;
  while (*p) *p++ = '\0';
  __free(text);
}

int IMSPresenceServiceMgr::getNewPort() {
  int base = m_pSingoConfig ? m_pSingoConfig->GetSipPort() : 5060;
  // Ports rotate through a window above the SIP port: the first call, where the last port is 0,
  // gives base + kPortOffsetFirst, each further call gives one more, and after base +
  // kPortOffsetLast it starts over. The base is read again on each call, so a last port outside a
  // changed window also restarts at the first offset.
  if (m_iLastPort == 0 || m_iLastPort >= base + static_cast<int>(kPortOffsetLast) ||
      m_iLastPort < base + static_cast<int>(kPortOffsetFirst))
    m_iLastPort = base + static_cast<int>(kPortOffsetFirst);
  else
    ++m_iLastPort;
  return m_iLastPort;
}

// Reads a delta-seconds header value, or gives -1 when it is absent or malformed. " 3600;x=1"
// yields 3600, while "12a" and "" yield -1.
long long IMSPresenceServiceMgr::ParseSeconds(const char* value) {
  if (!value) return -1;
  while (*value == ' ' || *value == '\t') ++value;
  if (*value < '0' || *value > '9') return -1;
  unsigned long long v = 0;
  for (; *value >= '0' && *value <= '9'; ++value) {
    // Once the value has passed the cap further digits are consumed but not added, so an overlong
    // number is clamped at the end instead of wrapping round to a small one.
    if (v <= kMaxSeconds) v = v * 10 + static_cast<unsigned>(*value - '0');
  }
  while (*value == ' ' || *value == '\t') ++value;
  // A value with anything after its digits (other than parameters) is not
  // a delta-seconds value.
  if (*value != '\0' && *value != ';') return -1;
  return static_cast<long long>(v > kMaxSeconds ? kMaxSeconds : v);
}

// The entity appears twice, as the presence attribute and as the contact, and is escaped in both
// places. The caller frees the result with __free; null means no memory.
char* IMSPresenceServiceMgr::BuildSimplePidf(const char* entity, const char* status) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  body += "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" entity =\"";
  AppendEscaped(body, entity);
  body += "\"><tuple id=\"a0\"><status><basic>";
  AppendEscaped(body, status);
  body += "</basic></status> <op:service-description><op:service-id>"
          "org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcse.dp</op:service-id><op:version>1.0</op:version>"
          "<op:description>VoLTE Capabilities Discovery </op:description></op:service-description> <contact>";
  AppendEscaped(body, entity);
  body += "</contact></tuple></presence>\r\n";
  return HeapCopy(body);
}

// The service is created on first use and reused by later publishes until it is closed or the
// manager shuts down.
bool IMSPresenceServiceMgr::EnsurePublishService() {
  if (m_pPublishService) return true;
  if (!m_pRequestProcessor) return false;
  m_pPublishService = IMS_NEW(TYMEMLOG_CAT_CORE, PublishService, m_pRequestProcessor);
  if (!m_pPublishService) PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - Failed to create Publish Object");
  return m_pPublishService != nullptr;
}

// Drops the publication without telling the enabler, unlike SvcMgrDeInit. Resetting the count and
// the flag matters because the next service would otherwise inherit waits for answers that belong
// to this one.
void IMSPresenceServiceMgr::DeletePublishService() {
  StopRefresh();
  m_uOutstanding = 0;
  m_bRefreshOutstanding = false;
  if (!m_pPublishService) return;
  m_pPublishService->Close();
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, m_pPublishService);
  m_pPublishService = nullptr;
}

// Needs an existing service, so callers run EnsurePublishService first. Headers are set only after
// this succeeds, and the request leaves later in SendPublish.
bool IMSPresenceServiceMgr::OpenPublish(const char* first, const char* target) {
  char* setup = constructReqUri(first, target);
  // A set-up string that could not be built counts as a failed open, so both cases share one error
  // path.
  int opened = setup ? m_pPublishService->Open(setup) : 1;
  FreeSetupString(setup);
  if (opened != 0) {
    PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - Failed to create Publish Object");
    return false;
  }
  m_pPublishService->SetLocalPort(static_cast<uint16_t>(getNewPort()));
  int rc = m_pPublishService->PublishEx();
  if (rc == 1 || rc == 2) {
    PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - PublishEx failed with error %d", rc);
    return false;
  }
  return true;
}

void IMSPresenceServiceMgr::AddUserAgent() { AddUserAgentTo(m_pPublishService); }

// Does nothing unless the mode is Norvane or Znt and a non-empty agent is configured.
void IMSPresenceServiceMgr::AddUserAgentTo(CommonComponentsBase* component) {
  if (!(m_bNorvane || m_bZnt) || !m_pConfigMgr || !component) return;
  const char* agent = m_pConfigMgr->m_stPresenceSettings.szUserAgent;
  if (agent[0]) component->SetHeader("User-Agent", agent);
}

// Returns 1 once the PUBLISH is handed over and 0 on any earlier failure. The result from the
// network arrives later through notifyResponse under requestId.
int IMSPresenceServiceMgr::SvcMgrSimplePublish(const char* status, const char* etag, int expires,
                                               unsigned int requestId) {
  if (!status) {
    PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - SvcMgrSimplePublish Bad Param");
    return 0;
  }
  char text[kMaxSimpleStatus + 1];
  // The two standard values are matched in any case and written in lower case, so "OPEN" becomes
  // "open". Other text is passed on, limited to the buffer.
  if (__stricmp(status, "open") == 0)
    __strlcpy(text, "open", sizeof text);
  else if (__stricmp(status, "closed") == 0)
    __strlcpy(text, "closed", sizeof text);
  else
    __strlncpy(text, status, sizeof text, kMaxSimpleStatus);
  if (!EnsurePublishService()) return 0;
  // The timer for the earlier publication must not fire while this one is being set up. If a later
  // step fails it stays stopped.
  StopRefresh();
  if (!OpenPublish(PublicUserId(), PublicUserId())) return 0;
  SetPublishHeaders(expires < 0 ? 0u : static_cast<unsigned>(expires), etag);
  if (m_bPelmar) m_pPublishService->RemoveHeader("Privacy");
  char* body = BuildSimplePidf(PublicUserId(), text);
  if (!body) return 0;
  int sent = SendPublish(body, requestId);
  __free(body);
  return sent;
}

void IMSPresenceServiceMgr::SetPublishHeaders(unsigned expires, const char* etag) {
  m_pPublishService->SetHeader("Event", "presence");
  m_pPublishService->SetHeader("Expires", Decimal(expires).c_str());
  if (etag && *etag) {
    // The service object is reused between publishes, so an earlier tag is taken out before the
    // new one is added.
    m_pPublishService->RemoveHeader("SIP-If-Match");
    m_pPublishService->AddHeader("SIP-If-Match", etag);
  }
  m_pPublishService->SetResponseListener(this);
}

int IMSPresenceServiceMgr::SendPublish(const char* body, unsigned int requestId) {
  int rc = m_pPublishService->PublishExSend(kPidfType, body, Decimal(strlen(body)).c_str());
  if (rc == 1 || rc == 2) {
    PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - PublishExSend failed with error %d", rc);
    return 0;
  }
  // The id and the count change only after the send was accepted, so a failed send leaves the id
  // of the previous request in place.
  m_dwPublishReqId = requestId;
  ++m_uOutstanding;
  return 1;
}

int IMSPresenceServiceMgr::SvcMgrRichPublish(const char* document, const char* etag, unsigned int expires,
                                             unsigned int requestId) {
  if (!EnsurePublishService()) return 0;
  StopRefresh();
  const char* identity = PublicUserId();
  const char* first = strncmp(identity, "sip:", 4) == 0 ? identity + 4 : identity;
  if (!OpenPublish(first, identity)) return 0;
  SetPublishHeaders(expires, etag);
  m_pPublishService->RemoveHeader("Privacy");
  // This has to follow SetPublishHeaders, which has just added the Expires header.
  if (m_bNorvane) m_pPublishService->RemoveHeader("Expires");
  AddUserAgent();
  return SendPublish(document ? document : "", requestId);
}

// Works on whichever publication is current; publishRequestId is only logged. Both stored ids
// change before any check, so they are updated even when the call returns 0, and a late PUBLISH
// answer is then reported with id 0.
int IMSPresenceServiceMgr::SvcMgrUnPublishUsingRequestID(unsigned int publishRequestId,
                                                         unsigned int unpublishRequestId) {
  PRES_SVC_LOG(ZU_LOG_NORMAL, "<PRESENCE> SvcMgr - unpublish of request [%u] (last sent [%u])", publishRequestId,
               m_dwPublishReqId);
  m_dwUnpublishReqId = unpublishRequestId;
  m_dwPublishReqId = 0;
  if (!m_pPublishService) return 0;
  StopRefresh();
  int rc = m_pPublishService->UnPublishEx();
  if (rc == 1 || rc == 2) {
    PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - UnPublishEx failed with error %d", rc);
    return 0;
  }
  m_pPublishService->SetHeader("Event", "presence");
  m_pPublishService->SetResponseListener(this);
  AddUserAgent();
  rc = m_pPublishService->UnPublishExSend();
  if (rc == 1 || rc == 2) {
    PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - UnPublishExSend failed with error %d", rc);
    return 0;
  }
  // The un-PUBLISH answers the publication: an initial PUBLISH still
  // unanswered is no longer waited for.
  m_uOutstanding = 0;
  return 1;
}

// The reason is only logged and may be null. Closing when nothing is published is harmless and
// also returns 1.
int IMSPresenceServiceMgr::SvcMgrClosePublishService(const char* reason) {
  PRES_SVC_LOG(ZU_LOG_NORMAL, "<PRESENCE> SvcMgr - close the publication [%s]", reason ? reason : "");
  DeletePublishService();
  return 1;
}

// The two calls signal success differently: InitResponse with 0, ZuSendMessage with 1. The handler
// is not closed here; that stays with the caller.
int IMSPresenceServiceMgr::SvcMgrSendNotifyResponse(RequestHandler* handler, unsigned short code) {
  if (!handler || handler->InitResponse(code) != 0) return 0;
  if (handler->ZuSendMessage() != 1) {
    PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - the NOTIFY answer %u was not sent", code);
    return 0;
  }
  return 1;
}


void IMSPresenceServiceMgr::SvcMgrDeInit() {
  StopRefresh();
  if (m_pPublishService) {
    // Only a PUBLISH still waiting is reported, and with status 0: the
    // transaction's status is that of an earlier answer, or none.
    unsigned int id = m_dwPublishReqId;
    bool waiting = m_uOutstanding != 0;
    PublishService* service = m_pPublishService;
    // The member is cleared before Close and the report, so anything that calls back in meanwhile
    // finds no current publication. The id and the waiting state were saved above because the
    // report is sent last.
    m_pPublishService = nullptr;
    m_uOutstanding = 0;
    m_bRefreshOutstanding = false;
    service->Close();
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, service);
    if (waiting && m_pEnabler) m_pEnabler->imspSipResponseHandler(nullptr, eENABLER_PUBLISH_FAILURE, 0, nullptr, id);
  }
  m_pSingoConfig = nullptr;
  SvcMgrCleanSubscriberList();
  // The listener is removed only if it is still this object, so one registered since by someone
  // else stays in place.
  if (m_pRequestProcessor && m_pRequestProcessor->GetRequestListener() == this)
    m_pRequestProcessor->SetRequestListener(nullptr);
  m_pRequestProcessor = nullptr;
}

// ---------------------------------------------------------------------------
// The refresh

bool IMSPresenceServiceMgr::IsRefreshArmed() const { return m_pRefreshTimer && m_pRefreshTimer->IsRunning(); }

// A delay of 0 means that no refresh is planned.
void IMSPresenceServiceMgr::StopRefresh() {
  if (m_pRefreshTimer) m_pRefreshTimer->StopTimer();
  m_ullRefreshDelayMs = 0;
}

// Plans the refresh from the expiry the server granted, not the one requested. Nothing is armed
// for a missing, malformed or zero value, or while another answer is still due, since that answer
// can arm it instead.
void IMSPresenceServiceMgr::ArmRefresh(CommonComponentsBase* message) {
  long long granted = ParseSeconds(message ? message->GetHeaderValue("Expires") : nullptr);
  if (granted <= 0 || m_uOutstanding != 0 || m_bRefreshOutstanding || !m_pRefreshTimer) return;
  unsigned long long e = static_cast<unsigned long long>(granted);
  // The refresh goes out ahead of expiry by half the granted time, capped at
  // kMaxRefreshLeadSeconds. A grant of 1 second gives a lead of 0 and a delay of 1000 ms, so the
  // delay is never zero and never less than half the grant.
  unsigned long long lead = e / 2 < kMaxRefreshLeadSeconds ? e / 2 : kMaxRefreshLeadSeconds;
  m_ullRefreshDelayMs = (e - lead) * 1000ull;
  if (m_pRefreshTimer->StartTimer(static_cast<unsigned>(m_ullRefreshDelayMs)) != 0) {
    PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - the refresh timer did not start");
    m_ullRefreshDelayMs = 0;
  }
}

// The self pointer is the object that SvcMgrInit handed to the timer.
void IMSPresenceServiceMgr::RefreshTimerExpired(int, unsigned, void* self) {
  if (self) static_cast<IMSPresenceServiceMgr*>(self)->SendRefresh();
}

void IMSPresenceServiceMgr::SendRefresh() {
  m_ullRefreshDelayMs = 0;
  // With a PUBLISH still unanswered the refresh is skipped, because that PUBLISH's success arms
  // the timer anew.
  if (!m_pPublishService || m_uOutstanding != 0) return;
  int rc = m_pPublishService->RefreshEx();
  if (rc == 0) {
    // A Norvane publication never names its expiry.
    if (m_bNorvane) m_pPublishService->RemoveHeader("Expires");
    m_pPublishService->SetResponseListener(this);
    AddUserAgent();
    rc = m_pPublishService->RefreshExSend();
  }
  if (rc != 0) {
    PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - the refresh was not sent (%d)", rc);
    // The enabler hears it as a refresh that failed.
    if (m_pEnabler) m_pEnabler->imspSipResponseHandler(m_pPublishService, eENABLER_REPUBLISH_FAILURE, 0, nullptr, 0);
    // The flag stays clear and no timer is started here, so another refresh depends on a new
    // publish or a late success answer.
    return;
  }
  m_bRefreshOutstanding = true;
}

// ---------------------------------------------------------------------------
// Answers

void IMSPresenceServiceMgr::notifyResponse(CommonComponentsBase* message, zuErrorCodes code) {
  // Entry point for answers: the counters are brought up to date first, then the refresh is armed,
  // then the enabler is told. A failed Receive is only logged, and the status is still read.
  if (!message) return;
  if (message->Receive() != 0) PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - Receive failed");
  auto status = static_cast<unsigned short>(message->GetStatusCode(0));
  unsigned int requestId = 0;
  // An answer from any other component is still delivered, but must not touch the counters or the
  // timer of the current publication.
  bool isPublication = message == m_pPublishService;
  switch (code) {
    case CC_PUBLISH_SUCCESS:
    case CC_PUBLISH_FAILURE:
    case CC_PUBLISH_TRANSPORT_FAILURE:
    case CC_PUBLISH_TIMEOUT:
      // The check for zero keeps the unsigned count from wrapping when an un-PUBLISH has already
      // reset it.
      if (isPublication && m_uOutstanding) --m_uOutstanding;
      // A timeout is reported with request id 0.
      if (code != CC_PUBLISH_TIMEOUT) requestId = m_dwPublishReqId;
      break;
    case CC_REPUBLISH_SUCCESS:
    case CC_REPUBLISH_FAILURE:
      if (isPublication) m_bRefreshOutstanding = false;
      break;
    case CC_UNPUBLISH_SUCCESS:
    case CC_UNPUBLISH_FAILURE:
      requestId = m_dwUnpublishReqId;
      break;
    case CC_SUBSCRIBE_SUCCESS:
    case CC_SUBSCRIBE_FAILURE:
    case CC_UNSUBSCRIBE_SUCCESS:
    case CC_UNSUBSCRIBE_FAILURE:
      // Subscription answers take their own path and skip the refresh and delivery steps below.
      HandleSubscribeAnswer(message, code, status);
      return;
    default:
      break;
  }
  // Arming comes before delivery so that an enabler which closes or republishes during the
  // callback also stops this timer.
  if (isPublication && (code == CC_PUBLISH_SUCCESS || code == CC_REPUBLISH_SUCCESS)) ArmRefresh(message);
  // The enabler may destroy this object while it is being told. The weak pointer is a local, so it
  // can still be checked afterwards without touching a member.
  std::weak_ptr<int> life = m_life;
  PublishService* service = m_pPublishService;
  Deliver(message, code, status, requestId);
  if (life.expired()) return;
  // The removal ends the transaction, unless the enabler already closed it
  // (or made another) while it was told.
  if ((code == CC_UNPUBLISH_SUCCESS || code == CC_UNPUBLISH_FAILURE) && isPublication &&
      m_pPublishService == service)
    DeletePublishService();
}

// Translates a stack code into the enabler's kind; codes not listed are dropped silently. Only
// failures and the timeout carry a reason text.
void IMSPresenceServiceMgr::Deliver(CommonComponentsBase* message, zuErrorCodes code, unsigned short status,
                                    unsigned int requestId) {
  ENABLER_SIP_MSG_RESPONSE_CODE kind;
  bool withReason = true;
  switch (code) {
    case CC_PUBLISH_SUCCESS: kind = eENABLER_PUBLISH_SUCCESS; withReason = false; break;
    case CC_PUBLISH_FAILURE:
    case CC_PUBLISH_TRANSPORT_FAILURE: kind = eENABLER_PUBLISH_FAILURE; break;
    case CC_REPUBLISH_SUCCESS: kind = eENABLER_REPUBLISH_SUCCESS; withReason = false; break;
    case CC_REPUBLISH_FAILURE: kind = eENABLER_REPUBLISH_FAILURE; break;
    case CC_UNPUBLISH_SUCCESS: kind = eENABLER_UNPUBLISH_SUCCESS; withReason = false; break;
    case CC_UNPUBLISH_FAILURE: kind = eENABLER_UNPUBLISH_FAILURE; break;
    case CC_SUBSCRIBE_SUCCESS: kind = eENABLER_SUBSCRIBE_SUCCESS; withReason = false; break;
    case CC_SUBSCRIBE_FAILURE: kind = eENABLER_SUBSCRIBE_FAILURE; break;
    case CC_UNSUBSCRIBE_SUCCESS: kind = eENABLER_UNSUBSCRIBE_SUCCESS; withReason = false; break;
    case CC_UNSUBSCRIBE_FAILURE: kind = eENABLER_UNSUBSCRIBE_FAILURE; break;
    case CC_PUBLISH_TIMEOUT: kind = eENABLER_INTERNAL_TIMEOUT; break;
    default:
      return;
  }
  if (!m_pEnabler) {
    PRES_SVC_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - Response Listener is NULL");
    return;
  }
  char* reason = nullptr;
  if (withReason) {
    const char* phrase = message->GetReasonPhrase();
    // The phrase is copied because it is changed in place. Upper case lets the failure rules
    // search for fixed texts such as "USER NOT REGISTERED" whatever case the server used.
    if (phrase && (reason = __strdup(phrase)) != nullptr) zuDplStrToUpper(reason);
  }
  m_pEnabler->imspSipResponseHandler(message, kind, status, reason, requestId);
  // The reason lives only for the duration of the callback. Nothing but this local is used after
  // it, as the object may be gone.
  __free(reason);
}

void IMSPresenceServiceMgr::notifyRequest(RequestHandler* handler, zuErrorCodes code) {
  if (!handler || code != CC_HANDLE_NOTIFY) return;
  HandleNotify(handler);
}
