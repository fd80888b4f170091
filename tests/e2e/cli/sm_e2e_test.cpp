// Standalone messages between two host programs, direct and through
// Kamailio: alice sends with a delivery notification asked for, bob prints
// the text and sends it back, alice hears sm_sent and "delivered" for the
// same message id; bob's `sm display` gives alice "displayed" and bob the
// status of request 13. Every host stops with nothing left in the tracker.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "HostProgram.h"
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
const char kPassword[] = "Sekr3t-sm";

// A messaging host: direct mode on its own address, or registered with the
// registrar (then its identity is name@rcs.example).
std::string SmSettings(const std::string& name, const ReservedPort& sip, const std::string& dispositions,
                       const ReservedPort* registrar) {
  const std::string& address = sip.Address();
  const std::string domain = registrar ? std::string("rcs.example") : address;
  // Direct, the notifications go back to the sender's From: it names the
  // port the sender listens on.
  const std::string reach = registrar ? domain : sip.HostPort();
  std::string t = "[identity]\n"
                  "public_user_id = \"sip:" + name + "@" + reach + "\"\n"
                  "private_user_id = \"" + name + "@" + domain + "\"\n"
                  "home_domain = \"" + domain + "\"\n";
  if (registrar) t += "password = \"" + std::string(kPassword) + "\"\n";
  t += "[net]\nlocal_address = \"" + address + "\"\n"
       "[sip]\nlocal_port = " + std::to_string(sip.Number()) + "\n";
  if (registrar) t += "registrar = \"sip:" + registrar->HostPort() + "\"\n";
  t += "[memlog]\nreport_at_stop = 1\n"
       "[host]\nname = \"" + name + "\"\ncapabilities = [\"sm\"]\nrequest_timeout_ms = 20000\n"
       "start_timeout_ms = 15000\ndispositions = [" + dispositions + "]\n";
  return t;
}

struct SmHost {
  SmHost(const TempDir& dir, const std::string& name, const std::string& dispositions,
         const ReservedPort* registrar)
      : log(dir.Path() + "/" + name + ".log"),
        program(dir.Write(name + ".toml", SmSettings(name, sip, dispositions, registrar)), {}, log),
        registered(registrar != nullptr) {}
  std::string Uri(const std::string& user) const {
    return registered ? "sip:" + user + "@rcs.example" : "sip:" + user + "@" + sip.HostPort();
  }
  std::string Identity(const std::string& user) const { return Uri(user); }
  ReservedAddress address;
  ReservedPort sip{address.Text()};
  std::string log;
  HostProgram program;
  bool registered;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An event already printed, or the next one, that matches.
json Find(HostProgram& p, const std::function<bool(const json&)>& match, int ms = kEventMs) {
  for (const json& j : p.Seen())
    if (match(j)) return j;
  return p.WaitFor(match, ms);
}

json Event(HostProgram& p, const std::string& name, int ms = kEventMs) {
  return Find(p, [&](const json& j) { return j.value("event", "") == name; }, ms);
}

void Exchange(SmHost& alice, SmHost& bob, const std::string& extra = "") {
  for (SmHost* h : {&alice, &bob}) {
    ASSERT_EQ("ready", Event(h->program, "ready", kStartMs).value("event", "")) << extra;
    ASSERT_EQ("sm_available", Event(h->program, "sm_available", kStartMs).value("event", "")) << extra;
  }
  alice.program.Send("sm send dn=2 " + bob.Uri("bob") + " hello bob, from alice");
  json status = Event(alice.program, "sm_request_status");
  ASSERT_EQ(0, status.value("status", -1)) << status.dump();
  const std::string msgId = status.value("msg_id", "");
  ASSERT_FALSE(msgId.empty()) << status.dump();

  json message = Event(bob.program, "sm_message");
  EXPECT_EQ("hello bob, from alice", message.value("text", "")) << message.dump() << extra;
  EXPECT_EQ(msgId, message.value("msg_id", "")) << message.dump();
  EXPECT_EQ(alice.Identity("alice"), message.value("from", "")) << message.dump();
  EXPECT_EQ(2, message.value("dn", 0)) << message.dump();

  json sent = Event(alice.program, "sm_sent");
  EXPECT_EQ(status.value("id", -1), sent.value("id", -2)) << sent.dump();
  json delivered = Find(alice.program, [&](const json& j) {
    return j.value("event", "") == "sm_disposition" && j.value("status", "") == "delivered";
  });
  EXPECT_EQ(msgId, delivered.value("msg_id", "")) << delivered.dump() << extra;

  bob.program.Send("sm display " + msgId);
  json shown = Find(bob.program, [](const json& j) {
    return j.value("event", "") == "sm_request_status" && j.value("request", 0) == 13;
  });
  EXPECT_EQ(0, shown.value("status", -1)) << shown.dump();
  json displayed = Find(alice.program, [&](const json& j) {
    return j.value("event", "") == "sm_disposition" && j.value("status", "") == "displayed";
  });
  EXPECT_EQ(msgId, displayed.value("msg_id", "")) << displayed.dump() << extra;

  for (SmHost* h : {&alice, &bob}) {
    h->program.Send("quit");
    EXPECT_EQ(255, h->program.WaitExit(15000)) << "the library's stop ends the host with 255";
    std::string log = ReadFile(h->log);
    EXPECT_NE(std::string::npos, log.find(": 0 outstanding")) << log;
    EXPECT_EQ(std::string::npos, log.find("tymemlog outstanding")) << log;
  }
}

TEST(HostProgramE2e, SmReceiveDirectIsDeliveredAndDisplayed) {
  TempDir dir;
  SmHost alice(dir, "alice", "", nullptr);
  SmHost bob(dir, "bob", "\"send-delivery\", \"send-display\"", nullptr);
  Exchange(alice, bob);
}

TEST(HostProgramE2e, SmReceiveThroughKamailioIsDeliveredAndDisplayed) {
  if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio is not installed";
  TempDir dir;
  ReservedAddress proxyAddress;
  ReservedPort proxyPort(proxyAddress.Text());
  siptest::Kamailio registrar;
  siptest::KamailioConfig cfg;
  cfg.template_path = siptest::Kamailio::RegistrarTemplate();
  cfg.values = {{"REALM", "rcs.example"}, {"MAX_EXPIRES", "3600"}};
  cfg.users = {{"alice@rcs.example", kPassword}, {"bob@rcs.example", kPassword}};
  ASSERT_TRUE(registrar.Start(proxyAddress.Text(), proxyPort.Number(), cfg)) << registrar.error();
  SmHost alice(dir, "alice", "", &proxyPort);
  SmHost bob(dir, "bob", "\"send-delivery\", \"send-display\"", &proxyPort);
  Exchange(alice, bob, registrar.Log());
}

}  // namespace
