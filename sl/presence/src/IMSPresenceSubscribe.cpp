// The query side of the presence enabler: the host's capability queries for
// one contact and for a list, their SUBSCRIBE answers with the failure
// rules, and every NOTIFY: answered once, read, reported.
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "CommonComponentsBase.h"
#include "IMSConfigMgrApi.h"
#include "IMSPresenceEnabler.h"
#include "IMSPresenceNotify.h"
#include "IMSPresenceXmlParser.h"
#include "MafTimer.h"
#include "RequestHandler.h"
#include "vanplat.h"

#define PRES_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS_CORE, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// Contact URIs are cut at this parameter before use.
constexpr const char* kUserPhone = ";user=phone";
constexpr const char* kListName = "dummy-rfc5367";

// The list query's contacts with the polling flag of the request.
struct ListSubscriptionInfo {
  zuRichPresenceSubscribeList* pList;
  // Non-zero selects the polling expiry for the list, zero the simple one.
  uint32_t dwPolling;
};

struct ListDocument {
  // Points to the text returned by the XML parser; this code does not free it.
  const char* document;
  uint32_t polling;
};

// Zeroed, so the entry count starts at 0 and each string is empty. The caller frees it with
// __free.
zuRichPresenceSubscribeList* NewList() {
  auto* list = static_cast<zuRichPresenceSubscribeList*>(__malloc(sizeof(zuRichPresenceSubscribeList)));
  if (list) memset(list, 0, sizeof *list);
  return list;
}

}  // namespace

// Tells each listener how a command ended. The request id is passed on only with success, so a
// query that fails after drawing an id still reports 0. The structure is a local and is valid only
// during the callback.
void IMSPresenceEnabler::CmdStatus(uint32_t cmd, uint32_t status, void* userData, uint32_t requestId) {
  KRCS_PRES_CMD_STATUS st{cmd, status, userData, status == KRCS_SUCCESS ? requestId : 0};
  ForEachListener([&](KRCS_PRES_LISTENER* l, void* ud) {
    if (l->CmdStatusFn) l->CmdStatusFn(ud, &st);
  });
}

// A result of 0 means that no limit is configured; GetContactListCap then applies only the fixed
// array size.
unsigned IMSPresenceEnabler::MaxListEntries() {
  IMSConfigMgr* cfg = Config();
  auto* group = cfg ? static_cast<RCS_PRESENCE_CONFIG*>(cfg->RcsConfig_GetXMLConfigGroup(eAutoConfigPRESENCE))
                    : nullptr;
  // Not provisioned (negative or 0): no limit of its own.
  if (!group || group->max_number_ofsubscriptions_inpresence_list <= 0) return 0;
  return static_cast<unsigned>(group->max_number_ofsubscriptions_inpresence_list);
}

int IMSPresenceEnabler::imspCheckContactUri(const char* uri, std::string* cut) {
  if (!uri || !*uri) return KRCS_INVALID_ARGUMENT;
  std::string u = uri;
  size_t phone = u.find(kUserPhone);
  if (phone != std::string::npos) u.erase(phone);
  // The length is checked after the cut, so the removed parameter does not count towards the
  // limit.
  if (u.empty() || u.size() > kMaxContactUri) return KRCS_INVALID_ARGUMENT;
  const size_t at = u.find('@');
  for (size_t i = 0; i < u.size(); ++i) {
    const auto c = static_cast<unsigned char>(u[i]);
    // A character that could end the URI or add a header to the request.
    if (c < 0x20 || c == 0x7F || c == '?' || c == '<' || c == '>') return KRCS_INVALID_ARGUMENT;
    // A space is accepted only before the '@', where imspFilterSepratorInSIPURI later strips it as
    // a number separator. Without an '@' any space is refused.
    if ((c == ' ' || c == '\t') && (at == std::string::npos || i > at)) return KRCS_INVALID_ARGUMENT;
  }
  if (cut) *cut = u;
  return KRCS_SUCCESS;
}

// Removes visual separators from the user part only: "sip:+1 (555) 010-99@ex-a.org" becomes
// "sip:+155501099@ex-a.org", with the hyphen in the domain kept. Without an '@' the whole text is
// filtered.
std::string IMSPresenceEnabler::imspFilterSepratorInSIPURI(const std::string& uri) {
  std::string out;
  out.reserve(uri.size());
  bool seenAt = false;
  for (char c : uri) {
    if (c == '@') seenAt = true;
    if (!seenAt && (c == '(' || c == ')' || c == ' ' || c == '-')) continue;
    out += c;
  }
  return out;
}

// Queries one contact. Whatever the outcome, the listeners get a command status before the same
// status is returned; the capabilities themselves arrive later with a NOTIFY.
int IMSPresenceEnabler::GetContactCap(const char* contactUri, void* userData) {
  std::string uri;
  int status = imspCheckContactUri(contactUri, &uri);
  uint32_t id = 0;
  if (status == KRCS_SUCCESS) {
    if (!imspCanSubscribe()) {
      PRES_LOG(ZU_LOG_NORMAL, "imspCanSubscribe() failed");
      status = KRCS_FAILURE;
    } else if (DmEnabled() == 1 && DmLvc() != 1) {
      PRES_LOG(ZU_LOG_NORMAL, "GetContactCap() failed as OMA-DM LVC is disabled");
      status = KRCS_FAILURE;
    } else {
      id = IMSP_GetRequestID(eIMSP_REQ_CONTACT);
      // The context points into the local string, so the command handler must be done with it
      // before IMSP_HandleMessage returns.
      imsp_client_req_context ctx{nullptr, id, const_cast<char*>(uri.c_str())};
      int rc = IMSP_HandleMessage(ePRES_EVT_UI_TRIGGER_SUBSCRIBE, &ctx);
      // A throttled request counts as accepted, so the host does not see it as a failure.
      status = (rc == 0 || rc == eIMSP_PUBLISH_THROTTLED) ? KRCS_SUCCESS : KRCS_FAILURE;
    }
  }
  CmdStatus(KRCS_PRES_CMD_GET_CONTACT_CAP, static_cast<uint32_t>(status), userData, id);
  return status;
}

// Queries several contacts with one subscription. Each step runs only while the status is still
// success, so every path reaches the single clean-up and status report at the end.
int IMSPresenceEnabler::GetContactListCap(char** contacts, unsigned int count, void* userData) {
  int status = KRCS_SUCCESS;
  const unsigned limit = MaxListEntries();
  if (!contacts || count == 0) {
    PRES_LOG(ZU_LOG_NORMAL, "GetContactListCap Invalid Param");
    status = KRCS_INVALID_ARGUMENT;
  } else if (count > zuRichPresenceSubscribeList::kMaxEntries || (limit && count > limit)) {
    PRES_LOG(ZU_LOG_NORMAL, "List is too long %u", count);
    status = KRCS_INVALID_ARGUMENT;
  }
  zuRichPresenceSubscribeList* list = nullptr;
  if (status == KRCS_SUCCESS) {
    list = NewList();
    if (!list) status = KRCS_OUT_OF_MEMORY;
  }
  if (status == KRCS_SUCCESS) {
    __strlcpy(list->listName, kListName, sizeof list->listName);
    for (unsigned i = 0; i < count && status == KRCS_SUCCESS; ++i) {
      if (!contacts[i] || !contacts[i][0]) continue;  // skipped, the rest move up
      std::string uri;
      status = imspCheckContactUri(contacts[i], &uri);
      if (status == KRCS_SUCCESS)
        __strlcpy(list->contacts[list->entryCount++], uri.c_str(), sizeof list->contacts[0]);
    }
    // A list of nothing but blank entries is refused like an empty one.
    if (status == KRCS_SUCCESS && list->entryCount == 0) status = KRCS_INVALID_ARGUMENT;
  }
  if (status == KRCS_SUCCESS && !imspCanSubscribe()) {
    PRES_LOG(ZU_LOG_NORMAL, "imspCanSubscribe() failed");
    status = KRCS_FAILURE;
  }
  uint32_t id = 0;
  if (status == KRCS_SUCCESS) {
    id = IMSP_GetRequestID(eIMSP_REQ_LIST);
    // Polling is 0, so a list query uses the simple list expiry, while a single contact is queried
    // with the polling one.
    ListSubscriptionInfo info{list, 0};
    imsp_client_req_context ctx{nullptr, id, &info};
    int rc = IMSP_HandleMessage(ePRES_EVT_UI_TRIGGER_SUBSCRIBE_LIST, &ctx);
    status = (rc == 0 || rc == eIMSP_PUBLISH_THROTTLED) ? KRCS_SUCCESS : KRCS_FAILURE;
  }
  // The list is released as soon as the command returns, so nothing reached through
  // IMSP_HandleMessage may keep a pointer to it.
  __free(list);
  CmdStatus(KRCS_PRES_CMD_GET_CONTACT_LIST_CAP, static_cast<uint32_t>(status), userData, id);
  return status;
}

// The separators that imspCheckContactUri let through are stripped here, just before the URI goes
// into the request. Without a config the expiry is 0.
int IMSPresenceEnabler::imspDoSubscribeUser(const char* uri, int polling, uint32_t requestId) {
  if (!uri || !*uri || !m_pPresenceSvcMgr) return eIMSP_PUBLISH_FAILED;
  const std::string filtered = imspFilterSepratorInSIPURI(uri);
  IMSConfigMgr* cfg = Config();
  const uint32_t expiry = !cfg ? 0
                          : polling ? cfg->m_stPresenceSettings.dwSingleSubscriptionPolling
                                    : cfg->m_stPresenceSettings.dwSingleSubscriptionSimple;
  if (m_pPresenceSvcMgr->SvcMgrSubscribeUser(filtered.c_str(), "presence", static_cast<int>(expiry), requestId)) {
    PRES_LOG(ZU_LOG_NORMAL, "imspDoSubscribeUser | SvcMgrSubscribeUser SUCCESS");
    return eIMSP_PUBLISH_SENT;
  }
  return eIMSP_PUBLISH_FAILED;
}

// Second stage of a list query: turns the contact list into a resource-list document, checks it,
// and issues it as a new command under the same request id.
int IMSPresenceEnabler::imspDoConvertToSubscribeListXML(imsp_client_req_context* ctx) {
  auto* info = ctx ? static_cast<ListSubscriptionInfo*>(ctx->pPayload) : nullptr;
  if (!info || !info->pList || !m_pXmlParser) return eIMSP_PUBLISH_BAD_COMMAND;
  const char* document = m_pXmlParser->encodeResListsXml(info->pList);
  if (!document || !m_pXmlParser->validateResListsXml(document)) return eIMSP_PUBLISH_BAD_COMMAND;
  ListDocument payload{document, info->dwPolling};
  imsp_client_req_context next{ctx->pUserData, ctx->dwRequestId, &payload};
  int rc = IMSP_HandleMessage(ePRES_EVT_UI_TRIGGER_SUBSCRIBE_XML, &next);
  // Sent and throttled results go back unchanged so that GetContactListCap can treat both as
  // success; all others become one failure code.
  return (rc == 0 || rc == eIMSP_PUBLISH_THROTTLED) ? rc : eIMSP_PUBLISH_FAILED;
}

int IMSPresenceEnabler::imspDoSubscribeListXML(const char* document, int polling, uint32_t requestId) {
  if (!document || !*document || !m_pPresenceSvcMgr) return eIMSP_PUBLISH_FAILED;
  IMSConfigMgr* cfg = Config();
  // Unlike the single query this one cannot go on without a config, because the subscribed
  // address, the user's own URI, comes from it.
  if (!cfg) return eIMSP_PUBLISH_FAILED;
  const uint32_t expiry =
      polling ? cfg->m_stPresenceSettings.dwListSubscriptionPolling : cfg->m_stPresenceSettings.dwListSubscriptionSimple;
  // An RFC 5367 list: subscribed at the own URI with the list in the body.
  return m_pPresenceSvcMgr->SvcMgrSubscribeUserList(cfg->m_stAppConfigParams.m_arrSipPublicUserId, "presence",
                                                    static_cast<int>(expiry), requestId, document)
             ? eIMSP_PUBLISH_SENT
             : eIMSP_PUBLISH_FAILED;
}

// The type behind pPayload depends on the command: a URI string, a ListSubscriptionInfo or a
// ListDocument. A sender that pairs them wrongly is not detected, since the casts are unchecked. A
// list query passes through here twice, first as a list and then as XML.
int IMSPresenceEnabler::HandleSubscribeCommand(uint32_t cmd, imsp_client_req_context* ctx) {
  if (!ctx) return eIMSP_PUBLISH_BAD_COMMAND;
  switch (cmd) {
    case ePRES_EVT_UI_TRIGGER_SUBSCRIBE:
      return imspDoSubscribeUser(static_cast<const char*>(ctx->pPayload), 1, ctx->dwRequestId);
    case ePRES_EVT_UI_TRIGGER_SUBSCRIBE_LIST:
      return imspDoConvertToSubscribeListXML(ctx);
    case ePRES_EVT_UI_TRIGGER_SUBSCRIBE_XML: {
      auto* payload = static_cast<ListDocument*>(ctx->pPayload);
      if (!payload) return eIMSP_PUBLISH_BAD_COMMAND;
      return imspDoSubscribeListXML(payload->document, static_cast<int>(payload->polling), ctx->dwRequestId);
    }
    default:
      return eIMSP_PUBLISH_BAD_COMMAND;
  }
}

// The host is informed before the failure rules run, because those may close the publication or
// disable presence. Only a failure carries the server's retry delay; success reports 0.
void IMSPresenceEnabler::HandleSubscribeResponse(CommonComponentsBase* message, ENABLER_SIP_MSG_RESPONSE_CODE kind,
                                                 unsigned short status, const char* reason, uint32_t requestId) {
  if (kind == eENABLER_SUBSCRIBE_SUCCESS) {
    IMSP_Helper_SendStatusResponseInd(kind, requestId, status, reason, 0);
    return;
  }
  IMSP_Helper_SendStatusResponseInd(kind, requestId, status, reason, GetRetryAfterTime(message));
  imspSipSubscribeErrorHandler(message, status, reason, requestId);
}

void IMSPresenceEnabler::imspSipSubscribeErrorHandler(CommonComponentsBase*, unsigned short status,
                                                      const char* reason, uint32_t) {
  // Status 0: the SUBSCRIBE was never answered (the layer's clean-up);
  // there is no rule to follow.
  if (status == 0) return;
  const bool norvane = IsNorvane();
  const char* r = reason ? reason : "";
  // Shared clean-up for failures that end the publication. The flag tells whether the publish
  // timer is stopped too, which the 489 case leaves running.
  auto stopPublication = [this](bool publishTimer) {
    StopIfRunning(m_pETagExpiredTimer);
    StopIfRunning(m_pSipNoRespTimer);
    if (publishTimer) StopIfRunning(m_pPublishTimer);
    if (m_pPresenceSvcMgr) m_pPresenceSvcMgr->SvcMgrClosePublishService(nullptr);
  };
  // A case that returns has its rule complete, while one that breaks falls to the catch-all after
  // the switch. The reason texts are compared in upper case, as Deliver in the service manager
  // produces them.
  switch (status) {
    case 403:
      // Norvane reacts to the status alone; the other modes look at the reason, and a 403 with an
      // unknown phrase changes nothing.
      if (norvane) {
        MethodResponse("SUBSCRIBE", 403);
      } else if (strstr(r, "USER NOT REGISTERED")) {
        MethodResponse("SUBSCRIBE", kRmUserNotRegistered);
        m_bTriggerOnRegistration = 1;
      } else if (strstr(r, "NOT AUTHORIZED FOR PRESENCE")) {
        stopPublication(true);
        m_wRetryStatusCode = 0;
        imspDisablePresence();
        // With device management enabled and its EAB setting on, the host is told the neutral
        // result, otherwise a plain failure.
        if (DmEnabled() && DmEab()) {
          PRES_LOG(ZU_LOG_NORMAL, "OMA_DM is enabled, Disable Presence Now");
          MethodResponse("SUBSCRIBE", kRmNeutral);
        } else {
          MethodResponse("SUBSCRIBE", kRmFail);
        }
        imspResetPublishInfo();
      }
      return;
    case 404:
      PRES_LOG(ZU_LOG_NORMAL, "Received 404 Error and not retry");
      return;
    case 408:
      if (norvane) MethodResponse("SUBSCRIBE", 408);
      return;
    case 423:
      return;
    case 489:
      // Only Norvane has a rule for 489; elsewhere it is treated like any unlisted status.
      if (norvane) {
        imspDisablePresence();
        MethodResponse("SUBSCRIBE", kRmFail);
        stopPublication(false);
        imspResetPublishInfo();
        Persist();
        return;
      }
      break;
    case 503:
      // An outage is recognised by the phrase, outside Norvane only; any other 503 is just logged.
      if (!norvane && strstr(r, "OUTAGE")) {
        MethodResponse("SUBSCRIBE", kRmOutage);
        m_bTriggerOnRegistration = 1;
      } else {
        PRES_LOG(ZU_LOG_NORMAL, "Subscribe Back off Alg is not implemented in Enabler.");
      }
      return;
    case 603:
      PRES_LOG(ZU_LOG_NORMAL, "Subscribe Back off Alg is not implemented in Enabler.");
      return;
    default:
      break;
  }
  // Clears the retry count for statuses without a rule of their own. Norvane leaves it as it is.
  if (!norvane) {
    PRES_LOG(ZU_LOG_NORMAL, "Subscribe Failed statusCode = [%u]: Catch-all bucket  Device shall not retry.", status);
    m_iRetryCnt = 0;
  }
}

// Handles one NOTIFY in a fixed order: read the body, decode it to find the answer code, send the
// answer, close the handler, and only then tell the listeners, so a slow listener cannot delay the
// SIP answer.
void IMSPresenceEnabler::imspHandleIncomingNotify(RequestHandler* handler, uint32_t requestId) {
  if (!handler) return;
  std::string body;
  const unsigned length = handler->IsBodyEmpty() ? 0u : handler->GetBodyLength();
  // Zero means undecided. A body that cannot be read or a missing parser sets 480; otherwise the
  // decoder chooses the code.
  unsigned short answer = 0;
  IMSPresNotifyResult result;
  if (length > 0) {
    // GetBody is given one byte beyond the body length, for a terminator: 10 bytes of body use a
    // buffer of 11, which is then trimmed back to 10.
    body.resize(length + 1);
    if (handler->GetBody(body.data(), length + 1) == 0) answer = 480;
    body.resize(length);
  }
  if (answer == 0) {
    if (!m_pXmlParser) {
      answer = 480;
    } else {
      // Each header is copied before the next one is fetched, so none depends on a pointer
      // outliving a later call. The original pointers are kept only to tell an absent header,
      // passed as null, from an empty one.
      const char* type = handler->GetHeaderValue("Content-Type");
      std::string contentType = type ? type : "";
      const char* enc = handler->GetHeaderValue("Content-Encoding");
      std::string encoding = enc ? enc : "";
      const char* st = handler->GetHeaderValue("Subscription-State");
      std::string state = st ? st : "";
      result = imspDecodeNotify(*m_pXmlParser, type ? contentType.c_str() : nullptr,
                                enc ? encoding.c_str() : nullptr, st ? state.c_str() : nullptr, body);
      answer = result.answer;
    }
  }
  // The answer goes through the service manager when there is one, and otherwise straight through
  // the handler. A failed send does not hold back the report to the listeners.
  if (m_pPresenceSvcMgr)
    m_pPresenceSvcMgr->SvcMgrSendNotifyResponse(handler, answer);
  else if (handler->InitResponse(answer) == 0)
    handler->ZuSendMessage();
  // The handler is finished with here; the reports below use the decoded result only.
  handler->Close();
  if (result.report == IMSPresNotifyResult::kContact) {
    std::vector<KRCS_PRES_TUPLE_INFO> tuples;
    imsp_detail::FillTuples(result.tuples, tuples);
    const unsigned n = static_cast<unsigned>(tuples.size());
    ForEachListener([&](KRCS_PRES_LISTENER* l, void* ud) {
      // A contact without tuples is still reported, with a null array and a count of 0. The array
      // is a local, so a listener must copy what it wants to keep.
      if (l->ContactCapInfoReceivedFn) l->ContactCapInfoReceivedFn(ud, result.presentity.c_str(), n ? tuples.data() : nullptr, n);
    });
  } else if (result.report == IMSPresNotifyResult::kList) {
    // List results are handed over in batches, so a listener may be called several times for one
    // NOTIFY.
    IMSPresListIndication::ForEachBatch(result, requestId,
                                        [&](const KRCS_PRES_RLMI_INFO& rlmi, const KRCS_PRES_RES_INFO* res, unsigned n) {
                                          ForEachListener([&](KRCS_PRES_LISTENER* l, void* ud) {
                                            if (l->ContactListCapInfoReceivedFn)
                                              l->ContactListCapInfoReceivedFn(ud, &rlmi, res, n);
                                          });
                                        });
  }
}
