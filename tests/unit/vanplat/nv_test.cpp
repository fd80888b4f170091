// NV-change indications: raised by outside writers and the kit, never by the
// library's own group writes; nothing after de-registration.
#include <mutex>
#include <thread>
#include <vector>

#include "kit_fixture.h"
#include "zu_io.h"
#include "zu_nv.h"

namespace {

struct Change {
  int item;
  void* ud;
  bool onTask;
};

std::mutex g_mu;
std::vector<Change> g_changes;

void OnChange(eZu_ims_Config_items item, void* ud) {
  std::lock_guard lock(g_mu);
  g_changes.push_back(Change{item, ud, zuDplIsInDplContext() == 1});
}

std::vector<int> Items(void* ud) {
  std::lock_guard lock(g_mu);
  std::vector<int> out;
  for (const Change& c : g_changes)
    if (c.ud == ud) out.push_back(c.item);
  return out;
}

class NvTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    std::lock_guard lock(g_mu);
    g_changes.clear();
  }
  void Run() { zuDplTestRunUntilIdle(1000); }
  int a = 0, b = 0;
};

TEST_F(NvTest, OutsideWritersRaiseTheLibraryDoesNot) {
  StartManual();
  ASSERT_EQ(1, zuDplRegNVChangeInd(&OnChange, &a));

  EXPECT_EQ(1, zuDplTestNvChanged(ZU_IMS_CONFIG_IP_CALL));
  EXPECT_TRUE(Items(&a).empty());  // posted, never inline
  Run();
  EXPECT_EQ(std::vector<int>{ZU_IMS_CONFIG_IP_CALL}, Items(&a));

  // The operator-mode NV item belongs to the registration configuration.
  const unsigned char mode = 1;
  ASSERT_EQ(0, zuDplIODeviceSetItem(ZU_NV_IMS_OPERATION_MODE_PATH, &mode, 1));
  // An item that stands for no configuration item, a refused write, and the
  // library's own group write raise nothing.
  ASSERT_EQ(0, zuDplIODeviceSetItem("/nv/item_files/other/thing", &mode, 1));
  ASSERT_EQ(13, zuDplIODeviceSetItem("/nv/../ims_operation_mode", &mode, 1));
  ZuConfigGroupRequest r{};
  r.eItemId = ZU_IMS_CONFIG_PRESENCE;
  ASSERT_EQ(0, zudpl_set_config_group_value(&r));
  Run();
  EXPECT_EQ((std::vector<int>{ZU_IMS_CONFIG_IP_CALL, ZU_IMS_CONFIG_IMS_REGISTRATION}), Items(&a));
  EXPECT_EQ(0, zuDplTestNvChanged(static_cast<eZu_ims_Config_items>(ZU_IMS_CONFIG_ITEM_LIMIT)));
}

TEST_F(NvTest, RegistrationsAndDeregistration) {
  StartManual();
  ASSERT_EQ(1, zuDplRegNVChangeInd(&OnChange, &a));
  ASSERT_EQ(1, zuDplRegNVChangeInd(&OnChange, &a));  // the same pair once
  ASSERT_EQ(1, zuDplRegNVChangeInd(&OnChange, &b));
  EXPECT_EQ(2, zuDplTestNvChanged(ZU_IMS_CONFIG_IMS_REGISTRATION));
  EXPECT_EQ(1, zuDplDeRegNVChangeInd(&OnChange, &a));  // its queued call goes too
  EXPECT_EQ(0, zuDplDeRegNVChangeInd(&OnChange, &a));
  Run();
  EXPECT_TRUE(Items(&a).empty());
  EXPECT_EQ(std::vector<int>{ZU_IMS_CONFIG_IMS_REGISTRATION}, Items(&b));

  EXPECT_EQ(0, zuDplRegNVChangeInd(nullptr, &a));
  zuDplTestFailNext(ZU_KIT_OP_REG_NV_CHANGE_IND, 1);
  EXPECT_EQ(0, zuDplRegNVChangeInd(&OnChange, &a));

  // The table is bounded.
  int more[8];
  int accepted = 0;
  for (int& m : more) accepted += zuDplRegNVChangeInd(&OnChange, &m);
  EXPECT_EQ(7, accepted);  // b holds the eighth slot
}

TEST_F(NvTest, ResetClearsRegistrations) {
  StartManual();
  ASSERT_EQ(1, zuDplRegNVChangeInd(&OnChange, &a));
  zuDplTestNvChanged(ZU_IMS_CONFIG_VOIP);
  zuDplTestReset();
  StartManual();
  EXPECT_EQ(0, zuDplTestNvChanged(ZU_IMS_CONFIG_VOIP));
  Run();
  EXPECT_TRUE(Items(&a).empty());
}

// A writer on a host thread: the indication still runs on the task.
TEST_F(NvTest, HostThreadWriterIsDeliveredOnTheTask) {
  StartThreaded();
  ASSERT_EQ(1, zuDplSwitchToDplContext([](void* ud) { zuDplRegNVChangeInd(&OnChange, ud); }, &a));
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  std::thread writer([] {
    const unsigned char mode = 2;
    zuDplIODeviceSetItem(ZU_NV_IMS_OPERATION_MODE_PATH, &mode, 1);
  });
  writer.join();
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  std::lock_guard lock(g_mu);
  ASSERT_EQ(1u, g_changes.size());
  EXPECT_EQ(ZU_IMS_CONFIG_IMS_REGISTRATION, g_changes[0].item);
  EXPECT_TRUE(g_changes[0].onTask);
}

}  // namespace
