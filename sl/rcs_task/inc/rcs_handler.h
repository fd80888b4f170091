#pragma once

// Task-side helpers shared by the family handlers: reading argument words,
// finding the manager a service handle names, and remembering which of the
// host's callback tables each service handle registered.

#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "IMSRcs.h"
#include "rcs_task.h"

// Argument word n (3..9) of a record as a pointer or an integer.
template <typename T>
inline T RcsArg(const RcsEvtData* r, int n) {
  uintptr_t w = RCS_EVT_WORD(r, n);
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(w);
  else
    return static_cast<T>(w);
}

// The object that the service handle in word 3 names in a type's table, or
// NULL. A root that does not exist yet holds no service: it is not made
// here, since one made by a service call would never be started.
inline void* RcsServiceObject(int type, const RcsEvtData* r) {
  IMSRcs* root = IMSRcs::PeekRcsObject();
  return root ? root->IMSRcs_GetObject(type, RcsArg<void*>(r, 3)) : nullptr;
}

// Slot n of a host callback table: every table is an array of function
// pointers. NULL for a NULL table.
template <typename Fn>
inline Fn RcsListenerSlot(const void* table, unsigned int n) {
  Fn fn = nullptr;
  if (table) memcpy(&fn, static_cast<const char*>(table) + n * sizeof(Fn), sizeof fn);
  return fn;
}

// The callback tables a service handle registered with a manager shared by
// many handles (capability discovery, configuration, presence). Destroying
// the handle withdraws them, so that no table the host may free after the
// destruction is still called. Task-only.
class RcsHandleListeners {
 public:
  struct Node;

  // A node for a table about to be registered through the handle; NULL
  // without memory (the registration must then not be made).
  static Node* Reserve(int type, void* handle, void* table);
  // The handle is known only once the node was reserved (creation).
  static void SetHandle(Node* node, void* handle);
  // The registration was made: the node is kept.
  static void Keep(Node* node);
  // The registration was not made: the node is released.
  static void Release(Node* node);
  // A table was withdrawn through the handle: forgets one record of it,
  // the handle's own first, else one another handle of the type made.
  static void Forget(int type, void* handle, void* table);
  // Withdraws every table the handle registered, through remove(manager,
  // table), and forgets them.
  static void Withdraw(int type, void* handle, void* manager, void (*remove)(void* manager, void* table));
  // A handle value issued afresh: whatever was recorded under it belonged
  // to a table slot since emptied and is dropped without any call.
  static void Reset(int type, void* handle);
  // Records held (for tests and diagnostics).
  static unsigned int Count();
};
