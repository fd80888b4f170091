// The publication on the virtual clock against a scripted peer: the rich
// PUBLISH and its answer as the host and the registration monitor hear them,
// the source throttle, unchanged capabilities, the 32 s no-answer outcome,
// the refresh and the ETag expiry, the withdrawal with its 1 s timer, the
// SIP-ETag held whole, odd Expires values and the clean-up of a waiting
// PUBLISH.
#include "presence_doubles.h"

namespace {

using prestest::MonitorCalls;
using prestest::PresenceTest;

// Pointers to members let a test write a capability set as a brace list, such as {kIm, kFt}; the
// helpers then set those flags in a KRCSCAPABILITIES without a setter for each flag.
constexpr uint8_t KRCSCAPABILITIES::*kIm = &KRCSCAPABILITIES::bImSupported;
constexpr uint8_t KRCSCAPABILITIES::*kFt = &KRCSCAPABILITIES::bFtSupported;
constexpr uint8_t KRCSCAPABILITIES::*kGeoPush = &KRCSCAPABILITIES::bGeoPushSupported;

// Fixture that starts presence and waits for the registered state before a test body runs, so a
// test can publish at once. The helpers below carry one publication through its answer, and on to
// its withdrawal.
class PresencePublish : public PresenceTest {
 protected:
  // The waits below rest on this value: Advance(1000) just reaches the end of the throttle and
  // Seconds(2) is safely past it. A larger value would leave the second PUBLISH of several tests
  // held back.
  void PresenceSettings() override { Set("presence.throttle", "1"); }
  // A failed ASSERT in the base SetUp leaves just that function, so the check for a fatal failure
  // is needed; without it presence would be started on a half-built fixture.
  void SetUp() override {
    PresenceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(nullptr, StartPresence());
    ASSERT_EQ(eIMSP_STATE_REGISTERED, enabler_->GetIMSPState());
  }
  // Airplane mode withdraws an answered publication; the removal is
  // answered within its second or not at all.
  void Withdraw(bool answered) {
    // There must be a publication with a known tag to remove, and the 1 s throttle must be over
    // before the removal is asked for.
    PublishAnswered("SIP-ETag: t1\nExpires: 3600\n");
    Seconds(2);
    // The monitor's list also holds the calls of the publication itself, so the lambda copies from
    // this index on. With one earlier entry, before is 1 and the result starts at the second
    // entry.
    const size_t before = MonitorCalls().size();
    auto newCalls = [before] {
      auto all = MonitorCalls();
      return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    };
    ASSERT_EQ(0, enabler_->IMSP_HandleMessage(ePRES_EVT_AIR_ON, nullptr));
    // A removal in SIP is a PUBLISH with Expires 0, the publication's tag in SIP-If-Match and no
    // body. A body or a missing tag would turn it into another kind of request.
    auto un = TakePublish();
    ASSERT_NE(nullptr, un);
    EXPECT_EQ("0", *un->Header("Expires"));
    EXPECT_EQ("t1", *un->Header("SIP-If-Match"));
    EXPECT_TRUE(un->body().empty());
    EXPECT_TRUE(enabler_->IsTimerRunning(IMSPresenceEnabler::kUnpublishTimer));
    EXPECT_FALSE(enabler_->GetSvcMgr()->IsRefreshArmed()) << "the removal stops the refresh";
    if (answered) {
      Reply(*un, 200);
      EXPECT_EQ((std::vector<std::string>{"UNPUBLISH 953"}), newCalls());
    } else {
      // 1000 ms is the full length of the removal's timer: the failure is reported when it runs
      // out, without waiting for the peer.
      Advance(1000);
      EXPECT_EQ((std::vector<std::string>{"UNPUBLISH 954"}), newCalls());
      Reply(*un, 200);  // a late answer only closes the transaction
      EXPECT_EQ((std::vector<std::string>{"UNPUBLISH 954"}), newCalls());
    }
    // Both outcomes must end in the same state. A tag left in memory or in the configuration would
    // be put into the next PUBLISH, naming a publication that is gone.
    EXPECT_EQ(nullptr, enabler_->GetSvcMgr()->GetPublishService());
    EXPECT_STREQ("", enabler_->GetPublishInfo().szLastSipETag);
    EXPECT_STREQ("", IMSConfigMgr::PeekInstance()->m_PresCfg.szLastSipETag);
    EXPECT_EQ(eIMSP_STATE_AIRPLANE, enabler_->GetIMSPState());
  }
  // One publication answered 200 with the given extra headers; returns its id.
  uint32_t PublishAnswered(const std::string& extra, std::initializer_list<uint8_t KRCSCAPABILITIES::*> caps = {kIm}) {
    int ud = 0;
    // ASSERT macros need a function returning void, and this one returns the id. Hence the EXPECT
    // checks and the null test before the reply, so a missing PUBLISH fails the test instead of
    // crashing it.
    EXPECT_EQ(0, Publish(caps, &ud));
    uint32_t id = LastAcceptedId();
    auto req = TakePublish();
    EXPECT_NE(nullptr, req);
    if (req) Reply(*req, 200, extra);
    return id;
  }
};

// Follows one publication through both reports to the host: first the status, which accepts the
// request and gives its id, then the response, which carries the peer's answer under that same id.
TEST_F(PresencePublish, RichPublishReachesThePeerAndTheAnswerTheHost) {
  EXPECT_EQ((std::vector<uint32_t>{KRCS_PRES_PUBLISH_TRIGGER_MOVE_TO_LTE_VOPS_ENABLED}), host_.Triggers())
      << "registration on LTE asks for VoPS, then for a publication";
  // Just the address of ud matters: it is passed in as opaque user data and must come back
  // unchanged in the status.
  int ud = 0;
  ASSERT_EQ(0, Publish({kIm, kFt}, &ud));
  auto st = host_.Slot("status");
  ASSERT_EQ(1u, st.size());
  EXPECT_EQ(0u, st[0].status);
  EXPECT_EQ(&ud, st[0].requestUserData);
  // The upper half of a publication's id is 0x0001, so 0x10001 passes and a query's 0x80001 does
  // not. The lower half is left open, as it may differ from request to request.
  EXPECT_EQ(0x10000u, st[0].requestId & 0xFFFF0000u);
  auto req = TakePublish();
  ASSERT_NE(nullptr, req);
  EXPECT_EQ("presence", *req->Header("Event"));
  EXPECT_EQ("application/pidf+xml", *req->Header("Content-Type"));
  EXPECT_EQ(nullptr, req->Header("SIP-If-Match")) << "an initial PUBLISH";
  // Header returns null for a header that is absent, so this must stop the test before the next
  // line reads through the pointer.
  ASSERT_NE(nullptr, req->Header("Expires"));
  EXPECT_EQ("1200", *req->Header("Expires")) << "Pelmar with IM: the publish timer";
  EXPECT_NE(std::string::npos, req->body().find("entity=\"" + identity_ + "\""));

  // The peer grants 3600 s although 1200 s were asked for. The answer's value wins, which is why
  // 3600 is expected as the negotiated expiry.
  Reply(*req, 200, "SIP-ETag: tag-1\nExpires: 3600\n");
  auto r = ResponsesFor(st[0].requestId);
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(200u, r[0].status);
  EXPECT_EQ(0u, r[0].cmd);
  EXPECT_EQ((std::vector<std::string>{"PUBLISH 953"}), MonitorCalls());
  EXPECT_STREQ("tag-1", enabler_->GetPublishInfo().szLastSipETag);
  EXPECT_EQ(3600u, enabler_->GetPublishInfo().iNegotiatedExpiry);
  EXPECT_STREQ("tag-1", IMSConfigMgr::PeekInstance()->m_PresCfg.szLastSipETag) << "persisted";
  // The answer swaps the timers: the wait for an answer is over and the lifetime of the
  // publication begins.
  EXPECT_TRUE(enabler_->IsTimerRunning(IMSPresenceEnabler::kETagExpiredTimer));
  EXPECT_FALSE(enabler_->IsTimerRunning(IMSPresenceEnabler::kSipNoRespTimer));
}

// The second request is accepted with its own id while its PUBLISH is still held back. Once sent
// and answered, it gets its own response, and the first id is not reported a second time.
TEST_F(PresencePublish, SecondRequestInsideTheThrottleGoesAtItsExpiry) {
  ASSERT_EQ(0, Publish({kIm}));
  uint32_t first = LastAcceptedId();
  auto req1 = TakePublish();
  ASSERT_NE(nullptr, req1);
  Reply(*req1, 200, "SIP-ETag: t1\nExpires: 3600\n");
  ASSERT_EQ(0, Publish({kIm, kFt}));
  uint32_t second = LastAcceptedId();
  EXPECT_NE(first, second);
  EXPECT_TRUE(Publishes().empty()) << "held back by the 1 s throttle";
  // Matches the throttle setting of 1 s, given here in milliseconds.
  Advance(1000);
  auto req2 = TakePublish();
  ASSERT_NE(nullptr, req2);
  ASSERT_NE(nullptr, req2->Header("SIP-If-Match"));
  EXPECT_EQ("t1", *req2->Header("SIP-If-Match")) << "a change modifies the publication";
  Reply(*req2, 200, "SIP-ETag: t2\nExpires: 3600\n");
  EXPECT_EQ(1u, ResponsesFor(first).size());
  auto r2 = ResponsesFor(second);
  ASSERT_EQ(1u, r2.size());
  EXPECT_EQ(200u, r2[0].status);
}

TEST_F(PresencePublish, UnchangedCapabilitiesSendNothing) {
  PublishAnswered("SIP-ETag: t1\nExpires: 3600\n", {kIm});
  Seconds(2);  // past the throttle
  // Drops the status and the response of the first publication, so that the counts of 1 below
  // belong to the unchanged request alone.
  host_.Clear();
  // A flag of 2 reads as set, and a change of geolocation push alone does
  // not count.
  KRCS_PRES_CAP_INFO info = Caps({kIm}, 2);
  info.stCapabilities.bGeoPushSupported = 1;
  // The last publication had IM set to 1. Here IM is 2 and geolocation push is 1; the first counts
  // as the same and the second is left out of the comparison, so nothing differs.
  EXPECT_EQ(KRCS_CAPABILITIES_UNCHANGED, enabler_->PublishMyCap(&info, nullptr));
  EXPECT_TRUE(Publishes().empty());
  auto st = host_.Slot("status");
  ASSERT_EQ(1u, st.size());
  EXPECT_EQ(14u, st[0].status);
  // No request was made, so there is no id to give. The host still hears both a status and a
  // response.
  EXPECT_EQ(0u, st[0].requestId);
  auto r = host_.Slot("response");
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(999u, r[0].status);
  // The first entry is from the answered publication, the second from the unchanged request: the
  // monitor hears the same success although nothing was sent.
  EXPECT_EQ((std::vector<std::string>{"PUBLISH 953", "PUBLISH 953"}), MonitorCalls());
}

TEST_F(PresencePublish, NoAnswerIsOneOutcome) {
  ASSERT_EQ(0, Publish({kIm}));
  uint32_t id = LastAcceptedId();
  // Taking the PUBLISH proves that it went out; from here on the peer stays silent.
  ASSERT_NE(nullptr, TakePublish());
  Seconds(31);
  EXPECT_TRUE(ResponsesFor(id).empty());
  // The clock now stands at 41 s. Two time-outs have run for the same PUBLISH, and whichever comes
  // second must find it already reported.
  Seconds(10);  // the enabler's 32 s and the framework's time-out both passed
  auto r = ResponsesFor(id);
  ASSERT_EQ(1u, r.size()) << "reported once";
  // Status 0 tells the host that no SIP answer came, as opposed to a refusal, which carries its
  // SIP code.
  EXPECT_EQ(0u, r[0].status);
  EXPECT_EQ((std::vector<std::string>{"PUBLISH 950"}), MonitorCalls());
  EXPECT_EQ(1, enabler_->IsTriggerOnRegistration());
  EXPECT_EQ(nullptr, enabler_->GetSvcMgr()->GetPublishService()) << "the transaction is closed";
  // Leaves room for a late second report, which would raise the count to 2.
  Seconds(60);
  EXPECT_EQ(1u, ResponsesFor(id).size());
}

// Walks one publication through a refresh that succeeds, one that fails, and the lapse that
// follows, stopping one second short of each deadline to pin its exact time.
TEST_F(PresencePublish, RefreshKeepsThePublicationUntilOneFails) {
  PublishAnswered("SIP-ETag: t1\nExpires: 3600\n");
  Seconds(2999);
  EXPECT_TRUE(Publishes().empty());
  Seconds(1);  // 3600 - 600
  // A refresh names the publication by its tag and carries no body, since the published document
  // does not change.
  auto refresh = TakePublish();
  ASSERT_NE(nullptr, refresh);
  EXPECT_EQ("t1", *refresh->Header("SIP-If-Match"));
  EXPECT_TRUE(refresh->body().empty());
  // Both the tag and the lifetime are replaced, so the next refresh must use t2 and is due after
  // 600 s instead of 3000 s.
  Reply(*refresh, 200, "SIP-ETag: t2\nExpires: 1200\n");
  EXPECT_STREQ("t2", enabler_->GetPublishInfo().szLastSipETag);
  EXPECT_EQ(1200u, enabler_->GetPublishInfo().iNegotiatedExpiry);
  // The trigger from registration must go, or the checks for an empty trigger list below would
  // fail.
  host_.Clear();
  Seconds(599);
  EXPECT_TRUE(Publishes().empty());
  Seconds(1);  // 1200 - 600
  auto again = TakePublish();
  ASSERT_NE(nullptr, again);
  EXPECT_EQ("t2", *again->Header("SIP-If-Match"));
  // The peer granted 1200 s and 600 s of them are used up. The publication is still alive at the
  // peer after this failure, so the host is not asked for a new one yet.
  Reply(*again, 500);  // a failure without a rule of its own
  EXPECT_TRUE(host_.Triggers().empty());
  // 600 + 599 = 1199 s since the tag t2 was granted, one second before its end.
  Seconds(599);
  EXPECT_TRUE(host_.Triggers().empty());
  Seconds(1);  // the lapsed publication asks for a full one
  EXPECT_EQ((std::vector<uint32_t>{KRCS_PRES_PUBLISH_TRIGGER_ETAG_EXPIRED}), host_.Triggers());
  EXPECT_STREQ("", enabler_->GetPublishInfo().szLastSipETag) << "forgotten outside Norvane mode";
}

// A shortened tag would match no publication at the peer. So the full 300 characters are kept in
// memory for SIP-If-Match, and the stored item stays empty.
TEST_F(PresencePublish, LongSipETagIsHeldWholeAndNotPersisted) {
  const std::string tag(300, 'e');
  PublishAnswered("SIP-ETag: " + tag + "\nExpires: 3600\n", {kIm});
  EXPECT_EQ(tag, enabler_->GetPublishInfo().szLastSipETag);
  EXPECT_STREQ("", IMSConfigMgr::PeekInstance()->m_PresCfg.szLastSipETag) << "too long for the item: not cut";
  Seconds(2);
  // File transfer is added so that the request is not turned down as unchanged.
  ASSERT_EQ(0, Publish({kIm, kFt}));
  auto req = TakePublish();
  ASSERT_NE(nullptr, req);
  ASSERT_NE(nullptr, req->Header("SIP-If-Match"));
  EXPECT_EQ(tag, *req->Header("SIP-If-Match"));
}

// Runs all cases on one enabler, so each starts from what the case before it left behind, and the
// order of the table matters.
TEST_F(PresencePublish, OddExpiresValuesHaveDefinedOutcomes) {
  struct Case {
    const char* name;
    const char* headers;
    uint32_t negotiated;  // 0: unchanged by the answer
    bool etagTimer;
    // Whether the publish service is gone after the answer.
    bool closed;
  };
  // 2^40 s is held to 4294967 s, the largest whole number of seconds whose milliseconds fit 32
  // bits: 4294967000 fits, 4294968000 does not. An unreadable or negative Expires leaves the
  // publication open but starts neither timer nor refresh.
  const Case cases[] = {
      {"not a number", "SIP-ETag: t\nExpires: abc\n", 0, false, false},
      {"negative", "SIP-ETag: t\nExpires: -1\n", 0, false, false},
      {"2^40", "SIP-ETag: t\nExpires: 1099511627776\n", 4294967, true, false},
      {"no Expires and no SIP-ETag", "", 0, false, true},
      {"0 and no SIP-ETag", "Expires: 0\n", 0, false, true},
      {"plain", "SIP-ETag: t\nExpires: 60\n", 60, true, false},
  };
  bool withFt = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read before the answer arrives, since a case with negotiated 0 must leave exactly this value
    // in place.
    uint32_t before = enabler_->GetPublishInfo().iNegotiatedExpiry;
    // Each case changes the capabilities, so each one is sent.
    withFt = !withFt;
    if (withFt)
      PublishAnswered(c.headers, {kIm, kFt});
    else
      PublishAnswered(c.headers, {kIm});
    EXPECT_EQ(c.negotiated ? c.negotiated : before, enabler_->GetPublishInfo().iNegotiatedExpiry);
    // The case without Expires and SIP-ETag follows one whose timer was started, so false there
    // also shows that an earlier timer is stopped.
    EXPECT_EQ(c.etagTimer, enabler_->IsTimerRunning(IMSPresenceEnabler::kETagExpiredTimer));
    EXPECT_EQ(c.closed, enabler_->GetSvcMgr()->GetPublishService() == nullptr);
    EXPECT_EQ(c.etagTimer, enabler_->GetSvcMgr()->IsRefreshArmed());
    Seconds(2);  // past the throttle
  }
}

// An ASSERT that fails in Withdraw ends just the helper; nothing follows the call here, so no
// further check is needed.
TEST_F(PresencePublish, WithdrawalAnsweredWithinItsSecond) { Withdraw(true); }

TEST_F(PresencePublish, WithdrawalUnansweredIsReportedFailed) { Withdraw(false); }

// With VoLTE off, the first publication still goes out, and its answer then sets off the removal
// by itself.
TEST_F(PresencePublish, PowerUpPublicationWithoutVoLTEIsWithdrawnAtItsAnswer) {
  // VoLTE switched off in the IP-call item before anything was published.
  ZuConfigGroupRequest ipCall{};
  ipCall.eItemId = ZU_IMS_CONFIG_IP_CALL;
  ipCall.payload[35] = 1;
  ASSERT_EQ(0, zudpl_set_config_group_value(&ipCall));
  // Storing the item is not enough: the change has to be announced and Run has to let the enabler
  // handle it before IsVoLTEOn is read.
  zuDplTestNvChanged(ZU_IMS_CONFIG_IP_CALL);
  Run();
  ASSERT_EQ(0, enabler_->IsVoLTEOn());
  EXPECT_EQ((std::vector<std::string>{"UNPUBLISH 953"}), MonitorCalls()) << "nothing to withdraw yet";
  ASSERT_EQ(0, Publish({kIm, &KRCSCAPABILITIES::bIPVoiceSupported}));
  auto req = TakePublish();
  ASSERT_NE(nullptr, req);
  EXPECT_EQ(std::string::npos, req->body().find("mmtel")) << "no voice without VoLTE";
  Reply(*req, 200, "SIP-ETag: t1\nExpires: 3600\n");
  // No call of the test asks for this PUBLISH. It follows from the 200 above and uses the tag t1
  // which that answer brought.
  auto un = TakePublish();
  ASSERT_NE(nullptr, un);
  EXPECT_EQ("0", *un->Header("Expires"));
  EXPECT_EQ("t1", *un->Header("SIP-If-Match"));
  EXPECT_EQ(0, enabler_->IsPublishOnPowerUp());
  EXPECT_FALSE(enabler_->imspCanPublish()) << "after the power-up publication, Pelmar needs VoLTE";
}

TEST_F(PresencePublish, AFailedPublishIsReportedOnceAndNothingLoops) {
  for (int answer : {486, 0}) {  // refused without a retry rule, then no server at all
    SCOPED_TRACE(answer);
    host_.Clear();
    // Clearing the host's records does not touch the monitor's list, so the growth of that list is
    // measured instead.
    const size_t before = MonitorCalls().size();
    // Both rounds send the same capabilities. The second is sent too, because a publication that
    // failed does not count when capabilities are compared.
    ASSERT_EQ(0, Publish({kIm}));
    uint32_t id = LastAcceptedId();
    auto req = TakePublish();
    ASSERT_NE(nullptr, req);
    if (answer) Reply(*req, answer);
    Seconds(600);
    auto r = ResponsesFor(id);
    ASSERT_EQ(1u, r.size());
    // In the silent round answer is 0, which is also the status reported for no answer, so one
    // comparison serves both rounds.
    EXPECT_EQ(answer, static_cast<int>(r[0].status));
    // An unanswered PUBLISH is repeated over UDP with the same Via branch, and such copies are
    // allowed. A new attempt would have a new branch.
    for (auto& m : Publishes()) EXPECT_EQ(req->TopViaBranch(), m->TopViaBranch()) << "no new PUBLISH";
    EXPECT_EQ(1u, host_.Slot("response").size());
    EXPECT_EQ(before + 1, MonitorCalls().size());
    EXPECT_EQ(nullptr, enabler_->GetSvcMgr()->GetPublishService());
  }
}

TEST_F(PresencePublish, ReleaseReportsAWaitingPublishOnce) {
  ASSERT_EQ(0, Publish({kIm}));
  uint32_t id = LastAcceptedId();
  ASSERT_NE(nullptr, TakePublish());
  // The clean-up comes while the PUBLISH still waits for its answer, so it has to deliver the
  // outcome itself.
  ASSERT_EQ(1, enabler_->DoForceCleanup());
  auto r = ResponsesFor(id);
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(0u, r[0].status) << "not the status of an earlier answer";
  EXPECT_EQ(eIMSP_STATE_DISABLED, enabler_->GetIMSPState());
  // Longer than the 32 s wait for an answer: a timer left running by the clean-up would report the
  // id again.
  Seconds(60);
  EXPECT_EQ(1u, ResponsesFor(id).size());
}

}  // namespace
