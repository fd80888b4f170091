// The keyed handle table: issue, lookup, validation and reuse of handles.
#include <gtest/gtest.h>
#include <stdint.h>

#include "IMSHandleInxListMgr.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace {

void* H(uintptr_t v) { return reinterpret_cast<void*>(v); }

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    ASSERT_EQ(1, chat_.InxList_Init(0xF000, 15));
  }
  void TearDown() override { zuDplTestReset(); }
  IMSHandleInxListMgr chat_;
  int a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(HandleTest, HandlesCarryTheSlotAboveTheKeyAndSlotsAreReusedLowestFirst) {
  unsigned short index = 99;
  EXPECT_EQ(H(0x0000F000), chat_.InxList_CreateHandle(&a_, &index));
  EXPECT_EQ(0, index);
  EXPECT_EQ(H(0x0001F000), chat_.InxList_CreateHandle(&b_, &index));
  EXPECT_EQ(1, index);
  EXPECT_EQ(H(0x0002F000), chat_.InxList_CreateHandle(&c_, nullptr));
  EXPECT_EQ(&b_, chat_.InxList_GetObject(H(0x0001F000)));
  EXPECT_EQ(&c_, chat_.InxList_GetObjectByIndex(2));

  EXPECT_EQ(1, chat_.InxList_RemoveItemByHandle(H(0x0000F000)));
  EXPECT_EQ(nullptr, chat_.InxList_GetObject(H(0x0000F000))) << "stale handle";
  EXPECT_EQ(0, chat_.InxList_IsHandleValid(H(0x0000F000)));
  // The freed slot comes back first, under the same handle value.
  EXPECT_EQ(H(0x0000F000), chat_.InxList_CreateHandle(&c_, &index));
  EXPECT_EQ(0, index);

  EXPECT_EQ(1, chat_.InxList_RemoveItemByObject(&c_));
  EXPECT_EQ(nullptr, chat_.InxList_GetObjectByIndex(0)) << "the lowest slot holding it";
  EXPECT_EQ(&c_, chat_.InxList_GetObjectByIndex(2));
  EXPECT_EQ(0, chat_.InxList_RemoveItemByObject(&a_));
}

TEST_F(HandleTest, HandlesTheTableDidNotIssueAreRefused) {
  chat_.InxList_CreateHandle(&a_, nullptr);
  chat_.InxList_CreateHandle(&b_, nullptr);
  struct Case {
    const char* name;
    uintptr_t handle;
  } cases[] = {
      {"NULL", 0},
      {"a key bit missing", 0x0000E000},
      {"only the low word of the key", 0x00000F00},
      // Every bit of the key and more: forged handles that must not reach slot 0.
      {"all low bits set", 0x0000FFFF},
      {"key with extra bits", 0x0000F0F0},
      {"key plus one", 0x0000F001},
      {"file-transfer family", 0x000000F0},
      {"configuration family", 0x0000BCD0},
      {"index at the capacity", 0x000FF000},
      {"index far beyond", 0xFFFFF000},
      {"value wider than 32 bits", (uintptr_t{1} << 32) | 0xF000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nullptr, chat_.InxList_GetObject(H(c.handle)));
    EXPECT_EQ(0, chat_.InxList_IsHandleValid(H(c.handle)));
    EXPECT_EQ(0, chat_.InxList_RemoveItemByHandle(H(c.handle)));
  }
  // Accepted but empty: a slot that was never filled.
  EXPECT_EQ(nullptr, chat_.InxList_GetObject(H(0x0005F000)));
  EXPECT_EQ(0, chat_.InxList_IsHandleValid(H(0x0005F000)));
  EXPECT_EQ(1, chat_.InxList_IsHandleValid(H(0x0001F000)));
  EXPECT_EQ(&a_, chat_.InxList_GetObject(H(0x0000F000)));
  EXPECT_EQ(&b_, chat_.InxList_GetObject(H(0x0001F000)));
  EXPECT_EQ(nullptr, chat_.InxList_GetObjectByIndex(15));
}

// The keys of the enabler tables. A handle of one family never names an object
// of another family's table, even where one key carries every bit of another
// (0x9ABC over 0x1234, 0xABCD over 0x2345).
TEST_F(HandleTest, EachFamilysTableRefusesTheHandlesOfEveryOtherFamily) {
  const unsigned short keys[] = {0xF000, 0x0F00, 0x00F0, 0x000F, 0x1234, 0x2345, 0x3456, 0x4567,
                                 0x5678, 0x6789, 0x789A, 0x89AB, 0x9ABC, 0xABCD, 0xBCD0};
  for (unsigned short key : keys) {
    IMSHandleInxListMgr table;
    ASSERT_EQ(1, table.InxList_Init(key, 15));
    void* own = table.InxList_CreateHandle(&a_, nullptr);
    ASSERT_EQ(H(key), own);
    table.InxList_CreateHandle(&b_, nullptr);
    for (unsigned short other : keys) {
      if (other == key) continue;
      SCOPED_TRACE(testing::Message() << std::hex << "table 0x" << key << ", handle key 0x" << other);
      for (uintptr_t slot : {0u, 1u}) {
        void* foreign = H((slot << 16) | other);
        EXPECT_EQ(nullptr, table.InxList_GetObject(foreign));
        EXPECT_EQ(0, table.InxList_IsHandleValid(foreign));
        EXPECT_EQ(0, table.InxList_RemoveItemByHandle(foreign));
      }
    }
    EXPECT_EQ(&a_, table.InxList_GetObject(own));
    EXPECT_EQ(&b_, table.InxList_GetObjectByIndex(1));
  }
}

TEST_F(HandleTest, AFullTableIssuesNoHandle) {
  for (int i = 0; i < 15; ++i) ASSERT_NE(nullptr, chat_.InxList_CreateHandle(&a_, nullptr));
  unsigned short index = 77;
  EXPECT_EQ(nullptr, chat_.InxList_CreateHandle(&b_, &index));
  EXPECT_EQ(77, index);
  EXPECT_EQ(nullptr, chat_.InxList_CreateHandle(nullptr, nullptr)) << "NULL cannot be stored";
  EXPECT_EQ(1, chat_.InxList_RemoveItemByHandle(H(0x000EF000)));
  EXPECT_EQ(H(0x000EF000), chat_.InxList_CreateHandle(&b_, nullptr));
}

TEST_F(HandleTest, InitialisationLimitsAndTablesThatHoldNothing) {
  struct Case {
    const char* name;
    unsigned short key, capacity;
    int failAllocation;
    int result, initialised;
    unsigned short wantKey;
  } cases[] = {
      {"largest capacity", 0x6789, 3000, 0, 1, 1, 0x6789},
      {"capacity above the limit", 0x6789, 3001, 0, 0, 0, 0},
      {"key 0 becomes 1", 0, 15, 0, 1, 1, 1},
      {"capacity 0", 0, 0, 0, 1, 0, 1},
      {"no memory for the slots", 0x5678, 15, 1, 0, 0, 0x5678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IMSHandleInxListMgr t;
    if (c.failAllocation) zuDplTestFailAllocation(c.failAllocation);
    EXPECT_EQ(c.result, t.InxList_Init(c.key, c.capacity));
    EXPECT_EQ(c.initialised, t.InxList_IsListInitialized());
    EXPECT_EQ(c.wantKey, t.InxList_GetKey());
    void* h = t.InxList_CreateHandle(&a_, nullptr);
    if (c.initialised) {
      EXPECT_EQ(&a_, t.InxList_GetObject(h));
      EXPECT_EQ(1, t.InxList_IsHandleValid(h));
    } else {
      // Holds nothing and accepts nothing.
      EXPECT_EQ(nullptr, h);
      EXPECT_EQ(nullptr, t.InxList_GetObject(H(c.wantKey)));
      EXPECT_EQ(nullptr, t.InxList_GetObjectByIndex(0));
      EXPECT_EQ(0, t.InxList_RemoveItemByHandle(H(c.wantKey)));
      EXPECT_EQ(0, t.InxList_RemoveItemByObject(&a_));
    }
  }
  // Key 0 tables answer handles with the key 1.
  IMSHandleInxListMgr t;
  t.InxList_Init(0, 15);
  EXPECT_EQ(H(0x00000001), t.InxList_CreateHandle(&a_, nullptr));
  EXPECT_EQ(H(0x00010001), t.InxList_CreateHandle(&b_, nullptr));
}

TEST_F(HandleTest, ReinitialisingReleasesTheOldSlots) {
  long before = zuDplTestLiveBlocks();
  chat_.InxList_CreateHandle(&a_, nullptr);
  EXPECT_EQ(1, chat_.InxList_Init(0xF000, 15));
  EXPECT_EQ(before, zuDplTestLiveBlocks());
  EXPECT_EQ(nullptr, chat_.InxList_GetObject(H(0x0000F000)));
}

}  // namespace
