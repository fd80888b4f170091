// A stand-in for the platform's autoconfiguration client: a UDP socket on an
// ephemeral loopback port that takes the link's text commands and answers
// with typed binary replies. Tests start it before the library and give its
// address and port to the platform (ipc.autoconf_address, ipc.autoconf_port):
// in-process with Configure() (unit tests; autoconf_peer_kit.cpp), or to a
// host program through its settings file with SettingsToml() (end-to-end
// tests). The link's first datagram tells it where the link listens.
//
// An end-to-end host is given provisioning values (the IM group's
// firstMessageInvite, MaxSize1to1, conf-fcty-uri ...) by serving it a
// document: ServeDocument(Document(1, Im({{"firstMessageInvite", "1"}})), ms)
// once the host subscribes, which it does when its configuration service is
// created (the host program creates it when [host] dispositions is given).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <utility>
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
  // Points the platform's autoconfiguration port at this peer (before start;
  // in-process tests only).
  void Configure() const;
  // The same for a host program: an [ipc] table for its settings file.
  std::string SettingsToml() const;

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

  // Waits up to ms for a datagram equal to command (others are dropped);
  // false when none came.
  bool WaitForCommand(const std::string& command, int ms);
  // Waits for the link's subscription and answers it with a successful
  // reply carrying the document; false when no subscription came in ms.
  bool ServeDocument(const std::string& document, int ms);

  // A provisioning document: VERS with version and validity, then the given
  // characteristics.
  static std::string Document(int version, int validity, const std::string& body = "") {
    return "<?xml version=\"1.0\"?><wap-provisioningdoc version=\"1.1\">"
           "<characteristic type=\"VERS\"><parm name=\"version\" value=\"" +
           std::to_string(version) + "\"/><parm name=\"validity\" value=\"" + std::to_string(validity) +
           "\"/></characteristic>" + body + "</wap-provisioningdoc>";
  }
  static std::string Document(int version, const std::string& body) { return Document(version, 3600, body); }
  // The IM characteristic (inside its APPLICATION) with these parameters.
  using Values = std::vector<std::pair<std::string, std::string>>;
  static std::string Im(const Values& values);

 private:
  int fd_ = -1;
  bool v6_ = false;
  unsigned short port_ = 0;
  sockaddr_storage from_{};
  socklen_t fromLen_ = 0;
};
