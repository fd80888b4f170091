// Feeds arbitrary datagrams to the autoconfiguration link, as the platform
// hands them over: the datagram, then zeros up to the receive buffer's
// size. The decoder accepts exactly the whole replies; whatever a reply
// carries, the records the host is given hold terminated texts, the store
// keeps its texts terminated, and nothing reads past the datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "IMSConfigMgr.h"
#include "IMSDeviceIf.h"
#include "IMSRcsConfigMonitor.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class QuietDevice : public IMSDeviceIf {
 public:
  int IMSDevInitialize() override { return 1; }
  int IMSDevAddListener(IMSDeviceListener*) override { return 1; }
  int IMSDevRemoveListener(IMSDeviceListener*) override { return 1; }
  int IMSDevUpdateService(const char*, int) override { return 1; }
  unsigned int IMSDevGetCurrentRat() override { return 0; }
};

QuietDevice g_device;
struct App : ZuAppInit {};
App g_app;
IMSConfigMgr* g_mgr = nullptr;

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

KRCS_CONFIG_SERVICE_LISTENER g_listener = {
    nullptr,
    [](void*) {},
    [](void*, KRCS_CONFIG_SUCCESS_MSG* msg) {
      if (!msg) return;
      Check(Terminated(msg->arrVersion) && Terminated(msg->arrTitle) && Terminated(msg->arrMessage));
    },
    [](void*, KRCS_CONFIG_FAILURE_MSG* msg) { Check(msg && Terminated(msg->arrText)); },
    [](void*) {},
};

bool Setup() {
  zuDplTestEnable();
  zuDplTestSetExitHook([](int) {});
  zuDplTestUseVirtualClock(0, 0);
  zuDplTestSetManualLoop(1);
  zuDplTestSetSetting("log.level", "5");
  IMSDeviceIf::SetProvider([]() -> IMSDeviceIf* { return &g_device; });
  Check(zuDplInitialize(&g_app) == 0);
  zuDplTestRunUntilIdle(1000);
  g_mgr = IMSConfigMgr::GetInstance();
  Check(g_mgr != nullptr);
  g_mgr->Initialize();
  Check(g_mgr->RcsConfig_AddListener(&g_listener, nullptr) == 1);
  return true;
}

void CheckStore(IMSConfigMgrApi* store) {
  const char* base = reinterpret_cast<const char*>(store->Config_GetVERSSettings());
  for (const RCS_XML_DATA_ROW& row : IMSConfigMgrApi::xml_data)
    if (row.eStore == IMSConfigMgrApi::eStoreText) Check(std::memchr(base + row.wOffset, 0, row.wSize) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  if (size > 65536) return 0;

  KRCS_CONFIG_IPC_REPLY reply;
  const int whole = ImsRcsConfigMonitor::DecodeReply(data, static_cast<uint32_t>(size), &reply);
  if (whole) {
    Check(size == sizeof(KRCS_CONFIG_IPC) + reply.wLength);
    Check(reply.pData == reinterpret_cast<const char*>(data) + sizeof(KRCS_CONFIG_IPC));
  } else {
    Check(size < sizeof(KRCS_CONFIG_IPC) ||
          size != sizeof(KRCS_CONFIG_IPC) + static_cast<size_t>(data[4] | (data[5] << 8)));
  }

  static std::vector<unsigned char> buffer(ZU_NET_RECV_BUFFER_SIZE);
  std::memset(buffer.data(), 0, buffer.size());
  if (size) std::memcpy(buffer.data(), data, size);
  DplnetNetAddr addr;
  std::memset(&addr, 0, sizeof addr);
  addr.wFamily = ZU_NET_ADDR_IPV6;
  addr.uLength = static_cast<uint32_t>(size);

  IMSConfigMgrIPCHandler* link = g_mgr->GetIPCHandler();
  Check(link != nullptr);
  if (link->GetConnProfile())
    ImsRcsConfigMonitor::handleIPCMessage(link->GetConnProfile(), &addr, buffer.data(), link);
  else if (whole)
    link->RcsConfigStatus(reinterpret_cast<char*>(buffer.data()));
  zuDplTestRunUntilIdle(1000);
  // Let a delayed registration and the subscription budget run out.
  zuDplTestAdvanceClock(6000);
  CheckStore(g_mgr->GetAutoConfigStore());
  return 0;
}
