// Failed publications on the virtual clock against a scripted peer: the
// rules by operator mode, status and reason phrase as a table of rows (the
// next PUBLISH and its delay, what the host hears, the registration
// monitor's code, presence disabled), refresh failures, the back-off and its
// recovery timer, the 403 pacing, the 807 rules, a change of failure during
// a retry, and the power-up guard with a change of radio during a retry.
#include <set>

#include "presence_doubles.h"

namespace {

using prestest::MonitorCalls;
using prestest::PresenceTest;

constexpr uint8_t KRCSCAPABILITIES::*kIm = &KRCSCAPABILITIES::bImSupported;
constexpr uint8_t KRCSCAPABILITIES::*kFt = &KRCSCAPABILITIES::bFtSupported;
constexpr uint8_t KRCSCAPABILITIES::*kVoice = &KRCSCAPABILITIES::bIPVoiceSupported;

// What the rows and the sequences share: answers with a reason phrase of
// their own, marks in the monitor's record, the publication under test.
class FailureTest : public PresenceTest {
 protected:
  void SetUp() override {
    PresenceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(nullptr, StartPresence());
    ASSERT_EQ(eIMSP_STATE_REGISTERED, enabler_->GetIMSPState());
  }
  void PresenceSettings() override {
    Set("presence.throttle", "1");
    Extra();
  }
  virtual void Extra() {}

  void ReplyWith(const vanstack::SipMessage& req, int status, const std::string& reason,
                 const std::string& extra = "") {
    std::string text = sippeer::Answer(req, status, extra);
    const std::string first = "SIP/2.0 " + std::to_string(status) + " Answer\n";
    text.replace(0, first.size(), "SIP/2.0 " + std::to_string(status) + " " + reason + "\n");
    peer_.Reply(req, text, sipPort_);
    Run();
  }
  // The new PUBLISHes since the last call: retransmissions of a request
  // left unanswered (its transaction closed by a failure given straight to
  // the enabler) are not new.
  std::vector<std::shared_ptr<vanstack::SipMessage>> Fresh() {
    std::vector<std::shared_ptr<vanstack::SipMessage>> out;
    for (auto& m : Publishes())
      if (seen_.insert(m->TopViaBranch()).second) out.push_back(m);
    return out;
  }
  std::shared_ptr<vanstack::SipMessage> TakeFresh() {
    auto all = Fresh();
    return all.empty() ? nullptr : all.back();
  }
  // The host's request; its PUBLISH, or NULL.
  std::shared_ptr<vanstack::SipMessage> PublishNow(std::initializer_list<uint8_t KRCSCAPABILITIES::*> caps,
                                                   uint32_t* id) {
    EXPECT_EQ(0, Publish(caps));
    *id = LastAcceptedId();
    return TakeFresh();
  }
  // The one PUBLISH at exactly s seconds from now: none before.
  std::shared_ptr<vanstack::SipMessage> PublishAfter(unsigned s) {
    if (s > 1) Seconds(s - 1);
    EXPECT_TRUE(Fresh().empty()) << "nothing before " << s << " s";
    Seconds(1);
    auto all = Fresh();
    EXPECT_EQ(1u, all.size()) << "one PUBLISH at " << s << " s";
    return all.empty() ? nullptr : all.back();
  }
  size_t Mark() const { return MonitorCalls().size(); }
  std::set<std::string> seen_;
  static std::vector<std::string> Since(size_t mark) {
    auto all = MonitorCalls();
    return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
  }
  std::vector<uint32_t> StatusesFor(uint32_t id) const {
    std::vector<uint32_t> out;
    for (const prestest::PresHeard& h : ResponsesFor(id)) out.push_back(h.status);
    return out;
  }
  // A publication answered 200, its throttle passed.
  void Published(const std::string& expires) {
    uint32_t id = 0;
    auto req = PublishNow({kIm}, &id);
    ASSERT_NE(nullptr, req);
    Reply(*req, 200, "SIP-ETag: t1\nExpires: " + expires + "\n");
    ASSERT_STREQ("t1", enabler_->GetPublishInfo().szLastSipETag);
    Seconds(2);
  }
};

// ---------------------------------------------------------------------------
// The rules as rows

struct Row {
  const char* name;
  const char* mode;  // the raw operator-mode item: 0 Pelmar, 2 Norvane, 9 ZNT
  bool refresh;      // the refresh of a publication fails, not a PUBLISH
  bool published;    // a publication answered 200 first (the power-up one is over)
  const char* dmMask;  // "": no OMA-DM switches
  int status;
  const char* reason;
  const char* extra;  // further headers of the answer
  // Expected.
  int resendAt;         // s until the held document goes again (0 at once); -1 none
  int hostStatus;       // what the host hears at once; -1 nothing (a retry runs)
  const char* monitor;  // the registration monitor's call, "" none
  bool disabled;
  bool triggerOnRegistration;
  int triggerAt;  // s until the host is asked for a full publication (type 0); -1 none
  bool etagKept;  // the SIP-ETag is still held afterwards
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const std::string kLongReason = std::string(4000, 'x') + " not authorized for presence";

const Row kRows[] = {
    // Pelmar: an initial PUBLISH at power-up, VoLTE on, publish timer 1200 on LTE (three paced retries).
    {"Pelmar403UserNotRegistered", "0", false, false, "", 403, "Forbidden - user not registered", "", -1, 403,
     "PUBLISH 952", false, true, -1, false},
    {"Pelmar403NotAuthorizedIsPaced", "0", false, false, "", 403, "Not Authorized For Presence", "", 1200, 403,
     "PUBLISH 954", false, false, -1, false},
    {"Pelmar403NotAuthorizedInA4KiBReason", "0", false, false, "", 403, kLongReason.c_str(), "", 1200, 403,
     "PUBLISH 954", false, false, -1, false},
    {"Pelmar403NotAuthorizedAfterThePowerUpPublication", "0", false, true, "", 403, "not authorized for presence", "",
     -1, 403, "PUBLISH 954", true, false, -1, true},
    {"Pelmar403NotAuthorizedWithOmaDm", "0", false, false, "15", 403, "NOT AUTHORIZED FOR PRESENCE", "", -1, 403,
     "PUBLISH 953", true, false, -1, false},
    {"Pelmar403OtherReason", "0", false, false, "", 403, "Forbidden", "", -1, 403, "PUBLISH 953", false, false, -1,
     false},
    {"Pelmar403EmptyReason", "0", false, false, "", 403, "", "", -1, 403, "PUBLISH 953", false, false, -1, false},
    {"Pelmar404", "0", false, false, "", 404, "Not Found", "", -1, 404, "PUBLISH 954", true, false, -1, false},
    {"Pelmar408BacksOff", "0", false, false, "", 408, "Request Timeout", "", 60, -1, "PUBLISH 953", false, false, -1,
     false},
    {"Pelmar500BacksOff", "0", false, false, "", 500, "Server Internal Error", "", 60, -1, "PUBLISH 953", false,
     false, -1, false},
    {"Pelmar412WithoutAPublication", "0", false, false, "", 412, "Conditional Request Failed", "", -1, 412,
     "PUBLISH 953", false, false, -1, false},
    {"Pelmar412ToAModificationRepublishesAtOnce", "0", false, true, "", 412, "Conditional Request Failed", "", 0, -1,
     "", false, false, -1, false},
    {"Pelmar413", "0", false, false, "", 413, "Request Entity Too Large", "", -1, 413, "PUBLISH 953", false, false,
     -1, false},
    {"Pelmar423WithoutMinExpires", "0", false, false, "", 423, "Interval Too Brief", "", -1, 423, "PUBLISH 953",
     false, false, -1, false},
    {"Pelmar503Outage", "0", false, false, "", 503, "Service Unavailable (Outage)", "", -1, 503, "PUBLISH 951", false,
     true, -1, false},
    {"Pelmar503BacksOffWhateverTheRetryAfter", "0", false, false, "", 503, "Service Unavailable", "Retry-After: 5\n",
     60, -1, "PUBLISH 953", false, false, -1, false},
    {"Pelmar603BacksOff", "0", false, false, "", 603, "Decline", "", 60, -1, "PUBLISH 953", false, false, -1, false},
    {"Pelmar486CatchAll", "0", false, false, "", 486, "Busy Here", "", -1, 486, "PUBLISH 953", false, false, -1,
     false},
    // ZNT: no back-off; Retry-After or the next expiry.
    {"Znt500WaitsForTheExpiry", "9", false, false, "", 500, "Server Internal Error", "", -1, 500, "PUBLISH 953", false,
     false, 1200, false},
    {"Znt503RetryAfterWithParameters", "9", false, false, "", 503, "Service Unavailable",
     "Retry-After: 120;duration=5\n", 120, -1, "PUBLISH 953", false, false, -1, false},
    {"Znt503OutageIsAny503", "9", false, false, "", 503, "Service Unavailable - OUTAGE", "Retry-After: 30\n", 30, -1,
     "PUBLISH 953", false, false, -1, false},
    {"Znt503RetryAfterNotANumber", "9", false, false, "", 503, "Service Unavailable", "Retry-After: abc\n", -1, 503,
     "PUBLISH 953", false, false, 1200, false},
    {"Znt503RetryAfterNegative", "9", false, false, "", 503, "Service Unavailable", "Retry-After: -5\n", -1, 503,
     "PUBLISH 953", false, false, 1200, false},
    {"Znt503RetryAfterClampedToADay", "9", false, false, "", 503, "Service Unavailable",
     "Retry-After: 99999999999\n", 86400, -1, "PUBLISH 953", false, false, -1, false},
    {"Znt486CatchAllWaitsForTheExpiry", "9", false, false, "", 486, "Busy Here", "", -1, 486, "PUBLISH 953", false,
     false, 1200, false},
    {"Znt403NotAuthorizedIsPaced", "9", false, false, "", 403, "Not Authorized for Presence", "", 1200, 403,
     "PUBLISH 954", false, false, -1, false},
    // Norvane: no retry but after 412; its own codes for 403 and 408.
    {"Norvane489", "2", false, false, "", 489, "Bad Event", "", -1, 489, "PUBLISH 954", true, true, -1, false},
    {"Norvane403", "2", false, false, "", 403, "Forbidden", "", -1, 403, "PUBLISH 403", false, false, -1, false},
    {"Norvane408", "2", false, false, "", 408, "Request Timeout", "", -1, 408, "PUBLISH 408", false, false, -1, false},
    {"Norvane500", "2", false, false, "", 500, "Server Internal Error", "", -1, 500, "PUBLISH 953", false, false, -1,
     false},
    {"Norvane412ToAModificationRepublishesAtOnce", "2", false, true, "", 412, "Conditional Request Failed", "", 0, -1,
     "PUBLISH 953", false, false, -1, false},
    // Refreshes (a 40 s publication refreshed after 20 s): the enabler sends nothing itself.
    {"PelmarRefresh412AsksForAFullPublication", "0", true, true, "", 412, "Conditional Request Failed", "", -1, -1, "",
     false, false, 0, false},
    {"PelmarRefresh403UserNotRegistered", "0", true, true, "", 403, "User Not Registered", "", -1, -1, "PUBLISH 952",
     false, true, 20, false},
    {"PelmarRefresh403NotAuthorized", "0", true, true, "", 403, "Not authorized for presence", "", -1, -1,
     "PUBLISH 954", false, false, 20, false},
    {"PelmarRefresh404", "0", true, true, "", 404, "Not Found", "", -1, -1, "PUBLISH 954", true, false, -1, false},
    {"PelmarRefresh503Outage", "0", true, true, "", 503, "outage", "", -1, -1, "PUBLISH 951", false, true, 20, false},
    {"PelmarRefresh500", "0", true, true, "", 500, "Server Internal Error", "", -1, -1, "", false, false, 20, false},
    {"NorvaneRefresh412AsksForAFullPublication", "2", true, true, "", 412, "Conditional Request Failed", "", -1, -1,
     "", false, false, 0, false},
    {"NorvaneRefresh489", "2", true, true, "", 489, "Bad Event", "", -1, -1, "PUBLISH 954", true, false, -1, true},
    {"NorvaneRefresh408", "2", true, true, "", 408, "Request Timeout", "", -1, -1, "PUBLISH 408", false, false, 20,
     true},
    {"ZntRefresh412AsksForAFullPublication", "9", true, true, "", 412, "Conditional Request Failed", "", -1, -1, "",
     false, false, 0, false},
};

class PresencePublishFailure : public FailureTest, public ::testing::WithParamInterface<Row> {
 protected:
  const char* OperationMode() const override { return GetParam().mode; }
  void Extra() override {
    if (*GetParam().dmMask) Set("oma_dm.mask", GetParam().dmMask);
  }
};

TEST_P(PresencePublishFailure, Rules) {
  const Row& r = GetParam();
  uint32_t id = 0;
  std::shared_ptr<vanstack::SipMessage> req;
  if (r.refresh) {
    Published("40");
    Seconds(18);  // 20 s after the 200
    req = TakeFresh();
    ASSERT_NE(nullptr, req) << "the refresh";
    ASSERT_NE(nullptr, req->Header("SIP-If-Match"));
  } else {
    if (r.published) Published("3600");
    req = PublishNow(r.published ? std::initializer_list<uint8_t KRCSCAPABILITIES::*>{kIm, kFt}
                                 : std::initializer_list<uint8_t KRCSCAPABILITIES::*>{kIm},
                     &id);
    ASSERT_NE(nullptr, req);
    EXPECT_EQ(r.published, req->Header("SIP-If-Match") != nullptr);
  }
  host_.Clear();
  const size_t mark = Mark();
  ReplyWith(*req, r.status, r.reason, r.extra);

  if (!r.refresh) {
    std::vector<uint32_t> heard = StatusesFor(id);
    EXPECT_EQ(r.hostStatus < 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{static_cast<uint32_t>(r.hostStatus)},
              heard)
        << "the host hears a final outcome once, and a paced refusal";
  }
  EXPECT_TRUE(host_.Slot("response").size() <= 1u);
  EXPECT_EQ(*r.monitor ? std::vector<std::string>{r.monitor} : std::vector<std::string>{}, Since(mark));
  EXPECT_EQ(r.disabled, enabler_->IsPresenceEnabled() == 0);
  EXPECT_EQ(r.triggerOnRegistration, enabler_->IsTriggerOnRegistration() == 1);
  EXPECT_EQ(r.etagKept, std::string(enabler_->GetPublishInfo().szLastSipETag) == "t1");
  if (r.resendAt != 0) {
    EXPECT_EQ(nullptr, enabler_->GetSvcMgr()->GetPublishService()) << "the transaction is closed";
  }

  if (r.resendAt >= 0) {
    auto again = r.resendAt == 0 ? TakeFresh() : PublishAfter(static_cast<unsigned>(r.resendAt));
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(nullptr, again->Header("SIP-If-Match")) << "the held document goes as an initial PUBLISH";
    EXPECT_FALSE(again->body().empty());
    Reply(*again, 200, "SIP-ETag: t2\nExpires: 3600\n");
    std::vector<uint32_t> expect;
    if (r.hostStatus >= 0) expect.push_back(static_cast<uint32_t>(r.hostStatus));
    expect.push_back(200);
    EXPECT_EQ(expect, StatusesFor(id)) << "then the final outcome";
    return;
  }
  if (r.triggerAt == 0) {
    EXPECT_EQ((std::vector<uint32_t>{KRCS_PRES_PUBLISH_TRIGGER_ETAG_EXPIRED}), host_.Triggers());
    EXPECT_STREQ("", enabler_->GetPublishInfo().szLastSipETag) << "forgotten";
  } else if (r.triggerAt > 0) {
    Seconds(static_cast<unsigned>(r.triggerAt) - 1);
    EXPECT_TRUE(host_.Triggers().empty());
    Seconds(1);
    EXPECT_EQ((std::vector<uint32_t>{KRCS_PRES_PUBLISH_TRIGGER_ETAG_EXPIRED}), host_.Triggers());
  }
  Seconds(1000);
  EXPECT_TRUE(Fresh().empty()) << "nothing is sent without the host";
  if (r.triggerAt < 0) {
    EXPECT_TRUE(host_.Triggers().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(, PresencePublishFailure, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Back-off, recovery, pacing and the 807 rules

class PresenceBackoff : public FailureTest {
 protected:
  // The operator mode follows the test's name: "Znt..." 9, "Norvane..." 2,
  // any other Pelmar.
  const char* OperationMode() const override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (name.rfind("Znt", 0) == 0) return "9";
    if (name.rfind("Norvane", 0) == 0) return "2";
    return "0";
  }
};

TEST_F(PresenceBackoff, PelmarRetriesAfter60To480SecondsThenWaitsForTheRecoveryInterval) {
  for (int status : {500, 503}) {  // a server refusing every PUBLISH
    SCOPED_TRACE(status);
    host_.Clear();
    const size_t mark = Mark();
    uint32_t id = 0;
    auto req = PublishNow({kIm}, &id);
    ASSERT_NE(nullptr, req);
    ReplyWith(*req, status, "Refused");
    for (unsigned delay : {60u, 120u, 240u, 480u}) {
      auto again = PublishAfter(delay);
      ASSERT_NE(nullptr, again);
      ReplyWith(*again, status, "Refused");
    }
    EXPECT_EQ((std::vector<uint32_t>{static_cast<uint32_t>(status)}), StatusesFor(id)) << "reported once, at the end";
    EXPECT_EQ(std::vector<std::string>(5, "PUBLISH 953"), Since(mark));
    EXPECT_TRUE(enabler_->IsTimerRunning(IMSPresenceEnabler::kRecoveryTimer));
    host_.Clear();
    Seconds(21599);  // presence.recovery_interval
    EXPECT_TRUE(Fresh().empty());
    EXPECT_TRUE(host_.Triggers().empty());
    Seconds(1);
    EXPECT_EQ((std::vector<uint32_t>{KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_ENABLED}), host_.Triggers())
        << "the recovery asks the host";
    EXPECT_EQ(1, enabler_->IsRecoveryTriggered());
    // The publication the recovery asked for fails as well: no new round.
    auto recovery = PublishNow({kIm}, &id);
    ASSERT_NE(nullptr, recovery);
    ReplyWith(*recovery, status, "Refused");
    EXPECT_EQ((std::vector<uint32_t>{static_cast<uint32_t>(status)}), StatusesFor(id));
    EXPECT_EQ(0, enabler_->IsRecoveryTriggered());
    EXPECT_FALSE(enabler_->IsTimerRunning(IMSPresenceEnabler::kRecoveryTimer));
    Seconds(30000);
    EXPECT_TRUE(Fresh().empty()) << "never faster than the schedule";
  }
}

TEST_F(PresenceBackoff, ZntRefusalWaitsForTheNextExpiryEachTime) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    host_.Clear();
    uint32_t id = 0;
    auto req = PublishNow({kIm}, &id);
    ASSERT_NE(nullptr, req);
    ReplyWith(*req, 500, "Server Internal Error");
    EXPECT_EQ((std::vector<uint32_t>{500}), StatusesFor(id));
    Seconds(1199);
    EXPECT_TRUE(Fresh().empty());
    EXPECT_TRUE(host_.Triggers().empty());
    Seconds(1);  // presence.publish_timer, nothing negotiated
    EXPECT_EQ((std::vector<uint32_t>{KRCS_PRES_PUBLISH_TRIGGER_ETAG_EXPIRED}), host_.Triggers());
    EXPECT_TRUE(Fresh().empty());
  }
}

TEST_F(PresenceBackoff, NorvaneRefusalIsNeverRetried) {
  for (int status : {500, 503}) {
    uint32_t id = 0;
    auto req = PublishNow({kIm}, &id);
    ASSERT_NE(nullptr, req);
    ReplyWith(*req, status, "Refused", "Retry-After: 5\n");
    EXPECT_EQ((std::vector<uint32_t>{static_cast<uint32_t>(status)}), StatusesFor(id));
    Seconds(30000);
    EXPECT_TRUE(Fresh().empty());
  }
}

TEST_F(PresenceBackoff, NotAuthorizedIsPacedOverAnHourThenPresenceIsDisabled) {
  ASSERT_EQ(3, enabler_->GetMaxRetryCount()) << "publish timer 1200 on LTE";
  const size_t mark = Mark();
  uint32_t id = 0;
  auto req = PublishNow({kIm}, &id);
  ASSERT_NE(nullptr, req);
  ReplyWith(*req, 403, "Not Authorized for Presence");
  for (int retry = 0; retry < 3; ++retry) {
    auto again = PublishAfter(1200);
    ASSERT_NE(nullptr, again);
    ReplyWith(*again, 403, "Not Authorized for Presence");
  }
  EXPECT_EQ(std::vector<uint32_t>(4, 403), StatusesFor(id)) << "each refusal; the last one ends the request";
  EXPECT_EQ(std::vector<std::string>(4, "PUBLISH 954"), Since(mark));
  EXPECT_EQ(0, enabler_->IsPresenceEnabled());
  Seconds(7200);
  EXPECT_TRUE(Fresh().empty());
  EXPECT_EQ(KRCS_FAILURE, Publish({kIm, kFt})) << "disabled";
  EXPECT_EQ(KRCS_SUCCESS, enabler_->ReenableService());
  EXPECT_EQ(KRCS_SUCCESS, Publish({kIm, kFt}));
}

TEST_F(PresenceBackoff, NotAuthorizedDisablesAtOnceWithAPublishTimerOf120) {
  int32_t v = 120;
  ASSERT_EQ(0, IMSConfigMgr::PeekInstance()->RcsConfig_SetXMLConfig(eRcsXml_PRESENCE_PublishTimer, &v, sizeof v));
  enabler_->imspUpdateMaxRetryCount();
  ASSERT_EQ(0, enabler_->GetMaxRetryCount());
  const size_t mark = Mark();
  uint32_t id = 0;
  auto req = PublishNow({kIm}, &id);
  ASSERT_NE(nullptr, req);
  ReplyWith(*req, 403, "Not Authorized for Presence");
  EXPECT_EQ((std::vector<uint32_t>{403}), StatusesFor(id));
  EXPECT_EQ((std::vector<std::string>{"PUBLISH 954"}), Since(mark));
  EXPECT_EQ(0, enabler_->IsPresenceEnabled());
  Seconds(4000);
  EXPECT_TRUE(Fresh().empty());
}

TEST_F(PresenceBackoff, ADifferentFailureDuringARetryStopsIt) {
  struct Case {
    const char* reason;
    const char* monitor;
    bool disabled;
  };
  for (const Case& c : {Case{"Forbidden", "PUBLISH 953", false},
                        Case{"Not Authorized For Presence", "PUBLISH 954", true}}) {
    SCOPED_TRACE(c.reason);
    enabler_->ReenableService();
    uint32_t id = 0;
    auto req = PublishNow({kIm}, &id);
    ASSERT_NE(nullptr, req);
    ReplyWith(*req, 500, "Server Internal Error");
    auto again = PublishAfter(60);
    ASSERT_NE(nullptr, again);
    const size_t mark = Mark();
    ReplyWith(*again, 403, c.reason);
    EXPECT_EQ((std::vector<uint32_t>{403}), StatusesFor(id));
    EXPECT_EQ((std::vector<std::string>{c.monitor}), Since(mark));
    EXPECT_EQ(c.disabled, enabler_->IsPresenceEnabled() == 0);
    EXPECT_EQ(0, enabler_->GetRetryCount());
    EXPECT_EQ(0, enabler_->GetRetryStatusCode());
    Seconds(2000);
    EXPECT_TRUE(Fresh().empty());
  }
}

TEST_F(PresenceBackoff, AnAnswerToAnOverriddenRequestIsOnlyReported) {
  uint32_t first = 0;
  auto req = PublishNow({kIm}, &first);
  ASSERT_NE(nullptr, req);
  ASSERT_EQ(0, Publish({kIm, kFt}));  // inside the 1 s throttle: held
  const uint32_t second = LastAcceptedId();
  const size_t mark = Mark();
  ReplyWith(*req, 500, "Server Internal Error");
  EXPECT_EQ((std::vector<uint32_t>{500}), StatusesFor(first));
  EXPECT_TRUE(Since(mark).empty()) << "no rule ran for it";
  EXPECT_EQ(0, enabler_->GetRetryCount());
  auto held = PublishAfter(1);
  ASSERT_NE(nullptr, held);
  Reply(*held, 200, "SIP-ETag: t1\nExpires: 3600\n");
  EXPECT_EQ((std::vector<uint32_t>{200}), StatusesFor(second));
}

TEST_F(PresenceBackoff, An807RetriesAfterAMinuteOrTakesTheNextBackoffStep) {
  // The platform never raises 807 from the wire: the answers are given to
  // the enabler as its SIP layer would give them.
  auto fail = [this](unsigned short status, const char* reason) {
    char text[64];
    __strlcpy(text, reason, sizeof text);
    enabler_->imspSipResponseHandler(nullptr, eENABLER_PUBLISH_FAILURE, status, text, enabler_->GetPublishReqId());
    Run();
  };
  Published("3600");  // the power-up publication is over
  uint32_t id = 0;
  ASSERT_NE(nullptr, PublishNow({kIm, kFt}, &id));
  size_t mark = Mark();
  fail(807, "");  // no retry running: one minute
  EXPECT_EQ((std::vector<std::string>{"PUBLISH 953"}), Since(mark));
  EXPECT_EQ(0, enabler_->GetRetryStatusCode());
  ASSERT_NE(nullptr, PublishAfter(60));
  fail(500, "SERVER INTERNAL ERROR");  // the back-off goes on from the first retry
  EXPECT_EQ(500, enabler_->GetRetryStatusCode());
  ASSERT_NE(nullptr, PublishAfter(120));
  fail(807, "");  // its next step; the failure it interrupts stays
  EXPECT_EQ(500, enabler_->GetRetryStatusCode());
  ASSERT_NE(nullptr, PublishAfter(240));
  fail(807, "");
  ASSERT_NE(nullptr, PublishAfter(480));
  mark = Mark();
  fail(807, "");  // the limit: the recovery timer
  EXPECT_EQ((std::vector<std::string>{"PUBLISH 953"}), Since(mark));
  EXPECT_TRUE(enabler_->IsTimerRunning(IMSPresenceEnabler::kRecoveryTimer));
  EXPECT_EQ((std::vector<uint32_t>{807}), StatusesFor(id)) << "reported once, at the end";
  EXPECT_EQ(1, enabler_->IsPresenceEnabled());
  Seconds(2000);
  EXPECT_TRUE(Fresh().empty());
}

// ---------------------------------------------------------------------------
// The power-up guard

class PresencePowerup : public FailureTest {
 protected:
  void Rat(unsigned rat) {
    const unsigned info[4] = {rat, 0, 0, 0};
    zuStackTestGenericRegStatus(0, info);
    Run();
  }
  void Fail(unsigned short status) {
    char text[8] = "";
    enabler_->imspSipResponseHandler(nullptr, eENABLER_PUBLISH_FAILURE, status, text, enabler_->GetPublishReqId());
    Run();
  }
};

TEST_F(PresencePowerup, GuardExpiryDuringA408RetryDisablesPublishingUntilTheNextPowerCycle) {
  ASSERT_TRUE(enabler_->IsPresenceBasedProvisioning());
  uint32_t id = 0;
  auto req = PublishNow({kIm}, &id);
  ASSERT_NE(nullptr, req);
  ASSERT_TRUE(enabler_->IsTimerRunning(IMSPresenceEnabler::kPowerupTimer));
  Seconds(20);
  ReplyWith(*req, 403, "Not Authorized For Presence");  // paced: 1200 s
  for (int retry = 0; retry < 2; ++retry) {
    auto again = PublishAfter(1200);
    ASSERT_NE(nullptr, again);
    ReplyWith(*again, 403, "Not Authorized For Presence");
  }
  auto third = PublishAfter(1200);  // 3620 s
  ASSERT_NE(nullptr, third);
  ReplyWith(*third, 408, "Request Timeout");  // the back-off starts again: 60 s
  EXPECT_EQ(408, enabler_->GetRetryStatusCode());
  EXPECT_EQ(1, enabler_->GetRetryCount());
  const size_t mark = Mark();
  Seconds(39);  // 3659 s
  EXPECT_EQ(1, enabler_->IsPresenceEnabled());
  Seconds(1);  // the guard's 61 minutes
  EXPECT_EQ(0, enabler_->IsPresenceEnabled());
  EXPECT_EQ(0, enabler_->GetRetryStatusCode());
  EXPECT_EQ(nullptr, enabler_->GetSvcMgr()->GetPublishService());
  EXPECT_TRUE(Since(mark).empty());
  EXPECT_EQ(408u, StatusesFor(id).back()) << "the request waiting for the retry ends with its last failure";
  Seconds(600);
  EXPECT_TRUE(Fresh().empty()) << "the 408 retry was cancelled";
}

TEST_F(PresencePowerup, LteDuringA403RetryRebuildsTheDocumentWithoutAskingTheHost) {
  Rat(9);  // eHRPD: no voice in the document
  ASSERT_EQ(ePRES_NET_STATE_eHRPD, enabler_->GetNetState());
  ASSERT_EQ(3, enabler_->GetMaxRetryCount()) << "eHRPD during power-up provisioning";
  uint32_t id = 0;
  auto req = PublishNow({kIm, kVoice}, &id);
  ASSERT_NE(nullptr, req);
  EXPECT_EQ(std::string::npos, req->body().find("mmtel"));
  ReplyWith(*req, 403, "Not Authorized For Presence");
  host_.Clear();
  zuDplTestDcmSetVoPS(1);
  Rat(10);  // LTE with VoPS
  EXPECT_TRUE(host_.Triggers().empty()) << "the running retry takes the change";
  EXPECT_EQ(static_cast<uint32_t>(KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_ENABLED), enabler_->GetLastTriggerType());
  auto again = PublishAfter(1200);
  ASSERT_NE(nullptr, again);
  EXPECT_NE(std::string::npos, again->body().find("mmtel")) << "the rebuilt document offers voice";
}

TEST_F(PresencePowerup, EhrpdDuringA408RetryDropsVoiceFromTheRetriedDocument) {
  uint32_t id = 0;
  auto req = PublishNow({kIm, kVoice}, &id);
  ASSERT_NE(nullptr, req);
  EXPECT_NE(std::string::npos, req->body().find("mmtel"));
  ReplyWith(*req, 408, "Request Timeout");
  host_.Clear();
  Rat(9);
  EXPECT_TRUE(host_.Triggers().empty());
  EXPECT_EQ(static_cast<uint32_t>(KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_EHRPD), enabler_->GetLastTriggerType());
  auto again = PublishAfter(60);
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(std::string::npos, again->body().find("mmtel"));
}

TEST_F(PresencePowerup, An807DuringThePacingIsPacedAndKeptFromTheMonitor) {
  uint32_t id = 0;
  auto req = PublishNow({kIm}, &id);
  ASSERT_NE(nullptr, req);
  ReplyWith(*req, 403, "Not Authorized For Presence");
  ASSERT_NE(nullptr, PublishAfter(1200));
  const size_t mark = Mark();
  Fail(807);
  EXPECT_TRUE(Since(mark).empty()) << "a retry for 807 during power-up provisioning";
  EXPECT_EQ(403, enabler_->GetRetryStatusCode());
  EXPECT_EQ(2, enabler_->GetRetryCount());
  EXPECT_NE(nullptr, PublishAfter(1200)) << "paced, not backed off";
}

TEST_F(PresencePowerup, A806BackoffIsKeptFromTheMonitorThenDisablesPresence) {
  uint32_t id = 0;
  ASSERT_NE(nullptr, PublishNow({kIm}, &id));
  const size_t mark = Mark();
  Fail(806);
  for (unsigned delay : {60u, 120u, 240u, 480u}) {
    ASSERT_NE(nullptr, PublishAfter(delay));
    Fail(806);
  }
  EXPECT_EQ((std::vector<std::string>{"PUBLISH 954"}), Since(mark)) << "only the end of the back-off";
  EXPECT_EQ((std::vector<uint32_t>{806}), StatusesFor(id));
  EXPECT_EQ(0, enabler_->IsPresenceEnabled());
  EXPECT_FALSE(enabler_->IsTimerRunning(IMSPresenceEnabler::kPowerupTimer));
}

}  // namespace
