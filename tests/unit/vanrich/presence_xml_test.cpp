// Presence documents: the rich PIDF and resource-lists documents written
// (exact bytes, valid XML), the resource-lists check, and the received PIDF
// and RLMI documents read into records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IMSPresenceXmlParser.h"
#include "alloc_sweep.h"
#include "zu_memlog.h"

namespace {

// The codec is built with the fixture, before SetUp takes the baseline of XML contexts. The count
// after its deletion must match again, which also means the constructor may not hold a context of
// its own.
class PresenceXmlTest : public LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    // Taken after the base set-up, so the figure covers this test alone.
    xml_ = tymemlog_outstanding(TYMEMLOG_CAT_XML);
  }
  void TearDown() override {
    // Deleted by hand before the counts are compared: the codec keeps the context of its last
    // written text, and as a plain member it would outlive both this check and the base class's
    // leak check.
    delete codec_;
    codec_ = nullptr;
    EXPECT_EQ(xml_, tymemlog_outstanding(TYMEMLOG_CAT_XML)) << "an XML context outlived the codec";
    LeakCheckedTest::TearDown();
  }
  IMSPresenceXmlParser& codec() { return *codec_; }

  IMSPresenceXmlParser* codec_ = new IMSPresenceXmlParser;
  unsigned xml_ = 0;
};

// xmllint's verdict on a written document.
bool WellFormed(const char* text) {
  // A writable array, because mkstemp replaces the six X characters in place. The name it makes is
  // unique, so test programs running side by side do not share a file.
  char path[] = "/tmp/presence_xml_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "w");
  if (!f) return false;
  std::fputs(text, f);
  // Flushes the buffered text before xmllint opens the file, and closes the descriptor from
  // mkstemp along with the stream.
  std::fclose(f);
  std::string cmd = std::string("xmllint --noout ") + path + " 2>/dev/null";
  int rc = std::system(cmd.c_str());
  std::remove(path);
  // The status is zero only when xmllint ran and accepted the document. A machine without xmllint
  // makes the shell return 127, so the test fails there instead of passing unchecked.
  return rc == 0;
}

// The capabilities namespace is declared only by documents that use it.
const std::string kPidfHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" "
    "entity=\"sip:+15551234@ims.example.net\">";
// The extra declaration sits between op and entity. Its place matters because documents are
// compared as exact text, not as parsed XML.
const std::string kPidfHeadCaps =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" "
    "xmlns:caps=\"urn:ietf:params:xml:ns:pidf:caps\" entity=\"sip:+15551234@ims.example.net\">";
const std::string kContact = "<contact>sip:+15551234@ims.example.net</contact>";

// Builds one expected tuple in the writer's element order: status, service description, optional
// capabilities, contact. The status is always open and the contact is the one Info sets, so a case
// with another contact cannot use this helper.
std::string Tuple(int n, const char* serviceId, const char* version, const char* description,
                  const std::string& servcaps = "") {
  return "<tuple id=\"a" + std::to_string(n) + "\"><status><basic>open</basic></status><op:service-description>" +
         "<op:service-id>" + serviceId + "</op:service-id><op:version>" + version + "</op:version><op:description>" +
         description + "</op:description></op:service-description>" + servcaps + kContact + "</tuple>";
}

const char kDp[] = "org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcse.dp";
const char kMmtel[] = "org.3gpp.urn:urn-7:3gpp-service.ims.icsi.mmtel";
// Voice without video leaves the caps:video element out; it does not write it as false.
const std::string kVoiceCaps =
    "<caps:servcaps><caps:audio>true</caps:audio><caps:duplex><caps:supported><caps:full/></caps:supported>"
    "</caps:duplex></caps:servcaps>";
// Also what a video-only set publishes: audio is still stated as true there.
const std::string kVideoCaps =
    "<caps:servcaps><caps:audio>true</caps:audio><caps:duplex><caps:supported><caps:full/></caps:supported>"
    "</caps:duplex><caps:video>true</caps:video></caps:servcaps>";

// The contact field is a plain char pointer, hence the cast. It points at a string literal, so the
// writer must not change the text through it.
KRCS_PRES_CAP_INFO Info(KRCSCAPABILITIES caps) {
  KRCS_PRES_CAP_INFO info{};
  info.pContactUri = const_cast<char*>("sip:+15551234@ims.example.net");
  info.stCapabilities = caps;
  return info;
}

// Zeroed first, so a flag that is not named here stays off. The 17 flags set lead to just ten
// tuples: several have none of their own, voice and video share one, and discovery needs no flag.
KRCSCAPABILITIES AllFlags() {
  KRCSCAPABILITIES c{};
  c.bImSupported = c.bFtSupported = c.bFtThumbSupported = c.bFtSnFSupported = c.bFtHttpSupported = 1;
  c.bIsSupported = c.bVsDuringCSSupported = c.bVsSupported = c.bSpSupported = c.bCDViaPresenceSupported = 1;
  c.bIPVoiceSupported = c.bIPVideoSupported = c.bGeoPullFtSupported = c.bGeoPullSupported = 1;
  c.bGeoPushSupported = c.bSMSupported = c.bFullSnFGroupChatSupported = 1;
  return c;
}

struct PidfCase {
  const char* name;
  KRCSCAPABILITIES caps;
  // Only the value 1 selects ChatSession 2.0. Both 0 and 2 give IM-session 1.0, so this is a
  // comparison with 1 and not a test for non-zero.
  int chatSession;
  // Kept apart from the tuples because it changes with them: as soon as one tuple states audio or
  // video, the head with the capabilities namespace is needed.
  std::string head;
  std::string tuples;
};

std::vector<PidfCase> PidfCases() {
  KRCSCAPABILITIES none{};
  KRCSCAPABILITIES video{};
  video.bIPVideoSupported = 1;
  KRCSCAPABILITIES voice{};
  voice.bIPVoiceSupported = 1;
  KRCSCAPABILITIES chatFt{};
  chatFt.bImSupported = chatFt.bFtSupported = chatFt.bFtHttpSupported = 1;
  // Services without a tuple of their own publish nothing but discovery.
  KRCSCAPABILITIES untupled{};
  untupled.bIsSupported = untupled.bVsSupported = untupled.bGeoPushSupported = untupled.bCDViaPresenceSupported = 1;
  // Discovery leads each document as a0, even for the empty capability set.
  const std::string dp = Tuple(0, kDp, "1.0", "VoLTE Capabilities Discovery");
  // The full document in its fixed order; the chat tuple is the only one that varies.
  // File-Transfer appears twice under the same service id, and its version tells plain transfer
  // (1.0) from store and forward (2.0).
  auto all = [](const char* chatId, const char* chatVersion) {
    return Tuple(0, kDp, "1.0", "VoLTE Capabilities Discovery") +
           Tuple(1, "org.openmobilealliance:StandaloneMsg", "2.0", "Standalone Messaging") +
           Tuple(2, kMmtel, "1.0", "VoLTE Voice and Video Service", kVideoCaps) +
           Tuple(3, chatId, chatVersion, "Session Mode Messaging") +
           Tuple(4, "org.openmobilealliance:File-Transfer", "1.0", "File Transfer") +
           Tuple(5, "org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcs.fullsfgroupchat", "1.0",
                 "Full Store and Forward Group Chat") +
           Tuple(6, "org.openmobilealliance:File-Transfer", "2.0", "File Transfer Store and Forward") +
           Tuple(7, "org.openmobilealliance:File-Transfer-thumb", "2.0", "File Transfer Thumbnail") +
           Tuple(8, "org.openmobilealliance:File-Transfer-HTTP", "1.0", "File Transfer via HTTP") +
           Tuple(9, "org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcs.geopullft", "1.0",
                 "Geolocation PULL using File Transfer");
  };
  return {
      {"nothing", none, 0, kPidfHead, dp},
      {"untupled services", untupled, 1, kPidfHead, dp},
      {"video only", video, 0, kPidfHeadCaps, dp + Tuple(1, kMmtel, "1.0", "VoLTE Voice and Video Service", kVideoCaps)},
      {"voice only", voice, 0, kPidfHeadCaps, dp + Tuple(1, kMmtel, "1.0", "VoLTE Service", kVoiceCaps)},
      {"chat and files, IM-session", chatFt, 0, kPidfHead,
       dp + Tuple(1, "org.openmobilealliance:IM-session", "1.0", "Session Mode Messaging") +
           Tuple(2, "org.openmobilealliance:File-Transfer", "1.0", "File Transfer") +
           Tuple(3, "org.openmobilealliance:File-Transfer-HTTP", "1.0", "File Transfer via HTTP")},
      {"chat, chatSession 2 is not 1", chatFt, 2, kPidfHead,
       dp + Tuple(1, "org.openmobilealliance:IM-session", "1.0", "Session Mode Messaging") +
           Tuple(2, "org.openmobilealliance:File-Transfer", "1.0", "File Transfer") +
           Tuple(3, "org.openmobilealliance:File-Transfer-HTTP", "1.0", "File Transfer via HTTP")},
      {"all, ChatSession", AllFlags(), 1, kPidfHeadCaps, all("org.openmobilealliance:ChatSession", "2.0")},
      {"all, IM-session", AllFlags(), 0, kPidfHeadCaps, all("org.openmobilealliance:IM-session", "1.0")},
  };
}

TEST_F(PresenceXmlTest, PidfDocumentForEachCapabilitySet) {
  for (const PidfCase& c : PidfCases()) {
    SCOPED_TRACE(c.name);
    KRCS_PRES_CAP_INFO info = Info(c.caps);
    // The text stays with the codec, which drops it when it writes the next document of this kind.
    // It is therefore compared within the round and not freed here.
    const char* text = codec().encodePidfXml(&info, c.chatSession);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(c.head + c.tuples + "</presence>", text);
    // Not covered by the comparison above: the expected text is put together by hand and could
    // itself be malformed.
    EXPECT_TRUE(WellFormed(text));
  }
}

// Spelled out without the Tuple helper, so a mistake in that helper cannot hide in both the
// expected and the written text. It also runs a tel contact through the entity and both contact
// elements.
TEST_F(PresenceXmlTest, VoiceTupleWrittenOut) {
  KRCSCAPABILITIES voice{};
  voice.bIPVoiceSupported = 1;
  KRCS_PRES_CAP_INFO info = Info(voice);
  info.pContactUri = const_cast<char*>("tel:+15551234");
  const char* text = codec().encodePidfXml(&info, 0);
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
      "xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" xmlns:caps=\"urn:ietf:params:xml:ns:pidf:caps\" "
      "entity=\"tel:+15551234\"><tuple id=\"a0\"><status><basic>open</basic></status><op:service-description>"
      "<op:service-id>org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcse.dp</op:service-id><op:version>1.0"
      "</op:version><op:description>VoLTE Capabilities Discovery</op:description></op:service-description>"
      "<contact>tel:+15551234</contact></tuple><tuple id=\"a1\"><status><basic>open</basic></status>"
      "<op:service-description><op:service-id>org.3gpp.urn:urn-7:3gpp-service.ims.icsi.mmtel</op:service-id>"
      "<op:version>1.0</op:version><op:description>VoLTE Service</op:description></op:service-description>"
      "<caps:servcaps><caps:audio>true</caps:audio><caps:duplex><caps:supported><caps:full/></caps:supported>"
      "</caps:duplex></caps:servcaps><contact>tel:+15551234</contact></tuple></presence>",
      text);
}

TEST_F(PresenceXmlTest, PidfWriterRefusals) {
  KRCS_PRES_CAP_INFO info = Info(AllFlags());
  EXPECT_EQ(nullptr, codec().encodePidfXml(nullptr, 1));
  // All flags are on, so the refusal can come from the missing contact alone.
  info.pContactUri = nullptr;
  EXPECT_EQ(nullptr, codec().encodePidfXml(&info, 1));
  // A contact that is no XML text cannot be written: nothing, not a cut document.
  info.pContactUri = const_cast<char*>("sip:\x01@x");
  // XML 1.0 has no way to write character 1, not even as a numeric reference, so escaping cannot
  // save this contact.
  EXPECT_EQ(nullptr, codec().encodePidfXml(&info, 1));
  info.pContactUri = const_cast<char*>("sip:a&b<c>@x");
  // The same codec has just refused three times and must still write a whole document.
  const char* text = codec().encodePidfXml(&info, 0);
  ASSERT_NE(nullptr, text);
  // The search covers the attribute only; the same contact as element text is left to the xmllint
  // check.
  EXPECT_NE(nullptr, std::strstr(text, "entity=\"sip:a&amp;b&lt;c&gt;@x\""));
  EXPECT_TRUE(WellFormed(text));
}

TEST_F(PresenceXmlTest, WriterTakesNoPlatformBlocksAndKeepsOneContext) {
  KRCS_PRES_CAP_INFO info = Info(AllFlags());
  zuRichPresenceSubscribeList list{};
  list.entryCount = 1;
  std::snprintf(list.contacts[0], sizeof list.contacts[0], "sip:bob@example.net");
  long before = zuDplTestAllocationCount();
  // Three rounds with both writers in turn. If each document kept its context, 12 entries would be
  // outstanding at the end instead of 4.
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(nullptr, codec().encodePidfXml(&info, 1));
    ASSERT_NE(nullptr, codec().encodeResListsXml(&list));
  }
  // The writers' memory is the XML library's: no platform block can fail
  // half way through a document.
  EXPECT_EQ(0, zuDplTestAllocationCount() - before);
  // Each writer keeps only the context of its last text (context and root).
  EXPECT_EQ(xml_ + 4, tymemlog_outstanding(TYMEMLOG_CAT_XML));
}

// --- resource lists -------------------------------------------------------

const char kListHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">";

// The list's fields are fixed-size arrays that may be full to the last byte with no terminator, so
// the writer has to stop at the field's size as well as at a zero byte.
TEST_F(PresenceXmlTest, ResourceListDocuments) {
  struct Case {
    const char* name;
    std::string listName;
    std::vector<std::string> contacts;
    // Set apart from the number of contacts given: one case fills three entries and counts two,
    // and the third must not appear.
    uint32_t count;
    std::string body;
  };
  // Exactly as long as the field, which leaves no room for a closing zero. Reading on past it
  // would pull in the bytes that follow the entry.
  const std::string fullEntry(zuRichPresenceSubscribeList::kEntrySize, 'u');
  const std::vector<Case> cases = {
      {"two contacts", "buddies", {"sip:alice@example.net", "tel:+15550001"}, 2,
       "<list name=\"buddies\"><entry uri=\"sip:alice@example.net\"/><entry uri=\"tel:+15550001\"/></list>"},
      {"only the counted contacts", "rcs", {"sip:a@x.net", "sip:b@x.net", "sip:c@x.net"}, 2,
       "<list name=\"rcs\"><entry uri=\"sip:a@x.net\"/><entry uri=\"sip:b@x.net\"/></list>"},
      {"empty list name", "", {"sip:a@x.net"}, 1, "<list name=\"\"><entry uri=\"sip:a@x.net\"/></list>"},
      {"escaped", "a&b", {"sip:a@x.net;p=\"q\""}, 1,
       "<list name=\"a&amp;b\"><entry uri=\"sip:a@x.net;p=&quot;q&quot;\"/></list>"},
      {"fields filled to the last byte", std::string(32, 'n'), {fullEntry}, 1,
       "<list name=\"" + std::string(32, 'n') + "\"><entry uri=\"" + fullEntry + "\"/></list>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero-filled, so the shorter texts copied below end at a zero byte without one being written.
    auto* list = new zuRichPresenceSubscribeList{};
    // Copies the bytes without a terminator. A string copy would write a 33rd byte for the
    // 32-character name.
    std::memcpy(list->listName, c.listName.data(), c.listName.size());
    for (size_t i = 0; i < c.contacts.size(); ++i)
      std::memcpy(list->contacts[i], c.contacts[i].data(), c.contacts[i].size());
    list->entryCount = c.count;
    const char* text = codec().encodeResListsXml(list);
    // The list goes before the text is looked at, so the document cannot be pointing into it.
    delete list;
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(std::string(kListHead) + c.body + "</resource-lists>", text);
    EXPECT_TRUE(WellFormed(text));
  }
}

TEST_F(PresenceXmlTest, ResourceListRefusals) {
  auto* list = new zuRichPresenceSubscribeList{};
  std::snprintf(list->contacts[0], sizeof list->contacts[0], "sip:a@x.net");
  EXPECT_EQ(nullptr, codec().encodeResListsXml(nullptr));
  // Entry 0 still holds a usable contact, so it is the count that decides: zero entries means no
  // document, not an empty list.
  list->entryCount = 0;
  EXPECT_EQ(nullptr, codec().encodeResListsXml(list));
  // One above the limit is refused outright and not cut down to kMaxEntries. The limit itself is
  // accepted further down.
  list->entryCount = zuRichPresenceSubscribeList::kMaxEntries + 1;
  EXPECT_EQ(nullptr, codec().encodeResListsXml(list));
  list->entryCount = zuRichPresenceSubscribeList::kMaxEntries;
  // Fills each counted entry, since one left empty would be written with an empty uri, which the
  // check below rejects.
  for (uint32_t i = 0; i < list->entryCount; ++i)
    std::snprintf(list->contacts[i], sizeof list->contacts[i], "sip:%u@x.net", i);
  const char* text = codec().encodeResListsXml(list);
  ASSERT_NE(nullptr, text);
  // Ties the writer to the checker: the largest list that can be written has to pass.
  EXPECT_EQ(1, codec().validateResListsXml(text));
  delete list;
}

// A usable document has the resource-lists root in its namespace and, in its first list, at least
// one entry. Each entry there needs a uri longer than 4 characters: tel:1 passes with five, a bare
// sip: fails with four. One bad entry spoils the whole list, while later lists are not looked at.
TEST_F(PresenceXmlTest, ResourceListCheck) {
  const std::string ns = "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">";
  struct Case {
    const char* name;
    std::string text;
    int result;
  };
  const std::vector<Case> cases = {
      {"usable", ns + "<list><entry uri=\"sip:a@x\"/><entry uri=\"tel:1\"/></list></resource-lists>", 1},
      {"other prefix", "<rl:resource-lists xmlns:rl=\"urn:ietf:params:xml:ns:resource-lists\"><rl:list>"
                       "<rl:entry uri=\"sip:a@x\"/></rl:list></rl:resource-lists>", 1},
      {"only the first list counts", ns + "<list><entry uri=\"sip:a@x\"/></list><list><entry uri=\"\"/></list>"
                                          "</resource-lists>", 1},
      {"empty uri", ns + "<list><entry uri=\"sip:a@x\"/><entry uri=\"\"/></list></resource-lists>", 0},
      {"uri of 4 characters", ns + "<list><entry uri=\"sip:\"/></list></resource-lists>", 0},
      {"entry without uri", ns + "<list><entry/></list></resource-lists>", 0},
      {"list without entries", ns + "<list name=\"x\"/></resource-lists>", 0},
      {"no list", ns + "</resource-lists>", 0},
      {"other root", "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:a@x\"/>", 0},
      {"not XML", "<resource-lists", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, codec().validateResListsXml(c.text.c_str()));
  }
  // Apart from the table, because a std::string cannot be made from a null pointer.
  EXPECT_EQ(0, codec().validateResListsXml(nullptr));
}

// --- received PIDF ----------------------------------------------------------

struct Tup {
  // Text from the record, copied. An element that is absent from the document shows up as an empty
  // string.
  std::string serviceId, version, description, contact, timestamp, duplex;
  // Status is 0 for open and 1 for closed; a tuple with no status element also reads as 1. Audio
  // and video are 1 for true and 0 for false or absent.
  uint32_t status, audio, video;
};

// Copies the tuples in record order, so a whole case is compared in one expectation and a skipped
// tuple shows up as a shorter vector.
std::vector<Tup> Tuples(const zuRichPresenceNotifyIndvResource* r) {
  std::vector<Tup> out;
  for (uint32_t i = 0; i < r->tupleCount(); ++i) {
    const zuRichPresenceInfo& t = r->tuples[i];
    out.push_back({t.serviceId, t.version, t.description, t.contact, t.timestamp, t.duplex, t.status, t.audio,
                   t.video});
  }
  return out;
}

// Sits in the same namespace as Tup so that the vector comparison inside the test library can find
// it.
bool operator==(const Tup& a, const Tup& b) {
  return a.serviceId == b.serviceId && a.version == b.version && a.description == b.description &&
         a.contact == b.contact && a.timestamp == b.timestamp && a.duplex == b.duplex && a.status == b.status &&
         a.audio == b.audio && a.video == b.video;
}
// Picked up by the test library for failure messages; without it a mismatch would be printed as
// raw bytes.
void PrintTo(const Tup& t, std::ostream* os) {
  *os << "{" << t.serviceId << "," << t.version << "," << t.description << "," << t.contact << "," << t.timestamp
      << "," << t.duplex << "," << t.status << "," << t.audio << "," << t.video << "}";
}

const char kNs[] =
    "xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" "
    "xmlns:caps=\"urn:ietf:params:xml:ns:pidf:caps\"";

// Wraps tuples in a root that declares all three namespaces. The entity is fixed, and the reader
// test expects that same value for each case, including the one that writes its root by hand.
std::string Doc(const std::string& tuples) {
  return std::string("<presence ") + kNs + " entity=\"sip:bob@example.net\">" + tuples + "</presence>";
}
// The defaults match the 1.0 and d that most expected tuples carry.
std::string Sd(const char* id, const char* version = "1.0", const char* description = "d") {
  return std::string("<op:service-description><op:service-id>") + id + "</op:service-id><op:version>" + version +
         "</op:version><op:description>" + description + "</op:description></op:service-description>";
}

// Elements are matched by namespace, not prefix. An unknown service id drops its tuple and leaves
// the others in order, and so does a service description without an id. A tuple with no service
// description at all is kept with empty service fields.
TEST_F(PresenceXmlTest, ReadsPidfTuples) {
  struct Case {
    const char* name;
    std::string text;
    // What must be left after skipping, in document order. An empty list is still a successful
    // read, with the entity filled in.
    std::vector<Tup> tuples;
  };
  // Used in two cases with opposite results. As the third extension element of a tuple its
  // description is not picked up and the service fields stay empty; as the first it is read
  // normally.
  const std::string ft = "org.openmobilealliance:File-Transfer";
  // Service ids are compared without regard to case but stored as received, so the capitals come
  // back unchanged. Both true and 1 count as a set flag. The 80-character texts are there to show
  // that nothing is cut to a fixed size.
  const std::vector<Case> cases = {
      {"written with other prefixes",
       "<p:presence xmlns:p=\"urn:ietf:params:xml:ns:pidf\" xmlns:oma=\"urn:oma:xml:prs:pidf:oma-pres\" "
       "xmlns:c=\"urn:ietf:params:xml:ns:pidf:caps\" entity=\"sip:bob@example.net\"><p:tuple id=\"t1\">"
       "<p:status><p:basic>open</p:basic></p:status><oma:service-description><oma:service-id>" +
           std::string(kMmtel) +
           "</oma:service-id><oma:version>1.0</oma:version><oma:description>VoLTE</oma:description>"
           "</oma:service-description><c:servcaps><c:audio>true</c:audio><c:duplex><c:supported><c:full/>"
           "</c:supported></c:duplex><c:video>1</c:video></c:servcaps><p:contact>sip:bob@example.net</p:contact>"
           "<p:timestamp>2026-01-02T03:04:05Z</p:timestamp></p:tuple></p:presence>",
       {{kMmtel, "1.0", "VoLTE", "sip:bob@example.net", "2026-01-02T03:04:05Z", "full", 0, 1, 1}}},
      {"second of three unknown",
       Doc("<tuple id=\"a\"><status><basic>open</basic></status>" + Sd(kDp) + "</tuple>"
           "<tuple id=\"b\"><status><basic>open</basic></status>" + Sd("org.example:unknown") + "</tuple>"
           "<tuple id=\"c\"><status><basic>closed</basic></status>" + Sd("org.openmobilealliance:ChatSession", "2.0") +
           "</tuple>"),
       {{kDp, "1.0", "d", "", "", "", 0, 0, 0}, {"org.openmobilealliance:ChatSession", "2.0", "d", "", "", "", 1, 0, 0}}},
      {"service id in capitals", Doc("<tuple id=\"a\">" + Sd("ORG.OPENMOBILEALLIANCE:FILE-TRANSFER") + "</tuple>"),
       {{"ORG.OPENMOBILEALLIANCE:FILE-TRANSFER", "1.0", "d", "", "", "", 1, 0, 0}}},
      {"service description in third place",
       Doc("<tuple id=\"a\"><status><basic>open</basic></status><x:a xmlns:x=\"urn:x\"/><x:b xmlns:x=\"urn:x\"/>" +
           Sd(ft.c_str()) + "<contact>tel:+1555</contact></tuple>"),
       {{"", "", "", "tel:+1555", "", "", 0, 0, 0}}},
      {"no extensions still reads contact and status",
       Doc("<tuple id=\"a\"><status><basic>open</basic></status><contact>sip:b@x.net</contact></tuple>"),
       {{"", "", "", "sip:b@x.net", "", "", 0, 0, 0}}},
      {"servcaps first, audio false, half duplex",
       Doc("<tuple id=\"a\"><caps:servcaps><caps:audio>false</caps:audio><caps:duplex><caps:supported>"
           "<caps:half/></caps:supported></caps:duplex></caps:servcaps>" + Sd(kMmtel) + "</tuple>"),
       {{kMmtel, "1.0", "d", "", "", "full", 1, 0, 0}}},
      {"service description without service id",
       Doc("<tuple id=\"a\"><op:service-description><op:version>1.0</op:version></op:service-description></tuple>"
           "<tuple id=\"b\">" + Sd(ft.c_str(), "2.0") + "</tuple>"),
       {{ft, "2.0", "d", "", "", "", 1, 0, 0}}},
      {"long texts held whole",
       Doc("<tuple id=\"a\">" + Sd(kDp, "1.0.0.0.0.0", std::string(80, 'd').c_str()) + "<contact>sip:" +
           std::string(80, 'c') + "</contact></tuple>"),
       {{kDp, "1.0.0.0.0.0", std::string(80, 'd'), "sip:" + std::string(80, 'c'), "", "", 1, 0, 0}}},
      {"no tuples", Doc(""), {}},  // and then no array either, checked below
      {"every tuple skipped", Doc("<tuple id=\"a\">" + Sd("urn:nope") + "</tuple>"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record belongs to the caller and goes back through freePresenceNotifyIndv, as at the end
    // of each round.
    zuRichPresenceNotifyIndvResource* r = codec().decodePidfXml(c.text.c_str());
    ASSERT_NE(nullptr, r);
    EXPECT_EQ("sip:bob@example.net", r->entity);
    // A single PIDF document says nothing about a content id or a following record, so both stay
    // unset.
    EXPECT_EQ("", r->contentId);
    EXPECT_EQ(nullptr, r->pNext);
    EXPECT_EQ(c.tuples, Tuples(r));
    if (c.tuples.empty()) {
      EXPECT_EQ(0u, r->tupleCount());
    }
    IMSPresenceXmlParser::freePresenceNotifyIndv(r);
  }
}

TEST_F(PresenceXmlTest, DocumentWithoutTuplesHasNoTuples) {
  // The document is a temporary that is gone after this statement, so the record read below cannot
  // be leaning on its text.
  zuRichPresenceNotifyIndvResource* r = codec().decodePidfXml(Doc("").c_str());
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(0u, r->tupleCount());
  EXPECT_TRUE(r->tuples.empty());
  IMSPresenceXmlParser::freePresenceNotifyIndv(r);
}

// Writer and reader have to agree on the known service ids: an id the reader did not know would be
// skipped and the count would fall below ten.
TEST_F(PresenceXmlTest, ReadsItsOwnDocument) {
  KRCS_PRES_CAP_INFO info = Info(AllFlags());
  const char* text = codec().encodePidfXml(&info, 1);
  ASSERT_NE(nullptr, text);
  // The text read here still belongs to this same codec, so reading must not disturb the writer's
  // last document.
  zuRichPresenceNotifyIndvResource* r = codec().decodePidfXml(text);
  ASSERT_NE(nullptr, r);
  // ASSERT, because the next checks index tuple 2, the voice and video one.
  ASSERT_EQ(10u, r->tupleCount());
  EXPECT_EQ(kMmtel, r->tuples[2].serviceId);
  EXPECT_EQ(1u, r->tuples[2].audio);
  EXPECT_EQ(1u, r->tuples[2].video);
  EXPECT_EQ("full", r->tuples[2].duplex);
  for (uint32_t i = 0; i < r->tupleCount(); ++i) EXPECT_EQ(0u, r->tuples[i].status);
  IMSPresenceXmlParser::freePresenceNotifyIndv(r);
}

// Documents no reader may turn into a record.
const char* const kHostilePidf[] = {
    "",
    "not xml",
    "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:a@x\">",
    "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\"><tuple id=\"a\"/></presence>",
    "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"\"/>",
    "<presence entity=\"sip:a@x\"/>",
    "<list xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"sip:l@x\" version=\"1\" fullState=\"true\"/>",
    "<!DOCTYPE p [<!ENTITY e \"sip:a@x\">]><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"&e;\"/>",
    "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:a@x\"><tuple id=\"a\"></tupel></presence>",
};

// Some of these are broken XML, such as the tuple closed by a misspelt tag. Others are well formed
// but lack the namespace, have no entity or an empty one, or have an RLMI root. The document with
// a DOCTYPE is refused although its entity would expand to a usable address.
TEST_F(PresenceXmlTest, HostilePidfRefusedWhole) {
  for (const char* text : kHostilePidf) {
    SCOPED_TRACE(text);
    // Compared after the call, to show that a refused document leaves no platform block behind
    // even when reading had already begun.
    long live = zuDplTestLiveBlocks();
    EXPECT_EQ(nullptr, codec().decodePidfXml(text));
    EXPECT_EQ(live, zuDplTestLiveBlocks());
  }
  EXPECT_EQ(nullptr, codec().decodePidfXml(nullptr));
}

// The records hold their texts as owned strings: a reader takes no platform
// block that could fail half way, and a freed record leaves nothing behind.
TEST_F(PresenceXmlTest, PidfReaderTakesNoPlatformBlocks) {
  // Both ids are known services, so both tuples are kept and the reader's work for each one is
  // counted.
  const std::string text = Doc("<tuple id=\"a\">" + Sd(kDp) + "</tuple><tuple id=\"b\">" + Sd(kMmtel) + "</tuple>");
  const long before = zuDplTestAllocationCount();
  // Reading differs from writing here: the writers hold on to their last context, while after a
  // read and a free the count must be back where it started.
  const unsigned xml = tymemlog_outstanding(TYMEMLOG_CAT_XML);
  zuRichPresenceNotifyIndvResource* r = codec().decodePidfXml(text.c_str());
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(2u, r->tupleCount());
  // Checked before the record is freed, so it is the reading itself that is measured.
  EXPECT_EQ(0, zuDplTestAllocationCount() - before);
  IMSPresenceXmlParser::freePresenceNotifyIndv(r);
  EXPECT_EQ(xml, tymemlog_outstanding(TYMEMLOG_CAT_XML));
}

// --- received RLMI ----------------------------------------------------------

struct Res {
  // The name and instance fields are those of the first such element in a resource; later ones are
  // ignored.
  std::string uri, name, id, reason, cid;
  // Active is 0, pending 1 and terminated 2. An unknown state and a missing instance read as 0
  // too, so 0 alone does not prove that the resource was reported active.
  uint32_t state;
};
bool operator==(const Res& a, const Res& b) {
  return a.uri == b.uri && a.name == b.name && a.id == b.id && a.reason == b.reason && a.cid == b.cid &&
         a.state == b.state;
}
void PrintTo(const Res& r, std::ostream* os) {
  *os << "{" << r.uri << "," << r.name << "," << r.id << "," << r.reason << "," << r.cid << "," << r.state << "}";
}
// Follows the pNext links to the end and leaves resourceCount alone, so the test can hold the
// stored count against the real length of the chain.
std::vector<Res> Resources(const zuRichPresenceNotifyList* l) {
  std::vector<Res> out;
  for (const zuResourceInfo* r = l->pFirstResource; r; r = r->pNext)
    out.push_back({r->uri, r->name, r->instanceId, r->reason, r->contentId, r->instanceState});
  return out;
}

// The attributes go in as given, which lets a case leave out the uri or send an empty one.
std::string Rlmi(const std::string& attrs, const std::string& body) {
  return "<list xmlns=\"urn:ietf:params:xml:ns:rlmi\" " + attrs + ">" + body + "</list>";
}

TEST_F(PresenceXmlTest, ReadsRlmiLists) {
  struct Case {
    const char* name;
    std::string text;
    std::string uri, listName;
    uint32_t version, fullState;
    std::vector<Res> resources;
  };
  // One resource for each instance state. The first has a second name and a second instance,
  // pending, so reading the last one instead would give A., i9 and state 1 where Alice, i1 and 0
  // are expected.
  const std::string res3 =
      "<resource uri=\"sip:alice@example.net\"><name>Alice</name><name>A.</name>"
      "<instance id=\"i1\" state=\"active\" cid=\"part1@example.net\"/><instance id=\"i9\" state=\"pending\"/>"
      "</resource>"
      "<resource uri=\"sip:bob@example.net\"><instance id=\"i2\" state=\"pending\"/></resource>"
      "<resource uri=\"tel:+15550003\"><name>Carol</name>"
      "<instance id=\"i3\" state=\"terminated\" reason=\"rejected\"/></resource>";
  const std::vector<Res> three = {{"sip:alice@example.net", "Alice", "i1", "", "part1@example.net", 0},
                                  {"sip:bob@example.net", "", "i2", "", "", 1},
                                  {"tel:+15550003", "Carol", "i3", "rejected", "", 2}};
  // A resource with no usable uri is left out as long as it is not the first one; the next test
  // covers that case. Version 0 is a valid value, and fullState accepts 1 as well as true.
  const std::vector<Case> cases = {
      {"three resources, each instance state",
       Rlmi("uri=\"sip:rcs@example.net\" version=\"7\" fullState=\"true\"", "<name>Friends</name><name>B</name>" + res3),
       "sip:rcs@example.net", "Friends", 7, 1, three},
      {"parameters after the uri dropped", Rlmi("uri=\"sip:rcs@example.net;pres-list=rcs;x\" version=\"0\" fullState=\"false\"", res3),
       "sip:rcs@example.net", "", 0, 0, three},
      {"unknown or absent instance state",
       Rlmi("uri=\"sip:l@x.net\" version=\"2\" fullState=\"true\"",
            "<resource uri=\"sip:a@x.net\"><instance id=\"i\" state=\"bogus\"/></resource>"
            "<resource uri=\"sip:b@x.net\"/>"),
       "sip:l@x.net", "", 2, 1, {{"sip:a@x.net", "", "i", "", "", 0}, {"sip:b@x.net", "", "", "", "", 0}}},
      {"unusable second resource dropped",
       Rlmi("uri=\"sip:l@x.net\" version=\"1\" fullState=\"true\"",
            "<resource uri=\"sip:a@x.net\"/><resource uri=\"sip:\"/><resource/><resource uri=\"sip:c@x.net\"/>"),
       "sip:l@x.net", "", 1, 1, {{"sip:a@x.net", "", "", "", "", 0}, {"sip:c@x.net", "", "", "", "", 0}}},
      {"other prefix, long texts held whole",
       "<r:list xmlns:r=\"urn:ietf:params:xml:ns:rlmi\" uri=\"sip:l@x.net\" version=\"3\" fullState=\"1\">"
       "<r:resource uri=\"sip:" + std::string(70, 'a') + "\"><r:name>" + std::string(40, 'n') +
           "</r:name><r:instance id=\"" + std::string(20, 'i') + "\" state=\"active\" reason=\"" +
           std::string(20, 'r') + "\"/></r:resource></r:list>",
       "sip:l@x.net", "", 3, 1,
       {{"sip:" + std::string(70, 'a'), std::string(40, 'n'), std::string(20, 'i'), std::string(20, 'r'), "", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zuRichPresenceNotifyList* l = codec().decodeRlmiXml(c.text.c_str());
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(c.uri, l->listUri);
    EXPECT_EQ(c.listName, l->listName);
    EXPECT_EQ(c.version, l->version);
    EXPECT_EQ(c.fullState, l->fullState);
    // Counts the resources kept, not those in the document: the case with two unusable ones has
    // four elements and expects 2.
    EXPECT_EQ(c.resources.size(), l->resourceCount);
    EXPECT_EQ(c.resources, Resources(l));
    // One call gives back the list together with its chain of resources.
    IMSPresenceXmlParser::freePresenceNotifyList(l);
  }
  // Freeing null is allowed and does nothing.
  IMSPresenceXmlParser::freePresenceNotifyList(nullptr);
}

TEST_F(PresenceXmlTest, HostileRlmiRefusedWhole) {
  // A resource that is fine by itself, so the refusal has to come from the rest of the document.
  const std::string ok = "<resource uri=\"sip:a@x.net\"/>";
  // Stricter than the PIDF reader: a list without resources is refused, while a presence document
  // without tuples is accepted. An unusable first resource rejects everything even with a good one
  // behind it. The uri ;x is empty once its parameters are cut off and counts as missing.
  const std::vector<std::string> texts = {
      "",
      "<list",
      Rlmi("version=\"1\" fullState=\"true\"", ok),
      Rlmi("uri=\"\" version=\"1\" fullState=\"true\"", ok),
      Rlmi("uri=\";x\" version=\"1\" fullState=\"true\"", ok),
      Rlmi("uri=\"sip:l@x.net\" version=\"1\" fullState=\"true\"", ""),
      Rlmi("uri=\"sip:l@x.net\" version=\"1\" fullState=\"true\"", "<resource uri=\"sip:\"/>" + ok),
      Rlmi("uri=\"sip:l@x.net\" version=\"1\" fullState=\"true\"", "<resource/>" + ok),
      "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:a@x\"/>",
      "<!DOCTYPE l [<!ENTITY e \"x\">]>" + Rlmi("uri=\"sip:l@x.net\" version=\"1\" fullState=\"true\"", ok),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The cases with a bad first resource are refused after the list element has been read, so
    // this also covers giving up part of the way through.
    long live = zuDplTestLiveBlocks();
    EXPECT_EQ(nullptr, codec().decodeRlmiXml(text.c_str()));
    EXPECT_EQ(live, zuDplTestLiveBlocks());
  }
  EXPECT_EQ(nullptr, codec().decodeRlmiXml(nullptr));
}

TEST_F(PresenceXmlTest, RlmiReaderTakesNoPlatformBlocks) {
  // Three resources, so the chain has a first, a middle and a last node to build and to free.
  const std::string text = Rlmi("uri=\"sip:l@x.net\" version=\"1\" fullState=\"true\"",
                                "<resource uri=\"sip:a@x.net\"/><resource uri=\"sip:b@x.net\"/>"
                                "<resource uri=\"sip:c@x.net\"/>");
  const long before = zuDplTestAllocationCount();
  const unsigned xml = tymemlog_outstanding(TYMEMLOG_CAT_XML);
  zuRichPresenceNotifyList* l = codec().decodeRlmiXml(text.c_str());
  ASSERT_NE(nullptr, l);
  EXPECT_EQ(3u, l->resourceCount);
  // Holds for the chain nodes as well as their texts: none of them comes from the platform's
  // allocator.
  EXPECT_EQ(0, zuDplTestAllocationCount() - before);
  IMSPresenceXmlParser::freePresenceNotifyList(l);
  // Once the list is freed, no XML context from the reading may be left.
  EXPECT_EQ(xml, tymemlog_outstanding(TYMEMLOG_CAT_XML));
}

}  // namespace
