// The standalone-messaging records: copies that carry a message whole or not
// at all, and their releases.
#include <gtest/gtest.h>

#include "alloc_sweep.h"

#include <cstring>
#include <functional>
#include <string>

#include "KSMRecords.h"
#include "vanplat_testkit.h"
#include "zu_mem.h"

namespace {

class SmRecordsTest : public LeakCheckedTest {};

// The records own their strings and the sm_clean functions release them, so a literal must never
// be stored in a record directly.
char* Dup(const char* s) { return __strdup(s); }

// Clearing the whole block makes each pointer that is not set afterwards null and each count 0, so
// a record filled only in part can be copied and released.
template <typename T>
T* Zeroed() {
  auto* p = static_cast<T*>(__malloc(sizeof(T)));
  std::memset(static_cast<void*>(p), 0, sizeof(T));
  return p;
}

// Compares raw bytes over the whole record, so a count or an enum value left behind is noticed as
// well as a pointer. The reference value is cleared with memset for the same reason, to give its
// padding a known value too.
template <typename T>
bool IsZero(const T& rec) {
  T zero;
  std::memset(static_cast<void*>(&zero), 0, sizeof zero);
  return std::memcmp(&rec, &zero, sizeof rec) == 0;
}

// The zero bytes inside matter: a copy made with string functions would stop after the first of
// the five bytes.
const uint8_t kBytes[] = {'<', 0x00, 0x01, 0x00, '>'};

// A content with an inline part without type, a file and a text; released
// with sm_clean_content_struct.
KRCS_CONTENT_INFO* MakeContent() {
  auto* ci = Zeroed<KRCS_CONTENT_INFO>();
  ci->eContentType = KRCS_CONTENT_TYPE_BUFFER;
  ci->iTotalSize = 5;
  // Differs from the total size above, so a copy that mixes up the two fields is noticed.
  ci->iTotalSizeRemaining = 2;
  ci->pTextMsg = Dup("see attached");
  ci->pContent = Zeroed<KRCS_CONTENT>();
  ci->pContent->pContentDescription = Dup("note");
  ci->pContent->iContentLen = sizeof kBytes;
  ci->pContent->pByteArrayBuffer = static_cast<uint8_t*>(__malloc(sizeof kBytes));
  std::memcpy(ci->pContent->pByteArrayBuffer, kBytes, sizeof kBytes);
  // pFilePath is left null on purpose, and the copy has to leave it null too.
  ci->pFileInfo = Zeroed<KRCS_FILE>();
  ci->pFileInfo->pFileName = Dup("a.txt");
  ci->pFileInfo->pFileHash = Dup("sha-1:00");
  ci->pFileInfo->iStartOffset = 7;
  return ci;
}

// A message to three recipients with headers and content; released with
// sm_clean_message_info.
KRCS_SM_MESSAGE_INFO* MakeMessage() {
  auto* m = Zeroed<KRCS_SM_MESSAGE_INFO>();
  m->pReqURI = Dup("sip:list@example.com");
  m->pReplyToURI = Dup("sip:me@example.com");
  // Has to match the number of elements allocated below, all of which are filled in by the loop.
  m->iRecipientCount = 3;
  m->pRecipientList = static_cast<KRCS_RECIPIENT_INFO*>(__malloc(sizeof(KRCS_RECIPIENT_INFO) * 3));
  for (uint32_t i = 0; i < 3; ++i) {
    m->pRecipientList[i].pContactURI = Dup(("sip:r" + std::to_string(i) + "@example.com").c_str());
    // The third recipient has no display name, so one list covers both a name that is copied and a
    // null that stays null.
    m->pRecipientList[i].pDisplayName = i == 2 ? nullptr : Dup(("R" + std::to_string(i)).c_str());
    // Gives the recipients three consecutive values, so an entry copied from the wrong place is
    // noticed.
    m->pRecipientList[i].eCopyControl = KRCS_COPY_CONTROL_TO + i;
  }
  m->pResourceListName = Dup("friends");
  m->pIDHeaderInfo = Zeroed<KRCS_ID_HEADER_INFO>();
  m->pIDHeaderInfo->pConversationID = Dup("conv");
  m->pIDHeaderInfo->pContributionID = Dup("");  // carried as given
  m->pContent = MakeContent();
  m->iExpires = 3600;
  m->eDNReq = KRCS_DN_REQ_DELIVERY_AND_DISPLAY;
  return m;
}

// Fills all eight strings with different values, so that two crossed fields cannot go unnoticed.
// The id headers are embedded in this record, unlike in a message, which points to a separate
// block. Release it with sm_clean_notification_message_info.
KRCS_SM_NOTIFICATION_MESSAGE_INFO* MakeNotification() {
  auto* n = Zeroed<KRCS_SM_NOTIFICATION_MESSAGE_INFO>();
  n->pRemoteContact = Dup("sip:bob@example.com");
  n->pMsgID = Dup("msg-1");
  n->pDateTime = Dup("2024-01-01T00:00:00Z");
  n->sIDHeaderInfo.pConversationID = Dup("conv");
  n->sIDHeaderInfo.pContributionID = Dup("contrib");
  n->sIDHeaderInfo.pInReplyToContributionID = Dup("reply");
  n->iExpires = 120;
  n->pImdnRecordRoute = Dup("<sip:rr@example.com>");
  n->pOriginalTo = Dup("sip:me@example.com");
  return n;
}

// Expects what MakeContent() built, except for the content type. A failed ASSERT in here returns
// from this helper only, and the calling test goes on.
void ExpectCopiedContent(const KRCS_CONTENT_INFO* c) {
  EXPECT_EQ(static_cast<uint32_t>(KRCS_CONTENT_TYPE_BUFFER), c->eContentType);
  EXPECT_EQ(5u, c->iTotalSize);
  EXPECT_EQ(2u, c->iTotalSizeRemaining);
  EXPECT_STREQ("see attached", c->pTextMsg);
  ASSERT_NE(nullptr, c->pContent);
  EXPECT_STREQ("note", c->pContent->pContentDescription);
  // The missing type is the one field that gets a default; the missing file path below stays null.
  EXPECT_STREQ("text/plain", c->pContent->pContentType);  // the source had none
  ASSERT_EQ(sizeof kBytes, c->pContent->iContentLen);
  ASSERT_NE(nullptr, c->pContent->pByteArrayBuffer);
  EXPECT_EQ(0, std::memcmp(kBytes, c->pContent->pByteArrayBuffer, sizeof kBytes));
  ASSERT_NE(nullptr, c->pFileInfo);
  EXPECT_STREQ("a.txt", c->pFileInfo->pFileName);
  EXPECT_EQ(nullptr, c->pFileInfo->pFilePath);
  EXPECT_STREQ("sha-1:00", c->pFileInfo->pFileHash);
  EXPECT_EQ(7u, c->pFileInfo->iStartOffset);
}

// The source is released before the copy is read, so a pointer that was taken over instead of
// duplicated would show up as a read of freed memory.
TEST_F(SmRecordsTest, MessageCopyCarriesEveryPartAndOutlivesTheSource) {
  KRCS_SM_MESSAGE_INFO* src = MakeMessage();
  auto* copy = Zeroed<KRCS_SM_MESSAGE_INFO>();
  ASSERT_EQ(1, sm_copy_message_info(copy, src));
  sm_clean_message_info(src);  // the copy shares no block with it

  EXPECT_STREQ("sip:list@example.com", copy->pReqURI);
  EXPECT_STREQ("sip:me@example.com", copy->pReplyToURI);
  EXPECT_STREQ("friends", copy->pResourceListName);
  ASSERT_EQ(3u, copy->iRecipientCount);
  ASSERT_NE(nullptr, copy->pRecipientList);
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ("sip:r" + std::to_string(i) + "@example.com", copy->pRecipientList[i].pContactURI);
    if (i == 2) {
      EXPECT_EQ(nullptr, copy->pRecipientList[i].pDisplayName);
    } else {
      EXPECT_EQ("R" + std::to_string(i), copy->pRecipientList[i].pDisplayName);
    }
    EXPECT_EQ(KRCS_COPY_CONTROL_TO + i, copy->pRecipientList[i].eCopyControl);
  }
  ASSERT_NE(nullptr, copy->pIDHeaderInfo);
  EXPECT_STREQ("conv", copy->pIDHeaderInfo->pConversationID);
  // An empty string has to stay an empty string, just as the null next to it has to stay null: the
  // copy must not turn one into the other.
  EXPECT_STREQ("", copy->pIDHeaderInfo->pContributionID);
  EXPECT_EQ(nullptr, copy->pIDHeaderInfo->pInReplyToContributionID);
  ASSERT_NE(nullptr, copy->pContent);
  ExpectCopiedContent(copy->pContent);
  EXPECT_EQ(3600u, copy->iExpires);
  EXPECT_EQ(static_cast<uint32_t>(KRCS_DN_REQ_DELIVERY_AND_DISPLAY), copy->eDNReq);
  sm_clean_message_info(copy);
}

// A recipient list counts only if both the pointer and the number are there. With either one
// missing, the copy still succeeds but has a null list and a count of 0, so a caller never finds a
// count without entries behind it.
TEST_F(SmRecordsTest, MessageWithoutUsableRecipientListHasNoRecipients) {
  struct Case {
    const char* name;
    bool keepList;
    uint32_t count;
  } cases[] = {{"list with count 0", true, 0}, {"count without list", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KRCS_SM_MESSAGE_INFO* src = MakeMessage();
    // The source is about to lose its list or its count; both are kept here so that they can be
    // put back before it is released.
    KRCS_RECIPIENT_INFO* list = src->pRecipientList;
    uint32_t realCount = src->iRecipientCount;
    if (!c.keepList) src->pRecipientList = nullptr;
    src->iRecipientCount = c.count;
    auto* copy = Zeroed<KRCS_SM_MESSAGE_INFO>();
    ASSERT_EQ(1, sm_copy_message_info(copy, src));
    EXPECT_EQ(nullptr, copy->pRecipientList);
    EXPECT_EQ(0u, copy->iRecipientCount);
    EXPECT_STREQ("sip:list@example.com", copy->pReqURI);
    sm_clean_message_info(copy);
    // Without the original list and count, sm_clean_message_info could not reach the three
    // recipients and their strings, and they would leak.
    src->pRecipientList = list;
    src->iRecipientCount = realCount;
    sm_clean_message_info(src);
  }
}

TEST_F(SmRecordsTest, ContentCopyKeepsAGivenTypeAndDefaultsAMissingOne) {
  KRCS_CONTENT_INFO* src = MakeContent();
  KRCS_CONTENT_INFO dest{};
  ASSERT_EQ(1, sm_copy_content_struct(&dest, src));
  ExpectCopiedContent(&dest);
  // sm_clean_content_struct releases the record itself along with what it points to, so it cannot
  // be given dest, which is on the stack. The pointers move to a heap record that becomes their
  // only owner, and dest must not be cleaned as well.
  KRCS_CONTENT_INFO* held = Zeroed<KRCS_CONTENT_INFO>();
  *held = dest;
  sm_clean_content_struct(held);

  // MakeContent() left this pointer null, so no earlier string is lost by setting it.
  src->pContent->pContentType = Dup("image/gif");
  held = Zeroed<KRCS_CONTENT_INFO>();
  ASSERT_EQ(1, sm_copy_content_struct(held, src));
  EXPECT_STREQ("image/gif", held->pContent->pContentType);
  // Equal text is not enough: with a shared pointer the two releases below would free the same
  // block twice.
  EXPECT_NE(src->pContent->pContentType, held->pContent->pContentType);
  sm_clean_content_struct(held);
  sm_clean_content_struct(src);
}

// Again the source goes first, so the eight strings that are compared must belong to the copy.
TEST_F(SmRecordsTest, NotificationCopyCarriesEightStringsAndExpiry) {
  KRCS_SM_NOTIFICATION_MESSAGE_INFO* src = MakeNotification();
  auto* copy = Zeroed<KRCS_SM_NOTIFICATION_MESSAGE_INFO>();
  ASSERT_EQ(1, sm_copy_notification_message_info(copy, src));
  sm_clean_notification_message_info(src);
  EXPECT_STREQ("sip:bob@example.com", copy->pRemoteContact);
  EXPECT_STREQ("msg-1", copy->pMsgID);
  EXPECT_STREQ("2024-01-01T00:00:00Z", copy->pDateTime);
  EXPECT_STREQ("conv", copy->sIDHeaderInfo.pConversationID);
  EXPECT_STREQ("contrib", copy->sIDHeaderInfo.pContributionID);
  EXPECT_STREQ("reply", copy->sIDHeaderInfo.pInReplyToContributionID);
  EXPECT_EQ(120u, copy->iExpires);
  EXPECT_STREQ("<sip:rr@example.com>", copy->pImdnRecordRoute);
  EXPECT_STREQ("sip:me@example.com", copy->pOriginalTo);
  sm_clean_notification_message_info(copy);
}

// Each copy function is given null once as destination and once as source, and has to return 0
// both times. The release functions have no result, so for them the test is that a null is
// accepted.
TEST_F(SmRecordsTest, NullArgumentsAreRefused) {
  KRCS_SM_MESSAGE_INFO message{};
  KRCS_CONTENT_INFO content{};
  KRCS_SM_NOTIFICATION_MESSAGE_INFO note{};
  EXPECT_EQ(0, sm_copy_message_info(nullptr, &message));
  EXPECT_EQ(0, sm_copy_message_info(&message, nullptr));
  EXPECT_EQ(0, sm_copy_content_struct(nullptr, &content));
  EXPECT_EQ(0, sm_copy_content_struct(&content, nullptr));
  EXPECT_EQ(0, sm_copy_notification_message_info(nullptr, &note));
  EXPECT_EQ(0, sm_copy_notification_message_info(&note, nullptr));
  sm_clean_message_info(nullptr);
  sm_clean_content_struct(nullptr);
  sm_clean_notification_message_info(nullptr);
}

TEST_F(SmRecordsTest, EveryCopyIsAllOrNothingUnderAllocationFailure) {
  // A message must never go out with part of its recipients, headers or
  // content: any failed allocation fails the copy and leaves dest empty.
  KRCS_SM_MESSAGE_INFO* message = MakeMessage();
  // The three sources are built once, before any allocation is made to fail, and each is copied
  // again and again; they must stay unchanged until the end.
  KRCS_SM_NOTIFICATION_MESSAGE_INFO* note = MakeNotification();
  KRCS_CONTENT_INFO* content = MakeContent();
  {
    SCOPED_TRACE("message");
    // Declared outside the two lambdas because they share it: the first one fills it and the
    // second one takes its content away.
    KRCS_SM_MESSAGE_INFO dest{};
    ExpectAllOrNothing(
        [&] {
          int ok = sm_copy_message_info(&dest, message);
          if (!ok) {
            // An empty dest after a failure means that there is nothing to release and that the
            // next attempt starts from a clean record.
            EXPECT_TRUE(IsZero(dest));
          }
          return ok == 1;
        },
        [&] {
          // As in the content test, the pointers move to a heap record, since the release function
          // frees the record as well.
          auto* held = Zeroed<KRCS_SM_MESSAGE_INFO>();
          *held = dest;
          // Without this, dest would keep pointers to blocks that the next line releases.
          dest = KRCS_SM_MESSAGE_INFO{};
          sm_clean_message_info(held);
        });
  }
  {
    SCOPED_TRACE("content");
    KRCS_CONTENT_INFO dest{};
    // The first lambda makes one attempt and tells whether it succeeded, the second one releases a
    // finished copy.
    ExpectAllOrNothing(
        [&] {
          int ok = sm_copy_content_struct(&dest, content);
          if (!ok) {
            EXPECT_TRUE(IsZero(dest));
          }
          return ok == 1;
        },
        [&] {
          auto* held = Zeroed<KRCS_CONTENT_INFO>();
          *held = dest;
          dest = KRCS_CONTENT_INFO{};
          sm_clean_content_struct(held);
        });
  }
  {
    SCOPED_TRACE("notification");
    KRCS_SM_NOTIFICATION_MESSAGE_INFO dest{};
    // A failure can fall on any of the eight strings here, so those copied before it must be
    // released again by the copy function itself.
    ExpectAllOrNothing(
        [&] {
          int ok = sm_copy_notification_message_info(&dest, note);
          if (!ok) {
            EXPECT_TRUE(IsZero(dest));
          }
          return ok == 1;
        },
        [&] {
          auto* held = Zeroed<KRCS_SM_NOTIFICATION_MESSAGE_INFO>();
          *held = dest;
          dest = KRCS_SM_NOTIFICATION_MESSAGE_INFO{};
          sm_clean_notification_message_info(held);
        });
  }
  // Only now, as the sweeps above read these sources on each attempt.
  sm_clean_content_struct(content);
  sm_clean_notification_message_info(note);
  sm_clean_message_info(message);
}

}  // namespace
