/*
 * Plays one end of an MSRP connection over a blocking TCP socket, with a background thread as the
 * sole reader. Listen or Connect sets up the descriptors and then starts Run, which feeds received
 * bytes into inbox_; Consume cuts complete requests out of it, answers them and records them. The
 * inbox belongs to that thread alone and has no lock, while mu_ guards the recorded results that
 * the Wait methods sleep on through cv_. Writes made after the thread has started go under
 * writeMu_, and the two mutexes are never held together.
 */
#include "msrp_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace msrptest {

namespace {

// host and port of "msrp://host:port/id;tcp".
bool SplitUrl(const std::string& url, std::string* host, uint16_t* port) {
  const std::string scheme = "msrp://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  size_t start = scheme.size();
  size_t slash = url.find('/', start);
  std::string authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos) return false;
  *host = authority.substr(0, colon);
  *port = static_cast<uint16_t>(std::stoi(authority.substr(colon + 1)));
  return true;
}

// Returns the value of the first line that starts with name and a colon, matched case-sensitively,
// with leading spaces dropped. A missing header and an empty one both give "". The last line may
// lack its CRLF, as it does in a SEND without a body.
std::string HeaderOf(const std::string& block, const std::string& name) {
  size_t pos = 0;
  while (pos < block.size()) {
    size_t eol = block.find("\r\n", pos);
    if (eol == std::string::npos) eol = block.size();
    std::string line = block.substr(pos, eol - pos);
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      size_t v = name.size() + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
    pos = eol + 2;
  }
  return "";
}

void SendAll(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    // send may take only part of the text, so off advances until the rest is out. MSG_NOSIGNAL
    // keeps a connection closed by the other end from killing the test process with SIGPIPE.
    ssize_t w = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

}  // namespace

MsrpPeer::~MsrpPeer() { Stop(); }

bool MsrpPeer::Listen(const std::string& addr, uint16_t port, const std::string& sessionId) {
  addr_ = addr;
  sessionId_ = sessionId;
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) return false;
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, addr.c_str(), &a.sin_addr) != 1) return false;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 4) != 0) return false;
  socklen_t len = sizeof a;
  // With port 0 the kernel has just picked one; it must be read back before Url() can name it.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
  return true;
}

bool MsrpPeer::Connect(const std::string& localUrl, const std::string& remoteUrl) {
  std::string host;
  uint16_t port = 0;
  if (!SplitUrl(remoteUrl, &host, &port)) return false;
  connFd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
  if (connect(connFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(connFd_);
    connFd_ = -1;
    return false;
  }
  localUrl_ = localUrl;
  remoteUrl_ = remoteUrl;
  // Goes out before the thread starts, so it is first on the wire and needs no writeMu_. A
  // response to it counts in responses_ like one to a later Send.
  SendAll(connFd_, "MSRP peerbind1 SEND\r\nTo-Path: " + remoteUrl + "\r\nFrom-Path: " + localUrl +
                       "\r\nMessage-ID: peer-bind\r\nByte-Range: 1-0/0\r\n-------peerbind1$\r\n");
  {
    std::lock_guard<std::mutex> lock(mu_);
    connected_ = true;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

bool MsrpPeer::Send(const std::string& contentType, const std::string& body, const std::string& messageId,
                    size_t total) {
  // Only Connect fills remoteUrl_, so a listening peer gets false here and has to use Write.
  if (remoteUrl_.empty()) return false;
  const std::string tid = "peersend" + std::to_string(++sent_);
  const size_t n = body.size();
  // The end-line flag is "$" whatever total says: a 5-byte body gives "1-5/5" with total 0 and
  // "1-5/10" with total 10.
  return Write("MSRP " + tid + " SEND\r\nTo-Path: " + remoteUrl_ + "\r\nFrom-Path: " + localUrl_ +
               "\r\nMessage-ID: " + messageId + "\r\nByte-Range: 1-" + std::to_string(n) + "/" +
               std::to_string(total ? total : n) + "\r\nContent-Type: " + contentType + "\r\n\r\n" + body +
               "\r\n-------" + tid + "$\r\n");
}

bool MsrpPeer::Write(const std::string& text) {
  std::lock_guard<std::mutex> lock(writeMu_);
  if (connFd_ < 0) return false;
  SendAll(connFd_, text);
  return true;
}

std::string MsrpPeer::Url() const {
  return "msrp://" + addr_ + ":" + std::to_string(port_) + "/" + sessionId_ + ";tcp";
}

void MsrpPeer::Run() {
  char buf[65536];
  while (!stop_) {
    pollfd p{};
    // Until a connection exists the listener is polled, afterwards only the connection, so a peer
    // serves a single connection in its lifetime.
    p.fd = connFd_ >= 0 ? connFd_ : listenFd_;
    p.events = POLLIN;
    if (p.fd < 0) break;
    // The 50 ms limit bounds how long Stop waits for an idle thread to notice stop_.
    int r = poll(&p, 1, 50);
    if (r <= 0) continue;
    if (connFd_ < 0) {
      int fd = accept(listenFd_, nullptr, nullptr);
      if (fd < 0) continue;
      connFd_ = fd;
      std::lock_guard<std::mutex> lock(mu_);
      connected_ = true;
      cv_.notify_all();
      continue;
    }
    ssize_t n = recv(connFd_, buf, sizeof buf, 0);
    // End of stream and a receive error both count as closed. The descriptor stays open until Stop
    // closes it.
    if (n <= 0) {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      cv_.notify_all();
      break;
    }
    inbox_.append(buf, static_cast<size_t>(n));
    Consume();
  }
}

// Takes every complete request off the inbox.
void MsrpPeer::Consume() {
  for (;;) {
    size_t eol = inbox_.find("\r\n");
    if (eol == std::string::npos) return;
    std::string first = inbox_.substr(0, eol);
    // "MSRP <tid> <METHOD>" or "MSRP <tid> <code> ..."
    size_t s1 = first.find(' ');
    size_t s2 = s1 == std::string::npos ? std::string::npos : first.find(' ', s1 + 1);
    if (first.compare(0, 5, "MSRP ") != 0 || s2 == std::string::npos) {
      inbox_.clear();  // not MSRP: nothing more can be read from it
      return;
    }
    std::string tid = first.substr(s1 + 1, s2 - s1 - 1);
    std::string method = first.substr(s2 + 1);
    std::string marker = "\r\n-------" + tid;
    size_t end = inbox_.find(marker, eol);
    // The three extra bytes are the flag and CRLF. For tid "ab12" the marker is 13 bytes, so 16
    // must be present from end on; otherwise the inbox stays untouched and parsing starts over
    // after the next recv.
    if (end == std::string::npos || end + marker.size() + 3 > inbox_.size()) return;
    char flag = inbox_[end + marker.size()];
    std::string span = inbox_.substr(eol + 2, end - eol - 2);
    inbox_.erase(0, end + marker.size() + 3);  // flag and CRLF
    // In "MSRP peersend1 200 OK" the text after the second space is "200 OK"; a leading digit
    // marks a response, which is counted without keeping its code.
    if (!method.empty() && method[0] >= '0' && method[0] <= '9') {
      std::lock_guard<std::mutex> lock(mu_);
      ++responses_;
      cv_.notify_all();
      continue;
    }
    if (method != "SEND") continue;  // REPORTs are not recorded
    MsrpSend s;
    s.transactionId = tid;
    s.flag = flag;
    // A SEND without a body has no blank line, since its end-line directly follows the last
    // header; the whole span is then headers.
    size_t blank = span.find("\r\n\r\n");
    std::string headers = blank == std::string::npos ? span : span.substr(0, blank);
    if (blank != std::string::npos) s.body = span.substr(blank + 4);
    s.toPath = HeaderOf(headers, "To-Path");
    s.fromPath = HeaderOf(headers, "From-Path");
    s.messageId = HeaderOf(headers, "Message-ID");
    s.byteRange = HeaderOf(headers, "Byte-Range");
    s.contentType = HeaderOf(headers, "Content-Type");
    // Answering before recording means that once WaitSends sees this SEND, its 200 has already
    // been through SendAll.
    Answer(s, HeaderOf(headers, "Failure-Report"));
    std::lock_guard<std::mutex> lock(mu_);
    sends_.push_back(std::move(s));
    cv_.notify_all();
  }
}

void MsrpPeer::Answer(const MsrpSend& s, const std::string& failureReport) {
  if (failureReport == "no" || failureReport == "partial") return;
  // To-Path may list several URLs separated by spaces; the first is this peer's own and becomes
  // the From-Path of the response.
  std::string from = s.toPath.substr(0, s.toPath.find(' '));
  std::lock_guard<std::mutex> lock(writeMu_);
  SendAll(connFd_, "MSRP " + s.transactionId + " 200 OK\r\nTo-Path: " + s.fromPath + "\r\nFrom-Path: " + from +
                       "\r\n-------" + s.transactionId + "$\r\n");
}

bool MsrpPeer::WaitSends(size_t n, int ms) {
  // The count covers the peer's whole life, so a test waiting for one more SEND must pass the old
  // total plus one. A condition already met returns at once.
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return sends_.size() >= n; });
}

bool MsrpPeer::WaitResponses(size_t n, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return responses_ >= n; });
}

bool MsrpPeer::WaitConnected(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return connected_; });
}

bool MsrpPeer::WaitClosed(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return closed_; });
}

std::vector<MsrpSend> MsrpPeer::Sends() {
  std::lock_guard<std::mutex> lock(mu_);
  return sends_;
}

// Joining before closing keeps Run from polling a descriptor that is closed or reused. A second
// call does nothing more, so the destructor may follow an explicit Stop.
void MsrpPeer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (connFd_ >= 0) close(connFd_);
  if (listenFd_ >= 0) close(listenFd_);
  connFd_ = listenFd_ = -1;
}

}  // namespace msrptest
