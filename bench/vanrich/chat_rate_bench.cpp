// The rate of chat texts between two host programs (two processes, one
// chat, texts of 100 bytes wrapped in message/cpim, the channel keeping one
// message in flight), next to the same bodies sent as bare MSRP SENDs
// between two processes, one in flight, measured in the same run. The chat
// runs once per variant: `--tag cpm` (the CPM chat) and `--tag sip-im` (the
// simple-IM chat); without --tag both. Prints the rates and the ratio of
// each variant to the bare rate; nothing is asserted. Other arguments are
// ignored (the CI run passes the benchmark library's).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostProgram.h"
#include "msrp_peer.h"
#include "reserve.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

int Texts() {
  const char* n = std::getenv("CHAT_RATE_TEXTS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 20000;
}

const std::string kText(100, 't');

// What the chat puts on the channel for one text, near enough: the bare
// SENDs carry the same bytes.
std::string CpimBody(int i) {
  return "From: <sip:anonymous@anonymous.invalid>\r\nTo: <sip:anonymous@anonymous.invalid>\r\n"
         "NS: imdn <urn:ietf:params:imdn>\r\nimdn.Message-ID: " +
         std::to_string(10000000 + i) + "\r\nDateTime: 2024-01-01T00:00:00+00:00\r\n\r\nContent-Length: 100\r\n"
         "Content-Type: text/plain\r\n\r\n" + kText + "\r\n";
}

std::string Settings(const std::string& name, const testnet::ReservedPort& sip, const testnet::ReservedPort& msrp,
                     const std::string& extra) {
  const std::string& a = sip.Address();
  return "[identity]\npublic_user_id = \"sip:" + name + "@" + a + "\"\nprivate_user_id = \"" + name + "@" + a +
         "\"\nhome_domain = \"" + a + "\"\n[net]\nlocal_address = \"" + a + "\"\n[sip]\nlocal_port = " +
         std::to_string(sip.Number()) + "\n[msrp]\nport_min = " + std::to_string(msrp.Number()) +
         "\nport_max = " + std::to_string(msrp.Number() + msrp.Count() - 1) + "\n[host]\nname = \"" + name +
         "\"\ncapabilities = [\"im\"]\nrequest_timeout_ms = 60000\n" + extra;
}

json Wait(e2e::HostProgram& p, const std::string& event, int ms = 60000) { return p.WaitForEvent(event, ms); }

// Texts per second from one host program to the other in a chat of the
// variant tag names ("cpm" or "sip-im", the hosts' chat_tag); 0 when the
// chat did not come up or a text went missing.
double ChatRate(int n, const std::string& tag) {
  e2e::TempDir dir;
  testnet::ReservedAddress aa, ba;
  testnet::ReservedPort as{aa.Text()}, am{aa.Text(), 4}, bs{ba.Text()}, bm{ba.Text(), 4};
  const std::string variant = "chat_tag = \"" + tag + "\"\n";
  e2e::HostProgram alice(dir.Write("a.toml", Settings("alice", as, am, variant)), {}, dir.Path() + "/a.log");
  e2e::HostProgram bob(dir.Write("b.toml", Settings("bob", bs, bm, variant + "auto_accept = [\"chat\"]\n")), {},
                       dir.Path() + "/b.log");
  for (e2e::HostProgram* p : {&alice, &bob})
    if (Wait(*p, "chat_available").value("event", "") != "chat_available") return 0;
  // The simple-IM chat needs its first text; it travels in the INVITE and
  // is not counted.
  alice.Send("chat open sip:bob@" + bs.HostPort() + (tag == "sip-im" ? " hello" : ""));
  if (Wait(alice, "chat_established").value("event", "") != "chat_established") return 0;
  if (Wait(bob, "chat_established").value("event", "") != "chat_established") return 0;
  // Batches, with both hosts' output read between them, so that neither
  // waits on a full pipe.
  constexpr int kBatch = 200;
  const auto start = Clock::now();
  for (int done = 0; done < n; done += kBatch) {
    const int end = std::min(n, done + kBatch);
    for (int i = done; i < end; ++i) alice.Send("chat send 1 " + kText);
    for (int i = done; i < end; ++i)
      if (Wait(bob, "chat_message").value("event", "") != "chat_message") return 0;
    // Each send's request status (both variants give one), which also
    // reads off the sent reports in between.
    for (int i = done; i < end; ++i)
      if (Wait(alice, "chat_request").value("event", "") != "chat_request") return 0;
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  alice.Send("quit");
  bob.Send("quit");
  alice.WaitExit(10000);
  bob.WaitExit(10000);
  return n / s;
}

bool SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t k = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (k <= 0) return false;
    off += static_cast<size_t>(k);
  }
  return true;
}

// Bare SENDs of the same bodies to a plain MSRP end in a child process,
// each sent once the 200 of the one before has come back.
double BareRate(int n) {
  testnet::ReservedAddress addr;
  testnet::ReservedPort port{addr.Text()};
  pid_t child = ::fork();
  if (child == 0) {
    msrptest::MsrpPeer peer;
    if (!peer.Listen(addr.Text(), port.Number())) ::_exit(1);
    peer.WaitSends(static_cast<size_t>(n) + 1, 600000);
    ::_exit(0);
  }
  int fd = -1;
  for (int tries = 0; tries < 200 && fd < 0; ++tries) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port.Number());
    ::inet_pton(AF_INET, addr.Text().c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
      ::usleep(10000);
    }
  }
  double rate = 0;
  if (fd >= 0) {
    const std::string to = "msrp://" + addr.Text() + ":" + std::to_string(port.Number()) + "/peer1;tcp";
    const std::string from = "msrp://" + addr.Text() + ":9/bench;tcp";
    std::string inbox;
    char buf[4096];
    const auto start = Clock::now();
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
      const std::string body = CpimBody(i), tid = "t" + std::to_string(i);
      ok = SendAll(fd, "MSRP " + tid + " SEND\r\nTo-Path: " + to + "\r\nFrom-Path: " + from + "\r\nMessage-ID: m" +
                           std::to_string(i) + "\r\nByte-Range: 1-" + std::to_string(body.size()) + "/" +
                           std::to_string(body.size()) + "\r\nContent-Type: message/cpim\r\n\r\n" + body +
                           "\r\n-------" + tid + "$\r\n");
      const std::string want = "MSRP " + tid + " 200";
      while (ok && inbox.find(want) == std::string::npos) {
        ssize_t k = ::recv(fd, buf, sizeof buf, 0);
        if (k <= 0) ok = false;
        else inbox.append(buf, static_cast<size_t>(k));
      }
      inbox.erase(0, inbox.find(want) + want.size());
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (ok) rate = n / s;
    ::close(fd);
  }
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> tags;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tag") != 0) continue;
    if (i + 1 >= argc || (std::strcmp(argv[i + 1], "cpm") != 0 && std::strcmp(argv[i + 1], "sip-im") != 0)) {
      std::fprintf(stderr, "--tag takes cpm or sip-im\n");
      return 2;
    }
    tags.push_back(argv[++i]);
  }
  if (tags.empty()) tags = {"cpm", "sip-im"};
  const int n = Texts();
  const double bare = BareRate(n);
  std::printf("texts of %zu bytes: %d\n", kText.size(), n);
  std::printf("bare MSRP SENDs, one in flight: %.0f per second\n", bare);
  for (const std::string& tag : tags) {
    const double chat = ChatRate(n, tag);
    std::printf("%s chat texts between two host programs: %.0f per second\n", tag.c_str(), chat);
    if (bare > 0 && chat > 0)
      std::printf("ratio %s chat/bare: %.3f\n", tag.c_str(), chat / bare);
    else
      std::printf("ratio %s: none (a side did not complete)\n", tag.c_str());
  }
  return 0;
}
