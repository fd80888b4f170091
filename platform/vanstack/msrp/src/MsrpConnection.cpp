#include "MsrpConnection.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "zu_log.h"
#include "zu_task.h"

namespace vanstack {

namespace {

// The parser may hold back up to one end line (CRLF, seven dashes, a
// 32-character id, the flag, CRLF) before it knows those bytes are body;
// they are reported later at their stream offsets, so they stay pinned.
constexpr uint64_t kHeldSlack = 64;
// Reads per readiness callback, while each fills what was asked.
constexpr int kReadsPerTurn = 4;
constexpr int kMaxIov = 512;
// Pooled blocks for copied bodies, sizes in steps of kBlockSize. Free
// blocks are kept up to kKeepBytes in all, so a steady stream of copies
// allocates nothing, and an idle connection holds little.
constexpr size_t kBlockSize = 262144;
constexpr size_t kKeepBytes = 4194304;
constexpr size_t kIdleBytes = 2097152;

// The ring is page aligned: where the kernel and the copies out of it
// start within a page then no longer depends on where the allocator put it.
size_t RingSize(size_t capacity) { return (std::max<size_t>(capacity, 4096) + 4095) / 4096 * 4096; }

char* AllocateRing(size_t capacity) {
  char* p = static_cast<char*>(std::aligned_alloc(4096, RingSize(capacity)));
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

MsrpConnection::MsrpConnection(UniqueFd fd, bool connecting, size_t ringCapacity,
                               const MsrpParser::Limits& limits, unsigned lingerMs, size_t readSize)
    : fd_(std::move(fd)),
      connecting_(connecting),
      lingerMs_(lingerMs),
      lingerTimer_(&MsrpConnection::OnLingerExpiry, this),
      deadlineTimer_(&MsrpConnection::OnDeadlineExpiry, this),
      parser_(limits),
      ring_(AllocateRing(ringCapacity)),
      cap_(RingSize(ringCapacity)),
      readSize_(std::max<size_t>(readSize, 4096)) {}

MsrpConnection::~MsrpConnection() = default;

bool MsrpConnection::Start(MsrpConnectionOwner* owner) {
  owner_ = owner;
  if (!fd_) return false;
  if (!watch_.Watch(fd_.get(), connecting_ ? ZU_FD_WRITE : ZU_FD_READ, &MsrpConnection::OnFdEvent, this)) {
    return false;
  }
  return true;
}

void MsrpConnection::OnFdEvent(int, unsigned events, void* self) {
  static_cast<MsrpConnection*>(self)->HandleEvents(events);
}

void MsrpConnection::OnLingerExpiry(void* self) {
  auto* c = static_cast<MsrpConnection*>(self);
  bool clean = c->finSent_;
  c->CloseNow();
  if (!clean) c->owner_->OnCloseDone(*c, false);
  c->owner_->OnFinished(*c);
}

void MsrpConnection::OnDeadlineExpiry(void* self) {
  auto* c = static_cast<MsrpConnection*>(self);
  c->owner_->OnDeadline(*c);
}

void MsrpConnection::StartDeadline(unsigned ms) { deadlineTimer_.Start(ms); }
void MsrpConnection::StopDeadline() { deadlineTimer_.Stop(); }

void MsrpConnection::HandleEvents(unsigned events) {
  if (!fd_) return;
  InTurn turn(this);
  if (connecting_) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0 && !(events & ZU_FD_ERROR) && !(events & ZU_FD_WRITE)) return;
    connecting_ = false;
    if (err != 0 || (events & ZU_FD_ERROR)) {
      failed_ = true;
      CloseNow();
      owner_->OnConnected(*this, false);
      return;
    }
    UpdateWatch();
    owner_->OnConnected(*this, true);
    return;
  }
  if (events & ZU_FD_WRITE) {
    writeBlocked_ = false;
    Flush();
  }
  if (!fd_) return;
  if (events & (ZU_FD_READ | ZU_FD_ERROR)) {
    bool readAny = false;
    ParseBuffered();
    drained_ = false;
    for (int i = 0; i < kReadsPerTurn && fd_ && !stalled_ && !drained_ && ppos_ == wpos_; ++i) {
      if (!ReadOnce()) break;
      readAny = true;
      ParseBuffered();
    }
    if (fd_ && (events & ZU_FD_ERROR) && !readAny) {
      // Error and hang-up conditions are reported even when reading is
      // paused; find out whether the socket is dead, else stop watching
      // until the owner resumes, so the loop does not spin.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        Fail();
        return;
      }
      if (stalled_ || ppos_ != wpos_) {
        hupPaused_ = true;
        watch_.Reset();
        return;
      }
    }
  }
  FinishTurn();
}

// What parsing produced (the responses to all it read) goes out now, in one
// call, while the socket is known to be writable most of the time, instead
// of arming the write watch for the next pass. After a short write the
// watch says when there is room again.
void MsrpConnection::FinishTurn() {
  if (inTurn_ > 1) return;  // the outer turn writes
  if (fd_ && !queue_.empty() && !writeBlocked_) Flush();
  if (fd_) UpdateWatch();
}

void MsrpConnection::UpdateWatch() {
  if (!fd_ || hupPaused_) return;
  unsigned ev = 0;
  if (connecting_) {
    ev = ZU_FD_WRITE;
  } else {
    if (!eof_ && !stalled_ && ppos_ == wpos_) ev |= ZU_FD_READ;
    if (!queue_.empty() && !finSent_) ev |= ZU_FD_WRITE;
  }
  watch_.Set(ev);
}

void MsrpConnection::CopyOut(uint64_t begin, size_t n, char* dst) const {
  while (n > 0) {
    size_t idx = static_cast<size_t>(begin % cap_);
    size_t k = std::min(n, cap_ - idx);
    std::memcpy(dst, ring_.get() + idx, k);
    dst += k;
    begin += k;
    n -= k;
  }
}

void MsrpConnection::Resume() {
  if (!fd_ || closing_) return;
  InTurn turn(this);
  if (hupPaused_) {
    hupPaused_ = false;
    watch_.Watch(fd_.get(), 0, &MsrpConnection::OnFdEvent, this);
  }
  ParseBuffered();
  FinishTurn();
}

void MsrpConnection::ParseBuffered() {
  if (inParse_ || failed_) return;
  inParse_ = true;
  stalled_ = false;
  while (fd_ && !failed_) {
    if (closing_) {
      ppos_ = wpos_;  // input after a local close is dropped
      break;
    }
    size_t avail = static_cast<size_t>(wpos_ - ppos_);
    size_t budget = owner_->InputBudget(*this);
    size_t n = std::min(avail, budget);
    std::string_view in(ring_.get() + static_cast<size_t>(ppos_ % cap_), n);
    MsrpParser::Event ev = parser_.Next(&in);
    ppos_ += n - in.size();
    if (ev == MsrpParser::Event::kNeedMore) {
      if (n == 0) {
        stalled_ = avail > 0;
        break;
      }
      continue;
    }
    if (ev == MsrpParser::Event::kError) {
      zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                             "MSRP: unframeable stream (%s), closing",
                             MsrpParser::ErrorText(parser_.error()));
      inParse_ = false;
      Fail();
      return;
    }
    uint64_t begin = ppos_;
    uint64_t end = ppos_;
    if (ev == MsrpParser::Event::kStart) {
      bodyStart_ = ppos_;
    } else if (ev == MsrpParser::Event::kData) {
      end = bodyStart_ + parser_.bodyBytes();
      begin = end - parser_.data().size();
    }
    owner_->OnReceive(*this, ev, begin, end);
  }
  inParse_ = false;
}

bool MsrpConnection::ReadOnce() {
  if (!fd_ || eof_) return false;
  uint64_t pinned = std::min(owner_->OldestPinned(*this), ppos_ > kHeldSlack ? ppos_ - kHeldSlack : 0);
  if (wpos_ - pinned >= cap_) {
    owner_->SpillAll(*this);
    pinned = std::min(owner_->OldestPinned(*this), ppos_ > kHeldSlack ? ppos_ - kHeldSlack : 0);
    if (wpos_ - pinned >= cap_) {
      stalled_ = true;
      return false;
    }
  }
  size_t idx = static_cast<size_t>(wpos_ % cap_);
  size_t room = std::min({cap_ - idx, static_cast<size_t>(cap_ - (wpos_ - pinned)), readSize_});
  ssize_t r;
  do {
    r = ::recv(fd_.get(), ring_.get() + idx, room, 0);
  } while (r < 0 && errno == EINTR);
  if (r > 0) {
    wpos_ += static_cast<uint64_t>(r);
    // Less than asked: the socket is empty, and asking again would only
    // answer EAGAIN (the level-triggered watch reports what comes next).
    drained_ = static_cast<size_t>(r) < room;
    return true;
  }
  if (r == 0) {
    eof_ = true;
    if (closing_) {
      if (finSent_) {
        CloseNow();
        owner_->OnFinished(*this);
      }
    } else {
      owner_->OnPeerClosed(*this);
    }
    return false;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
  Fail();
  return false;
}

void MsrpConnection::Fail() {
  if (failed_) return;
  failed_ = true;
  bool wasClosing = closing_;
  CloseNow();
  if (wasClosing) {
    if (!finSent_) owner_->OnCloseDone(*this, false);
    owner_->OnFinished(*this);
  } else {
    owner_->OnFailed(*this);
  }
}

// Drops free blocks, smallest first, until the free ones hold at most
// keep bytes. The block in use for new copies stays.
void MsrpConnection::TrimPool(size_t keep) {
  size_t free = 0;
  for (size_t i = 0; i < pool_.size(); ++i) {
    if (pool_[i].use_count() == 1 && i != current_) free += pool_[i]->size;
  }
  while (free > keep) {
    size_t pick = pool_.size();
    for (size_t i = 0; i < pool_.size(); ++i) {
      if (pool_[i].use_count() == 1 && i != current_ && (pick == pool_.size() || pool_[i]->size < pool_[pick]->size)) {
        pick = i;
      }
    }
    if (pick == pool_.size()) break;
    free -= pool_[pick]->size;
    pool_.erase(pool_.begin() + static_cast<long>(pick));
    if (current_ > pick) --current_;
  }
}

char* MsrpConnection::PoolCopy(const char* src, size_t n, std::shared_ptr<char[]>* holder) {
  // A block is free again when the pool holds the only reference to it.
  auto fits = [n](const std::shared_ptr<Block>& b) {
    if (b.use_count() == 1) b->used = 0;
    return b->size - b->used >= n;
  };
  if (current_ >= pool_.size() || !fits(pool_[current_])) {
    size_t i = 0;
    while (i < pool_.size() && !(pool_[i].use_count() == 1 && fits(pool_[i]))) ++i;
    if (i == pool_.size()) {
      TrimPool(kKeepBytes);
      auto b = std::make_shared<Block>();
      b->size = (n + kBlockSize - 1) / kBlockSize * kBlockSize;
      b->data.reset(new char[b->size]);
      pool_.push_back(std::move(b));
      i = pool_.size() - 1;
    }
    current_ = i;
  }
  Block& b = *pool_[current_];
  char* dst = b.data.get() + b.used;
  std::memcpy(dst, src, n);
  b.used += n;
  *holder = std::shared_ptr<char[]>(pool_[current_], dst);
  return dst;
}

std::string_view MsrpConnection::ExtendableBody(uint64_t tag, size_t more) const {
  if (queue_.empty() || !fd_ || failed_ || finSent_ || current_ >= pool_.size()) return {};
  const Item& it = queue_.back();
  if (it.tag != tag || it.done != 0 || !it.body || it.bodyBase != 0 || it.bodyLen == 0) return {};
  const Block& b = *pool_[current_];
  const char* end = it.body.get() + it.bodyLen;
  if (end != b.data.get() + b.used || b.size - b.used < more) return {};
  return std::string_view(it.body.get(), it.bodyLen);
}

bool MsrpConnection::AppendToLast(uint64_t tag, std::string_view more, std::string&& head, std::string&& tail) {
  if (ExtendableBody(tag, more.size()).empty()) return false;
  Item& it = queue_.back();
  Block& b = *pool_[current_];
  std::memcpy(b.data.get() + b.used, more.data(), more.size());
  b.used += more.size();
  queued_ -= it.size();
  it.bodyLen += more.size();
  it.head = std::move(head);
  it.tail = std::move(tail);
  queued_ += it.size();
  return true;
}

bool MsrpConnection::Enqueue(Item&& item, std::string_view borrowedBody, bool lend) {
  if (!fd_ || failed_ || finSent_) return false;
  lend = lend && !borrowedBody.empty() && !connecting_ && !closing_;
  if (lend) {
    // Written from the caller's buffer, now if the socket has room, else
    // when the watch says it has; never copied.
    item.bodyLen = borrowedBody.size();
    item.bodyBase = 0;
    item.borrowed = borrowedBody.data();
    item.lent = true;
    ++lent_;
    const uint64_t tag = item.tag;
    queued_ += item.size() - item.done;
    queue_.push_back(std::move(item));
    if (writeBlocked_) {
      UpdateWatch();
    } else {
      Flush();
    }
    if (!fd_) return false;
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
      if (it->lent && it->borrowed == borrowedBody.data() && it->tag == tag) return true;
    }
    return false;
  }
  // While the socket is full (until the watch reports it writable) a write
  // would mostly answer EAGAIN: a body is copied then, unless it is so large
  // that one more try costs little next to copying it (the peer may well
  // have taken bytes since).
  const bool direct = borrowedBody.size() >= kWriteDirect && !connecting_ &&
                      (!writeBlocked_ || borrowedBody.size() >= kTryWhenBlocked);
  if (!borrowedBody.empty()) {
    item.bodyLen = borrowedBody.size();
    item.bodyBase = 0;
    if (direct) {
      item.borrowed = borrowedBody.data();
    } else {
      PoolCopy(borrowedBody.data(), borrowedBody.size(), &item.body);
    }
  }
  queued_ += item.size() - item.done;
  queue_.push_back(std::move(item));
  if (!direct) {
    // Written with the rest of this loop turn's output: at the end of the
    // turn that is parsing, else when the watch reports the socket writable.
    if (!inTurn_) UpdateWatch();
    return false;
  }
  // Written now, with what was queued before it, straight from the
  // caller's buffer; what the socket did not take is copied.
  Flush();
  if (!fd_) return false;
  for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
    if (it->borrowed != borrowedBody.data() || it->lent) continue;
    size_t h = it->head.size();
    size_t from = it->done > h ? std::min(it->done - h, it->bodyLen) : 0;
    if (from < it->bodyLen) PoolCopy(borrowedBody.data() + from, it->bodyLen - from, &it->body);
    it->bodyBase = from;
    it->borrowed = nullptr;
    break;
  }
  return false;
}

void MsrpConnection::CopyLent() {
  for (Item& it : queue_) {
    if (!it.lent) continue;
    size_t h = it.head.size();
    size_t from = it.done > h ? std::min(it.done - h, it.bodyLen) : 0;
    if (from < it.bodyLen) PoolCopy(it.borrowed + from, it.bodyLen - from, &it.body);
    it.bodyBase = from;
    it.borrowed = nullptr;
    it.lent = false;
  }
  lent_ = 0;
}

void MsrpConnection::AdvanceQueue(size_t written, std::deque<uint64_t>* tags) {
  queued_ -= written;
  while (written > 0 && !queue_.empty()) {
    Item& it = queue_.front();
    size_t left = it.size() - it.done;
    size_t k = std::min(left, written);
    it.done += k;
    written -= k;
    if (it.done == it.size()) {
      if (it.tag) tags->push_back(it.tag);
      if (it.lent) --lent_;  // the lender's bytes are out
      queue_.pop_front();
    }
  }
}

void MsrpConnection::Flush() {
  if (!fd_ || connecting_ || finSent_) return;
  uint64_t before = queued_;
  std::deque<uint64_t> tags;
  while (!queue_.empty()) {
    iovec iov[kMaxIov];
    int n = 0;
    for (size_t i = 0; i < queue_.size() && n + 3 <= kMaxIov; ++i) {
      Item& it = queue_[i];
      size_t pos = it.done;
      size_t h = it.head.size();
      if (pos < h) iov[n++] = {it.head.data() + pos, h - pos};
      size_t bpos = pos > h ? pos - h : 0;
      if (bpos < it.bodyLen) {
        char* base = it.body ? it.body.get() - it.bodyBase : const_cast<char*>(it.borrowed);
        iov[n++] = {base + bpos, it.bodyLen - bpos};
      }
      size_t tpos = pos > h + it.bodyLen ? pos - h - it.bodyLen : 0;
      if (tpos < it.tail.size()) iov[n++] = {it.tail.data() + tpos, it.tail.size() - tpos};
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(n);
    ssize_t w;
    do {
      w = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (w < 0 && errno == EINTR);
    if (w < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        writeBlocked_ = true;
        break;
      }
      Fail();
      return;
    }
    size_t asked = 0;
    for (int i = 0; i < n; ++i) asked += iov[i].iov_len;
    AdvanceQueue(static_cast<size_t>(w), &tags);
    if (static_cast<size_t>(w) < asked) {
      writeBlocked_ = true;  // a short write: the socket is full
      break;
    }
  }
  if (queue_.empty()) TrimPool(kIdleBytes);
  for (uint64_t t : tags) owner_->OnWritten(*this, t);
  if (!fd_) return;
  if (queued_ < before) owner_->OnQueueShrunk(*this);
  if (!fd_) return;
  if (closing_ && queue_.empty() && !finSent_) SendFin();
  UpdateWatch();
}

bool MsrpConnection::AbortGroup(uint64_t group) {
  auto front = std::find_if(queue_.begin(), queue_.end(), [group](const Item& it) { return it.group == group; });
  if (front != queue_.end() && front->openPart) {
    CutOpenChunk(front);
    Recount();
    return true;
  }
  bool any = false;
  bool started = false;
  for (const Item& it : queue_) {
    if (it.group == group && it.done > 0) started = true;
  }
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->group != group) {
      ++it;
      continue;
    }
    any = true;
    // Only the group's first queued item may stand for the abandoned
    // message: the chunks before it are all written then.
    const bool first = !started;
    started = true;
    if (it->done == 0 && (!first || !it->continues || !it->abortable || it->tail.size() < 3)) {
      if (it->lent) --lent_;
      it = queue_.erase(it);
      continue;
    }
    size_t h = it->head.size();
    if (it->abortable && it->done < h + it->bodyLen && it->tail.size() >= 3) {
      // Started (or the first unwritten chunk of a message the peer has
      // seen part of): the head goes out whole, the body stops where it is,
      // and the end line says the message was abandoned.
      it->bodyLen = it->done > h ? it->done - h : 0;
      it->tail[it->tail.size() - 3] = static_cast<char>(MsrpContinuation::kAborted);
    }
    if (it->lent) {
      // What is left of the body was written: the lender's bytes are free.
      it->lent = false;
      --lent_;
    }
    ++it;
  }
  Recount();
  return any;
}

// The chunk of several items front belongs to ends here with "#"; the
// group's later items are dropped. The message's first chunk goes only if
// the peer saw some of it.
void MsrpConnection::CutOpenChunk(std::deque<Item>::iterator front) {
  const uint64_t group = front->group;
  for (auto it = std::next(front); it != queue_.end();) {
    if (it->group != group) {
      ++it;
      continue;
    }
    if (it->lent) --lent_;
    it = queue_.erase(it);
  }
  Item& f = *front;
  if (f.lent) {
    f.lent = false;
    --lent_;
  }
  f.openPart = false;
  const size_t h = f.head.size();
  if (f.done == 0 && h > 0 && !f.continues) {
    queue_.erase(front);  // nothing of the message reached the peer
    return;
  }
  if (f.done > 0 && h == 0 && f.bodyLen == 0) return;  // its end line is on the way
  // What is on the wire is completed (a head goes out whole), no more body
  // follows, and the chunk ends abandoned.
  f.bodyLen = f.done > h ? std::min(f.done - h, f.bodyLen) : 0;
  if (f.bodyLen == 0) {
    f.body.reset();
    f.borrowed = nullptr;
  }
  f.tail = std::move(f.abortTail);
}

void MsrpConnection::Recount() {
  queued_ = 0;
  for (const Item& it : queue_) queued_ += it.size() - it.done;
}

uint64_t MsrpConnection::FrontGroup() const {
  for (const Item& it : queue_) {
    if (it.group) return it.group;
  }
  return 0;
}

void MsrpConnection::SendFin() {
  finSent_ = true;
  ::shutdown(fd_.get(), SHUT_WR);
  owner_->OnCloseDone(*this, true);
  if (fd_ && eof_) {
    CloseNow();
    owner_->OnFinished(*this);
  }
}

void MsrpConnection::CloseGracefully() {
  if (!fd_ || closing_) return;
  // The flush may outlast the lenders' buffers.
  CopyLent();
  closing_ = true;
  stalled_ = false;
  ppos_ = wpos_;
  if (connecting_) {
    CloseNow();
    owner_->OnCloseDone(*this, false);
    return;
  }
  lingerTimer_.Start(lingerMs_);
  if (hupPaused_) {
    hupPaused_ = false;
    watch_.Watch(fd_.get(), 0, &MsrpConnection::OnFdEvent, this);
  }
  Flush();
  if (fd_) UpdateWatch();
}

void MsrpConnection::CloseNow() {
  lent_ = 0;
  watch_.Reset();
  lingerTimer_.Stop();
  deadlineTimer_.Stop();
  fd_.Reset();
  queue_.clear();
  queued_ = 0;
}

}  // namespace vanstack
