// Is-composing documents: the local active and idle documents (exact bytes)
// and the peer's state read from received documents.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "RcsImIsComposing.h"
#include "vanplat_testkit.h"
#include "zu_memlog.h"

namespace {

// Local documents are kept as text for exact comparison. Remote states are kept as pairs of flag
// and sender, and a null sender is stored as an empty string.
class Recorder : public RcsImXmlParserListener {
 public:
  void IsComposingLocalEvent(const char* xml) override { local.emplace_back(xml); }
  void IsComposingRemoteEvent(int active, const char* from) override { remote.emplace_back(active, from ? from : ""); }
  std::vector<std::string> local;
  std::vector<std::pair<int, std::string>> remote;
};

class IsComposingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestUseVirtualClock(1709609822000ULL, 330);  // 2024-03-05T09:07:02+05:30
    // The codecs are locals of the tests and are gone before TearDown, so their destructors have
    // run when the XML count is compared.
    xml_ = tymemlog_outstanding(TYMEMLOG_CAT_XML);
  }
  void TearDown() override { EXPECT_EQ(xml_, tymemlog_outstanding(TYMEMLOG_CAT_XML)); }
  Recorder rec_;
  unsigned xml_ = 0;
};

// Both local documents start with these bytes. The tests add only the part that differs.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">";

// Nothing was active yet, so there is no time to give. The element is still written, but empty.
TEST_F(IsComposingTest, IdleBeforeActiveCarriesEmptyLastActive) {
  RcsImIsComposing c(&rec_);
  c.IsComposingActive(0);
  ASSERT_EQ(1u, rec_.local.size());
  EXPECT_EQ(std::string(kHead) +
                "<state>idle</state><lastactive/><contenttype>text/plain</contenttype></isComposing>",
            rec_.local[0]);
}

TEST_F(IsComposingTest, ActiveThenIdleCarriesTheActiveTime) {
  RcsImIsComposing c(&rec_);
  c.IsComposingActive(1);
  // The clock moves on by one minute, to 09:08:02. The idle document must still say 09:07:02, the
  // moment composing was reported active.
  zuDplTestAdvanceClock(60000);
  c.IsComposingActive(7);  // any value but 1 is idle
  ASSERT_EQ(2u, rec_.local.size());
  // The active form carries a refresh value and no last-active time. The idle form is the other
  // way round.
  EXPECT_EQ(std::string(kHead) + "<state>active</state><contenttype>text/plain</contenttype><refresh>15</refresh></isComposing>",
            rec_.local[0]);
  EXPECT_EQ(std::string(kHead) +
                "<state>idle</state><lastactive>2024-03-05T09:07:02+05:30</lastactive>"
                "<contenttype>text/plain</contenttype></isComposing>",
            rec_.local[1]);
}

// Only the exact word "active" in lower case gives 1. A different spelling or a missing state
// counts as idle and is still reported, whereas a document that cannot be accepted reports nothing
// at all.
TEST_F(IsComposingTest, RemoteStateTable) {
  const std::string ns = "xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\"";
  struct Case {
    std::string text;
    int reported;  // -1: nothing
  } cases[] = {
      {"<isComposing " + ns + "><state>active</state><refresh>60</refresh></isComposing>", 1},
      {"<isComposing " + ns + "><state>idle</state></isComposing>", 0},
      {"<isComposing " + ns + "><state>ACTIVE</state></isComposing>", 0},
      {"<isComposing " + ns + "/>", 0},
      {"<x:isComposing xmlns:x=\"urn:ietf:params:xml:ns:im-iscomposing\"><x:state>active</x:state></x:isComposing>", 1},
      {"<isComposing " + ns + "><state>active</state>", -1},
      {"<isComposing xmlns=\"urn:other\"><state>active</state></isComposing>", -1},
      {"<!DOCTYPE i [<!ENTITY a \"b\">]><isComposing " + ns + "><state>&a;</state></isComposing>", -1},
  };
  // One codec serves all rows, so a state must not carry over: the idle rows come directly after
  // an active one.
  RcsImIsComposing c(&rec_);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    rec_.remote.clear();
    c.ProcessRemoteIsComposingState(k.text.c_str(), "sip:peer@x");
    if (k.reported < 0) {
      EXPECT_TRUE(rec_.remote.empty());
    } else {
      // Exactly one report is required before its values are read, so a second report for the same
      // document fails too.
      ASSERT_EQ(1u, rec_.remote.size());
      EXPECT_EQ(k.reported, rec_.remote[0].first);
      EXPECT_EQ("sip:peer@x", rec_.remote[0].second);
    }
  }
  rec_.remote.clear();
  c.ProcessRemoteIsComposingState(nullptr, "sip:peer@x");
  EXPECT_TRUE(rec_.remote.empty());
}

// Without its last-active buffer the codec still sends, with an empty time.
TEST_F(IsComposingTest, ConstructorAllocationFailure) {
  // The first allocation after arming is the one in the constructor. The failure is cleared before
  // the documents are made, so only the buffer is missing.
  zuDplTestFailAllocation(1);
  RcsImIsComposing c(&rec_);
  zuDplTestFailAllocation(0);
  // Going active first matters: with the buffer this idle document would carry a time, so the
  // empty element shows the effect of the failed allocation.
  c.IsComposingActive(1);
  c.IsComposingActive(0);
  ASSERT_EQ(2u, rec_.local.size());
  EXPECT_NE(std::string::npos, rec_.local[1].find("<lastactive/>"));
}

}  // namespace
