// Test helpers for the SIP core: a platform task driven by hand on the
// virtual clock, and a scripted SIP peer on a loopback UDP socket.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SipMessage.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace siptest {

// Rewrites "\n" line ends as CRLF.
std::string Crlf(const std::string& text);

// Replaces every "[name]" in text with its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

// A response to req: Via, From, To (with a tag), Call-ID and CSeq copied,
// extra header lines ("Name: value\n" each) added.
std::string Answer(const vanstack::SipMessage& req, int status, const std::string& extra = "");

// The value of one parameter of a digest header ("nc", "cnonce", ...).
std::string DigestParam(const std::string& header, const std::string& name);
// What a server computes for an Authorization it receives (RFC 2617).
std::string ExpectedDigestResponse(const std::string& auth, const std::string& method, const std::string& password);

// A peer on a loopback UDP socket.
class SipUdpPeer {
 public:
  explicit SipUdpPeer(const char* addr = "127.0.0.1");
  ~SipUdpPeer();
  SipUdpPeer(const SipUdpPeer&) = delete;
  SipUdpPeer& operator=(const SipUdpPeer&) = delete;

  uint16_t port() const { return port_; }
  std::string hostport() const;
  // Sends text (with CRLF line ends) to addr:port.
  void SendTo(const std::string& text, const char* addr, uint16_t port);
  // The next datagram already received, or NULL.
  std::unique_ptr<vanstack::SipMessage> Receive();
  // Receives every pending datagram.
  std::vector<std::unique_ptr<vanstack::SipMessage>> ReceiveAll();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string addr_;
};

// A fresh platform task per test on the virtual clock, with the SIP core
// on 127.0.0.1 and any free port (sip.local_port 0), read back into
// sip_port_ once the core has bound it.
class SipKitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Extra settings before the start.
  virtual void Configure() {}
  // Runs queued items and socket events until idle.
  void Run();
  void Advance(unsigned long long ms) {
    zuDplTestAdvanceClock(ms);
    Run();
  }

  uint16_t sip_port_ = 0;
  struct App : ZuAppInit {
    void InitServiceModules(int) override {}
  } app_;
};

}  // namespace siptest
