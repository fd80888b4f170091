// The subscription side of the presence SIP layer: SUBSCRIBE for one
// contact and for a resource list, their removal, their answers, the
// NOTIFYs of their dialogs and the dialogs' timed list.
#include <string.h>

#include <algorithm>
#include <string>

#include "IMSConfigMgr.h"
#include "IMSMemTrack.h"
#include "IMSPresenceNotify.h"
#include "IMSPresenceServiceMgr.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SipCompression.h"
#include "SubscribeService.h"
#include "vanplat.h"

#define PRES_SUB_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS_CORE, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kAnonymousFrom = "\"Anonymous\" <sip:anonymous@anonymous.invalid>";
constexpr const char* kZntAcceptContact = "*;+g.oma.sip-im;explicit;require";
constexpr const char* kMmtelTag = ";+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"";
// A final NOTIFY leaves the dialog this long for late messages.
constexpr unsigned long long kTerminatedNotifyMs = 30000;
// In seconds, like the configured margin it stands in for; used while there is no configuration
// manager.
constexpr unsigned kDefaultMargin = 60;

// Only the codes 1 and 2 count as failure for the subscribe calls; any other value goes on as
// success. The result of Open is not judged by this: there, anything but 0 fails.
bool Failed(int rc) { return rc == 1 || rc == 2; }

}  // namespace

unsigned IMSPresenceServiceMgr::SubscriptionMargin() const {
  return m_pConfigMgr ? m_pConfigMgr->m_stPresenceSettings.ucSubscriptionMargin : kDefaultMargin;
}

bool IMSPresenceServiceMgr::GzipAllowed() const {
  return m_pConfigMgr && m_pConfigMgr->m_stPresenceSettings.dwFlag176 == 1;
}

std::string IMSPresenceServiceMgr::copyUserIDFromToHeader(const char* to) {
  if (!to) return {};
  const char* lt = strchr(to, '<');
  const char* gt = lt ? strchr(lt + 1, '>') : nullptr;
  if (!lt || !gt) return {};
  return std::string(lt + 1, static_cast<size_t>(gt - lt - 1));
}

// Brings a dialog to the point where its headers can be set: nothing has been sent and the dialog
// is in no list yet. The caller adds headers, calls SubscribeExSend and then AppendNode. On null,
// whatever was created here has already been released.
SubscribeService* IMSPresenceServiceMgr::OpenSubscription(const char* target, const char* event) {
  if (!m_pRequestProcessor) return nullptr;
  auto* dialog = IMS_NEW(TYMEMLOG_CAT_CORE, SubscribeService, m_pRequestProcessor);
  if (!dialog) {
    PRES_SUB_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - no memory for a subscription");
    return nullptr;
  }
  dialog->SetRequestListener(this);
  dialog->SetResponseListener(this);
  char* setup = constructReqUri(PublicUserId(), target);
  // A missing setup string is turned into the failure value 1, so both cases leave through the
  // same error branch, after the string has been given back.
  int opened = setup ? dialog->Open(setup) : 1;
  FreeSetupString(setup);
  if (opened != 0) {
    PRES_SUB_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - Failed to create Subscribe Object");
    DeleteSubscription(dialog);
    return nullptr;
  }
  dialog->SetLocalPort(static_cast<uint16_t>(getNewPort()));
  int rc = dialog->SubscribeEx(target, event);
  if (Failed(rc)) {
    PRES_SUB_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - SubscribeEx failed with error %d", rc);
    DeleteSubscription(dialog);
    return nullptr;
  }
  return dialog;
}

// Frees the dialog but does not look for its list node. A caller whose dialog is listed has to
// unlink it first, as the callers here do, or the list would keep a pointer to a freed dialog.
void IMSPresenceServiceMgr::DeleteSubscription(SubscribeService* dialog) {
  if (!dialog) return;
  m_SubscribeList.ReleaseObject(dialog);
}

void IMSPresenceServiceMgr::SetSubscriberFrom(SubscribeService* dialog) {
  // SetHeader replaces the value in place: the framework's tag stays.
  if (m_bPelmar || m_bZnt) {
    dialog->SetHeader("From", kAnonymousFrom);
  } else if (m_bNorvane && strstr(PublicUserId(), "sip:")) {
    std::string from = std::string("<") + PublicUserId() + ";user=phone>";
    dialog->SetHeader("From", from.c_str());
  }
}

// Appends the MMTEL feature tag to the Contact when the volte setting is on, and `;video` as well
// when both vt and the IR.94 video authorisation are set. It needs a Contact that already exists,
// so it runs after OpenSubscription.
void IMSPresenceServiceMgr::AddVideoTagToContactHeader(CommonComponentsBase* component) {
  if (!m_pConfigMgr || !component) return;
  int mobileData = 0, vt = 0, volte = 0;
  if (!m_pConfigMgr->GetKipcallConfig(&mobileData, &vt, &volte) || !volte) return;
  std::string tag = kMmtelTag;
  if (vt && m_pConfigMgr->m_bIR94VideoAuthEnabled) tag += ";video";
  const char* contact = component->GetHeaderValue("Contact");
  if (!contact || !*contact) {
    PRES_SUB_LOG(ZU_LOG_NORMAL, "<PRESENCE> SvcMgr - no Contact for the video tag");
    return;
  }
  if (strstr(contact, "video")) return;
  // The new value is built in its own string, so SetHeader is not handed the text it is replacing.
  std::string value = std::string(contact) + tag;
  component->SetHeader("Contact", value.c_str());
}

// Returns 1 once the SUBSCRIBE is sent and listed, which says nothing about acceptance: that comes
// later through HandleSubscribeAnswer, which finds requestId again in the list node. On 0 no new
// dialog is left behind.
int IMSPresenceServiceMgr::SvcMgrSubscribeUser(const char* contact, const char* event, int expires,
                                               unsigned int requestId) {
  if (!contact || !event || !*contact) {
    PRES_SUB_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - UserId is null for Subscription");
    return 0;
  }
  // At most one subscription per contact (the own identity may have more).
  if (!IMSPresenceList::SameUri(IMSPresenceList::BareUri(contact), IMSPresenceList::BareUri(PublicUserId()))) {
    CommonComponentsBase* old = nullptr;
    uint32_t oldId = 0;
    // Each round unlinks one match before freeing it, until none is left. This happens before the
    // new dialog is opened, so if a later step fails the contact has no subscription at all.
    while (m_SubscribeList.DeLinkObjectMatchingUserID(contact, &old, &oldId))
      DeleteSubscription(static_cast<SubscribeService*>(old));
  }
  std::string target = contact;
  // The parameter is added only to a sip: target that does not carry it yet, so a tel: URI and an
  // already complete one pass unchanged.
  if (m_bNorvane && target.find("sip:") != std::string::npos && target.find("user=phone") == std::string::npos)
    target += ";user=phone";
  SubscribeService* dialog = OpenSubscription(target.c_str(), event);
  if (!dialog) return 0;
  // A negative expiry is sent as 0, which in SIP asks for the current state once instead of a
  // lasting subscription. The same number goes into the list node as a fallback for an answer that
  // names no duration.
  const unsigned asked = expires < 0 ? 0u : static_cast<unsigned>(expires);
  SetSubscriberFrom(dialog);
  dialog->SetHeader("Expires", std::to_string(asked).c_str());
  dialog->SetHeader("Event", event);
  if (GzipAllowed()) dialog->SetHeader("Accept-Encoding", "gzip");
  dialog->SetHeader("Accept", "application/pidf+xml");
  if (m_bNorvane)
    dialog->SetHeader("Privacy", "id");
  else
    dialog->RemoveHeader("P-Preferred-Identity");
  AddUserAgentTo(dialog);
  if (m_bZnt) {
    AddVideoTagToContactHeader(dialog);
    dialog->AddHeader("Accept-Contact", kZntAcceptContact);
  }
  dialog->SetSendFinalResponse(0);
  int rc = dialog->SubscribeExSend();
  // The order of the test matters: AppendNode runs only if the send did not fail, so a dialog that
  // never went out is never listed.
  if (Failed(rc) || !m_SubscribeList.AppendNode(dialog, requestId, asked)) {
    PRES_SUB_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - SubscribeExSend failed with error %d", rc);
    // With a good rc this point is reached only because AppendNode failed; anything it left in the
    // list is unlinked before the dialog is freed.
    if (!Failed(rc)) m_SubscribeList.DeLinkObjectMatchingDialog(dialog, nullptr);
    DeleteSubscription(dialog);
    return 0;
  }
  // Marks the SUBSCRIBE as unanswered. HandleSubscribeAnswer clears the mark, and
  // SvcMgrCleanSubscriberList reads it to decide whether a failure must still be reported.
  m_SubscribeList.SetWaiting(dialog, true);
  return 1;
}

// Subscribes to many contacts in one dialog, with the resource-lists document as the body. Unlike
// SvcMgrSubscribeUser it does not drop an earlier subscription to the same URI, so repeated calls
// add dialogs side by side.
int IMSPresenceServiceMgr::SvcMgrSubscribeUserList(const char* listUri, const char* event, int expires,
                                                   unsigned int requestId, const char* document) {
  if (!listUri || !*listUri || !event || !document || !*document) {
    PRES_SUB_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - bad list subscription");
    return 0;
  }
  std::string target = listUri;
  if (m_bPelmar)
    target += ";pres-list=dummy-rfc5367";
  else if (m_bNorvane && target.find("sip:") != std::string::npos)
    target += ";user=phone";
  SubscribeService* dialog = OpenSubscription(target.c_str(), event);
  if (!dialog) return 0;
  const unsigned asked = expires < 0 ? 0u : static_cast<unsigned>(expires);
  SetSubscriberFrom(dialog);
  // A list NOTIFY comes as multipart/related: an RLMI part describing the list and PIDF parts for
  // the contacts, so all three types have to be accepted.
  dialog->SetHeader("Accept", "application/pidf+xml,application/rlmi+xml,multipart/related");
  dialog->SetHeader("Expires", std::to_string(asked).c_str());
  dialog->SetHeader("Supported", "eventlist");
  dialog->SetHeader("Event", event);
  dialog->SetHeader("Content-Type", "application/resource-lists+xml");
  // Makes a server that does not know recipient lists refuse the request instead of ignoring the
  // body.
  dialog->SetHeader("Require", "recipient-list-subscribe");
  dialog->SetHeader("Content-Disposition", "recipient-list");
  dialog->SetSendFinalResponse(0);
  bool compressed = false;
  if (GzipAllowed()) {
    dialog->SetHeader("Accept-Encoding", "gzip");
    // With gzip allowed, the other variants merely announce that they accept it; a packed body is
    // sent only with m_bPelmar. Content-Encoding is set after the binary body is in place, so a
    // failed compression never leaves that header on a plain document.
    if (m_bPelmar) {
      char* packed = nullptr;
      int n = compMessageWithDeflate(document, static_cast<unsigned>(strlen(document)), &packed);
      if (n > 0 && packed && dialog->SetBinaryBody(packed, static_cast<unsigned>(n)) == 0) {
        dialog->SetHeader("Content-Encoding", "gzip");
        compressed = true;
      }
      __free(packed);
    }
  }
  // Also the fallback when packing or setting the binary body failed, so the subscription still
  // goes out.
  if (!compressed) dialog->SetBody(document);
  if (m_bNorvane) dialog->SetHeader("Privacy", "id");
  AddUserAgentTo(dialog);
  if (m_bZnt) {
    AddVideoTagToContactHeader(dialog);
    dialog->AddHeader("Accept-Contact", kZntAcceptContact);
  }
  int rc = dialog->SubscribeExSend();
  if (Failed(rc) || !m_SubscribeList.AppendNode(dialog, requestId, asked)) {
    PRES_SUB_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - list SubscribeExSend failed with error %d", rc);
    if (!Failed(rc)) m_SubscribeList.DeLinkObjectMatchingDialog(dialog, nullptr);
    DeleteSubscription(dialog);
    return 0;
  }
  m_SubscribeList.SetWaiting(dialog, true);
  return 1;
}

// Sends the removal but leaves the dialog listed, because its answer and last NOTIFY still have to
// be matched to it. A return of 1 means that the request was sent, not that the subscription has
// ended.
int IMSPresenceServiceMgr::SvcMgrUnSubscribeUsingRequestID(unsigned int requestId, unsigned int) {
  CommonComponentsBase* found = nullptr;
  if (!m_SubscribeList.GetObjectMatchingParam(requestId, &found) || !found) {
    PRES_SUB_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - No Active Subscription for Request ID [%u]", requestId);
    return 0;
  }
  auto* dialog = static_cast<SubscribeService*>(found);
  std::string user = copyUserIDFromToHeader(dialog->GetHeaderValue("To"));
  if (user.empty()) {
    // Nothing was sent: not a success.
    PRES_SUB_LOG(ZU_LOG_ALERT, "<PRESENCE ALERT> SvcMgr - no user in the subscription's To");
    return 0;
  }
  int rc = dialog->UnSubscribeEx(user.c_str(), "presence");
  if (Failed(rc)) return 0;
  dialog->SetResponseListener(this);
  AddUserAgentTo(dialog);
  if (m_bZnt) AddVideoTagToContactHeader(dialog);
  rc = dialog->UnSubscribeExSend();
  return Failed(rc) ? 0 : 1;
}

void IMSPresenceServiceMgr::SvcMgrCleanSubscriberList() {
  // Taking the front node anew in each round means no position in the list is held while the
  // enabler runs, so a callback that changes the list does no harm to the loop.
  while (PresenceListItem* item = m_SubscribeList.PopFront()) {
    auto* dialog = static_cast<SubscribeService*>(item->m_pDialog);
    const uint32_t id = item->m_dwRequestId;
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, item);
    // Only a SUBSCRIBE still unanswered is reported, once and with status
    // 0: an answered one was reported when its answer came.
    const bool waiting = m_SubscribeList.IsWaiting(dialog);
    // The waiting mark is looked up by the dialog's address, so it has to be read before this. The
    // enabler is called afterwards, with the id copied from the node and no message.
    DeleteSubscription(dialog);
    if (waiting && m_pEnabler) m_pEnabler->imspSipResponseHandler(nullptr, eENABLER_SUBSCRIBE_FAILURE, 0, nullptr, id);
  }
}

// Success sets the dialog's remaining lifetime in the list and keeps it; any status outside 200 to
// 299 unlinks and frees it. The enabler hears both, with request id 0 if the dialog is no longer
// listed.
void IMSPresenceServiceMgr::HandleSubscribeAnswer(CommonComponentsBase* message, zuErrorCodes code,
                                                  unsigned short status) {
  auto* dialog = static_cast<SubscribeService*>(message);
  if (code == CC_SUBSCRIBE_SUCCESS || code == CC_SUBSCRIBE_FAILURE) m_SubscribeList.SetWaiting(dialog, false);
  uint32_t requestId = 0;
  if (status >= 200 && status < 300) {
    // The dialog lives for what was granted plus the margin; the layer
    // subscribes again only when asked.
    dialog->StopReSubscribeTimer();
    PresenceListItem* item = m_SubscribeList.FindByDialog(dialog);
    // The duration comes from Expires, then Min-Expires, then what was asked for. If 3600 is
    // granted and the margin is 60, the timer runs (3600 + 60) * 1000 = 3660000 ms; a granted 0
    // still leaves 60000 ms for the NOTIFY.
    long long seconds = ParseSeconds(message->GetHeaderValue("Expires"));
    if (seconds < 0) seconds = ParseSeconds(message->GetHeaderValue("Min-Expires"));
    if (seconds < 0 && item) seconds = item->m_dwAskedExpiry;
    if (item) {
      requestId = item->m_dwRequestId;
      // Calculated in 64 bits, since from about 4.29 million seconds upwards the milliseconds no
      // longer fit into 32.
      const unsigned long long ms = (static_cast<unsigned long long>(seconds < 0 ? 0 : seconds) + SubscriptionMargin()) * 1000ull;
      m_SubscribeList.StartTimerUsingMatchingDialog(dialog, ms);
    } else {
      PRES_SUB_LOG(ZU_LOG_NORMAL, "<PRESENCE> SvcMgr - answer of a subscription no longer listed");
    }
    Deliver(message, code, status, requestId);
    return;
  }
  // A failure ends the dialog after the enabler heard it (a 423 the
  // framework could not resolve and a 413 are failures too).
  const bool listed = m_SubscribeList.DeLinkObjectMatchingDialog(dialog, &requestId) == 1;
  if (!listed) PRES_SUB_LOG(ZU_LOG_NORMAL, "<PRESENCE> SvcMgr - failed subscription no longer listed");
  // The callback may destroy this manager or the dialog. Both weak pointers are taken beforehand
  // and checked afterwards, before any member is touched.
  std::weak_ptr<int> life = m_life;
  std::weak_ptr<int> dialogLife = dialog->Life();
  Deliver(message, code, status, requestId);
  if (life.expired() || dialogLife.expired()) return;
  // A dialog that was not listed was unlinked by somebody else, who is then in charge of freeing
  // it; deleting it here could free it twice.
  if (listed) DeleteSubscription(dialog);
}

int IMSPresenceServiceMgr::IsTheNotifyTerminated(RequestHandler* handler) {
  const char* state = handler ? handler->GetHeaderValue("Subscription-State") : nullptr;
  return state && imspParseSubscibeStatus(state).state == KRCS_PRES_SUBSCRIPTION_TERMINATED ? 1 : 0;
}

// Finds the subscription by Call-ID; an unknown one is still passed on, with request id 0. With an
// enabler this method neither answers nor closes the request; without one it does both, so that
// the sender is not left waiting.
void IMSPresenceServiceMgr::HandleNotify(RequestHandler* handler) {
  const char* callIdText = handler->GetHeaderValue("Call-ID");
  const std::string callId = callIdText ? callIdText : "";
  uint32_t requestId = 0;
  m_SubscribeList.GetObjectMatchingCallID(callId.c_str(), nullptr, &requestId);
  // Replaces the lifetime set by the SUBSCRIBE answer with the short one, and does so before the
  // enabler runs, which may change the list.
  if (IsTheNotifyTerminated(handler)) m_SubscribeList.StartTimerUsingCallID(callId.c_str(), kTerminatedNotifyMs);
  if (m_pEnabler) {
    m_pEnabler->imspSipResponseHandler(handler, eENABLER_NOTIFY_RECEIVED, 0, nullptr, requestId);
    return;
  }
  SvcMgrSendNotifyResponse(handler, 200);
  handler->Close();
}
