#include "IMSCdSvcMgrIf.h"

namespace {
IMSCdSvcMgrIf* (*g_provider)() = nullptr;
}

IMSCdSvcMgrIf::~IMSCdSvcMgrIf() = default;

IMSCdSvcMgrIf* IMSCdSvcMgrIf::GetInstance() { return g_provider ? g_provider() : nullptr; }

void IMSCdSvcMgrIf::SetProvider(IMSCdSvcMgrIf* (*provider)()) { g_provider = provider; }
