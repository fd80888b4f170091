// A plain-socket MSRP end for the real-peer tests: it listens (passive) or
// connects (active) on loopback, records every SEND it receives (empty ones
// too) and answers each with 200 OK unless the SEND asks for no report. It
// runs on its own thread; the test reads what it recorded with deadlines.
// The library's own MSRP stack is not used, so the wire is checked by an
// independent reader.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace msrptest {

struct MsrpSend {
  std::string transactionId;
  std::string toPath;
  std::string fromPath;
  std::string messageId;
  std::string byteRange;
  std::string contentType;
  std::string body;
  char flag = '$';  // '$' last chunk, '+' more follow, '#' aborted
};

class MsrpPeer {
 public:
  MsrpPeer() = default;
  ~MsrpPeer();
  MsrpPeer(const MsrpPeer&) = delete;
  MsrpPeer& operator=(const MsrpPeer&) = delete;

  // Passive end: listens on addr:port (0: any free port, read back with
  // Port()). The session id names the peer's own URL.
  bool Listen(const std::string& addr, uint16_t port = 0, const std::string& sessionId = "peer1");
  // Active end: connects to the host and port of remoteUrl and sends an
  // empty SEND from localUrl to remoteUrl, as RFC 4975 asks of the
  // connecting end.
  bool Connect(const std::string& localUrl, const std::string& remoteUrl);

  // Active end, after Connect: sends one whole message as a single SEND
  // (Byte-Range 1-n/total; total 0 means the body's length).
  bool Send(const std::string& contentType, const std::string& body, const std::string& messageId,
            size_t total = 0);

  uint16_t Port() const { return port_; }
  // "msrp://addr:port/<session id>;tcp" of a listening peer.
  std::string Url() const;

  // Waits until at least n SENDs were recorded; false at the deadline.
  bool WaitSends(size_t n, int ms);
  // Waits until the connection was accepted (passive) or made (active).
  bool WaitConnected(int ms);
  // Waits until the library closed the connection.
  bool WaitClosed(int ms);
  std::vector<MsrpSend> Sends();
  // Waits until at least n responses to the peer's own SENDs arrived.
  bool WaitResponses(size_t n, int ms);

  // Writes raw MSRP text on the connection (a scripted SEND of the peer's
  // own); false when there is no connection or the write fails.
  bool Write(const std::string& text);

  // Closes the connection and the listening socket; the thread ends.
  void Stop();

 private:
  void Run();
  void Consume();
  void Answer(const MsrpSend& s, const std::string& failureReport);

  int listenFd_ = -1;
  int connFd_ = -1;
  uint16_t port_ = 0;
  std::string addr_;
  std::string sessionId_;
  std::string localUrl_, remoteUrl_;  // of an active end
  unsigned sent_ = 0;
  std::string inbox_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::mutex writeMu_;  // the test's writes and the answers never interleave
  std::condition_variable cv_;
  std::vector<MsrpSend> sends_;
  size_t responses_ = 0;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace msrptest
