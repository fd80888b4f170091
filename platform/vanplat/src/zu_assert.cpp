#include "zu_assert.h"

#include <atomic>

#include "vanplat_internal.h"
#include "zu_log.h"

namespace {
std::atomic<int> g_assertCount{0};
void ResetAsserts() { g_assertCount = 0; }
struct Registrar {
  Registrar() { vanplat::internal::RegisterResetHook(&ResetAsserts); }
} g_registrar;
}  // namespace

namespace vanplat::internal {
int AssertCount() { return g_assertCount.load(); }
}  // namespace vanplat::internal

extern "C" void zuDplAssertFailed(const char* text, const char* file, int line) {
  ++g_assertCount;
  zuLogModuleEventSimple(ZU_LOG_FATAL, ZU_MOD_PLATFORM, file, line, "ASSERT Failure: %s (%s:%d)",
                         text ? text : "", file ? file : "", line);
}
