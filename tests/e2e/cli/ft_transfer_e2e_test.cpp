// A file's bytes between two host programs on loopback, in direct mode: a
// 10 MiB file arrives byte-identical with rising progress and a delivery
// report for the sender; an empty file; a transfer cancelled mid-way by
// either side keeps the receiver's partial and reports nothing delivered;
// a file asked for with ft pull. Every host stops with nothing left in the
// allocation tracker.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "HostProgram.h"
#include "ft_transfer.h"
#include "session_hosts.h"
#include "sip_kamailio.h"

namespace {

using e2e::FtExtra;
using e2e::HostProgram;
using e2e::MakePatternFile;
using e2e::ProgressOf;
using e2e::QuitClean;
using e2e::SameBytes;
using e2e::SawEvent;
using e2e::SessionHost;
using e2e::TempDir;
using e2e::WaitEvent;
using e2e::WaitFtEvent;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kStartMs = e2e::kSessionStartMs;
constexpr uint64_t kMiB = 1048576;

struct Host : SessionHost {
  Host(const TempDir& dir, const std::string& name, const std::string& host = "",
       const testnet::ReservedPort* registrar = nullptr)
      : SessionHost(dir, name, "\"ft\"", FtExtra(dir.Path() + "/" + name + "-downloads", host), registrar),
        downloads(dir.Path() + "/" + name + "-downloads") {}
  std::string downloads;
};

void Ready(Host& h) {
  ASSERT_EQ("ready", WaitEvent(h.program, "ready", kStartMs).value("event", ""));
  ASSERT_EQ("ft_available", WaitEvent(h.program, "ft_available", kStartMs).value("event", ""));
}

// alice offers path to bob; their numbers of the transfer.
void Offer(Host& alice, Host& bob, const std::string& path, int* a, int* b) {
  alice.program.Send("ft send " + bob.Uri("bob") + " " + path);
  json sending = WaitEvent(alice.program, "ft_sending");
  *a = sending.value("id", 0);
  ASSERT_GT(*a, 0) << sending.dump();
  ASSERT_EQ(0, WaitFtEvent(alice.program, "ft_created", *a).value("status", -1));
  json incoming = WaitEvent(bob.program, "ft_incoming");
  *b = incoming.value("id", 0);
  ASSERT_GT(*b, 0) << incoming.dump();
}

bool Rising(const std::vector<uint64_t>& v) {
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] < v[i - 1]) return false;
  return true;
}

TEST(HostProgramE2e, FtTransferOf10MiBArrivesByteIdenticalAndIsReportedDelivered) {
  TempDir dir;
  Host alice(dir, "alice");
  Host bob(dir, "bob");
  ASSERT_NO_FATAL_FAILURE(Ready(alice));
  ASSERT_NO_FATAL_FAILURE(Ready(bob));
  const uint64_t size = 10 * kMiB + 17;
  std::string path = MakePatternFile(dir.Path() + "/movie.bin", size);
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Offer(alice, bob, path, &a, &b));
  bob.program.Send("ft accept " + std::to_string(b));
  EXPECT_EQ("ft_established", WaitFtEvent(bob.program, "ft_established", b).value("event", ""));
  EXPECT_EQ("ft_established", WaitFtEvent(alice.program, "ft_established", a).value("event", ""));
  json got = WaitFtEvent(bob.program, "ft_transferred", b, 60000);
  ASSERT_EQ("ft_transferred", got.value("event", "")) << got.dump();
  EXPECT_EQ("movie.bin", got.value("name", "")) << got.dump();
  EXPECT_EQ(size, got.value("size", 0ull)) << got.dump();
  json sent = WaitFtEvent(alice.program, "ft_transferred", a, 60000);
  EXPECT_EQ("ft_transferred", sent.value("event", "")) << sent.dump();
  EXPECT_TRUE(SameBytes(path, bob.downloads + "/movie.bin")) << "byte-identical";
  for (HostProgram* p : {&bob.program, &alice.program}) {
    std::vector<uint64_t> progress = ProgressOf(*p, p == &bob.program ? b : a);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_TRUE(Rising(progress));
    EXPECT_EQ(size, progress.back());
  }
  json report = WaitFtEvent(alice.program, "ft_delivery", a);
  EXPECT_EQ(1, report.value("status", 0)) << report.dump();
  EXPECT_EQ(bob.Identity("bob"), report.value("uri", "")) << report.dump();
  EXPECT_FALSE(SawEvent(alice.program, "ft_closed", a)) << "a complete transfer is not reported closed";
  EXPECT_FALSE(SawEvent(bob.program, "ft_closed", b));
  QuitClean(alice);
  QuitClean(bob);
}

TEST(HostProgramE2e, FtTransferOfAnEmptyFileCompletes) {
  TempDir dir;
  Host alice(dir, "alice");
  Host bob(dir, "bob", "auto_accept = [\"ft\"]\n");
  ASSERT_NO_FATAL_FAILURE(Ready(alice));
  ASSERT_NO_FATAL_FAILURE(Ready(bob));
  std::string path = MakePatternFile(dir.Path() + "/empty.txt", 0);
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Offer(alice, bob, path, &a, &b));
  json got = WaitFtEvent(bob.program, "ft_transferred", b);
  ASSERT_EQ("ft_transferred", got.value("event", "")) << got.dump();
  EXPECT_EQ(0, got.value("size", -1));
  EXPECT_EQ("ft_transferred", WaitFtEvent(alice.program, "ft_transferred", a).value("event", ""));
  ASSERT_TRUE(fs::exists(bob.downloads + "/empty.txt"));
  EXPECT_EQ(0u, fs::file_size(bob.downloads + "/empty.txt"));
  EXPECT_FALSE(fs::exists(bob.downloads + "/.empty.txt.part"));
  EXPECT_EQ(1, WaitFtEvent(alice.program, "ft_delivery", a).value("status", 0));
  QuitClean(alice);
  QuitClean(bob);
}

// Cancelled mid-way: one side is held (SIGSTOP) at the receiver's first
// progress so the file cannot have crossed whole, the other cancels, then
// the held one goes on. Both report the transfer closed, the receiver's
// partial stays for a resume, and no delivery is reported.
void CancelMidway(bool bySender) {
  TempDir dir;
  Host alice(dir, "alice");
  Host bob(dir, "bob", "auto_accept = [\"ft\"]\n");
  ASSERT_NO_FATAL_FAILURE(Ready(alice));
  ASSERT_NO_FATAL_FAILURE(Ready(bob));
  const uint64_t size = 64 * kMiB;
  std::string path = MakePatternFile(dir.Path() + "/big.bin", size);
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Offer(alice, bob, path, &a, &b));
  ASSERT_EQ("ft_progress", WaitFtEvent(bob.program, "ft_progress", b, 60000).value("event", ""));
  HostProgram& held = bySender ? bob.program : alice.program;
  HostProgram& cancels = bySender ? alice.program : bob.program;
  held.Signal(SIGSTOP);
  cancels.Send("ft cancel " + std::to_string(bySender ? a : b));
  json status = WaitFtEvent(cancels, "ft_request", bySender ? a : b);
  held.Signal(SIGCONT);
  EXPECT_EQ(0, status.value("status", -1)) << status.dump();
  if (bySender) {
    EXPECT_EQ("ft_closed", WaitFtEvent(alice.program, "ft_closed", a).value("event", ""));
    EXPECT_EQ("ft_closed", WaitFtEvent(bob.program, "ft_closed", b).value("event", ""));
  } else {
    // The receiver cancelled: it is not told its own cancel closed it.
    EXPECT_EQ("ft_closed", WaitFtEvent(alice.program, "ft_closed", a).value("event", ""));
  }
  EXPECT_FALSE(SawEvent(bob.program, "ft_transferred", b));
  EXPECT_FALSE(fs::exists(bob.downloads + "/big.bin"));
  ASSERT_TRUE(fs::exists(bob.downloads + "/.big.bin.part")) << "the partial is kept";
  EXPECT_LT(fs::file_size(bob.downloads + "/.big.bin.part"), size);
  QuitClean(alice);
  QuitClean(bob);
  for (const json& j : alice.program.Seen()) EXPECT_NE("ft_delivery", j.value("event", "")) << j.dump();
}

TEST(HostProgramE2e, FtTransferCancelledMidwayBySenderKeepsThePartial) { CancelMidway(true); }
TEST(HostProgramE2e, FtTransferCancelledMidwayByReceiverKeepsThePartial) { CancelMidway(false); }

// Through Kamailio: the file goes to bob's public identity, and bob's
// delivered notification, addressed to alice's, is routed back by the
// registrar.
TEST(HostProgramE2e, FtTransferThroughKamailioIsReportedDeliveredOverIt) {
  if (!siptest::Kamailio::Available()) GTEST_SKIP() << "kamailio is not installed";
  TempDir dir;
  testnet::ReservedAddress proxyAddress;
  testnet::ReservedPort proxyPort(proxyAddress.Text());
  siptest::Kamailio registrar;
  ASSERT_TRUE(e2e::StartFtRegistrar(registrar, proxyAddress, proxyPort)) << registrar.error();
  Host alice(dir, "alice", "", &proxyPort);
  Host bob(dir, "bob", "auto_accept = [\"ft\"]\n", &proxyPort);
  ASSERT_NO_FATAL_FAILURE(Ready(alice)) << registrar.Log();
  ASSERT_NO_FATAL_FAILURE(Ready(bob)) << registrar.Log();
  std::string path = MakePatternFile(dir.Path() + "/photo.png", 2 * kMiB + 3);
  int a = 0, b = 0;
  ASSERT_NO_FATAL_FAILURE(Offer(alice, bob, path, &a, &b));
  ASSERT_EQ("ft_transferred", WaitFtEvent(bob.program, "ft_transferred", b, 60000).value("event", ""))
      << registrar.Log();
  EXPECT_TRUE(SameBytes(path, bob.downloads + "/photo.png"));
  json report = WaitFtEvent(alice.program, "ft_delivery", a);
  EXPECT_EQ(1, report.value("status", 0)) << report.dump() << registrar.Log();
  EXPECT_EQ("sip:bob@rcs.example", report.value("uri", "")) << report.dump();
  QuitClean(alice);
  QuitClean(bob);
}

// alice asks bob for his file by name and size; bob accepts from the
// directory it is in and the file crosses to alice's downloads.
TEST(HostProgramE2e, FtTransferPulledByTheReceiverArrivesByteIdentical) {
  TempDir dir;
  Host alice(dir, "alice");
  Host bob(dir, "bob");
  ASSERT_NO_FATAL_FAILURE(Ready(alice));
  ASSERT_NO_FATAL_FAILURE(Ready(bob));
  fs::create_directories(dir.Path() + "/shared");
  const uint64_t size = 3 * kMiB + 5;
  std::string path = MakePatternFile(dir.Path() + "/shared/notes.txt", size, 3);
  alice.program.Send("ft pull " + bob.Uri("bob") + " notes.txt " + std::to_string(size));
  json sending = WaitEvent(alice.program, "ft_sending");
  int a = sending.value("id", 0);
  ASSERT_GT(a, 0);
  ASSERT_EQ(0, WaitFtEvent(alice.program, "ft_created", a).value("status", -1));
  json incoming = WaitEvent(bob.program, "ft_incoming");
  int b = incoming.value("id", 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ("notes.txt", incoming.value("name", ""));
  bob.program.Send("ft accept " + std::to_string(b) + " " + dir.Path() + "/shared");
  json got = WaitFtEvent(alice.program, "ft_transferred", a, 60000);
  ASSERT_EQ("ft_transferred", got.value("event", "")) << got.dump();
  EXPECT_EQ("ft_transferred", WaitFtEvent(bob.program, "ft_transferred", b).value("event", ""));
  EXPECT_TRUE(SameBytes(path, alice.downloads + "/notes.txt"));
  QuitClean(alice);
  QuitClean(bob);
}

}  // namespace
