#include "MsrpConnection.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zu_log.h"
#include "zu_task.h"

namespace vanstack {

namespace {

// The parser may hold back up to one end line (CRLF, seven dashes, a
// 32-character id, the flag, CRLF) before it knows those bytes are body;
// they are reported later at their stream offsets, so they stay pinned.
constexpr uint64_t kHeldSlack = 64;
// Bytes read in one call; several reads may follow in one loop turn.
constexpr size_t kMaxRead = 262144;
constexpr int kReadsPerTurn = 4;
constexpr int kMaxIov = 48;

}  // namespace

MsrpConnection::MsrpConnection(UniqueFd fd, bool connecting, size_t ringCapacity,
                               const MsrpParser::Limits& limits, unsigned lingerMs)
    : fd_(std::move(fd)),
      connecting_(connecting),
      lingerMs_(lingerMs),
      lingerTimer_(&MsrpConnection::OnLingerExpiry, this),
      deadlineTimer_(&MsrpConnection::OnDeadlineExpiry, this),
      parser_(limits),
      ring_(new char[std::max<size_t>(ringCapacity, 4096)]),
      cap_(std::max<size_t>(ringCapacity, 4096)) {}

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
  if (events & ZU_FD_WRITE) Flush();
  if (!fd_) return;
  if (events & (ZU_FD_READ | ZU_FD_ERROR)) {
    bool readAny = false;
    ParseBuffered();
    for (int i = 0; i < kReadsPerTurn && fd_ && !stalled_ && ppos_ == wpos_; ++i) {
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
  if (hupPaused_) {
    hupPaused_ = false;
    watch_.Watch(fd_.get(), 0, &MsrpConnection::OnFdEvent, this);
  }
  ParseBuffered();
  if (fd_) UpdateWatch();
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
  size_t room = std::min({cap_ - idx, static_cast<size_t>(cap_ - (wpos_ - pinned)), kMaxRead});
  ssize_t r;
  do {
    r = ::recv(fd_.get(), ring_.get() + idx, room, 0);
  } while (r < 0 && errno == EINTR);
  if (r > 0) {
    wpos_ += static_cast<uint64_t>(r);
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

void MsrpConnection::Enqueue(Item&& item, std::string_view borrowedBody) {
  if (!fd_ || failed_ || finSent_) return;
  if (!borrowedBody.empty()) {
    item.bodyLen = borrowedBody.size();
    size_t written = 0;
    if (queue_.empty() && !connecting_) {
      iovec iov[3] = {{item.head.data(), item.head.size()},
                      {const_cast<char*>(borrowedBody.data()), borrowedBody.size()},
                      {item.tail.data(), item.tail.size()}};
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = 3;
      ssize_t w;
      do {
        w = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (w < 0 && errno == EINTR);
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        Fail();
        return;
      }
      written = w > 0 ? static_cast<size_t>(w) : 0;
    }
    if (written == item.size()) {
      if (item.tag) owner_->OnWritten(*this, item.tag);
      return;
    }
    // Copy only the body bytes still to be written.
    size_t from = written > item.head.size() ? std::min(written - item.head.size(), item.bodyLen) : 0;
    size_t rest = item.bodyLen - from;
    if (rest > 0) {
      item.body.reset(new char[rest]);
      std::memcpy(item.body.get(), borrowedBody.data() + from, rest);
    }
    item.bodyBase = from;
    item.done = written;
  }
  queued_ += item.size() - item.done;
  queue_.push_back(std::move(item));
  if (queue_.size() == 1) Flush();
  UpdateWatch();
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
      if (bpos < it.bodyLen) iov[n++] = {it.body.get() + (bpos - it.bodyBase), it.bodyLen - bpos};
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
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Fail();
      return;
    }
    AdvanceQueue(static_cast<size_t>(w), &tags);
  }
  for (uint64_t t : tags) owner_->OnWritten(*this, t);
  if (!fd_) return;
  if (queued_ < before) owner_->OnQueueShrunk(*this);
  if (!fd_) return;
  if (closing_ && queue_.empty() && !finSent_) SendFin();
  UpdateWatch();
}

bool MsrpConnection::AbortGroup(uint64_t group) {
  bool any = false;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->group != group) {
      ++it;
      continue;
    }
    any = true;
    if (it->done == 0) {
      it = queue_.erase(it);
      continue;
    }
    size_t h = it->head.size();
    if (!it->abortTail.empty() && it->done < h + it->bodyLen) {
      // Started: the head (if unfinished) goes out whole, the body stops
      // where it is, and the end line says the message was abandoned.
      it->bodyLen = it->done > h ? it->done - h : 0;
      it->tail = it->abortTail;
    }
    ++it;
  }
  Recount();
  return any;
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
  watch_.Reset();
  lingerTimer_.Stop();
  deadlineTimer_.Stop();
  fd_.Reset();
  queue_.clear();
  queued_ = 0;
}

}  // namespace vanstack
