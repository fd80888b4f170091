#include "IMSHandleInxListMgr.h"

#include <string.h>

#include "vanplat.h"

IMSHandleInxListMgr::~IMSHandleInxListMgr() { __free(m_pSlots); }

int IMSHandleInxListMgr::InxList_Init(unsigned short key, unsigned short capacity) {
  if (capacity > kMaxCapacity) return 0;
  // A second initialisation replaces the slots instead of leaking them.
  __free(m_pSlots);
  m_pSlots = nullptr;
  m_uCapacity = capacity;
  m_uKey = key ? key : 1;
  if (capacity == 0) return 1;
  size_t bytes = sizeof(void*) * capacity;
  m_pSlots = static_cast<void**>(__malloc(bytes));
  if (!m_pSlots) {
    m_uCapacity = 0;
    return 0;
  }
  memset(m_pSlots, 0, bytes);
  return 1;
}

int IMSHandleInxListMgr::InxList_IsListInitialized() const {
  return m_pSlots && m_uCapacity && m_uKey ? 1 : 0;
}

long IMSHandleInxListMgr::SlotOf(void* handle) const {
  if (!m_pSlots) return -1;
  uintptr_t h = reinterpret_cast<uintptr_t>(handle);
  if (h > 0xFFFFFFFFu) return -1;
  // The low word must be the key itself: a value that merely carries the
  // key's bits would let forged handles, and the handles of a table whose key
  // covers this one's, reach objects of this table.
  if ((h & 0xFFFFu) != m_uKey) return -1;
  uintptr_t index = h >> 16;
  if (index >= m_uCapacity) return -1;
  return static_cast<long>(index);
}

void* IMSHandleInxListMgr::InxList_CreateHandle(void* object, unsigned short* index) {
  // An empty slot is what "free" means, so a NULL object cannot be stored.
  if (!m_pSlots || !object) return nullptr;
  for (unsigned short i = 0; i < m_uCapacity; ++i) {
    if (m_pSlots[i]) continue;
    m_pSlots[i] = object;
    if (index) *index = i;
    return reinterpret_cast<void*>((static_cast<uintptr_t>(i) << 16) | m_uKey);
  }
  return nullptr;
}

void* IMSHandleInxListMgr::InxList_GetObject(void* handle) const {
  long slot = SlotOf(handle);
  return slot < 0 ? nullptr : m_pSlots[slot];
}

void* IMSHandleInxListMgr::InxList_GetObjectByIndex(unsigned short index) const {
  if (!m_pSlots || index >= m_uCapacity) return nullptr;
  return m_pSlots[index];
}

int IMSHandleInxListMgr::InxList_RemoveItemByHandle(void* handle) {
  long slot = SlotOf(handle);
  if (slot < 0) return 0;
  m_pSlots[slot] = nullptr;
  return 1;
}

int IMSHandleInxListMgr::InxList_RemoveItemByObject(void* object) {
  if (!m_pSlots || !object) return 0;
  for (unsigned short i = 0; i < m_uCapacity; ++i) {
    if (m_pSlots[i] != object) continue;
    m_pSlots[i] = nullptr;
    return 1;
  }
  return 0;
}

int IMSHandleInxListMgr::InxList_IsHandleValid(void* handle) const {
  long slot = SlotOf(handle);
  return slot >= 0 && m_pSlots[slot] ? 1 : 0;
}
