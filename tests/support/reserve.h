// Loopback addresses and ports for tests that bind sockets, so that test
// processes running at the same time on one machine (ctest -j, several
// builds, several checkouts) never take the same one.
//
// A reservation is an exclusive flock on a lock file, held for the life of
// the object: every test process on the machine goes through the same lock
// directory, so a second process skips what the first holds. Lock files are
// opened with O_NOFOLLOW under a directory that is itself no symlink, and
// are never removed (removing a locked file would let two holders lock two
// different files of the same name).
//
// Thread-safe; a reservation is released when its object goes. The lock
// descriptors are close-on-exec, so a program the test starts never holds
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testnet {

// The lock directory: $VANRICH_TEST_LOCK_DIR when set, else
// /tmp/vanrich-test-locks (made on first use, sticky and open to every user
// like /tmp, so that runs of several users exclude each other as well).
std::string LockDirectory();

// A loopback address 127.0.0.N (2 <= N <= 254) that no other test process
// holds while this object lives: every port on it belongs to the holder.
class ReservedAddress {
 public:
  // Throws std::runtime_error when every address is taken or the lock
  // directory is unusable.
  ReservedAddress();
  ~ReservedAddress();
  ReservedAddress(ReservedAddress&& other) noexcept;
  ReservedAddress& operator=(ReservedAddress&& other) noexcept;
  ReservedAddress(const ReservedAddress&) = delete;
  ReservedAddress& operator=(const ReservedAddress&) = delete;

  const std::string& Text() const { return text_; }
  const char* c_str() const { return text_.c_str(); }

 private:
  int lockFd_ = -1;
  std::string text_;
};

// A port, or a run of count consecutive ports, that no other test process
// holds while this object lives, each free for both UDP and TCP on every
// IPv4 and IPv6 address when it is handed out (so also on the given
// loopback address, and for a "port in use" probe). Ports come from
// 20000..29999, below the kernel's ephemeral range, so no port-0 bind or
// outgoing connection of any process is given one meanwhile: the test may
// let another program (sipp, Kamailio, a host program) or the library bind
// it later. The lock is per port number, whatever the address.
class ReservedPort {
 public:
  // Throws std::runtime_error when no run of count free ports is left.
  explicit ReservedPort(const std::string& address = "127.0.0.1", unsigned count = 1);
  ~ReservedPort();
  ReservedPort(ReservedPort&& other) noexcept;
  ReservedPort& operator=(ReservedPort&& other) noexcept;
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  // The (first) port.
  uint16_t Number() const { return port_; }
  unsigned Count() const { return static_cast<unsigned>(lockFds_.size()); }
  const std::string& Address() const { return address_; }
  // "address:port" of the first port, IPv6 in brackets.
  std::string HostPort() const;

 private:
  void Release();
  std::vector<int> lockFds_;
  uint16_t port_ = 0;
  std::string address_;
};

}  // namespace testnet
