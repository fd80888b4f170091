// The publication through a real Kamailio presence server reached as the
// outbound proxy: (a) one that saves REGISTER without a challenge, (b) one
// that challenges REGISTER and PUBLISH. The library registers, publishes,
// a sipp watcher fetches the presentity, a change goes with SIP-If-Match,
// an unchanged set is not sent (999 and status 14), and a restart on the
// same state folder modifies the publication with the persisted SIP-ETag.
// A server restarted empty answers 412, and the publication is made again.
#include <gtest/gtest.h>

#include <string>

#include "kamailio_presence_server.h"
#include "presence_task.h"
#include "reserve.h"
#include "sipp_runner.h"

namespace {

using vanrichtest::PresenceServer;
using vanrichtest::Sipp;

constexpr const char* kPassword = "k4m-Presence-9";

class PresencePublish : public vanrichtest::PresenceTaskTest {
 protected:
  // Alice of example.org, Pelmar mode, registered through the server as
  // outbound proxy; further settings after those.
  std::vector<std::pair<std::string, std::string>> Settings(
      std::vector<std::pair<std::string, std::string>> extra = {}) const {
    std::vector<std::pair<std::string, std::string>> s = {
        {"net.local_address", libAddress_.Text()},
        {"sip.local_port", "0"},
        {"sip.registrar", "sip:example.org"},
        {"sip.outbound_proxy", "sip:" + proxyAddress_.Text() + ":" + std::to_string(proxyPort_.Number())},
        {"identity.public_user_id", "sip:alice@example.org"},
        {"identity.private_user_id", "alice@example.org"},
        {"identity.home_domain", "example.org"},
        {"identity.password", kPassword},
        {"nv.ims_operation_mode", "0"},
        {"presence.volte_provisioned", "1"},
        {"presence.throttle", "1"}};
    for (auto& kv : extra) s.push_back(std::move(kv));
    return s;
  }
  void Run(bool digest) {
    if (!PresenceServer::Available()) GTEST_SKIP() << "kamailio with the presence modules is not installed";
    const std::string proxy = proxyAddress_.Text(), watcher = watcherAddress_.Text();
    const int proxyPort = proxyPort_.Number(), watcherPort = watcherPort_.Number();
    ASSERT_TRUE(server_.Start(proxy, proxyPort, digest, {{"alice@example.org", kPassword}})) << server_.error();
    const std::vector<std::pair<std::string, std::string>> settings = Settings();
    StartTask(settings);
    ASSERT_TRUE(Await([this] { return host_.Triggers() > 0; }, 20)) << "registered\n" << server_.Log();

    uint32_t first = 0;
    ASSERT_EQ(0, Publish(false, &first));
    ASSERT_TRUE(Await([this] { return host_.Answers() >= 1; }, 15)) << server_.Log();
    {
      std::lock_guard<std::mutex> lock(host_.mu);
      EXPECT_EQ(std::make_pair(first, 200u), host_.answers[0]) << server_.Log();
    }
    EXPECT_EQ(1, server_.CountInLog("SIP-If-Match [<null>]")) << "an initial PUBLISH\n" << server_.Log();

    // A watcher fetches the presentity from the server.
    {
      Sipp fetch;
      ASSERT_TRUE(fetch.Start("uac_presence_fetch.xml", watcher, watcherPort,
                              proxy + ":" + std::to_string(proxyPort), "u1", {"-s", "alice"}));
      EXPECT_EQ(0, fetch.Wait()) << fetch.Errors() << server_.Log();
    }

    // A change modifies the publication; the same set again is not sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the source throttle
    uint32_t second = 0;
    ASSERT_EQ(0, Publish(true, &second));
    ASSERT_TRUE(Await([this] { return host_.Answers() >= 2; }, 15)) << server_.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(KRCS_CAPABILITIES_UNCHANGED, Publish(true));
    {
      std::lock_guard<std::mutex> lock(host_.mu);
      ASSERT_EQ(3u, host_.answers.size());
      EXPECT_EQ(std::make_pair(second, 200u), host_.answers[1]);
      EXPECT_EQ(999u, host_.answers[2].second);
      EXPECT_EQ(14u, host_.statuses.back());
    }
    EXPECT_EQ(1, server_.CountInLog("SIP-If-Match [a.")) << "the change matched the SIP-ETag\n" << server_.Log();

    // A restart on the same state folder modifies with the persisted SIP-ETag.
    StopTask();
    StartTask(settings);
    ASSERT_TRUE(Await([this] { return host_.Triggers() > 0; }, 20)) << server_.Log();
    uint32_t third = 0;
    ASSERT_EQ(0, Publish(false, &third));
    ASSERT_TRUE(Await([this] { return host_.Answers() >= 1; }, 15)) << server_.Log();
    {
      std::lock_guard<std::mutex> lock(host_.mu);
      EXPECT_EQ(std::make_pair(third, 200u), host_.answers[0]) << server_.Log();
    }
    EXPECT_EQ(2, server_.CountInLog("SIP-If-Match [a.")) << "the persisted SIP-ETag\n" << server_.Log();
  }

  // Each end on an address of its own, so every port there is the test's.
  testnet::ReservedAddress libAddress_, proxyAddress_, watcherAddress_;
  testnet::ReservedPort proxyPort_{proxyAddress_.Text()}, watcherPort_{watcherAddress_.Text()};
  PresenceServer server_;
};

// A server restarted with empty tables no longer knows the publication: a
// modifying PUBLISH with the old SIP-ETag and the next refresh each get a
// real 412; the first is republished by the library at once, the second by
// the host, asked for a full publication. Both end in an initial PUBLISH
// answered 200, and a watcher finds the presentity again.
class PresencePublishFailure : public PresencePublish {};

TEST_F(PresencePublishFailure, KamailioRestartedEmptyAnswers412AndThePublicationIsMadeAgain) {
  if (!PresenceServer::Available()) GTEST_SKIP() << "kamailio with the presence modules is not installed";
  const std::string proxy = proxyAddress_.Text();
  const int proxyPort = proxyPort_.Number();
  ASSERT_TRUE(server_.Start(proxy, proxyPort, false, {{"alice@example.org", kPassword}})) << server_.error();
  StartTask(Settings({{"presence.publish_timer", "20"}}));
  ASSERT_TRUE(Await([this] { return host_.Triggers() > 0; }, 20)) << "registered\n" << server_.Log();
  auto answers = [this] {
    std::lock_guard<std::mutex> lock(host_.mu);
    return host_.answers;
  };
  uint32_t first = 0;
  ASSERT_EQ(0, Publish(false, &first));
  ASSERT_TRUE(Await([this] { return host_.Answers() >= 1; }, 15)) << server_.Log();
  ASSERT_EQ(std::make_pair(first, 200u), answers()[0]) << server_.Log();
  const int initialBefore = server_.CountInLog("SIP-If-Match [<null>]");

  // (a) A change after the restart: 412, then the library's own initial PUBLISH.
  ASSERT_TRUE(server_.RestartEmpty()) << server_.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the source throttle
  uint32_t second = 0;
  ASSERT_EQ(0, Publish(true, &second));
  ASSERT_TRUE(Await([this] { return host_.Answers() >= 2; }, 20)) << server_.Log();
  EXPECT_EQ(std::make_pair(second, 200u), answers()[1]) << "only the final outcome\n" << server_.Log();
  EXPECT_EQ(1, server_.CountInLog("SIP-If-Match [a.")) << "the modification with the old SIP-ETag\n" << server_.Log();
  EXPECT_EQ(initialBefore + 1, server_.CountInLog("SIP-If-Match [<null>]")) << server_.Log();

  // (b) The refresh 10 s after that 200 meets a server restarted again; the
  // host is asked for a full publication before the 20 s expiry.
  size_t triggers = host_.Triggers();
  const auto granted = std::chrono::steady_clock::now();
  ASSERT_TRUE(server_.RestartEmpty()) << server_.error();
  ASSERT_TRUE(Await([&] { return host_.Triggers() > triggers; }, 16)) << server_.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - granted, std::chrono::seconds(16)) << "not the expiry";
  {
    std::lock_guard<std::mutex> lock(host_.mu);
    EXPECT_EQ(static_cast<uint32_t>(KRCS_PRES_PUBLISH_TRIGGER_ETAG_EXPIRED), host_.triggers.back());
  }
  EXPECT_EQ(2, server_.CountInLog("SIP-If-Match [a.")) << "the refresh with the old SIP-ETag\n" << server_.Log();
  EXPECT_EQ(2u, answers().size()) << "a refresh is not the host's request";
  uint32_t third = 0;
  ASSERT_EQ(0, Publish(true, &third));
  ASSERT_TRUE(Await([this] { return host_.Answers() >= 3; }, 15)) << server_.Log();
  EXPECT_EQ(std::make_pair(third, 200u), answers()[2]) << server_.Log();
  EXPECT_EQ(initialBefore + 2, server_.CountInLog("SIP-If-Match [<null>]")) << "a full publication\n"
                                                                            << server_.Log();
  Sipp fetch;
  ASSERT_TRUE(fetch.Start("uac_presence_fetch.xml", watcherAddress_.Text(), watcherPort_.Number(),
                          proxy + ":" + std::to_string(proxyPort), "u1", {"-s", "alice"}));
  EXPECT_EQ(0, fetch.Wait()) << fetch.Errors() << server_.Log();
}

TEST_F(PresencePublish, KamailioWithoutChallenge) { Run(false); }

TEST_F(PresencePublish, KamailioWithDigest) { Run(true); }

}  // namespace
