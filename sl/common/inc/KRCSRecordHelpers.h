#pragma once

// Building blocks shared by the record copy and release functions of the
// interface families: zeroed platform blocks, optional string copies, and
// quiet releases of record parts (a missing part is normal, not an error).
#include <cstddef>
#include <cstdint>
#include <new>

#include "KRCSRecords.h"
#include "zu_mem.h"

namespace krcs_records {

// A zero-filled block holding one T, or nullptr. The records are plain C
// structs, so creating them in place is all their lifetime needs, and
// __free releases them without a destructor.
template <typename T>
T* AllocZeroed() {
  void* block = __malloc(sizeof(T));
  return block ? new (block) T{} : nullptr;
}

template <typename T>
T* AllocZeroedArray(uint32_t count) {
  void* block = __malloc(sizeof(T) * static_cast<size_t>(count));
  if (!block) return nullptr;
  T* first = static_cast<T*>(block);
  for (uint32_t i = 0; i < count; ++i) new (first + i) T{};
  return first;
}

// Duplicates src into *dst when src is present. False only when the
// allocation failed; an absent source leaves *dst as it is.
bool DupIfPresent(char** dst, const char* src);
// As DupIfPresent, but an empty text counts as absent.
bool DupIfNotEmpty(char** dst, const char* src);

// Release the strings of an embedded identifier record and clear them.
void FreeIdHeaderStrings(KRCS_ID_HEADER_INFO* info);
// Release a record with everything it points to; NULL is ignored silently.
void FreeContent(KRCS_CONTENT* content);
void FreeFile(KRCS_FILE* file);

}  // namespace krcs_records
