/*
 * Plays the autoconfiguration server over a loopback UDP socket. Commands drains incoming
 * datagrams and remembers their sender, and Send and SendFromStranger use that address as their
 * target, so neither works before a command has been read. WaitForCommand and ServeDocument build
 * the usual exchange on top: wait for a request, then answer it with a framed reply.
 */
#include "autoconf_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace {

// Returns a bound socket, or -1 with nothing left open. The port stays 0 in the zeroed address, so
// the system picks a free one and getsockname reads it back.
int BoundLoopback(bool v6, unsigned short* port) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage s{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&s);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&s);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&s), len) != 0) {
    close(fd);
    return -1;
  }
  // getsockname treats len as the buffer size on entry, so it is set back to the full storage.
  len = sizeof s;
  getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
  *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  return fd;
}

}  // namespace

// Prefers IPv6 and falls back to IPv4 where that cannot be bound. v6_ must match the socket, since
// address() and the stranger's socket depend on it.
AutoconfPeer::AutoconfPeer() {
  fd_ = BoundLoopback(true, &port_);
  v6_ = fd_ >= 0;
  if (fd_ < 0) fd_ = BoundLoopback(false, &port_);
}

AutoconfPeer::~AutoconfPeer() {
  if (fd_ >= 0) close(fd_);
}

std::string AutoconfPeer::SettingsToml() const {
  return "[ipc]\nautoconf_address = \"" + std::string(address()) + "\"\nautoconf_port = " + std::to_string(port_) +
         "\n";
}

std::vector<std::string> AutoconfPeer::Commands() {
  std::vector<std::string> out;
  for (;;) {
    char buf[65536];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // Ends the loop once the queue is empty, or on any other error. An empty datagram gives 0 and
    // is kept as an empty string.
    if (n < 0) break;
    from_ = from;
    fromLen_ = fromLen;
    out.emplace_back(buf, static_cast<size_t>(n));
  }
  return out;
}

// Writes four 16-bit fields, low byte first. Type 2, code 200 and five bytes of data give 02 00 C8
// 00 05 00 00 00, then the data. The length is cut to 16 bits.
std::string AutoconfPeer::Frame(uint16_t type, uint16_t code, const std::string& data, int lengthField) {
  const auto length = static_cast<uint16_t>(lengthField < 0 ? data.size() : static_cast<size_t>(lengthField));
  std::string bytes;
  for (uint16_t v : {type, code, length, uint16_t{0}}) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  }
  return bytes + data;
}

void AutoconfPeer::Send(const std::string& bytes) {
  ASSERT_TRUE(KnowsLink()) << "the link has not sent anything yet";
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
            sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from_), fromLen_));
}

void AutoconfPeer::SendFromStranger(const std::string& bytes) {
  ASSERT_TRUE(KnowsLink());
  unsigned short port = 0;
  int fd = BoundLoopback(v6_, &port);
  ASSERT_GE(fd, 0);
  ssize_t n = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from_), fromLen_);
  // Closed before the assertion, which would return early on failure and leak the socket.
  close(fd);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), n);
}

bool AutoconfPeer::WaitForCommand(const std::string& command, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Commands empties the whole queue, so datagrams behind the match are discarded too. The queue
    // is read before the time check, so even a wait of 0 ms sees what has already arrived.
    for (const std::string& c : Commands())
      if (c == command) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

bool AutoconfPeer::ServeDocument(const std::string& document, int ms) {
  // The subscription command the link sends, and the successful reply type.
  static const char kSubscribe[] = "Subscribe https status";
  constexpr uint16_t kSuccessReply = 2;
  // This wait also stores the link's address, which Reply needs.
  if (!WaitForCommand(kSubscribe, ms)) return false;
  Reply(kSuccessReply, 200, document);
  return true;
}

std::string AutoconfPeer::Im(const Values& values) {
  std::string out = "<characteristic type=\"APPLICATION\"><parm name=\"AppID\" value=\"ap2002\"/>"
                    "<characteristic type=\"IM\">";
  // Names and values are inserted unescaped, so they must already be valid attribute text.
  for (const auto& [name, value] : values) out += "<parm name=\"" + name + "\" value=\"" + value + "\"/>";
  return out + "</characteristic></characteristic>";
}
