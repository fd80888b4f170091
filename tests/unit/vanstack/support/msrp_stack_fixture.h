// Two MSRP endpoints in one test process: a fresh platform task driven by
// hand on the virtual clock, connection objects of the stack, and scripted
// raw TCP peers, all on loopback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "ZUMSRPRequestProcessor.h"
#include "ZuMsrpSessionManager.h"
#include "reserve.h"

namespace msrptest {

struct Recorded {
  int event;
  std::string messageId;
  std::string contentType;
  unsigned length;
};

// Records every event; onEvent runs inside update (it may read data).
class Recorder : public ZUMsrpSessionListener {
 public:
  void update(EventObject& ev) override;
  int Count(int event) const;
  bool Has(int event) const { return Count(event) > 0; }
  std::string Names() const;

  std::vector<Recorded> events;
  std::function<void(const Recorded&)> onEvent;
};

// Reads a message's data on 12 and 16 into text, with a buffer of
// bufferSize bytes, as the media channel does.
void ReadOnReceive(Recorder& r, ZUMSRPRequestProcessor*& p, std::string* text, unsigned bufferSize);

std::string Url(bool ipv6, uint16_t port, const std::string& sessionId);

struct Endpoint {
  std::string local;
  std::string remote;
  ZUMSRPRequestProcessor* proc = nullptr;
  Recorder rec;
};

class MsrpStackTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  ZuMsrpSessionManager* manager();
  int Open(Endpoint& e, bool active, bool chat = false, unsigned rxLen = 0);
  // Opens a passive end and an active end that connects to it.
  void OpenPair(bool ipv6, bool chat = false, unsigned rxLen = 0);
  // Opens the pair and binds it with the empty SEND.
  void Bind(bool ipv6, bool chat = false, unsigned rxLen = 0);

  // Runs the task until pred holds or the real-time bound passes.
  bool Pump(const std::function<bool()>& pred, int realMs = 20000);
  // Runs the task until idle and nothing arrives for a short while.
  void Settle();

  static int SendText(ZUMSRPRequestProcessor* p, const char* id, const std::string& text,
                      const char* type = "text/plain");
  // A loopback port nothing listens on, which no other test process takes
  // while this test runs (for a passive end to bind, or to be refused on).
  uint16_t ReservePort(bool ipv6);

  Endpoint passive;  // listens
  Endpoint active;   // connects

 private:
  std::list<testnet::ReservedPort> ports_;
};

// A scripted peer on a raw socket: writes MSRP text and reads what the
// stack answers. The stack's task is pumped while it waits.
class RawPeer {
 public:
  explicit RawPeer(MsrpStackTest* t) : t_(t) {}
  ~RawPeer();
  bool Connect(bool ipv6, uint16_t port);
  void Write(const std::string& s);
  // Reads until text contains needle (or the bound passes).
  bool ReadUntil(const std::string& needle);
  // Whether the stack closed the connection (EOF seen).
  bool ReadEof();
  void Drain();
  void Close();
  void Reset();  // abortive close (RST)
  std::string text;
  int fd = -1;

 private:
  MsrpStackTest* t_;
};

// A SEND from the peer with the given paths.
std::string PeerSend(const std::string& tid, const std::string& to, const std::string& from,
                     const std::string& messageId, const std::string& body,
                     const std::string& extraHeaders = "", char flag = '$',
                     const std::string& byteRange = "");

}  // namespace msrptest
