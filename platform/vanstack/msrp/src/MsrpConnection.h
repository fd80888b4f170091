// One MSRP TCP connection on the task: a receive ring read by the parser,
// a queue of outgoing items written with scatter/gather, and the close
// sequence (flush, FIN, drain, bounded by the linger time).
//
// Receive: bytes are read into a ring and parsed in place. Body bytes are
// reported as ranges of stream offsets (counted from the first byte read),
// not copied; the owner keeps the ranges it has not handed out yet and
// copies them out with CopyOut, so a received body byte is copied once
// between the socket and the caller's buffer. The owner pins the oldest
// range it keeps; the ring never overwrites pinned bytes, and when it is
// full of them it asks the owner to spill (copy them out) before reading
// on. InputBudget lets the owner stop the parser, for instance while a
// message has a full delivery unit unread; reading then stops too, and
// TCP flow control pushes back on the peer.
//
// Send: an item is a head, a body and a tail. Items are not written when
// queued but together, with one sendmsg for as many as it takes, when the
// socket is writable: the write watch is on exactly while output is
// pending, so everything queued in one loop turn (chunk heads, bodies,
// the responses to a whole read) goes out in one call. A large borrowed
// body is written at once from the caller's buffer, with what was queued
// before it; only what the socket did not take is copied. Small borrowed
// bodies are copied. Copies go to pooled blocks reused once written. A
// lent body is never copied while the connection is open: the caller keeps
// its bytes unchanged until the item is written (lentItems() falls), the
// group is aborted, or the close starts (then what is left is copied).
//
// Owner callbacks run with this object on the stack: an owner never
// destroys the connection inside one (it hands it to the stack, which
// destroys it from a posted item). Task-only.
#ifndef VANSTACK_MSRP_CONNECTION_H
#define VANSTACK_MSRP_CONNECTION_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "MsrpParser.h"
#include "MsrpSocket.h"

namespace vanstack {

class MsrpConnection;

class MsrpConnectionOwner {
 public:
  virtual ~MsrpConnectionOwner() = default;
  // A connect started with connecting = true completed or failed.
  virtual void OnConnected(MsrpConnection&, bool /*ok*/) {}
  // A parser event. For kStart, begin is the stream offset of the body (if
  // any); for kData, [begin, end) are the body bytes just parsed.
  virtual void OnReceive(MsrpConnection&, MsrpParser::Event ev, uint64_t begin, uint64_t end) = 0;
  // Most input bytes the parser may consume next; 0 pauses it.
  virtual size_t InputBudget(MsrpConnection&) { return SIZE_MAX; }
  // Stream offset of the oldest byte the owner still needs, or UINT64_MAX.
  virtual uint64_t OldestPinned(MsrpConnection&) { return UINT64_MAX; }
  // The ring is full of pinned bytes: copy them out and unpin them.
  virtual void SpillAll(MsrpConnection&) {}
  // The item queued with this tag is written out completely.
  virtual void OnWritten(MsrpConnection&, uint64_t /*tag*/) {}
  // Queued bytes went down.
  virtual void OnQueueShrunk(MsrpConnection&) {}
  // End of stream from the peer while the connection was open.
  virtual void OnPeerClosed(MsrpConnection&) {}
  // Reset, I/O error or an unframeable stream; the connection is dead.
  virtual void OnFailed(MsrpConnection&) {}
  // After CloseGracefully: the queue was flushed and FIN sent (clean), or
  // the linger time ran out first.
  virtual void OnCloseDone(MsrpConnection&, bool /*clean*/) {}
  // The descriptor is closed after a close sequence; the object may go.
  virtual void OnFinished(MsrpConnection&) {}
  // The deadline set with StartDeadline passed.
  virtual void OnDeadline(MsrpConnection&) {}
};

class MsrpConnection {
 public:
  // One outgoing item.
  struct Item {
    std::string head;
    std::shared_ptr<char[]> body;  // owned body bytes; see bodyBase
    size_t bodyBase = 0;           // index of the body byte body[0] holds
    size_t bodyLen = 0;            // body bytes in the item
    const char* borrowed = nullptr;  // the caller's body bytes while body is empty
    std::string tail;       // an end line, or empty
    bool abortable = false;  // aborted mid-body, the tail's flag becomes "#"
    bool continues = false;  // a chunk after the first of its message
    bool lent = false;       // borrowed until written (see Enqueue)
    // Part of a chunk written over several items (its head, pieces of its
    // body, its end line): the end line is not in this item unless it is the
    // last. abortTail is that chunk's end line with "#", which AbortGroup
    // puts where the chunk is cut.
    bool openPart = false;
    std::string abortTail;
    uint64_t tag = 0;       // reported by OnWritten when non-zero
    uint64_t group = 0;     // message the item belongs to; 0 for responses and reports
    size_t done = 0;        // bytes of head, body and tail written
    size_t size() const { return head.size() + bodyLen + tail.size(); }
  };

  MsrpConnection(UniqueFd fd, bool connecting, size_t ringCapacity, const MsrpParser::Limits& limits,
                 unsigned lingerMs, size_t readSize = 262144);
  ~MsrpConnection();
  MsrpConnection(const MsrpConnection&) = delete;
  MsrpConnection& operator=(const MsrpConnection&) = delete;

  // Installs the reactor watch; false when the platform refuses it.
  bool Start(MsrpConnectionOwner* owner);
  void SetOwner(MsrpConnectionOwner* owner) { owner_ = owner; }

  size_t ringCapacity() const { return cap_; }
  // The transaction being received (valid from its kStart).
  const MsrpTransaction& transaction() const { return parser_.transaction(); }
  // The flag of the end line just reported.
  MsrpContinuation flag() const { return parser_.flag(); }
  // Copies n ring bytes from stream offset begin (they must be pinned).
  void CopyOut(uint64_t begin, size_t n, char* dst) const;
  // Re-reads the budget and goes on parsing and reading.
  void Resume();

  // A borrowed body this large is written from the caller's buffer when the
  // socket can take it (only what it does not take is copied); smaller ones
  // are copied and go out with the loop turn's batch, growing one chunk.
  static constexpr size_t kWriteDirect = 262144;
  // From this size a borrowed body is tried on the socket even after a
  // short write: one more system call costs little next to copying it.
  static constexpr size_t kTryWhenBlocked = 262144;
  // From this size a lent mode-1 piece goes out from the lender's buffer;
  // smaller ones are copied and grow one chunk, which saves system calls.
  static constexpr size_t kLendFrom = 32768;

  // Queues an item. When borrowedBody is not empty it is the item's body
  // (item.body must be empty). Unless lend is set, the caller's bytes are
  // not used after the call returns. With lend they are written straight
  // from the caller's buffer and never copied while the connection is
  // open; the answer says whether they are still in use (the caller leaves
  // them unchanged until lentItems() falls, AbortGroup drops the item, or
  // the close starts).
  bool Enqueue(Item&& item, std::string_view borrowedBody = {}, bool lend = false);
  uint64_t queuedBytes() const { return queued_; }
  // Items whose body is still read from a lender's buffer.
  size_t lentItems() const { return lent_; }
  // The body of the last queued item when it has this tag, nothing of it is
  // written yet and its body is a pooled copy that more bytes can follow in
  // place; else empty.
  std::string_view ExtendableBody(uint64_t tag, size_t more) const;
  // Appends more to that body and replaces the item's head and tail (a
  // chunk grown by the next piece of its message); false when
  // ExtendableBody would be empty.
  bool AppendToLast(uint64_t tag, std::string_view more, std::string&& head, std::string&& tail);
  // Drops the queued items of a group; an item half written is ended with
  // its abortTail. When none is half written, the first unwritten chunk
  // that continues a message goes out empty with the "#" flag, so the peer
  // learns the message is abandoned. A chunk of several items (openPart) is
  // cut where it is: the part on the wire is completed, no more of its body
  // follows, and its "#" end line comes next. Returns whether any item of
  // the group was queued.
  bool AbortGroup(uint64_t group);
  // Group of the first queued item that has one, or 0.
  uint64_t FrontGroup() const;

  // Flush, FIN, then read and drop until the peer's FIN; the whole
  // sequence is bounded by the linger time. Input is dropped from now on.
  void CloseGracefully();
  // Closes the descriptor at once.
  void CloseNow();
  void StartDeadline(unsigned ms);
  void StopDeadline();

  bool connected() const { return fd_ && !connecting_ && !closing_ && !failed_; }
  bool done() const { return !fd_; }
  bool closing() const { return closing_; }

 private:
  static void OnFdEvent(int fd, unsigned events, void* self);
  static void OnLingerExpiry(void* self);
  static void OnDeadlineExpiry(void* self);

  void HandleEvents(unsigned events);
  // Marks a readiness callback or a resume, whose output is written at its
  // end (FinishTurn) rather than through the write watch.
  struct InTurn {
    explicit InTurn(MsrpConnection* c) : c(c) { ++c->inTurn_; }
    ~InTurn() { --c->inTurn_; }
    MsrpConnection* c;
  };
  void FinishTurn();
  void ParseBuffered();
  // One read into the ring; false when nothing more can be read now.
  bool ReadOnce();
  void Flush();
  // Copies n bytes into a pooled block held by *holder; the pointer to them.
  char* PoolCopy(const char* src, size_t n, std::shared_ptr<char[]>* holder);
  void TrimPool(size_t keep);
  void Fail();
  void UpdateWatch();
  void SendFin();
  void AdvanceQueue(size_t written, std::deque<uint64_t>* tags);
  void Recount();
  void CutOpenChunk(std::deque<Item>::iterator front);
  // Copies what is left of every lent body into pooled blocks.
  void CopyLent();

  UniqueFd fd_;
  FdWatch watch_;
  MsrpConnectionOwner* owner_ = nullptr;
  bool connecting_;
  bool closing_ = false;
  bool finSent_ = false;
  bool failed_ = false;
  bool eof_ = false;
  bool stalled_ = false;
  bool hupPaused_ = false;
  bool inParse_ = false;
  int inTurn_ = 0;
  unsigned lingerMs_;
  PlatformTimer lingerTimer_;
  PlatformTimer deadlineTimer_;

  MsrpParser parser_;
  struct FreeRing {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, FreeRing> ring_;
  size_t cap_;
  uint64_t wpos_ = 0;       // stream offset of the next byte read
  uint64_t ppos_ = 0;       // stream offset of the next byte to parse
  uint64_t bodyStart_ = 0;  // stream offset of the current body

  std::deque<Item> queue_;
  uint64_t queued_ = 0;
  size_t readSize_;
  bool drained_ = false;
  bool writeBlocked_ = false;  // the last write was short: wait for the watch
  size_t lent_ = 0;            // queued items with lent bodies

  struct Block {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    size_t used = 0;
  };
  std::vector<std::shared_ptr<Block>> pool_;
  size_t current_ = 0;
};

}  // namespace vanstack

#endif
