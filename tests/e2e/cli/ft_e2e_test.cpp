// File transfers between two host programs on loopback, in direct mode:
// offered and accepted (the receiver listens for the media), rejected,
// cancelled before the answer by either side, a second offer while one is
// pending refused busy; the host's refusals of bad sends; and, through
// Kamailio, an offer to the receiver's public identity. Every host stops
// with nothing left in the allocation tracker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostProgram.h"
#include "ft_transfer.h"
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

// Drives pairs of host programs through text commands and checks the JSON events they print back.
// In the two-host tests, Ready waits for both programs, then Offer sends the first file and hands
// back a number for each side, because each host numbers its own transfers. Later commands and
// waits must use the number belonging to the host they address. WaitFt and WaitRequest pick out
// events by that number, so events of another transfer are not mistaken for the awaited one. Tests
// finish by passing their hosts to QuitClean.
constexpr int kStartMs = e2e::kSessionStartMs;

// Fixes the service list to "ft" and forwards the rest. The direct-mode tests leave registrar
// null; the Kamailio test passes the proxy's port.
struct FtHost : SessionHost {
  FtHost(const TempDir& dir, const std::string& name, const std::string& extraHost = "",
         const ReservedPort* registrar = nullptr)
      : SessionHost(dir, name, "\"ft\"", extraHost, registrar) {}
};

// Matches name and number together, since two transfers can produce the same event on one host.
// Callers read the result with defaults that differ from the expected value, for example -1 where
// 0 is wanted, so a missing field fails the check.
json WaitFt(HostProgram& p, const std::string& name, int id) {
  return Find(p, [&](const json& j) { return j.value("event", "") == name && j.value("id", -1) == id; });
}

// Accept, reject and cancel all answer with an ft_request event, so the request field must match
// too, or the answer to one command could pass for another's.
json WaitRequest(HostProgram& p, const std::string& request, int id) {
  return Find(p, [&](const json& j) {
    return j.value("event", "") == "ft_request" && j.value("id", -1) == id && j.value("request", "") == request;
  });
}

// The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed and
// the file closed before the path is returned to a caller that will offer it.
std::string MakeFile(const TempDir& dir, const std::string& name, size_t size) {
  std::string path = dir.Path() + "/" + name;
  std::ofstream(path, std::ios::binary) << std::string(size, 'f');
  return path;
}

// A fatal assertion here only returns from this function, so tests wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop as well. Waiting for ft_available as well as ready keeps
// transfer commands from being sent before the service is reported.
void Ready(FtHost& h) {
  ASSERT_EQ("ready", WaitEvent(h.program, "ready", kStartMs).value("event", ""));
  ASSERT_EQ("ft_available", WaitEvent(h.program, "ft_available", kStartMs).value("event", ""));
}

// alice offers path to bob: alice's number and bob's.
void Offer(FtHost& alice, FtHost& bob, const std::string& path, int* aliceId, int* bobId,
           const std::string& to = "") {
  // An empty "to" means bob's own listening address; the registrar test passes a public identity
  // instead.
  alice.program.Send("ft send " + (to.empty() ? bob.Uri("bob") : to) + " " + path);
  // The number is learnt from ft_sending first, because the wait for ft_created below selects by
  // it.
  json sending = WaitEvent(alice.program, "ft_sending");
  *aliceId = sending.value("id", 0);
  ASSERT_GT(*aliceId, 0) << sending.dump();
  json created = WaitFt(alice.program, "ft_created", *aliceId);
  ASSERT_EQ(0, created.value("status", -1)) << created.dump();
  json incoming = WaitEvent(bob.program, "ft_incoming");
  *bobId = incoming.value("id", 0);
  ASSERT_GT(*bobId, 0) << incoming.dump();
  // Only the last path component is expected to travel: an offer of <dir>/report.txt must show as
  // report.txt, without the sender's folder.
  EXPECT_EQ(std::filesystem::path(path).filename().string(), incoming.value("name", "")) << incoming.dump();
  EXPECT_EQ(alice.Identity("alice"), incoming.value("uri", "")) << incoming.dump();
}

TEST(HostProgramE2e, FtOfferedAcceptedAndCancelledOnBothSides) {
  TempDir dir;
  FtHost alice(dir, "alice");
  FtHost bob(dir, "bob");
  ASSERT_NO_FATAL_FAILURE(Ready(alice));
  ASSERT_NO_FATAL_FAILURE(Ready(bob));
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Offer(alice, bob, MakeFile(dir, "report.txt", 900), &a, &b));
  // Offer has already waited for this same event, so the check relies on Find also matching events
  // received earlier.
  EXPECT_EQ(900, WaitFt(bob.program, "ft_incoming", b).value("size", 0));
  std::filesystem::create_directories(dir.Path() + "/inbox");
  bob.program.Send("ft accept " + std::to_string(b) + " " + dir.Path() + "/inbox");
  EXPECT_EQ(0, WaitRequest(bob.program, "accept", b).value("status", -1));
  bob.program.Send("ft info " + std::to_string(b));
  json info = WaitFt(bob.program, "ft_info", b);
  EXPECT_EQ("incoming", info.value("direction", "")) << info.dump();
  EXPECT_EQ("report.txt", info.value("name", "")) << info.dump();
  // The default of -1 keeps a missing offset from passing as 0, the value for a transfer that
  // starts at the beginning.
  EXPECT_EQ(0, info.value("offset", -1)) << info.dump();
  alice.program.Send("ft list");
  // The list must hold exactly this one number, showing that the accepted transfer is still open
  // when the cancel below is sent.
  EXPECT_EQ(std::vector<int>{a}, WaitEvent(alice.program, "ft_list").value("ids", std::vector<int>{}));
  alice.program.Send("ft cancel " + std::to_string(a));
  EXPECT_EQ(0, WaitRequest(alice.program, "cancel", a).value("status", -1));
  EXPECT_EQ("ft_closed", WaitFt(alice.program, "ft_closed", a).value("event", ""));
  EXPECT_EQ("ft_closed", WaitFt(bob.program, "ft_closed", b).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

TEST(HostProgramE2e, FtRejectedByTheReceiverEndsOnBothSides) {
  TempDir dir;
  FtHost alice(dir, "alice");
  FtHost bob(dir, "bob");
  ASSERT_NO_FATAL_FAILURE(Ready(alice));
  ASSERT_NO_FATAL_FAILURE(Ready(bob));
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Offer(alice, bob, MakeFile(dir, "a.bin", 10), &a, &b));
  bob.program.Send("ft reject " + std::to_string(b));
  EXPECT_EQ(0, WaitRequest(bob.program, "reject", b).value("status", -1));
  // Bob's refusal reaches the sender as an error followed by a close, while on bob's side the test
  // looks for the close.
  EXPECT_EQ("ft_error", WaitFt(alice.program, "ft_error", a).value("event", ""));
  EXPECT_EQ("ft_closed", WaitFt(alice.program, "ft_closed", a).value("event", ""));
  EXPECT_EQ("ft_closed", WaitFt(bob.program, "ft_closed", b).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

TEST(HostProgramE2e, FtCancelledByTheSenderBeforeTheAnswer) {
  TempDir dir;
  FtHost alice(dir, "alice");
  FtHost bob(dir, "bob");
  ASSERT_NO_FATAL_FAILURE(Ready(alice));
  ASSERT_NO_FATAL_FAILURE(Ready(bob));
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Offer(alice, bob, MakeFile(dir, "a.bin", 10), &a, &b));
  alice.program.Send("ft cancel " + std::to_string(a));
  EXPECT_EQ(0, WaitRequest(alice.program, "cancel", a).value("status", -1));
  // A withdrawn offer is announced to the receiver as ft_cancelled, unlike the ft_error a sender
  // gets when the receiver turns it down.
  EXPECT_EQ("ft_cancelled", WaitFt(bob.program, "ft_cancelled", b).value("event", ""));
  EXPECT_EQ("ft_closed", WaitFt(bob.program, "ft_closed", b).value("event", ""));
  EXPECT_EQ("ft_closed", WaitFt(alice.program, "ft_closed", a).value("event", ""));
  // Accepting what the peer cancelled is refused.
  bob.program.Send("ft accept " + std::to_string(b));
  // Bob still answers for b after its ft_closed: the request is reported with status 1 rather than
  // as an unknown number.
  EXPECT_EQ(1, WaitRequest(bob.program, "accept", b).value("status", -1));
  QuitClean(alice);
  QuitClean(bob);
}

TEST(HostProgramE2e, FtCancelledByTheReceiverBeforeTheAnswer) {
  TempDir dir;
  FtHost alice(dir, "alice");
  FtHost bob(dir, "bob");
  ASSERT_NO_FATAL_FAILURE(Ready(alice));
  ASSERT_NO_FATAL_FAILURE(Ready(bob));
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Offer(alice, bob, MakeFile(dir, "a.bin", 10), &a, &b));
  bob.program.Send("ft cancel " + std::to_string(b));
  EXPECT_EQ(0, WaitRequest(bob.program, "cancel", b).value("status", -1));
  EXPECT_EQ("ft_error", WaitFt(alice.program, "ft_error", a).value("event", "")) << "the offer got 486";
  EXPECT_EQ("ft_closed", WaitFt(alice.program, "ft_closed", a).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

TEST(HostProgramE2e, FtSecondOfferWhileOnePendsIsBusyAndNotShown) {
  TempDir dir;
  FtHost alice(dir, "alice");
  FtHost bob(dir, "bob");
  ASSERT_NO_FATAL_FAILURE(Ready(alice));
  ASSERT_NO_FATAL_FAILURE(Ready(bob));
  int a = 0, b = 0;
  std::string path = MakeFile(dir, "a.bin", 10);
  ASSERT_NO_FATAL_FAILURE(Offer(alice, bob, path, &a, &b));
  alice.program.Send("ft send " + bob.Uri("bob") + " " + path);
  // The new number is not known yet, so WaitFt cannot be used; any ft_sending whose number differs
  // from a is the second offer.
  int second = Find(alice.program, [&](const json& j) {
                 return j.value("event", "") == "ft_sending" && j.value("id", 0) != a;
               }).value("id", 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ("ft_error", WaitFt(alice.program, "ft_error", second).value("event", ""));
  EXPECT_EQ("ft_closed", WaitFt(alice.program, "ft_closed", second).value("event", ""));
  // Checked only after alice's second transfer has closed, so the refusal is complete before bob's
  // events are searched for a stray offer.
  for (const json& j : bob.program.Seen())
    EXPECT_FALSE(j.value("event", "") == "ft_incoming" && j.value("id", 0) != b) << "bob hears nothing: " << j.dump();
  // The first offer ends before the hosts stop.
  alice.program.Send("ft cancel " + std::to_string(a));
  EXPECT_EQ("ft_closed", WaitFt(alice.program, "ft_closed", a).value("event", ""));
  EXPECT_EQ("ft_closed", WaitFt(bob.program, "ft_closed", b).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

TEST(HostProgramE2e, FtSendsTheLibraryRefusesAreReportedWithStatus1) {
  TempDir dir;
  FtHost alice(dir, "alice");
  ASSERT_NO_FATAL_FAILURE(Ready(alice));
  std::string file = MakeFile(dir, "a.bin", 10);
  std::string fifo = dir.Path() + "/pipe";
  // A named pipe exists on disk but is not a regular file with a fixed size, so it tests a
  // different refusal from the missing path.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // No second host is started, since each send is expected to fail at creation, before a peer is
  // needed.
  const std::string peer = "sip:bob@127.0.0.1:9";
  // Holds the latest number seen, so each round skips the ft_sending events of earlier rounds.
  // This relies on numbers rising from one send to the next.
  int last = 0;
  // The four cases are a "?" in the address's user part, a pipe, a start offset of 10 in a 10-byte
  // file, which leaves no byte to send, and a path that does not exist.
  for (const std::string& command :
       {"ft send sip:bo?b@127.0.0.1:9 " + file, "ft send " + peer + " " + fifo, "ft send " + peer + " " + file + " 10",
        "ft send " + peer + " " + dir.Path() + "/missing"}) {
    alice.program.Send(command);
    json sending = Find(alice.program, [&](const json& j) {
      return j.value("event", "") == "ft_sending" && j.value("id", 0) > last;
    });
    last = sending.value("id", 0);
    ASSERT_GT(last, 0) << command;
    EXPECT_EQ(1, WaitFt(alice.program, "ft_created", last).value("status", 0)) << command;
  }
  // An unknown number yields a general error event of the ft family, not an ft_request with a
  // status.
  alice.program.Send("ft accept 99");
  EXPECT_EQ("ft", WaitEvent(alice.program, "error").value("family", ""));
  QuitClean(alice);
}

// Through a registrar: the offer goes to bob's public identity.
TEST(HostProgramE2e, FtOfferToThePublicIdentityThroughKamailio) {
  if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio is not installed";
  TempDir dir;
  ReservedAddress proxyAddress;
  ReservedPort proxyPort(proxyAddress.Text());
  siptest::Kamailio registrar;
  // The registrar must be running before the hosts are created, because they are given its port
  // and start against it.
  ASSERT_TRUE(e2e::StartFtRegistrar(registrar, proxyAddress, proxyPort)) << registrar.error();
  FtHost alice(dir, "alice", "", &proxyPort);
  FtHost bob(dir, "bob", "", &proxyPort);
  ASSERT_NO_FATAL_FAILURE(Ready(alice)) << registrar.Log();
  ASSERT_NO_FATAL_FAILURE(Ready(bob)) << registrar.Log();
  int a = 0, b = 0;
  // The address names bob by identity instead of by his host and port, so the offer depends on the
  // proxy knowing where he registered.
  ASSERT_NO_FATAL_FAILURE(Offer(alice, bob, MakeFile(dir, "a.bin", 10), &a, &b, "sip:bob@rcs.example"))
      << registrar.Log();
  bob.program.Send("ft reject " + std::to_string(b));
  EXPECT_EQ(0, WaitRequest(bob.program, "reject", b).value("status", -1));
  EXPECT_EQ("ft_closed", WaitFt(alice.program, "ft_closed", a).value("event", "")) << registrar.Log();
  QuitClean(alice);
  QuitClean(bob);
}

}  // namespace

namespace {

// Hosts that stop while a transfer still waits for its answer leave
// nothing behind.
TEST(HostProgramE2e, FtPendingAtTheStopLeavesNothing) {
  TempDir dir;
  FtHost alice(dir, "alice");
  FtHost bob(dir, "bob");
  ASSERT_NO_FATAL_FAILURE(Ready(alice));
  ASSERT_NO_FATAL_FAILURE(Ready(bob));
  int a = 0, b = 0;
  std::string path = MakeFile(dir, "a.bin", 10);
  ASSERT_NO_FATAL_FAILURE(Offer(alice, bob, path, &a, &b));
  // A second offer, refused busy, ends meanwhile.
  alice.program.Send("ft send " + bob.Uri("bob") + " " + path);
  int second = Find(alice.program, [&](const json& j) {
                 return j.value("event", "") == "ft_sending" && j.value("id", 0) != a;
               }).value("id", 0);
  // Waiting for the busy offer to close leaves just the first one pending when the hosts are told
  // to stop.
  EXPECT_EQ("ft_closed", WaitFt(alice.program, "ft_closed", second).value("event", ""));
  // No cancel, accept or reject is sent for the first offer; stopping with it unanswered is the
  // point of the test.
  QuitClean(alice);
  QuitClean(bob);
}

}  // namespace
