// A group chat grown from a one-to-one chat between two host programs in
// direct mode: alice adds carol, the group INVITE goes to the conference
// factory the provisioning document names, sipp plays the focus (it
// answers, takes the conference subscription and its refresh, notifies
// the participants and ends the chat), and a plain MSRP end stands for the
// focus's media. Every host stops with nothing left in the tracker.
#include <gtest/gtest.h>

#include <string>

#include "HostProgram.h"
#include "autoconf_peer.h"
#include "msrp_peer.h"
#include "reserve.h"
#include "session_hosts.h"
#include "sipp_process.h"

namespace {

using e2e::Find;
using e2e::HostProgram;
using e2e::QuitClean;
using e2e::SessionHost;
using e2e::TempDir;
using e2e::WaitEvent;
using nlohmann::json;

constexpr int kStartMs = e2e::kSessionStartMs;

json WaitChat(HostProgram& p, const std::string& name, int id) {
  return Find(p, [&](const json& j) { return j.value("event", "") == name && j.value("id", -1) == id; });
}

json WaitParticipant(HostProgram& p, int id, const std::string& uri, const std::string& state) {
  return Find(p, [&](const json& j) {
    return j.value("event", "") == "chat_participant" && j.value("id", -1) == id && j.value("uri", "") == uri &&
           j.value("state", "") == state;
  });
}

TEST(HostProgramE2e, GroupChatGrownFromAOneToOneChatFollowsTheFocus) {
  TempDir dir;
  testnet::ReservedAddress focusAddress;
  testnet::ReservedPort focusPort(focusAddress.Text());
  msrptest::MsrpPeer media;
  ASSERT_TRUE(media.Listen(focusAddress.Text(), 0, "focus1"));
  const std::string factory = "sip:factory@" + focusPort.HostPort() + ";transport=tcp";
  AutoconfPeer provisioning;
  ASSERT_TRUE(provisioning.ok());
  // The dispositions create its configuration service, which takes the document.
  SessionHost alice(dir, "alice", "\"im\"", "dispositions = [\"request-delivery\"]\n" + provisioning.SettingsToml());
  SessionHost bob(dir, "bob", "\"im\"", "auto_accept = [\"chat\"]\n");
  ASSERT_TRUE(provisioning.ServeDocument(AutoconfPeer::Document(4, AutoconfPeer::Im({{"conf-fcty-uri", factory}})),
                                         kStartMs))
      << "alice never subscribed";
  ASSERT_EQ("config_success", WaitEvent(alice.program, "config_success").value("event", ""));
  for (SessionHost* h : {&alice, &bob})
    ASSERT_EQ("chat_available", WaitEvent(h->program, "chat_available", kStartMs).value("event", ""));
  // The one-to-one chat.
  alice.program.Send("chat open " + bob.Uri("bob"));
  const int one = WaitEvent(alice.program, "chat_opening").value("id", 0);
  ASSERT_GT(one, 0);
  const int bobsOne = WaitEvent(bob.program, "chat_incoming").value("id", 0);
  ASSERT_EQ("chat_established", WaitChat(alice.program, "chat_established", one).value("event", ""));
  ASSERT_EQ("chat_established", WaitChat(bob.program, "chat_established", bobsOne).value("event", ""));
  // The focus: the group INVITE, then the conference subscription.
  const std::string carol = "sip:carol@" + focusAddress.Text();
  vanrichtest::Sipp focus;
  ASSERT_TRUE(focus.Start("group_uas_focus.xml", focusAddress.Text(), focusPort.Number(), "", "t1",
                          {"-m", "2", "-key", "msrp_port", std::to_string(media.Port()), "-key", "user1",
                           bob.Uri("bob"), "-key", "user2", carol}));
  ASSERT_TRUE(focus.WaitBound(focusAddress.Text(), focusPort.Number(), true)) << focus.Errors();
  // The one-to-one peer stays in the list: its chat is replaced.
  alice.program.Send("chat add " + std::to_string(one) + " " + bob.Uri("bob") + " " + carol);
  json created = Find(alice.program, [&](const json& j) {
    return j.value("event", "") == "chat_created" && j.value("from_id", -1) == one;
  });
  const int group = created.value("id", 0);
  ASSERT_GT(group, 0) << created.dump();
  EXPECT_EQ(0, created.value("status", -1));
  json add = Find(alice.program, [&](const json& j) {
    return j.value("event", "") == "chat_request" && j.value("request", "") == "add" && j.value("id", -1) == one;
  });
  EXPECT_EQ(0, add.value("status", -1)) << add.dump();
  ASSERT_EQ("chat_established", WaitChat(alice.program, "chat_established", group).value("event", ""))
      << focus.Errors();
  json replaced = WaitEvent(alice.program, "chat_replaced");
  EXPECT_EQ(one, replaced.value("old_id", -1)) << replaced.dump();
  EXPECT_EQ(group, replaced.value("id", -1)) << replaced.dump();
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", bobsOne).value("event", "")) << "bob's chat ends";
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", one).value("event", ""));
  // The focus's participants.
  EXPECT_FALSE(WaitParticipant(alice.program, group, bob.Uri("bob"), "connected").empty()) << focus.Errors();
  EXPECT_FALSE(WaitParticipant(alice.program, group, carol, "connected").empty());
  EXPECT_FALSE(WaitParticipant(alice.program, group, carol, "disconnected").empty());
  // A group text reaches the focus's media end.
  ASSERT_TRUE(media.WaitConnected(10000));
  alice.program.Send("chat send " + std::to_string(group) + " hello group");
  auto texts = [&] {
    for (const msrptest::MsrpSend& s : media.Sends())
      if (s.body.find("hello group") != std::string::npos) return true;
    return false;
  };
  // An empty SEND may come first.
  for (size_t n = 1; n <= 3 && !texts(); ++n) media.WaitSends(n, 5000);
  EXPECT_TRUE(texts()) << media.Sends().size() << " SENDs";
  // The focus ends the chat; alice's end un-subscribes, which sipp checks.
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", group).value("event", ""));
  EXPECT_EQ(0, focus.Wait()) << focus.Errors();
  QuitClean(alice);
  QuitClean(bob);
}

// The network offers a group chat: sipp sends the INVITE with its
// recipient list and the focus's Contact on a second sipp, which takes the
// conference subscription of the answering side and notifies; the first
// sipp ends the chat and the second takes the un-SUBSCRIBE.
TEST(HostProgramE2e, GroupChatOfferedByTheNetworkSubscribesToTheFocus) {
  TempDir dir;
  testnet::ReservedAddress focusAddress;
  testnet::ReservedPort invitePort(focusAddress.Text());
  testnet::ReservedPort conferencePort(focusAddress.Text());
  msrptest::MsrpPeer media;
  ASSERT_TRUE(media.Listen(focusAddress.Text(), 0, "focus1"));
  SessionHost alice(dir, "alice", "\"im\"", "auto_accept = [\"chat\"]\n");
  ASSERT_EQ("chat_available", WaitEvent(alice.program, "chat_available", kStartMs).value("event", ""));
  const std::string bob = "sip:bob@" + focusAddress.Text(), carol = "sip:carol@" + focusAddress.Text();
  vanrichtest::Sipp conference;
  ASSERT_TRUE(conference.Start("group_uas_conference.xml", focusAddress.Text(), conferencePort.Number(), "", "t1",
                               {"-key", "user1", bob, "-key", "user2", carol}));
  ASSERT_TRUE(conference.WaitBound(focusAddress.Text(), conferencePort.Number(), true)) << conference.Errors();
  vanrichtest::Sipp network;
  ASSERT_TRUE(network.Start("group_uac_invite.xml", focusAddress.Text(), invitePort.Number(), alice.sip.HostPort(), "t1",
                            {"-key", "msrp_port", std::to_string(media.Port()), "-key", "focus_port",
                             std::to_string(conferencePort.Number())}));
  json incoming = WaitEvent(alice.program, "chat_incoming");
  const int id = incoming.value("id", 0);
  ASSERT_GT(id, 0) << incoming.dump() << network.Errors();
  ASSERT_EQ("chat_established", WaitChat(alice.program, "chat_established", id).value("event", "")) << network.Errors();
  EXPECT_FALSE(WaitParticipant(alice.program, id, bob, "connected").empty()) << conference.Errors();
  EXPECT_FALSE(WaitParticipant(alice.program, id, carol, "connected").empty());
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", id).value("event", ""));
  EXPECT_EQ(0, network.Wait()) << network.Errors();
  EXPECT_EQ(0, conference.Wait()) << conference.Errors();
  QuitClean(alice);
}

}  // namespace
