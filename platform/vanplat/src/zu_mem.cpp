#include "zu_mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "vanplat_internal.h"

namespace {
// Counts blocks handed out and not yet freed through __free, so tests can
// see that every path releases what it took. A block from C malloc freed by
// __free (allowed) makes the count approximate, which tests account for.
std::atomic<long> g_live{0};
std::atomic<long> g_count{0};
void ResetCounters() {
  g_live = 0;
  g_count = 0;
}
struct Registrar {
  Registrar() { vanplat::internal::RegisterResetHook(&ResetCounters); }
} g_registrar;
}  // namespace

namespace vanplat::internal {
long LiveBlocks() { return g_live.load(); }
long AllocationCount() { return g_count.load(); }
void CountPlatformAllocation() { ++g_count; }
}  // namespace vanplat::internal

extern "C" void* __malloc(size_t n) {
  if (vanplat::internal::KitAllocationFails()) return nullptr;
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p) {
    ++g_live;
    ++g_count;
  }
  return p;
}

extern "C" void __free(void* p) {
  if (!p) return;
  --g_live;
  std::free(p);
}

extern "C" char* __strdup(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(__malloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}
