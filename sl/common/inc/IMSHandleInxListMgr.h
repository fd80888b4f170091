#pragma once

#include <stdint.h>

// A fixed-capacity table of object pointers addressed by 32-bit handles:
// the slot index in the high 16 bits, the table's key in the low 16 bits.
// A handle is accepted when its low 16 bits equal the key and its index is
// below the capacity, so handles of a table with another key, forged values
// and values wider than 32 bits are refused. Slots are reused lowest first.
// The table never owns (or deletes) the objects. Task-only.
class IMSHandleInxListMgr {
 public:
  static constexpr unsigned short kMaxCapacity = 3000;

  IMSHandleInxListMgr() = default;
  virtual ~IMSHandleInxListMgr();
  IMSHandleInxListMgr(const IMSHandleInxListMgr&) = delete;
  IMSHandleInxListMgr& operator=(const IMSHandleInxListMgr&) = delete;

  // Capacity above 3000: 0 and nothing changes. Otherwise records capacity
  // and key (0 becomes 1) and makes an empty slot array; 1, or 0 when no
  // memory was left. A table of capacity 0 is valid and holds nothing.
  int InxList_Init(unsigned short key, unsigned short capacity);
  int InxList_IsListInitialized() const;
  // Puts the object into the lowest empty slot; its handle, with the slot
  // index in *index when index is non-NULL. 0 when the table is full, holds
  // nothing, or object is NULL.
  void* InxList_CreateHandle(void* object, unsigned short* index);
  void* InxList_GetObject(void* handle) const;
  void* InxList_GetObjectByIndex(unsigned short index) const;
  // Clears the handle's slot (the object is kept); 1, or 0 when refused.
  int InxList_RemoveItemByHandle(void* handle);
  // Clears the lowest slot holding the object; 1, or 0 when none does.
  int InxList_RemoveItemByObject(void* object);
  // 1 when the handle is accepted and its slot holds an object.
  int InxList_IsHandleValid(void* handle) const;

  unsigned short InxList_GetCapacity() const { return m_pSlots ? m_uCapacity : 0; }
  unsigned short InxList_GetKey() const { return m_uKey; }

 private:
  // The slot a handle names, or -1 when the table refuses the handle.
  long SlotOf(void* handle) const;

  void** m_pSlots = nullptr;
  unsigned short m_uCapacity = 0;
  unsigned short m_uKey = 0;
};
