// A host program with the RCS-e file-transfer service (ft_tag = "rcse"):
// it refuses to send with an error line; an offer from sipp (SDP only, no
// CPM ids) reaches it, is accepted and ends when the peer hangs up; and a
// file offered by sipp with a plain MSRP end as its media arrives byte for
// byte. The host stops with nothing left in the allocation tracker.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostProgram.h"
#include "ft_transfer.h"
#include "msrp_peer.h"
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

// Runs one host against a scripted peer: sipp plays the SIP side, and in the second test an
// MsrpPeer plays the media side. The first test checks the refused commands, then accepts an offer
// and waits for sipp to finish the call. The second accepts into a configured download folder,
// writes the file as two MSRP chunks, and compares the stored result with the source bytes. There
// sipp waits for an INFO datagram, which SendDatagram delivers only after the host has reported
// the file, so the call outlasts the transfer.
TEST(HostProgramE2e, FtSimpleHostRefusesToSendAndTakesAnOfferFromSipp) {
  TempDir dir;
  SessionHost alice(dir, "alice", "\"ft\"", "ft_tag = \"rcse\"\n");
  ASSERT_EQ("ready", WaitEvent(alice.program, "ready", e2e::kSessionStartMs).value("event", ""));
  ASSERT_EQ(0, WaitEvent(alice.program, "ft_available", e2e::kSessionStartMs).value("status", -1));
  // The service only receives: the host says so and starts nothing.
  const std::string path = dir.Path() + "/a.txt";
  // The file really exists, so the refusal that follows cannot be put down to a missing path.
  std::ofstream(path) << "abc";
  alice.program.Send("ft send sip:bob@" + alice.sip.HostPort() + " " + path);
  json refused = WaitEvent(alice.program, "error");
  EXPECT_EQ("ft", refused.value("family", "")) << refused.dump();
  EXPECT_NE(std::string::npos, refused.value("text", "").find("only receives")) << refused.dump();
  alice.program.Send("ft pull sip:bob@" + alice.sip.HostPort() + " b.txt 10");
  // Both refusals arrive as error events, so the text is checked for "ft pull" to tell this one
  // from the answer to the send.
  json pull = alice.program.WaitForEvent("error", e2e::kSessionEventMs);
  EXPECT_NE(std::string::npos, pull.value("text", "").find("ft pull: the rcse")) << pull.dump();
  EXPECT_FALSE(e2e::SawEvent(alice.program, "ft_sending", 1)) << "nothing was started";
  // An RCS-e peer offers a photo.
  testnet::ReservedPort sippPort(alice.sip.Address());
  // Supplies only a port number for the offer's media line; no MsrpPeer is started on it in this
  // test.
  testnet::ReservedPort named(alice.sip.Address());
  vanrichtest::Sipp sipp;
  ASSERT_TRUE(sipp.Start("ft_uac_rcse_accept.xml", alice.sip.Address(), sippPort.Number(), alice.sip.HostPort(), "u1",
                         {"-key", "msrp_port", std::to_string(named.Number())}));
  json incoming = WaitEvent(alice.program, "ft_incoming");
  const int id = incoming.value("id", 0);
  ASSERT_GT(id, 0) << incoming.dump();
  EXPECT_EQ("photo.jpg", incoming.value("name", "")) << incoming.dump();
  EXPECT_EQ(700, incoming.value("size", 0)) << incoming.dump();
  // A find result of 0 means the address begins with this text; whatever follows the "@" is left
  // unchecked.
  EXPECT_EQ(0u, incoming.value("uri", "").find("sip:bob@")) << incoming.dump();
  std::filesystem::create_directories(dir.Path() + "/inbox");
  alice.program.Send("ft accept " + std::to_string(id) + " " + dir.Path() + "/inbox");
  json accepted = Find(alice.program, [&](const json& j) {
    return j.value("event", "") == "ft_request" && j.value("id", -1) == id && j.value("request", "") == "accept";
  });
  EXPECT_EQ(0, accepted.value("status", -1)) << accepted.dump();
  // Sipp exits with 0 when its scenario succeeded, so the peer's side of the call is over before
  // the host's close is awaited.
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  json closed = Find(alice.program, [&](const json& j) { return j.value("event", "") == "ft_closed" && j.value("id", -1) == id; });
  EXPECT_EQ("ft_closed", closed.value("event", "")) << closed.dump();
  QuitClean(alice);
}

// One UDP datagram from a port of our own on addr to port.
void SendDatagram(const std::string& addr, int port, const std::string& text) {
  // Takes the port in host byte order. The assertions below are fatal only to this helper and
  // return from it early.
  testnet::ReservedPort from(addr);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(from.Number());
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  // The structure serves twice: here it holds the local address, and then only its port is changed
  // to make it the destination, as both ends share one IP address. The bind must therefore come
  // before that change.
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(static_cast<ssize_t>(text.size()),
            sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
  close(fd);
}

TEST(HostProgramE2e, FtSimpleHostReceivesAFileFromSippAndAnMsrpEnd) {
  TempDir dir;
  const std::string downloads = dir.Path() + "/downloads";
  // The download folder comes from the settings, which is why the accept below names none, unlike
  // in the first test.
  SessionHost alice(dir, "alice", "\"ft\"", e2e::FtExtra(downloads, "ft_tag = \"rcse\"\n"));
  ASSERT_EQ("ready", WaitEvent(alice.program, "ready", e2e::kSessionStartMs).value("event", ""));
  ASSERT_EQ(0, WaitEvent(alice.program, "ft_available", e2e::kSessionStartMs).value("status", -1));
  // The peer's media end listens where its offer says; the host connects.
  const std::string addr = alice.sip.Address();
  testnet::ReservedPort msrpPort(addr);
  msrptest::MsrpPeer msrp;
  // Listening starts before the offer goes out, since the host may connect as soon as it has
  // accepted.
  ASSERT_TRUE(msrp.Listen(addr, msrpPort.Number(), "sipprcse"));
  testnet::ReservedPort sippPort(addr);
  // Must equal what sipp builds from "rcse-e2e-%u", where %u is the call number and the first call
  // is 1. The INFO sent later carries it so that sipp assigns the message to this call.
  const std::string callId = "rcse-e2e-1";
  vanrichtest::Sipp sipp;
  ASSERT_TRUE(sipp.Start("ft_uac_rcse_passive.xml", addr, sippPort.Number(), alice.sip.HostPort(), "u1",
                         {"-key", "msrp_port", std::to_string(msrpPort.Number()), "-cid_str", "rcse-e2e-%u"}));
  json incoming = WaitEvent(alice.program, "ft_incoming");
  const int id = incoming.value("id", 0);
  ASSERT_GT(id, 0) << incoming.dump();
  EXPECT_EQ(700, incoming.value("size", 0)) << incoming.dump();
  alice.program.Send("ft accept " + std::to_string(id));
  EXPECT_EQ(0, Find(alice.program, [&](const json& j) {
                 return j.value("event", "") == "ft_request" && j.value("id", -1) == id;
               }).value("status", -1));
  ASSERT_TRUE(msrp.WaitConnected(10000)) << sipp.Errors();
  // The host's own MSRP address is read from this first SEND; without it the chunks below would
  // have no To-Path.
  ASSERT_TRUE(msrp.WaitSends(1, 10000)) << "the connecting end's first SEND";
  const std::string hostUrl = msrp.Sends()[0].fromPath;
  ASSERT_FALSE(hostUrl.empty());
  std::string bytes(700, '\0');
  // Gives 3, 14, 25 and so on, wrapping at 256: i = 23 gives 253 + 3 = 256, stored as 0. As 11 is
  // odd, every byte value occurs within 256 steps, zero bytes included.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 11 + 3) & 0xFF);
  // Puts a blank-line sequence, the same bytes that end MSRP headers, inside the first chunk's
  // body. It replaces four bytes with four, so the size stays 700.
  bytes.replace(200, 4, "\r\n\r\n");
  // The flag closes the end line: "+" says more chunks follow and "$" marks the last. The shared
  // Message-ID ties the chunks together.
  auto send = [&](const std::string& tid, const std::string& range, const std::string& body, char flag) {
    return "MSRP " + tid + " SEND\r\nTo-Path: " + hostUrl + "\r\nFrom-Path: " + msrp.Url() +
           "\r\nMessage-ID: rcse-e2e\r\nByte-Range: " + range + "\r\nContent-Type: image/jpeg\r\n\r\n" +
           body + "\r\n-------" + tid + flag + "\r\n";
  };
  // Byte-Range counts from 1, so string positions 0 to 349 travel as 1-350 and positions 350 to
  // 699 as 351-700.
  ASSERT_TRUE(msrp.Write(send("e2e00001", "1-350/700", bytes.substr(0, 350), '+')));
  ASSERT_TRUE(msrp.Write(send("e2e00002", "351-700/700", bytes.substr(350), '$')));
  json done = e2e::WaitFtEvent(alice.program, "ft_transferred", id);
  ASSERT_EQ("photo.jpg", done.value("name", "")) << done.dump();
  const std::string expected = dir.Write("expected.jpg", bytes);
  EXPECT_TRUE(e2e::SameBytes(expected, downloads + "/photo.jpg")) << "the file arrives byte for byte";
  // The host has it: the peer hangs up.
  SendDatagram(addr, sippPort.Number(),
               "INFO sip:bob@" + addr + ":" + std::to_string(sippPort.Number()) + " SIP/2.0\r\n"
               "Via: SIP/2.0/UDP " + addr + ":9;branch=z9hG4bK-rcse-e2e-info\r\nMax-Forwards: 70\r\n"
               "From: <sip:test@" + addr + ">;tag=t1\r\nTo: <sip:bob@" + addr + ">\r\nCall-ID: " + callId +
               "\r\nCSeq: 1 INFO\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  // Looked for after the hang-up, so an error raised by the ending call would be caught as well as
  // one during the transfer.
  EXPECT_FALSE(e2e::SawEvent(alice.program, "ft_error", id));
  msrp.Stop();
  QuitClean(alice);
}

}  // namespace
