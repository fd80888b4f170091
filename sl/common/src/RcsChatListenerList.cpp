/*
 * Keeps the host's service listeners and passes each event to them in list order. Every entry
 * pairs a callback table with the user data handed back as the first argument of its callbacks. A
 * new listener hears the current availability as soon as it is added; later events come through
 * the broadcast methods, which skip callbacks a table leaves null. At the end stands a helper that
 * builds session keys.
 */
#include "RcsChatListenerList.h"

#include <string.h>

#include <string>

#include "vanplat.h"

namespace {

// Holds the table's pointer, not a copy, so the table must stay valid until RemoveTable or the end
// of the list.
struct ListenerNode {
  KRCS_IM_SERVICE_LISTENER* table;
  void* userData;
};

}  // namespace

RcsChatListenerList::~RcsChatListenerList() { DeleteList(); }

// Only the node is released; the table and the user data stay the host's.
int RcsChatListenerList::FreeNodeData(void* item) {
  __free(item);
  return 1;
}

// Returns 0 on success and 1 on failure. A table added twice gets two nodes and hears each event
// twice.
int RcsChatListenerList::AddTable(KRCS_IM_SERVICE_LISTENER* table, void* userData, bool available) {
  if (!table) return 1;
  auto* node = static_cast<ListenerNode*>(__malloc(sizeof(ListenerNode)));
  if (!node) return 1;
  node->table = table;
  node->userData = userData;
  // Until Append succeeds the node belongs to this method, so a refusal must free it here.
  if (!Append(node)) {
    __free(node);
    return 1;
  }
  if (available) {
    if (table->pServiceAvailableFn) table->pServiceAvailableFn(userData, KRCS_SUCCESS);
  } else if (table->pServiceUnavailableFn) {
    table->pServiceUnavailableFn(userData, KRCS_SUCCESS);
  }
  return 0;
}

int RcsChatListenerList::RemoveTable(KRCS_IM_SERVICE_LISTENER* table) {
  for (auto* n = static_cast<ListenerNode*>(IteratorFirst()); n; n = static_cast<ListenerNode*>(IteratorMoveNext())) {
    if (n->table == table) {
      Remove(n);
      __free(n);
      // Leaving at once keeps the walk from stepping on from a freed node. Only the first match
      // goes, so a table added twice needs two removals.
      return 0;
    }
  }
  return 1;
}

void RcsChatListenerList::Availability(bool available, KRCS_STATUSCODE status) {
  for (auto* n = static_cast<ListenerNode*>(IteratorFirst()); n; n = static_cast<ListenerNode*>(IteratorMoveNext())) {
    auto fn = available ? n->table->pServiceAvailableFn : n->table->pServiceUnavailableFn;
    if (fn) fn(n->userData, status);
  }
}

void RcsChatListenerList::SessionHandle(KRCS_STATUSCODE status, void* handle, const char* messageId,
                                        void* requestUserData) {
  for (auto* n = static_cast<ListenerNode*>(IteratorFirst()); n; n = static_cast<ListenerNode*>(IteratorMoveNext()))
    if (n->table->pUpdateSessionHandleFn)
      n->table->pUpdateSessionHandleFn(n->userData, status, handle, messageId, requestUserData);
}

// All listeners receive the same records; nothing is copied or released here, so they stay the
// caller's.
void RcsChatListenerList::Incoming(KRCS_SESSION_INFO* info, KRCS_INCOMING_CONTACT_INFO* contact,
                                   const char* messageId, KRCS_CONTENT_INFO* first) {
  for (auto* n = static_cast<ListenerNode*>(IteratorFirst()); n; n = static_cast<ListenerNode*>(IteratorMoveNext()))
    if (n->table->pHandleIncomingSessionFn) n->table->pHandleIncomingSessionFn(n->userData, info, contact, messageId, first);
}

void RcsChatListenerList::Replaced(void* oldHandle, KRCS_SESSION_INFO* info) {
  for (auto* n = static_cast<ListenerNode*>(IteratorFirst()); n; n = static_cast<ListenerNode*>(IteratorMoveNext()))
    if (n->table->pHandleSessionReplacedFn) n->table->pHandleSessionReplacedFn(n->userData, oldHandle, info);
}

void RcsChatListenerList::Delivery(KRCS_DELIVERY_STATUS_INFO* info) {
  for (auto* n = static_cast<ListenerNode*>(IteratorFirst()); n; n = static_cast<ListenerNode*>(IteratorMoveNext()))
    if (n->table->pHandleMessageDeliveryStatusFn) n->table->pHandleMessageDeliveryStatusFn(n->userData, info);
}

// The low byte holds the index, which keeps different indexes apart whatever the high byte is. The
// high byte comes from the address of a short-lived allocation: an address ending in 40 hex with
// index 3 gives 0x4003. If that byte is zero or the allocation fails, 0x0F00 steps in and gives
// 0x0F03, so a key is never 0.
unsigned short RcsChatSessionKey(unsigned char index) {
  unsigned short high = 0x0F00;
  if (void* probe = __malloc(1)) {
    unsigned low = static_cast<unsigned>(reinterpret_cast<uintptr_t>(probe) & 0xFF);
    __free(probe);
    if (low != 0) high = static_cast<unsigned short>(low << 8);
  }
  return static_cast<unsigned short>(high | index);
}
