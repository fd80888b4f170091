// IMDN documents: the confirmations built (exact bytes) and the statuses read
// from received documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RcsImImdnParser.h"
#include "vanplat_testkit.h"
#include "zu_memlog.h"

namespace {

// The callback's strings are copied, so they can be checked after parsing has ended. The status is
// a plain int so that it compares directly with the numbers in the status table.
struct Reported {
  std::string messageId, dateTime, recipient;
  int status;
};

// Built documents and parsed statuses arrive through the same listener, so one recorder serves
// both directions and keeps them in separate lists.
class Recorder : public RcsImXmlParserListener {
 public:
  // The three strings are built straight from the pointers, so the parser must never report a null
  // one.
  void ImdnDeliveryStatus(char* messageId, char* dateTime, KRCS_DELIVERY_STATUS status, char* recipient) override {
    reported.push_back({messageId, dateTime, recipient, status});
  }
  void ImdnDeliverStatusXml(const char* xml) override { documents.emplace_back(xml); }
  std::vector<Reported> reported;
  std::vector<std::string> documents;
};

class ImdnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test platform is enabled and reset first, since the clock and the counts read below must
    // come from the reset state.
    zuDplTestEnable();
    zuDplTestReset();
    // 2024-03-05T09:07:02 at +05:30.
    zuDplTestUseVirtualClock(1709609822000ULL, 330);
    // The parser is a member and already exists here, so anything it holds for its whole life is
    // part of the baseline.
    live_ = zuDplTestLiveBlocks();
    xml_ = tymemlog_outstanding(TYMEMLOG_CAT_XML);
  }
  void TearDown() override {
    // A test that ends early through ASSERT may leave an allocation failure armed. It is cleared
    // before the checks.
    zuDplTestFailAllocation(0);
    // The recorder and the parser are still alive at this point, so the parser must have given
    // back everything after each call and not only in its destructor.
    EXPECT_EQ(live_, zuDplTestLiveBlocks());
    EXPECT_EQ(xml_, tymemlog_outstanding(TYMEMLOG_CAT_XML)) << "an XML context or document was not released";
  }
  Recorder rec_;
  // The parser keeps working with the recorder's address, so rec_ is declared first: it is built
  // before the parser and destroyed after it.
  RcsImImdnParser parser_{&rec_};
  long live_ = 0;
  unsigned xml_ = 0;
};

// This text is compared byte for byte, so element order and the absence of white space count. It
// also serves as input to the parser below. The date comes from the virtual clock: 1709609822000
// ms is 03:37:02 UTC, and 330 minutes more give 09:07:02+05:30.
const char kDelivered[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">"
    "<message-id>34jk324j</message-id>"
    "<datetime>2024-03-05T09:07:02+05:30</datetime>"
    "<recipient-uri>sip:bob@example.com</recipient-uri>"
    "<original-recipient-uri>sip:bob@example.com</original-recipient-uri>"
    "<delivery-notification><status><delivered/></status></delivery-notification>"
    "</imdn>";

// With a null original recipient the element is still written and takes the recipient's address.
TEST_F(ImdnTest, DeliveredWithoutOriginalRecipientNamesTheRecipientTwice) {
  EXPECT_EQ(0, parser_.CreateDeliveryConfirmation("34jk324j", "sip:bob@example.com", RCS_IM_DELIVERY_DELIVERED, nullptr));
  ASSERT_EQ(1u, rec_.documents.size());
  EXPECT_EQ(kDelivered, rec_.documents[0]);
}

// The date of a confirmation is the confirmed message's; an over-long one
// is refused rather than cut.
TEST_F(ImdnTest, AGivenDateTimeIsTheConfirmedMessages) {
  EXPECT_EQ(0, parser_.CreateDeliveryConfirmation("34jk324j", "sip:bob@example.com", RCS_IM_DELIVERY_DELIVERED, nullptr,
                                                  "2020-01-02T03:04:05Z"));
  ASSERT_EQ(1u, rec_.documents.size());
  EXPECT_NE(std::string::npos, rec_.documents[0].find("<datetime>2020-01-02T03:04:05Z</datetime>"));
  // A date of 200 characters makes the call answer 1, and the document count stays at 1, so
  // nothing was handed over.
  EXPECT_EQ(1, parser_.CreateDeliveryConfirmation("34jk324j", "sip:bob@example.com", RCS_IM_DELIVERY_DELIVERED,
                                                  nullptr, std::string(200, '9').c_str()));
  EXPECT_EQ(1u, rec_.documents.size());
}

// A single call with BOTH hands over two documents, delivery before display. The original
// recipient differs from the recipient here, so exchanging the two would be seen.
TEST_F(ImdnTest, BothBuildsDeliveredThenDisplayed) {
  EXPECT_EQ(0, parser_.CreateDeliveryConfirmation("7", "sip:bob@example.com", RCS_IM_DELIVERY_BOTH, "sip:list@example.com"));
  ASSERT_EQ(2u, rec_.documents.size());
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">"
      "<message-id>7</message-id>"
      "<datetime>2024-03-05T09:07:02+05:30</datetime>"
      "<recipient-uri>sip:bob@example.com</recipient-uri>"
      "<original-recipient-uri>sip:list@example.com</original-recipient-uri>"
      "<display-notification><status><displayed/></status></display-notification>"
      "</imdn>",
      rec_.documents[1]);
  // The second document is checked in full above. For the first, the delivery element is enough to
  // prove the order.
  EXPECT_NE(std::string::npos, rec_.documents[0].find("<delivery-notification><status><delivered/>"));
}

// Each call breaks one condition and leaves the rest valid: recipient null or empty, nothing to
// confirm, message id null or 100 characters long, and a control character in the address.
TEST_F(ImdnTest, RefusesWhatCannotBeConfirmed) {
  const std::string longId(100, '1');
  EXPECT_EQ(1, parser_.CreateDeliveryConfirmation("1", nullptr, RCS_IM_DELIVERY_DELIVERED, nullptr));
  EXPECT_EQ(1, parser_.CreateDeliveryConfirmation("1", "", RCS_IM_DELIVERY_DELIVERED, nullptr));
  EXPECT_EQ(1, parser_.CreateDeliveryConfirmation("1", "sip:b@x", RCS_IM_DELIVERY_NONE, nullptr));
  EXPECT_EQ(1, parser_.CreateDeliveryConfirmation(nullptr, "sip:b@x", RCS_IM_DELIVERY_DELIVERED, nullptr));
  EXPECT_EQ(1, parser_.CreateDeliveryConfirmation(longId.c_str(), "sip:b@x", RCS_IM_DELIVERY_DELIVERED, nullptr));
  // A byte XML cannot carry is refused by the library, not sent.
  EXPECT_EQ(1, parser_.CreateDeliveryConfirmation("1", "sip:b\x01@x", RCS_IM_DELIVERY_DELIVERED, nullptr));
  // One check after all six calls is enough, because any document handed over along the way would
  // still be in the list.
  EXPECT_TRUE(rec_.documents.empty());
}

// The values go in raw and come out escaped once: & becomes &amp;, and <1> becomes &lt;1&gt;.
// DISPLAYED alone gives one document, unlike BOTH.
TEST_F(ImdnTest, EscapesMarkupInValues) {
  EXPECT_EQ(0, parser_.CreateDeliveryConfirmation("a&b", "sip:x@y?h=<1>", RCS_IM_DELIVERY_DISPLAYED, nullptr));
  ASSERT_EQ(1u, rec_.documents.size());
  EXPECT_NE(std::string::npos, rec_.documents[0].find("<message-id>a&amp;b</message-id>"));
  EXPECT_NE(std::string::npos, rec_.documents[0].find("<recipient-uri>sip:x@y?h=&lt;1&gt;</recipient-uri>"));
}

// Builds a notification with a fixed id, date and recipient around the given kind and outcome.
// With the prefix "im" the root becomes <im:imdn xmlns:im="...">; with an empty one the namespace
// is the default. The prefix must not be null, as its first character is read.
std::string Notification(const char* kind, const char* outcome, const char* prefix = "") {
  std::string p = prefix[0] ? std::string(prefix) + ":" : "";
  std::string ns = prefix[0] ? std::string(" xmlns:") + prefix + "=\"urn:ietf:params:xml:ns:imdn\"" : " xmlns=\"urn:ietf:params:xml:ns:imdn\"";
  return "<?xml version=\"1.0\"?><" + p + "imdn" + ns + "><" + p + "message-id>m1</" + p + "message-id><" + p +
         "datetime>2024-01-01T00:00:00Z</" + p + "datetime><" + p + "recipient-uri>sip:r@x</" + p +
         "recipient-uri><" + p + kind + "><" + p + "status><" + p + outcome + "/></" + p + "status></" + p + kind +
         "></" + p + "imdn>";
}

// The kind matters for refusals and errors: "forbidden" is a delivery status in one kind and a
// display status in another, and under display both "failed" and "error" give the display error.
// "delivered" keeps its meaning in all three kinds.
TEST_F(ImdnTest, StatusTable) {
  struct Case {
    const char* kind;
    const char* outcome;
    int status;  // 0: nothing reported
  } cases[] = {
      {"delivery-notification", "delivered", KRCS_DS_DELIVERED},
      {"delivery-notification", "displayed", KRCS_DS_DISPLAYED},
      {"delivery-notification", "forbidden", KRCS_DS_DELIVERY_FORBIDDEN},
      {"delivery-notification", "failed", KRCS_DS_DELIVERY_FAILED},
      {"delivery-notification", "error", KRCS_DS_DELIVERY_ERROR},
      {"delivery-notification", "stored", 0},
      {"display-notification", "displayed", KRCS_DS_DISPLAYED},
      {"display-notification", "delivered", KRCS_DS_DELIVERED},
      {"display-notification", "forbidden", KRCS_DS_DISPLAY_FORBIDDEN},
      {"display-notification", "failed", KRCS_DS_DISPLAY_ERROR},
      {"display-notification", "error", KRCS_DS_DISPLAY_ERROR},
      {"processing-notification", "processed", 0},
      {"processing-notification", "delivered", KRCS_DS_DELIVERED},
      {"processing-notification", "forbidden", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + "/" + c.outcome);
    rec_.reported.clear();
    // A well-formed document can still answer 1: "stored" and "processed" are readable but lead to
    // no report.
    EXPECT_EQ(c.status ? 0 : 1, parser_.ParseImdnXml(Notification(c.kind, c.outcome).c_str()));
    if (c.status) {
      // ASSERT stops the test before the first element of an empty list is read.
      ASSERT_EQ(1u, rec_.reported.size());
      EXPECT_EQ(c.status, rec_.reported[0].status);
      EXPECT_EQ("m1", rec_.reported[0].messageId);
      EXPECT_EQ("2024-01-01T00:00:00Z", rec_.reported[0].dateTime);
      EXPECT_EQ("sip:r@x", rec_.reported[0].recipient);
    } else {
      EXPECT_TRUE(rec_.reported.empty());
    }
  }
}

// The namespace URI identifies the elements, so im:imdn must read exactly like an unprefixed imdn.
TEST_F(ImdnTest, OtherPrefixReadsTheSame) {
  EXPECT_EQ(0, parser_.ParseImdnXml(Notification("display-notification", "displayed", "im").c_str()));
  ASSERT_EQ(1u, rec_.reported.size());
  EXPECT_EQ(KRCS_DS_DISPLAYED, rec_.reported[0].status);
}

// The built form also has an original recipient and a local time offset, which the documents from
// Notification lack.
TEST_F(ImdnTest, ReadsItsOwnDocument) {
  ASSERT_EQ(0, parser_.ParseImdnXml(kDelivered));
  ASSERT_EQ(1u, rec_.reported.size());
  EXPECT_EQ("34jk324j", rec_.reported[0].messageId);
  EXPECT_EQ(KRCS_DS_DELIVERED, rec_.reported[0].status);
}

TEST_F(ImdnTest, HostileOrEmptyDocumentsReportNothing) {
  // Forty opening tags are matched by forty closing ones, so the text is well formed and only
  // deeply nested. The string is named because its c_str() pointer is kept in the table below.
  const std::string deep = [] {
    std::string s = "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">";
    for (int i = 0; i < 40; ++i) s += "<x>";
    for (int i = 0; i < 40; ++i) s += "</x>";
    return s + "</imdn>";
  }();
  // The rows cover absent text, text that is not XML, an entity declaration, an unclosed root, a
  // wrong root name, a missing status, a missing message id and deep nesting. All must answer 1.
  const char* cases[] = {
      nullptr,
      "",
      "not xml",
      "<!DOCTYPE imdn [<!ENTITY e \"x\">]><imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">&e;</imdn>",
      "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\"><message-id>1</message-id>",
      "<other xmlns=\"urn:ietf:params:xml:ns:imdn\"/>",
      "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\"><message-id>1</message-id></imdn>",
      "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\"><delivery-notification><status><delivered/></status>"
      "</delivery-notification></imdn>",
      deep.c_str(),
  };
  for (const char* text : cases) {
    // A null row needs a text of its own, because it cannot be printed as a string.
    SCOPED_TRACE(text ? text : "(null)");
    EXPECT_EQ(1, parser_.ParseImdnXml(text));
  }
  EXPECT_TRUE(rec_.reported.empty());
}

// One successful parse counts the allocations needed, then the parse is repeated with the first,
// second and each further one failing in turn. If three are needed, n runs from 1 to 3. The
// fixture's TearDown does the leak check.
TEST_F(ImdnTest, AllocationFailuresReportNothingAndLeakNothing) {
  const std::string doc = Notification("delivery-notification", "delivered");
  long before = zuDplTestAllocationCount();
  ASSERT_EQ(0, parser_.ParseImdnXml(doc.c_str()));
  long needed = zuDplTestAllocationCount() - before;
  // The lower bound keeps the test from passing emptily: if the hook counted no allocations, the
  // loop would not run.
  ASSERT_GE(needed, 3);
  for (long n = 1; n <= needed; ++n) {
    rec_.reported.clear();
    zuDplTestFailAllocation(static_cast<int>(n));
    // Every position must give 1, so a new allocation in the parser may not be treated as optional
    // without changing this test.
    EXPECT_EQ(1, parser_.ParseImdnXml(doc.c_str()));
    // The failure is disarmed before the checks, so it cannot hit anything but the parse.
    zuDplTestFailAllocation(0);
    EXPECT_TRUE(rec_.reported.empty());
  }
}

}  // namespace
