#include "IMSDeviceIf.h"

#include <utility>

namespace {
IMSDeviceIf* (*g_provider)() = nullptr;
}

IMSDeviceIf::~IMSDeviceIf() = default;

IMSDeviceIf* IMSDeviceIf::GetInstance() { return g_provider ? g_provider() : nullptr; }

IMSDeviceIf::Provider IMSDeviceIf::SetProvider(Provider provider) { return std::exchange(g_provider, provider); }

void IMSDeviceIf::IMSDevTriggerRegistration() {}
void IMSDeviceIf::IMSDevTriggerDeRegistration() {}
