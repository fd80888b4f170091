// Standalone messages between two host programs, direct and through
// Kamailio: alice sends with a delivery notification asked for, bob prints
// the text and sends it back, alice hears sm_sent and "delivered" for the
// same message id; bob's `sm display` gives alice "displayed" and bob the
// status of request 13. A plain SIP client (baresip) sends text without
// Accept-Contact or line end, and bob prints it exactly. Every host stops
// with nothing left in the tracker.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
std::string SmSettings(const std::string& name, const ReservedPort& sip, const ReservedPort& msrp,
                       const std::string& dispositions, const ReservedPort* registrar, const std::string& extra) {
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
  t += "[msrp]\nport_min = " + std::to_string(msrp.Number()) +
       "\nport_max = " + std::to_string(msrp.Number() + msrp.Count() - 1) + "\n";
  t += "[memlog]\nreport_at_stop = 1\n"
       "[host]\nname = \"" + name + "\"\ncapabilities = [\"sm\"]\nrequest_timeout_ms = 20000\n"
       "start_timeout_ms = 15000\ndispositions = [" + dispositions + "]\n" + extra;
  return t;
}

struct SmHost {
  SmHost(const TempDir& dir, const std::string& name, const std::string& dispositions,
         const ReservedPort* registrar, const std::string& extra = "")
      : log(dir.Path() + "/" + name + ".log"),
        program(dir.Write(name + ".toml", SmSettings(name, sip, msrp, dispositions, registrar, extra)), {}, log),
        registered(registrar != nullptr) {}
  std::string Uri(const std::string& user) const {
    return registered ? "sip:" + user + "@rcs.example" : "sip:" + user + "@" + sip.HostPort();
  }
  std::string Identity(const std::string& user) const { return Uri(user); }
  ReservedAddress address;
  ReservedPort sip{address.Text()};
  ReservedPort msrp{address.Text(), 20};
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

// baresip on its own configuration directory and reserved address, fed
// its commands on standard input; stopped by its pid.
class Baresip {
 public:
  Baresip(const std::string& dir, const std::string& listen, const std::string& account,
          const std::string& contact)
      : dir_(dir) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "/config") << "sip_listen " << listen << "\n"
                                    << "module_path /usr/lib/baresip/modules\n"
                                       "module stdio.so\nmodule_app account.so\nmodule_app contact.so\n"
                                       "module_app menu.so\naudio_player nil\naudio_source nil\n";
    std::ofstream(dir_ + "/accounts") << account << "\n";
    std::ofstream(dir_ + "/contacts") << "\"peer\" <" << contact << ">\n";
    int in[2];
    if (pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      int out = open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      close(in[1]);
      execl("/usr/bin/baresip", "baresip", "-f", dir_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    input_ = in[1];
  }
  ~Baresip() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  }
  Baresip(const Baresip&) = delete;
  Baresip& operator=(const Baresip&) = delete;
  static bool Available() { return access("/usr/bin/baresip", X_OK) == 0; }
  // Waits until its output holds text.
  bool WaitFor(const std::string& text, int ms = kStartMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (Output().find(text) != std::string::npos) return true;
      usleep(20000);
    }
    return false;
  }
  void Command(const std::string& line) {
    std::string l = line + "\n";
    if (input_ >= 0) (void)!write(input_, l.data(), l.size());
  }
  std::string Output() const { return ReadFile(dir_ + "/out"); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int input_ = -1;
};

void PlainClientText(SmHost& bob, Baresip& carol, const std::string& extra) {
  ASSERT_EQ("ready", Event(bob.program, "ready", kStartMs).value("event", "")) << extra;
  ASSERT_EQ("sm_available", Event(bob.program, "sm_available", kStartMs).value("event", "")) << extra;
  ASSERT_TRUE(carol.WaitFor("baresip is ready")) << carol.Output();
  carol.Command("/message hello from a plain client");
  json message = Event(bob.program, "sm_message");
  EXPECT_EQ("hello from a plain client", message.value("text", "")) << message.dump() << carol.Output() << extra;
  bob.program.Send("quit");
  EXPECT_EQ(255, bob.program.WaitExit(15000));
  std::string log = ReadFile(bob.log);
  EXPECT_NE(std::string::npos, log.find(": 0 outstanding")) << log;
}

TEST(HostProgramE2e, SmReceiveFromAPlainSipClientDirect) {
  if (!Baresip::Available()) GTEST_SKIP() << "baresip is not installed";
  TempDir dir;
  SmHost bob(dir, "bob", "\"send-delivery\"", nullptr);
  ReservedAddress carolAddress;
  ReservedPort carolPort(carolAddress.Text());
  Baresip carol(dir.Path() + "/carol", carolPort.HostPort(), "<sip:carol@" + carolPort.HostPort() + ">;regint=0",
                bob.Uri("bob"));
  PlainClientText(bob, carol, "");
}

TEST(HostProgramE2e, SmReceiveFromAPlainSipClientThroughKamailio) {
  if (!Baresip::Available()) GTEST_SKIP() << "baresip is not installed";
  if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio is not installed";
  TempDir dir;
  ReservedAddress proxyAddress, carolAddress;
  ReservedPort proxyPort(proxyAddress.Text()), carolPort(carolAddress.Text());
  siptest::Kamailio registrar;
  siptest::KamailioConfig cfg;
  // The registrar as the other cases have it, except that a plain client,
  // which keeps no Service-Route, may send through it as well.
  std::string text = ReadFile(siptest::Kamailio::RegistrarTemplate());
  size_t check = text.find("  if (!($(hdr(Route)[*]) =~");
  size_t after = text.find("  remove_hf(\"Route\");", check);
  ASSERT_NE(std::string::npos, check);
  ASSERT_NE(std::string::npos, after);
  text.erase(check, after - check);
  cfg.template_path = dir.Write("registrar.cfg.in", text);
  cfg.values = {{"REALM", "rcs.example"}, {"MAX_EXPIRES", "3600"}};
  cfg.users = {{"bob@rcs.example", kPassword}, {"carol@rcs.example", kPassword}};
  ASSERT_TRUE(registrar.Start(proxyAddress.Text(), proxyPort.Number(), cfg)) << registrar.error();
  SmHost bob(dir, "bob", "", &proxyPort);
  Baresip carol(dir.Path() + "/carol", carolPort.HostPort(),
                "<sip:carol@rcs.example>;auth_user=carol@rcs.example;auth_pass=" + std::string(kPassword) + ";outbound=\"sip:" +
                    proxyPort.HostPort() + "\";regint=600",
                "sip:bob@rcs.example");
  ASSERT_TRUE(carol.WaitFor("200 OK")) << carol.Output() << registrar.Log();
  PlainClientText(bob, carol, registrar.Log());
}


// ---------------------------------------------------------------------------
// Large mode: a text above 1299 bytes or a file goes in an INVITE session
// of its own, offered to bob, received whole and confirmed.

// A multi-line text of n bytes, and the command line that carries it.
std::string LargeText(size_t n) {
  std::string t;
  for (size_t i = 0; t.size() < n; ++i) t += (i % 50 == 49) ? '\n' : static_cast<char>('a' + i % 26);
  t.resize(n);
  if (t.back() == '\n') t.back() = 'z';
  return t;
}
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

std::string WriteBytes(const TempDir& dir, const std::string& name, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  std::ofstream(dir.Path() + "/" + name, std::ios::binary) << bytes;
  return bytes;
}

size_t CountOf(HostProgram& p, const std::string& name, int id) {
  size_t n = 0;
  for (const json& j : p.Seen())
    if (j.value("event", "") == name && j.value("id", -1) == id) ++n;
  return n;
}

struct LargePair {
  explicit LargePair(const std::string& bobHost, const ReservedPort* registrar = nullptr)
      : inbox(dir.Path() + "/inbox"),
        alice(dir, "alice", "", registrar),
        bob(dir, "bob", "\"send-delivery\"", registrar, bobHost + "[fs]\ndownload_dir = \"" + inbox + "\"\n") {
    std::filesystem::create_directories(inbox);
  }
  void Ready() {
    for (SmHost* h : {&alice, &bob}) {
      ASSERT_EQ("ready", Event(h->program, "ready", kStartMs).value("event", ""));
      ASSERT_EQ("sm_available", Event(h->program, "sm_available", kStartMs).value("event", ""));
    }
  }
  // alice sends (a command line after "sm "), bob hears the invitation and,
  // unless it is accepted automatically, accepts it; bob's sm_received and
  // alice's one outcome, sm_sent, and the delivered notification follow.
  json Deliver(const std::string& command, bool accept) {
    alice.program.Send("sm " + command);
    json status = Find(alice.program, [&](const json& j) {
      return j.value("event", "") == "sm_request_status" && j.value("id", 0) > lastId;
    });
    EXPECT_EQ(0, status.value("status", -1)) << status.dump();
    EXPECT_EQ(2, status.value("mode", 0)) << status.dump();
    const int id = status.value("id", 0);
    lastId = id;
    const std::string msgId = status.value("msg_id", "");
    json invitation = Find(bob.program, [&](const json& j) {
      return j.value("event", "") == "sm_invitation" && j.value("id", 0) > lastInvitation;
    });
    EXPECT_EQ(alice.Identity("alice"), invitation.value("from", "")) << invitation.dump();
    const int number = invitation.value("id", 0);
    lastInvitation = number;
    if (accept) bob.program.Send("sm accept " + std::to_string(number));
    json received = Find(bob.program, [&](const json& j) {
      return j.value("event", "") == "sm_received" && j.value("id", 0) == number;
    });
    EXPECT_EQ(msgId, received.value("msg_id", "")) << received.dump();
    EXPECT_EQ(2, received.value("dn", 0)) << received.dump();
    json sent = Find(alice.program, [&](const json& j) { return j.value("event", "") == "sm_sent" && j.value("id", 0) == id; });
    EXPECT_EQ(id, sent.value("id", -1)) << sent.dump();
    json delivered = Find(alice.program, [&](const json& j) {
      return j.value("event", "") == "sm_disposition" && j.value("status", "") == "delivered" &&
             j.value("msg_id", "") == msgId;
    });
    EXPECT_EQ(msgId, delivered.value("msg_id", "")) << delivered.dump();
    EXPECT_EQ(1u, CountOf(alice.program, "sm_sent", id)) << "one outcome";
    EXPECT_EQ(0u, CountOf(alice.program, "sm_error", id));
    EXPECT_EQ(1u, CountOf(alice.program, "sm_transfer_started", id));
    return received;
  }
  void TextAndFile(bool accept) {
    ASSERT_NO_FATAL_FAILURE(Ready());
    const std::string text = LargeText(2000);
    json r = Deliver("send dn=2 " + bob.Uri("bob") + " " + Escaped(text), accept);
    EXPECT_EQ(text, r.value("text", "")) << "the whole text, every line";
    const std::string bytes = WriteBytes(dir, "photo.bin", 600 * 1024);
    json f = Deliver("send-file dn=2 " + bob.Uri("bob") + " " + dir.Path() + "/photo.bin application/x-test", accept);
    const std::string path = f.value("file", "");
    const std::string prefix = "/storage/sdcard0/Download/";
    ASSERT_EQ(0u, path.find(prefix)) << f.dump();
    EXPECT_EQ(bytes, ReadFile(inbox + "/" + path.substr(prefix.size()))) << "byte-identical";
  }
  void Quit() {
    for (SmHost* h : {&alice, &bob}) {
      h->program.Send("quit");
      EXPECT_EQ(255, h->program.WaitExit(15000));
      std::string log = ReadFile(h->log);
      EXPECT_NE(std::string::npos, log.find(": 0 outstanding")) << log;
      EXPECT_EQ(std::string::npos, log.find("tymemlog outstanding")) << log;
    }
  }
  TempDir dir;
  std::string inbox;
  SmHost alice, bob;
  int lastId = 0, lastInvitation = 0;
};

TEST(HostProgramE2e, SmLargeTextAndFileAcceptedByCommand) {
  LargePair p("");
  p.TextAndFile(true);
  p.Quit();
}

TEST(HostProgramE2e, SmLargeTextAndFileAcceptedAutomatically) {
  LargePair p("auto_accept = [\"sm\"]\n");
  p.TextAndFile(false);
  p.Quit();
}

TEST(HostProgramE2e, SmLargeRejectGivesTheSender486) {
  LargePair p("");
  ASSERT_NO_FATAL_FAILURE(p.Ready());
  p.alice.program.Send("sm send " + p.bob.Uri("bob") + " " + Escaped(LargeText(1500)));
  json invitation = Event(p.bob.program, "sm_invitation");
  p.bob.program.Send("sm reject " + std::to_string(invitation.value("id", 0)));
  json error = Event(p.alice.program, "sm_error");
  EXPECT_EQ(486, error.value("error", 0)) << error.dump();
  EXPECT_EQ(0u, CountOf(p.bob.program, "sm_received", invitation.value("id", 0)));
  p.bob.program.Send("sm accept " + std::to_string(invitation.value("id", 0)));
  json late = Find(p.bob.program, [](const json& j) { return j.value("event", "") == "error"; });
  EXPECT_NE(std::string::npos, late.dump().find("sm accept")) << late.dump();
  p.Quit();
}

TEST(HostProgramE2e, SmLargeCancelBeforeTheAnswerReachesTheRecipient) {
  LargePair p("");
  ASSERT_NO_FATAL_FAILURE(p.Ready());
  p.alice.program.Send("sm send " + p.bob.Uri("bob") + " " + Escaped(LargeText(1500)));
  json status = Event(p.alice.program, "sm_request_status");
  json invitation = Event(p.bob.program, "sm_invitation");
  p.alice.program.Send("sm cancel " + std::to_string(status.value("id", 0)));
  json cancelled = Event(p.bob.program, "sm_invitation_cancelled");
  EXPECT_EQ(invitation.value("id", -1), cancelled.value("id", -2)) << cancelled.dump();
  json error = Event(p.alice.program, "sm_error");
  EXPECT_EQ(status.value("id", -1), error.value("id", -2)) << error.dump();
  p.Quit();
}

TEST(HostProgramE2e, SmLargeTextThroughKamailio) {
  if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio is not installed";
  ReservedAddress proxyAddress;
  ReservedPort proxyPort(proxyAddress.Text());
  siptest::Kamailio registrar;
  siptest::KamailioConfig cfg;
  cfg.template_path = siptest::Kamailio::RegistrarTemplate();
  cfg.values = {{"REALM", "rcs.example"}, {"MAX_EXPIRES", "3600"}};
  cfg.users = {{"alice@rcs.example", kPassword}, {"bob@rcs.example", kPassword}};
  ASSERT_TRUE(registrar.Start(proxyAddress.Text(), proxyPort.Number(), cfg)) << registrar.error();
  LargePair p("", &proxyPort);
  ASSERT_NO_FATAL_FAILURE(p.Ready());
  const std::string text = LargeText(2000);
  json r = p.Deliver("send dn=2 " + p.bob.Uri("bob") + " " + Escaped(text), true);
  EXPECT_EQ(text, r.value("text", "")) << registrar.Log();
  p.Quit();
}

}  // namespace
