// A stand-in for the platform's autoconfiguration client: a UDP socket on an
// ephemeral loopback port that takes the link's text commands and answers
// with typed binary replies. Tests start it before the library and give its
// address and port to the platform (ipc.autoconf_address, ipc.autoconf_port);
// the link's first datagram tells it where the link listens.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

class AutoconfPeer {
 public:
  AutoconfPeer();
  ~AutoconfPeer();
  AutoconfPeer(const AutoconfPeer&) = delete;
  AutoconfPeer& operator=(const AutoconfPeer&) = delete;

  bool ok() const { return fd_ >= 0; }
  unsigned short port() const { return port_; }
  const char* address() const { return v6_ ? "::1" : "127.0.0.1"; }
  // Points the platform's autoconfiguration port at this peer (before start).
  void Configure() const;

  // Every command queued on the socket, oldest first (they are already there:
  // the link sends synchronously on the loopback). Keeps the last source.
  std::vector<std::string> Commands();
  bool KnowsLink() const { return fromLen_ != 0; }

  // A reply: the 8-byte little-endian header and the data. lengthField
  // overrides the header's length (-1: the data's real length).
  static std::string Frame(uint16_t type, uint16_t code, const std::string& data, int lengthField = -1);
  // Sends raw bytes to the link (the source of the last command).
  void Send(const std::string& bytes);
  void Reply(uint16_t type, uint16_t code, const std::string& data) { Send(Frame(type, code, data)); }

  // Sends from another socket of the same host, as a stranger would.
  void SendFromStranger(const std::string& bytes);

 private:
  int fd_ = -1;
  bool v6_ = false;
  unsigned short port_ = 0;
  sockaddr_storage from_{};
  socklen_t fromLen_ = 0;
};
