#include "Globals.h"

#include "zu_assert.h"
#include "zu_task.h"

Globals::~Globals() {
  for (int n = kSlots - 1; n >= 0; --n) {
    ZuSingletonBaseClass* obj = m_slots[n];
    m_slots[n] = nullptr;
    delete obj;
  }
}

ZuSingletonBaseClass* Globals::GetSingObj(int n) {
  if (n < 0 || n >= kSlots) {
    ZU_ASSERT(n >= 0 && n < kSlots);
    return nullptr;
  }
  return m_slots[n];
}

int Globals::RegisterSingObj(int n, ZuSingletonBaseClass* obj) {
  if (n < 0 || n >= kSlots || !obj || (m_slots[n] && m_slots[n] != obj)) {
    ZU_ASSERT(n >= 0 && n < kSlots && obj && !m_slots[n]);
    return 0;
  }
  m_slots[n] = obj;
  return 1;
}

namespace {
void* CreateRegistry() { return new Globals; }
void DestroyRegistry(void* r) { delete static_cast<Globals*>(r); }

// libvanstack registers its registry with the platform when it is loaded, so
// every task has one before its first item.
struct RegistryRegistrar {
  RegistryRegistrar() { zuDplRegisterTaskRegistry(&CreateRegistry, &DestroyRegistry); }
} g_registryRegistrar;
}  // namespace
