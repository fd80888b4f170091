// sip.local_port 0: the SIP core binds any free port, the same for UDP and
// TCP, reads it back to every reader of the port in use, advertises it in
// what it sends, and takes requests on it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "OptionService.h"
#include "RequestHandler.h"
#include "RequestProcessor.h"
#include "SingoConfig.h"
#include "SipStack.h"
#include "sip_test_support.h"

namespace vanstack {
namespace {

class SipLocalPort : public siptest::SipKitTest {
 protected:
  // Answers every OPTIONS with 200 and counts them.
  struct Answerer : RequestListener {
    int seen = 0;
    void notifyRequest(RequestHandler* h, zuErrorCodes) override {
      ++seen;
      if (h->InitResponse(200) == 0) h->ZuSendMessage();
    }
  };
  void OpenOptions(RequestProcessor& proc) {
    proc.SetRequestListener(&answerer_);
    ASSERT_EQ(0, proc.Open("CD"));
    ASSERT_EQ(0, proc.Open("sip:0;type=\"OptionEnabler\"", 10, "OPTIONS"));
  }
  std::string Options(const std::string& transport, const std::string& sentBy, const std::string& branch) {
    return siptest::Fill("OPTIONS sip:alice@127.0.0.1:[port] SIP/2.0\n"
                         "Via: SIP/2.0/[t] [by];branch=z9hG4bK[b]\n"
                         "Max-Forwards: 70\nFrom: <sip:bob@example.org>;tag=b\nTo: <sip:alice@example.org>\n"
                         "Call-ID: [b]\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n",
                         {{"port", std::to_string(sip_port_)}, {"t", transport}, {"by", sentBy}, {"b", branch}});
  }
  std::string Bound() const { return "127.0.0.1:" + std::to_string(sip_port_); }

  siptest::SipUdpPeer peer_;
  Answerer answerer_;
};

TEST_F(SipLocalPort, AnyFreePortIsReadBackByEveryReaderOfThePortInUse) {
  ASSERT_NE(0, sip_port_);
  EXPECT_STREQ("0", zuDplGetSetting("sip.local_port")) << "the setting itself is left as given";
  EXPECT_EQ(Bound(), SipStack::Existing()->LocalHostPort());
  EXPECT_EQ(sip_port_, SingoConfig::GetInstance()->GetSipPort());
}

TEST_F(SipLocalPort, ARequestOverUdpOnTheBoundPortIsAnsweredWithItsContact) {
  RequestProcessor proc;
  OpenOptions(proc);
  peer_.SendTo(Options("UDP", peer_.hostport(), "u1"), "127.0.0.1", sip_port_);
  Run();
  EXPECT_EQ(1, answerer_.seen);
  auto r = peer_.Receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(200, r->status());
  ASSERT_TRUE(r->Header("Contact"));
  EXPECT_NE(std::string::npos, r->Header("Contact")->find("@" + Bound() + ";")) << *r->Header("Contact");
}

TEST_F(SipLocalPort, TheTcpListenerIsOnTheSamePort) {
  RequestProcessor proc;
  OpenOptions(proc);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(sip_port_);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  sockaddr_in me{};
  socklen_t len = sizeof me;
  getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
  std::string wire = siptest::Crlf(Options("TCP", "127.0.0.1:" + std::to_string(ntohs(me.sin_port)), "t1"));
  ASSERT_EQ(static_cast<ssize_t>(wire.size()), send(fd, wire.data(), wire.size(), 0));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  std::string got;
  for (int i = 0; i < 50 && got.find("\r\n\r\n") == std::string::npos; ++i) {
    Run();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(0u, got.rfind("SIP/2.0 200", 0)) << got;
  EXPECT_EQ(1, answerer_.seen);
}

TEST_F(SipLocalPort, WhatTheCoreSendsCarriesTheBoundPortNotZero) {
  RequestProcessor proc;
  OptionService o(&proc);
  std::string setup = "alice@example.org?example.org?secret?sip:bob@" + peer_.hostport();
  ASSERT_EQ(0, o.Open(setup.c_str()));
  ASSERT_EQ(0, o.OptionEx());
  ASSERT_EQ(0, o.OptionExSend());
  Run();
  auto req = peer_.Receive();
  ASSERT_TRUE(req);
  ASSERT_TRUE(req->Header("Via"));
  EXPECT_NE(std::string::npos, req->Header("Via")->find(" " + Bound() + ";")) << *req->Header("Via");
  ASSERT_TRUE(req->Header("Contact"));
  EXPECT_NE(std::string::npos, req->Header("Contact")->find("@" + Bound() + ";")) << *req->Header("Contact");
  peer_.SendTo(siptest::Answer(*req, 200), "127.0.0.1", sip_port_);
  Run();
}

}  // namespace
}  // namespace vanstack
