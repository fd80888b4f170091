// Host programs end to end: processes with their own settings on their own
// loopback addresses, driven through their standard input and output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "HostProgram.h"
#include "reserve.h"
#include "sip_baresip.h"
#include "sip_kamailio.h"

namespace {

using e2e::HostProgram;
using e2e::TempDir;
using testnet::ReservedAddress;
using testnet::ReservedPort;
using nlohmann::json;

// The limit, in milliseconds, for a program to start and report its first events. It equals the
// start timeout written into the settings of the registered hosts.
constexpr int kStartMs = 15000;

// Settings of a host in direct mode: no registrar, its identity on its own
// address and port, its MSRP ports a reserved run. Short transaction timers
// keep the no-answer case quick.
std::string DirectSettings(const std::string& name, const ReservedPort& sip, const ReservedPort& msrp,
                           const std::string& capabilities) {
  // The order of the tables is relied on by callers. [host] comes last, so a line appended to the
  // result, such as dispositions, falls into that table, and a top-level key like state_dir has to
  // be put in front, before the first table. The MSRP range is inclusive: 20 ports from 40000 give
  // 40000 to 40019.
  const std::string& address = sip.Address();
  return "[identity]\n"
         "public_user_id = \"sip:" + name + "@" + address + "\"\n"
         "private_user_id = \"" + name + "@" + address + "\"\n"
         "home_domain = \"" + address + "\"\n"
         "[net]\nlocal_address = \"" + address + "\"\n"
         "[sip]\nlocal_port = " + std::to_string(sip.Number()) + "\nt1_ms = 50\n"
         "[msrp]\nport_min = " + std::to_string(msrp.Number()) +
         "\nport_max = " + std::to_string(msrp.Number() + msrp.Count() - 1) + "\n"
         "[memlog]\nreport_at_stop = 1\n"
         "[host]\nname = \"" + name + "\"\ncapabilities = [" + capabilities + "]\n"
         "request_timeout_ms = 20000\n";
}

// A file that cannot be opened gives an empty string, not an error, so tests that depend on the
// content check first that it is not empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One direct-mode program with the loopback address and ports it runs on. The members are
// initialized in the order of their declaration, whatever the initializer list says: the ports
// need the address, the settings text needs the ports, and the program needs the settings file.
// Destruction runs backwards, so the program is gone before its ports are given up.
struct Host {
  Host(const TempDir& dir, const std::string& name, const std::string& capabilities)
      : settings(dir.Write(name + ".toml", DirectSettings(name, sip, msrp, capabilities))),
        program(settings, {}, dir.Path() + "/" + name + ".log") {}
  // Its SIP URI with the port: "sip:user@address:port".
  std::string Uri(const std::string& user) const { return "sip:" + user + "@" + sip.HostPort(); }
  ReservedAddress address;
  ReservedPort sip{address.Text()};
  // A run of 20 consecutive ports; the settings take both ends of the MSRP range from it.
  ReservedPort msrp{address.Text(), 20};
  std::string settings;
  HostProgram program;
};

// The two hosts offer different sets, so each answer can only have come from the other side and
// not from the asking host's own list.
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

  // Quitting in direct mode has to end in the exit status 255, and the log is read only after the
  // exit, when the tracker's report at stop has been written.
  for (Host* h : {&alice, &bob}) {
    h->program.Send("quit");
    EXPECT_EQ(255, h->program.WaitExit(10000)) << "the library's stop ends the host with 255";
  }
  // The allocation tracker's report at stop shows nothing outstanding.
  for (const char* name : {"alice", "bob"}) {
    std::string log = ReadFile(dir.Path() + "/" + name + ".log");
    // Both the presence of the zero count and the absence of the line that heads a list are
    // checked. The first alone guards against a log with no report in it.
    EXPECT_NE(std::string::npos, log.find(": 0 outstanding")) << name << "\n" << log;
    EXPECT_EQ(std::string::npos, log.find("tymemlog outstanding")) << name;
  }
}


TEST(HostProgramE2e, AQueryToAPortWhereNobodyListensFailsWithinASecond) {
  // UDP: the kernel's port unreachable; TCP: the refused connection. Either
  // is a transport error, so 503 at once instead of Timer F.
  for (const char* transport : {"udp", "tcp"}) {
    SCOPED_TRACE(transport);
    TempDir dir;
    ReservedAddress address;
    ReservedPort sip(address.Text()), msrp(address.Text(), 20);
    // An address and port of this test's own where nothing is bound.
    ReservedAddress nobody;
    // The port is reserved, so no other test takes it, but nothing is bound to it. That makes the
    // failure certain and independent of what else runs on the machine.
    ReservedPort silent(nobody.Text());
    std::string text = DirectSettings("alice", sip, msrp, "\"im\"");
    // The transport has to land in the [sip] table, so it is put right behind a line known to be
    // in it. The 11 is the length of "t1_ms = 50" with its newline, and the line is written back
    // in front of the addition.
    text.replace(text.find("t1_ms = 50\n"), 11, "t1_ms = 50\ntransport = \"" + std::string(transport) + "\"\n");
    HostProgram alice(dir.Write("alice.toml", text), {}, dir.Path() + "/alice.log");
    ASSERT_EQ("ready", alice.WaitForEvent("ready", kStartMs).value("event", ""));
    auto sent = std::chrono::steady_clock::now();
    alice.Send("capabilities sip:carol@" + silent.HostPort());
    // The wait itself is limited to a second. If nothing comes in time the code reads as 0 and the
    // comparison with 503 fails; the clock check then covers the whole span from before the
    // command was sent.
    json a = alice.WaitForEvent("capabilities", 1000);
    EXPECT_EQ(503, a.value("code", 0)) << a.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    alice.CloseInput();  // end of input is a quit
    EXPECT_EQ(255, alice.WaitExit(10000));
  }
}

// Settings of a host that registers with a registrar, which also proxies.
std::string RegisteredSettings(const std::string& name, const ReservedPort& sip, const ReservedPort& registrar,
                               const std::string& capabilities) {
  // The identity belongs to the domain while the SIP port is bound to a loopback address, so peers
  // must be reached through the registrar by name. [host] is again the last table; there is no
  // [msrp] and no [memlog] table, so a caller can append these without defining one twice, which
  // TOML forbids.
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

// The registrar of the registered cases: Kamailio with alice and bob of
// rcs.example, both with this password.
siptest::KamailioConfig RegistrarConfig(const std::string& password) {
  // The users are keyed by the full name with its domain, the same form the settings give as
  // private_user_id, so the digest credentials of the hosts match. A caller whose client uses
  // another form replaces the list.
  siptest::KamailioConfig cfg;
  cfg.template_path = siptest::Kamailio::RegistrarTemplate();
  cfg.values = {{"REALM", "rcs.example"}, {"MAX_EXPIRES", "3600"}};
  cfg.users = {{"alice@rcs.example", password}, {"bob@rcs.example", password}};
  return cfg;
}

TEST(HostProgramE2e, TwoHostsExchangeCapabilitiesThroughARegistrarWithDigest) {
  if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio is not installed";
  TempDir dir;
  ReservedAddress proxyAddress, aliceAddress, bobAddress;
  ReservedPort proxyPort(proxyAddress.Text()), alicePort(aliceAddress.Text()), bobPort(bobAddress.Text());
  siptest::Kamailio registrar;
  // Started ahead of the hosts, which register as they come up. From here on its log is added to
  // the failure messages.
  ASSERT_TRUE(registrar.Start(proxyAddress.Text(), proxyPort.Number(), RegistrarConfig("Sekr3t-e2e")))
      << registrar.error();
  std::string a = dir.Write("alice.toml", RegisteredSettings("alice", alicePort, proxyPort, "\"im\", \"ft\""));
  std::string b = dir.Write("bob.toml", RegisteredSettings("bob", bobPort, proxyPort, "\"im\", \"sm\""));
  HostProgram alice(a, {}, dir.Path() + "/alice.log");
  HostProgram bob(b, {}, dir.Path() + "/bob.log");
  ASSERT_EQ("ready", alice.WaitForEvent("ready", kStartMs).value("event", "")) << registrar.Log();
  ASSERT_EQ("ready", bob.WaitForEvent("ready", kStartMs).value("event", "")) << registrar.Log();

  // The target holds only the domain, not an address. An answer therefore also shows that the
  // registrar knew bob's binding and passed the query on.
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

// One row of the table of unusable settings. The name becomes part of the test's name, so it has
// to be unique and made of letters and digits; error is a piece of the expected message, not the
// whole of it.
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
  // The error has to come as an event on the normal output, followed by the exit. The program
  // needs no quit command, since with such settings it does not start its service.
  json e = host.WaitForEvent("error", kStartMs);
  EXPECT_NE(std::string::npos, e.value("text", "").find(GetParam().error)) << e.dump();
  EXPECT_EQ(GetParam().exitStatus, host.WaitExit(10000));
}

TEST(HostProgramE2e, AnUnknownCommandArgumentIsRefusedBeforeStarting) {
  TempDir dir;
  std::string path = dir.Write("ok.toml", "[host]\nname = \"x\"\n");
  // The command is handed over as a program argument, not through standard input. It is therefore
  // known before the start, and the program can exit with 2 instead of merely reporting an error
  // and going on.
  HostProgram host(path, {"teleport sip:bob@example.net"}, dir.Path() + "/x.log");
  json e = host.WaitForEvent("error", kStartMs);
  EXPECT_NE(std::string::npos, e.value("text", "").find("unknown command: teleport")) << e.dump();
  EXPECT_EQ(2, host.WaitExit(10000));
}

TEST(HostProgramE2e, ARefusedPlatformKeyExitsTwoWithinASecondNamingTheKeyNotTheValue) {
  TempDir dir;
  // The file holds a secret next to an unknown key. The secret itself is acceptable; it is there
  // so that the test can see whether reporting the other key drags it into the output.
  std::string path = dir.Write("bad.toml", "[identity]\npassword = \"Sekr3t-never-shown\"\nbogus = 1\n");
  auto started = std::chrono::steady_clock::now();
  HostProgram host(path, {}, dir.Path() + "/bad.log");
  json e = host.WaitForEvent("error", 1000);
  EXPECT_EQ("settings: key 'identity.bogus' is unknown", e.value("text", "")) << e.dump();
  EXPECT_EQ(2, host.WaitExit(1000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  // Searches the whole dump of each event seen, not only the error text, so a value that slipped
  // into another field would be found too.
  for (const json& j : host.Seen()) EXPECT_EQ(std::string::npos, j.dump().find("Sekr3t")) << j.dump();
}

// What the program says about files it cannot use, each in its own words.
TEST(HostProgramE2e, SettingsFilesThatCannotBeReadEachGetTheirOwnMessage) {
  // The messages differ by cause: a missing file, a directory and a file without read permission.
  // The last case is added later, because it first needs a change to the process's privileges.
  TempDir dir;
  struct Case {
    std::string path;
    std::string text;
  };
  std::vector<Case> cases{{dir.Path() + "/missing.toml", "does not exist"}, {dir.Path(), "is a directory"}};
  // Root reads any file through its capabilities: the programs this test
  // starts run without them (each test runs in its own process), so a file
  // without read permission is unreadable for them as for anyone else.
  if (::geteuid() == 0) {
    // Dropping from the bounding set cannot be undone in this process and acts on the programs it
    // executes. Both capabilities have to go, because each of them alone lets a process read a
    // file against its mode bits.
    ASSERT_EQ(0, ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0));
    ASSERT_EQ(0, ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0));
  }
  std::string locked = dir.Write("locked.toml", "[host]\n");
  ::chmod(locked.c_str(), 0);
  cases.push_back({locked, "cannot be read (Permission denied)"});
  for (const Case& c : cases) {
    // These programs end by themselves, so they are run to completion and judged by exit status
    // and output. No command is sent to them.
    e2e::ProgramRun run = e2e::RunProgram({"--settings", c.path, "--json"}, {}, 5000);
    EXPECT_EQ(2, run.exitStatus) << c.path;
    EXPECT_NE(std::string::npos, run.out.find(c.text)) << c.path << ": " << run.out;
  }
}

TEST(HostProgramE2e, OptionErrorsExitTwoOnStandardErrorAndVersionExitsZero) {
  // The second and third cases name the settings option but leave out its value. All three fail
  // while the options are read, before it is known how output is wanted, so standard output must
  // stay empty and the message goes to standard error.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--bogus"}, {"--settings"}, {"-s"}}) {
    e2e::ProgramRun run = e2e::RunProgram(args, {}, 5000);
    EXPECT_EQ(2, run.exitStatus) << args[0];
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_FALSE(run.err.empty());
  }
  e2e::ProgramRun version = e2e::RunProgram({"--version"}, {}, 5000);
  EXPECT_EQ(0, version.exitStatus);
  // The pattern is anchored at both ends and includes the newline, so extra words or a missing
  // part of the three-part version fail.
  EXPECT_TRUE(std::regex_search(version.out, std::regex("^vanrich-cli [0-9]+\\.[0-9]+\\.[0-9]+\n$"))) << version.out;
  // With --json alone no settings file is named. The complaint then comes on standard output and
  // must mention the environment variable, which is the other way to name one.
  e2e::ProgramRun none = e2e::RunProgram({"--json"}, {}, 5000);
  EXPECT_EQ(2, none.exitStatus);
  EXPECT_NE(std::string::npos, none.out.find("VANRICH_SETTINGS")) << none.out;
}

TEST(HostProgramE2e, WithoutSettingsOptionTheEnvironmentNamesTheFile) {
  TempDir dir;
  // The file is made to fail on purpose: an unknown key ends the program at once, and the
  // complaint about just that key proves that the file named by the environment was the one read.
  std::string path = dir.Write("env.toml", "[host]\ncolour = \"red\"\n");
  e2e::ProgramRun run = e2e::RunProgram({"--json"}, {"VANRICH_SETTINGS=" + path}, 5000);
  EXPECT_EQ(2, run.exitStatus);
  EXPECT_NE(std::string::npos, run.out.find("'host.colour' is unknown")) << run.out;
}

// The rows cover the stages at which a file can fail: TOML syntax, keys and values of the [host]
// table, and keys and values read by the library. An empty file and one with only comments are
// kept apart, since each has its own message. The function at the end turns the row's name into
// the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(
    HostProgramE2e, MalformedSettings,
    ::testing::Values(BadSettings{"NotToml", "[host\nname = 1\n", 2, "is not valid TOML (line 1)"},
                      BadSettings{"UnknownHostKey", "[host]\ncolour = \"red\"\n", 2, "'host.colour' is unknown"},
                      BadSettings{"UnknownService", "[host]\ncapabilities = [\"teleport\"]\n", 2,
                                  "unknown service 'teleport'"},
                      BadSettings{"RefusedPlatformKey", "[sip]\nlocal_prot = 5060\n[host]\nstart_timeout_ms = 2000\n", 2,
                                  "key 'sip.local_prot' is unknown"},
                      BadSettings{"RefusedPlatformValue", "[sip]\ntransport = \"carrier-pigeon\"\n", 2,
                                  "key 'sip.transport' has a refused value"},
                      BadSettings{"Empty", "", 2, "is empty"},
                      BadSettings{"OnlyComments", "# nothing\n", 2, "holds no settings"},
                      BadSettings{"BadHostValue", "[host]\nchat_tag = \"smoke\"\n", 2,
                                  "host.chat_tag must be one of cpm, sip-im"}),
    [](const auto& tp) { return std::string(tp.param.name); });


TEST(HostProgramE2e, WarningsOnlyByDefaultAndNormalLinesWithVerbose) {
  TempDir dir;
  // Each run gets its own address, ports and log. The log must be separate, or the lines of one
  // run would be counted for the other.
  for (bool verbose : {false, true}) {
    ReservedAddress address;
    ReservedPort sip(address.Text()), msrp(address.Text(), 20);
    std::string path = dir.Write("v.toml", DirectSettings("v", sip, msrp, "\"im\""));
    std::string log = dir.Path() + (verbose ? "/verbose.log" : "/quiet.log");
    std::vector<std::string> args;
    if (verbose) args.push_back("-v");
    args.push_back("quit");
    HostProgram host(path, args, log);
    EXPECT_EQ(255, host.WaitExit(10000));
    std::string text = ReadFile(log);
    // Compares the flag with the finding, so both directions are covered: the quiet log must not
    // hold an L3 line, and the verbose one must.
    EXPECT_EQ(verbose, text.find(" L3 ") != std::string::npos) << text;
  }
}

TEST(HostProgramE2e, DispositionsAreAppliedThroughTheConfigurationService) {
  TempDir dir;
  ReservedAddress address;
  ReservedPort sip(address.Text()), msrp(address.Text(), 20);
  // The extra line follows the settings without a heading of its own, because the text before it
  // ends inside the [host] table.
  std::string path = dir.Write("d.toml", DirectSettings("d", sip, msrp, "\"im\"") +
                                             "dispositions = [\"request-delivery\", \"send-display\"]\n");
  HostProgram host(path, {}, dir.Path() + "/d.log");
  json created = host.WaitForEvent("config_service", kStartMs);
  EXPECT_EQ(0, created.value("status", -1)) << created.dump();
  EXPECT_EQ("ready", host.WaitForEvent("ready", kStartMs).value("event", ""));
  // Dispositions that were refused would show up as an error event even though the host became
  // ready, so the events so far are searched for one.
  for (const json& j : host.Seen()) EXPECT_NE("error", j.value("event", "")) << j.dump();
  host.Send("quit");
  EXPECT_EQ(255, host.WaitExit(10000));
}

// A socket the test holds on the SIP address of a host it then starts.
struct Squatter {
  // Binds a UDP socket in the constructor and keeps it until destruction, so the port stays
  // occupied as long as the object lives. A failure at any step leaves bound false, which the test
  // asserts before it starts the host; otherwise the host would come up normally and the test
  // would blame the wrong side.
  explicit Squatter(const std::string& address, int port) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Squatter() { ::close(fd); }
  int fd = -1;
  bool bound = false;
};

TEST(HostProgramE2e, ASipAddressInUseStopsTheStartWithExitThreeNamingAddressAndReason) {
  TempDir dir;
  ReservedAddress address;
  ReservedPort sip(address.Text()), msrp(address.Text(), 20);
  Squatter squatter(address.Text(), sip.Number());
  ASSERT_TRUE(squatter.bound);
  std::string path = dir.Write("alice.toml", DirectSettings("alice", sip, msrp, "\"im\""));
  HostProgram alice(path, {}, dir.Path() + "/alice.log");
  // The start request itself is accepted with 0. The occupied port is found only afterwards and
  // arrives as an error event, so the two have to be awaited in this order.
  json status = alice.WaitForEvent("status", 5000);
  EXPECT_EQ(0, status.value("status", -1)) << status.dump();
  json e = alice.WaitForEvent("error", 5000);
  // The whole text is compared: it must name the address with its port and the system's own
  // wording of the reason.
  EXPECT_EQ("the service did not start: " + sip.HostPort() + ": Address already in use", e.value("text", ""))
      << e.dump();
  EXPECT_EQ(3, alice.WaitExit(5000));
  for (const json& j : alice.Seen()) EXPECT_NE("ready", j.value("event", "")) << j.dump();
}

// A command the library refuses is an error event carrying the request's
// number at once, and later commands are not held up by it.
TEST(HostProgramE2e, UnroutableUrisAreRefusedAtOnceAndBlockNothing) {
  TempDir dir;
  Host alice(dir, "alice", "\"im\"");
  Host bob(dir, "bob", "\"im\", \"ft\"");
  ASSERT_EQ("ready", alice.program.WaitForEvent("ready", kStartMs).value("event", ""));
  ASSERT_EQ("ready", bob.program.WaitForEvent("ready", kStartMs).value("event", ""));
  // The URIs fail for different reasons: nothing after the scheme, an unclosed IPv6 bracket, an
  // empty user, a host name of 100 KiB, a telephone number, a foreign scheme and an unclosed angle
  // bracket. The long one also shows that a command line of that size gets through whole enough to
  // be answered.
  const std::vector<std::string> uris{"sip:",
                                      "sip:bob@[::1",
                                      "sip:@" + bob.address.Text(),
                                      "sip:bob@" + std::string(100 * 1024, 'h'),
                                      "tel:+15551234",  // no server to route a number in direct mode
                                      "mailto:bob@" + bob.address.Text(),
                                      "<sip:bob@" + bob.address.Text()};
  auto sent = std::chrono::steady_clock::now();
  for (const std::string& uri : uris) {
    alice.program.Send("capabilities " + uri);
    // The request's number is announced first and the refusal follows under the same number. The
    // defaults -1 and -2 differ, so two events without an id cannot pass as equal. The messages
    // are shortened because one of the URIs alone would fill the output.
    json req = alice.program.WaitForEvent("cd_request", 1000);
    json e = alice.program.WaitForEvent("error", 1000);
    EXPECT_EQ(req.value("id", -1), e.value("id", -2)) << uri.substr(0, 40) << " " << e.dump().substr(0, 200);
    EXPECT_EQ(5, e.value("status", 0)) << uri.substr(0, 40);
  }
  // Seven refusals must fit into two seconds together, which would not be possible if one of them
  // waited for a network timer.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
  // An ordinary query at the end shows that the refused ones left nothing behind that blocks the
  // next.
  alice.program.Send("capabilities " + bob.Uri("bob"));
  json a = alice.program.WaitForEvent("capabilities", 5000);
  EXPECT_EQ(200, a.value("code", 0)) << a.dump();
  for (Host* h : {&alice, &bob}) {
    h->program.Send("quit");
    EXPECT_EQ(255, h->program.WaitExit(10000));
  }
}

TEST(HostProgramE2e, TwoOutstandingQueriesAreMatchedToTheirAnswersById) {
  TempDir dir;
  Host alice(dir, "alice", "\"im\"");
  Host bob(dir, "bob", "\"im\", \"ft\"");
  Host carol(dir, "carol", "\"im\", \"sm\"");
  for (Host* h : {&alice, &bob, &carol})
    ASSERT_EQ("ready", h->program.WaitForEvent("ready", kStartMs).value("event", ""));
  const std::string bobUri = bob.Uri("bob"), carolUri = carol.Uri("carol");
  // Both queries go out before an answer is read, so they are open at the same time and their
  // answers may come in either order.
  alice.program.Send("capabilities " + bobUri);
  alice.program.Send("capabilities " + carolUri);
  std::map<int, std::string> asked, answered;
  std::map<std::string, std::vector<std::string>> services;
  // Four events are awaited, two announcements and two answers, in whatever order they come. The
  // maps take them by number, so the checks afterwards do not depend on the order.
  for (int n = 0; n < 4; ++n) {
    json j = alice.program.WaitFor(
        [](const json& e) {
          std::string ev = e.value("event", "");
          // A capabilities event counts as an answer only if it carries the number of a request.
          return ev == "cd_request" || (ev == "capabilities" && e.contains("id"));
        },
        10000);
    ASSERT_NE("timeout", j.value("event", "")) << n;
    if (j["event"] == "cd_request") {
      asked[j["id"]] = j["uri"];
    } else {
      answered[j["id"]] = j["uri"];
      services[j["uri"]] = j.value("services", std::vector<std::string>{});
    }
  }
  // The numbers run from 1 in the order of the commands. That the second map equals the first
  // shows that each answer came under the number of its own question, and the service lists then
  // show that the contents were not swapped.
  EXPECT_EQ((std::map<int, std::string>{{1, bobUri}, {2, carolUri}}), asked);
  EXPECT_EQ(asked, answered);
  EXPECT_EQ((std::vector<std::string>{"im", "ft"}), services[bobUri]);
  EXPECT_EQ((std::vector<std::string>{"im", "sm"}), services[carolUri]);
  // All inputs are closed before the first exit is awaited, so the three hosts stop side by side
  // instead of one after the other.
  for (Host* h : {&alice, &bob, &carol}) h->program.CloseInput();
  for (Host* h : {&alice, &bob, &carol}) EXPECT_EQ(255, h->program.WaitExit(10000));
}

TEST(HostProgramE2e, CommandsGivenAsArgumentsStillPrintTheAnswerBeforeQuit) {
  TempDir dir;
  Host bob(dir, "bob", "\"im\", \"ft\"");
  ASSERT_EQ("ready", bob.program.WaitForEvent("ready", kStartMs).value("event", ""));
  ReservedAddress address;
  ReservedPort sip(address.Text()), msrp(address.Text(), 20);
  std::string path = dir.Write("alice.toml", DirectSettings("alice", sip, msrp, "\"im\""));
  // The quit stands directly behind the query, so it is known long before the answer can arrive.
  // The host has to hold it back until the answer is printed, which the order of the two waits
  // below checks.
  HostProgram alice(path, {"capabilities " + bob.Uri("bob"), "quit"}, dir.Path() + "/alice.log");
  json a = alice.WaitForEvent("capabilities", 10000);
  EXPECT_EQ(200, a.value("code", 0)) << a.dump();
  EXPECT_EQ(1, a.value("id", 0));
  EXPECT_EQ("stopping", alice.WaitForEvent("stopping", 10000).value("event", ""));
  EXPECT_EQ(255, alice.WaitExit(10000));
  bob.program.Send("quit");
  EXPECT_EQ(255, bob.program.WaitExit(10000));
}

TEST(HostProgramE2e, SigtermAndSigintStopTheServiceInOrder) {
  for (int sig : {SIGTERM, SIGINT}) {
    // Each signal gets a fresh host, since the first one ends it. The stopping event shows that
    // the signal led to the ordinary stop and did not kill the process outright.
    TempDir dir;
    Host alice(dir, "alice", "\"im\"");
    ASSERT_EQ("ready", alice.program.WaitForEvent("ready", kStartMs).value("event", ""));
    alice.program.Signal(sig);
    EXPECT_EQ("stopping", alice.program.WaitForEvent("stopping", 5000).value("event", "")) << sig;
    EXPECT_EQ(255, alice.program.WaitExit(10000)) << "the library's stop ends the host, signal " << sig;
  }
}

// One UDP datagram from a socket of the test.
void SendDatagram(const std::string& text, const std::string& address, int port) {
  // Sends the text exactly as given, without adding line ends or a length, so the caller has to
  // supply a complete SIP message. An answer is not read.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

TEST(HostProgramE2e, BytesThatAreNotUtf8NeitherCrashNorLoseAnEvent) {
  TempDir dir;
  Host bob(dir, "bob", "\"im\"");
  ASSERT_EQ("ready", bob.program.WaitForEvent("ready", kStartMs).value("event", ""));
  // Standard input: an unknown command made of invalid bytes.
  bob.program.Send("\xff\xfe\xc3( teleport");
  json e = bob.program.WaitForEvent("error", 5000);
  // Three bytes of the command are invalid UTF-8: 0xff and 0xfe cannot occur at all, and 0xc3
  // starts a pair that the bracket does not complete. Each becomes one replacement character (EF
  // BF BD), and the bracket after the third is kept. Only the beginning of the text is compared,
  // so words may follow it.
  const std::string shown = "unknown command: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD( teleport";
  EXPECT_EQ(shown, e.value("text", "").substr(0, shown.size())) << e.dump();
  // The network: an incoming query whose caller has an invalid user part.
  ReservedAddress peer;
  std::string from = "sip:m\xe9nard\xff@" + peer.Text();
  std::string target = bob.Uri("bob");
  // A complete OPTIONS request written by hand, because the caller's name has to contain bytes a
  // normal client would not send. The invalid ones stand only in the From header; Contact uses a
  // plain name. The empty line at the end closes the headers, and the body is empty.
  std::string options = "OPTIONS " + target + " SIP/2.0\r\n"
                        "Via: SIP/2.0/UDP " + peer.Text() + ":5099;branch=z9hG4bK-utf8-1\r\n"
                        "Max-Forwards: 70\r\n"
                        "From: <" + from + ">;tag=t1\r\n"
                        "To: <" + target + ">\r\n"
                        "Call-ID: utf8-check-1\r\n"
                        "CSeq: 1 OPTIONS\r\n"
                        "Contact: <sip:menard@" + peer.Text() + ":5099>\r\n"
                        "Content-Length: 0\r\n\r\n";
  SendDatagram(options, bob.address.Text(), bob.sip.Number());
  json c = bob.program.WaitForEvent("capabilities", 5000);
  ASSERT_EQ("capabilities", c.value("event", "")) << "the event of the incoming query was lost";
  // Both invalid bytes of the user part are replaced one for one while the letters around them
  // stay, so the caller remains recognizable in the event.
  EXPECT_NE(std::string::npos, c.value("uri", "").find("m\xEF\xBF\xBDnard\xEF\xBF\xBD@")) << c.dump();
  bob.program.Send("quit");
  EXPECT_EQ(255, bob.program.WaitExit(10000));
}

// ip-voice and ip-video follow the device's IP-call configuration item:
// without it (as in the demo) the library drops them; with voice and video
// calls enabled they reach the peer. sp is sent but never read back, is only
// during a call, geo-pull-ft has no bit.
TEST(HostProgramE2e, IpVoiceAndVideoReachThePeerWhenTheIpCallItemEnablesThem) {
  // Two hosts offer the same list but differ in their IP-call configuration, so the difference
  // between the two answers can only come from that item.
  TempDir dir;
  std::string state = dir.Path() + "/bob-state";
  ASSERT_EQ(0, ::mkdir(state.c_str(), 0700));
  ASSERT_EQ(0, ::mkdir((state + "/config").c_str(), 0700));
  {
    // The item is written into bob's state folder before his program exists, as the host is to
    // find it there when it starts. The stream is a temporary, so the file is closed and complete
    // at the end of that statement.
    std::string item(1040, '\0');
    item[33] = 1;  // video calls enabled
    item[35] = 0;  // voice over IP not disabled
    std::ofstream(state + "/config/item-11", std::ios::binary) << item;
  }
  ReservedAddress bobAddress, aliceAddress;
  ReservedPort bobSip(bobAddress.Text()), bobMsrp(bobAddress.Text(), 20);
  ReservedPort aliceSip(aliceAddress.Text()), aliceMsrp(aliceAddress.Text(), 20);
  const std::string offered = "\"im\", \"ip-voice\", \"ip-video\", \"sp\", \"geo-pull-ft\", \"is\"";
  // state_dir is a top-level key and must stand before the first table heading; behind one it
  // would belong to that table.
  std::string bobPath = dir.Write(
      "bob.toml", "state_dir = \"" + state + "\"\n" + DirectSettings("bob", bobSip, bobMsrp, offered));
  // The plain host has VoLTE switched off (the IP-call item's seed enables it).
  std::string plainPath =
      dir.Write("plain.toml", DirectSettings("alice", aliceSip, aliceMsrp, offered) + "[ip_call]\nvolte_disabled = 1\n");
  HostProgram bob(bobPath, {}, dir.Path() + "/bob.log");
  HostProgram alice(plainPath, {}, dir.Path() + "/alice.log");
  json ready = bob.WaitForEvent("ready", kStartMs);
  EXPECT_EQ((std::vector<std::string>{"is"}), ready.value("in_call_only", std::vector<std::string>{})) << ready.dump();
  ASSERT_EQ("ready", alice.WaitForEvent("ready", kStartMs).value("event", ""));
  alice.Send("capabilities sip:bob@" + bobSip.HostPort());
  json a = alice.WaitForEvent("capabilities", 10000);
  // Only three of the six offered names reach alice. The exact comparison also shows that the
  // other three are absent, not merely that the calls are present.
  EXPECT_EQ((std::vector<std::string>{"im", "ip-voice", "ip-video"}), a.value("services", std::vector<std::string>{}))
      << a.dump();
  bob.Send("capabilities sip:alice@" + aliceSip.HostPort());
  json b = bob.WaitForEvent("capabilities", 10000);
  // The same offer from a host with the item's calls switched off shrinks to messaging alone.
  EXPECT_EQ((std::vector<std::string>{"im"}), b.value("services", std::vector<std::string>{})) << b.dump();
  for (HostProgram* h : {&alice, &bob}) {
    h->Send("quit");
    EXPECT_EQ(255, h->WaitExit(10000));
  }
}

// The example files, with only the address, port and paths replaced, give a
// working pair of hosts.

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text. Replacing "." by a backslash and "." would
  // otherwise find its own result again and never end. For the same reason from must not be empty.
  for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
    text.replace(p, from.size(), to);
  return text;
}

// An address of the example file, not a prefix of a longer one.
std::string ReplaceAddress(const std::string& text, const std::string& from, const std::string& to) {
  return std::regex_replace(text, std::regex(ReplaceAll(from, ".", "\\.") + "(?![0-9])"), to);
}

TEST(HostProgramE2e, TheDirectModeExampleStartsAWorkingPair) {
  std::string example = ReadFile(std::string(VANRICH_SOURCE_DIR) + "/examples/direct.toml");
  ASSERT_FALSE(example.empty());
  TempDir dir;
  ReservedAddress a, b;
  ReservedPort aPort(a.Text()), bPort(b.Text());
  // The replacements go by the exact spelling in the example; a line written differently there
  // would stay as it is. The state folder is replaced too, or both hosts would share one.
  auto settings = [&](const ReservedAddress& addr, const ReservedPort& port, const std::string& name) {
    std::string text = ReplaceAddress(example, "127.0.0.1", addr.Text());
    text = ReplaceAll(text, "local_port = 5060", "local_port = " + std::to_string(port.Number()));
    text = ReplaceAll(text, "/var/tmp/vanrich-alice", dir.Path() + "/" + name);
    return dir.Write(name + ".toml", text);
  };
  HostProgram first(settings(a, aPort, "first"), {}, dir.Path() + "/first.log");
  HostProgram second(settings(b, bPort, "second"), {}, dir.Path() + "/second.log");
  ASSERT_EQ("ready", first.WaitForEvent("ready", kStartMs).value("event", ""));
  ASSERT_EQ("ready", second.WaitForEvent("ready", kStartMs).value("event", ""));
  // Both hosts keep the example's user name, so the second one is alice as well and differs only
  // by its address and port.
  first.Send("capabilities sip:alice@" + bPort.HostPort());
  json j = first.WaitForEvent("capabilities", 10000);
  EXPECT_EQ(200, j.value("code", 0)) << j.dump();
  EXPECT_EQ((std::vector<std::string>{"im", "ft", "sm"}), j.value("services", std::vector<std::string>{}));
  for (HostProgram* h : {&first, &second}) {
    h->Send("quit");
    EXPECT_EQ(255, h->WaitExit(10000));
  }
}

TEST(HostProgramE2e, TheRegistrarExampleStartsAWorkingPairThroughKamailio) {
  if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio is not installed";
  std::string example = ReadFile(std::string(VANRICH_SOURCE_DIR) + "/examples/registrar.toml");
  ASSERT_FALSE(example.empty());
  TempDir dir;
  ReservedAddress proxy, a, b;
  ReservedPort proxyPort(proxy.Text()), aPort(a.Text()), bPort(b.Text());
  siptest::Kamailio registrar;
  // The example's password, for both subscribers.
  ASSERT_TRUE(registrar.Start(proxy.Text(), proxyPort.Number(), RegistrarConfig("change-me"))) << registrar.error();
  // The second host is the same subscriber file for another user.
  auto settings = [&](const ReservedAddress& addr, const ReservedPort& port, const std::string& user) {
    std::string text = ReplaceAddress(example, "127.0.0.1", addr.Text());
    text = ReplaceAddress(text, "127.0.0.2:5090", proxyPort.HostPort());
    text = ReplaceAll(text, "local_port = 5060", "local_port = " + std::to_string(port.Number()));
    text = ReplaceAll(text, "/var/tmp/vanrich-alice", dir.Path() + "/" + user);
    text = ReplaceAll(text, "alice@", user + "@");
    return dir.Write(user + ".toml", text);
  };
  HostProgram alice(settings(a, aPort, "alice"), {}, dir.Path() + "/alice.log");
  HostProgram bob(settings(b, bPort, "bob"), {}, dir.Path() + "/bob.log");
  ASSERT_EQ("ready", alice.WaitForEvent("ready", kStartMs).value("event", ""))
      << ReadFile(dir.Path() + "/alice.log") << registrar.Log();
  ASSERT_EQ("ready", bob.WaitForEvent("ready", kStartMs).value("event", ""))
      << ReadFile(dir.Path() + "/bob.log") << registrar.Log();
  alice.Send("capabilities sip:bob@rcs.example");
  json j = alice.WaitForEvent("capabilities", 20000);
  EXPECT_EQ(200, j.value("code", 0)) << j.dump() << registrar.Log();
  EXPECT_EQ((std::vector<std::string>{"im", "ft", "sm"}), j.value("services", std::vector<std::string>{}));
  for (HostProgram* h : {&alice, &bob}) {
    h->Send("quit");
    EXPECT_EQ(255, h->WaitExit(15000));
  }
}

// The words in backticks of the first column of each README table row.
std::set<std::string> ReadmeNames(const std::string& readme, const std::string& heading, const std::string& prefix) {
  std::set<std::string> names;
  // A heading that is not found gives an empty set. The heading passed in is the table's own first
  // row, so reading starts inside the table and ends at the first line that does not begin with a
  // bar.
  size_t at = readme.find(heading);
  if (at == std::string::npos) return names;
  std::istringstream in(readme.substr(at));
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (line.rfind("|", 0) != 0) {
      if (inTable) break;
      continue;
    }
    inTable = true;
    // Cuts out the first cell: in a row that starts "| `quit` |" the second bar is at 9, so eight
    // characters from index 1 are taken. The row of dashes below the heading has no backticks and
    // adds no name.
    std::string first = line.substr(1, line.find('|', 1) - 1);
    std::regex tick("`([^`]+)`");
    // One cell can name several things, and each of them is taken. An empty prefix lets all of
    // them through.
    for (auto it = std::sregex_iterator(first.begin(), first.end(), tick); it != std::sregex_iterator(); ++it) {
      std::string name = (*it)[1];
      if (name.rfind(prefix, 0) == 0) names.insert(name);
    }
  }
  return names;
}

// The lines of one --help section, each cut at its first run of two blanks
// (or at ": " for events).
std::set<std::string> HelpNames(const std::string& help, const std::string& heading, const std::string& cut) {
  // Reads the indented lines below a heading and stops at the first one that is not indented by
  // two blanks, so the next section is not mixed in. The heading line itself is skipped. A line
  // without the cut mark is taken whole, because substr then gets npos as its length.
  std::set<std::string> names;
  size_t at = help.find(heading);
  if (at == std::string::npos) return names;
  std::istringstream in(help.substr(at));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
    std::string body = line.substr(2);
    names.insert(body.substr(0, body.find(cut)));
  }
  return names;
}

TEST(HostProgramE2e, HelpMatchesTheReadmeTables) {
  e2e::ProgramRun run = e2e::RunProgram({"--help"}, {}, 5000);
  ASSERT_EQ(0, run.exitStatus);
  std::string readme = ReadFile(std::string(VANRICH_SOURCE_DIR) + "/README.md");
  ASSERT_FALSE(readme.empty());
  std::set<std::string> commands = HelpNames(run.out, "Commands (", "  ");
  // Checked before the comparison: if neither heading were found, two empty sets would be equal
  // and the test would pass without having compared anything.
  EXPECT_FALSE(commands.empty());
  EXPECT_EQ(ReadmeNames(readme, "| command | what it does |", ""), commands);
  std::set<std::string> events = HelpNames(run.out, "Events (", ": ");
  EXPECT_FALSE(events.empty());
  EXPECT_EQ(ReadmeNames(readme, "| event | fields |", ""), events);
  // Every key the program and the library read, and no other, has its row.
  std::set<std::string> keys;
  // The settings come in two sections of the help, one for the program and one for the library,
  // while the README has a single table. They are joined first, cut at the first blank so that
  // only the key remains.
  for (const std::string& k : HelpNames(run.out, "Settings of the [host] table", " ")) keys.insert(k);
  for (const std::string& k : HelpNames(run.out, "Settings the library reads", " ")) keys.insert(k);
  // A lower bound guards against a section whose heading was not found, which would otherwise only
  // show up as rows that nobody reads.
  EXPECT_GT(keys.size(), 40u);
  std::set<std::string> documented = ReadmeNames(readme, "| key | default | meaning |", "");
  // Compared key by key in both directions rather than as sets, so a failure names the key and the
  // side on which it is absent.
  for (const std::string& k : keys) EXPECT_TRUE(documented.count(k)) << k << " has no row in the README's settings table";
  for (const std::string& k : documented) EXPECT_TRUE(keys.count(k)) << k << " is in the README but nobody reads it";
}

// A message to a host without messaging: handed to the network in pager
// mode with its message id, then the peer's refusal as the one outcome.
TEST(HostProgramE2e, SmSendToAHostWithoutMessagingEndsInOneError) {
  TempDir dir;
  Host alice(dir, "alice", "\"im\", \"sm\"");
  Host bob(dir, "bob", "\"im\"");
  ASSERT_EQ("ready", alice.program.WaitForEvent("ready", kStartMs).value("event", ""));
  ASSERT_EQ("ready", bob.program.WaitForEvent("ready", kStartMs).value("event", ""));
  alice.program.Send("sm send " + bob.Uri("bob") + " hello\\nbob");
  json s = alice.program.WaitForEvent("sm_request_status", 10000);
  EXPECT_EQ(0, s.value("status", -1)) << s.dump();
  EXPECT_EQ(1, s.value("mode", 0)) << s.dump();
  EXPECT_FALSE(s.value("msg_id", "").empty()) << s.dump();
  json e = alice.program.WaitForEvent("sm_error", 20000);
  // The error must carry the number of the send that was accepted before. The different defaults
  // keep two events without a number from matching.
  EXPECT_EQ(s.value("id", -1), e.value("id", -2)) << e.dump();
  EXPECT_EQ(9, e.value("error", 0)) << e.dump();
  for (Host* h : {&alice, &bob}) {
    h->program.Send("quit");
    EXPECT_EQ(255, h->program.WaitExit(10000));
  }
  std::string log = ReadFile(dir.Path() + "/alice.log");
  EXPECT_NE(std::string::npos, log.find(": 0 outstanding")) << log;
}

// Nobody listens at the address: the error comes within a second.
TEST(HostProgramE2e, SmSendToAnUnheldAddressFailsWithinASecond) {
  TempDir dir;
  Host alice(dir, "alice", "\"sm\"");
  ASSERT_EQ("ready", alice.program.WaitForEvent("ready", kStartMs).value("event", ""));
  // A port on alice's own address that is reserved and not bound. With TCP asked for in the URI
  // the connection is refused at once, so no timer has to run out before the error.
  ReservedPort dead(alice.address.Text());
  const std::string uri = "sip:nobody@" + dead.HostPort() + ";transport=tcp";
  auto begin = std::chrono::steady_clock::now();
  alice.program.Send("sm send dn=1 " + uri + " anyone?");
  json e = alice.program.WaitForEvent("sm_error", 5000);
  EXPECT_EQ(9, e.value("error", 0)) << e.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  alice.program.Send("quit");
  EXPECT_EQ(255, alice.program.WaitExit(10000));
}

// Through Kamailio: alice registered with digest, in operator mode 6, sends
// plain text to bob, a baresip registered there with its own credentials;
// the registrar relays the MESSAGE to baresip's binding, which prints it.
TEST(HostProgramE2e, SmSendInMode6ReachesBaresipThroughKamailio) {
  if (!siptest::Kamailio::Available() || !siptest::Baresip::Available())
    GTEST_SKIP() << "kamailio or baresip is not installed";
  TempDir dir;
  ReservedAddress proxyAddress, aliceAddress, bobAddress;
  ReservedPort proxyPort(proxyAddress.Text()), alicePort(aliceAddress.Text()), bobPort(bobAddress.Text());
  // Starts from the common configuration and then replaces its users: bob gets another key form
  // and a password of his own, while alice keeps the ones in her settings.
  siptest::KamailioConfig cfg = RegistrarConfig("Sekr3t-e2e");
  // baresip's credentials carry the AOR's user alone.
  cfg.users = {{"alice@rcs.example", "Sekr3t-e2e"}, {"bob", "Sekr3t-bob"}};
  siptest::Kamailio registrar;
  ASSERT_TRUE(registrar.Start(proxyAddress.Text(), proxyPort.Number(), cfg)) << registrar.error();
  siptest::Baresip bob;
  ASSERT_TRUE(bob.Start(bobAddress.Text(), bobPort.Number(),
                        {.aor = "sip:bob@rcs.example",
                         .outbound = "sip:" + proxyPort.HostPort(),
                         .auth_user = "",
                         .password = "Sekr3t-bob"}))
      << bob.error() << registrar.Log();
  // The settings end in [host], so the additions bring their own table headings. The tracker's
  // report is switched on here because the registered settings do not ask for it, and the last
  // check reads it from the log.
  std::string text = RegisteredSettings("alice", alicePort, proxyPort, "\"sm\"") +
                     "[memlog]\nreport_at_stop = 1\n[nv]\nims_operation_mode = 1\n";
  HostProgram alice(dir.Write("alice.toml", text), {}, dir.Path() + "/alice.log");
  ASSERT_EQ("ready", alice.WaitForEvent("ready", kStartMs).value("event", "")) << registrar.Log();
  alice.Send("sm send dn=1 sip:bob@rcs.example hello from alice");
  json s = alice.WaitForEvent("sm_request_status", 10000);
  EXPECT_EQ(0, s.value("status", -1)) << s.dump();
  // Waits for either outcome. A failed send is then reported at once with its event instead of
  // only after the 20 seconds have passed.
  json sent = alice.WaitFor([](const json& j) {
    const std::string e = j.value("event", "");
    return e == "sm_sent" || e == "sm_error";
  }, 20000);
  EXPECT_EQ("sm_sent", sent.value("event", "")) << sent.dump() << registrar.Log() << bob.Log();
  EXPECT_EQ(s.value("id", -1), sent.value("id", -2)) << sent.dump();
  // The sent event tells only what alice's side believes. The line printed by the receiver proves
  // that the text arrived; the search text leaves the closing quotation mark open, so it matches
  // from the start of the message.
  EXPECT_TRUE(bob.WaitForLog("sip:alice@rcs.example: \"hello from alice", 5000)) << bob.Log();
  // A binding is saved only after the digest: the relay shows baresip registered.
  EXPECT_EQ(1, registrar.CountInLog("relay MESSAGE from sip:alice@rcs.example to sip:bob")) << registrar.Log();
  alice.Send("quit");
  EXPECT_EQ(255, alice.WaitExit(15000));
  std::string log = ReadFile(dir.Path() + "/alice.log");
  EXPECT_NE(std::string::npos, log.find(": 0 outstanding")) << log;
}

// Image share in direct mode: each host registers the service and hears it
// available; a share request is taken (0) but starts nothing, so the peer
// hears nothing and no session is listed.
TEST(HostProgramE2e, ImageShareIsAvailableAndAShareStartsNoSessionInDirectMode) {
  TempDir dir;
  Host alice(dir, "alice", "\"im\", \"is\"");
  Host bob(dir, "bob", "\"im\", \"is\"");
  // Waits for the image-share service itself and not for ready, since the following commands need
  // that service.
  for (Host* h : {&alice, &bob}) {
    json a = h->program.WaitForEvent("is_available", kStartMs);
    EXPECT_EQ(0, a.value("status", -1)) << a.dump();
  }
  const std::string picture = dir.Write("pic.png", "not really a picture");
  alice.program.Send("is share " + bob.Uri("bob") + " " + picture);
  json share = alice.program.WaitForEvent("is_share", 10000);
  EXPECT_EQ(0, share.value("status", -1)) << share.dump();
  alice.program.Send("is sessions " + bob.Uri("bob"));
  json sessions = alice.program.WaitForEvent("is_sessions", 10000);
  EXPECT_EQ(0, sessions.value("status", -1)) << sessions.dump();
  EXPECT_EQ(0, sessions.value("count", -1)) << sessions.dump();
  // Nothing reaches bob: a command of his own is answered, and no image-share
  // event came before its answer.
  bob.program.Send("is sessions " + alice.Uri("alice"));
  json own = bob.program.WaitForEvent("is_sessions", 10000);
  EXPECT_EQ(0, own.value("count", -1)) << own.dump();
  // Bob's own answer marks the point up to which his events are judged. Events of other families
  // are ignored; among those starting with "is_" only the availability and this answer may appear.
  for (const json& e : bob.program.Seen()) {
    const std::string name = e.value("event", "");
    EXPECT_TRUE(name.rfind("is_", 0) != 0 || name == "is_available" || name == "is_sessions") << e.dump();
  }
  for (Host* h : {&alice, &bob}) {
    h->program.Send("quit");
    EXPECT_EQ(255, h->program.WaitExit(10000));
  }
  for (const char* name : {"alice", "bob"}) {
    std::string log = ReadFile(dir.Path() + "/" + name + ".log");
    EXPECT_NE(std::string::npos, log.find(": 0 outstanding")) << name << "\n" << log;
  }
}

// Through Kamailio the image-share service is available only once the host
// has registered with digest.
TEST(HostProgramE2e, ImageShareIsAvailableThroughKamailioOnlyAfterTheDigestRegistration) {
  if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio is not installed";
  TempDir dir;
  ReservedAddress proxyAddress, aliceAddress, bobAddress;
  ReservedPort proxyPort(proxyAddress.Text()), alicePort(aliceAddress.Text()), bobPort(bobAddress.Text());
  siptest::Kamailio registrar;
  ASSERT_TRUE(registrar.Start(proxyAddress.Text(), proxyPort.Number(), RegistrarConfig("Sekr3t-e2e")))
      << registrar.error();
  HostProgram alice(dir.Write("alice.toml", RegisteredSettings("alice", alicePort, proxyPort, "\"im\", \"is\"")),
                    {}, dir.Path() + "/alice.log");
  // Bob is started only after alice's registration has been counted. The log is cumulative: it
  // must show one digest answer now and two after bob, and with both hosts starting together the
  // first count would not be fixed.
  json a = alice.WaitForEvent("is_available", kStartMs);
  EXPECT_EQ(0, a.value("status", -1)) << a.dump() << registrar.Log();
  // By then the registrar had taken alice's digest answer.
  EXPECT_EQ(1, registrar.CountInLog("digest-response")) << registrar.Log();
  HostProgram bob(dir.Write("bob.toml", RegisteredSettings("bob", bobPort, proxyPort, "\"im\", \"is\"")), {},
                  dir.Path() + "/bob.log");
  json b = bob.WaitForEvent("is_available", kStartMs);
  EXPECT_EQ(0, b.value("status", -1)) << b.dump() << registrar.Log();
  EXPECT_EQ(2, registrar.CountInLog("digest-response")) << registrar.Log();
  alice.Send("is share sip:bob@rcs.example " + dir.Write("pic.png", "x"));
  EXPECT_EQ(0, alice.WaitForEvent("is_share", 10000).value("status", -1));
  for (HostProgram* h : {&alice, &bob}) {
    h->Send("quit");
    EXPECT_EQ(255, h->WaitExit(15000));
  }
}

// A presence host for direct mode: presence switched on, the 1 s source
// throttle, Pelmar mode, and triggers answered at once.
std::string PresenceSettings(const std::string& name, const ReservedPort& sip, const ReservedPort& msrp) {
  // Inserting in front of request_timeout_ms puts the auto_accept line into [host], the table that
  // key belongs to; a length of 0 makes the replace a plain insertion. The further tables can then
  // simply follow at the end.
  std::string text = DirectSettings(name, sip, msrp, "\"im\", \"ft\", \"presence\"");
  text.replace(text.find("request_timeout_ms"), 0, "auto_accept = [\"presence\"]\n");
  return text + "[nv]\nims_operation_mode = 0\n[presence]\nvolte_provisioned = 1\nthrottle = 1\n";
}

// Two rounds are checked: the publication the library asks for by itself after the start, and one
// asked for by command. Both must fail exactly once, and a stretch of silence afterwards shows
// that no repetition is under way.
TEST(HostProgramE2e, PresencePublishWithoutAServerIsReportedOnceAndDoesNotLoop) {
  TempDir dir;
  ReservedAddress aliceAddress, bobAddress;
  ReservedPort aliceSip(aliceAddress.Text()), aliceMsrp(aliceAddress.Text(), 20);
  ReservedPort bobSip(bobAddress.Text()), bobMsrp(bobAddress.Text(), 20);
  HostProgram alice(dir.Write("alice.toml", PresenceSettings("alice", aliceSip, aliceMsrp)), {},
                    dir.Path() + "/alice.log");
  HostProgram bob(dir.Write("bob.toml", PresenceSettings("bob", bobSip, bobMsrp)), {}, dir.Path() + "/bob.log");
  for (HostProgram* h : {&alice, &bob}) {
    ASSERT_EQ(0, h->WaitForEvent("presence_service", kStartMs).value("status", -1));
    // Registered on LTE: the library asks for a publication, which
    // auto_accept answers with the [host] capabilities (the ready event may
    // come before or after it).
    json status = h->WaitForEvent("presence_status", 10000);
    EXPECT_EQ(0, status.value("status", -1)) << status.dump();
    bool triggered = false;  // it may come before the ready event
    // The trigger may have been read already while waiting for another event, so the list of all
    // events seen is searched instead of waiting for a new one.
    for (const json& e : h->Seen())
      triggered = triggered || (e.value("event", "") == "presence_trigger" && e.value("name", "") == "lte-vops-on");
    EXPECT_TRUE(triggered);
    // No presence server: the PUBLISH fails, once.
    json answer = h->WaitForEvent("presence_response", 40000);
    ASSERT_EQ("presence_response", answer.value("event", "")) << answer.dump();
    // The default is the very value that must not occur, so an answer without a code fails the
    // check too.
    EXPECT_NE(200, answer.value("code", 200)) << answer.dump();
    EXPECT_EQ(status.value("id", -1), answer.value("id", -2));
  }
  // A request of its own fails once as well; nothing more comes.
  alice.Send("presence publish im");
  json status = alice.WaitForEvent("presence_status", 10000);
  EXPECT_EQ(0, status.value("status", -1)) << status.dump();
  json answer = alice.WaitForEvent("presence_response", 40000);
  EXPECT_EQ(status.value("id", -1), answer.value("id", -2)) << answer.dump();
  // The timeout is the wanted result here: for three seconds no event whose name starts with
  // "presence_" may come.
  EXPECT_EQ("timeout", alice.WaitFor([](const json& j) { return j.value("event", "").rfind("presence_", 0) == 0; },
                                     3000)
                           .value("event", ""))
      << "no retry, no loop";
  alice.Send("presence publish bogus");
  EXPECT_EQ("error", alice.WaitForEvent("error", 5000).value("event", ""));
  for (HostProgram* h : {&alice, &bob}) {
    h->Send("quit");
    EXPECT_EQ(255, h->WaitExit(20000));
  }
  for (const char* name : {"alice", "bob"}) {
    std::string log = ReadFile(dir.Path() + "/" + name + ".log");
    EXPECT_NE(std::string::npos, log.find(": 0 outstanding")) << name << "\n" << log;
  }
}


// A sipp watcher fetching user@rcs.example once through the presence server;
// its exit status (0: the NOTIFY carried the published document).
int FetchPresence(const std::string& user, const std::string& server, const TempDir& dir) {
  // Runs sipp as a child process on an address of its own and returns its exit status, or -1 when
  // it could not be started or waited for, or was ended by a signal. The scenario is copied first,
  // because the stored one is written for another domain.
  ReservedAddress watcher;
  ReservedPort port(watcher.Text()), control("127.0.0.1");
  std::string scenario = std::string(VANRICH_SOURCE_DIR) + "/tests/integration/vanrich/scenarios/uac_presence_fetch.xml";
  std::string scenarioText = ReadFile(scenario);
  // The domain occurs plainly and, in patterns, with an escaped dot, so both spellings are
  // replaced. The length tells them apart: the plain one has 11 characters, the escaped one 12.
  for (const std::string from : {"example.org", "example\\.org"}) {
    const std::string to = from.size() == 11 ? "rcs.example" : "rcs\\.example";
    for (size_t at = scenarioText.find(from); at != std::string::npos; at = scenarioText.find(from, at + to.size()))
      scenarioText.replace(at, from.size(), to);
  }
  std::string local = dir.Write("fetch-" + user + ".xml", scenarioText);
  pid_t pid = fork();
  if (pid == 0) {
    // In the child: it gets a process group of its own and sends its output to files in the test's
    // folder. If a step up to the start of sipp fails, _exit(127) leaves without running the exit
    // handlers and buffers inherited from the test program.
    setpgid(0, 0);
    if (!std::freopen((dir.Path() + "/sipp-" + user + ".out").c_str(), "w", stdout)) _exit(127);
    if (!std::freopen((dir.Path() + "/sipp-" + user + ".err").c_str(), "w", stderr)) _exit(127);
    // One call is made and then sipp ends. The time limit counts as an error, so a missing NOTIFY
    // gives a status other than 0 instead of a hanging test.
    execl("/usr/bin/sipp", "sipp", server.c_str(), "-sf", local.c_str(), "-s", user.c_str(), "-i",
          watcher.Text().c_str(), "-p", std::to_string(port.Number()).c_str(), "-cp",
          std::to_string(control.Number()).c_str(), "-m", "1", "-nostdin", "-nd", "-timeout", "15s", "-timeout_error",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostProgramE2e, PresencePublishThroughKamailio) {
  if (!siptest::Kamailio::Available() || access("/usr/bin/sipp", X_OK) != 0)
    GTEST_SKIP() << "kamailio or sipp is not installed";
  // Without a challenge, then with digest on REGISTER and PUBLISH; both
  // through the outbound proxy.
  for (bool digest : {false, true}) {
    SCOPED_TRACE(digest ? "with digest" : "without a challenge");
    TempDir dir;
    ReservedAddress proxyAddress, aliceAddress, bobAddress;
    ReservedPort proxyPort(proxyAddress.Text()), alicePort(aliceAddress.Text()), bobPort(bobAddress.Text());
    ReservedPort aliceMsrp(aliceAddress.Text(), 20), bobMsrp(bobAddress.Text(), 20);
    // The server keeps its presence data in text tables that it also writes. Each run works on its
    // own copy of the installed ones, so the documents published in the first run are not there in
    // the second.
    std::string db = dir.Path() + "/db";
    ASSERT_EQ(0, mkdir(db.c_str(), 0700));
    for (const char* t : {"version", "presentity", "active_watchers", "watchers", "xcap"}) {
      std::ifstream in(std::string("/usr/share/kamailio/dbtext/kamailio/") + t, std::ios::binary);
      std::ofstream(db + "/" + t, std::ios::binary) << in.rdbuf();
    }
    siptest::KamailioConfig cfg;
    cfg.template_path = std::string(VANRICH_SOURCE_DIR) + "/tests/integration/registrar/presence.cfg.in";
    cfg.values = {{"REALM", "rcs.example"}, {"DBDIR", db}, {"DIGEST", digest ? "1" : "0"}};
    cfg.users = {{"alice@rcs.example", "Sekr3t-e2e"}, {"bob@rcs.example", "Sekr3t-e2e"}};
    cfg.modules = {"db_text", "presence", "presence_xml"};
    siptest::Kamailio server;
    ASSERT_TRUE(server.Start(proxyAddress.Text(), proxyPort.Number(), cfg)) << server.error();
    // Builds on the registered settings by replacing and inserting text. The registrar line must
    // be present exactly as searched for, since a replace at npos throws. state_dir goes in front
    // as a top-level key, and the [msrp] table can be appended because the registered settings
    // have none; its range again covers the 20 reserved ports.
    auto settings = [&](const std::string& name, const ReservedPort& sip, const ReservedPort& msrp) {
      std::string text = RegisteredSettings(name, sip, proxyPort, "\"im\", \"ft\", \"presence\"");
      {
        // The registrar is the domain, reached through the outbound proxy.
        const std::string line = "registrar = \"sip:" + proxyPort.HostPort() + "\"";
        text.replace(text.find(line), line.size(),
                     "outbound_proxy = \"" + proxyPort.HostPort() + "\"\nregistrar = \"sip:rcs.example\"");
      }
      text.replace(text.find("request_timeout_ms"), 0, "auto_accept = [\"presence\"]\n");
      return "state_dir = \"" + dir.Path() + "/" + name + "-state\"\n" + text +
             "[msrp]\nport_min = " + std::to_string(msrp.Number()) + "\nport_max = " +
             std::to_string(msrp.Number() + 19) + "\n[nv]\nims_operation_mode = 0\n[presence]\n"
             "volte_provisioned = 1\nthrottle = 1\n";
    };
    const std::string aliceToml = dir.Write("alice.toml", settings("alice", alicePort, aliceMsrp));
    const std::string bobToml = dir.Write("bob.toml", settings("bob", bobPort, bobMsrp));
    // Alice is held by a pointer because she is stopped and started again later in the test; bob
    // runs through to the end.
    auto alice = std::make_unique<HostProgram>(aliceToml, std::vector<std::string>{}, dir.Path() + "/alice.log");
    HostProgram bob(bobToml, {}, dir.Path() + "/bob.log");
    // The answer to the first publication; a request the library refused
    // (asked before the registration was complete) is made again.
    auto published = [](HostProgram& h) {
      // Up to three tries. A publication that got an answer, or a wait that ran out, is returned
      // as it is; only a refusal leads to another try, after 1.1 seconds, just more than the 1
      // second throttle. Three refusals give a made-up timeout event without a code, which fails
      // the caller's comparison with 200.
      for (int attempt = 0; attempt < 3; ++attempt) {
        json j = h.WaitFor(
            [](const json& e) {
              return e.value("event", "") == "presence_response" ||
                     (e.value("event", "") == "presence_status" && e.value("status", 0) != 0);
            },
            30000);
        if (j.value("event", "") != "presence_status") return j;
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        h.Send("presence publish");
      }
      return json{{"event", "timeout"}};
    };
    for (HostProgram* h : {alice.get(), &bob}) {
      json answer = published(*h);
      ASSERT_EQ(200, answer.value("code", 0)) << answer.dump() << server.Log();
    }
    if (digest) {
      // Each host answered the challenges of its REGISTER and its PUBLISH.
      for (const std::string user : {"alice", "bob"}) {
        // At least one, not exactly one: a host may register or publish more than once during the
        // run, and each time can add a line.
        EXPECT_LE(1, server.CountInLog("challenged REGISTER from " + user)) << server.Log();
        EXPECT_LE(1, server.CountInLog("authenticated REGISTER from " + user)) << server.Log();
        EXPECT_LE(1, server.CountInLog("authenticated PUBLISH from " + user)) << server.Log();
      }
    } else {
      // Without digest no challenge may appear for either host, which shows that the two runs
      // really differ.
      EXPECT_EQ(0, server.CountInLog("challenged ")) << server.Log();
    }
    // Asks the server from outside what it holds. The 200 to the PUBLISH shows only that it was
    // taken, the fetch that the document can be read by a watcher.
    EXPECT_EQ(0, FetchPresence("alice", proxyPort.HostPort(), dir)) << server.Log();
    EXPECT_EQ(0, FetchPresence("bob", proxyPort.HostPort(), dir)) << server.Log();

    // A change goes with SIP-If-Match; the same set again is not sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // The pause before this exceeds the throttle. The set shrinks from what the host published at
    // first to messaging alone, so it counts as a change and must go out as an update of the
    // existing publication, naming its tag.
    alice->Send("presence publish im");
    json changed = alice->WaitForEvent("presence_response", 20000);
    EXPECT_EQ(200, changed.value("code", 0)) << changed.dump();
    EXPECT_EQ(1, server.CountInLog("SIP-If-Match [a.")) << server.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    alice->Send("presence publish im");
    json same = alice->WaitForEvent("presence_response", 20000);
    // The same set again is answered by the host itself: 999 lies outside the SIP status codes,
    // which end at 699, and it comes with a status event of its own. The tag count checked further
    // down would also show a PUBLISH sent here.
    EXPECT_EQ(999, same.value("code", 0)) << same.dump();
    json status = alice->WaitForEvent("presence_status", 20000);
    EXPECT_EQ(14, status.value("status", 0)) << status.dump();

    // A restart on its state folder republishes with the persisted SIP-ETag.
    alice->Send("quit");
    EXPECT_EQ(255, alice->WaitExit(20000));
    // Created only after the old process has exited, so the SIP port and the state folder are free
    // again. The settings file is the same, and with it the folder that holds the tag; only the
    // log is new.
    alice = std::make_unique<HostProgram>(aliceToml, std::vector<std::string>{}, dir.Path() + "/alice2.log");
    json again = published(*alice);
    EXPECT_EQ(200, again.value("code", 0)) << again.dump() << server.Log();
    // The count covers the whole run: one from the change and one from the restart. A restarted
    // host that had lost its tag would publish without it and leave the count at 1.
    EXPECT_EQ(2, server.CountInLog("SIP-If-Match [a.")) << server.Log();
    for (HostProgram* h : {alice.get(), &bob}) {
      h->Send("quit");
      EXPECT_EQ(255, h->WaitExit(20000));
    }
  }
}

}  // namespace
