// A host program with the RCS-e file-transfer service (ft_tag = "rcse"):
// it refuses to send with an error line, and an offer from sipp (SDP only,
// no CPM ids) reaches it, is accepted and ends when the peer hangs up; the
// host stops with nothing left in the allocation tracker.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostProgram.h"
#include "reserve.h"
#include "session_hosts.h"
#include "sipp_runner.h"

namespace {

using e2e::Find;
using e2e::QuitClean;
using e2e::SessionHost;
using e2e::TempDir;
using e2e::WaitEvent;
using nlohmann::json;

TEST(HostProgramE2e, FtSimpleHostRefusesToSendAndTakesAnOfferFromSipp) {
  TempDir dir;
  SessionHost alice(dir, "alice", "\"ft\"", "ft_tag = \"rcse\"\n");
  ASSERT_EQ("ready", WaitEvent(alice.program, "ready", e2e::kSessionStartMs).value("event", ""));
  ASSERT_EQ(0, WaitEvent(alice.program, "ft_available", e2e::kSessionStartMs).value("status", -1));
  // The service only receives: the host says so and starts nothing.
  const std::string path = dir.Path() + "/a.txt";
  std::ofstream(path) << "abc";
  alice.program.Send("ft send sip:bob@" + alice.sip.HostPort() + " " + path);
  json refused = WaitEvent(alice.program, "error");
  EXPECT_EQ("ft", refused.value("family", "")) << refused.dump();
  EXPECT_NE(std::string::npos, refused.value("text", "").find("only receives")) << refused.dump();
  // An RCS-e peer offers a photo.
  testnet::ReservedPort sippPort(alice.sip.Address());
  testnet::ReservedPort named(alice.sip.Address());
  vanrichtest::Sipp sipp;
  ASSERT_TRUE(sipp.Start("ft_uac_rcse_accept.xml", alice.sip.Address(), sippPort.Number(), alice.sip.HostPort(), "u1",
                         {"-key", "msrp_port", std::to_string(named.Number())}));
  json incoming = WaitEvent(alice.program, "ft_incoming");
  const int id = incoming.value("id", 0);
  ASSERT_GT(id, 0) << incoming.dump();
  EXPECT_EQ("photo.jpg", incoming.value("name", "")) << incoming.dump();
  EXPECT_EQ(700, incoming.value("size", 0)) << incoming.dump();
  EXPECT_EQ(0u, incoming.value("uri", "").find("sip:bob@")) << incoming.dump();
  std::filesystem::create_directories(dir.Path() + "/inbox");
  alice.program.Send("ft accept " + std::to_string(id) + " " + dir.Path() + "/inbox");
  json accepted = Find(alice.program, [&](const json& j) {
    return j.value("event", "") == "ft_request" && j.value("id", -1) == id && j.value("request", "") == "accept";
  });
  EXPECT_EQ(0, accepted.value("status", -1)) << accepted.dump();
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  json closed = Find(alice.program, [&](const json& j) { return j.value("event", "") == "ft_closed" && j.value("id", -1) == id; });
  EXPECT_EQ("ft_closed", closed.value("event", "")) << closed.dump();
  QuitClean(alice);
}

}  // namespace
