// Pager-mode receiving against a scripted loopback peer: the 200 and its
// headers, CPIM text with its requested notifications, plain text from any
// client (with and without a line end, without Accept-Contact), received
// notifications, recipient lists, received files and hostile bodies.
#include "sm_rx_doubles.h"

namespace {

using smtest::SmRxTest;

class SmReceive : public SmRxTest {};

// A missing header reads as "(none)", so a comparison fails with a readable value instead of
// dereferencing null, and a header that is present but empty stays distinct from one that is
// absent.
std::string H(const vanstack::SipMessage& m, const char* name) {
  const std::string* v = m.Header(name);
  return v ? *v : "(none)";
}

// The three conversation ids travel as SIP headers outside the CPIM body and must come back on the
// 200, while the message id and date asserted below are the defaults of Cpim(). Only the requested
// notifications change from row to row.
TEST_F(SmReceive, CpimTextIsAnsweredWithItsIdsAndReportsTheRequestedNotifications) {
  ASSERT_NE(nullptr, MakeRx(smtest::kSipImTag.c_str()));
  // The order of the values must not matter, and negative-delivery adds nothing: alone it gives
  // KRCS_DN_REQ_NONE, next to positive-delivery it gives plain KRCS_DN_REQ_DELIVERY.
  struct Row {
    const char* values;  // the imdn.Disposition-Notification line, or none
    uint32_t dn;
  } rows[] = {{"positive-delivery, display", KRCS_DN_REQ_DELIVERY_AND_DISPLAY},
              {"display, positive-delivery", KRCS_DN_REQ_DELIVERY_AND_DISPLAY},
              {"positive-delivery", KRCS_DN_REQ_DELIVERY},
              {"negative-delivery, positive-delivery", KRCS_DN_REQ_DELIVERY},
              {"display", KRCS_DN_REQ_DISPLAY},
              {"negative-delivery", KRCS_DN_REQ_NONE},
              {nullptr, KRCS_DN_REQ_NONE}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.values ? r.values : "none");
    // Record() appends, so without this the size check and received_[0] below would refer to an
    // earlier row.
    received_.clear();
    std::string imdn = r.values ? std::string("imdn.Disposition-Notification: ") + r.values + "\r\n" : "";
    std::string ids = "Accept-Contact: *;+g.oma.sip-im\r\nContribution-ID: contrib-1\r\nConversation-ID: conv-1\r\n"
                      "InReplyTo-Contribution-ID: prev-1\r\n";
    // This has to be an ASSERT: a status of 200 proves that Collect() stored a response, so
    // last_answer_ is neither null nor left over from the row before.
    ASSERT_EQ(200, Deliver(Incoming("message/cpim", Cpim("text/plain", "hello alice", imdn), ids)));
    EXPECT_EQ("contrib-1", H(*last_answer_, "Contribution-ID"));
    EXPECT_EQ("conv-1", H(*last_answer_, "Conversation-ID"));
    EXPECT_EQ("prev-1", H(*last_answer_, "InReplyTo-Contribution-ID"));
    EXPECT_EQ("CPM-Serv/1.0", H(*last_answer_, "User-Agent"));
    EXPECT_EQ("<sip:alice@example.org>", H(*last_answer_, "P-Preferred-Identity"));
    ASSERT_EQ(1u, received_.size());
    const smtest::Received& m = received_[0];
    EXPECT_EQ("hello alice", m.text);
    EXPECT_EQ(static_cast<uint32_t>(KRCS_CONTENT_TYPE_TEXT), m.contentType);
    EXPECT_EQ(r.dn, m.dn);
    EXPECT_EQ("m123", m.msgId);
    EXPECT_EQ("2026-01-02T03:04:05Z", m.dateTime);
    EXPECT_EQ(Bob(), m.from);
    // Without a resource list the message still reports one recipient, and that is the sender
    // rather than alice.
    EXPECT_EQ(std::vector<std::string>{Bob()}, m.recipients);
    EXPECT_EQ("conv-1", m.conversationId);
    EXPECT_EQ("contrib-1", m.contributionId);
    EXPECT_EQ("", m.asserted) << "a direct peer's asserted identity is not reported";
  }
}

// A plain-text MESSAGE from any SIP client, with or without a line end, and
// a content type in any letter case; also without Accept-Contact or with a
// tag nobody serves, which only the messaging fallback takes.
TEST_F(SmReceive, PlainTextFromAnyClientKeepsEveryByteOfItsText) {
  // The manager serves the tag kCpmTag here, while the rows carry another tag, an unknown one or
  // none, so a row passes only if the message is taken in spite of its tag.
  ASSERT_NE(nullptr, MakeRx(smtest::kCpmTag.c_str()));
  struct Row {
    const char* name;
    std::string type, body, extra, text;
    // The reported length is one more than the length of the text that is kept: "hello\r\n" loses
    // its line end and gives 5 + 1 = 6, the same as "hello", and a bare line end leaves 0 + 1 = 1.
    uint32_t contentLen;
  } rows[] = {
      {"with line end", "text/plain", "hello\r\n", "Accept-Contact: *;+g.oma.sip-im\r\n", "hello", 6},
      {"without line end", "text/plain", "hello", "", "hello", 6},
      {"one byte", "text/plain", "h", "", "h", 2},
      {"bare line end", "text/plain;charset=UTF-8", "\r\n", "", "", 1},
      {"unknown tag", "TEXT/PLAIN", "hi there", "Accept-Contact: *;+g.other\r\n", "hi there", 9},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    received_.clear();
    // An empty extra overrides the default argument of Incoming(), so those rows really go out
    // without an Accept-Contact header.
    ASSERT_EQ(200, Deliver(Incoming(r.type, r.body, r.extra)));
    ASSERT_EQ(1u, received_.size());
    EXPECT_EQ(r.text, received_[0].text);
    EXPECT_EQ(r.contentLen, received_[0].contentLen);
    EXPECT_EQ(Bob(), received_[0].from);
  }
  received_.clear();
  ASSERT_EQ(200, Deliver(Incoming("text/plain", "")));
  ASSERT_EQ(1u, received_.size()) << "an empty text is still a message";
  // Str() turns a null text into "", so only hasText can tell that an empty body leaves the text
  // pointer null.
  EXPECT_FALSE(received_[0].hasText);
  // requests_ is not cleared between the rows, so this one check covers each message sent in this
  // test.
  EXPECT_TRUE(requests_.empty()) << "no notification for plain text";
}

// Here the line end belongs to the text and nothing is added to the length: "hello\r\n" is
// reported as 5 + 2 = 7, where the test above expects 6 for the same body.
TEST_F(SmReceive, ShortCodeTextIsTakenAsReceived) {
  SetMode(eIMS_OPRT_MODE_OTHER);
  ASSERT_NE(nullptr, MakeRx(nullptr));
  // Makes sure that the mode and the null tag really selected the short-code enabler, as the
  // expectations below hold for that one only.
  ASSERT_EQ(SM_ENABLER_SHORT_CODE, mgr_->GetSmEnablerType());
  ASSERT_EQ(200, Deliver(Incoming("text/plain", "hello\r\n", "")));
  ASSERT_EQ(1u, received_.size());
  EXPECT_EQ("hello\r\n", received_[0].text);
  EXPECT_EQ(7u, received_[0].contentLen);
  // The XML body is still answered with 200 but not reported: received_ is not cleared, so its
  // size has to stay at 1.
  ASSERT_EQ(200, Deliver(Incoming("application/xml", "<a/>", "")));
  EXPECT_EQ(1u, received_.size());
}

TEST_F(SmReceive, ReceivedNotificationsReportOnlyWhatWasRead) {
  ASSERT_NE(nullptr, MakeRx(smtest::kSipImTag.c_str()));
  // One notification: its date is the CPIM DateTime of the MESSAGE.
  ASSERT_EQ(200, Deliver(Incoming("Message/Cpim", Cpim("message/imdn+xml", Imdn("sent-1", "2025-05-05T05:05:05Z"),
                                                       "", "2026-02-02T02:02:02Z", "n1"))));
  // The outer vector counts calls of the listener and the inner one the notifications passed in a
  // single call.
  ASSERT_EQ(1u, dispositions_.size());
  ASSERT_EQ(1u, dispositions_[0].size());
  EXPECT_EQ("sent-1", dispositions_[0][0].msgId);
  EXPECT_EQ("sip:bob@example.org", dispositions_[0][0].recipient);
  // The document itself says 2025-05-05, so this value can only have come from the CPIM header.
  EXPECT_EQ("2026-02-02T02:02:02Z", dispositions_[0][0].dateTime);
  EXPECT_EQ(static_cast<uint32_t>(KRCS_DS_DELIVERED), dispositions_[0][0].status);
  // An unrecognised document after it reports nothing, not the last one again.
  ASSERT_EQ(200, Deliver(Incoming("message/cpim", Cpim("message/imdn+xml", "<imdn xmlns=\"urn:x\"/>"))));
  EXPECT_EQ(1u, dispositions_.size());
  // Two notifications in one multipart CPIM body: the dates are the documents'.
  std::string b = "b0undary";
  std::string parts;
  const std::pair<const char*, const char*> docs[] = {{"sent-2", "delivered"}, {"sent-3", "displayed"}};
  for (auto [id, status] : docs) {
    // id[5] is the digit that ends the id, so sent-2 is dated 2025-06-02 and sent-3 2025-06-03.
    // Both differ from the envelope's 2026-01-01, which shows whose date is reported.
    std::string doc = Imdn(id, std::string("2025-06-0") + (id[5] == '2' ? "2" : "3") + "T00:00:00Z", status);
    // The length counts the document alone; the line end after it belongs to the delimiter that
    // follows.
    parts += "--" + b + "\r\nContent-Type: message/imdn+xml\r\nContent-Disposition: notification\r\nContent-Length: " +
             std::to_string(doc.size()) + "\r\n\r\n" + doc + "\r\n";
  }
  parts += "--" + b + "--\r\n";
  // Written by hand because Cpim() would add a Content-Length for the content, and here the
  // multipart has none. The empty line after the message id ends the CPIM headers and starts those
  // of the content.
  std::string cpim = "From: <sip:bob@example.org>\r\nTo: <sip:alice@example.org>\r\nDateTime: 2026-01-01T00:00:00Z\r\n"
                     "NS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: n2\r\n\r\nContent-Type: multipart/mixed; "
                     "boundary=" + b + "\r\n\r\n" + parts;
  ASSERT_EQ(200, Deliver(Incoming("message/cpim", cpim)));
  // Both notifications of one MESSAGE arrive in one further call, in the order of their parts.
  ASSERT_EQ(2u, dispositions_.size());
  ASSERT_EQ(2u, dispositions_[1].size());
  EXPECT_EQ("sent-2", dispositions_[1][0].msgId);
  EXPECT_EQ("2025-06-02T00:00:00Z", dispositions_[1][0].dateTime);
  EXPECT_EQ(static_cast<uint32_t>(KRCS_DS_DELIVERED), dispositions_[1][0].status);
  EXPECT_EQ("sent-3", dispositions_[1][1].msgId);
  EXPECT_EQ(static_cast<uint32_t>(KRCS_DS_DISPLAYED), dispositions_[1][1].status);
  // Notifications go to the disposition slot only; none of the three MESSAGEs may also show up as
  // a received message.
  EXPECT_TRUE(received_.empty());
}

// The text sits in the last of three parts, so the receiver has to pass the SDP, keep the
// recipient list and then read the nested CPIM body for the text and the requested notification.
TEST_F(SmReceive, GroupMessageCarriesItsRecipientsAndSkipsSdp) {
  ASSERT_NE(nullptr, MakeRx(smtest::kSipImTag.c_str()));
  std::string list =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\" "
      "xmlns:cp=\"urn:ietf:params:xml:ns:copycontrol\"><list name=\"friends\">"
      "<entry uri=\"sip:carol@example.org\" cp:copyControl=\"to\"/>"
      "<entry uri=\"sip:dave@example.org\" cp:copyControl=\"cc\"/></list></resource-lists>";
  std::string cpim = Cpim("text/plain", "hi all", "imdn.Disposition-Notification: positive-delivery\r\n");
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n";
  std::string b = "grp";
  // The parts have no Content-Length of their own, so each one ends at the line end before the
  // next delimiter.
  std::string body = "--" + b + "\r\nContent-Type: application/sdp\r\n\r\n" + sdp + "\r\n--" + b +
                     "\r\nContent-Type: application/resource-lists+xml\r\nContent-Disposition: recipient-list\r\n\r\n" +
                     list + "\r\n--" + b + "\r\nContent-Type: message/CPIM\r\n\r\n" + cpim + "\r\n--" + b + "--\r\n";
  // As the list server passes it on: its Require is for the server only.
  ASSERT_EQ(200, Deliver(Incoming("multipart/mixed;boundary=\"" + b + "\"", body)));
  ASSERT_EQ(1u, received_.size());
  EXPECT_EQ("hi all", received_[0].text);
  // The entries of the list, "to" and "cc" alike and in document order, take the place of the
  // sender that a message without a list reports.
  EXPECT_EQ((std::vector<std::string>{"sip:carol@example.org", "sip:dave@example.org"}), received_[0].recipients);
  EXPECT_EQ("friends", received_[0].listName);
  EXPECT_EQ(static_cast<uint32_t>(KRCS_DN_REQ_DELIVERY), received_[0].dn);
}

TEST_F(SmReceive, FileIsWrittenUnderAReducedNameAndNeverOverAnExistingOne) {
  ASSERT_NE(nullptr, MakeRx(smtest::kSipImTag.c_str()));
  // The explicit length keeps the embedded zero bytes. It counts the 13 bytes written here plus
  // the terminator of the literal, so the content also ends in a zero byte.
  std::string bytes("\xff\xd8\x00\x01jpeg\x00\r\n\x00\x7f", 14);
  ASSERT_EQ(200, Deliver(Incoming("message/cpim", Cpim("image/jpeg", bytes))));
  ASSERT_EQ(1u, received_.size());
  EXPECT_EQ(static_cast<uint32_t>(KRCS_CONTENT_TYPE_FILE), received_[0].contentType);
  // The name is the CPIM DateTime followed by the subtype of the content type: image/jpeg gives
  // ".jpeg".
  EXPECT_EQ("2026-01-02T03:04:05Z.jpeg", received_[0].fileName);
  // The reported directory is this fixed path, while the bytes are found in downloads_, the
  // directory set by the fixture.
  EXPECT_EQ("/storage/sdcard0/Download", received_[0].filePath);
  EXPECT_EQ("image/jpeg", received_[0].fileType);
  EXPECT_EQ(bytes, Slurp(std::filesystem::path(downloads_) / "2026-01-02T03:04:05Z.jpeg"));
  // The same name again: a numbered copy; the first file is unchanged.
  ASSERT_EQ(200, Deliver(Incoming("message/cpim", Cpim("image/jpeg", "other"))));
  ASSERT_EQ(2u, received_.size());
  // The number goes before the extension, so the copy keeps its file type.
  EXPECT_EQ("2026-01-02T03:04:05Z (1).jpeg", received_[1].fileName);
  EXPECT_EQ(bytes, Slurp(std::filesystem::path(downloads_) / "2026-01-02T03:04:05Z.jpeg"));
  EXPECT_EQ("other", Slurp(std::filesystem::path(downloads_) / "2026-01-02T03:04:05Z (1).jpeg"));
  // A link under the name is never followed.
  std::filesystem::path outside = std::filesystem::path(root_) / "outside";
  // The target does not exist, so a check that follows links would take the name as free, and
  // opening it for writing would create the target.
  std::filesystem::create_symlink(outside, std::filesystem::path(downloads_) / "linked.png");
  // The DateTime "linked" with the subtype png gives exactly the name of the link.
  ASSERT_EQ(200, Deliver(Incoming("message/cpim", Cpim("image/png", "png", "", "linked", "idlink"))));
  EXPECT_FALSE(std::filesystem::exists(outside));
  ASSERT_EQ(3u, received_.size());
  EXPECT_EQ("linked (1).png", received_[2].fileName);
}

// Hostile names and bodies: an answer, no file outside the directory, no
// over-read (ASan) and nothing left (the fixture's tracker checks).
TEST_F(SmReceive, HostileBodiesAreAnsweredAndWriteNothingOutside) {
  ASSERT_NE(nullptr, MakeRx(smtest::kSipImTag.c_str()));
  struct Row {
    const char* name;
    std::string type, body;
    // A row with 0 is still answered with 200: the sender is told of receipt even when nothing is
    // reported to the listener.
    int events;  // messages reported
  } rows[] = {
      {"date climbs out", "message/cpim", Cpim("image/png", "x", "", "../../x", "climb1"), 1},
      {"4 KiB date", "message/cpim", Cpim("image/png", "x", "", std::string(4096, 'd'), "long1"), 0},
      {"subtype climbs", "message/cpim", Cpim("a/../b", "x", "", "2026", "sub1"), 1},
      {"length beyond the body", "message/cpim",
       "From: <sip:bob@example.org>\r\nDateTime: 2026\r\nNS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: cl1\r\n\r\n"
       "Content-Type: image/png\r\nContent-Length: 65000\r\n\r\nshort",
       0},
      {"no closing delimiter", "multipart/mixed;boundary=zz", "--zz\r\nContent-Type: message/CPIM\r\n\r\nabc", 0},
      {"empty CPIM", "message/cpim", "", 0},
      {"NUL body", "message/cpim", std::string(32, '\0'), 0},
      {"bad UTF-8 text", "message/cpim", Cpim("text/plain", "\xc3\x28\xff", "", "2026", "utf1"), 1},
      {"entities", "message/cpim",
       Cpim("message/imdn+xml", "<!DOCTYPE imdn [<!ENTITY e \"x\">]><imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">&e;</imdn>"),
       0},
      {"two CPIM parts", "multipart/mixed;boundary=tt",
       "--tt\r\nContent-Type: message/CPIM\r\n\r\n" + Cpim("image/png", "one", "", "2026", "two1") +
           "\r\n--tt\r\nContent-Type: message/CPIM\r\n\r\n" + Cpim("image/png", "two", "", "2026", "two2") +
           "\r\n--tt--\r\n",
       1},
      {"application/xml", "application/xml", "<a/>", 0},
      {"no content type", "", "abc", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    received_.clear();
    // An EXPECT, unlike the ASSERT of the other tests, so that one failing row does not keep the
    // remaining bodies from being tried.
    EXPECT_EQ(200, Deliver(Incoming(r.type, r.body)));
    EXPECT_EQ(static_cast<size_t>(r.events), received_.size());
    for (const auto& m : received_)
      if (m.hasFile) {
        // Without a separator the name cannot lead out of the directory it is joined to below.
        EXPECT_EQ(std::string::npos, m.fileName.find('/')) << m.fileName;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(downloads_) / m.fileName)) << m.fileName;
      }
  }
  // Checked once after all rows, since nothing is deleted between them. The date "../../x" starts
  // two levels down in root_/a/downloads, so a climbing file would appear directly in root_.
  EXPECT_TRUE(OutsideDownloads().empty());
  // A list of 1000 entries: a recipient list, no more than it holds.
  std::string list = "<?xml version=\"1.0\"?><resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\"><list>";
  // An entry takes 33 to 35 bytes, so the list alone brings close to 35 KB into one datagram.
  for (int i = 0; i < 1000; ++i) list += "<entry uri=\"sip:u" + std::to_string(i) + "@example.org\"/>";
  list += "</list></resource-lists>";
  std::string body = "--q\r\nContent-Type: application/resource-lists+xml\r\n\r\n" + list +
                     "\r\n--q\r\nContent-Type: message/CPIM\r\n\r\n" + Cpim("text/plain", "many") + "\r\n--q--\r\n";
  received_.clear();
  // Sent without Deliver() because no status is expected here: the datagram may never reach the
  // library.
  peer_.SendTo(Incoming("multipart/mixed;boundary=q", body), LocalAddress(), sipPort_);
  Run();
  // Above the UDP limit the peer's datagram may be refused by the stack's
  // size rule; either way nothing is reported beyond one message.
  EXPECT_LE(received_.size(), 1u);
  if (!received_.empty()) {
    EXPECT_LE(received_[0].recipients.size(), 1000u);
  }
}

}  // namespace
