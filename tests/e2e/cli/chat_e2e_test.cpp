// Chats between two host programs in direct mode on loopback: opened,
// accepted, established and closed on both sides; rejected; cancelled
// before the answer; accepted at once by auto_accept. Every host stops with
// nothing left in the allocation tracker.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "HostProgram.h"
#include "autoconf_peer.h"
#include "reserve.h"
#include "sip_kamailio.h"

namespace {

using e2e::HostProgram;
using e2e::TempDir;
using nlohmann::json;
using testnet::ReservedAddress;
using testnet::ReservedPort;

constexpr int kStartMs = 15000;
constexpr int kEventMs = 20000;

// A chat host: direct mode on its own address, or registered with the
// registrar at registrar (then its identity is name@rcs.example).
std::string ChatSettings(const std::string& name, const ReservedPort& sip, const ReservedPort& msrp,
                         const std::string& extraHost, const ReservedPort* registrar) {
  const std::string& address = sip.Address();
  const std::string domain = registrar ? std::string("rcs.example") : address;
  std::string t = "[identity]\n"
                  "public_user_id = \"sip:" + name + "@" + domain + "\"\n"
                  "private_user_id = \"" + name + "@" + domain + "\"\n"
                  "home_domain = \"" + domain + "\"\n";
  if (registrar) t += "password = \"Sekr3t-e2e\"\n";
  t += "[net]\nlocal_address = \"" + address + "\"\n"
       "[sip]\nlocal_port = " + std::to_string(sip.Number()) + "\n";
  if (registrar) t += "registrar = \"sip:" + registrar->HostPort() + "\"\n";
  t += "[msrp]\nport_min = " + std::to_string(msrp.Number()) +
       "\nport_max = " + std::to_string(msrp.Number() + msrp.Count() - 1) + "\n"
       "[memlog]\nreport_at_stop = 1\n"
       "[host]\nname = \"" + name + "\"\ncapabilities = [\"im\"]\nrequest_timeout_ms = 20000\n"
       "start_timeout_ms = 15000\n" + extraHost;
  return t;
}

struct ChatHost {
  ChatHost(const TempDir& dir, const std::string& name, const std::string& extraHost = "",
           const ReservedPort* registrar = nullptr)
      : log(dir.Path() + "/" + name + ".log"),
        settings(dir.Write(name + ".toml", ChatSettings(name, sip, msrp, extraHost, registrar))),
        program(settings, {}, log),
        registered(registrar != nullptr) {}
  // The URI others reach this host's user at.
  std::string Uri(const std::string& user) const {
    return registered ? "sip:" + user + "@rcs.example" : "sip:" + user + "@" + sip.HostPort();
  }
  // The identity this host's user is known by (its From).
  std::string Identity(const std::string& user) const {
    return registered ? "sip:" + user + "@rcs.example" : "sip:" + user + "@" + sip.Address();
  }
  ReservedAddress address;
  ReservedPort sip{address.Text()};
  ReservedPort msrp{address.Text(), 20};
  std::string log;
  std::string settings;
  HostProgram program;
  bool registered;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An event already printed, or the next one, that matches: the order of
// events from different callbacks is not fixed, and waiting skips others.
json Find(HostProgram& p, const std::function<bool(const json&)>& match, int ms = kEventMs) {
  for (const json& j : p.Seen())
    if (match(j)) return j;
  return p.WaitFor(match, ms);
}

json WaitChat(HostProgram& p, const std::string& name, int id, int ms = kEventMs) {
  return Find(p, [&](const json& j) { return j.value("event", "") == name && j.value("id", -1) == id; }, ms);
}

json WaitEvent(HostProgram& p, const std::string& name, int ms = kEventMs) {
  return Find(p, [&](const json& j) { return j.value("event", "") == name; }, ms);
}

json WaitRequest(HostProgram& p, const std::string& request, int id) {
  return Find(p, [&](const json& j) {
    return j.value("event", "") == "chat_request" && j.value("id", -1) == id && j.value("request", "") == request;
  });
}


void QuitClean(ChatHost& h) {
  h.program.Send("quit");
  EXPECT_EQ(255, h.program.WaitExit(10000)) << "the library's stop ends the host with 255";
  std::string log = ReadFile(h.log);
  EXPECT_NE(std::string::npos, log.find(": 0 outstanding")) << log;
  EXPECT_EQ(std::string::npos, log.find("tymemlog outstanding")) << log;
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
