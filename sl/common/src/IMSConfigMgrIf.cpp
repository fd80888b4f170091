#include "IMSConfigMgrIf.h"

namespace {
IMSConfigMgrIf* (*g_provider)() = nullptr;
}

IMSConfigMgrIf::~IMSConfigMgrIf() = default;

IMSConfigMgrIf* IMSConfigMgrIf::GetInstance() { return g_provider ? g_provider() : nullptr; }

void IMSConfigMgrIf::SetProvider(IMSConfigMgrIf* (*provider)()) { g_provider = provider; }
