// Chats between two host programs in direct mode on loopback: opened,
// accepted, established and closed on both sides; rejected; cancelled
// before the answer; accepted at once by auto_accept. Every host stops with
// nothing left in the allocation tracker.
#include <gtest/gtest.h>

#include <string>

#include "HostProgram.h"
#include "autoconf_peer.h"
#include "reserve.h"
#include "session_hosts.h"
#include "sip_kamailio.h"

namespace {

using e2e::Find;
using e2e::HostProgram;
using e2e::QuitClean;
using e2e::SessionHost;
using e2e::TempDir;
using e2e::WaitEvent;
using nlohmann::json;
using testnet::ReservedAddress;
using testnet::ReservedPort;

constexpr int kStartMs = e2e::kSessionStartMs;
constexpr int kEventMs = e2e::kSessionEventMs;

// A chat host: direct mode on its own address, or registered.
struct ChatHost : SessionHost {
  ChatHost(const TempDir& dir, const std::string& name, const std::string& extraHost = "",
           const ReservedPort* registrar = nullptr)
      : SessionHost(dir, name, "\"im\"", extraHost, registrar) {}
};

json WaitChat(HostProgram& p, const std::string& name, int id, int ms = kEventMs) {
  return Find(p, [&](const json& j) { return j.value("event", "") == name && j.value("id", -1) == id; }, ms);
}

json WaitRequest(HostProgram& p, const std::string& request, int id) {
  return Find(p, [&](const json& j) {
    return j.value("event", "") == "chat_request" && j.value("id", -1) == id && j.value("request", "") == request;
  });
}


// Both ready; alice opens a chat with bob: alice's number and bob's.
void Open(ChatHost& alice, ChatHost& bob, int* aliceId, int* bobId) {
  for (ChatHost* h : {&alice, &bob}) {
    ASSERT_EQ("ready", WaitEvent(h->program, "ready", kStartMs).value("event", ""));
    ASSERT_EQ("chat_available", WaitEvent(h->program, "chat_available", kStartMs).value("event", ""));
  }
  alice.program.Send("chat open " + bob.Uri("bob"));
  json opening = WaitEvent(alice.program, "chat_opening");
  *aliceId = opening.value("id", 0);
  ASSERT_GT(*aliceId, 0) << opening.dump();
  json created = WaitChat(alice.program, "chat_created", *aliceId);
  ASSERT_EQ(0, created.value("status", -1)) << created.dump();
  json incoming = WaitEvent(bob.program, "chat_incoming");
  *bobId = incoming.value("id", 0);
  ASSERT_GT(*bobId, 0) << incoming.dump();
  EXPECT_EQ(alice.Identity("alice"), incoming.value("uri", "")) << incoming.dump();
}

TEST(HostProgramE2e, ChatIsOpenedAcceptedEstablishedAndClosedOnBothSides) {
  TempDir dir;
  ChatHost alice(dir, "alice");
  ChatHost bob(dir, "bob");
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Open(alice, bob, &a, &b));
  bob.program.Send("chat info " + std::to_string(b));
  json info = WaitChat(bob.program, "chat_info", b);
  EXPECT_EQ("pending", info.value("state", "")) << info.dump();
  EXPECT_FALSE(info.value("outgoing", true));
  bob.program.Send("chat accept " + std::to_string(b));
  EXPECT_EQ(0, WaitRequest(bob.program, "accept", b).value("status", -1));
  EXPECT_EQ("chat_established", WaitChat(bob.program, "chat_established", b).value("event", ""));
  EXPECT_EQ("chat_established", WaitChat(alice.program, "chat_established", a).value("event", ""));
  alice.program.Send("chat list");
  json list = WaitEvent(alice.program, "chat_list");
  EXPECT_EQ(std::vector<int>{a}, list.value("ids", std::vector<int>{})) << list.dump();
  alice.program.Send("chat close " + std::to_string(a));
  EXPECT_EQ(0, WaitRequest(alice.program, "close", a).value("status", -1));
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", ""));
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", b).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

TEST(HostProgramE2e, ChatRejectedByTheCalleeEndsOnBothSides) {
  TempDir dir;
  ChatHost alice(dir, "alice");
  ChatHost bob(dir, "bob");
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Open(alice, bob, &a, &b));
  bob.program.Send("chat reject " + std::to_string(b));
  EXPECT_EQ(0, WaitRequest(bob.program, "reject", b).value("status", -1));
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", b).value("event", ""));
  json error = WaitChat(alice.program, "chat_error", a);
  EXPECT_EQ(8, error.value("code", 0)) << error.dump();
  EXPECT_EQ(0u, error.value("text", "").find("486")) << error.dump();
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

TEST(HostProgramE2e, ChatCancelledBeforeTheAnswerIsReportedToTheCallee) {
  TempDir dir;
  ChatHost alice(dir, "alice");
  ChatHost bob(dir, "bob");
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Open(alice, bob, &a, &b));
  alice.program.Send("chat cancel " + std::to_string(a));
  EXPECT_EQ(0, WaitRequest(alice.program, "cancel", a).value("status", -1));
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", ""));
  EXPECT_EQ("chat_cancelled", WaitChat(bob.program, "chat_cancelled", b).value("event", ""));
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", b).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

TEST(HostProgramE2e, ChatAcceptedAtOnceWithAutoAccept) {
  TempDir dir;
  ChatHost alice(dir, "alice");
  ChatHost bob(dir, "bob", "auto_accept = [\"chat\"]\n");
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Open(alice, bob, &a, &b));
  EXPECT_EQ(0, WaitRequest(bob.program, "accept", b).value("status", -1));
  EXPECT_EQ("chat_established", WaitChat(alice.program, "chat_established", a).value("event", ""));
  EXPECT_EQ("chat_established", WaitChat(bob.program, "chat_established", b).value("event", ""));
  // Commands naming chats that do not exist, or refused arguments, block nothing.
  alice.program.Send("chat accept 99");
  json e = WaitEvent(alice.program, "error");
  EXPECT_EQ("chat", e.value("family", "")) << e.dump();
  alice.program.Send("chat open sip:bo?b@" + bob.sip.HostPort());
  json refused = Find(alice.program, [](const json& j) {
    return j.value("event", "") == "chat_created" && j.value("status", 0) == 1;
  });
  EXPECT_EQ(1, refused.value("status", -1)) << refused.dump();
  alice.program.Send("chat close " + std::to_string(a));
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", b).value("event", ""));
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

// Both hosts registered with Kamailio (digest, GRUU, Service-Route): the
// INVITE goes through the proxy to bob's binding, and the in-dialog ACK and
// BYE, addressed to the other side's GRUU, through the proxy that
// record-routed the dialog.
TEST(HostProgramE2e, ChatIsEstablishedAndClosedOnBothSidesThroughKamailio) {
  if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio is not installed";
  TempDir dir;
  ReservedAddress proxyAddress;
  ReservedPort proxy(proxyAddress.Text());
  siptest::KamailioConfig cfg;
  cfg.template_path = siptest::Kamailio::RegistrarTemplate();
  cfg.values = {{"REALM", "rcs.example"}, {"MAX_EXPIRES", "3600"}};
  cfg.users = {{"alice@rcs.example", "Sekr3t-e2e"}, {"bob@rcs.example", "Sekr3t-e2e"}};
  siptest::Kamailio registrar;
  ASSERT_TRUE(registrar.Start(proxyAddress.Text(), proxy.Number(), cfg)) << registrar.error();
  ChatHost alice(dir, "alice", "", &proxy);
  ChatHost bob(dir, "bob", "", &proxy);
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Open(alice, bob, &a, &b)) << registrar.Log();
  bob.program.Send("chat accept " + std::to_string(b));
  EXPECT_EQ(0, WaitRequest(bob.program, "accept", b).value("status", -1));
  EXPECT_EQ("chat_established", WaitChat(alice.program, "chat_established", a).value("event", ""))
      << registrar.Log();
  EXPECT_EQ("chat_established", WaitChat(bob.program, "chat_established", b).value("event", ""))
      << registrar.Log();
  alice.program.Send("chat close " + std::to_string(a));
  EXPECT_EQ(0, WaitRequest(alice.program, "close", a).value("status", -1));
  EXPECT_EQ("chat_closed", WaitChat(alice.program, "chat_closed", a).value("event", "")) << registrar.Log();
  EXPECT_EQ("chat_closed", WaitChat(bob.program, "chat_closed", b).value("event", "")) << registrar.Log();
  EXPECT_EQ(1, registrar.CountInLog("relay INVITE from sip:alice@rcs.example")) << registrar.Log();
  // The ACK and the BYE were addressed to bob's GRUU and resolved there.
  EXPECT_EQ(1, registrar.CountInLog("gruu ACK from sip:alice@rcs.example to sip:bob@")) << registrar.Log();
  EXPECT_EQ(1, registrar.CountInLog("gruu BYE from sip:alice@rcs.example to sip:bob@")) << registrar.Log();
  QuitClean(alice);
  QuitClean(bob);
}

}  // namespace

// Provisioning values reach a host through the autoconfiguration port: once
// the document with firstMessageInvite 1 is taken, a chat opened without a
// first text is refused by the configuration (code 7).
TEST(HostProgramE2e, ProvisionedImValuesReachTheChatService) {
  TempDir dir;
  AutoconfPeer peer;
  ASSERT_TRUE(peer.ok());
  ChatHost alice(dir, "alice", "dispositions = [\"request-delivery\"]\n" + peer.SettingsToml());
  ASSERT_EQ("ready", WaitEvent(alice.program, "ready", kStartMs).value("event", ""));
  ASSERT_EQ(0, WaitEvent(alice.program, "config_service", kStartMs).value("status", -1));
  ASSERT_TRUE(peer.ServeDocument(AutoconfPeer::Document(5, AutoconfPeer::Im({{"firstMessageInvite", "1"}})),
                                 kStartMs))
      << "the host never subscribed";
  ASSERT_EQ("config_success", WaitEvent(alice.program, "config_success").value("event", ""));
  ASSERT_EQ("chat_available", WaitEvent(alice.program, "chat_available", kStartMs).value("event", ""));
  alice.program.Send("chat open " + alice.Uri("bob"));
  const int id = WaitEvent(alice.program, "chat_opening").value("id", 0);
  ASSERT_GT(id, 0);
  json error = WaitChat(alice.program, "chat_error", id);
  EXPECT_EQ(7, error.value("code", -1)) << error.dump();
  QuitClean(alice);
}
