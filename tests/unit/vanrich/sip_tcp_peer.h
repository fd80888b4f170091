// A TCP listener standing beside a scripted UDP SIP peer, for requests the
// library sends over TCP because they are above the UDP size limit.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "SipMessage.h"
#include "sip_udp_peer.h"

namespace sippeer {

// A TCP listener on the UDP peer's port: requests above the UDP limit come
// over TCP to the same address and port. Reads whole messages by their
// Content-Length and answers on the same connection.
class TcpPeer {
 public:
  TcpPeer(const std::string& addr, uint16_t port) {
    lfd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd_, 4);
    fcntl(lfd_, F_SETFL, fcntl(lfd_, F_GETFL, 0) | O_NONBLOCK);
  }
  ~TcpPeer() {
    if (cfd_ >= 0) close(cfd_);
    if (lfd_ >= 0) close(lfd_);
  }
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;
  // The next whole message received, or NULL.
  std::unique_ptr<vanstack::SipMessage> Take() {
    if (cfd_ < 0) {
      cfd_ = accept(lfd_, nullptr, nullptr);
      if (cfd_ < 0) return nullptr;
      fcntl(cfd_, F_SETFL, fcntl(cfd_, F_GETFL, 0) | O_NONBLOCK);
    }
    char buf[65536];
    for (;;) {
      ssize_t r = recv(cfd_, buf, sizeof buf, 0);
      if (r <= 0) break;
      data_.append(buf, static_cast<size_t>(r));
    }
    size_t end = data_.find("\r\n\r\n");
    if (end == std::string::npos) return nullptr;
    size_t length = 0;
    size_t cl = data_.find("Content-Length:");
    if (cl != std::string::npos && cl < end) length = std::stoul(data_.substr(cl + 15));
    if (data_.size() < end + 4 + length) return nullptr;
    auto m = vanstack::SipMessage::Parse(std::string_view(data_.data(), end + 4 + length));
    data_.erase(0, end + 4 + length);
    return m;
  }
  void Send(const std::string& text) {
    std::string wire = Crlf(text);
    if (cfd_ >= 0) (void)send(cfd_, wire.data(), wire.size(), MSG_NOSIGNAL);
  }

 private:
  int lfd_ = -1, cfd_ = -1;
  std::string data_;
};

}  // namespace sippeer
