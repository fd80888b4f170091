#include "IMSCdSvcMgrIf.h"

#include <utility>

namespace {
IMSCdSvcMgrIf* (*g_provider)() = nullptr;
}

IMSCdSvcMgrIf::~IMSCdSvcMgrIf() = default;

IMSCdSvcMgrIf* IMSCdSvcMgrIf::GetInstance() { return g_provider ? g_provider() : nullptr; }

IMSCdSvcMgrIf::Provider IMSCdSvcMgrIf::SetProvider(Provider provider) { return std::exchange(g_provider, provider); }
