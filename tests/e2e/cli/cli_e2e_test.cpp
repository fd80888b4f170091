// Host programs end to end: processes with their own settings on their own
// loopback addresses, driven through their standard input and output.
#include <gtest/gtest.h>

#include <string>

#include "HostProgram.h"
#include "reserve.h"
#include "sip_kamailio.h"

namespace {

using e2e::HostProgram;
using e2e::TempDir;
using testnet::ReservedAddress;
using testnet::ReservedPort;
using nlohmann::json;

constexpr int kStartMs = 15000;

// Settings of a host in direct mode: no registrar, its identity on its own
// address and port, its MSRP ports a reserved run. Short transaction timers
// keep the no-answer case quick.
std::string DirectSettings(const std::string& name, const ReservedPort& sip, const ReservedPort& msrp,
                           const std::string& capabilities) {
  const std::string& address = sip.Address();
  return "[identity]\n"
         "public_user_id = \"sip:" + name + "@" + address + "\"\n"
         "private_user_id = \"" + name + "@" + address + "\"\n"
         "home_domain = \"" + address + "\"\n"
         "[net]\nlocal_address = \"" + address + "\"\n"
         "[sip]\nlocal_port = " + std::to_string(sip.Number()) + "\nt1_ms = 50\n"
         "[msrp]\nport_min = " + std::to_string(msrp.Number()) +
         "\nport_max = " + std::to_string(msrp.Number() + msrp.Count() - 1) + "\n"
         "[host]\nname = \"" + name + "\"\ncapabilities = [" + capabilities + "]\n"
         "request_timeout_ms = 20000\n";
}

struct Host {
  Host(const TempDir& dir, const std::string& name, const std::string& capabilities)
      : settings(dir.Write(name + ".toml", DirectSettings(name, sip, msrp, capabilities))),
        program(settings, {}, dir.Path() + "/" + name + ".log") {}
  // Its SIP URI with the port: "sip:user@address:port".
  std::string Uri(const std::string& user) const { return "sip:" + user + "@" + sip.HostPort(); }
  ReservedAddress address;
  ReservedPort sip{address.Text()};
  ReservedPort msrp{address.Text(), 20};
  std::string settings;
  HostProgram program;
};

TEST(HostProgramE2e, TwoHostsExchangeCapabilitiesBothWaysInDirectMode) {
  TempDir dir;
  Host alice(dir, "alice", "\"im\", \"ft\"");
  Host bob(dir, "bob", "\"im\", \"ft\", \"is\", \"sm\"");
  ASSERT_EQ("ready", alice.program.WaitForEvent("ready", kStartMs).value("event", ""));
  ASSERT_EQ("ready", bob.program.WaitForEvent("ready", kStartMs).value("event", ""));

  alice.program.Send("capabilities " + bob.Uri("bob"));
  json a = alice.program.WaitForEvent("capabilities", 20000);
  EXPECT_EQ(200, a.value("code", 0)) << a.dump();
  // Image share is offered only during a call, so it is not among them.
  EXPECT_EQ((std::vector<std::string>{"im", "ft", "sm"}), a.value("services", std::vector<std::string>{}));

  bob.program.Send("capabilities " + alice.Uri("alice"));
  json b = bob.program.WaitForEvent("capabilities", 20000);
  EXPECT_EQ(200, b.value("code", 0)) << b.dump();
  EXPECT_EQ((std::vector<std::string>{"im", "ft"}), b.value("services", std::vector<std::string>{}));

  for (Host* h : {&alice, &bob}) {
    h->program.Send("quit");
    EXPECT_EQ(255, h->program.WaitExit(10000)) << "the library's stop ends the host with 255";
  }
}

TEST(HostProgramE2e, AQueryToAnAddressWhereNobodyListensReportsTheTimeOut) {
  TempDir dir;
  Host alice(dir, "alice", "\"im\"");
  // An address and port of this test's own where nothing is bound.
  ReservedAddress nobody;
  ReservedPort silent(nobody.Text());
  ASSERT_EQ("ready", alice.program.WaitForEvent("ready", kStartMs).value("event", ""));
  alice.program.Send("capabilities sip:carol@" + silent.HostPort());
  json a = alice.program.WaitForEvent("capabilities", 20000);
  EXPECT_EQ(408, a.value("code", 0)) << a.dump();
  alice.program.CloseInput();  // end of input is a quit
  EXPECT_EQ(255, alice.program.WaitExit(10000));
}

// Settings of a host that registers with a registrar, which also proxies.
std::string RegisteredSettings(const std::string& name, const ReservedPort& sip, const ReservedPort& registrar,
                               const std::string& capabilities) {
  const std::string& address = sip.Address();
  return "[identity]\n"
         "public_user_id = \"sip:" + name + "@rcs.example\"\n"
         "private_user_id = \"" + name + "@rcs.example\"\n"
         "home_domain = \"rcs.example\"\n"
         "password = \"Sekr3t-e2e\"\n"
         "[net]\nlocal_address = \"" + address + "\"\n"
         "[sip]\nlocal_port = " + std::to_string(sip.Number()) + "\nregistrar = \"sip:" + registrar.HostPort() +
         "\"\n"
         "[host]\nname = \"" + name + "\"\ncapabilities = [" + capabilities + "]\n"
         "request_timeout_ms = 20000\nstart_timeout_ms = 15000\n";
}

TEST(HostProgramE2e, TwoHostsExchangeCapabilitiesThroughARegistrarWithDigest) {
  if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio is not installed";
  TempDir dir;
  ReservedAddress proxyAddress, aliceAddress, bobAddress;
  ReservedPort proxyPort(proxyAddress.Text()), alicePort(aliceAddress.Text()), bobPort(bobAddress.Text());
  siptest::Kamailio registrar;
  siptest::KamailioConfig cfg;
  cfg.template_path = siptest::Kamailio::RegistrarTemplate();
  cfg.values = {{"REALM", "rcs.example"}, {"MAX_EXPIRES", "3600"}};
  cfg.users = {{"alice@rcs.example", "Sekr3t-e2e"}, {"bob@rcs.example", "Sekr3t-e2e"}};
  ASSERT_TRUE(registrar.Start(proxyAddress.Text(), proxyPort.Number(), cfg)) << registrar.error();
  std::string a = dir.Write("alice.toml", RegisteredSettings("alice", alicePort, proxyPort, "\"im\", \"ft\""));
  std::string b = dir.Write("bob.toml", RegisteredSettings("bob", bobPort, proxyPort, "\"im\", \"sm\""));
  HostProgram alice(a, {}, dir.Path() + "/alice.log");
  HostProgram bob(b, {}, dir.Path() + "/bob.log");
  ASSERT_EQ("ready", alice.WaitForEvent("ready", kStartMs).value("event", "")) << registrar.Log();
  ASSERT_EQ("ready", bob.WaitForEvent("ready", kStartMs).value("event", "")) << registrar.Log();

  alice.Send("capabilities sip:bob@rcs.example");
  json ab = alice.WaitForEvent("capabilities", 20000);
  EXPECT_EQ(200, ab.value("code", 0)) << ab.dump() << registrar.Log();
  EXPECT_EQ((std::vector<std::string>{"im", "sm"}), ab.value("services", std::vector<std::string>{}));
  bob.Send("capabilities sip:alice@rcs.example");
  json ba = bob.WaitForEvent("capabilities", 20000);
  EXPECT_EQ(200, ba.value("code", 0)) << ba.dump();
  EXPECT_EQ((std::vector<std::string>{"im", "ft"}), ba.value("services", std::vector<std::string>{}));
  for (HostProgram* h : {&alice, &bob}) {
    h->Send("quit");
    EXPECT_EQ(255, h->WaitExit(15000));
  }
}

struct BadSettings {
  const char* name;
  const char* toml;
  int exitStatus;
  const char* error;
};

class MalformedSettings : public ::testing::TestWithParam<BadSettings> {};

TEST_P(MalformedSettings, GiveAClearErrorAndANonZeroExit) {
  TempDir dir;
  std::string path = dir.Write("bad.toml", GetParam().toml);
  HostProgram host(path, {}, dir.Path() + "/bad.log");
  json e = host.WaitForEvent("error", kStartMs);
  EXPECT_NE(std::string::npos, e.value("text", "").find(GetParam().error)) << e.dump();
  EXPECT_EQ(GetParam().exitStatus, host.WaitExit(10000));
}

TEST(HostProgramE2e, AnUnknownCommandArgumentIsRefusedBeforeStarting) {
  TempDir dir;
  std::string path = dir.Write("ok.toml", "[host]\nname = \"x\"\n");
  HostProgram host(path, {"teleport sip:bob@example.net"}, dir.Path() + "/x.log");
  json e = host.WaitForEvent("error", kStartMs);
  EXPECT_NE(std::string::npos, e.value("text", "").find("unknown command: teleport")) << e.dump();
  EXPECT_EQ(2, host.WaitExit(10000));
}

INSTANTIATE_TEST_SUITE_P(
    HostProgramE2e, MalformedSettings,
    ::testing::Values(BadSettings{"NotToml", "[host\nname = 1\n", 2, "is not valid TOML (line 1)"},
                      BadSettings{"UnknownHostKey", "[host]\ncolour = \"red\"\n", 2, "'host.colour' is unknown"},
                      BadSettings{"UnknownService", "[host]\ncapabilities = [\"teleport\"]\n", 2,
                                  "unknown service 'teleport'"},
                      BadSettings{"RefusedPlatformKey", "[sip]\nlocal_prot = 5060\n[host]\nstart_timeout_ms = 2000\n", 3,
                                  "did not start"}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
