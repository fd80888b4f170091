// The exported standalone-messaging calls: what they refuse, what reaches the
// messaging manager and in which order, what they answer, and that every
// record and copy is released.
#include <gtest/gtest.h>

#include <cstring>

#include "KSMService.h"
#include "service_doubles.h"

namespace {

constexpr uintptr_t kCopy = ~uintptr_t{0};  // a copy of the host's record, not the record itself
void* const kUd = H(0xD0D0);
KRCS_SM_SERVICE_LISTENER g_table{};

KRCS_RECIPIENT_INFO g_to[2] = {{const_cast<char*>("sip:a@x"), const_cast<char*>("A"), 1},
                               {const_cast<char*>("sip:b@x"), nullptr, 2}};
KRCS_SM_MESSAGE_INFO Message() {
  KRCS_SM_MESSAGE_INFO m{};
  m.pReqURI = const_cast<char*>("sip:list@x");
  m.pRecipientList = g_to;
  m.iRecipientCount = 2;
  m.iExpires = 30;
  m.eDNReq = KRCS_DN_REQ_DELIVERY;
  return m;
}
KRCS_SM_NOTIFICATION_MESSAGE_INFO Notification() {
  KRCS_SM_NOTIFICATION_MESSAGE_INFO n{};
  n.pRemoteContact = const_cast<char*>("sip:a@x");
  n.pMsgID = const_cast<char*>("m1");
  n.iExpires = 9;
  return n;
}

struct Case {
  const char* name;
  std::function<int(void* service)> call;
  const char* op;                  // what reaches the manager
  std::vector<uintptr_t> words;    // its arguments, in order
  int answer;                      // with a manager answering 1
};

std::vector<Case> Cases() {
  return {
      {"AddListener", [](void* s) { return KSMService_AddListener(s, &g_table, kUd); }, "AddListener",
       {W(&g_table), W(kUd)}, 0},
      {"RemoveListener", [](void* s) { return KSMService_RemoveListener(s, &g_table); }, "RemoveListener",
       {W(&g_table)}, 0},
      {"SendStandaloneMessage",
       [](void* s) {
         KRCS_SM_MESSAGE_INFO m = Message();
         return KSMService_SendStandaloneMessage(s, &m, kUd);
       },
       "SendStandaloneMessage", {kCopy, W(kUd)}, 0},
      {"SendDisplayNotification",
       [](void* s) {
         KRCS_SM_NOTIFICATION_MESSAGE_INFO n = Notification();
         return KSMService_SendDisplayNotification(s, &n, kUd);
       },
       "SendDisplayNotification", {kCopy, W(kUd)}, 0},
      {"AcceptInvitation", [](void* s) { return KSMService_AcceptInvitation(s, 77, kUd); }, "AcceptInvite",
       {77, W(kUd)}, 0},
      {"RejectInvitation", [](void* s) { return KSMService_RejectInvitation(s, 78, kUd); }, "RejectInvite",
       {78, W(kUd)}, 0},
      {"CancelInvitation", [](void* s) { return KSMService_CancelInvitation(s, 79, kUd); }, "CancelInvite",
       {79, W(kUd)}, 0},
  };
}

class SmServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    sm_ = Make<FakeSm>();
    service_ = Install(IMS_RCS_SM, static_cast<IMSEnablerBase*>(sm_));
    ASSERT_NE(nullptr, service_);
    Baseline();
  }
  FakeSm* sm_ = nullptr;
  void* service_ = nullptr;
};

TEST_F(SmServiceTest, EachCallReachesTheManagerWithItsWordsInOrder) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    sm_->calls.clear();
    EXPECT_EQ(c.answer, c.call(service_));
    Idle();
    ASSERT_EQ(1u, sm_->calls.size());
    EXPECT_EQ(c.op, sm_->calls[0].op);
    ASSERT_EQ(c.words.size(), sm_->calls[0].words.size());
    for (size_t i = 0; i < c.words.size(); ++i) {
      if (c.words[i] == kCopy)
        EXPECT_NE(0u, sm_->calls[0].words[i]) << "word " << i;
      else
        EXPECT_EQ(c.words[i], sm_->calls[0].words[i]) << "word " << i;
    }
  }
  ExpectNothingHeld(blocks_);
}

TEST_F(SmServiceTest, EveryHostSideFailureAnswersOneAndLeavesNothing) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    sm_->calls.clear();
    zuDplTestFailAllocation(1);
    EXPECT_EQ(KRCS_FAILURE, c.call(service_)) << "no record";
    zuDplTestFailAllocation(0);
    zuDplTestRefuseNextPosts(1);
    EXPECT_EQ(KRCS_FAILURE, c.call(service_)) << "post refused";
    zuDplTestRefuseNextPosts(0);
    Idle();
    EXPECT_TRUE(sm_->calls.empty());
    ExpectNothingHeld(blocks_);
  }
}

TEST_F(SmServiceTest, AStaleHandleAnswersOneToTheListenerCallsAndDropsTheOthers) {
  void* stale = H(W(service_) + 0x10000);  // the next slot, empty
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    bool listener = std::strstr(c.name, "Listener") != nullptr;
    EXPECT_EQ(listener ? KRCS_FAILURE : 0, c.call(stale));
  }
  Idle();
  EXPECT_TRUE(sm_->calls.empty());
  ExpectNothingHeld(blocks_);
}

TEST_F(SmServiceTest, ListenerResultsMapOneToZeroAndZeroToOne) {
  struct Row {
    int manager, answer;
  } rows[] = {{1, 0}, {0, 1}};
  for (const Row& row : rows) {
    sm_->result = row.manager;
    EXPECT_EQ(row.answer, KSMService_AddListener(service_, &g_table, kUd));
    EXPECT_EQ(row.answer, KSMService_RemoveListener(service_, &g_table));
  }
}

TEST_F(SmServiceTest, VersionAnswersOneAndWritesNothing) {
  char buffer[8] = "keep";
  unsigned length = 42;
  EXPECT_EQ(1, KSMService_GetVersion(service_, buffer, &length));
  EXPECT_STREQ("keep", buffer);
  EXPECT_EQ(42u, length);
  EXPECT_TRUE(sm_->calls.empty());
}

TEST_F(SmServiceTest, RefusedMessagesPostNothing) {
  KRCS_SM_MESSAGE_INFO countWithoutList = Message();
  countWithoutList.pRecipientList = nullptr;
  EXPECT_EQ(1, KSMService_SendStandaloneMessage(service_, nullptr, kUd));
  EXPECT_EQ(1, KSMService_SendStandaloneMessage(service_, &countWithoutList, kUd));
  EXPECT_EQ(1, KSMService_SendDisplayNotification(service_, nullptr, kUd));
  Idle();
  EXPECT_TRUE(sm_->calls.empty());
  ExpectNothingHeld(blocks_);
}

TEST_F(SmServiceTest, TheManagerReadsAWholeCopyOfTheMessage) {
  KRCS_CONTENT inline_{nullptr, nullptr, 3, reinterpret_cast<uint8_t*>(const_cast<char*>("abc"))};
  KRCS_CONTENT_INFO content{};
  content.pContent = &inline_;
  KRCS_SM_MESSAGE_INFO m = Message();
  m.pContent = &content;
  KRCS_SM_MESSAGE_INFO listWithoutCount = Message();
  listWithoutCount.iRecipientCount = 0;
  std::vector<std::string> seen;
  sm_->peek = [&](const Call& call) {
    auto* copy = reinterpret_cast<const KRCS_SM_MESSAGE_INFO*>(call.words[0]);
    std::string s = copy->pReqURI;
    s += " n=" + std::to_string(copy->iRecipientCount);
    for (uint32_t i = 0; copy->pRecipientList && i < copy->iRecipientCount; ++i)
      s += std::string(" ") + copy->pRecipientList[i].pContactURI;
    if (copy->pContent)
      s += std::string(" ") + copy->pContent->pContent->pContentType + " " +
           std::string(reinterpret_cast<char*>(copy->pContent->pContent->pByteArrayBuffer),
                       copy->pContent->pContent->iContentLen);
    s += " exp=" + std::to_string(copy->iExpires) + " dn=" + std::to_string(copy->eDNReq);
    seen.push_back(s);
  };
  ASSERT_EQ(0, KSMService_SendStandaloneMessage(service_, &m, kUd));
  ASSERT_EQ(0, KSMService_SendStandaloneMessage(service_, &listWithoutCount, kUd));
  Idle();
  EXPECT_EQ((std::vector<std::string>{"sip:list@x n=2 sip:a@x sip:b@x text/plain abc exp=30 dn=2",
                                       "sip:list@x n=0 exp=30 dn=2"}),
            seen);
  ExpectNothingHeld(blocks_);
}

TEST_F(SmServiceTest, ACopyThatRunsOutOfMemoryIsNotSentAtAll) {
  KRCS_ID_HEADER_INFO ids{const_cast<char*>("conv"), const_cast<char*>("contrib"), nullptr};
  KRCS_SM_MESSAGE_INFO m = Message();
  m.pIDHeaderInfo = &ids;
  long before = zuDplTestAllocationCount();
  ASSERT_EQ(0, KSMService_SendStandaloneMessage(service_, &m, kUd));
  Idle();
  long needed = zuDplTestAllocationCount() - before;
  sm_->calls.clear();
  for (long n = 1; n <= needed; ++n) {
    zuDplTestFailAllocation(static_cast<int>(n));
    EXPECT_EQ(1, KSMService_SendStandaloneMessage(service_, &m, kUd)) << "allocation " << n;
    zuDplTestFailAllocation(0);
    Idle();
  }
  EXPECT_TRUE(sm_->calls.empty()) << "no part of the message was sent";
  ExpectNothingHeld(blocks_);
}

}  // namespace
