#include "IMSEventBase.h"

#include "IMSEvent.h"
#include "IMSMemTrack.h"
#include "vanplat.h"

#include <stdint.h>

#include <unordered_map>

#include "vanplat_testkit.h"

namespace {

// What travels through the platform queue for one posted event: the target
// by id, since it may be deleted while the event waits.
struct PostNode {
  unsigned long long targetId;
  IMSEvent* event;
};

// Live event targets by id. Targets are made and deleted on the task, and
// the queue is drained there, so no lock is needed.
std::unordered_map<unsigned long long, IMSEventBase*>& Targets() {
  static auto* targets = new std::unordered_map<unsigned long long, IMSEventBase*>;
  return *targets;
}
unsigned long long g_nextTargetId = 1;

// Events queued and not yet run, by a key that travels through the platform
// queue in place of the node. Keys are never reused, so a queue entry whose
// node was released (at the stop or the test kit's reset) finds nothing,
// even when a later node sits at the same address.
std::unordered_map<uintptr_t, PostNode*>& Pending() {
  static auto* pending = new std::unordered_map<uintptr_t, PostNode*>;
  return *pending;
}
uintptr_t g_nextPostKey = 1;

// A task that ends drops its queue; the test kit's reset then frees them
// here, so nothing leaks between tests. The reset clears the allocation
// tracker as well, so the records of these are not touched here.
void ReleasePending() {
  for (auto& entry : Pending()) {
    delete entry.second->event;
    __free(entry.second);
  }
  Pending().clear();
}

struct PendingRegistrar {
  PendingRegistrar() { zuDplTestRegisterResetHook(&ReleasePending); }
} g_pendingRegistrar;

void DropEvent(IMSEvent* event, const char* why) {
  zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS, __FILE__, __LINE__,
                         "<RCS ALERT> IMS_PostEvent: event type[%u] id[%u] dropped: %s",
                         event->m_EvtType, event->m_EvtId, why);
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, event);
}

}  // namespace

IMSEventBase::IMSEventBase() : m_ullEventTargetId(g_nextTargetId++) {
  Targets()[m_ullEventTargetId] = this;
}

IMSEventBase::~IMSEventBase() { Targets().erase(m_ullEventTargetId); }

int IMSEventBase::IMS_SendEvent(IMSEventBase* target, IMSEvent* event) {
  if (target && event) target->IMS_EventHandler(event);
  return 1;
}

int IMSEventBase::IMS_PostEvent(IMSEventBase* target, IMSEvent* event) {
  if (!event) return 1;
  // The poster has handed the event over and will not free it, so an event
  // that cannot be delivered is released here rather than leaked.
  if (!target) {
    DropEvent(event, "no target");
    return 0;
  }
  auto* node = static_cast<PostNode*>(__malloc(sizeof(PostNode)));
  if (!node) {
    DropEvent(event, "no memory");
    return 0;
  }
  tymemlog_add(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, node, sizeof *node);
  node->targetId = target->m_ullEventTargetId;
  node->event = event;
  uintptr_t key = g_nextPostKey++;
  Pending()[key] = node;
  if (zuDplSwitchToDplContext(&IMSEventDispatcher, reinterpret_cast<void*>(key)) != 1) {
    Pending().erase(key);
    tymemlog_remove(TYMEMLOG_CAT_CORE, node);
    __free(node);
    DropEvent(event, "not queued");
    return 0;
  }
  return 1;
}

void IMSEventBase::IMSEventDispatcher(void* p) {
  auto found = Pending().find(reinterpret_cast<uintptr_t>(p));
  if (found == Pending().end()) return;  // released at the stop
  PostNode* node = found->second;
  Pending().erase(found);
  auto it = Targets().find(node->targetId);
  if (it != Targets().end())
    it->second->IMS_EventHandler(node->event);
  else
    zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_RCS, __FILE__, __LINE__,
                           "<RCS> IMS_PostEvent: target gone, event type[%u] id[%u] dropped",
                           node->event ? node->event->m_EvtType : 0u,
                           node->event ? node->event->m_EvtId : 0u);
  // Deleted whatever the handler answered: the handler only borrows it.
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, node->event);
  tymemlog_remove(TYMEMLOG_CAT_CORE, node);
  __free(node);
}

unsigned IMSEventBase::IMS_ReleasePendingEvents() {
  unsigned n = 0;
  // Taken out first: an event's destructor could post again.
  while (!Pending().empty()) {
    auto it = Pending().begin();
    PostNode* node = it->second;
    Pending().erase(it);
    zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_RCS, __FILE__, __LINE__,
                           "<RCS> IMS_ReleasePendingEvents: event type[%u] id[%u] freed unrun",
                           node->event ? node->event->m_EvtType : 0u,
                           node->event ? node->event->m_EvtId : 0u);
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, node->event);
    tymemlog_remove(TYMEMLOG_CAT_CORE, node);
    __free(node);
    ++n;
  }
  return n;
}
