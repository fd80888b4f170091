// The exported image-share calls: what reaches the manager or the session
// (found by the session handle's low byte) and in which order, what the
// getters and actions answer for missing services and sessions, and the
// presets answered when a call cannot be carried.
#include <gtest/gtest.h>

#include "KISService.h"
#include "service_doubles.h"

namespace {

// These pointers are made from plain numbers and must never be followed. The doubles only record
// them, and the different values reveal arguments that were swapped or dropped.
void* const kUd = H(0xD0D0);
void* const kOut = H(0x0E0E);
// Only the addresses of these tables are compared. Their slots are all null, so nothing may be
// called through them.
KRCS_IS_LISTENER g_serviceTable{};
KRCS_IS_SESSION_LISTENER g_sessionTable{};
const char kFirst[] = "first", kSecond[] = "second", kUri[] = "sip:b@x";

// The target chooses both the handle a call is given and the double whose record is checked.
enum Target { kService, kSession };
// One row describes an exported call completely, and three tests run the same rows under different
// conditions. A new exported call therefore needs just one row to be covered by all of them.
struct Case {
  const char* name;
  Target target;
  // Every result is widened to one integer type, so calls returning numbers, strings or nothing
  // can share a table.
  std::function<uintptr_t(void* h)> call;
  const char* op;                // nullptr: answered without reaching anyone
  std::vector<uintptr_t> words;  // what reaches the manager or session
  uintptr_t answer;              // with the doubles answering their defaults
  uintptr_t preset;              // no record or post
  uintptr_t missing;             // no manager or no session
};

// The expected getter answers are taken from a fresh double's defaults. Strings are compared as
// addresses and not as text, so a getter must hand back the session's own pointer.
std::vector<Case> Cases() {
  FakeFtSession defaults;
  return {
      {"GetVersion", kService,
       [](void* h) { return W(KISService_GetVersion(h, static_cast<char*>(kOut), static_cast<unsigned*>(kUd))); },
       "GetVersion", {W(kOut), W(kUd)}, 1, 1, 3},
      {"AddListener", kService, [](void* h) { return W(KISService_AddListener(h, &g_serviceTable, kUd)); },
       "AddListener", {W(&g_serviceTable), W(kUd)}, 0, 1, 3},
      {"RemoveListener", kService, [](void* h) { return W(KISService_RemoveListener(h, &g_serviceTable)); },
       "RemoveListener", {W(&g_serviceTable)}, 0, 1, 3},
      // The manager takes the remote URI second.
      {"TransferFile", kService, [](void* h) { return W(KISService_TransferFile(h, kFirst, kSecond, kUri)); },
       "TransferFile", {W(kFirst), W(kUri), W(kSecond)}, 1, 0, 0},
      {"GetActiveImageShareSessions", kService,
       [](void* h) { return W(KISService_GetActiveImageShareSessions(h, kOut, kUd)); }, nullptr, {}, 1, 1, 3},
      {"GetImageShareSessionWithContact", kService,
       [](void* h) {
         return W(KISService_GetImageShareSessionWithContact(h, kUri, static_cast<void***>(kOut),
                                                             static_cast<unsigned*>(kUd)));
       },
       "SessionsForContact", {W(kUri), W(kOut), W(kUd)}, 1, 1, 3},
      {"FreeSessionList", kService,
       [](void* h) {
         // The call returns nothing, so the lambda supplies 0. All three answers in this row are
         // therefore 0, and only the recorded words prove that the call arrived.
         KISService_FreeSessionList(h, static_cast<void**>(kOut), 3);
         return uintptr_t{0};
       },
       "FreeSessionList", {W(kOut), 3}, 0, 0, 0},
      {"GetSessionID", kSession, [](void* h) { return W(KISSession_GetSessionID(h)); }, nullptr, {},
       W(defaults.callId), 0, 0},
      {"GetRemoteContact", kSession, [](void* h) { return W(KISSession_GetRemoteContact(h)); }, nullptr, {},
       W(defaults.contact), 0, 0},
      {"GetSessionState", kSession, [](void* h) { return W(KISSession_GetSessionState(h)); }, nullptr, {},
       defaults.state, 0, 0},
      {"GetFilename", kSession, [](void* h) { return W(KISSession_GetFilename(h)); }, nullptr, {},
       W(defaults.fileName), 0, 0},
      {"GetFilesize", kSession, [](void* h) { return W(KISSession_GetFilesize(h)); }, nullptr, {}, defaults.length,
       0, 0},
      {"GetFileType", kSession, [](void* h) { return W(KISSession_GetFileType(h)); }, nullptr, {},
       W(defaults.fileType), 0, 0},
      {"GetFilesizeRemaining", kSession, [](void* h) { return W(KISSession_GetFilesizeRemaining(h)); }, nullptr,
       {}, defaults.remaining, 0, 0},
      {"AcceptSession", kSession, [](void* h) { return W(KISSession_AcceptSession(h)); }, "Accept", {0, 0}, 0, 1,
       3},
      {"RejectSession", kSession, [](void* h) { return W(KISSession_RejectSession(h)); }, "Reject", {0}, 0, 1, 3},
      {"CancelSession", kSession, [](void* h) { return W(KISSession_CancelSession(h)); }, "Cancel", {0}, 0, 1, 3},
      {"AddSessionListener", kSession,
       [](void* h) { return W(KISSession_AddSessionListener(h, &g_sessionTable, kUd)); }, "AddImageShareListener",
       {W(&g_sessionTable), W(kUd)}, 0, 1, 3},
      {"RemoveSessionListener", kSession,
       [](void* h) { return W(KISSession_RemoveSessionListener(h, &g_sessionTable)); }, "RemoveImageShareListener",
       {W(&g_sessionTable)}, 0, 1, 3},
  };
}

// Two managers are installed under the same service id and the session belongs to the second. This
// makes a wrong choice of manager visible.
class IsServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // This manager only takes the first slot. If the low byte of a session handle were ignored,
    // calls would land here, and the tests check that its record stays empty.
    first_ = Make<FakeIs>();
    is_ = Make<FakeIs>();
    session_ = Make<FakeFtSession>();
    Install(IMS_RCS_IS, static_cast<IMSEnablerBase*>(first_));
    service_ = Install(IMS_RCS_IS, static_cast<IMSEnablerBase*>(is_), &slot_);
    // The session handle is built from the slot number, so the rest of the setup is meaningful
    // only if the second manager really got slot 1.
    ASSERT_EQ(1, slot_);
    sessionHandle_ = SessionHandle(slot_);
    // The manager's own answers: 1 for "added"/"removed" and the rest.
    OnTask([&] {
      // The session is entered under the same number the calls will carry, which is how the fake
      // manager finds it.
      is_->sessions[W(sessionHandle_)] = session_;
      is_->result = 1;
    });
    // The baseline is taken last, so the doubles and their registration are not counted as memory
    // held by a call.
    Baseline();
  }
  void* HandleFor(const Case& c) const { return c.target == kService ? service_ : sessionHandle_; }
  // The two doubles are different types, so both branches are cast to their common base to give
  // the conditional one type.
  Recorder& TargetOf(const Case& c) const {
    return c.target == kService ? static_cast<Recorder&>(*is_) : static_cast<Recorder&>(*session_);
  }
  FakeIs* first_ = nullptr;
  FakeIs* is_ = nullptr;
  FakeFtSession* session_ = nullptr;
  void* service_ = nullptr;
  void* sessionHandle_ = nullptr;
  unsigned short slot_ = 0;
};

// Each row must give the expected answer and leave exactly one record with the right words in the
// right order. For TransferFile the exported order is first, second, URI, while the manager
// receives first, URI, second.
TEST_F(IsServiceTest, EachCallReachesItsManagerOrSessionAndAnswersWhatItSays) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Recorder& target = TargetOf(c);
    // Rows share the doubles, so the record is emptied before each call.
    target.calls.clear();
    EXPECT_EQ(c.answer, c.call(HandleFor(c)));
    // Rows without an operation still check the answer above. Here they only show that no recorded
    // method was used to get it.
    if (!c.op) {
      EXPECT_TRUE(target.calls.empty());
      continue;
    }
    ASSERT_EQ(1u, target.calls.size());
    EXPECT_EQ(c.op, target.calls[0].op);
    EXPECT_EQ(c.words, target.calls[0].words);
  }
  EXPECT_TRUE(first_->calls.empty()) << "the session handle's low byte names the second manager";
  ExpectNothingHeld(blocks_);
}

// A call needs memory for its record and then a place in the task's queue. Each step is made to
// fail alone, and both must give the same preset, for example 1 for GetVersion and 0 for
// TransferFile.
TEST_F(IsServiceTest, CallsThatCannotBeCarriedAnswerTheirPreset) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    zuDplTestFailAllocation(1);
    EXPECT_EQ(c.preset, c.call(HandleFor(c))) << "no record";
    zuDplTestFailAllocation(0);
    zuDplTestRefuseNextPosts(1);
    EXPECT_EQ(c.preset, c.call(HandleFor(c))) << "post refused";
    // The count is set back to zero, so a refusal that was not used up cannot spill into the next
    // row.
    zuDplTestRefuseNextPosts(0);
  }
  EXPECT_TRUE(is_->calls.empty());
  EXPECT_TRUE(session_->calls.empty());
  // When the post is refused the record already exists, so this check shows that it is released on
  // that path too.
  ExpectNothingHeld(blocks_);
}

TEST_F(IsServiceTest, MissingServicesAndSessionsAnswerNullZeroOrNotFound) {
  // Adding 0x10000 leaves the low sixteen bits as they were and changes only the part above. The
  // handle still resembles the installed one but must not be accepted.
  void* staleService = H(W(service_) + 0x10000);
  // The slot is valid here and only the session is unknown. The next handle names slot 7, where
  // the fixture has installed no manager.
  void* unknownSession = SessionHandle(slot_, 9);
  void* noManager = SessionHandle(7);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    if (c.target == kService) {
      EXPECT_EQ(c.missing, c.call(staleService));
      continue;
    }
    // A session call can fail at two points, the session lookup or the manager lookup, and the
    // caller must not be able to tell them apart.
    EXPECT_EQ(c.missing, c.call(unknownSession)) << "unknown session";
    EXPECT_EQ(c.missing, c.call(noManager)) << "no manager";
  }
  EXPECT_TRUE(is_->calls.empty());
  EXPECT_TRUE(first_->calls.empty());
  EXPECT_TRUE(session_->calls.empty());
}

// The manager's 1 means success while the exported call's success is 0, so the value is translated
// and not passed on. A 0 from the manager becomes 3, the same answer a missing service gives.
TEST_F(IsServiceTest, ListenerResultsMapOneToZeroAndZeroToThree) {
  struct Row {
    int manager, answer;
  } rows[] = {{1, 0}, {0, 3}};
  for (const Row& row : rows) {
    // The result is changed on the task, where the manager is used, and not directly from the
    // test.
    OnTask([&] { is_->result = row.manager; });
    EXPECT_EQ(row.answer, KISService_AddListener(service_, &g_serviceTable, kUd));
    EXPECT_EQ(row.answer, KISService_RemoveListener(service_, &g_serviceTable));
  }
}

// The entry is registered under the image-share id but is another type of enabler. The call has to
// check the object itself, since the id matches, and it answers 3 as for a missing service.
TEST_F(IsServiceTest, AnEntryThatIsNotAnImageShareManagerIsNotFound) {
  RecordingEnabler* other = Make<RecordingEnabler>();
  void* handle = Install(IMS_RCS_IS, static_cast<IMSEnablerBase*>(other));
  EXPECT_EQ(3, KISService_GetVersion(handle, static_cast<char*>(kOut), static_cast<unsigned*>(kUd)));
}

}  // namespace
