// The configuration manager's side of the host's configuration service: the
// listener tables and their order, the group copy into a host buffer, the
// disposition policy, the user's answer to an offered configuration and the
// registration 5000 ms after a new one.
#include <cstring>
#include <string>
#include <vector>

#include "autoconf_peer.h"
#include "config_doubles.h"

namespace {

// Fixture for the manager's side: the base test supplies the manager, the event log, the device
// double and the clock, and this layer adds the scripted peer. Tests drive it by peer replies and
// by clock steps, then read the device counters, the store and the event log.
class ConfigServiceTest : public ConfigTest {
 protected:
  // A failed assertion on the peer leaves SetUp early, and googletest then skips the test body, so
  // no test runs against a manager that was not started.
  void SetUp() override {
    ConfigTest::SetUp();
    ASSERT_TRUE(peer_.ok());
    BaseSettings();
    peer_.Configure();
    Start();
  }

  // The peer learns the link's port from the subscription.
  void Subscribe() {
    ASSERT_EQ(1, mgr_->RcsConfig_SubscribeRcsConfigStatus());
    // Reading the commands also empties the list: AnswerTest calls this helper first and later
    // expects the reject command alone.
    ASSERT_EQ(std::vector<std::string>{KRCS_IPC_CMD_SUBSCRIBE}, peer_.Commands());
    Advance(5);
  }
  void Offer(const std::string& doc) {
    peer_.Reply(KRCS_IPC_AUTOCONFIG_SUCCESSRESPONSE_RECEIVED, 200, doc);
    RunAll();
  }
  // Sets what the manager believes was provisioned.
  void Provisioned(int32_t version, int32_t validity) {
    // The two fields go straight into the store without a document. They must be written before
    // the last call, which lets the manager take them over.
    Store()->Config_GetVERSSettings()->version = version;
    Store()->Config_GetVERSSettings()->validity = validity;
    mgr_->RcsConfig_FillConfigVersionData();
  }

  AutoconfPeer peer_;
};

TEST_F(ConfigServiceTest, VersionIsOnePointZero) {
  char version[16];
  // With no terminator left in the buffer, the string comparison passes only if the call writes
  // its own.
  std::memset(version, 'x', sizeof version);
  unsigned int length = 0;
  EXPECT_EQ(0, mgr_->RcsConfig_GetVersion(version, &length));
  EXPECT_STREQ("1.0", version);
  // 0 is success and 5 a refused argument, the same pair of results that the group copy gives
  // below.
  EXPECT_EQ(5, mgr_->RcsConfig_GetVersion(nullptr, &length));
}

TEST_F(ConfigServiceTest, ListenersAreCalledInTheOrderTheyWereAdded) {
  ListenerRecord first(&events_, "first"), second(&events_, "second");
  KRCS_CONFIG_SERVICE_LISTENER empty{};
  // Adding, removing and notifying report 1 for success and 0 for failure, the reverse of the
  // getters.
  ASSERT_EQ(1, mgr_->RcsConfig_AddListener(&first.table, &first));
  ASSERT_EQ(1, mgr_->RcsConfig_AddListener(nullptr, nullptr));  // kept, never called
  ASSERT_EQ(1, mgr_->RcsConfig_AddListener(&empty, nullptr));   // no slots
  ASSERT_EQ(1, mgr_->RcsConfig_AddListener(&second.table, &second));

  KRCS_CONFIG_FAILURE_MSG failure{403, "FORBIDDEN"};
  KRCS_CONFIG_SUCCESS_MSG success{};
  EXPECT_EQ(1, mgr_->NotifyListener_RequestSent());
  EXPECT_EQ(1, mgr_->NotifyListener_SuccessResponseRecd(&success));
  EXPECT_EQ(1, mgr_->NotifyListener_NoUserMsgInConfig());
  EXPECT_EQ(1, mgr_->NotifyListener_FailureResponseRecd(&failure));
  EXPECT_EQ(1, mgr_->NotifyListener_ConfigSettingsUpdated());
  // Five notifications to two live tables give ten entries. The order is by notification first and
  // by registration second, and the null and the empty table leave no trace between them.
  const EventLog expected = {"first:request-sent",   "second:request-sent", "first:success",
                             "second:success",       "first:success-no-msg", "second:success-no-msg",
                             "first:failure",        "second:failure",      "first:updated",
                             "second:updated"};
  EXPECT_EQ(expected, events_);
  EXPECT_EQ(403, second.failures.at(0).iResponseCode);

  ListenerRecord never(&events_, "never");
  // A table is found by its address. One that was never added gives 0, and so does a second
  // removal, because the first one took the entry out.
  EXPECT_EQ(0, mgr_->RcsConfig_RemoveListener(&never.table));
  EXPECT_EQ(1, mgr_->RcsConfig_RemoveListener(&first.table));
  EXPECT_EQ(0, mgr_->RcsConfig_RemoveListener(&first.table));
  events_.clear();
  mgr_->NotifyListener_RequestSent();
  EXPECT_EQ(EventLog{"second:request-sent"}, events_);
}

// A host callback that withdraws another table while the notification runs.
struct Remover {
  IMSConfigMgr* mgr;
  KRCS_CONFIG_SERVICE_LISTENER* victim;
  int calls = 0;
};

// The listener list shrinks while it is being walked. A table withdrawn by an earlier callback
// must miss even the notification that is already running, since its owner may be gone by then.
TEST_F(ConfigServiceTest, ATableRemovedDuringANotificationIsNotCalledAfterwards) {
  ListenerRecord victim(&events_, "victim");
  Remover remover{mgr_, &victim.table};
  KRCS_CONFIG_SERVICE_LISTENER table{};
  // A lambda without captures converts to the plain function pointer of the table, so its state
  // has to come through the user data pointer.
  table.pRequestSentFn = [](void* ud) {
    auto* r = static_cast<Remover*>(ud);
    ++r->calls;
    r->mgr->RcsConfig_RemoveListener(r->victim);
  };
  // The remover must be added first. Calls follow the order of adding, so a victim in front of it
  // would be called before it is withdrawn.
  ASSERT_EQ(1, mgr_->RcsConfig_AddListener(&table, &remover));
  ASSERT_EQ(1, mgr_->RcsConfig_AddListener(&victim.table, &victim));
  mgr_->NotifyListener_RequestSent();
  EXPECT_EQ(1, remover.calls);
  EXPECT_TRUE(victim.own.empty());
}

TEST_F(ConfigServiceTest, AddingAListenerWithoutMemoryChangesNothing) {
  ListenerRecord host(&events_, "host");
  // Adding a table takes at least two allocations, and each of the first two is made to fail in
  // turn. With n = 2 the first has already succeeded, so the half-made entry must be taken back.
  for (int n = 1; n <= 2; ++n) {
    zuDplTestFailAllocation(n);
    EXPECT_EQ(0, mgr_->RcsConfig_AddListener(&host.table, &host)) << "allocation " << n;
    zuDplTestFailAllocation(0);
  }
  mgr_->NotifyListener_RequestSent();
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(0, mgr_->RcsConfig_RemoveListener(&host.table));
}

// A marker outside the lengths under test. It has to differ from the -24 of negative_length, which
// is passed on as it stands.
constexpr int kOwnSize = -100000;

struct GroupCase {
  const char* name;
  // Kept as int so that numbers outside the enumeration, such as -1 and 12, can be listed.
  int type;
  int length;  // kOwnSize: the group's own size
  bool nullBuffer;
  int result;
};

// The limits are tried one step off: group 2 has 5276 bytes and is refused at 5275, group 9 has 24
// and is refused at 23, and type 12 follows the last group, 11. Types 0 and 1 are refused here
// although their groups can be had by pointer.
const GroupCase kGroups[] = {
    {"capdiscovery_exact", 9, kOwnSize, false, 0},
    {"ims_exact", 2, kOwnSize, false, 0},
    {"other_larger_buffer", 11, 400, false, 0},
    {"msg_refused", 1, 64, false, 5},
    {"vers_refused", 0, 64, false, 5},
    {"beyond_other", 12, 400, false, 5},
    {"negative_type", -1, 400, false, 5},
    {"length_0", 9, 0, false, 5},
    {"negative_length", 9, -24, false, 5},
    {"null_buffer", 9, kOwnSize, true, 5},
    {"shorter_than_ims", 2, 5275, false, 5},
    {"shorter_than_capdiscovery", 9, 23, false, 5},
};

class GroupCopyTest : public ConfigServiceTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(GroupCopyTest, CopiesWholeGroupsOrNothing) {
  const GroupCase& c = GetParam();
  // A value set at run time shows that the copy comes from the live store and not from the
  // defaults.
  Store()->Config_GetCapDiscovery()->pollingRate = 42;
  const auto type = static_cast<zuAutoConfigParamTypes>(c.type);
  const int size = IMSConfigMgrApi::Config_GetGroupSize(type);
  const int length = c.length == kOwnSize ? size : c.length;
  // 8192 bytes hold even the largest group, 5276, and the fill value makes a stray write visible.
  std::vector<unsigned char> buffer(8192, 0xEE);
  EXPECT_EQ(c.result, mgr_->RcsConfig_GetXMLConfigGroupValue(type, c.nullBuffer ? nullptr : buffer.data(), length));
  if (c.result != 0) {
    for (unsigned char b : buffer) ASSERT_EQ(0xEE, b) << "a refused copy wrote into the buffer";
    return;
  }
  const void* group = mgr_->RcsConfig_GetXMLConfigGroup(type);
  ASSERT_NE(nullptr, group);
  EXPECT_EQ(0, std::memcmp(group, buffer.data(), static_cast<size_t>(size)));
  // For other_larger_buffer the group ends at 304 of the 400 bytes offered, and the rest must keep
  // its fill.
  for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i) ASSERT_EQ(0xEE, buffer[i]) << "beyond the group";
  if (c.type == 9) {
    RCS_CAPDISCOVERY_CONFIG copy;
    std::memcpy(&copy, buffer.data(), sizeof copy);
    EXPECT_EQ(42, copy.pollingRate);
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupCopyTest, ::testing::ValuesIn(kGroups),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ConfigServiceTest, DispositionPolicyIsKeptAsGiven) {
  EXPECT_EQ(0, mgr_->RcsConfig_GetDispositionConfig().bRequestDeliveryNotification);
  // The 2 in the last field shows that the values are kept as numbers and not reduced to 0 or 1.
  EXPECT_EQ(0, mgr_->RcsConfig_SetDispositionConfig(KRCS_DISPOSITION_CONFIG{1, 0, 1, 2}));
  const KRCS_DISPOSITION_CONFIG& d = mgr_->RcsConfig_GetDispositionConfig();
  EXPECT_EQ(1, d.bRequestDeliveryNotification);
  EXPECT_EQ(0, d.bRequestDisplayNotification);
  EXPECT_EQ(1, d.bSendDeliveryNotification);
  EXPECT_EQ(2, d.bSendDisplayNotification);
}

struct AnswerCase {
  const char* name;
  int32_t version, validity;
  unsigned char answer;
  int registrations;
  bool rejected;  // "Reject config status" sent and the store cleared
};

// An accept registers if version or validity is non-zero, and does nothing if both are 0. A reject
// clears the store only where something was provisioned, so version -1 with validity 0 sends no
// command. Answer 2 counts as neither, yet the call still returns 0.
const AnswerCase kAnswers[] = {
    {"accept", 3, 3600, 1, 1, false},
    {"accept_with_validity_0", 3, 0, 1, 1, false},
    {"accept_with_version_0", 0, 3600, 1, 1, false},
    {"reject", 3, 3600, 0, 0, true},
    {"other_value", 3, 3600, 2, 0, false},
    {"unprovisioned_accept", 0, 0, 1, 0, false},
    {"unprovisioned_reject", -1, 0, 0, 0, false},
};

class AnswerTest : public ConfigServiceTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, TheUsersAnswerActsAtOnce) {
  const AnswerCase& c = GetParam();
  Subscribe();
  Provisioned(c.version, c.validity);
  // 77 is a marker that no default set uses: it disappears when the store is cleared and stays
  // otherwise.
  Store()->Config_GetServices()->ChatAuth = 77;
  EXPECT_EQ(0, mgr_->RcsConfig_AcceptEvent(c.answer));
  EXPECT_EQ(c.registrations, device_.registrations) << "no delay for the user's answer";
  EXPECT_EQ(0, device_.deregistrations);
  const std::vector<std::string> sent = peer_.Commands();
  if (c.rejected) {
    EXPECT_EQ(std::vector<std::string>{KRCS_IPC_CMD_REJECT}, sent);
    EXPECT_EQ(0, Store()->Config_GetVERSSettings()->version);
    EXPECT_NE(77, Store()->Config_GetServices()->ChatAuth);
  } else {
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(77, Store()->Config_GetServices()->ChatAuth);
  }
  // Twice the 5000 ms delay, so a registration left on the timer would show up as a second one.
  Advance(10000);
  EXPECT_EQ(c.registrations, device_.registrations);
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ConfigServiceTest, OfferedConfigurationWaitsForTheUserThenRegisters) {
  ListenerRecord host(&events_, "host");
  ASSERT_EQ(1, mgr_->RcsConfig_AddListener(&host.table, &host));
  Subscribe();
  Offer(ProvDoc(4, 3600, ServicesBody(1) + MsgBody("Welcome", "Chat is here", 1, 1)));
  ASSERT_EQ(1u, host.successes.size());
  EXPECT_EQ(1, host.successes[0].bAcceptBtn);
  EXPECT_EQ(1, host.successes[0].bRejectBtn);
  // Twelve times the usual delay passes without a registration, because an offer with buttons
  // waits for the answer and not for the timer.
  Advance(60000);
  EXPECT_EQ(0, device_.registrations);
  EXPECT_EQ(0, mgr_->RcsConfig_AcceptEvent(1));
  EXPECT_EQ(1, device_.registrations);
  EXPECT_EQ(4, Store()->Config_GetVERSSettings()->version);
}

TEST_F(ConfigServiceTest, OfferedConfigurationRejectedIsDroppedWithoutDeregistration) {
  Subscribe();
  Offer(ProvDoc(4, 3600, ServicesBody(0) + MsgBody("Welcome", "Chat is here", 1, 1)));
  // The offer is already in the store before the user answers, which is why a reject has to clear
  // it. ServicesBody(0) differs from the plain ChatAuth default of 1, so the 0 comes from the
  // document.
  EXPECT_EQ(0, Store()->Config_GetServices()->ChatAuth);
  EXPECT_EQ(0, mgr_->RcsConfig_AcceptEvent(0));
  EXPECT_EQ(std::vector<std::string>{KRCS_IPC_CMD_REJECT}, peer_.Commands());
  EXPECT_EQ(0, Store()->Config_GetVERSSettings()->version);
  Advance(60000);
  EXPECT_EQ(0, device_.registrations);
  EXPECT_EQ(0, device_.deregistrations);
  // The same offer again is new to the cleared store.
  Offer(ProvDoc(4, 3600, ServicesBody(0) + MsgBody("Welcome", "Chat is here", 1, 1)));
  EXPECT_EQ(4, Store()->Config_GetVERSSettings()->version);
}

// The second request restarts the wait: made at 3000 ms, it is due at 8000 ms. Nothing may happen
// up to 7999 ms, although the first request alone would have fired at 5000 ms.
TEST_F(ConfigServiceTest, DelayedRegistrationRunsOnce5000MsAfterTheLastRequest) {
  mgr_->RcsConfig_DelayInitialRegisteration();
  EXPECT_EQ(1u, mgr_->IsDelayedRegistrationPending());
  Advance(3000);
  mgr_->RcsConfig_DelayInitialRegisteration();
  Advance(4999);
  EXPECT_EQ(0, device_.registrations);
  Advance(1);
  EXPECT_EQ(1, device_.registrations);
  EXPECT_EQ(0u, mgr_->IsDelayedRegistrationPending());
  Advance(60000);
  EXPECT_EQ(1, device_.registrations);
}

TEST_F(ConfigServiceTest, WithoutADeviceManagerTheRegistrationIsDropped) {
  // The device double still exists and counts, so its 0 at the end shows that neither the timer
  // nor the accept reached it. The pending mark must be cleared all the same.
  CurrentDevice() = nullptr;
  mgr_->RcsConfig_DelayInitialRegisteration();
  Advance(5000);
  EXPECT_EQ(0u, mgr_->IsDelayedRegistrationPending());
  Provisioned(3, 3600);
  EXPECT_EQ(0, mgr_->RcsConfig_AcceptEvent(1));
  EXPECT_EQ(0, device_.registrations);
}

}  // namespace
