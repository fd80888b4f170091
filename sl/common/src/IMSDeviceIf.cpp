#include "IMSDeviceIf.h"

namespace {
IMSDeviceIf* (*g_provider)() = nullptr;
}

IMSDeviceIf::~IMSDeviceIf() = default;

IMSDeviceIf* IMSDeviceIf::GetInstance() { return g_provider ? g_provider() : nullptr; }

void IMSDeviceIf::SetProvider(IMSDeviceIf* (*provider)()) { g_provider = provider; }

void IMSDeviceIf::IMSDevTriggerRegistration() {}
void IMSDeviceIf::IMSDevTriggerDeRegistration() {}
