// Queries through a real Kamailio presence server reached as the outbound
// proxy: the library publishes, then subscribes to its own presentity for
// one contact (the server's 200 and NOTIFY come back, the NOTIFY is
// answered and its services reach the host as feature tags), or to a list
// at its own URI that the server's resource-list module serves from its
// rls-services document (the module ignores the request's body).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "kamailio_presence_server.h"
#include "presence_task.h"
#include "reserve.h"

namespace {

using vanrichtest::PresenceServer;

// Handed to both the server's user list and the library's settings, so the two stay equal.
constexpr const char* kPassword = "k4m-Subscribe-3";

// Brings the library to the state both queries need: registered and with its own presentity
// published. Each test starts server_ first, because StartAlice registers through it.
class PresenceSubscribe : public vanrichtest::PresenceTaskTest {
 protected:
  void StartAlice() {
    const std::string lib = libAddress_.Text(), proxy = proxyAddress_.Text();
    const int proxyPort = proxyPort_.Number();
    StartTask({{"net.local_address", lib},
               {"sip.local_port", "0"},
               {"sip.registrar", "sip:example.org"},
               {"sip.outbound_proxy", "sip:" + proxy + ":" + std::to_string(proxyPort)},
               {"identity.public_user_id", "sip:alice@example.org"},
               {"identity.private_user_id", "alice@example.org"},
               {"identity.home_domain", "example.org"},
               {"identity.password", kPassword},
               {"nv.ims_operation_mode", "0"},
               {"presence.volte_provisioned", "1"},
               {"presence.subscribe", "1"},
               {"presence.throttle", "1"}});
    // The host's first trigger is the sign that registration is done; publishing waits for it.
    ASSERT_TRUE(Await([this] { return host_.Triggers() > 0; }, 20)) << "registered\n" << server_.Log();
    // The argument true publishes the changed capability set, which includes file transfer; the
    // contact query looks for that tag later.
    ASSERT_EQ(0, Publish(true));
    // This fills answers[0], which is why the tests wait for two answers and read the query's own
    // from answers[1].
    ASSERT_TRUE(Await([this] { return host_.Answers() >= 1; }, 15)) << server_.Log();
  }

  testnet::ReservedAddress libAddress_, proxyAddress_;
  // Initialized from proxyAddress_, so it has to stay declared after it.
  testnet::ReservedPort proxyPort_{proxyAddress_.Text()};
  PresenceServer server_;
};

TEST_F(PresenceSubscribe, KamailioAnswersAContactQuery) {
  if (!PresenceServer::Available()) GTEST_SKIP() << "kamailio with the presence modules is not installed";
  ASSERT_TRUE(server_.Start(proxyAddress_.Text(), proxyPort_.Number(), false, {{"alice@example.org", kPassword}}))
      << server_.error();
  StartAlice();
  // A failed ASSERT inside StartAlice only leaves that helper, so the test has to stop itself.
  if (HasFatalFailure()) return;

  char uri[] = "sip:alice@example.org";
  ASSERT_EQ(0, KPresService_GetContactCap(handle_, uri, nullptr));
  ASSERT_TRUE(Await([this] { return host_.Answers() >= 2; }, 15)) << server_.Log();
  // The answer to the SUBSCRIBE and the contact from the NOTIFY are separate events, each with its
  // own wait.
  ASSERT_TRUE(Await([this] { return host_.Contacts() >= 1; }, 15)) << server_.Log();
  // Held to the end of the test, as the checks below read the host's vectors directly.
  std::lock_guard<std::mutex> lock(host_.mu);
  EXPECT_EQ(0u, host_.statuses.back()) << "the query was accepted";
  // Any 2xx passes here, whereas the list query below insists on 200.
  EXPECT_TRUE(host_.answers[1].second >= 200 && host_.answers[1].second < 300) << host_.answers[1].second;
  EXPECT_EQ("sip:alice@example.org", host_.contacts[0].first);
  const std::vector<std::string>& tags = host_.contacts[0].second;
  // Tags are compared whole, so the quotes and the percent-encoded colons (%3A) must match too.
  auto has = [&](const std::string& t) { return std::find(tags.begin(), tags.end(), t) != tags.end(); };
  EXPECT_TRUE(has("+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"")) << server_.Log();
  EXPECT_TRUE(has("+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft\"")) << server_.Log();
}

TEST_F(PresenceSubscribe, KamailioServesAListAtTheOwnUri) {
  // The list test also needs the rls.so module, so an installation with only the presence modules
  // skips it.
  if (!PresenceServer::Available() ||
      !std::filesystem::exists(std::string(VANSTACK_KAMAILIO_MODULES) + "/rls.so"))
    GTEST_SKIP() << "kamailio with the presence and resource-list modules is not installed";
  // The service URI equals alice's own, which is what makes a subscription to her URI a list
  // subscription. Bob is an entry although nothing publishes for him in this test.
  PresenceServer::ListServer lists{
      "alice",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rls-services xmlns=\"urn:ietf:params:xml:ns:rls-services\" "
      "xmlns:rl=\"urn:ietf:params:xml:ns:resource-lists\"><service uri=\"sip:alice@example.org\"><list>"
      "<rl:entry uri=\"sip:alice@example.org\"/><rl:entry uri=\"sip:bob@example.org\"/></list><packages>"
      "<package>presence</package></packages></service></rls-services>"};
  ASSERT_TRUE(server_.Start(proxyAddress_.Text(), proxyPort_.Number(), false, {{"alice@example.org", kPassword}},
                            &lists))
      << server_.error();
  StartAlice();
  if (HasFatalFailure()) return;
  // Writable arrays, because string literals do not convert to the char* elements of contacts.
  char alice[] = "sip:alice@example.org", bob[] = "sip:bob@example.org";
  char* contacts[] = {alice, bob};
  // The 2 is the length of contacts and must change with it.
  ASSERT_EQ(0, KPresService_GetContactListCap(handle_, contacts, 2, nullptr));
  ASSERT_TRUE(Await([this] { return host_.Answers() >= 2; }, 15)) << server_.Log();
  ASSERT_TRUE(Await([this] { return host_.Lists() >= 1; }, 15)) << server_.Log();
  std::lock_guard<std::mutex> lock(host_.mu);
  EXPECT_EQ(200u, host_.answers[1].second) << server_.Log();
  // The list is reported under the URI subscribed to, and its members follow in second.
  EXPECT_EQ("sip:alice@example.org", host_.lists[0].first) << server_.Log();
  // A sorted copy makes the comparison independent of the order in which the members were
  // reported, while a missing, extra or repeated URI still fails it.
  std::vector<std::string> uris = host_.lists[0].second;
  std::sort(uris.begin(), uris.end());
  EXPECT_EQ((std::vector<std::string>{"sip:alice@example.org", "sip:bob@example.org"}), uris) << server_.Log();
}

}  // namespace
