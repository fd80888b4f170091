#include "RcsCdSession.h"

#include <string.h>

#include "IMSCdUtil.h"
#include "IMSConfigMgr.h"
#include "IMSDeviceIf.h"
#include "IMSEvent.h"
#include "IMSHandleInxListMgr.h"
#include "IMSMemTrack.h"
#include "OptionService.h"
#include "RegisterServiceMonitor.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "vanplat.h"

#define CD_SESSION_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// The registration mode the configuration manager keeps, once it keeps one;
// until then the configured private identity serves (modes 0 and 1).
template <typename Config>
int RegistrationModeOf(Config* cfg) {
  if constexpr (requires { cfg->m_eRegMode; })
    return cfg ? static_cast<int>(cfg->m_eRegMode) : 0;
  else
    return 0;
}

// A new heap text of a, b and c; NULL without memory.
char* Concat(const char* a, const char* b, const char* c = "") {
  size_t n = strlen(a) + strlen(b) + strlen(c) + 1;
  auto* out = static_cast<char*>(__malloc(n));
  if (!out) return nullptr;
  __strlcpy(out, a, n);
  __strlcat(out, b, n);
  __strlcat(out, c, n);
  return out;
}

// The set-up string holds the password: wipe it before it is freed.
void WipeAndFree(char* text) {
  if (!text) return;
  volatile char* p = text;
  while (*p) *p++ = '\0';
  __free(text);
}

}  // namespace

RcsCdSession::RcsCdSession() = default;

RcsCdSession::~RcsCdSession() {
  if (m_pOptionService) {
    m_pOptionService->Close();
    IMS_TrackDelete(TYMEMLOG_CAT_CD, m_pOptionService);
    m_pOptionService = nullptr;
  }
  __free(m_pRemoteUri);
  m_pRemoteUri = nullptr;
  IMSCdUtil::CdUtil_FreeCdInfo(m_pCdInfo);
  m_pCdInfo = nullptr;
}

int RcsCdSession::SessionInit(RequestProcessor* processor, IMSConfigMgrIf* config, IMSHandleInxListMgr* table,
                              RcsCdSessionListener* listener, void* userData) {
  if (!processor || !config || !table || !listener) {
    CD_SESSION_LOG(ZU_LOG_ALERT, "<RcsCDSession> SessionInit: missing argument");
    return 0;
  }
  m_pSingoConfig = SingoConfig::GetInstance();
  if (!m_pSingoConfig || m_pSingoConfig->Init() != 1) {
    CD_SESSION_LOG(ZU_LOG_ALERT, "<RcsCDSession> SessionInit: no SIP identity");
    return 0;
  }
  m_pRequestProcessor = processor;
  m_pConfigMgr = config;
  m_pSessionTable = table;
  m_pListener = listener;
  m_pUserData = userData;
  // A transaction runs only while the table holds it: its deletion event
  // must find it there, or it would never be deleted.
  m_pHandle = listener->CdSessionCreated(this);
  if (!m_pHandle) {
    CD_SESSION_LOG(ZU_LOG_ALERT, "<RcsCDSession> SessionInit: session table full");
    return 0;
  }
  return 1;
}

char* RcsCdSession::BuildSetupString(const char* uri) const {
  auto* cfg = dynamic_cast<IMSConfigMgr*>(m_pConfigMgr);
  const ZuStructAppConfigParams* id = cfg ? &cfg->m_stAppConfigParams : nullptr;
  const char* user = nullptr;
  switch (RegistrationModeOf(cfg)) {
    case 0:
    case 1:
      user = id && id->m_arrSipPrivateUserId[0] ? id->m_arrSipPrivateUserId : m_pSingoConfig->GetPrivateUserId();
      break;
    case 2:
    case 3:
      user = m_pRequestProcessor->GetSipPrivateUserId();
      break;
    default:
      break;
  }
  if (!user || !*user) {
    CD_SESSION_LOG(ZU_LOG_ALERT, "<RcsCDSession> no identity for the request");
    return nullptr;
  }
  const char* domain = id && id->m_arrSipHomeDomain[0] ? id->m_arrSipHomeDomain : m_pSingoConfig->GetDomainName();
  const char* password =
      id && id->m_arrSipUserPassword[0] ? id->m_arrSipUserPassword : m_pSingoConfig->GetUserPassword();
  if (!domain) domain = "";
  if (!password) password = "";
  size_t n = 4 + strlen(user) + 5 + strlen(domain) + 1 + strlen(password) + 1 + strlen(uri) + 1;
  auto* out = static_cast<char*>(__malloc(n));
  if (!out) return nullptr;
  __strlcpy(out, "sip:", n);
  __strlcat(out, user, n);
  __strlcat(out, "?sip:", n);
  __strlcat(out, domain, n);
  __strlcat(out, "?", n);
  __strlcat(out, password, n);
  __strlcat(out, "?", n);
  __strlcat(out, uri, n);
  return out;
}

int RcsCdSession::SessionFetchCapability(const char* capabilities, const char* uri, KRCSCDINFO**,
                                         OptionMsgInfo* body) {
  if (!m_pRequestProcessor || !m_pConfigMgr || !uri) return 0;
  char* copy = __strdup(uri);
  if (!copy) return 0;
  __free(m_pRemoteUri);
  m_pRemoteUri = copy;
  if (m_pOptionService) {
    m_pOptionService->Close();
    IMS_TrackDelete(TYMEMLOG_CAT_CD, m_pOptionService);
  }
  m_pOptionService = IMS_NEW(TYMEMLOG_CAT_CD, OptionService, m_pRequestProcessor);
  if (!m_pOptionService) return 0;

  char* setup = BuildSetupString(uri);
  int opened = setup ? m_pOptionService->Open(setup) : 1;
  WipeAndFree(setup);
  if (opened != 0) {
    CD_SESSION_LOG(ZU_LOG_ALERT, "<RcsCDSession> Opening the OPTION service failed");
    IMS_TrackDelete(TYMEMLOG_CAT_CD, m_pOptionService);
    m_pOptionService = nullptr;
    return 0;
  }
  m_pOptionService->SetLocalPort(static_cast<uint16_t>(m_pSingoConfig->GetSipPort() + 10));
  m_pOptionService->SetResponseListener(this);
  if (m_pOptionService->OptionEx() != 0) {
    CD_SESSION_LOG(ZU_LOG_ALERT, "<RcsCDSession> OptionEx failed");
    return 0;
  }

  OptionService* o = m_pOptionService;
  const char* ppi = m_pRequestProcessor->GetSipPublicUserId();
  if (ppi && *ppi) o->SetHeader("P-Preferred-Identity", ppi);
  o->SetHeader("Accept-Encoding", "*");
  o->SetHeader("Accept-Language", "en-US");
  if (capabilities) {
    const bool any = *capabilities != '\0';
    if (any) o->SetHeader("Accept", "application/sdp");
    char* accept = any ? Concat("*;", capabilities, ";explicit") : Concat("*;explicit", "");
    if (accept) o->SetHeader("Accept-Contact", accept);
    __free(accept);
    // Without own capabilities the Contact stays as the framework made it:
    // an empty ";" parameter is not valid SIP.
    const char* contact = o->GetHeaderValue("Contact");
    if (any && contact && *contact) {
      char* extended = Concat(contact, ";", capabilities);
      if (extended) o->SetHeader("Contact", extended);
      __free(extended);
    }
  }
  o->SetHeader("User-Agent", "1.0");
  if (body && body->pBody && body->pContentType) {
    o->SetBody(body->pBody);
    o->SetHeader("Content-Type", body->pContentType);
  }
  if (o->OptionExSend() != 0) {
    CD_SESSION_LOG(ZU_LOG_ALERT, "<RcsCDSession> Sending OPTION Request failed");
    return 0;
  }
  return 1;
}

char* RcsCdSession::getCompleteContactHeaderValue(const char* const* values) {
  return IMSCdUtil::CdUtil_JoinValues(values);
}

int RcsCdSession::extractCdInfo(const char* text) {
  if (!m_pCdInfo) {
    m_pCdInfo = IMSCdUtil::CdUtil_NewCdInfo(0, 0);
    if (!m_pCdInfo) return 0;
  }
  if (!text) {
    m_pCdInfo->Capable = 0;
    m_pCdInfo->Registered = 0;
    return 1;
  }
  m_RemoteCap = IMSCdUtil::CdUtil_WordFromContact(text);
  // A remote party never advertises social presence to us.
  m_RemoteCap &= ~static_cast<uint32_t>(KRCS_SP);
  KRCSCDINFO fresh{};
  IMSCdUtil::CdUtil_FillCdInfo(&fresh, m_RemoteCap);
  const auto* from = reinterpret_cast<const uint8_t*>(&fresh.stCapabilities);
  auto* to = reinterpret_cast<uint8_t*>(&m_pCdInfo->stCapabilities);
  for (size_t i = 0; i < offsetof(KRCSCAPABILITIES, ppExtensionList); ++i) to[i] |= from[i];
  m_pCdInfo->Registered = 1;
  m_pCdInfo->Capable = m_pCdInfo->stCapabilities.bImSupported;
  m_pCdInfo->stCapabilities.uTime = static_cast<uint32_t>(zuDplGetTimeInMilliSeconds());
  return 1;
}

int RcsCdSession::extractCdInfoFromErrorCode(unsigned status) {
  switch (status) {
    case 404:
      CD_SESSION_LOG(ZU_LOG_NORMAL, "<RcsCDSession> OPTIONS answered 404: not found");
      break;
    case 408:
      CD_SESSION_LOG(ZU_LOG_NORMAL, "<RcsCDSession> OPTIONS answered 408: time-out");
      break;
    case 480:
      CD_SESSION_LOG(ZU_LOG_NORMAL, "<RcsCDSession> OPTIONS answered 480: temporarily unavailable");
      break;
    case 488:
      CD_SESSION_LOG(ZU_LOG_NORMAL, "<RcsCDSession> OPTIONS answered 488: not acceptable here");
      break;
    default:
      CD_SESSION_LOG(ZU_LOG_NORMAL, "<RcsCDSession> OPTIONS answered [%u]: not handled", status);
      break;
  }
  if (!m_pCdInfo) {
    m_pCdInfo = IMSCdUtil::CdUtil_NewCdInfo(0, 0);
    if (!m_pCdInfo) return 0;
  }
  // No extension list is ever attached, so clearing the pointer loses nothing.
  memset(&m_pCdInfo->stCapabilities, 0, sizeof m_pCdInfo->stCapabilities);
  m_pCdInfo->Capable = 0;
  m_pCdInfo->Registered = 0;
  m_RemoteCap = 0;
  return 1;
}

void RcsCdSession::Report(unsigned sipCode, OptionMsgInfo* body) {
  if (m_pCdInfo && m_pRemoteUri && m_pListener)
    m_pListener->CdUpdate(KRCS_SUCCESS, m_pRemoteUri, m_pCdInfo, m_RemoteCap, body, sipCode, m_pUserData);
}

void RcsCdSession::CloseService(CommonComponentsBase* component) {
  if (!component) return;
  if (component->GetObjectType() == ZU_OBJ_OPTION_SERVICE)
    static_cast<OptionService*>(component)->Close();
  else if (component->GetObjectType() == ZU_OBJ_REQUEST_HANDLER)
    static_cast<RequestHandler*>(component)->Close();
}

void RcsCdSession::notifyResponse(CommonComponentsBase* response, zuErrorCodes code) {
  if (!response) return;
  response->Receive();
  const unsigned status = static_cast<unsigned>(response->GetStatusCode(0));
  const int type = response->GetObjectType();
  switch (code) {
    case CC_OPTIONS_FAILURE: {
      if (extractCdInfoFromErrorCode(status)) Report(status, nullptr);
      if (m_pConfigMgr && m_pConfigMgr->GetOperationMode() == eIMS_OPRT_MODE_NORVANE &&
          (status == 403 || status == 408)) {
        if (auto* monitor = dynamic_cast<RegisterServiceMonitor*>(IMSDeviceIf::GetInstance()))
          monitor->MethodResponse("OPTIONS", static_cast<unsigned short>(status), 0);
      }
      CloseService(response);
      break;
    }
    case CC_OPTIONS_SUCCESS: {
      if (status == 200) {
        char* joined = getCompleteContactHeaderValue(response->GetHeaderValueList("Contact"));
        int extracted = extractCdInfo(joined);
        __free(joined);
        OptionMsgInfo body{nullptr, nullptr};
        bool hasBody = false;
        const unsigned length = response->GetBodyLength(0);
        if ((type == ZU_OBJ_REQUEST_HANDLER || type == ZU_OBJ_OPTION_SERVICE) && length != 0 &&
            !response->IsBodyEmpty()) {
          body.pBody = static_cast<char*>(__malloc(length + 1));
          if (body.pBody) {
            memset(body.pBody, 0, length + 1);
            response->GetBody(body.pBody, length + 1, 0);
            body.pContentType = const_cast<char*>(response->GetHeaderValue("Content-Type"));
            hasBody = true;
          }
        }
        if (extracted) Report(200, hasBody ? &body : nullptr);
        __free(body.pBody);
      }
      CloseService(response);
      break;
    }
    case CC_GENERIC_CLEANUP:
      doneWithMe();
      break;
    default:
      break;
  }
}

void RcsCdSession::HandleIncomingSession(const char* capabilities, RequestHandler* handler, const char* identity,
                                         OptionMsgInfo* body) {
  if (!handler) return;
  bool ok = identity && *identity;
  if (ok) {
    if (const char** values = handler->GetHeaderValueList("Contact")) {
      char* joined = getCompleteContactHeaderValue(values);
      ok = joined != nullptr && extractCdInfo(joined) == 1;
      __free(joined);
    }
  }
  if (ok && handler->InitResponse(200) == 0) {
    handler->RemoveHeader("Accept-Contact");
    handler->RemoveHeaderField("Accept-Contact");
    const char* contact = handler->GetHeaderValue("Contact");
    if (capabilities && *capabilities && contact && *contact) {
      char* extended = Concat(contact, ";", capabilities);
      if (extended) handler->SetHeader("Contact", extended);
      __free(extended);
    }
    if (body && body->pBody && body->pContentType) {
      handler->SetHeader("Content-Type", body->pContentType);
      handler->SetBody(body->pBody);
    }
    if (handler->ZuSendMessage() == 1) {
      char* copy = __strdup(identity);
      __free(m_pRemoteUri);
      m_pRemoteUri = copy;
      Report(200, nullptr);
      handler->Close();
      doneWithMe();
      return;
    }
    CD_SESSION_LOG(ZU_LOG_ALERT, "<RcsCDSession> Sending the 200 failed: answering 488");
  }
  if (handler->InitResponse(488) == 0) handler->ZuSendMessage();
  handler->Close();
  doneWithMe();
}

void RcsCdSession::doneWithMe() {
  if (m_bDone || !m_pListener) return;
  // Marked done only once the deletion event is on its way: a transaction
  // marked done without one would never be deleted.
  auto* payload = static_cast<IMS_CDSESSION_EXPIRED_DATA*>(__malloc(sizeof(IMS_CDSESSION_EXPIRED_DATA)));
  IMSCdSessionEvent* event = nullptr;
  if (payload) {
    *payload = {this, m_pHandle, KRCS_SUCCESS};
    IMS_CDSESSION_EVT evt{1, payload};
    event = IMS_NEW(TYMEMLOG_CAT_CORE, IMSCdSessionEvent, eIMS_EVT_TYPE_CD_SESSION, evt.eEvtId, evt.pData);
    if (!event) __free(payload);
  }
  // A refused post releases the event (and its payload) itself.
  if (event && IMSEventBase::IMS_PostEvent(m_pListener, event)) {
    m_bDone = true;
    return;
  }
  CD_SESSION_LOG(ZU_LOG_ALERT, "<RcsCDSession> the deletion event could not be posted: deleting now");
  // Every caller returns straight after this, touching nothing of the
  // transaction: the framework allows its component's owner to go inside
  // the callback.
  m_bDone = true;
  m_pListener->CdSessionExpired(m_pHandle, this, KRCS_SUCCESS);
}
