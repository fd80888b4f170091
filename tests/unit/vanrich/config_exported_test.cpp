// The configuration service through the exported functions, with the real
// library started on its own task: the configuration and device managers
// are the ones the library makes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "KConfigService.h"
#include "KRCSAPI.h"
#include "KRCSConfigTypes.h"
#include "KRCSServices.h"
#include "rcs_init.h"
#include "vanplat_testkit.h"

namespace {

struct Host {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<unsigned> statuses;
  bool created = false;
  int createdStatus = -1;
  KRCS_CONFIG_SERVICE_HANDLE handle = nullptr;
};
Host g_host;

void OnStatus(unsigned s) {
  std::lock_guard lock(g_host.mu);
  g_host.statuses.push_back(s);
  g_host.cv.notify_all();
}

void OnCreated(void*, KRCS_STATUSCODE status, KRCS_CONFIG_SERVICE_HANDLE handle) {
  std::lock_guard lock(g_host.mu);
  g_host.created = true;
  g_host.createdStatus = status;
  g_host.handle = handle;
  g_host.cv.notify_all();
}

class ConfigExportedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    // A SIP core made by a test binds any free port, never a fixed one that
    // another run on the machine may hold.
    zuDplTestSetSetting("sip.local_port", "0");
    zuDplTestSetExitHook([](int) {});
    std::lock_guard lock(g_host.mu);
    g_host.statuses.clear();
    g_host.created = false;
    g_host.createdStatus = -1;
    g_host.handle = nullptr;
  }
  void TearDown() override {
    KRcsStopRCSService();  // returns: the exit step is replaced
    RcsInit::DeleteRcsInitObject();
    zuDplTestReset();
  }
  template <typename Pred>
  bool Wait(Pred pred) {
    std::unique_lock lock(g_host.mu);
    return g_host.cv.wait_for(lock, std::chrono::seconds(10), pred);
  }
  KRCS_CONFIG_SERVICE_LISTENER listener_{&OnCreated, nullptr, nullptr, nullptr, nullptr};
};

TEST_F(ConfigExportedTest, CreateReadGroupsAndAnswerThroughTheExportedCalls) {
  RcsStartParams params{&OnStatus, nullptr};
  KRcsStartRCSService(&params);
  ASSERT_TRUE(Wait([] { return !g_host.statuses.empty(); }));
  EXPECT_EQ(1u, g_host.statuses.front()) << "the real managers let the root start";

  ASSERT_EQ(0, KRCSCreateConfigService(&listener_, nullptr));
  ASSERT_TRUE(Wait([] { return g_host.created; }));
  ASSERT_EQ(0, g_host.createdStatus);
  KRCS_CONFIG_SERVICE_HANDLE h = g_host.handle;

  char version[16] = {};
  unsigned length = sizeof version;
  EXPECT_EQ(0, KConfigService_GetVersion(h, version, &length));
  EXPECT_STREQ("1.0", version);

  // A whole group copies; one byte short is refused and nothing is written.
  std::vector<unsigned char> group(sizeof(RCS_IM_CONFIG) + 8, 0xAA);
  EXPECT_EQ(0, KConfigService_GetXMLConfigGroupValue(h, eAutoConfigIM, group.data(),
                                                     static_cast<int>(sizeof(RCS_IM_CONFIG))));
  std::vector<unsigned char> shortBuffer(sizeof(RCS_IM_CONFIG), 0xAA);
  EXPECT_EQ(5, KConfigService_GetXMLConfigGroupValue(h, eAutoConfigIM, shortBuffer.data(),
                                                     static_cast<int>(sizeof(RCS_IM_CONFIG)) - 1));
  for (unsigned char b : shortBuffer) ASSERT_EQ(0xAA, b);

  KRCS_CONFIG_SERVICE_LISTENER other{nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(0, KConfigService_AddListener(h, &other, nullptr));
  EXPECT_EQ(0, KConfigService_RemoveListener(h, &other));
  EXPECT_EQ(3, KConfigService_RemoveListener(h, &other)) << "not registered any more";
  KRCS_DISPOSITION_CONFIG disposition{};
  EXPECT_EQ(0, KConfigService_SetDispositionConfig(h, disposition));
  KRCSDestroyConfigService(h);
  EXPECT_EQ(3, KConfigService_GetVersion(h, version, &length)) << "a destroyed handle names nothing";
}

}  // namespace
