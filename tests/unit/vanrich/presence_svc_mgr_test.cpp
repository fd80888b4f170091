// The presence SIP layer against a scripted peer on the virtual clock: the
// PUBLISH headers of each operator mode, the framework codes as answer kinds
// with their request ids, the refresh (when it is armed, what it carries,
// what stops it), the clean-up of a waiting PUBLISH, the simple document,
// the seconds parser and the local ports.
#include "presence_doubles.h"
#include "IMSMemTrack.h"
#include "RequestProcessor.h"

namespace {

using prestest::PresenceTest;

// One callback, copied out of its arguments. A null reason and an empty one both end up as an
// empty string, so hadReason keeps them apart.
struct Delivered {
  ENABLER_SIP_MSG_RESPONSE_CODE kind;
  unsigned short status;
  std::string reason;
  bool hadReason;
  unsigned int requestId;
};

// Stands in for the enabler. Each callback adds one entry to both vectors, but tests may clear
// just one of them, so an index into one does not always match the other.
struct Recorder : IMSPresenceSipResponseHandler {
  int imspSipResponseHandler(CommonComponentsBase* message, ENABLER_SIP_MSG_RESPONSE_CODE kind, unsigned short status,
                             char* reason, unsigned int requestId) override {
    got.push_back({kind, status, reason ? reason : "", reason != nullptr, requestId});
    // Read inside the callback, while the message is still at hand; the recorder keeps the number
    // and no pointer to the message.
    retryAfter.push_back(IMSPresenceEnabler::GetRetryAfterTime(message));
    return 1;
  }
  std::vector<Delivered> got;
  std::vector<uint32_t> retryAfter;  // as the enabler reads the answer
};

// The manager is built on pointers to rec_, proc_ and cfg_, so it has to be deleted before any of
// them goes. TearDown keeps that order, and rec_ lives on until the fixture itself is destroyed.
class PresenceSvcMgr : public PresenceTest {
 protected:
  void SetUp() override {
    PresenceTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so without this check the
    // set-up would carry on with a half-built fixture.
    if (HasFatalFailure()) return;
    // Borrowed: TearDown deletes the manager and the processor but leaves the configuration alone.
    cfg_ = IMSConfigMgr::PeekInstance();
    ASSERT_NE(nullptr, cfg_);
    proc_ = IMS_NEW(TYMEMLOG_CAT_CORE, RequestProcessor);
    ASSERT_EQ(0, proc_->Open("PresenceSvcMgrTest"));
    proc_->SetConfigurationParams(&cfg_->m_stAppConfigParams);
    Make(eIMS_OPRT_MODE_PELMAR);
  }
  void TearDown() override {
    if (mgr_) IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr_);
    mgr_ = nullptr;
    if (proc_) IMS_TrackDelete(TYMEMLOG_CAT_CORE, proc_);
    proc_ = nullptr;
    PresenceTest::TearDown();
  }
  // Replaces the manager with a new one for the given mode and agent. Nothing carries over except
  // rec_, which keeps its earlier entries until a test clears them.
  void Make(unsigned mode, const char* agent = "") {
    if (mgr_) IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr_);
    // Mode and agent are in place before the constructor and SvcMgrInit run, so it does not matter
    // at which point the manager reads them.
    cfg_->m_RcsCfg.eOperationMode = mode;
    __strlcpy(cfg_->m_stPresenceSettings.szUserAgent, agent, sizeof cfg_->m_stPresenceSettings.szUserAgent);
    mgr_ = IMS_NEW(TYMEMLOG_CAT_CORE, IMSPresenceServiceMgr, &rec_, proc_, cfg_);
    ASSERT_EQ(1, mgr_->SvcMgrInit());
  }
  // A rich PUBLISH answered 200 with the extra headers.
  std::shared_ptr<vanstack::SipMessage> PublishAnswered(const std::string& extra, unsigned expires = 1200,
                                                        const char* etag = nullptr) {
    // EXPECT rather than ASSERT, since ASSERT needs a void function. The request id is fixed at
    // 0x10007, which later checks look for.
    EXPECT_EQ(1, mgr_->SvcMgrRichPublish("<presence/>", etag, expires, 0x10007));
    auto req = TakePublish();
    EXPECT_NE(nullptr, req);
    if (req) Reply(*req, 200, extra);
    return req;
  }

  IMSConfigMgr* cfg_ = nullptr;
  RequestProcessor* proc_ = nullptr;
  IMSPresenceServiceMgr* mgr_ = nullptr;
  Recorder rec_;
};

// The agent is configured in the Pelmar and other modes as well, where no User-Agent may appear:
// the mode decides, not the setting alone. In Norvane mode an empty agent leaves the header out
// rather than sending it empty.
TEST_F(PresenceSvcMgr, HeadersOfEachModeAndRequest) {
  struct Case {
    const char* name;
    unsigned mode;
    const char* agent;
    // Applies to the rich PUBLISH alone; the removal below names Expires 0 in each mode, Norvane
    // included.
    bool expires;  // the rich PUBLISH names its expiry
    bool userAgent;
  };
  const Case cases[] = {
      {"Pelmar", eIMS_OPRT_MODE_PELMAR, "Agent/1", true, false},
      {"Norvane", eIMS_OPRT_MODE_NORVANE, "Agent/1", false, true},
      {"Norvane without agent", eIMS_OPRT_MODE_NORVANE, "", false, false},
      {"ZNT", eIMS_OPRT_MODE_ZNT, "Agent/1", true, true},
      {"other", eIMS_OPRT_MODE_OTHER, "Agent/1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager per round, so no entity tag or armed refresh from the previous mode can leak
    // into the next one.
    Make(c.mode, c.agent);
    ASSERT_EQ(1, mgr_->SvcMgrRichPublish("<presence/>", "tag-a", 1200, 0x10001));
    auto pub = TakePublish();
    ASSERT_NE(nullptr, pub);
    EXPECT_EQ("presence", *pub->Header("Event"));
    EXPECT_EQ("application/pidf+xml", *pub->Header("Content-Type"));
    EXPECT_EQ("<presence/>", pub->body());
    EXPECT_EQ("tag-a", *pub->Header("SIP-If-Match"));
    EXPECT_EQ(nullptr, pub->Header("Privacy"));
    EXPECT_EQ(c.expires, pub->Header("Expires") != nullptr);
    if (c.expires) {
      EXPECT_EQ("1200", *pub->Header("Expires"));
    }
    EXPECT_EQ(c.userAgent, pub->Header("User-Agent") != nullptr);
    if (c.userAgent) {
      EXPECT_EQ("Agent/1", *pub->Header("User-Agent"));
    }
    // The answer swaps tag-a for tag-b, and the removal has to name the newer one.
    Reply(*pub, 200, "SIP-ETag: tag-b\nExpires: 1200\n");

    // The first id names the publication to remove, the second is the removal's own and is the one
    // reported with its answer.
    ASSERT_EQ(1, mgr_->SvcMgrUnPublishUsingRequestID(0x10001, 0x40002));
    auto un = TakePublish();
    ASSERT_NE(nullptr, un);
    EXPECT_EQ("0", *un->Header("Expires"));
    EXPECT_EQ("tag-b", *un->Header("SIP-If-Match"));
    EXPECT_TRUE(un->body().empty());
    EXPECT_EQ(c.userAgent, un->Header("User-Agent") != nullptr);
    Reply(*un, 200);
    EXPECT_EQ(nullptr, mgr_->GetPublishService()) << "the answered removal ends the transaction";
    EXPECT_EQ(0u, mgr_->GetPublishRequestId());
  }
}

// Five outcomes in a row: 200, 412, silence, 200 and a removal refused with 480. They are checked
// together at the end, so their position in got also proves the order of delivery.
TEST_F(PresenceSvcMgr, AnswersReachTheEnablerAsKindsWithTheirIds) {
  PublishAnswered("SIP-ETag: t1\nExpires: 600\n");
  ASSERT_EQ(1, mgr_->SvcMgrRichPublish("<presence/>", "t1", 600, 0x10008));
  auto refused = TakePublish();
  ASSERT_NE(nullptr, refused);
  Reply(*refused, 412);
  ASSERT_EQ(1, mgr_->SvcMgrRichPublish("<presence/>", nullptr, 600, 0x10009));
  ASSERT_NE(nullptr, TakePublish());
  // SIP's default limit for such a request is 64 times 500 ms, or 32 seconds, so 40 virtual
  // seconds are enough for the timeout to be reported as 408.
  Seconds(40);  // no answer
  ASSERT_EQ(1, mgr_->SvcMgrRichPublish("<presence/>", nullptr, 600, 0x1000A));
  auto ok = TakePublish();
  ASSERT_NE(nullptr, ok);
  Reply(*ok, 200, "SIP-ETag: t2\nExpires: 600\n");
  ASSERT_EQ(1, mgr_->SvcMgrUnPublishUsingRequestID(0x1000A, 0x40003));
  auto un = TakePublish();
  ASSERT_NE(nullptr, un);
  Reply(*un, 480);

  ASSERT_EQ(5u, rec_.got.size());
  EXPECT_EQ(eENABLER_PUBLISH_SUCCESS, rec_.got[0].kind);
  EXPECT_EQ(200, rec_.got[0].status);
  EXPECT_FALSE(rec_.got[0].hadReason);
  EXPECT_EQ(0x10007u, rec_.got[0].requestId);
  EXPECT_EQ(eENABLER_PUBLISH_FAILURE, rec_.got[1].kind);
  EXPECT_EQ(412, rec_.got[1].status);
  EXPECT_EQ("ANSWER", rec_.got[1].reason) << "the reason phrase upper-cased";
  EXPECT_EQ(0x10008u, rec_.got[1].requestId);
  EXPECT_EQ(eENABLER_INTERNAL_TIMEOUT, rec_.got[2].kind);
  EXPECT_EQ(408, rec_.got[2].status);
  // The timeout comes with id 0 and not with 0x10009, so a receiver cannot match it to its request
  // by id.
  EXPECT_EQ(0u, rec_.got[2].requestId);
  EXPECT_EQ(eENABLER_PUBLISH_SUCCESS, rec_.got[3].kind);
  EXPECT_EQ(eENABLER_UNPUBLISH_FAILURE, rec_.got[4].kind);
  EXPECT_EQ(480, rec_.got[4].status);
  EXPECT_EQ(0x40003u, rec_.got[4].requestId);
  // A refused removal ends the transaction just as an accepted one does.
  EXPECT_EQ(nullptr, mgr_->GetPublishService());
}

// The delays fit these sums: 3600 - 600 = 3000 s, 1201 - 600 = 601 s, 600 / 2 = 300 s, while a
// grant of 1 second still waits one whole second.
TEST_F(PresenceSvcMgr, RefreshAtExpiryLessItsLead) {
  struct Case {
    unsigned granted;
    unsigned long long delayMs;
  };
  for (const Case& c : {Case{3600, 3000000}, Case{600, 300000}, Case{1201, 601000}, Case{1, 1000}}) {
    SCOPED_TRACE(c.granted);
    // Each round indexes got from 0: the PUBLISH, the first refresh, then the failed one.
    rec_.got.clear();
    const std::string tag(300, 'x');  // a long SIP-ETag goes back whole
    // Asks for 900 seconds while the peer grants another figure. The delay follows the grant, the
    // refresh repeats the 900.
    PublishAnswered("SIP-ETag: " + tag + "\nExpires: " + std::to_string(c.granted) + "\n", 900);
    ASSERT_TRUE(mgr_->IsRefreshArmed());
    EXPECT_EQ(c.delayMs, mgr_->GetRefreshDelayMs());
    // Stopping one millisecond short and then stepping over it pins the delay exactly.
    Advance(c.delayMs - 1);
    EXPECT_TRUE(Publishes().empty());
    Advance(1);
    auto refresh = TakePublish();
    ASSERT_NE(nullptr, refresh);
    EXPECT_EQ(tag, *refresh->Header("SIP-If-Match"));
    EXPECT_EQ("900", *refresh->Header("Expires")) << "the Expires of the last PUBLISH";
    EXPECT_TRUE(refresh->body().empty());
    EXPECT_EQ(nullptr, refresh->Header("Content-Type"));
    Reply(*refresh, 200, "SIP-ETag: r1\nExpires: 600\n");
    ASSERT_EQ(2u, rec_.got.size());
    EXPECT_EQ(eENABLER_REPUBLISH_SUCCESS, rec_.got[1].kind);
    // The manager sends a refresh by itself, so there is no caller's id to hand back.
    EXPECT_EQ(0u, rec_.got[1].requestId);
    EXPECT_EQ(300000u, mgr_->GetRefreshDelayMs()) << "re-armed from the refresh's answer";
    Advance(300000);
    auto second = TakePublish();
    ASSERT_NE(nullptr, second);
    // The tag moves on with each answer: r1 came with the first refresh's 200.
    EXPECT_EQ("r1", *second->Header("SIP-If-Match"));
    Reply(*second, 500);
    ASSERT_EQ(3u, rec_.got.size());
    EXPECT_EQ(eENABLER_REPUBLISH_FAILURE, rec_.got[2].kind);
    EXPECT_EQ(500, rec_.got[2].status);
    EXPECT_FALSE(mgr_->IsRefreshArmed()) << "a failed refresh ends the refreshing";
    // The same manager serves all four rounds, so the failed publication is closed before the next
    // one starts.
    mgr_->SvcMgrClosePublishService(nullptr);
  }
}

TEST_F(PresenceSvcMgr, RefreshIsNeverSentWhileAPublishWaits) {
  PublishAnswered("SIP-ETag: t1\nExpires: 600\n");
  ASSERT_TRUE(mgr_->IsRefreshArmed());
  // A new PUBLISH stops the refresh; its answer arms it again.
  ASSERT_EQ(1, mgr_->SvcMgrRichPublish("<presence/>", "t1", 600, 0x10008));
  auto waiting = TakePublish();
  ASSERT_NE(nullptr, waiting);
  EXPECT_FALSE(mgr_->IsRefreshArmed());
  EXPECT_TRUE(mgr_->IsPublishOutstanding());
  // Twenty seconds stay below the 32-second transaction limit, so the late answer still counts.
  // Its 60 granted seconds then give a delay of 30.
  Advance(20000);
  Reply(*waiting, 200, "SIP-ETag: t2\nExpires: 60\n");
  ASSERT_TRUE(mgr_->IsRefreshArmed());
  EXPECT_EQ(30000u, mgr_->GetRefreshDelayMs());
  // A 200 without Expires arms nothing; a close stops a running refresh.
  mgr_->SvcMgrClosePublishService(nullptr);
  EXPECT_FALSE(mgr_->IsRefreshArmed());
  // The request asked for 1200 seconds, yet that figure is not used as a stand-by when the answer
  // grants none.
  PublishAnswered("SIP-ETag: t3\n");
  EXPECT_FALSE(mgr_->IsRefreshArmed());
  // Longer than the 600 seconds a grant of 1200 would have led to, so a wrongly armed refresh
  // would have gone out by now.
  Advance(4000000);
  // The helper publishes without a tag and a refresh carries one, so SIP-If-Match tells the two
  // apart.
  for (auto& m : Publishes()) EXPECT_EQ(nullptr, m->Header("SIP-If-Match")) << "no refresh went out";
}

TEST_F(PresenceSvcMgr, CleanUpReportsAWaitingPublishOnceWithStatusZero) {
  PublishAnswered("SIP-ETag: t1\nExpires: 600\n");
  ASSERT_EQ(1, mgr_->SvcMgrRichPublish("<presence/>", "t1", 600, 0x10009));
  ASSERT_NE(nullptr, TakePublish());
  rec_.got.clear();
  // The report is expected during the call itself, before the clock moves.
  mgr_->SvcMgrDeInit();
  ASSERT_EQ(1u, rec_.got.size());
  EXPECT_EQ(eENABLER_PUBLISH_FAILURE, rec_.got[0].kind);
  EXPECT_EQ(0, rec_.got[0].status) << "not the earlier answer's 200";
  EXPECT_EQ(0x10009u, rec_.got[0].requestId);
  mgr_->SvcMgrDeInit();
  // Runs past the transaction limit, to show that the dropped request's timeout does not bring a
  // second report.
  Seconds(60);
  EXPECT_EQ(1u, rec_.got.size()) << "reported once, nothing after";

  // Answered, or with the enabler gone: nothing is reported.
  Make(eIMS_OPRT_MODE_PELMAR);
  PublishAnswered("SIP-ETag: t1\nExpires: 600\n");
  rec_.got.clear();
  mgr_->SvcMgrDeInit();
  EXPECT_TRUE(rec_.got.empty());
  Make(eIMS_OPRT_MODE_PELMAR);
  ASSERT_EQ(1, mgr_->SvcMgrRichPublish("<presence/>", nullptr, 600, 0x1000A));
  // The same waiting state that was reported above stays silent once the enabler is detached.
  mgr_->DetachEnabler();
  mgr_->SvcMgrDeInit();
  EXPECT_TRUE(rec_.got.empty());
}

TEST_F(PresenceSvcMgr, SimpleDocumentIsEscapedAndWhole) {
  // Holds all five characters XML escapes. Together they grow from 5 bytes to 25, and the entity
  // is written twice, so a buffer sized from the raw text would be 40 bytes short.
  const std::string entity = "sip:" + std::string(80, 'a') + "&<b>\"'@example.org";
  char* body = IMSPresenceServiceMgr::BuildSimplePidf(entity.c_str(), "open");
  ASSERT_NE(nullptr, body);
  const std::string escaped = "sip:" + std::string(80, 'a') + "&amp;&lt;b&gt;&quot;&apos;@example.org";
  // Compared byte for byte: the blank before the equals sign of entity, the one ending the
  // description and the closing CRLF all count.
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
      "xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" entity =\"" + escaped +
          "\"><tuple id=\"a0\"><status><basic>open</basic></status> <op:service-description><op:service-id>"
          "org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcse.dp</op:service-id><op:version>1.0</op:version>"
          "<op:description>VoLTE Capabilities Discovery </op:description></op:service-description> <contact>" +
          escaped + "</contact></tuple></presence>\r\n",
      std::string(body));
  // The document belongs to the caller and goes back through __free, not delete.
  __free(body);

  ASSERT_EQ(1, mgr_->SvcMgrSimplePublish("CLOSED", nullptr, 60, 0x10001));
  auto req = TakePublish();
  ASSERT_NE(nullptr, req);
  EXPECT_NE(std::string::npos, req->body().find("<basic>closed</basic>"));
  EXPECT_EQ(nullptr, req->Header("User-Agent"));
  EXPECT_EQ(0, mgr_->SvcMgrSimplePublish(nullptr, nullptr, 60, 0x10002));
}

TEST_F(PresenceSvcMgr, RetryAfterIsReadUpToItsFirstSeparator) {
  struct Case {
    const char* header;  // the Retry-After line, or "" for none
    uint32_t seconds;
  };
  // Digits count up to a semicolon, blank or bracket; other text makes the value 0, and 86400 is
  // the ceiling. 1099511627776 is 2 to the 40th, whose low 32 bits are zero, so a cut to 32 bits
  // would show up as 0.
  const Case cases[] = {{"Retry-After: 120;duration=30\n", 120}, {"Retry-After: 120 (busy)\n", 120},
                        {"Retry-After: 7\n", 7},                {"Retry-After: abc\n", 0},
                        {"Retry-After: 12x\n", 0},              {"", 0},
                        {"Retry-After: 1099511627776\n", 86400}, {"Retry-After: 99999999999\n", 86400},
                        {"Retry-After: -5\n", 0},               {"Retry-After:   120\n", 120},
                        {"Retry-After: 86401\n", 86400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    rec_.retryAfter.clear();
    // No new manager is needed per round: the 503 ends the attempt, and a fresh PUBLISH is
    // accepted after it.
    ASSERT_EQ(1, mgr_->SvcMgrRichPublish("<presence/>", nullptr, 600, 0x10001));
    auto req = TakePublish();
    ASSERT_NE(nullptr, req);
    Reply(*req, 503, c.header);
    ASSERT_EQ(1u, rec_.retryAfter.size());
    EXPECT_EQ(c.seconds, rec_.retryAfter[0]);
  }
  EXPECT_EQ(0u, IMSPresenceEnabler::GetRetryAfterTime(nullptr));
}

TEST_F(PresenceSvcMgr, SecondsAndPorts) {
  struct Case {
    const char* text;
    long long seconds;
  };
  // Text that is no plain number gives -1. Large values stop at 4294967, since 4294967000 ms still
  // fits 32 unsigned bits and one more second would not; the 23-digit case overflows 64 bits too.
  for (const Case& c : {Case{"3600", 3600}, Case{" 60 ", 60}, Case{"120;x=1", 120}, Case{"abc", -1},
                        Case{"-1", -1}, Case{"", -1}, Case{"12abc", -1}, Case{"1099511627776", 4294967},
                        Case{"99999999999999999999999", 4294967}, Case{nullptr, -1}}) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(c.seconds, IMSPresenceServiceMgr::ParseSeconds(c.text));
  }
  // The set-up string is sized to what it holds: nothing is cut.
  const std::string first(150, 'f'), target = "sip:" + std::string(150, 't') + "@example.org";
  // Joins four parts with question marks. The result is the caller's and is released by
  // FreeSetupString.
  char* setup = mgr_->constructReqUri(first.c_str(), target.c_str());
  ASSERT_NE(nullptr, setup);
  EXPECT_EQ(first + "?sip:example.org?" + cdtest::kPassword + "?" + target, std::string(setup));
  IMSPresenceServiceMgr::FreeSetupString(setup);
  EXPECT_EQ(nullptr, mgr_->constructReqUri(nullptr, target.c_str()));
  EXPECT_EQ(nullptr, mgr_->constructReqUri(first.c_str(), ""));
  // Counts on a manager that has handed out no port yet. Offsets 10 to 60 make 51 ports, after
  // which the sequence wraps.
  const int base = sipPort_;
  EXPECT_EQ(base + 10, mgr_->getNewPort());
  for (int i = 11; i <= 60; ++i) EXPECT_EQ(base + i, mgr_->getNewPort());
  EXPECT_EQ(base + 10, mgr_->getNewPort()) << "the 52nd request starts again";
}

}  // namespace
