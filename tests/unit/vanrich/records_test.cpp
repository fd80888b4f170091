// The interface records: deep copies (all or nothing), releases, the chat
// command-record releasers, random identifiers and bracket removal.
#include <gtest/gtest.h>

#include "alloc_sweep.h"

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "KRCSCommonUtils.h"
#include "RcsEvtData.h"
#include "vanplat_testkit.h"
#include "zu_mem.h"

namespace {

// Builds records whose strings and sub-records are heap blocks, passes them to the KRCS copy and
// release functions, and checks values, pointer identity and the count of live blocks. The Make
// helpers hand ownership to the caller, so a test ends by releasing its source and its copy with
// the matching KRCS_Free function. Leak checks take a baseline count from zuDplTestLiveBlocks
// before the step under test and expect the same count after it. The identifier and bracket tests
// at the end need no records and work on plain character buffers.
class RecordsTest : public LeakCheckedTest {};

// Record strings have to be heap blocks, because the release functions free them; a literal may
// stand in a record only if that record is never released.
char* Dup(const char* s) { return __strdup(s); }

// A source list of n participants (owned by the caller, released with
// KRCS_FreeParticipantList); the second entry has no display name.
KRCS_PARTICIPANT* MakeParticipants(uint32_t n) {
  // The block is not cleared, so the loop has to set every field that a copy or release will read.
  // Callers pass at least 1.
  auto* list = static_cast<KRCS_PARTICIPANT*>(__malloc(sizeof(KRCS_PARTICIPANT) * n));
  for (uint32_t i = 0; i < n; ++i) {
    list[i].pURI = Dup(("sip:user" + std::to_string(i) + "@example.com").c_str());
    // The temporary std::string lives until the end of the full expression, so Dup has to copy it
    // here. A list of one entry has no null name; it takes n of 2 or more to cover that case.
    list[i].pDisplayName = i == 1 ? nullptr : Dup(("User " + std::to_string(i)).c_str());
    // States run 10, 11, 12 and so on, so an entry copied to the wrong index or left at zero shows
    // up.
    list[i].participantState = 10 + i;
  }
  return list;
}

// Zero bytes at the start, in the middle and at the end make a string-style copy stop early; only
// a copy of all six bytes by length matches.
const uint8_t kBytes[] = {0x00, 'a', 0x00, 0xff, 'b', 0x00};

// Sets each field by hand on an uncleared block, so a field added to the record needs a line here
// as well.
KRCS_CONTENT* MakeContent() {
  auto* c = static_cast<KRCS_CONTENT*>(__malloc(sizeof(KRCS_CONTENT)));
  c->pContentDescription = Dup("thumbnail");
  c->pContentType = Dup("image/png");
  c->iContentLen = sizeof kBytes;
  c->pByteArrayBuffer = static_cast<uint8_t*>(__malloc(sizeof kBytes));
  std::memcpy(c->pByteArrayBuffer, kBytes, sizeof kBytes);
  return c;
}

// All six strings differ, so a copy that mixes up two fields fails a comparison. The offset is
// nonzero to tell a copied value from a cleared one.
KRCS_FILE* MakeFile() {
  auto* f = static_cast<KRCS_FILE*>(__malloc(sizeof(KRCS_FILE)));
  f->pFileName = Dup("photo.jpg");
  f->pFilePath = Dup("/storage/sdcard0/Download");
  f->pContentType = Dup("image/jpeg");
  f->pDateTime = Dup("2024-01-01T00:00:00Z");
  f->pTransferID = Dup("transfer-7");
  f->pFileHash = Dup("sha-1:ab:cd");
  f->iStartOffset = 4096;
  return f;
}

// The content and file records belong to the returned record: one KRCS_FreeContentInfo call
// releases the whole tree, and they must not be freed separately.
KRCS_CONTENT_INFO* MakeContentInfo() {
  auto* ci = static_cast<KRCS_CONTENT_INFO*>(__malloc(sizeof(KRCS_CONTENT_INFO)));
  ci->eContentType = KRCS_CONTENT_TYPE_FILE_AND_ICON;
  ci->pTextMsg = Dup("hello");
  ci->pContent = MakeContent();
  ci->pFileInfo = MakeFile();
  ci->iTotalSize = 100000;
  ci->iTotalSizeRemaining = 60000;
  return ci;
}

KRCS_SESSION_CREATION_INFO* MakeCreationInfo(uint32_t participants) {
  auto* s = static_cast<KRCS_SESSION_CREATION_INFO*>(__malloc(sizeof(KRCS_SESSION_CREATION_INFO)));
  // Fields not set below have to read as null, among them pInReplyToContributionID, which the copy
  // test expects to stay null.
  std::memset(s, 0, sizeof *s);
  s->eSessionType = KRCS_SESSION_TYPE_GROUP_CHAT;
  // Zero participants gives a null list rather than a zero-sized block, so list and length agree.
  s->pParticipantList = participants ? MakeParticipants(participants) : nullptr;
  s->iParticipantListLen = participants;
  s->pSubject = Dup("");  // empty texts are carried too
  s->sIDHeaderInfo.pConversationID = Dup("conv-1");
  s->sIDHeaderInfo.pContributionID = Dup("contrib-1");
  s->pGroupName = Dup("friends");
  s->pConferenceFocusURI = Dup("sip:focus@example.com");
  return s;
}

// Checks equal text at different addresses, which is what separates a deep copy from copied
// pointers. Both lists must hold at least n entries, so callers check the copy for null, and its
// length where it has one, beforehand.
void ExpectSameParticipants(const KRCS_PARTICIPANT* a, const KRCS_PARTICIPANT* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(a[i].pURI, b[i].pURI);
    EXPECT_NE(a[i].pURI, b[i].pURI);
    // A missing name needs its own branch: two null pointers are equal, so the address check would
    // fail on a correct copy. The copy has to keep null and not turn it into an empty string.
    if (a[i].pDisplayName) {
      EXPECT_STREQ(a[i].pDisplayName, b[i].pDisplayName);
      EXPECT_NE(a[i].pDisplayName, b[i].pDisplayName);
    } else {
      EXPECT_EQ(nullptr, b[i].pDisplayName);
    }
    EXPECT_EQ(a[i].participantState, b[i].participantState);
  }
}

// ---------------------------------------------------------------- copies

TEST_F(RecordsTest, ParticipantListIsCopiedDeeply) {
  KRCS_PARTICIPANT* src = MakeParticipants(3);
  // Three entries put the nameless one in the middle, so the copy also has to carry on correctly
  // after it.
  KRCS_PARTICIPANT* copy = KRCS_CopyParticipantList(src, 3);
  ASSERT_NE(nullptr, copy);
  ExpectSameParticipants(src, copy, 3);
  KRCS_FreeParticipantList(copy, 3);
  KRCS_FreeParticipantList(src, 3);
}

TEST_F(RecordsTest, ParticipantListWithoutEntriesIsNotCopied) {
  KRCS_PARTICIPANT* src = MakeParticipants(1);
  // Either a zero count or a null list is enough to get null back; with the null list, the count
  // of 4 must not lead to a read.
  EXPECT_EQ(nullptr, KRCS_CopyParticipantList(src, 0));
  EXPECT_EQ(nullptr, KRCS_CopyParticipantList(nullptr, 4));
  KRCS_FreeParticipantList(src, 1);
}

TEST_F(RecordsTest, IdHeaderCopySkipsAbsentAndEmptyStrings) {
  struct Case {
    const char* conversation;
    const char* contribution;
    const char* inReplyTo;
  } cases[] = {
      {"conv", "contrib", "reply"},
      {"conv", "", "reply"},  // empty Contribution-ID: target stays NULL
      {nullptr, nullptr, nullptr},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.contribution ? c.contribution : "(null)"));
    // The casts are needed because the record's fields are not const. The strings here are
    // literals, so src may only be read and must not go to KRCS_FreeIdHeaderInfo.
    KRCS_ID_HEADER_INFO src{const_cast<char*>(c.conversation), const_cast<char*>(c.contribution),
                            const_cast<char*>(c.inReplyTo)};
    // Starts with null members, so a skipped string can be recognised by its member still being
    // null.
    KRCS_ID_HEADER_INFO target{};
    ASSERT_EQ(1, KRCS_CopyIdHeaderInfo(&target, &src));
    // Null and empty sources both map to null. For the row "conv", "", "reply" the first and third
    // members get new blocks and the second stays null, so an empty string must not end the copy
    // early.
    auto expect = [](const char* from, const char* to) {
      if (from && *from) {
        EXPECT_STREQ(from, to);
        EXPECT_NE(from, to);
      } else {
        EXPECT_EQ(nullptr, to);
      }
    };
    expect(c.conversation, target.pConversationID);
    expect(c.contribution, target.pContributionID);
    expect(c.inReplyTo, target.pInReplyToContributionID);
    // Releases the strings but not the record, which is on the stack, and resets the members to
    // null, so they cannot be left dangling.
    KRCS_FreeIdHeaderInfo(&target);
    EXPECT_EQ(nullptr, target.pConversationID);
    EXPECT_EQ(nullptr, target.pContributionID);
    EXPECT_EQ(nullptr, target.pInReplyToContributionID);
  }
  KRCS_ID_HEADER_INFO some{};
  EXPECT_EQ(0, KRCS_CopyIdHeaderInfo(nullptr, &some));
  EXPECT_EQ(0, KRCS_CopyIdHeaderInfo(&some, nullptr));
}

TEST_F(RecordsTest, ContentBytesAreCopiedByLengthThroughNulBytes) {
  KRCS_CONTENT* src = MakeContent();
  KRCS_CONTENT* copy = KRCS_CopyContent(src);
  ASSERT_NE(nullptr, copy);
  // Fatal on mismatch, because the comparison below reads this many bytes from the copy.
  ASSERT_EQ(sizeof kBytes, copy->iContentLen);
  ASSERT_NE(src->pByteArrayBuffer, copy->pByteArrayBuffer);
  EXPECT_EQ(0, std::memcmp(kBytes, copy->pByteArrayBuffer, sizeof kBytes));
  EXPECT_STREQ("thumbnail", copy->pContentDescription);
  EXPECT_STREQ("image/png", copy->pContentType);
  KRCS_FreeContent(copy);

  // Without a buffer there is nothing to copy; the length is kept as given.
  __free(src->pByteArrayBuffer);
  // Without this reset the copy would read the freed buffer and the final release would free it a
  // second time.
  src->pByteArrayBuffer = nullptr;
  // The source still has a length of 6, so the copy has to decide by the pointer and not by the
  // length.
  copy = KRCS_CopyContent(src);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(nullptr, copy->pByteArrayBuffer);
  KRCS_FreeContent(copy);
  KRCS_FreeContent(src);
}

TEST_F(RecordsTest, FileCopyKeepsEachStringInItsField) {
  KRCS_FILE* src = MakeFile();
  KRCS_FILE* copy = KRCS_CopyFileInfo(src);
  ASSERT_NE(nullptr, copy);
  // Each field is compared with its own literal, not with the source, so a change made to the
  // source during copying would be noticed too.
  EXPECT_STREQ("photo.jpg", copy->pFileName);
  EXPECT_STREQ("/storage/sdcard0/Download", copy->pFilePath);
  EXPECT_STREQ("image/jpeg", copy->pContentType);
  EXPECT_STREQ("2024-01-01T00:00:00Z", copy->pDateTime);
  EXPECT_STREQ("transfer-7", copy->pTransferID);
  EXPECT_STREQ("sha-1:ab:cd", copy->pFileHash);
  EXPECT_EQ(4096u, copy->iStartOffset);
  KRCS_FreeFileInfo(copy);
  KRCS_FreeFileInfo(src);
}

TEST_F(RecordsTest, ContentInfoCopyOutlivesItsSource) {
  KRCS_CONTENT_INFO* src = MakeContentInfo();
  KRCS_CONTENT_INFO* copy = KRCS_CopyContentInfo(src);
  ASSERT_NE(nullptr, copy);
  // Scribble over the source, then release it: the copy shares nothing.
  src->pTextMsg[0] = 'J';
  // Changing the source before its release matters, since freed memory may still hold the old
  // bytes. kBytes[1] is 'a', so a shared buffer would now fail the comparison below.
  src->pContent->pByteArrayBuffer[1] = 'z';
  src->pFileInfo->pFileName[0] = 'X';
  KRCS_FreeContentInfo(src);

  EXPECT_EQ(static_cast<uint32_t>(KRCS_CONTENT_TYPE_FILE_AND_ICON), copy->eContentType);
  EXPECT_EQ(100000u, copy->iTotalSize);
  EXPECT_EQ(60000u, copy->iTotalSizeRemaining);
  EXPECT_STREQ("hello", copy->pTextMsg);
  ASSERT_NE(nullptr, copy->pContent);
  EXPECT_EQ(0, std::memcmp(kBytes, copy->pContent->pByteArrayBuffer, sizeof kBytes));
  ASSERT_NE(nullptr, copy->pFileInfo);
  EXPECT_STREQ("photo.jpg", copy->pFileInfo->pFileName);
  EXPECT_STREQ("sha-1:ab:cd", copy->pFileInfo->pFileHash);
  KRCS_FreeContentInfo(copy);
}

TEST_F(RecordsTest, SessionCreationInfoIsCopiedDeeply) {
  KRCS_SESSION_CREATION_INFO* src = MakeCreationInfo(3);
  KRCS_SESSION_CREATION_INFO* copy = KRCS_CopySessionCreationInfo(src);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(static_cast<uint32_t>(KRCS_SESSION_TYPE_GROUP_CHAT), copy->eSessionType);
  ASSERT_EQ(3u, copy->iParticipantListLen);
  ExpectSameParticipants(src->pParticipantList, copy->pParticipantList, 3);
  // An empty subject is carried over as an empty string, unlike an empty string in the ID header,
  // which becomes null in the copy.
  ASSERT_NE(nullptr, copy->pSubject);
  EXPECT_STREQ("", copy->pSubject);
  EXPECT_STREQ("conv-1", copy->sIDHeaderInfo.pConversationID);
  EXPECT_STREQ("contrib-1", copy->sIDHeaderInfo.pContributionID);
  EXPECT_EQ(nullptr, copy->sIDHeaderInfo.pInReplyToContributionID);
  EXPECT_STREQ("friends", copy->pGroupName);
  EXPECT_STREQ("sip:focus@example.com", copy->pConferenceFocusURI);
  KRCS_FreeSessionCreationInfo(src);
  // Reads the last list entry after the source is gone, so a list or string shared with the source
  // would be caught here.
  EXPECT_STREQ("sip:user2@example.com", copy->pParticipantList[2].pURI);
  KRCS_FreeSessionCreationInfo(copy);
}

TEST_F(RecordsTest, SessionCreationInfoWithoutParticipantsIsNotCopied) {
  KRCS_SESSION_CREATION_INFO* src = MakeCreationInfo(0);
  // Taken after the source is built, so a difference can come only from blocks the refused copy
  // left behind.
  long live = zuDplTestLiveBlocks();
  EXPECT_EQ(nullptr, KRCS_CopySessionCreationInfo(src));
  EXPECT_EQ(live, zuDplTestLiveBlocks());
  KRCS_FreeSessionCreationInfo(src);
}

TEST_F(RecordsTest, EveryCopyIsAllOrNothingUnderAllocationFailure) {
  // The sources are built once, outside the callbacks handed to ExpectAllOrNothing, so those
  // callbacks contain only the copy and its release.
  KRCS_PARTICIPANT* participants = MakeParticipants(3);
  KRCS_CONTENT* content = MakeContent();
  KRCS_FILE* file = MakeFile();
  KRCS_CONTENT_INFO* contentInfo = MakeContentInfo();
  KRCS_SESSION_CREATION_INFO* creation = MakeCreationInfo(2);
  KRCS_ID_HEADER_INFO headers{Dup("conv"), Dup("contrib"), Dup("reply")};

  {
    SCOPED_TRACE("participants");
    KRCS_PARTICIPANT* out = nullptr;
    // The first callback attempts the copy and reports whether it worked; the second releases the
    // result. Both capture out by reference, which is how the release finds what the copy
    // returned.
    ExpectAllOrNothing([&] { return (out = KRCS_CopyParticipantList(participants, 3)) != nullptr; },
                       [&] { KRCS_FreeParticipantList(out, 3); });
  }
  {
    SCOPED_TRACE("id headers");
    // Shared by both callbacks. The null checks after a failure rely on the members being null
    // before the attempt, which holds at the start and again after KRCS_FreeIdHeaderInfo.
    KRCS_ID_HEADER_INFO target{};
    ExpectAllOrNothing(
        [&] {
          int ok = KRCS_CopyIdHeaderInfo(&target, &headers);
          if (!ok) {  // a failed copy leaves the target as it was
            EXPECT_EQ(nullptr, target.pConversationID);
            EXPECT_EQ(nullptr, target.pContributionID);
            EXPECT_EQ(nullptr, target.pInReplyToContributionID);
          }
          return ok == 1;
        },
        [&] { KRCS_FreeIdHeaderInfo(&target); });
  }
  {
    SCOPED_TRACE("content");
    KRCS_CONTENT* out = nullptr;
    ExpectAllOrNothing([&] { return (out = KRCS_CopyContent(content)) != nullptr; },
                       [&] { KRCS_FreeContent(out); });
  }
  {
    SCOPED_TRACE("file");
    KRCS_FILE* out = nullptr;
    ExpectAllOrNothing([&] { return (out = KRCS_CopyFileInfo(file)) != nullptr; },
                       [&] { KRCS_FreeFileInfo(out); });
  }
  {
    SCOPED_TRACE("content info");
    KRCS_CONTENT_INFO* out = nullptr;
    ExpectAllOrNothing([&] { return (out = KRCS_CopyContentInfo(contentInfo)) != nullptr; },
                       [&] { KRCS_FreeContentInfo(out); });
  }
  {
    SCOPED_TRACE("session creation info");
    KRCS_SESSION_CREATION_INFO* out = nullptr;
    ExpectAllOrNothing([&] { return (out = KRCS_CopySessionCreationInfo(creation)) != nullptr; },
                       [&] { KRCS_FreeSessionCreationInfo(out); });
  }

  // The headers record is on the stack and owns only its three strings, whereas the releases below
  // free heap records or a list as a whole.
  KRCS_FreeIdHeaderInfo(&headers);
  KRCS_FreeSessionCreationInfo(creation);
  KRCS_FreeContentInfo(contentInfo);
  KRCS_FreeFileInfo(file);
  KRCS_FreeContent(content);
  KRCS_FreeParticipantList(participants, 3);
}

// -------------------------------------------------------------- releases

TEST_F(RecordsTest, EveryReleaseAcceptsNull) {
  // The count of 5 must not cause a walk through the null list.
  KRCS_FreeParticipantList(nullptr, 5);
  KRCS_FreeIdHeaderInfo(nullptr);
  KRCS_FreeContent(nullptr);
  KRCS_FreeFileInfo(nullptr);
  KRCS_FreeContentInfo(nullptr);
  KRCS_FreeSessionCreationInfo(nullptr);
  KRCS_FreeSessionInfo(nullptr);
  KRCS_FreeIMEventData(nullptr);
  KRCS_FreeAddParticipantsEventData(nullptr);
  KRCS_FreeSendTextMessageEventData(nullptr);
  KRCS_FreeMMMessageEventData(nullptr);
  KRCS_FreeSendDisplayEventData(nullptr);
}

TEST_F(RecordsTest, SessionInfoReleaseFreesEveryParticipant) {
  long live = zuDplTestLiveBlocks();
  auto* info = static_cast<KRCS_SESSION_INFO*>(__malloc(sizeof(KRCS_SESSION_INFO)));
  // Leaves the Contribution-ID null, so the release also meets an absent string between two
  // present ones.
  std::memset(info, 0, sizeof *info);
  info->pParticipantList = MakeParticipants(3);
  // Has to match the length of the list, because the list itself does not record how many entries
  // own strings.
  info->iParticipantListLen = 3;
  info->sIDHeaderInfo.pConversationID = Dup("conv");
  info->sIDHeaderInfo.pInReplyToContributionID = Dup("reply");
  info->pSubject = Dup("subject");
  info->pGroupName = Dup("group");
  info->pConferenceFocusURI = Dup("sip:focus@example.com");
  // Makes sure the counter saw these allocations; otherwise the equality check below would pass
  // without proving anything.
  ASSERT_GT(zuDplTestLiveBlocks(), live);
  KRCS_FreeSessionInfo(info);
  EXPECT_EQ(live, zuDplTestLiveBlocks());
}

// A command record as the posting calls allocate it, words 3..9 zero.
RcsEvtData* MakeCommand(uintptr_t id) {
  auto* rec = static_cast<RcsEvtData*>(__malloc(sizeof(RcsEvtData)));
  // Clearing the record leaves unset words at zero, which the releasers read as absent in the
  // cases without content or id. The cast to void marks the raw clear as intended.
  std::memset(static_cast<void*>(rec), 0, sizeof *rec);
  rec->eEvtId = id;
  return rec;
}

template <typename T>
uintptr_t Word(T* p) {
  // Command records carry pointers in integer words; uintptr_t is wide enough to hold an object
  // pointer and turn it back unchanged.
  return reinterpret_cast<uintptr_t>(p);
}

TEST_F(RecordsTest, CommandReleasersFreeEveryCopyAndTheRecord) {
  struct Case {
    const char* name;
    // Holds a maker rather than a finished record, so nothing is allocated until the loop has
    // taken its baseline.
    std::function<RcsEvtData*()> make;
    void (*release)(RcsEvtData*);
  } cases[] = {
      {"28 create session with first message",
       [] {
         RcsEvtData* rec = MakeCommand(28);
         // For command 28 the session record goes in word 6 and the first message in word 7. The
         // next case leaves word 7 zero, and the releaser has to accept that.
         RCS_EVT_WORD(rec, 6) = Word(MakeCreationInfo(2));
         RCS_EVT_WORD(rec, 7) = Word(MakeContentInfo());
         return rec;
       },
       KRCS_FreeIMEventData},
      {"28 create session without first message",
       [] {
         RcsEvtData* rec = MakeCommand(28);
         RCS_EVT_WORD(rec, 6) = Word(MakeCreationInfo(1));
         return rec;
       },
       KRCS_FreeIMEventData},
      {"39 add participants",
       [] {
         RcsEvtData* rec = MakeCommand(39);
         RCS_EVT_WORD(rec, 4) = Word(MakeParticipants(4));
         // The list in word 4 carries no length, so this word has to equal the 4 participants
         // built above for all their strings to be freed.
         RCS_EVT_WORD(rec, 5) = 4;
         return rec;
       },
       KRCS_FreeAddParticipantsEventData},
      {"40 send text",
       [] {
         RcsEvtData* rec = MakeCommand(40);
         RCS_EVT_WORD(rec, 4) = Word(Dup("hi there"));
         return rec;
       },
       KRCS_FreeSendTextMessageEventData},
      {"41 send multimedia",
       [] {
         RcsEvtData* rec = MakeCommand(41);
         RCS_EVT_WORD(rec, 4) = Word(MakeContentInfo());
         return rec;
       },
       KRCS_FreeMMMessageEventData},
      {"41 send multimedia without content",
       [] { return MakeCommand(41); },
       KRCS_FreeMMMessageEventData},
      {"43 send display status",
       [] {
         RcsEvtData* rec = MakeCommand(43);
         RCS_EVT_WORD(rec, 4) = Word(Dup("msg-42"));
         return rec;
       },
       KRCS_FreeSendDisplayEventData},
      {"43 send display status without id",
       [] { return MakeCommand(43); },
       KRCS_FreeSendDisplayEventData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new baseline for each case keeps a leak in one from being counted against the next.
    long live = zuDplTestLiveBlocks();
    RcsEvtData* rec = c.make();
    ASSERT_GT(zuDplTestLiveBlocks(), live);
    c.release(rec);
    EXPECT_EQ(live, zuDplTestLiveBlocks());
  }
}

// ----------------------------------------------------------- identifiers

const std::string kAlphabet = "abcdefghijklmn123opq45rs67tuv89wxyz0fgh45op89adegiknqruwzbs";

TEST_F(RecordsTest, RandomIdHasTheRequestedLengthAndAlphabet) {
  struct Case {
    uint32_t requested;
    // A request for 0 yields 15 characters; the other requests are met exactly.
    size_t written;
  } cases[] = {{0, 15}, {8, 8}, {1, 1}, {15, 15}, {200, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    // Room for the id, its terminator and seven guard bytes. A request of 8 gives 16 bytes: the id
    // in 0 to 7, the terminator at 8 and an untouched '#' at 9.
    std::vector<char> buf(c.written + 8, '#');
    // The output is random, so a forbidden leading digit might not show in a single call; many
    // rounds make it likely to be caught.
    for (int round = 0; round < 200; ++round) {
      ASSERT_EQ(1, KRCS_GenerateRandomId(buf.data(), c.requested));
      // Checked before the string is built, so that its construction is sure to stop inside the
      // buffer. The size check then rules out an earlier zero byte.
      ASSERT_EQ('\0', buf[c.written]);
      ASSERT_EQ('#', buf[c.written + 1]) << "wrote past the terminator";
      std::string id(buf.data());
      ASSERT_EQ(c.written, id.size());
      // Only the first character is barred from being a digit; later ones may be digits, as the
      // alphabet contains them.
      ASSERT_FALSE(id[0] >= '0' && id[0] <= '9') << id;
      ASSERT_EQ(std::string::npos, id.find_first_not_of(kAlphabet)) << id;
    }
  }
  EXPECT_EQ(0, KRCS_GenerateRandomId(nullptr, 8));
}

TEST_F(RecordsTest, RandomIdsInQuickSuccessionDiffer) {
  // Reseeding from the clock made calls within one millisecond repeat.
  std::set<std::string> seen;
  // Exactly fits the 15 characters written for a request of 0, plus the terminator.
  char buf[16];
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(1, KRCS_GenerateRandomId(buf, 0));
    // Inserting into the set reports false in second when the id is already there, which is how a
    // repeat is found.
    EXPECT_TRUE(seen.insert(buf).second) << "repeated id " << buf;
  }
  // Every character of the alphabet turns up somewhere.
  std::set<char> used;
  for (const std::string& id : seen) used.insert(id.begin(), id.end());
  // The alphabet repeats some characters, so both sides are compared as sets: 26 lower-case
  // letters and 10 digits. About 30000 characters are drawn, so a missing one points to the
  // selection and not to chance.
  EXPECT_EQ(std::set<char>(kAlphabet.begin(), kAlphabet.end()), used);
}

TEST_F(RecordsTest, RemoveAngularBrackets) {
  struct Case {
    const char* in;
    // Text before '<' and after the first '>' is dropped, and a missing '>' means the text runs to
    // the end. An empty pair of brackets gives an empty string, while empty input gives null.
    const char* out;  // nullptr: no result
  } cases[] = {
      {"<sip:alice@example.com>;tag=abc", "sip:alice@example.com"},
      {"\"Alice\" <sip:alice@example.com>", "sip:alice@example.com"},
      {"sip:alice@example.com", "sip:alice@example.com"},
      {"<sip:alice@example.com", "sip:alice@example.com"},
      {"<tel:+15551234>>", "tel:+15551234"},
      {"<>", ""},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in ? c.in : "(null)");
    char* got = KRCS_RemoveAngularBrackets(c.in);
    if (c.out) {
      ASSERT_NE(nullptr, got);
      EXPECT_STREQ(c.out, got);
      // Even input without brackets comes back as a new block, so the caller owns the result in
      // every successful case and has to free it.
      EXPECT_NE(c.in, got);
    } else {
      EXPECT_EQ(nullptr, got);
    }
    // Also runs for the last two cases, where the result is null and there is nothing to release.
    __free(got);
  }
}

TEST_F(RecordsTest, RemoveAngularBracketsWithoutMemoryGivesNull) {
  // One input with brackets and one without, so running out of memory is tried for both forms.
  for (const char* in : {"<sip:a@example.com>", "sip:a@example.com"}) {
    SCOPED_TRACE(in);
    long live = zuDplTestLiveBlocks();
    // Set just before the call under test and set back to 0 right after it, so the failure does
    // not carry over into other allocations.
    zuDplTestFailAllocation(1);
    EXPECT_EQ(nullptr, KRCS_RemoveAngularBrackets(in));
    zuDplTestFailAllocation(0);
    EXPECT_EQ(live, zuDplTestLiveBlocks());
  }
}

}  // namespace
