#pragma once

// Creation and deletion of the library's tracked objects (managers, posted
// events, timers, state machines). Every such object is recorded with the
// allocation tracker for exactly as long as it lives; going through these
// helpers is what keeps the record and the object in step.
//
// Objects are recorded under the address of the whole object, so one that is
// deleted through an interface pointer (a chat manager held as its
// IMSImEnabler) is still found under the address it was recorded with.

#include <new>
#include <type_traits>
#include <utility>

#include "zu_memlog.h"

template <typename T>
inline const void* IMS_TrackAddress(const T* p) {
  if constexpr (std::is_polymorphic_v<T>)
    return dynamic_cast<const void*>(p);
  else
    return p;
}

// Records an object made elsewhere (for instance by a platform factory).
template <typename T>
inline T* IMS_Track(unsigned category, const char* file, int line, T* p) {
  if (p)
    tymemlog_add(category, file, line, const_cast<void*>(IMS_TrackAddress(p)),
                 static_cast<unsigned>(sizeof(T)));
  return p;
}

// Makes a T and records it; NULL when no memory was left.
template <typename T, typename... A>
inline T* IMS_TrackNew(unsigned category, const char* file, int line, A&&... args) {
  return IMS_Track(category, file, line, new (std::nothrow) T(std::forward<A>(args)...));
}

// Removes the record and deletes the object through its (virtual)
// destructor; NULL is ignored.
template <typename T>
inline void IMS_TrackDelete(unsigned category, T* p) {
  if (!p) return;
  tymemlog_remove(category, const_cast<void*>(IMS_TrackAddress(p)));
  delete p;
}

#define IMS_NEW(category, T, ...) IMS_TrackNew<T>(category, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
