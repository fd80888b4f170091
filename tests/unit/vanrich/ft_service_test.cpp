// The exported file-transfer calls: what they refuse, what reaches the
// manager or the session (found by the session handle's low byte) and in
// which order, what they answer for missing services and sessions, and that
// every record and copy is released, the host's returned records included.
#include <gtest/gtest.h>

#include "KFTService.h"
#include "KRCSCommonUtils.h"
#include "service_doubles.h"

namespace {

// Stands in an expected word list for an argument that arrives as a copy. Its address cannot be
// known beforehand, so the test checks only that it is not null.
constexpr uintptr_t kCopy = ~uintptr_t{0};
// Made-up addresses that are compared and not read. They differ from each other so that swapped
// arguments show up.
void* const kUd = H(0xD0D0);
void* const kOut = H(0x0E0E);
// Both tables stay empty, since the tests look at their addresses and not at their entries.
KRCS_FT_SERVICE_LISTENER g_serviceTable{};
KRCS_FT_SESSION_LISTENER g_sessionTable{};
KRCS_PARTICIPANT g_peer{const_cast<char*>("sip:b@x"), nullptr, 0};

// The smallest record that TransferFile accepts. It is returned by value, so a test can spoil one
// field without touching the others' records.
KRCS_SESSION_CREATION_INFO Creation() {
  KRCS_SESSION_CREATION_INFO c{};
  c.eSessionType = KRCS_SESSION_TYPE_FT_SEND;
  c.pParticipantList = &g_peer;
  c.iParticipantListLen = 1;
  return c;
}
KRCS_FILE g_file{const_cast<char*>("a.png"), const_cast<char*>("/sd/a.png"), nullptr, nullptr, nullptr, nullptr, 0};
KRCS_CONTENT_INFO Content() {
  KRCS_CONTENT_INFO c{};
  c.eContentType = KRCS_CONTENT_TYPE_FILE;
  c.pFileInfo = &g_file;
  c.iTotalSize = 10;
  return c;
}

// A record as the host got it from a Get call: the library's own blocks.
KRCS_SESSION_INFO* HostSessionInfo() {
  // Allocated with the library's own functions because the library's release calls will free it.
  // Zeroing leaves the unset pointers null, and the duplicated subject gives the release a nested
  // block to free as well.
  auto* info = static_cast<KRCS_SESSION_INFO*>(__malloc(sizeof(KRCS_SESSION_INFO)));
  __memset(info, 0, sizeof *info);
  info->pSubject = __strdup("s");
  return info;
}
KRCS_CONTENT_INFO* HostContentInfo() {
  // The local record points at a static file record and string literals, which must not be freed.
  // The library's copy turns it into blocks that can be.
  KRCS_CONTENT_INFO c = Content();
  return KRCS_CopyContentInfo(&c);
}

enum Target { kService, kSession };
// One row per exported call. The tests below run over the same rows, so a new call added to the
// table is covered by the routing, failure and not-found tests together.
struct Case {
  const char* name;
  Target target;
  std::function<int(void* h)> call;
  const char* op;                // nullptr: reaches nobody
  // In the order the receiver records them, which may differ from the order of the call's
  // parameters.
  std::vector<uintptr_t> words;  // after the service words the manager takes
  int noRecord;                  // the answer without a record or post
  int staleService;              // the answer when no manager has the handle
};

// Most rows answer 1 without a record, while TransferFile answers 8 and FreeSessionList 0. Accept
// shows the change of order: the host passes path then user data, and the session receives user
// data then the copied path.
std::vector<Case> Cases() {
  return {
      {"GetVersion", kService,
       [](void* h) { return KFTService_GetVersion(h, static_cast<char*>(kOut), static_cast<unsigned*>(kUd)); },
       "GetVersion", {W(kOut), W(kUd)}, 1, 3},
      {"AddListener", kService, [](void* h) { return KFTService_AddListener(h, &g_serviceTable, kUd); },
       "AddListener", {W(&g_serviceTable), W(kUd)}, 1, 3},
      {"RemoveListener", kService, [](void* h) { return KFTService_RemoveListener(h, &g_serviceTable); },
       "RemoveListener", {W(&g_serviceTable)}, 1, 3},
      {"TransferFile", kService,
       [](void* h) {
         // These records end with the lambda, while the manager may run later on the task. That is
         // why the row expects copies in their two places.
         KRCS_SESSION_CREATION_INFO c = Creation();
         KRCS_CONTENT_INFO f = Content();
         return KFTService_TransferFile(h, &g_sessionTable, kUd, &c, &f, kOut);
       },
       "TransferFile", {W(&g_sessionTable), W(kUd), kCopy, kCopy, W(kOut)}, 8, 0},
      {"GetActiveSessions", kService,
       [](void* h) {
         // The two output pointers pass through unchanged and only the contact string is copied.
         return KFTService_GetActiveSessions(h, static_cast<void***>(kOut), static_cast<unsigned*>(kUd), "sip:b@x");
       },
       "GetActiveSessions", {W(kOut), W(kUd), kCopy}, 1, 3},
      {"GetFileTransferSessionsForRemoteContact", kService,
       [](void* h) { return KFTService_GetFileTransferSessionsForRemoteContact(h, "sip:b@x", nullptr, nullptr); },
       nullptr, {}, 1, 1},
      {"FreeSessionList", kService,
       [](void* h) { return KFTService_FreeSessionList(h, static_cast<void**>(kOut), 2); }, "FreeSessionList",
       {W(kOut), 2}, 0, 0},
      {"Accept", kSession, [](void* h) { return KFTSession_Accept(h, "/sd/in", kUd); }, "Accept", {W(kUd), kCopy}, 1, 0},
      {"Reject", kSession, [](void* h) { return KFTSession_Reject(h, kUd); }, "Reject", {W(kUd)}, 1, 0},
      {"Cancel", kSession, [](void* h) { return KFTSession_Cancel(h, kUd); }, "Cancel", {W(kUd)}, 1, 0},
      {"SessionAddListener", kSession, [](void* h) { return KFTSession_AddListener(h, &g_sessionTable, kUd); },
       "AddSessionListener", {W(&g_sessionTable), W(kUd)}, 1, 3},
      {"SessionRemoveListener", kSession, [](void* h) { return KFTSession_RemoveListener(h, &g_sessionTable); },
       "RemoveSessionListener", {W(&g_sessionTable)}, 1, 3},
      {"GetSessionInfo", kSession,
       [](void* h) { return KFTSession_GetSessionInfo(h, static_cast<KRCS_SESSION_INFO**>(kOut)); },
       "GetSessionInfo", {W(kOut)}, 1, 3},
      {"GetContentInfo", kSession,
       [](void* h) { return KFTSession_GetContentInfo(h, static_cast<KRCS_CONTENT_INFO**>(kOut)); },
       "GetContentInfo", {W(kOut)}, 1, 3},
  };
}

// Sets up two managers and puts the session in the second one only. With a single manager, code
// that ignored the slot in the session handle would still find the right one and the tests would
// not notice.
class FtServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    first_ = Make<FakeFt>();
    ft_ = Make<FakeFt>();
    session_ = Make<FakeFtSession>();
    // The cast hands over the address of the interface part, which need not be that of the whole
    // double.
    Install(IMS_RCS_FT, static_cast<IMSFtEnabler*>(first_));
    service_ = Install(IMS_RCS_FT, static_cast<IMSFtEnabler*>(ft_), &slot_);
    // The tests depend on the second manager sitting in a slot other than the first.
    ASSERT_EQ(1, slot_);
    sessionHandle_ = SessionHandle(slot_);
    // Run on the task, the same place where the manager is used.
    OnTask([&] { ft_->sessions[W(sessionHandle_)] = session_; });
    // Comes last, so that blocks held by the set-up itself do not count against a test.
    Baseline();
  }
  void* HandleFor(const Case& c) const { return c.target == kService ? service_ : sessionHandle_; }
  // Returns the common Recorder base, which lets one loop check managers and sessions alike.
  Recorder& TargetOf(const Case& c) const {
    return c.target == kService ? static_cast<Recorder&>(*ft_) : static_cast<Recorder&>(*session_);
  }
  FakeFt* first_ = nullptr;
  FakeFt* ft_ = nullptr;
  FakeFtSession* session_ = nullptr;
  void* service_ = nullptr;
  void* sessionHandle_ = nullptr;
  unsigned short slot_ = 0;
};

TEST_F(FtServiceTest, EachCallReachesItsManagerOrSessionWithItsWordsInOrder) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Recorder& target = TargetOf(c);
    // The doubles are shared by the rows, so each row starts from an empty record to make the
    // count of one below mean this call.
    target.calls.clear();
    // A row without an operation is expected to be refused with 1, the others to succeed with 0.
    EXPECT_EQ(c.op ? 0 : 1, c.call(HandleFor(c)));
    // Posted calls may still be waiting, so the task has to finish them before the record is read.
    Idle();
    if (!c.op) {
      EXPECT_TRUE(target.calls.empty());
      continue;
    }
    ASSERT_EQ(1u, target.calls.size());
    EXPECT_EQ(c.op, target.calls[0].op);
    // Stops the test on a different count, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(c.words.size(), target.calls[0].words.size());
    for (size_t i = 0; i < c.words.size(); ++i) {
      if (c.words[i] == kCopy)
        EXPECT_NE(0u, target.calls[0].words[i]) << "word " << i;
      else
        EXPECT_EQ(c.words[i], target.calls[0].words[i]) << "word " << i;
    }
  }
  EXPECT_TRUE(first_->calls.empty()) << "the session handle's low byte names the second manager";
  ExpectNothingHeld(blocks_);
}

TEST_F(FtServiceTest, HostSideFailuresAnswerTheFamilysValueAndLeaveNothing) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // First failure: the allocation for the record fails, so there is nothing to post.
    zuDplTestFailAllocation(1);
    EXPECT_EQ(c.noRecord, c.call(HandleFor(c))) << "no record";
    zuDplTestFailAllocation(0);
    // Second failure: the record exists but cannot be queued, so the exported call still has to
    // free it.
    zuDplTestRefuseNextPosts(1);
    EXPECT_EQ(c.noRecord, c.call(HandleFor(c))) << "post refused";
    // Disarmed after each row. A call that returns without posting would otherwise leave the
    // refusal waiting for the next row.
    zuDplTestRefuseNextPosts(0);
    // Checked inside the loop, so a leak is reported under the name of the call that caused it.
    ExpectNothingHeld(blocks_);
  }
  EXPECT_TRUE(ft_->calls.empty());
  EXPECT_TRUE(session_->calls.empty());
}

// A service handle no table holds, a session its manager does not know, and
// a session handle whose low byte names no manager: "not found" wherever a
// result is expected, and never a success that did nothing.
TEST_F(FtServiceTest, MissingServicesAndSessionsAnswerNotFound) {
  // Adding 0x10000 leaves the low 16 bits as they were, so the handle differs from the real one
  // only above them.
  void* staleService = H(W(service_) + 0x10000);
  // The slot is right but the session id is not: the manager is found and then has no such
  // session.
  void* unknownSession = SessionHandle(slot_, 9);
  // The fixture installs two managers, and neither is in slot 7.
  void* noManager = SessionHandle(7);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    if (c.target == kService) {
      EXPECT_EQ(c.staleService, c.call(staleService));
      // This also keeps the row with a null operation away from the string comparison below, which
      // needs a real string.
      continue;
    }
    // The session getters tell a missing session (1) from a missing manager (3).
    bool getter = c.op == std::string("GetSessionInfo") || c.op == std::string("GetContentInfo");
    // For example, GetSessionInfo answers 1 here and 3 on the next line, while SessionAddListener
    // answers 3 both times.
    EXPECT_EQ(getter ? 1 : c.staleService, c.call(unknownSession)) << "unknown session";
    EXPECT_EQ(c.staleService, c.call(noManager)) << "no manager";
  }
  // Gives a call posted by mistake the chance to run before the records are checked for being
  // empty.
  Idle();
  EXPECT_TRUE(ft_->calls.empty());
  EXPECT_TRUE(first_->calls.empty());
  EXPECT_TRUE(session_->calls.empty());
  ExpectNothingHeld(blocks_);
}

TEST_F(FtServiceTest, ResultsOfTheManagerAreMappedOrPassedOn) {
  struct Row {
    const char* name;
    // What the double returns, and what the host must then get. A listener call on the service
    // turns 1 into 3, whereas SessionAddListener turns 1 into 0 and FreeSessionList turns 5 into
    // 0. The Get calls pass their value on, such as 8 or 7.
    int manager, answer;
  } rows[] = {{"GetVersion", 5, 5},        {"AddListener", 0, 0},         {"AddListener", 1, 3},
              {"RemoveListener", 1, 3},    {"GetActiveSessions", 8, 8},   {"FreeSessionList", 5, 0},
              {"SessionAddListener", 1, 0}, {"GetSessionInfo", 1, 1},     {"GetContentInfo", 7, 7}};
  for (const Row& row : rows)
    for (const Case& c : Cases()) {
      // Compared as strings, because two pointers to equal names need not be equal.
      if (c.name != std::string(row.name)) continue;
      // The result stays with the double after the call, so each row sets its own before calling,
      // the success row included.
      OnTask([&] { TargetOf(c).result = row.manager; });
      EXPECT_EQ(row.answer, c.call(HandleFor(c))) << row.name << " " << row.manager;
    }
}

TEST_F(FtServiceTest, TransferFileRefusesMissingArgumentsWithFiveAndUncopyableOnesWithEight) {
  KRCS_SESSION_CREATION_INFO c = Creation();
  KRCS_CONTENT_INFO f = Content();
  KRCS_SESSION_CREATION_INFO noParticipants = Creation();
  // The list pointer is still set here and only the count is zero; the next record has it the
  // other way round, a count of 1 with no list. Both are refused with 8.
  noParticipants.iParticipantListLen = 0;
  KRCS_SESSION_CREATION_INFO countWithoutList = Creation();
  countWithoutList.pParticipantList = nullptr;
  // A null creation record, content record or listener table gives 5, even though the other
  // arguments are good.
  EXPECT_EQ(5, KFTService_TransferFile(service_, &g_sessionTable, kUd, nullptr, &f, kOut));
  EXPECT_EQ(5, KFTService_TransferFile(service_, &g_sessionTable, kUd, &c, nullptr, kOut));
  EXPECT_EQ(5, KFTService_TransferFile(service_, nullptr, kUd, &c, &f, kOut));
  EXPECT_EQ(8, KFTService_TransferFile(service_, &g_sessionTable, kUd, &noParticipants, &f, kOut));
  EXPECT_EQ(8, KFTService_TransferFile(service_, &g_sessionTable, kUd, &countWithoutList, &f, kOut));
  Idle();
  EXPECT_TRUE(ft_->calls.empty());
  ExpectNothingHeld(blocks_);
}

TEST_F(FtServiceTest, TheManagerAndTheSessionReadCopies) {
  std::vector<std::string> seen;
  // The strings are read while the call is being handled, since the copies may be gone once it
  // returns. Words 2 and 3 are the creation and content records, after the listener table and the
  // user data.
  ft_->peek = [&](const Call& call) {
    auto* c = reinterpret_cast<const KRCS_SESSION_CREATION_INFO*>(call.words[2]);
    auto* f = reinterpret_cast<const KRCS_CONTENT_INFO*>(call.words[3]);
    seen.push_back(std::string(c->pParticipantList[0].pURI) + " " + f->pFileInfo->pFilePath);
  };
  session_->peek = [&](const Call& call) {
    // The path is word 1, behind the user data.
    auto* path = reinterpret_cast<const char*>(call.words[1]);
    seen.push_back(std::string("accept ") + (path ? path : "NULL"));
  };
  KRCS_SESSION_CREATION_INFO c = Creation();
  KRCS_CONTENT_INFO f = Content();
  EXPECT_EQ(0, KFTService_TransferFile(service_, &g_sessionTable, kUd, &c, &f, kOut));
  EXPECT_EQ(0, KFTSession_Accept(sessionHandle_, "/sd/in", kUd));
  // A null path is accepted and has to arrive as null, not as an empty string.
  EXPECT_EQ(0, KFTSession_Accept(sessionHandle_, nullptr, kUd));
  Idle();
  // Manager and session write to the same list, so this also checks that the calls ran in the
  // order they were made.
  EXPECT_EQ((std::vector<std::string>{"sip:b@x /sd/a.png", "accept /sd/in", "accept NULL"}), seen);
  ExpectNothingHeld(blocks_);
}

// The release calls hand the record to its session, or release it
// themselves when no session can take it back.
TEST_F(FtServiceTest, ReleaseCallsFreeTheHostsRecordWhenNoSessionTakesIt) {
  void* noManager = SessionHandle(7);
  void* unknownSession = SessionHandle(slot_, 9);
  // Covers both ways of having no session: no manager in the slot, and a manager that does not
  // know the id. Each pass makes new records, as the calls are expected to free them.
  for (void* h : {noManager, unknownSession}) {
    EXPECT_EQ(0, KFTSession_FreeSessionInfo(h, HostSessionInfo()));
    EXPECT_EQ(0, KFTSession_FreeContentInfo(h, HostContentInfo()));
  }
  // A null record is answered with 0 and does not reach the session, as the empty call list below
  // confirms.
  EXPECT_EQ(0, KFTSession_FreeContentInfo(sessionHandle_, nullptr));
  ExpectNothingHeld(blocks_);
  EXPECT_TRUE(session_->calls.empty());

  // A value other than 0 shows that the session's own answer is what the host gets.
  OnTask([&] { session_->result = 4; });
  KRCS_SESSION_INFO* info = HostSessionInfo();
  KRCS_CONTENT_INFO* content = HostContentInfo();
  EXPECT_EQ(4, KFTSession_FreeSessionInfo(sessionHandle_, info));
  EXPECT_EQ(4, KFTSession_FreeContentInfo(sessionHandle_, content));
  // Read without Idle, so both calls must have reached the session by the time they returned.
  ASSERT_EQ(2u, session_->calls.size());
  // The session gets the host's own pointer, not a copy, because it is this very block that has to
  // be released.
  EXPECT_EQ(W(info), session_->calls[0].words[0]);
  EXPECT_EQ(W(content), session_->calls[1].words[0]);
  KRCS_FreeSessionInfo(info);  // the double does not release what it is given
  KRCS_FreeContentInfo(content);
  ExpectNothingHeld(blocks_);
}

}  // namespace
