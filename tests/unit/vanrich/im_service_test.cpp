// The exported chat calls: what they refuse, what reaches the chat manager
// (found by the service handle or the session handle's low byte) and in
// which order, what they answer, and that every record and copy is released.
#include <gtest/gtest.h>

#include "KIMService.h"
#include "service_doubles.h"

namespace {

// Marks an expected word whose address can't be known in advance, so the comparison only asks for
// a non-null value. The contents of the copies are checked by the tests that install a peek
// function.
constexpr uintptr_t kCopy = ~uintptr_t{0};  // a copy of the host's data, not the host's pointer
// kUd and kOut are bare numbers turned into pointers and compared by value. No storage stands
// behind them, so nothing on the path may read or write through them, not even where the table
// casts them to output pointers.
void* const kUd = H(0xD0D0);
void* const kOut = H(0x0E0E);
KRCS_IM_SERVICE_LISTENER g_serviceTable{};
KRCS_IM_SESSION_LISTENER g_sessionTable{};
// The second participant has an empty display name on purpose: the copy tests expect it to arrive
// as null, not as an empty string.
KRCS_PARTICIPANT g_peers[2] = {{const_cast<char*>("sip:a@x"), const_cast<char*>("A"), 1},
                               {const_cast<char*>("sip:b@x"), const_cast<char*>(""), 2}};

// Fills the subject, contribution ID, group name and focus URI whatever the type, so that a field
// missing from the manager's copy was left out by the call and not by the test. The pointers refer
// to literals and to g_peers, so the record stays valid when returned by value.
KRCS_SESSION_CREATION_INFO Creation(uint32_t type = KRCS_SESSION_TYPE_ONE_TO_ONE_CHAT) {
  KRCS_SESSION_CREATION_INFO c{};
  c.eSessionType = type;
  c.pParticipantList = g_peers;
  c.iParticipantListLen = 2;
  c.pSubject = const_cast<char*>("");
  c.sIDHeaderInfo.pContributionID = const_cast<char*>("contrib");
  c.pGroupName = const_cast<char*>("friends");
  c.pConferenceFocusURI = const_cast<char*>("sip:focus@x");
  return c;
}

enum Handle { kService, kSession };
struct Case {
  const char* name;
  Handle handle;
  // True where the caller waits for the manager's side, so a stale handle can show in the answer.
  // False where the answer only says that the command was posted.
  bool sync;
  std::function<int(void* h)> call;
  // The name the fake records, which can differ from the case name: "Accept" arrives as
  // "AcceptSession".
  const char* op;
  std::vector<uintptr_t> words;  // after the handle, which comes first
};

std::vector<Case> Cases() {
  return {
      {"AddListener", kService, true, [](void* h) { return KIMService_AddListener(h, &g_serviceTable, kUd); },
       "AddListener", {W(&g_serviceTable), W(kUd)}},
      {"RemoveListener", kService, true, [](void* h) { return KIMService_RemoveListener(h, &g_serviceTable); },
       "RemoveListener", {W(&g_serviceTable)}},
      {"CreateSession", kService, false,
       [](void* h) {
         // This record dies with the lambda, while the command may run later, so the manager has
         // to be given a copy. The 0 after kCopy in the expected words is the null first message.
         KRCS_SESSION_CREATION_INFO c = Creation();
         return KIMService_CreateSession(h, &g_sessionTable, kUd, &c, nullptr, kOut);
       },
       "CreateSession", {W(&g_sessionTable), W(kUd), kCopy, 0, W(kOut), 0}},
      {"GetActiveSessions", kService, true,
       [](void* h) { return KIMService_GetActiveSessions(h, reinterpret_cast<void***>(kOut), reinterpret_cast<unsigned*>(kUd), "sip:a@x"); },
       "GetActiveSessions", {W(kOut), W(kUd), kCopy}},
      {"FreeSessionList", kService, true,
       [](void* h) { return KIMService_FreeSessionList(h, reinterpret_cast<void**>(kOut), 4); }, "FreeSessionList",
       {W(kOut), 4}},
      {"CloseSession", kSession, false, [](void* h) { return KIMSession_CloseSession(h, kUd); }, "CloseSession",
       {W(kUd)}},
      {"SessionAddListener", kSession, true,
       [](void* h) { return KIMSession_AddListener(h, &g_sessionTable, kUd); }, "AddSessionListener",
       {W(&g_sessionTable), W(kUd)}},
      {"SessionRemoveListener", kSession, true,
       [](void* h) { return KIMSession_RemoveListener(h, &g_sessionTable); }, "RemoveSessionListener",
       {W(&g_sessionTable)}},
      {"Accept", kSession, false, [](void* h) { return KIMSession_Accept(h, kUd); }, "AcceptSession", {W(kUd)}},
      {"Reject", kSession, false, [](void* h) { return KIMSession_Reject(h, kUd); }, "RejectSession", {W(kUd)}},
      {"Cancel", kSession, false, [](void* h) { return KIMSession_Cancel(h, kUd); }, "CancelSession", {W(kUd)}},
      {"GetSessionInfo", kSession, true,
       [](void* h) { return KIMSession_GetSessionInfo(h, reinterpret_cast<KRCS_SESSION_INFO**>(kOut)); },
       "GetSessionInfo", {W(kOut)}},
      {"FreeSessionInfo", kSession, true,
       [](void* h) { return KIMSession_FreeSessionInfo(h, reinterpret_cast<KRCS_SESSION_INFO*>(kOut)); },
       "FreeSessionInfo", {W(kOut)}},
      {"AddParticipants", kSession, false, [](void* h) { return KIMSession_AddParticipants(h, g_peers, 2); },
       "AddParticipants", {kCopy, 2, 0}},
      {"SendTextMessage", kSession, false,
       [](void* h) { return KIMSession_SendTextMessage(h, "hello", KRCS_DN_REQ_DISPLAY, kUd); },
       "SendTextMessage", {kCopy, KRCS_DN_REQ_DISPLAY, W(kUd)}},
      {"SendMMMessage", kSession, false,
       [](void* h) {
         KRCS_CONTENT_INFO c{};
         c.eContentType = KRCS_CONTENT_TYPE_FILE;
         // The 99 is missing from the expected words, and the word count is compared too, so the
         // manager must not be handed it.
         return KIMSession_SendMMMessage(h, &c, 99, kUd);
       },
       "SendMMMessage", {kCopy, W(kUd)}},
      {"SetIsComposingStatus", kSession, false,
       [](void* h) { return KIMSession_SetIsComposingStatus(h, 1, kUd); }, "SetIsComposingStatus", {1, W(kUd)}},
      {"SendDisplayStatus", kSession, false, [](void* h) { return KIMSession_SendDisplayStatus(h, "m7", kUd); },
       "SendDisplayStatus", {kCopy, W(kUd)}},
  };
}

// Installs two chat managers for the same service and aims both handles at the second. The first
// is a decoy: a lookup that ignored the slot would land there and show up in its call list.
class ImServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    first_ = Make<FakeChat>();
    chat_ = Make<FakeChat>();
    // The cast passes the address of the enabler base, which need not be the address of the whole
    // FakeChat.
    Install(IMS_RCS_IM, static_cast<IMSImEnabler*>(first_));
    // The second slot, so that a session handle's low byte has to be read.
    service_ = Install(IMS_RCS_IM, static_cast<IMSImEnabler*>(chat_), &slot_);
    // A fatal failure here keeps the test body from running with handles that name the wrong slot.
    ASSERT_EQ(1, slot_);
    // Built from the slot alone; no session has to be created first.
    session_ = SessionHandle(slot_);
    Baseline();
  }
  void* HandleFor(const Case& c) const { return c.handle == kService ? service_ : session_; }
  FakeChat* first_ = nullptr;
  FakeChat* chat_ = nullptr;
  void* service_ = nullptr;
  void* session_ = nullptr;
  unsigned short slot_ = 0;
};

TEST_F(ImServiceTest, EachCallReachesItsManagerWithItsWordsInOrder) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    chat_->calls.clear();
    EXPECT_EQ(0, c.call(HandleFor(c)));
    // Commands that were only posted reach the manager during this wait, so the recorded calls
    // can't be inspected earlier.
    Idle();
    ASSERT_EQ(1u, chat_->calls.size());
    const Call& got = chat_->calls[0];
    EXPECT_EQ(c.op, got.op);
    // The two service listener calls are recorded without a handle. The flag counts as 0 or 1
    // below: CreateSession expects 6 words and so 7 recorded, with word i at i + 1, while
    // AddListener expects 2 and finds them at i. Wrapping in std::string compares the text and not
    // the pointers.
    bool withHandle = !(c.op == std::string("AddListener") || c.op == std::string("RemoveListener"));
    ASSERT_EQ(c.words.size() + withHandle, got.words.size());
    if (withHandle) {
      EXPECT_EQ(W(HandleFor(c)), got.words[0]);
    }
    for (size_t i = 0; i < c.words.size(); ++i) {
      if (c.words[i] == kCopy)
        EXPECT_NE(0u, got.words[i + withHandle]) << "word " << i;
      else
        EXPECT_EQ(c.words[i], got.words[i + withHandle]) << "word " << i;
    }
  }
  EXPECT_TRUE(first_->calls.empty()) << "the session handle's low byte names the second manager";
  ExpectNothingHeld(blocks_);
}

TEST_F(ImServiceTest, EveryHostSideFailureAnswersOneAndLeavesNothing) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The argument picks which allocation from now on fails, and 0 switches the failure off again.
    zuDplTestFailAllocation(1);
    EXPECT_EQ(KRCS_FAILURE, c.call(HandleFor(c))) << "no record";
    zuDplTestFailAllocation(0);
    // By now allocation works, so the record gets built and then has to be released by the
    // caller's side because no command will ever take it over.
    zuDplTestRefuseNextPosts(1);
    EXPECT_EQ(KRCS_FAILURE, c.call(HandleFor(c))) << "post refused";
    zuDplTestRefuseNextPosts(0);
    // Checked inside the loop so that a leak is reported under the name of the case that caused
    // it.
    ExpectNothingHeld(blocks_);
  }
  EXPECT_TRUE(chat_->calls.empty());
}

TEST_F(ImServiceTest, AStaleHandleAnswersOneWhenSynchronousAndIsDroppedOtherwise) {
  // Adding 0x10000 leaves the low 16 bits alone and changes only what lies above them, so this
  // handle resembles the live one without being equal to it.
  void* staleService = H(W(service_) + 0x10000);
  // The fixture's managers don't occupy slot 7, so this low byte leads to neither of them.
  void* staleSession = SessionHandle(7);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Releasing a list answers only that the command ran.
    bool failure = c.sync && c.op != std::string("FreeSessionList");
    // CloseSession, for example, answers 0 because its post succeeded and the lookup fails only
    // later, while GetSessionInfo waits and answers KRCS_FAILURE.
    EXPECT_EQ(failure ? KRCS_FAILURE : 0, c.call(c.handle == kService ? staleService : staleSession));
  }
  // Without this wait the lists below could be empty merely because the posted commands had not
  // run yet.
  Idle();
  EXPECT_TRUE(chat_->calls.empty());
  EXPECT_TRUE(first_->calls.empty());
  ExpectNothingHeld(blocks_);
}

TEST_F(ImServiceTest, ResultsOfTheManagerAreMappedOrPassedOn) {
  // 5 differs from both 0 and 1, so a result passed on unchanged can be told from one mapped to 1
  // or ignored.
  chat_->result = 5;
  struct Row {
    const char* name;
    int answer;
  } rows[] = {{"AddListener", 1},         {"RemoveListener", 1},       {"GetActiveSessions", 5},
              {"FreeSessionList", 0},     {"SessionAddListener", 5},   {"SessionRemoveListener", 5},
              {"GetSessionInfo", 5},      {"FreeSessionInfo", 5},      {"CreateSession", 0}};
  // Rows are matched by case name, not by the recorded op, so a row must spell the name exactly as
  // in Cases() or it checks nothing.
  for (const Row& row : rows)
    for (const Case& c : Cases())
      if (c.name == std::string(row.name)) {
        EXPECT_EQ(row.answer, c.call(HandleFor(c))) << row.name;
      }
}

TEST_F(ImServiceTest, VersionAnswersOneAndWritesNothing) {
  // Both outputs start with recognisable values, so a write to either one would show.
  char buffer[8] = "keep";
  unsigned length = 42;
  EXPECT_EQ(1, KIMService_GetVersion(service_, buffer, &length));
  EXPECT_STREQ("keep", buffer);
  EXPECT_EQ(42u, length);
  EXPECT_TRUE(chat_->calls.empty());
}

TEST_F(ImServiceTest, RefusedArgumentsPostNothing) {
  // Each record below starts from an accepted one, or from zeroes, and carries one defect, so a
  // refusal can be traced to that defect.
  KRCS_SESSION_CREATION_INFO none = Creation();
  none.iParticipantListLen = 0;
  KRCS_SESSION_CREATION_INFO countWithoutList = Creation();
  countWithoutList.pParticipantList = nullptr;
  KRCS_SESSION_CREATION_INFO tooMany = Creation();
  // 0x10000 is 65536, one past the limit. The list really holds two entries, so the count has to
  // be refused before the list is walked.
  tooMany.iParticipantListLen = 0x10000;
  KRCS_SESSION_CREATION_INFO ok = Creation();
  KRCS_CONTENT_INFO emptyText{};
  emptyText.pTextMsg = const_cast<char*>("");
  KRCS_CONTENT_INFO bufferWithout{};
  bufferWithout.eContentType = KRCS_CONTENT_TYPE_BUFFER;
  KRCS_CONTENT_INFO fileWithout{};
  fileWithout.eContentType = KRCS_CONTENT_TYPE_FILE;
  // The bad entry comes second, so a check that looked only at the first participant would let
  // this list through.
  KRCS_PARTICIPANT noUri[2] = {g_peers[0], {const_cast<char*>(""), nullptr, 0}};
  struct Row {
    const char* name;
    std::function<int()> call;
  } rows[] = {
      {"no creation record", [&] { return KIMService_CreateSession(service_, nullptr, kUd, nullptr, nullptr, kOut); }},
      {"no participants", [&] { return KIMService_CreateSession(service_, nullptr, kUd, &none, nullptr, kOut); }},
      {"a count without a list",
       [&] { return KIMService_CreateSession(service_, nullptr, kUd, &countWithoutList, nullptr, kOut); }},
      {"more than 65535", [&] { return KIMService_CreateSession(service_, nullptr, kUd, &tooMany, nullptr, kOut); }},
      {"an empty first text", [&] { return KIMService_CreateSession(service_, nullptr, kUd, &ok, &emptyText, kOut); }},
      {"a buffer without content",
       [&] { return KIMService_CreateSession(service_, nullptr, kUd, &ok, &bufferWithout, kOut); }},
      {"a file without its record",
       [&] { return KIMService_CreateSession(service_, nullptr, kUd, &ok, &fileWithout, kOut); }},
      {"add no participants", [&] { return KIMSession_AddParticipants(session_, g_peers, 0); }},
      {"add a NULL list", [&] { return KIMSession_AddParticipants(session_, nullptr, 2); }},
      {"add one without URI", [&] { return KIMSession_AddParticipants(session_, noUri, 2); }},
      {"add more than 65535", [&] { return KIMSession_AddParticipants(session_, g_peers, 0x10000); }},
      {"a NULL text", [&] { return KIMSession_SendTextMessage(session_, nullptr, KRCS_DN_REQ_NONE, kUd); }},
  };
  for (const Row& row : rows) EXPECT_EQ(KRCS_FAILURE, row.call()) << row.name;
  Idle();
  EXPECT_TRUE(chat_->calls.empty());
  ExpectNothingHeld(blocks_);
}

// What the manager finds in the creation copy, per session type.
TEST_F(ImServiceTest, TheCreationCopyCarriesWhatItsTypeNeeds) {
  std::vector<std::string> seen;
  // Runs while the manager is being called. It turns the copies into strings at once, since they
  // are released afterwards. Word 0 is the handle, which puts the creation record at word 3 and
  // the first message at word 4.
  chat_->peek = [&](const Call& call) {
    auto* c = reinterpret_cast<const KRCS_SESSION_CREATION_INFO*>(call.words[3]);
    auto* f = reinterpret_cast<const KRCS_CONTENT_INFO*>(call.words[4]);
    // Null prints as "-" and an empty string as nothing, which keeps the two apart in the expected
    // text.
    auto text = [](const char* s) { return std::string(s ? s : "-"); };
    std::string s = std::to_string(c->eSessionType) + " " + text(c->pParticipantList[0].pURI) + "/" +
                    text(c->pParticipantList[0].pDisplayName) + " " + text(c->pParticipantList[1].pURI) + "/" +
                    text(c->pParticipantList[1].pDisplayName) + " subject=" + text(c->pSubject) +
                    " contrib=" + text(c->sIDHeaderInfo.pContributionID) + " group=" + text(c->pGroupName) +
                    " focus=" + text(c->pConferenceFocusURI);
    if (f) {
      s += " first=" + text(f->pTextMsg);
      if (f->pFileInfo) s += " file=" + text(f->pFileInfo->pFilePath) + "|" + text(f->pFileInfo->pFileName);
      // The content is bytes with a length and needn't end in a zero, so the string is built from
      // iContentLen.
      if (f->pContent) s += " bytes=" + std::string(reinterpret_cast<char*>(f->pContent->pByteArrayBuffer), f->pContent->iContentLen);
    }
    seen.push_back(s);
  };
  KRCS_CONTENT_INFO text{};
  text.pTextMsg = const_cast<char*>("hi");
  // Filled by position: the file name comes first and the path second, while the peek function
  // prints the path before the name.
  KRCS_FILE file{const_cast<char*>("a.png"), const_cast<char*>("/sd/a.png"), nullptr, nullptr, nullptr, nullptr, 0};
  KRCS_CONTENT_INFO fileMsg{};
  fileMsg.eContentType = KRCS_CONTENT_TYPE_FILE;
  fileMsg.pFileInfo = &file;
  // A file message with a text as well: the expected "first=-" shows that the text is left out of
  // the copy.
  fileMsg.pTextMsg = const_cast<char*>("not carried");
  KRCS_CONTENT bytes{nullptr, const_cast<char*>("application/x"), 2, reinterpret_cast<uint8_t*>(const_cast<char*>("xy"))};
  KRCS_CONTENT_INFO bufferMsg{};
  bufferMsg.eContentType = KRCS_CONTENT_TYPE_BUFFER;
  bufferMsg.pContent = &bytes;
  struct Row {
    uint32_t type;
    const KRCS_CONTENT_INFO* first;
  } rows[] = {{1, &text}, {2, &fileMsg}, {3, &bufferMsg}, {4, nullptr}};
  for (const Row& row : rows) {
    // This record is gone at the end of each round, before the wait below, so the peek function
    // must be reading the copy.
    KRCS_SESSION_CREATION_INFO c = Creation(row.type);
    ASSERT_EQ(0, KIMService_CreateSession(service_, &g_sessionTable, kUd, &c, row.first, kOut));
  }
  Idle();
  // The contribution ID and both participants arrive for all four types, the group name only for 2
  // and 3, and the focus URI only for 4. The empty subject and the empty display name arrive as
  // null.
  EXPECT_EQ((std::vector<std::string>{
                "1 sip:a@x/A sip:b@x/- subject=- contrib=contrib group=- focus=- first=hi",
                "2 sip:a@x/A sip:b@x/- subject=- contrib=contrib group=friends focus=- first=- file=/sd/a.png|a.png",
                "3 sip:a@x/A sip:b@x/- subject=- contrib=contrib group=friends focus=- first=- bytes=xy",
                "4 sip:a@x/A sip:b@x/- subject=- contrib=contrib group=- focus=sip:focus@x"}),
            seen);
  ExpectNothingHeld(blocks_);
}

TEST_F(ImServiceTest, SessionCopiesReachTheManagerAndNullsStayNull) {
  std::vector<std::string> seen;
  chat_->peek = [&](const Call& call) {
    if (call.op == "AddParticipants") {
      auto* p = reinterpret_cast<const KRCS_PARTICIPANT*>(call.words[1]);
      seen.push_back(std::string(p[0].pURI) + "/" + p[0].pDisplayName + " " + p[1].pURI + "/" +
                     (p[1].pDisplayName ? p[1].pDisplayName : "-") + " n=" + std::to_string(call.words[2]));
    } else if (call.op == "SendMMMessage") {
      auto* c = reinterpret_cast<const KRCS_CONTENT_INFO*>(call.words[1]);
      seen.push_back(c ? std::string("mm text=") + (c->pTextMsg ? c->pTextMsg : "-") : "mm NULL");
    } else {
      auto* t = reinterpret_cast<const char*>(call.words[1]);
      seen.push_back(call.op + " " + (t ? t : "NULL"));
    }
  };
  KRCS_CONTENT_INFO mm{};
  // The content type is left at zero here, and for that type the record arrives but its text does
  // not: "mm text=-".
  mm.pTextMsg = const_cast<char*>("dropped");
  EXPECT_EQ(0, KIMSession_AddParticipants(session_, g_peers, 2));
  EXPECT_EQ(0, KIMSession_SendMMMessage(session_, &mm, 0, kUd));
  // Null content is accepted and arrives as null, as does the null message ID in the next call. A
  // null text in KIMSession_SendTextMessage is refused instead.
  EXPECT_EQ(0, KIMSession_SendMMMessage(session_, nullptr, 0, kUd));
  EXPECT_EQ(0, KIMSession_SendDisplayStatus(session_, nullptr, kUd));
  EXPECT_EQ(0, KIMSession_SendTextMessage(session_, "hey", KRCS_DN_REQ_NONE, kUd));
  Idle();
  EXPECT_EQ((std::vector<std::string>{"sip:a@x/A sip:b@x/- n=2", "mm text=-", "mm NULL", "SendDisplayStatus NULL",
                                       "SendTextMessage hey"}),
            seen);
  ExpectNothingHeld(blocks_);
}

// A first run that succeeds counts the allocations; then the call is repeated with the first, the
// second and so on up to the last one failing. Every partly built copy must be released and
// nothing posted.
TEST_F(ImServiceTest, ACreationThatRunsOutOfMemoryIsNotPostedAtAll) {
  KRCS_SESSION_CREATION_INFO c = Creation(2);
  KRCS_CONTENT_INFO text{};
  text.pTextMsg = const_cast<char*>("hi");
  long before = zuDplTestAllocationCount();
  ASSERT_EQ(0, KIMService_CreateSession(service_, &g_sessionTable, kUd, &c, &text, kOut));
  Idle();
  // The count spans the call and the running of its command. The loop therefore relies on all
  // these allocations being made inside the call, as a failure after posting would come too late
  // to be answered with 1.
  long needed = zuDplTestAllocationCount() - before;
  // Drops the successful run's call, so the final check speaks only for the failing ones.
  chat_->calls.clear();
  for (long n = 1; n <= needed; ++n) {
    zuDplTestFailAllocation(static_cast<int>(n));
    EXPECT_EQ(1, KIMService_CreateSession(service_, &g_sessionTable, kUd, &c, &text, kOut)) << "allocation " << n;
    // Switched off before the wait, so that a leftover failure can't hit anything that runs there.
    zuDplTestFailAllocation(0);
    Idle();
  }
  EXPECT_TRUE(chat_->calls.empty());
  ExpectNothingHeld(blocks_);
}

}  // namespace
