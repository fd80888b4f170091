/*
 * Holds the services handed to Adopt until notifyResponse names one of them, which is then closed
 * and deleted. Dispose is the single way out, shared with the destructor, which ends those still
 * waiting.
 */
#include "RcsSmDispositionResponseListener.h"

#include "IMSMemTrack.h"
#include "InstantMessageService.h"

RcsSmDispositionResponseListener::~RcsSmDispositionResponseListener() {
  // A service left behind would call into a deleted listener.
  for (void* p = m_Services.IteratorFirst(); p; p = m_Services.IteratorMoveNext())
    Dispose(static_cast<CommonComponentsBase*>(p));
  m_Services.DeleteList();
}

// On 0 the service was not kept, so it stays the caller's to delete.
int RcsSmDispositionResponseListener::Adopt(CommonComponentsBase* service) {
  if (!service) return 0;
  return m_Services.Append(service) ? 1 : 0;
}

unsigned RcsSmDispositionResponseListener::Count() {
  unsigned n = 0;
  for (void* p = m_Services.IteratorFirst(); p; p = m_Services.IteratorMoveNext()) ++n;
  return n;
}

void RcsSmDispositionResponseListener::Dispose(CommonComponentsBase* service) {
  if (auto* im = dynamic_cast<InstantMessageService*>(service)) im->Close();
  IMS_TrackDelete(TYMEMLOG_CAT_SM, service);
}

void RcsSmDispositionResponseListener::notifyResponse(CommonComponentsBase* component, zuErrorCodes) {
  if (!component) return;
  // Only a service of ours: anything else is not this listener's to delete.
  for (void* p = m_Services.IteratorFirst(); p; p = m_Services.IteratorMoveNext()) {
    if (p != component) continue;
    // Unlinked before deletion so no dangling pointer stays listed, and the walk stops because the
    // list has just changed.
    m_Services.Remove(component);
    Dispose(component);
    return;
  }
}
