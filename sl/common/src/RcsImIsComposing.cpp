/*
 * Produces and reads the is-composing documents that tell a chat partner whether someone is
 * typing. A local change is marshalled into text for the listener to send, and a remote document
 * is reduced to an active flag and passed on with its sender. The one state kept between calls is
 * the time of the last local activity, which is written on "active" and sent with the next "idle".
 */
#include "RcsImIsComposing.h"
#include "TrackedXml.h"

#include "RcsDateTime.h"

#include "IsComposingDataBinder.h"
#include "XMLContext.h"
#include "XMLFactory.h"
#include "XMLMarshaller.h"
#include "XMLUnMarshaller.h"
#include "zu_log.h"
#include "zu_mem.h"
#include "zu_memlog.h"
#include "zu_string.h"
#include "zu_time.h"

namespace {

constexpr int kModule = 6070;
// A time such as "2024-03-07T09:05:02+01:00" takes 25 characters and a terminator, 26 bytes in
// all.
constexpr size_t kLastActiveSize = 30;



}  // namespace

// The buffer may be null after a failed allocation. The object stays usable, since each use checks
// for it and an idle report then carries an empty time.
RcsImIsComposing::RcsImIsComposing(RcsImXmlParserListener* listener)
    : m_pListener(listener), m_pLastActive(static_cast<char*>(__malloc(kLastActiveSize))) {
  if (m_pLastActive) m_pLastActive[0] = '\0';
}

RcsImIsComposing::~RcsImIsComposing() { __free(m_pLastActive); }

// Only the value 1 means active; any other value is reported as idle. A failure at any step ends
// the call without a callback.
void RcsImIsComposing::IsComposingActive(int active) {
  TrackedXml xml(0);
  XMLContext* ctx = xml.Context();
  XMLMarshaller* marshaller = ctx ? ctx->GetMarshaller() : nullptr;
  auto* binder = ctx ? dynamic_cast<IsComposingDataBinder*>(ctx->GetDataBinder()) : nullptr;
  zu_isComposing* root = binder && marshaller ? xml.Document(binder->CreateRootElement()) : nullptr;
  if (!root) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImIsComposing> no is-composing context");
    return;
  }
  if (!root->setContenttypeValue("text/plain")) return;
  if (active == 1) {
    // The time is taken now and not when typing stops, so a later idle report can name the last
    // active moment. If the clock fails the text is emptied, so that an older time is not sent as
    // the latest.
    if (m_pLastActive && !RcsLocalDateTime(m_pLastActive, kLastActiveSize)) m_pLastActive[0] = '\0';
    if (!root->setRefreshValue(kRefreshSeconds) || !root->setStateValue("active")) return;
  } else {
    // Idle carries the stored time and no refresh value. It is empty when no active report came
    // before.
    if (!root->setLastactiveValue(m_pLastActive ? m_pLastActive : "") || !root->setStateValue("idle")) return;
  }
  const char* text = marshaller->Marshall(root);
  if (!text) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImIsComposing> marshalling failed: %s",
                           marshaller->GetLastError());
    return;
  }
  if (m_pListener) m_pListener->IsComposingLocalEvent(text);
}

void RcsImIsComposing::ProcessRemoteIsComposingState(const char* text, const char* from) {
  if (!text) return;
  TrackedXml xml(0);
  XMLContext* ctx = xml.Context();
  XMLUnMarshaller* unmarshaller = ctx ? ctx->GetUnMarshaller() : nullptr;
  if (!unmarshaller) return;
  auto* root = xml.Document(dynamic_cast<zu_isComposing*>(unmarshaller->UnMarshall(text)));
  if (!root) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImIsComposing> document refused: %s",
                           unmarshaller->GetLastError());
    return;
  }
  const char* state = root->getStateValue();
  // A missing state or any text other than exactly "active" counts as idle. A document that could
  // not be read, in contrast, returned above without an event.
  const int isActive = state && __strcmp(state, "active") == 0 ? 1 : 0;
  if (m_pListener) m_pListener->IsComposingRemoteEvent(isActive, from);
}
