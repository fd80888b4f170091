// The publication through a real Kamailio presence server reached as the
// outbound proxy: (a) one that saves REGISTER without a challenge, (b) one
// that challenges REGISTER and PUBLISH. The library registers, publishes,
// a sipp watcher fetches the presentity, a change goes with SIP-If-Match,
// an unchanged set is not sent (999 and status 14), and a restart on the
// same state folder modifies the publication with the persisted SIP-ETag.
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
  void Run(bool digest) {
    if (!PresenceServer::Available()) GTEST_SKIP() << "kamailio with the presence modules is not installed";
    const std::string lib = libAddress_.Text(), proxy = proxyAddress_.Text(), watcher = watcherAddress_.Text();
    const int proxyPort = proxyPort_.Number(), watcherPort = watcherPort_.Number();
    ASSERT_TRUE(server_.Start(proxy, proxyPort, digest, {{"alice@example.org", kPassword}})) << server_.error();
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"net.local_address", lib},
        {"sip.local_port", "0"},
        {"sip.registrar", "sip:example.org"},
        {"sip.outbound_proxy", "sip:" + proxy + ":" + std::to_string(proxyPort)},
        {"identity.public_user_id", "sip:alice@example.org"},
        {"identity.private_user_id", "alice@example.org"},
        {"identity.home_domain", "example.org"},
        {"identity.password", kPassword},
        {"nv.ims_operation_mode", "0"},
        {"presence.volte_provisioned", "1"},
        {"presence.throttle", "1"}};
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

TEST_F(PresencePublish, KamailioWithoutChallenge) { Run(false); }

TEST_F(PresencePublish, KamailioWithDigest) { Run(true); }

}  // namespace
