// Resource-lists documents: the chat and standalone-message lists written
// (exact bytes, valid XML) and the lists read from received documents.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RcsImResourceListParser.h"
#include "SessionInputs.h"
#include "vanplat_testkit.h"
#include "zu_memlog.h"

namespace {

struct Entry {
  std::string uri, displayName;
  bool hasDisplayName;
  uint32_t copyControl;
};
struct List {
  std::string name;
  bool hasName;
  std::vector<Entry> entries;
};

class Recorder : public RcsImXmlParserListener {
 public:
  void OnResourceListParsed(KRCS_RECIPIENT_INFO* list, unsigned short count, char* listName) override {
    List l{listName ? listName : "", listName != nullptr, {}};
    for (unsigned short i = 0; i < count; ++i)
      l.entries.push_back({list[i].pContactURI, list[i].pDisplayName ? list[i].pDisplayName : "",
                           list[i].pDisplayName != nullptr, list[i].eCopyControl});
    lists.push_back(l);
  }
  std::vector<List> lists;
};

class ResourceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    live_ = zuDplTestLiveBlocks();
    xml_ = tymemlog_outstanding(TYMEMLOG_CAT_XML);
    out_.assign(RcsImResourceListParser::kOutputSize, 'X');
  }
  void TearDown() override {
    zuDplTestFailAllocation(0);
    EXPECT_EQ(live_, zuDplTestLiveBlocks());
    EXPECT_EQ(xml_, tymemlog_outstanding(TYMEMLOG_CAT_XML));
  }
  Recorder rec_;
  RcsImResourceListParser parser_{&rec_};
  std::vector<char> out_;
  long live_ = 0;
  unsigned xml_ = 0;
};

const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\" xmlns:cp=\"urn:ietf:params:xml:ns:copycontrol\">";

TEST_F(ResourceListTest, ChatListMarksTheReplacedParticipantAndEveryReferEntry) {
  KRCS_PARTICIPANT participants[] = {
      {const_cast<char*>("sip:a@example.com"), const_cast<char*>("Alice"), 0},
      {const_cast<char*>("sip:b@example.com"), nullptr, 0},
      {const_cast<char*>("sip:c@example.com"), nullptr, 0},
  };
  KRCS_SESSION_CREATION_INFO creation{};
  creation.pParticipantList = participants;
  creation.iParticipantListLen = 3;
  SessionInputs in{};
  in.m_pSessionCreationInfo = &creation;
  in.m_bIsPrevSession = 1;
  in.m_pPrevContributionId = const_cast<char*>("cid123");
  in.m_pPrevRemoteContact = const_cast<char*>("sip:b@example.com");
  in.m_bIsListFlag = 1;
  ASSERT_EQ(0, parser_.GenerateResourceList(&in, out_.data()));
  EXPECT_EQ(std::string(kHead) +
                "<list>"
                "<entry uri=\"sip:a@example.com?method=INVITE\" cp:copyControl=\"to\"/>"
                "<entry uri=\"sip:b@example.com;method=INVITE?Session-Replaces=cid123?method=INVITE\" "
                "cp:copyControl=\"to\"/>"
                "<entry uri=\"sip:c@example.com?method=INVITE\" cp:copyControl=\"to\"/>"
                "</list></resource-lists>",
            out_.data());
}

TEST_F(ResourceListTest, ChatListStopsAtAParticipantWithoutUri) {
  KRCS_PARTICIPANT participants[] = {
      {const_cast<char*>("sip:a@x"), nullptr, 0}, {const_cast<char*>(""), nullptr, 0}, {const_cast<char*>("sip:c@x"), nullptr, 0}};
  KRCS_SESSION_CREATION_INFO creation{};
  creation.pParticipantList = participants;
  creation.iParticipantListLen = 3;
  SessionInputs in{};
  in.m_pSessionCreationInfo = &creation;
  in.m_pListName = const_cast<char*>("grp");
  ASSERT_EQ(0, parser_.GenerateResourceList(&in, out_.data()));
  EXPECT_EQ(std::string(kHead) + "<list name=\"grp\"><entry uri=\"sip:a@x\" cp:copyControl=\"to\"/></list></resource-lists>",
            out_.data());
}

TEST_F(ResourceListTest, MessageListCarriesNamesAndCopyControl) {
  KRCS_RECIPIENT_INFO recipients[] = {
      {const_cast<char*>("sip:a@x"), const_cast<char*>("A & Co"), KRCS_COPY_CONTROL_TO},
      {const_cast<char*>("tel:+123"), nullptr, KRCS_COPY_CONTROL_CC},
      {const_cast<char*>("sip:c@x"), nullptr, KRCS_COPY_CONTROL_BCC},
      {const_cast<char*>("sip:d@x"), nullptr, 9},
  };
  SessionInputs in{};
  in.m_pRecipientList = recipients;
  in.m_iRecipientCount = 4;
  in.m_pListName = const_cast<char*>("friends");
  ASSERT_EQ(0, parser_.GenerateResourceList(&in, out_.data()));
  const std::string expected = std::string(kHead) +
                               "<list name=\"friends\">"
                               "<entry uri=\"sip:a@x\" cp:copyControl=\"to\"><display-name>A &amp; Co</display-name></entry>"
                               "<entry uri=\"tel:+123\" cp:copyControl=\"cc\"/>"
                               "<entry uri=\"sip:c@x\" cp:copyControl=\"bcc\"/>"
                               "<entry uri=\"sip:d@x\"/>"
                               "</list></resource-lists>";
  EXPECT_EQ(expected, out_.data());

  // Well-formed for any XML reader.
  char path[] = "/tmp/rl_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  fputs(out_.data(), f);
  fclose(f);
  EXPECT_EQ(0, std::system((std::string("xmllint --noout ") + path).c_str()));
  std::remove(path);
}

TEST_F(ResourceListTest, GenerationFailures) {
  KRCS_RECIPIENT_INFO second_without_uri[] = {{const_cast<char*>("sip:a@x"), nullptr, 1}, {nullptr, nullptr, 1}};
  const std::string longUri = "sip:" + std::string(296, 'a');
  KRCS_RECIPIENT_INFO too_long[] = {{const_cast<char*>(longUri.c_str()), nullptr, 1}};
  struct Case {
    const char* name;
    KRCS_RECIPIENT_INFO* list;
    uint32_t count;
  } cases[] = {
      {"second recipient without URI", second_without_uri, 2},
      {"URI above 299 characters", too_long, 1},
      {"no recipients at all", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionInputs in{};
    in.m_pRecipientList = c.list;
    in.m_iRecipientCount = c.count;
    EXPECT_EQ(1, parser_.GenerateResourceList(&in, out_.data()));
    EXPECT_STREQ("", out_.data());
  }
  EXPECT_EQ(1, parser_.GenerateResourceList(nullptr, out_.data()));
  SessionInputs in{};
  EXPECT_EQ(1, parser_.GenerateResourceList(&in, nullptr));
}

// The additions are bounded with the URI: a participant whose marked URI
// would not fit fails the list instead of being cut.
TEST_F(ResourceListTest, MarkedUriAboveTheBoundFails) {
  const std::string uri = "sip:" + std::string(286, 'p');  // 290 characters
  KRCS_PARTICIPANT participants[] = {{const_cast<char*>(uri.c_str()), nullptr, 0}};
  KRCS_SESSION_CREATION_INFO creation{};
  creation.pParticipantList = participants;
  creation.iParticipantListLen = 1;
  SessionInputs in{};
  in.m_pSessionCreationInfo = &creation;
  EXPECT_EQ(0, parser_.GenerateResourceList(&in, out_.data()));
  in.m_bIsListFlag = 1;
  EXPECT_EQ(1, parser_.GenerateResourceList(&in, out_.data()));
}

TEST_F(ResourceListTest, DocumentAboveTheOutputAreaIsRefusedWhole) {
  std::vector<std::string> uris;
  std::vector<KRCS_RECIPIENT_INFO> recipients;
  for (int i = 0; i < 40; ++i) uris.push_back("sip:" + std::string(80, 'a' + i % 26) + "@example.com");
  for (auto& u : uris) recipients.push_back({const_cast<char*>(u.c_str()), nullptr, 1});
  SessionInputs in{};
  in.m_pRecipientList = recipients.data();
  in.m_iRecipientCount = static_cast<uint32_t>(recipients.size());
  EXPECT_EQ(1, parser_.GenerateResourceList(&in, out_.data()));
  EXPECT_STREQ("", out_.data());
}

TEST_F(ResourceListTest, WriterAllocationSweep) {
  KRCS_RECIPIENT_INFO recipients[] = {{const_cast<char*>("sip:a@x"), const_cast<char*>("A"), 1}};
  SessionInputs in{};
  in.m_pRecipientList = recipients;
  in.m_iRecipientCount = 1;
  long before = zuDplTestAllocationCount();
  ASSERT_EQ(0, parser_.GenerateResourceList(&in, out_.data()));
  // The writer takes nothing from the platform allocator beyond the XML
  // library's own memory; a failure there cannot leave a half document.
  EXPECT_EQ(0, zuDplTestAllocationCount() - before);
}

TEST_F(ResourceListTest, ReadsEveryListInOrder) {
  const char* doc =
      "<?xml version=\"1.0\"?>"
      "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\" xmlns:c=\"urn:ietf:params:xml:ns:copycontrol\">"
      "<list name=\"one\">"
      "<entry uri=\"sip:a@x\" c:copyControl=\"cc\"><display-name>Ann</display-name></entry>"
      "<entry uri=\"sip:b@x\"/>"
      "<entry uri=\"sip:c@x\" c:copyControl=\"bcc\"/>"
      "</list>"
      "<list>"
      "<entry uri=\"sip:d@x\" c:copyControl=\"to\"/>"
      "<entry/>"
      "<entry uri=\"sip:e@x\"/>"
      "</list>"
      "</resource-lists>";
  ASSERT_EQ(0, parser_.ProcessResourceList(const_cast<char*>(doc)));
  ASSERT_EQ(2u, rec_.lists.size());
  const List& one = rec_.lists[0];
  EXPECT_EQ("one", one.name);
  ASSERT_EQ(3u, one.entries.size());
  EXPECT_EQ("sip:a@x", one.entries[0].uri);
  EXPECT_EQ("Ann", one.entries[0].displayName);
  EXPECT_EQ(2u, one.entries[0].copyControl);
  EXPECT_FALSE(one.entries[1].hasDisplayName);
  EXPECT_EQ(0u, one.entries[1].copyControl);
  EXPECT_EQ(3u, one.entries[2].copyControl);
  const List& two = rec_.lists[1];
  EXPECT_FALSE(two.hasName);
  ASSERT_EQ(1u, two.entries.size()) << "an entry without URI ends the list";
  EXPECT_EQ(1u, two.entries[0].copyControl);
}

TEST_F(ResourceListTest, RefusedDocumentsReportNothing) {
  const std::string longUri = "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"><list><entry uri=\"sip:" +
                              std::string(400, 'a') + "\"/></list></resource-lists>";
  struct Case {
    const char* text;
    int result;
    size_t lists;
  } cases[] = {
      {nullptr, 1, 0},
      {"<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"/>", 1, 0},
      {"<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"><list>", 1, 0},
      {"<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"><p:list/></resource-lists>", 1, 0},
      {"<!DOCTYPE r [<!ENTITY a \"aaaa\">]><resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"/>", 1, 0},
      {longUri.c_str(), 0, 1},  // the over-long entry ends the list: reported empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    rec_.lists.clear();
    EXPECT_EQ(c.result, parser_.ProcessResourceList(const_cast<char*>(c.text)));
    ASSERT_EQ(c.lists, rec_.lists.size());
    if (c.lists) {
      EXPECT_TRUE(rec_.lists[0].entries.empty());
    }
  }
}

TEST_F(ResourceListTest, ReaderAllocationFailureReportsNoList) {
  const char* doc =
      "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">"
      "<list name=\"a\"><entry uri=\"sip:a@x\"><display-name>A</display-name></entry></list>"
      "<list name=\"b\"><entry uri=\"sip:b@x\"/></list></resource-lists>";
  long before = zuDplTestAllocationCount();
  ASSERT_EQ(0, parser_.ProcessResourceList(const_cast<char*>(doc)));
  long needed = zuDplTestAllocationCount() - before;
  ASSERT_GE(needed, 6);
  for (long n = 1; n <= needed; ++n) {
    SCOPED_TRACE(n);
    rec_.lists.clear();
    zuDplTestFailAllocation(static_cast<int>(n));
    EXPECT_EQ(1, parser_.ProcessResourceList(const_cast<char*>(doc)));
    zuDplTestFailAllocation(0);
    EXPECT_TRUE(rec_.lists.empty()) << "no half-read document reaches the listener";
  }
}

}  // namespace
