// A scripted SIP peer on a loopback UDP socket for the library's tests:
// it sends text written with LF line ends and parses what it receives.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "SipMessage.h"

namespace sippeer {

inline std::string Crlf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += "\r\n";
    else out += text[i];
  }
  return out;
}

// A SIP peer on a loopback UDP socket; what it receives is parsed.
class UdpPeer {
 public:
  explicit UdpPeer(const char* addr) : addr_(addr) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, addr, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpPeer() {
    if (fd_ >= 0) close(fd_);
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t port() const { return port_; }
  std::string hostport() const { return addr_ + ":" + std::to_string(port_); }
  void SendTo(const std::string& text, const std::string& addr, uint16_t port) {
    std::string wire = Crlf(text);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    sendto(fd_, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Everything received since the last call, in order of arrival.
  std::vector<std::unique_ptr<vanstack::SipMessage>> ReceiveAll() {
    std::vector<std::unique_ptr<vanstack::SipMessage>> out;
    char buf[65536];
    for (;;) {
      ssize_t r = recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) break;
      if (auto m = vanstack::SipMessage::Parse(std::string_view(buf, static_cast<size_t>(r)))) out.push_back(std::move(m));
    }
    return out;
  }
  // The same, for callers that keep messages in several places.
  std::vector<std::shared_ptr<vanstack::SipMessage>> Receive() {
    std::vector<std::shared_ptr<vanstack::SipMessage>> out;
    for (auto& m : ReceiveAll()) out.push_back(std::move(m));
    return out;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string addr_;
};

// "INVITE", "ACK", "180", ...: one word per message, for comparing traces.
inline std::string Word(const vanstack::SipMessage& m) {
  return m.IsRequest() ? m.method() : std::to_string(m.status());
}

// A response to req with the dialog headers copied and extra lines added.
inline std::string Answer(const vanstack::SipMessage& req, int status, const std::string& extra = "",
                          const std::string& body = "") {
  std::string out = "SIP/2.0 " + std::to_string(status) + " Answer\n";
  for (size_t i = 0; const std::string* v = req.Header("Via", i); ++i) out += "Via: " + *v + "\n";
  out += "From: " + *req.Header("From") + "\n";
  std::string to = *req.Header("To");
  if (to.find("tag=") == std::string::npos && status != 100) to += ";tag=peer1";
  out += "To: " + to + "\n";
  out += "Call-ID: " + *req.Header("Call-ID") + "\n";
  out += "CSeq: " + *req.Header("CSeq") + "\n";
  out += extra + "Content-Length: " + std::to_string(Crlf(body).size()) + "\n\n";
  return out + body;
}

}  // namespace sippeer
