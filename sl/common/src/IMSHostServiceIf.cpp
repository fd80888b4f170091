#include "IMSCdHostIf.h"
#include "IMSConfigHostIf.h"
#include "IMSPresenceEnablerIf.h"

namespace {
IMSPresenceEnablerIf* (*g_presenceProvider)() = nullptr;
}

IMSCdHostIf::~IMSCdHostIf() = default;
IMSConfigHostIf::~IMSConfigHostIf() = default;
IMSPresenceEnablerIf::~IMSPresenceEnablerIf() = default;

IMSPresenceEnablerIf* IMSPresenceEnablerIf::GetInstance() {
  return g_presenceProvider ? g_presenceProvider() : nullptr;
}

void IMSPresenceEnablerIf::SetProvider(IMSPresenceEnablerIf* (*provider)()) {
  g_presenceProvider = provider;
}
