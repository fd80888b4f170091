#include "IMSConfigMgrIf.h"

#include <utility>

namespace {
IMSConfigMgrIf* (*g_provider)() = nullptr;
}

IMSConfigMgrIf::~IMSConfigMgrIf() = default;

IMSConfigMgrIf* IMSConfigMgrIf::GetInstance() { return g_provider ? g_provider() : nullptr; }

IMSConfigMgrIf::Provider IMSConfigMgrIf::SetProvider(Provider provider) { return std::exchange(g_provider, provider); }

int IMSConfigMgrIf::GetFeatureTagEntry(unsigned int, const char** name, const char** value,
                                       unsigned int* ratMask) {
  if (name) *name = nullptr;
  if (value) *value = nullptr;
  if (ratMask) *ratMask = 0;
  return 0;
}
unsigned int IMSConfigMgrIf::GetFeatureTagFlag() { return 0; }
int IMSConfigMgrIf::GetPresenceConfig(int*) { return 0; }
int IMSConfigMgrIf::GetRegConfig(unsigned char*) { return 0; }
int IMSConfigMgrIf::GetKipcallConfig(int*, int*, int*) { return 0; }
void IMSConfigMgrIf::SetRegConfigTestMode(unsigned char) {}
void IMSConfigMgrIf::SetVoLTEEnabled(int) {}
int IMSConfigMgrIf::UpdateAppConfigParams() { return 0; }
void IMSConfigMgrIf::SetSipPublicUserId(const char*) {}
void IMSConfigMgrIf::SetProfileParameterValue(unsigned int) {}
int IMSConfigMgrIf::ReportRegistrationFailure(int) { return 0; }
