// The conference-event subscription of a group chat: the SUBSCRIBE to the
// focus, its un-SUBSCRIBE, the NOTIFYs of the dialog and the SUBSCRIBE's
// outcome, each handed to the owning session.
#include "RcsImSubscribeService.h"

#include <string.h>
#include <strings.h>

#include <functional>
#include <string>

#include "IMSConfigMgr.h"
#include "IMSMemTrack.h"
#include "IMSSipSvcMgr.h"
#include "IMSSipText.h"
#include "RcsChatText.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SubscribeService.h"
#include "vanplat.h"

#define SUB_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kImIari = "\"urn:urn-7:3gpp-application.ims.iari.rcse.im\"";

// The media type of a Content-Type value alone (parameters and blanks
// dropped), compared without case: "Application/Conference-Info+XML;
// charset=UTF-8" is the conference-info type.
bool IsMediaType(const char* value, const char* type) {
  if (!value) return false;
  std::string v(value);
  // Without a semicolon find gives npos, and substr then keeps the whole value.
  v = v.substr(0, v.find(';'));
  IMSTrimBlanks(v);
  return strcasecmp(v.c_str(), type) == 0;
}

// The handler is closed even if no response could be set up. Everything needed from the request
// has to be read before this call.
void Answer(RequestHandler* handler, int status) {
  if (handler->InitResponse(status) == 0) handler->ZuSendMessage();
  handler->Close();
}

}  // namespace

SubscribeServiceListener::~SubscribeServiceListener() = default;

RcsImSubcribeService::RcsImSubcribeService(SubscribeServiceListener* listener) : m_pSubscribeListener(listener) {}

// The listener is dropped first, so that nothing reported while the dialog is torn down reaches an
// owner that may itself be going away.
RcsImSubcribeService::~RcsImSubcribeService() {
  m_pSubscribeListener = nullptr;
  ReleaseDialog();
}

// Both listeners are detached before the delete, so the component cannot call back into this
// object as it goes. Clearing the pointer makes a second call harmless and lets Start run again.
void RcsImSubcribeService::ReleaseDialog() {
  if (!m_pSubscribeComponent) return;
  m_pSubscribeComponent->SetRequestListener(nullptr);
  m_pSubscribeComponent->SetResponseListener(nullptr);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, m_pSubscribeComponent);
  m_pSubscribeComponent = nullptr;
}

// The two overloads differ only in where the component comes from. Each passes a small factory, so
// that Start creates the component only after its own checks have passed.
int RcsImSubcribeService::StartSubscribeService(char* uri, RequestProcessor* processor, IMSConfigMgr* config) {
  return Start(uri, processor, config, [processor] { return IMS_NEW(TYMEMLOG_CAT_IM, SubscribeService, processor, nullptr); });
}

int RcsImSubcribeService::StartSubscribeService(char* uri, IMSSipSvcMgr* sipSvcMgr, IMSConfigMgr* config) {
  if (!sipSvcMgr) return 0;
  return Start(uri, sipSvcMgr->GetRequestProcessor(), config, [sipSvcMgr] {
    return static_cast<SubscribeService*>(sipSvcMgr->CreateOutgoingSipService(ZU_OBJ_SUBSCRIBE_SERVICE));
  });
}

// Returns 1 when the SUBSCRIBE went out and 0 otherwise. An existing component refuses the call,
// so one object serves one dialog at a time.
int RcsImSubcribeService::Start(char* uri, RequestProcessor* processor, IMSConfigMgr* config,
                                const std::function<SubscribeService*()>& make) {
  if (!uri || !uri[0] || !processor || !config || m_pSubscribeComponent) return 0;
  char setup[kSetupUriSize] = {};
  if (IMSMakeSetupUri(config, processor, uri, setup, sizeof setup) != 1) return 0;
  m_pSubscribeComponent = make();
  // Must be set before SubscribeServiceInit, which refuses to run without it.
  m_pSubscribeUri = uri;
  int sent = m_pSubscribeComponent ? SubscribeServiceInit(setup, config) : 0;
  // The set-up text holds the password.
  memset(setup, 0, sizeof setup);
  // Without this a failed attempt would leave its component behind, and every later start would be
  // refused.
  if (sent != 1) ReleaseDialog();
  return sent;
}

// Shared by the SUBSCRIBE and the un-SUBSCRIBE. It changes the request just prepared, so it has to
// run after SubscribeEx or UnSubscribeEx and before the matching send.
void RcsImSubcribeService::SetConferenceHeaders() {
  SubscribeService* d = m_pSubscribeComponent;
  d->AddHeader("Accept", kAccept, 0);
  // A header that is already there only gets the IM feature tag; otherwise the owning session is
  // asked to supply the whole header.
  if (d->GetHeaderValue("Accept-Contact", 0, 0))
    d->SetHeaderParam("Accept-Contact", 0, "+g.3gpp.iari-ref", kImIari, 0);
  else
    SetAcceptContactHeader();
  d->RemoveHeader("Event", 0);
  d->SetHeader("Event", kEvent, 0);
}

// The order matters: listeners first, so that no early event is missed, then the open, the
// request, its headers and the send. A failed step just returns 0 and leaves the release to Start.
int RcsImSubcribeService::SubscribeServiceInit(char* setupUri, IMSConfigMgr* config) {
  SubscribeService* d = m_pSubscribeComponent;
  if (!setupUri || !d || !m_pSubscribeUri) return 0;
  d->SetRequestListener(this);
  d->SetResponseListener(this);
  if (d->Open(setupUri) != 0) return 0;
  if (config) d->SetLocalPort(config->GetSipPort());
  if (d->SubscribeEx(m_pSubscribeUri, kEvent) != 0) return 0;
  SetConferenceHeaders();
  // Set here and not in SetConferenceHeaders, because the un-SUBSCRIBE uses that too and must not
  // ask for a new lifetime.
  d->RemoveHeader("Expires", 0);
  d->SetHeader("Expires", kExpires, 0);
  // The NOTIFYs are answered here, after they were read.
  d->SetSendFinalResponse(0);
  if (d->SubscribeExSend() != 0) {
    SUB_LOG(ZU_LOG_ALERT, "<RcsImSubcribeService> the SUBSCRIBE did not go out");
    return 0;
  }
  return 1;
}

// Refused once an un-SUBSCRIBE went out or the peer ended the dialog. The flag is set only after a
// successful send, so a failed attempt can be repeated. The component is kept, because the
// response and a last NOTIFY are still to come.
int RcsImSubcribeService::StopSubscribeService(const char* uri) {
  SubscribeService* d = m_pSubscribeComponent;
  if (!uri || !uri[0] || !d || m_bUnsubscribed || m_bTerminated) return 0;
  std::string target(uri);
  if (d->UnSubscribeEx(target.c_str(), kEvent) != 0) return 0;
  SetConferenceHeaders();
  d->SetResponseListener(this);
  if (d->UnSubscribeExSend() != 0) return 0;
  m_bUnsubscribed = true;
  return 1;
}

void RcsImSubcribeService::SetAcceptContactHeader() {
  if (m_pSubscribeListener && m_pSubscribeComponent) m_pSubscribeListener->SetAcceptContactHeader(m_pSubscribeComponent);
}

// The event lives on the stack and content belongs to the caller, so both are valid only during
// the callback.
void RcsImSubcribeService::Notify(uint32_t kind, char* content) {
  RcsImSubscribeEvent event{kind, content};
  if (m_pSubscribeListener) m_pSubscribeListener->NotifySubscribtionEvent(&event);
}

// Each request is answered exactly once: 488 for anything but a NOTIFY, 200 for a NOTIFY, even one
// whose content is not used.
void RcsImSubcribeService::notifyRequest(RequestHandler* request, zuErrorCodes code) {
  if (!request) return;
  if (code != CC_HANDLE_NOTIFY) {
    Answer(request, 488);
    return;
  }
  uint32_t kind = RCS_IM_SUBSCRIBE_NONE;
  std::string body;
  const char* state = request->GetHeaderValue("Subscription-State", 0, 0);
  // The value may carry parameters, as in "terminated;reason=noresource", hence a search and not a
  // comparison.
  if (!state || chattext::ContainsNoCase(state, "terminated")) {
    kind = RCS_IM_SUBSCRINE_NOTIFY_TERMINATED;
    // Only a "terminated" state ends the dialog; a NOTIFY without a state
    // is told the same way but leaves it to the platform.
    if (state) m_bTerminated = true;
  } else if (IsMediaType(request->GetHeaderValue("Content-Type", 0, 0), kAccept)) {
    // Only 1 to kMaxBody bytes are passed on. An empty or larger body leaves kind at NONE, so the
    // session hears nothing of it.
    const unsigned n = request->GetBodyLength(0);
    if (n > 0 && n <= kMaxBody) {
      // The extra byte keeps the text terminated even when the body fills all n bytes.
      body.assign(n + 1, '\0');
      request->GetBody(body.data(), n + 1, 0);
      // Cuts the string at the first zero byte, so its size matches the text actually delivered.
      // If nothing was written, the session gets an empty text.
      body.resize(strnlen(body.c_str(), n));
      kind = RCS_IM_SUBSCRIBE_NOTIFY;
    } else if (n > kMaxBody) {
      SUB_LOG(ZU_LOG_ALERT, "<RcsImSubcribeService> a NOTIFY body of %u bytes: ignored", n);
    }
  }
  // The answer goes out before the session is told, so its handling does not delay the peer. This
  // works because the body was copied above, before the handler is closed.
  Answer(request, 200);
  if (kind != RCS_IM_SUBSCRIBE_NONE) Notify(kind, kind == RCS_IM_SUBSCRIBE_NOTIFY ? body.data() : nullptr);
}

void RcsImSubcribeService::notifyResponse(CommonComponentsBase* component, zuErrorCodes code) {
  if (!component) return;
  // Done for every code, including those that are not reported further.
  component->Receive();
  uint32_t kind = RCS_IM_SUBSCRIBE_NONE;
  switch (code) {
    case CC_SUBSCRIBE_SUCCESS:
    // Both successes are told as the same kind, so the session has to know from its own calls
    // which request was answered. Failures are kept apart.
    case CC_UNSUBSCRIBE_SUCCESS:
      kind = RCS_IM_SUBSCRIBE_SUCCESS;
      break;
    case CC_SUBSCRIBE_FAILURE:
      kind = RCS_IM_SUBSCRIBE_FAILURE;
      break;
    case CC_UNSUBSCRIBE_FAILURE:
      kind = RCS_IM_UNSUBSCRIBE_FAILURE;
      break;
    default:
      break;
  }
  // Other codes end here without an event. No content goes with an outcome.
  if (kind != RCS_IM_SUBSCRIBE_NONE) Notify(kind, nullptr);
}
