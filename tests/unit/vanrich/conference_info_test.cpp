// Conference-information documents: the users and their states reported
// from full and partial documents.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "RcsImConferenceInfo.h"
#include "vanplat_testkit.h"
#include "zu_memlog.h"

namespace {

class Recorder : public RcsImXmlParserListener {
 public:
  void OnConferenceInfoParsed(unsigned int t, void* users) override {
    ++calls;
    type = t;
    this->users.clear();
    auto* list = static_cast<RcsImConferenceInfoList*>(users);
    for (void* item = list->IteratorFirst(); item; item = list->IteratorMoveNext()) {
      auto* info = static_cast<ConfInfo*>(item);
      this->users.emplace_back(info->pURI, info->uStatus);
    }
  }
  int calls = 0;
  unsigned type = 99;
  std::vector<std::pair<std::string, unsigned>> users;
};

class ConferenceInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    live_ = zuDplTestLiveBlocks();
    xml_ = tymemlog_outstanding(TYMEMLOG_CAT_XML);
  }
  void TearDown() override {
    zuDplTestFailAllocation(0);
    EXPECT_EQ(live_, zuDplTestLiveBlocks());
    EXPECT_EQ(xml_, tymemlog_outstanding(TYMEMLOG_CAT_XML));
  }
  Recorder rec_;
  RcsImConferenceInfo parser_{&rec_};
  long live_ = 0;
  unsigned xml_ = 0;
};

std::string User(const char* entity, std::vector<const char*> statuses) {
  std::string u = std::string("<user entity=\"") + entity + "\">";
  for (const char* s : statuses) u += std::string("<endpoint entity=\"sip:ep\"><status>") + s + "</status></endpoint>";
  return u + "</user>";
}

std::string Document(const char* state, const std::string& users) {
  std::string d = "<?xml version=\"1.0\"?><conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" "
                  "entity=\"sip:conf@x\" version=\"1\"";
  if (state) d += std::string(" state=\"") + state + "\"";
  return d + "><users>" + users + "</users></conference-info>";
}

TEST_F(ConferenceInfoTest, EndpointStatusTable) {
  const std::pair<const char*, unsigned> table[] = {
      {"pending", 0},      {"dialing-out", 0},     {"dialing-in", 0},    {"alerting", 0},
      {"on-hold", 1},      {"connected", 1},       {"muted-via-focus", 1}, {"disconnecting", 2},
      {"disconnected", 2}, {"something-else", 1},
  };
  std::string users;
  for (size_t i = 0; i < std::size(table); ++i)
    users += User(("sip:u" + std::to_string(i) + "@x").c_str(), {table[i].first});
  ASSERT_EQ(0, parser_.ProcessConferenceInfo(Document("full", users).c_str()));
  EXPECT_EQ(1u, rec_.type);
  ASSERT_EQ(std::size(table), rec_.users.size());
  for (size_t i = 0; i < std::size(table); ++i) {
    SCOPED_TRACE(table[i].first);
    EXPECT_EQ("sip:u" + std::to_string(i) + "@x", rec_.users[i].first);
    EXPECT_EQ(table[i].second, rec_.users[i].second);
  }
}

TEST_F(ConferenceInfoTest, StatesAndUsersWithoutOneEndpoint) {
  struct Case {
    const char* name;
    const char* state;
    std::string users;
    int result;
    unsigned type;
    size_t count;
  } cases[] = {
      {"partial", "partial", User("sip:a@x", {"connected"}), 0, 0, 1},
      {"absent state is full", nullptr, User("sip:a@x", {"connected"}), 0, 1, 1},
      {"deleted", "deleted", User("sip:a@x", {"connected"}), 1, 0, 0},
      {"unknown state", "weird", User("sip:a@x", {"connected"}), 1, 0, 0},
      {"two endpoints left out", "full", User("sip:a@x", {"connected", "connected"}) + User("sip:b@x", {"pending"}), 0, 1, 1},
      {"no endpoint left out", "full", User("sip:a@x", {}), 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = Recorder();
    EXPECT_EQ(c.result, parser_.ProcessConferenceInfo(Document(c.state, c.users).c_str()));
    EXPECT_EQ(c.result == 0 ? 1 : 0, rec_.calls);
    if (c.result == 0) {
      EXPECT_EQ(c.type, rec_.type);
      EXPECT_EQ(c.count, rec_.users.size());
    }
  }
}

TEST_F(ConferenceInfoTest, RefusedDocumentsReportNothing) {
  const char* cases[] = {
      nullptr,
      "",
      "<conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" entity=\"x\" state=\"full\"/>",
      "<conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\"><users>",
      "<!DOCTYPE c [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\"><users>&x;</users></conference-info>",
      "<conference-info xmlns=\"urn:other\"/>",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text ? text : "(null)");
    EXPECT_EQ(1, parser_.ProcessConferenceInfo(text));
  }
  EXPECT_EQ(0, rec_.calls);
}

TEST_F(ConferenceInfoTest, AllocationFailureReportsNoHalfList) {
  const std::string doc = Document("full", User("sip:a@x", {"connected"}) + User("sip:b@x", {"disconnected"}));
  long before = zuDplTestAllocationCount();
  ASSERT_EQ(0, parser_.ProcessConferenceInfo(doc.c_str()));
  long needed = zuDplTestAllocationCount() - before;
  ASSERT_GE(needed, 2);
  for (long n = 1; n <= needed; ++n) {
    rec_ = Recorder();
    zuDplTestFailAllocation(static_cast<int>(n));
    EXPECT_EQ(1, parser_.ProcessConferenceInfo(doc.c_str()));
    zuDplTestFailAllocation(0);
    EXPECT_EQ(0, rec_.calls);
  }
}

}  // namespace
