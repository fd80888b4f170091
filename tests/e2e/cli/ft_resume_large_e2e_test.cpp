// A 256 MiB transfer whose receiver is killed at its first progress (held
// with SIGSTOP, then SIGKILL, so nothing of its stop runs) and restarted on
// the same settings and download folder; the file is sent again from the
// offset the receiver's partial has reached and arrives byte-identical.
// In its own executable: a large case, not run under TSan.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "HostProgram.h"
#include "ft_transfer.h"
#include "reserve.h"
#include "session_hosts.h"

namespace {

using e2e::FtExtra;
using e2e::HostProgram;
using e2e::MakePatternFile;
using e2e::SameBytes;
using e2e::SessionSettings;
using e2e::TempDir;
using e2e::WaitEvent;
using e2e::WaitFtEvent;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1048576;

// A host whose program can be killed and started again on the same
// addresses, settings and folders.
struct Restartable {
  Restartable(const TempDir& dir, const std::string& name, const std::string& host = "")
      : name(name), downloads(dir.Path() + "/" + name + "-downloads"), dir_(dir) {
    settings = dir.Write(name + ".toml", SessionSettings(name, sip, msrp, "\"ft\"", FtExtra(downloads, host), nullptr));
    Start();
  }
  void Start() {
    program = std::make_unique<HostProgram>(settings, std::vector<std::string>{},
                                            dir_.Path() + "/" + name + "-" + std::to_string(++runs) + ".log");
  }
  std::string Uri() const { return "sip:" + name + "@" + sip.HostPort(); }
  void Ready() {
    ASSERT_EQ("ready", WaitEvent(*program, "ready", e2e::kSessionStartMs).value("event", ""));
    ASSERT_EQ("ft_available", WaitEvent(*program, "ft_available", e2e::kSessionStartMs).value("event", ""));
  }
  std::string name;
  std::string downloads;
  const TempDir& dir_;
  testnet::ReservedAddress address;
  testnet::ReservedPort sip{address.Text()};
  testnet::ReservedPort msrp{address.Text(), 20};
  std::string settings;
  std::unique_ptr<HostProgram> program;
  int runs = 0;
};

TEST(HostProgramE2e, FtTransferResumesAfterTheReceiverIsKilledAndArrivesByteIdentical) {
  TempDir dir;
  Restartable alice(dir, "alice");
  Restartable bob(dir, "bob", "auto_accept = [\"ft\"]\n");
  ASSERT_NO_FATAL_FAILURE(alice.Ready());
  ASSERT_NO_FATAL_FAILURE(bob.Ready());
  const uint64_t size = 256 * kMiB;
  std::string path = MakePatternFile(dir.Path() + "/big.bin", size, 5);

  alice.program->Send("ft send " + bob.Uri() + " " + path);
  int a = WaitEvent(*alice.program, "ft_sending").value("id", 0);
  ASSERT_GT(a, 0);
  int b = WaitEvent(*bob.program, "ft_incoming").value("id", 0);
  ASSERT_GT(b, 0);
  ASSERT_EQ("ft_progress", WaitFtEvent(*bob.program, "ft_progress", b, 60000).value("event", ""));
  bob.program->Signal(SIGSTOP);
  bob.program->Signal(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, bob.program->WaitExit(10000));
  // alice sees the transfer cut; bob's partial is what he wrote of it.
  EXPECT_EQ(1, WaitFtEvent(*alice.program, "ft_error", a, 60000).value("code", -1));
  const std::vector<uint64_t> sent = e2e::ProgressOf(*alice.program, a);
  ASSERT_FALSE(sent.empty());
  const uint64_t last = sent.back();
  ASSERT_LT(last, size);
  const std::string part = bob.downloads + "/.big.bin.part";
  ASSERT_TRUE(fs::exists(part));
  const uint64_t kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, last) << "bob holds no more than alice handed over";

  // Sent again from alice's last offset: bob answers from what his partial
  // holds, and alice sends from there.
  bob.Start();
  ASSERT_NO_FATAL_FAILURE(bob.Ready());
  alice.program->Send("ft send " + bob.Uri() + " " + path + " " + std::to_string(last));
  int a2 = e2e::Find(*alice.program, [&](const json& j) {
             return j.value("event", "") == "ft_sending" && j.value("id", 0) != a;
           }).value("id", 0);
  ASSERT_GT(a2, 0);
  json incoming = WaitEvent(*bob.program, "ft_incoming");
  EXPECT_EQ(last, incoming.value("offset", 0ull)) << incoming.dump();
  int b2 = incoming.value("id", 0);
  json got = WaitFtEvent(*bob.program, "ft_transferred", b2, 100000);
  ASSERT_EQ("ft_transferred", got.value("event", "")) << got.dump();
  EXPECT_EQ("ft_transferred", WaitFtEvent(*alice.program, "ft_transferred", a2, 20000).value("event", ""));
  EXPECT_TRUE(SameBytes(path, bob.downloads + "/big.bin")) << "byte-identical after the resume";
  EXPECT_FALSE(fs::exists(part));
  for (Restartable* h : {&alice, &bob}) {
    h->program->Send("quit");
    EXPECT_EQ(255, h->program->WaitExit(10000));
  }
}

}  // namespace
