#include "MsrpSession.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "MsrpWriter.h"
#include "zu_log.h"
#include "zu_random.h"
#include "zu_task.h"
#include "zu_time.h"

namespace vanstack {

namespace {

// Incoming messages in progress at once, and complete ones the library
// has not read, per connection.
constexpr size_t kMaxIncoming = 16;
constexpr size_t kMaxCompleteUnread = 16;
// Mode-1 messages being handed in at once.
constexpr size_t kMaxMode1 = 64;
// Ring room beyond the delivery unit: headers and the next chunk's start.
constexpr size_t kRingSlack = 262144;

void CopyText(char* dst, size_t size, std::string_view src) {
  size_t n = std::min(src.size(), size - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

void Log(int level, const char* fmt, int a = 0) {
  zuLogModuleEventSimple(level, ZU_MOD_PLATFORM, __FILE__, __LINE__, fmt, a);
}

}  // namespace

MsrpSession::MsrpSession(MsrpStack& stack, Config cfg)
    : stack_(stack),
      cfg_(std::move(cfg)),
      state_(cfg_.active ? State::kConnecting : State::kWaiting),
      setupTimer_(&MsrpSession::OnSetupTimer, this),
      txnTimer_(&MsrpSession::OnTransactionTimer, this),
      idleTimer_(&MsrpSession::OnIdleTimer, this) {
  id_ = stack_.Register(this);
  localPath_.push_back(cfg_.local);
  remotePath_.push_back(cfg_.remote);
  if (MsrpWriter::FormatPathLines(remotePath_, localPath_, &sendPaths_) != MsrpWriteResult::kOk) {
    sendPaths_.clear();  // every Send then answers a parse error
  }
  static constexpr char kAlnum[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char r[10];
  zuDplGetRandomBytes(r, sizeof r);
  for (unsigned char b : r) tidPrefix_.push_back(kAlnum[b % 62]);
}

MsrpSession::~MsrpSession() {
  stack_.Unregister(id_);
  if (waiting_) stack_.RemoveWaiter(this);
}

size_t MsrpSession::RingCapacity() const {
  uint64_t need = cfg_.deliveryUnit;
  if (cfg_.chat) need = std::max<uint64_t>(need, stack_.settings.maxChatMessage);
  return static_cast<size_t>(need) + kRingSlack;
}

uint64_t MsrpSession::MaxMessage() const {
  return cfg_.chat ? stack_.settings.maxChatMessage : stack_.settings.maxOtherMessage;
}

bool MsrpSession::Begin() {
  const auto& s = stack_.settings;
  if (!cfg_.active) {
    if (!stack_.AddWaiter(cfg_.localAddress, this)) return false;
    waiting_ = true;
    setupTimer_.Start(s.passiveWaitMs);
    return true;
  }
  bool inProgress = false;
  UniqueFd fd = ConnectTcp(cfg_.localAddress, cfg_.remoteAddress, &inProgress);
  if (!fd) {
    // Refused at once: reported like any failed connect, from the queue.
    state_ = State::kDead;
    Raise(ZUE_MSRP_SESSION_FAILURE_EV);
    return true;
  }
  conn_ = std::make_unique<MsrpConnection>(std::move(fd), inProgress, RingCapacity(),
                                           stack_.ParserLimits(), s.lingerMs, s.readSize);
  if (!conn_->Start(this)) {
    conn_.reset();
    return false;
  }
  if (inProgress) {
    setupTimer_.Start(s.connectTimeoutMs);
  } else {
    state_ = State::kEstablished;
    Raise(ZUE_MSRP_SESSION_OUTGOING_ESTABLISHED_EV);
  }
  return true;
}

bool MsrpSession::PathsMatch(const MsrpTransaction& t) const {
  if (t.toPath.empty() || t.fromPath.empty()) return false;
  if (!matchedTo_.empty() && t.toPathText == matchedTo_ && t.fromPathText == matchedFrom_) return true;
  bool ok = MsrpUri::Equivalent(t.toPath.front(), cfg_.local) && MsrpUri::Equivalent(t.fromPath.back(), cfg_.remote);
  if (ok) {
    matchedTo_ = t.toPathText;
    matchedFrom_ = t.fromPathText;
  }
  return ok;
}

bool MsrpSession::MatchesFirstSend(const MsrpTransaction& t) const {
  return state_ == State::kWaiting && !closeCalled_ && PathsMatch(t);
}

void MsrpSession::Bind(std::unique_ptr<MsrpConnection> c) {
  conn_ = std::move(c);
  conn_->SetOwner(this);
  waiting_ = false;
  setupTimer_.Stop();
  state_ = State::kEstablished;
  Raise(ZUE_MSRP_SESSION_INCOMING_ESTABLISHED_EV);
}

// ---------------------------------------------------------------- events

void MsrpSession::Raise(int id) {
  Event e;
  e.id = id;
  events_.push_back(e);
  if (!stack_.PostSessionEvent(id_)) {
    events_.pop_back();
    Log(ZU_LOG_ALERT, "MSRP: event %d lost, the task refused the post", id);
  }
}

void MsrpSession::RaiseReceive(int id, const InMessage& m) {
  Event e;
  e.id = id;
  e.hasHeaders = true;
  CopyText(e.headers.contents[0].contentType, sizeof e.headers.contents[0].contentType, m.contentType);
  CopyText(e.headers.messageId, sizeof e.headers.messageId, m.id);
  e.length = static_cast<unsigned>(std::min<uint64_t>(m.unread, UINT_MAX));
  events_.push_back(e);
  if (!stack_.PostSessionEvent(id_)) {
    events_.pop_back();
    Log(ZU_LOG_ALERT, "MSRP: event %d lost, the task refused the post", id);
    return;
  }
  in_.at(m.id)->eventQueued = true;
}

void MsrpSession::DispatchEvent() {
  if (events_.empty()) return;
  Event e = events_.front();
  events_.pop_front();
  const bool receive = e.hasHeaders;
  if (receive) {
    auto it = in_.find(e.headers.messageId);
    if (it == in_.end()) return;  // dropped since (aborted, closed)
    it->second->eventQueued = false;
    if (listeners_.empty()) {
      // Nobody will read it: let the data go so the connection moves on.
      if (it->second->complete) {
        DropMessage(it->first);
      } else {
        it->second->ranges.clear();
        it->second->spill.clear();
        it->second->spillRead = 0;
        it->second->unread = 0;
      }
      if (conn_) conn_->Resume();
      return;
    }
  }
  ZuMsrpSessionEvent ev(e.id, receive ? &e.headers : nullptr, e.length);
  const uint64_t self = id_;
  MsrpStack& stack = stack_;
  std::vector<ZUMsrpSessionListener*> copy = listeners_;
  for (ZUMsrpSessionListener* l : copy) {
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
    l->update(ev);
    if (!stack.Find(self)) return;  // freed inside the callback
  }
  if (receive && e.id == ZUE_MSRP_SESSION_RECEIVING_DONE_EV) {
    auto it = in_.find(e.headers.messageId);
    if (it != in_.end() && it->second->complete && it->second->unread == 0) {
      DropMessage(it->first);  // an empty message: nothing is left to read
    } else if (it != in_.end() && it->second->complete && it->second->unread > 0) {
      completeUnread_.push_back(it->first);
      if (completeUnread_.size() > kMaxCompleteUnread) {
        Log(ZU_LOG_ALERT, "MSRP: too many unread messages, dropping the oldest");
        std::string oldest = completeUnread_.front();
        DropMessage(oldest);
        if (conn_) conn_->Resume();
      }
    }
  }
}

int MsrpSession::AddListener(ZUMsrpSessionListener* l) {
  if (!l) return 0;
  if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) listeners_.push_back(l);
  return 1;
}

void MsrpSession::RemoveListener(ZUMsrpSessionListener* l) {
  std::erase(listeners_, l);
}

// ------------------------------------------------------------------ send

std::string MsrpSession::NewTransactionId(std::string_view body) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  while (true) {
    std::string tid = tidPrefix_;
    uint64_t n = ++tidCounter_;
    char buf[16];
    int len = 0;
    do {
      buf[len++] = kDigits[n % 36];
      n /= 36;
    } while (n && len < 16);
    while (len) tid.push_back(buf[--len]);
    // A body holding this id's end line would end the chunk early.
    if (!MsrpWriter::BodyHasEndLine(tid, body)) return tid;
  }
}

bool MsrpSession::GrowLastChunk(const MsrpSendFields& fields, const char* data, uint64_t length,
                                uint64_t offset, uint64_t total, uint64_t group, bool completesMode1) {
  if (!last_.valid || last_.group != group || last_.start + last_.length != offset || length == 0 ||
      last_.length + length > std::max<uint64_t>(stack_.settings.sendChunk, 1) || !conn_ || !conn_->connected()) {
    return false;
  }
  auto p = pending_.find(last_.seq);
  if (p == pending_.end()) return false;
  std::string_view before = conn_->ExtendableBody(last_.seq, static_cast<size_t>(length));
  if (before.empty()) return false;
  // The grown body keeps the chunk's id: neither the piece nor the bytes
  // where it meets the chunk may hold that id's end line.
  std::string_view piece(data, static_cast<size_t>(length));
  const size_t edge = 8 + last_.tid.size();
  std::string seam(before.substr(before.size() - std::min(before.size(), edge)));
  seam.append(piece.substr(0, std::min(piece.size(), edge)));
  if (MsrpWriter::BodyHasEndLine(last_.tid, seam) || MsrpWriter::BodyHasEndLine(last_.tid, piece)) return false;
  MsrpSendFields f = fields;
  f.transactionId = last_.tid;
  f.byteRange = MsrpByteRange{last_.start + 1, offset + length, total};
  std::string head;
  std::string tail;
  if (MsrpWriter::WriteSendHeadWithPaths(f, sendPaths_, &head) != MsrpWriteResult::kOk) return false;
  const bool complete = offset + length == total;
  MsrpWriter::WriteEndLine(last_.tid, true, complete ? MsrpContinuation::kComplete : MsrpContinuation::kMore, &tail);
  if (!conn_->AppendToLast(last_.seq, piece, std::move(head), std::move(tail))) return false;
  last_.length += length;
  if (completesMode1) p->second.lastOfMode1 = true;
  if (complete) last_.valid = false;
  return true;
}

int MsrpSession::QueueMessage(std::string_view messageId, std::string_view contentType, const char* data,
                              uint64_t length, uint64_t offset, uint64_t total, uint64_t group,
                              bool completesMode1, bool mode1, bool lend) {
  const bool hasBody = !contentType.empty();
  if (sendPaths_.empty()) return ZUMSRP_PARSE_ERROR;
  // A lent piece that continues the open chunk adds body bytes only: its
  // fields were checked when the chunk's head was written.
  lend = lend && mode1 && hasBody && length >= MsrpConnection::kLendFrom;
  const bool continuesOpen = lend && open_.valid && open_.group == group && open_.next == offset;
  if (continuesOpen && QueueLent(messageId, contentType, data, length, offset, total, group)) {
    return ZUMSRP_CONTENT_OK;
  }
  MsrpSendFields f;
  f.messageId = messageId;
  f.failureReport = MsrpReportMode::kYes;
  f.contentType = contentType;
  {
    // Checked once before anything is queued: the fields are the same for
    // every chunk but the id and the range.
    std::string probe;
    f.transactionId = "probe0";
    if (hasBody) f.byteRange = MsrpByteRange{offset + 1, offset + length, total};
    if (MsrpWriter::WriteSendHeadWithPaths(f, sendPaths_, &probe) != MsrpWriteResult::kOk) {
      return ZUMSRP_PARSE_ERROR;
    }
  }
  // Small pieces of one message handed in one after the other travel as one
  // chunk, up to the send chunk, while nothing of it is written yet.
  // A lent piece large enough to go out from the caller's buffer is never
  // copied into the chunk before it.
  // (A continuing piece QueueLent refused is not looked at again.)
  if (lend && !continuesOpen && QueueLent(messageId, contentType, data, length, offset, total, group)) {
    return ZUMSRP_CONTENT_OK;
  }
  EndOpenChunk(MsrpContinuation::kMore);
  if (mode1 && !lend && GrowLastChunk(f, data, length, offset, total, group, completesMode1)) {
    return ZUMSRP_CONTENT_OK;
  }
  last_.valid = false;
  // Transaction ids are this session's prefix and a counter: a body that
  // does not hold the prefix after seven dashes cannot hold any of their
  // end lines, and then no chunk needs looking at again.
  const bool bodyClean = !MsrpWriter::BodyHasIdPrefix(tidPrefix_, std::string_view(data ? data : "", length));
  const uint64_t chunk = std::max<uint64_t>(stack_.settings.sendChunk, 1);
  uint64_t pos = 0;
  do {
    uint64_t n = std::min(length - pos, chunk);
    std::string_view body = n ? std::string_view(data + pos, n) : std::string_view();
    const bool lastPiece = pos + n == length;
    std::string tid = NewTransactionId(bodyClean ? std::string_view() : body);
    f.transactionId = tid;
    if (hasBody) f.byteRange = MsrpByteRange{offset + pos + 1, offset + pos + n, total};
    MsrpConnection::Item item;
    MsrpWriter::WriteSendHeadWithPaths(f, sendPaths_, &item.head);
    MsrpContinuation flag =
        lastPiece && offset + length == total ? MsrpContinuation::kComplete : MsrpContinuation::kMore;
    MsrpWriter::WriteEndLine(tid, hasBody, flag, &item.tail);
    item.abortable = hasBody;
    item.continues = offset + pos > 0;
    uint64_t seq = nextSeq_++;
    item.tag = seq;
    item.group = group;
    Pending p;
    p.tid = tid;
    p.group = group;
    p.lastOfMode1 = completesMode1 && lastPiece;
    pending_[seq] = p;
    pendingByTid_[tid] = seq;
    if (!conn_ || !conn_->connected()) break;
    // The caller's bytes are borrowed: the connection writes them or copies
    // what it cannot write before this returns, unless they are lent.
    conn_->Enqueue(std::move(item), body, lend);
    if (mode1 && hasBody && !lend && !(lastPiece && offset + length == total)) {
      last_.valid = true;
      last_.seq = seq;
      last_.group = group;
      last_.start = offset + pos;
      last_.length = n;
      last_.tid = tid;
    }
    pos += n;
  } while (pos < length);
  return ZUMSRP_CONTENT_OK;
}

bool MsrpSession::QueueLent(std::string_view messageId, std::string_view contentType, const char* data,
                            uint64_t length, uint64_t offset, uint64_t total, uint64_t group) {
  if (!conn_ || !conn_->connected()) return false;
  // The open chunk's id is chosen before its body is known: no piece may
  // hold this session's id prefix after seven dashes, nor the bytes where
  // two pieces meet.
  const std::string_view piece(data, static_cast<size_t>(length));
  if (MsrpWriter::BodyHasIdPrefix(tidPrefix_, piece)) return false;
  if (open_.valid && (open_.group != group || open_.next != offset)) EndOpenChunk(MsrpContinuation::kMore);
  if (open_.valid) {
    char seam[2 * sizeof open_.seam];
    const size_t k = std::min(piece.size(), sizeof open_.seam);
    std::memcpy(seam, open_.seam, open_.seamLen);
    std::memcpy(seam + open_.seamLen, data, k);
    if (MsrpWriter::BodyHasIdPrefix(tidPrefix_, std::string_view(seam, open_.seamLen + k))) {
      EndOpenChunk(MsrpContinuation::kMore);
    }
  }
  const uint64_t chunk = std::max<uint64_t>(stack_.settings.sendChunk, 1);
  uint64_t pos = 0;
  while (pos < length && conn_ && conn_->connected()) {
    MsrpConnection::Item item;
    item.openPart = true;
    item.abortable = true;
    item.group = group;
    if (!open_.valid) {
      last_.valid = false;
      std::string tid = NewTransactionId({});
      MsrpSendFields f;
      f.messageId = messageId;
      f.failureReport = MsrpReportMode::kYes;
      f.contentType = contentType;
      f.transactionId = tid;
      f.byteRange = MsrpByteRange{offset + pos + 1, std::nullopt, total};
      MsrpWriter::WriteSendHeadWithPaths(f, sendPaths_, &item.head);
      item.continues = offset + pos > 0;
      const uint64_t seq = nextSeq_++;
      Pending p;
      p.tid = tid;
      p.group = group;
      pending_[seq] = p;
      pendingByTid_[tid] = seq;
      open_ = OpenChunk{};
      open_.valid = true;
      open_.seq = seq;
      open_.group = group;
      open_.next = offset + pos;
      open_.tid = std::move(tid);
    }
    MsrpWriter::WriteEndLine(open_.tid, true, MsrpContinuation::kAborted, &item.abortTail);
    const uint64_t n = std::min(length - pos, chunk - std::min(open_.length, chunk));
    conn_->Enqueue(std::move(item), piece.substr(static_cast<size_t>(pos), static_cast<size_t>(n)), true);
    open_.length += n;
    open_.next += n;
    pos += n;
    if (open_.next == total) {
      EndOpenChunk(MsrpContinuation::kComplete);
    } else if (open_.length >= chunk) {
      EndOpenChunk(MsrpContinuation::kMore);
    }
  }
  if (open_.valid) {
    open_.seamLen = std::min(piece.size(), sizeof open_.seam);
    std::memcpy(open_.seam, data + piece.size() - open_.seamLen, open_.seamLen);
    // Fires once this turn is over: by then the sender has handed its next
    // piece, waits for 19 (a lent piece still queued), or is idle.
    if (!idleTimer_.Running()) idleTimer_.Start(0);
  }
  return true;
}

void MsrpSession::EndOpenChunk(MsrpContinuation flag) {
  if (!open_.valid) return;
  open_.valid = false;
  idleTimer_.Stop();
  if (flag == MsrpContinuation::kComplete) {
    auto p = pending_.find(open_.seq);
    if (p != pending_.end()) p->second.lastOfMode1 = true;
  }
  if (!conn_ || !conn_->connected()) return;
  MsrpConnection::Item end;
  end.openPart = true;
  end.group = open_.group;
  end.tag = open_.seq;
  MsrpWriter::WriteEndLine(open_.tid, true, flag, &end.tail);
  MsrpWriter::WriteEndLine(open_.tid, true, MsrpContinuation::kAborted, &end.abortTail);
  conn_->Enqueue(std::move(end));
}

void MsrpSession::Put(MsrpConnection::Item&& item) {
  EndOpenChunk(MsrpContinuation::kMore);
  if (conn_) conn_->Enqueue(std::move(item));
}

// The sender handed no piece since the open chunk's last one and waits for
// nothing: the chunk ends, so its response comes and nothing else waits
// behind it.
void MsrpSession::OnIdleTimer(void* self) {
  auto* s = static_cast<MsrpSession*>(self);
  if (s->open_.valid && s->conn_ && s->conn_->lentItems() == 0) s->EndOpenChunk(MsrpContinuation::kMore);
}

int MsrpSession::Send(ZuMsrpSendData* d, void*, int mode, unsigned totalLength, unsigned* sent) {
  if (sent) *sent = 0;
  if (mode != 0 && mode != 1) return ZUMSRP_PARSE_ERROR;
  if (!d || !d->pCallId || !*d->pCallId) return ZUMSRP_PARSE_ERROR;
  const bool noType = !d->pMimeType || !*d->pMimeType;
  if (!d->pData && d->iDataLen > 0) return ZUMSRP_PARSE_ERROR;
  const uint64_t bound = stack_.settings.sendQueue;
  const std::string_view type = noType ? std::string_view() : std::string_view(d->pMimeType);
  const uint64_t len = d->pData ? d->iDataLen : 0;

  if (mode == 0) {
    // NULL data with no type is the empty SEND; data needs a type.
    if (noType && d->pData) return ZUMSRP_PARSE_ERROR;
    if (state_ != State::kEstablished || !conn_ || !conn_->connected()) return ZUMSRP_SEND_FAIL;
    uint64_t queued = conn_->queuedBytes();
    if (queued > 0 && queued + len > bound) {
      backPressured_ = true;
      return ZUMSRP_RETRY_LATER;
    }
    int r = QueueMessage(d->pCallId, type, d->pData, len, 0, len, nextGroup_++, false);
    if (r == ZUMSRP_CONTENT_OK && sent) *sent = static_cast<unsigned>(len);
    return r;
  }

  // Mode 1: one chunk of a message whose offset the stack keeps. An empty
  // chunk is taken only as the whole of an empty message: one SEND with
  // Byte-Range 1-0/0, whose 200 completes it.
  if (noType || (len == 0 && totalLength != 0)) return ZUMSRP_PARSE_ERROR;
  if (state_ != State::kEstablished || !conn_ || !conn_->connected()) return ZUMSRP_NOT_CONNECTED;
  std::string id(d->pCallId);
  auto it = mode1_.find(id);
  if (it == mode1_.end()) {
    if (mode1_.size() >= kMaxMode1) return ZUMSRP_PARSE_ERROR;
    Mode1 m;
    m.total = totalLength;
    m.group = nextGroup_++;
    it = mode1_.emplace(id, m).first;
  }
  Mode1& m = it->second;
  if (m.total != totalLength || m.offset + len > m.total || (len == 0 && m.offset != 0)) {
    if (m.offset == 0) mode1_.erase(it);
    return ZUMSRP_PARSE_ERROR;
  }
  const uint64_t offset = m.offset;
  const uint64_t group = m.group;
  const bool completes = offset + len == m.total;
  if (completes) {
    mode1_.erase(it);
  } else {
    m.offset += len;
  }
  int r = QueueMessage(id, type, d->pData, len, offset, totalLength, group, completes, true,
                       d->iLendUntilReady != 0);
  if (r != ZUMSRP_CONTENT_OK) return r;
  if (sent) *sent = static_cast<unsigned>(len);
  // A lent piece still being written holds the caller's buffer until 19.
  if (conn_ && (conn_->queuedBytes() > bound || conn_->lentItems() > 0)) {
    backPressured_ = true;
    return ZUMSRP_WAIT_SEND;
  }
  return ZUMSRP_CONTENT_OK;
}

void MsrpSession::OnWritten(MsrpConnection&, uint64_t tag) {
  auto it = pending_.find(tag);
  if (it == pending_.end()) return;
  it->second.written = true;
  it->second.deadline = zuDplGetMonotonicMilliSeconds() + stack_.settings.transactionTimeoutMs;
  ArmTransactionTimer();
}

void MsrpSession::ArmTransactionTimer() {
  if (txnTimer_.Running()) return;
  for (const auto& [seq, p] : pending_) {
    if (!p.written) return;  // written in sequence: none after it either
    uint64_t now = zuDplGetMonotonicMilliSeconds();
    txnTimer_.Start(p.deadline > now ? static_cast<unsigned>(p.deadline - now) : 0);
    return;
  }
}

void MsrpSession::OnTransactionTimer(void* self) {
  auto* s = static_cast<MsrpSession*>(self);
  uint64_t now = zuDplGetMonotonicMilliSeconds();
  std::vector<uint64_t> expired;
  for (const auto& [seq, p] : s->pending_) {
    if (!p.written || p.deadline > now) break;
    if (std::find(expired.begin(), expired.end(), p.group) == expired.end()) expired.push_back(p.group);
  }
  for (uint64_t g : expired) {
    Log(ZU_LOG_ALERT, "MSRP: no response to a SEND in time");
    s->AbortOutgoing(g);
    s->Raise(ZUE_MSRP_SESSION_NETWORK_ERR_EV);
  }
  s->ArmTransactionTimer();
}

void MsrpSession::AbortOutgoing(uint64_t group) {
  const bool queued = conn_ && conn_->AbortGroup(group);
  if (open_.valid && open_.group == group) {
    // With none of it queued the open chunk is all on the wire: its end
    // line says the message is abandoned. Else the cut queued it.
    if (queued) open_.valid = false;
    EndOpenChunk(MsrpContinuation::kAborted);
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.group == group) {
      pendingByTid_.erase(it->second.tid);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(mode1_, [group](const auto& kv) { return kv.second.group == group; });
  CheckBackPressure();
}

void MsrpSession::CheckBackPressure() {
  if (backPressured_ && conn_ && conn_->lentItems() == 0 && conn_->queuedBytes() <= stack_.settings.sendQueue / 2) {
    backPressured_ = false;
    Raise(ZUE_MSRP_SESSION_SEND_READY_EV);
    // Ended if the sender hands nothing more when told it may.
    if (open_.valid) idleTimer_.Start(0);
  }
}

void MsrpSession::OnQueueShrunk(MsrpConnection&) { CheckBackPressure(); }

int MsrpSession::CancelSend() {
  uint64_t group = conn_ ? conn_->FrontGroup() : 0;
  if (!group && !mode1_.empty()) group = mode1_.begin()->second.group;
  if (group) AbortOutgoing(group);
  Raise(ZUE_MSRP_SESSION_OUTGOING_CANCELLED_EV);
  return 0;
}

// --------------------------------------------------------------- receive

bool MsrpSession::ChunkBodyDone() const {
  return cur_.range && cur_.range->end && cur_.chunkBytes == *cur_.range->end - (cur_.range->start - 1);
}

// The message has every byte its Byte-Range announced (known also when the
// chunk's end is "*").
bool MsrpSession::AllBytesIn() const {
  return cur_.msg && cur_.range && cur_.range->total && cur_.msg->received == *cur_.range->total;
}

size_t MsrpSession::InputBudget(MsrpConnection&) {
  if (!cur_.active) {
    // Between requests, while kMaxIncoming whole messages wait for the
    // library to read them, the next request waits in the socket (the
    // peer's TCP window fills) rather than being refused with 413: a peer
    // that sends many short messages back to back loses none. Reading the
    // messages, or dropping them, resumes the connection.
    // Only those whose delivery is still queued count: one the library was
    // told of and left unread is bounded on its own (kMaxCompleteUnread),
    // so a listener that never reads cannot stall the connection.
    size_t waiting = 0;
    for (const auto& [id, m] : in_)
      if (m->complete && m->eventQueued) ++waiting;
    if (waiting >= kMaxIncoming) return 0;
  }
  // Once a chunk has all the body its Byte-Range announced, only its end
  // line can follow: letting it through completes the message without an
  // extra part event (more body would be refused with 400 anyway).
  if (!cur_.active || !cur_.msg || cur_.discard || cfg_.chat || ChunkBodyDone() || AllBytesIn()) return SIZE_MAX;
  uint64_t unit = cfg_.deliveryUnit;
  return cur_.msg->unread >= unit ? 0 : static_cast<size_t>(unit - cur_.msg->unread);
}

uint64_t MsrpSession::OldestPinned(MsrpConnection&) {
  uint64_t oldest = UINT64_MAX;
  for (const auto& [id, m] : in_) {
    if (!m->ranges.empty()) oldest = std::min(oldest, m->ranges.front().begin);
  }
  return oldest;
}

void MsrpSession::SpillAll(MsrpConnection& c) {
  // Rare: several messages interleave, or the library leaves data unread.
  // Their bytes are copied out so the ring can take more.
  for (auto& [id, m] : in_) {
    if (m->ranges.empty()) continue;
    if (m->spillRead) {
      m->spill.erase(0, m->spillRead);
      m->spillRead = 0;
    }
    for (const Range& r : m->ranges) {
      size_t at = m->spill.size();
      m->spill.resize(at + static_cast<size_t>(r.end - r.begin));
      c.CopyOut(r.begin, static_cast<size_t>(r.end - r.begin), m->spill.data() + at);
    }
    m->ranges.clear();
  }
}

void MsrpSession::DropMessage(const std::string& id) {
  auto it = in_.find(id);
  if (it == in_.end()) return;
  if (cur_.msg == it->second.get()) {
    cur_.msg = nullptr;
    cur_.discard = true;
  }
  std::erase(completeUnread_, id);
  in_.erase(it);
}

void MsrpSession::Respond(int code) {
  if (cur_.answered || !conn_ || !conn_->connected() || !cur_.answerable || answerPaths_.empty()) return;
  cur_.answered = true;
  // Failure-Report "no": no response at all; "partial": failures only.
  if (cur_.failureReport == MsrpReportMode::kNo) return;
  if (cur_.failureReport == MsrpReportMode::kPartial && code < 300) return;
  MsrpConnection::Item item;
  if (MsrpWriter::WriteResponseWithPaths(cur_.tid, code, std::nullopt, answerPaths_, &item.head) ==
      MsrpWriteResult::kOk) {
    Put(std::move(item));
  }
}

void MsrpSession::SendSuccessReport(const InMessage& m) {
  if (!conn_ || !conn_->connected() || cur_.from.empty()) return;
  MsrpReportFields f;
  std::string tid = NewTransactionId({});
  f.transactionId = tid;
  f.toPath = std::span<const MsrpUri>(cur_.from.data(), 1);
  f.fromPath = localPath_;
  f.messageId = m.id;
  f.byteRange = MsrpByteRange{1, m.received, m.received};
  f.status = MsrpStatus{0, 200, "OK"};
  MsrpConnection::Item item;
  if (MsrpWriter::WriteReport(f, &item.head) == MsrpWriteResult::kOk) Put(std::move(item));
}

void MsrpSession::AbortIncoming(InMessage* m, int code) {
  Respond(code);
  Log(ZU_LOG_NORMAL, "MSRP: incoming message aborted with %d", code);
  if (m) DropMessage(m->id);
  cur_.msg = nullptr;
  cur_.discard = true;
  Raise(ZUE_MSRP_SESSION_INCOMING_CANCELLED_EV);
}

void MsrpSession::OnResponse(const MsrpTransaction& t) {
  auto it = pendingByTid_.find(t.transactionId);
  if (it == pendingByTid_.end()) return;
  auto p = pending_.find(it->second);
  pendingByTid_.erase(it);
  if (p == pending_.end()) return;
  Pending done = p->second;
  pending_.erase(p);
  if (t.statusCode >= 200 && t.statusCode < 300) {
    if (done.lastOfMode1) Raise(ZUE_MSRP_SESSION_LAST_200OK_RECEIVED_EV);
    return;
  }
  Log(ZU_LOG_ALERT, "MSRP: SEND answered %d", t.statusCode);
  AbortOutgoing(done.group);
  Raise(ZUE_MSRP_SESSION_NETWORK_ERR_EV);
}

void MsrpSession::OnRequestStart(const MsrpTransaction& t) {
  cur_.answerable = !t.toPath.empty() && !t.fromPath.empty();
  if (cur_.answerable && (answerPaths_.empty() || t.fromPathText != answerTo_ || t.toPathText != answerFrom_)) {
    // A response goes to the first hop of the request's From-Path, from
    // the first URI of its To-Path.
    answerPaths_.clear();
    answerTo_ = t.fromPathText;
    answerFrom_ = t.toPathText;
    if (MsrpWriter::FormatPathLines(std::span<const MsrpUri>(t.fromPath.data(), 1),
                                    std::span<const MsrpUri>(t.toPath.data(), 1),
                                    &answerPaths_) != MsrpWriteResult::kOk) {
      answerPaths_.clear();
    }
  }
  if (t.successReport == MsrpReportMode::kYes) cur_.from = t.fromPath;
  cur_.failureReport = t.failureReport;
  cur_.successReport = t.successReport;
  cur_.range = t.byteRange;
  cur_.isSend = t.method == MsrpMethod::kSend;
  cur_.discard = true;  // until the request proves to carry a message part
  if (state_ != State::kEstablished) return;
  if (!cur_.answerable) return;  // cannot be answered
  if (!PathsMatch(t)) {
    cur_.code = 481;
    return;
  }
  if (t.method == MsrpMethod::kReport) return;  // consumed; REPORTs get no response
  if (t.method == MsrpMethod::kOther) {
    cur_.code = 501;
    return;
  }
  if (!t.Valid() || !t.messageId) {
    cur_.code = 400;
    return;
  }
  if (!t.hasBody) {
    cur_.code = 200;  // empty SEND: answered, nothing to deliver
    return;
  }
  MsrpByteRange range = t.byteRange.value_or(MsrpByteRange{});
  auto it = in_.find(*t.messageId);
  InMessage* m = it == in_.end() ? nullptr : it->second.get();
  if (range.total && *range.total > MaxMessage()) {
    AbortIncoming(m, 413);
    return;
  }
  if (!m) {
    if (range.start != 1) {
      cur_.code = 400;
      return;
    }
    if (in_.size() >= kMaxIncoming) {
      AbortIncoming(nullptr, 413);
      return;
    }
    auto fresh = std::make_unique<InMessage>();
    fresh->id = *t.messageId;
    fresh->contentType = t.contentType.value_or("");
    m = fresh.get();
    in_.emplace(fresh->id, std::move(fresh));
  } else if (m->complete || range.start != m->received + 1) {
    // A chunk must continue its message's byte range.
    AbortIncoming(m->complete ? nullptr : m, 400);
    return;
  }
  cur_.msg = m;
  cur_.discard = false;
  cur_.code = 200;
}

void MsrpSession::OnEndLine(MsrpContinuation flag) {
  if (!cur_.active) return;
  cur_.active = false;
  if (cur_.discard || !cur_.msg) {
    if (cur_.code) Respond(cur_.code);
    return;
  }
  InMessage* m = cur_.msg;
  cur_.msg = nullptr;
  if (flag == MsrpContinuation::kAborted) {
    Respond(200);
    DropMessage(m->id);
    Raise(ZUE_MSRP_SESSION_INCOMING_CANCELLED_EV);
    return;
  }
  const MsrpByteRange range = cur_.range.value_or(MsrpByteRange{});
  bool sizeOk = !range.end || *range.end - (range.start - 1) == cur_.chunkBytes;
  if (flag == MsrpContinuation::kComplete && range.total) sizeOk = sizeOk && *range.total == m->received;
  if (!sizeOk) {
    AbortIncoming(m, 400);
    return;
  }
  Respond(200);
  if (flag != MsrpContinuation::kComplete) return;
  m->complete = true;
  if (cur_.successReport == MsrpReportMode::kYes) SendSuccessReport(*m);
  // An empty file is a message announced as 0 bytes: it is delivered (its
  // receiver completes it) like any other; other bodiless messages carry
  // nothing to hand out.
  if (m->received == 0 && !(range.total && *range.total == 0 && !cfg_.chat)) {
    DropMessage(m->id);
    return;
  }
  RaiseReceive(ZUE_MSRP_SESSION_RECEIVING_DONE_EV, *m);
}

void MsrpSession::OnReceive(MsrpConnection& c, MsrpParser::Event ev, uint64_t begin, uint64_t end) {
  switch (ev) {
    case MsrpParser::Event::kStart: {
      const MsrpTransaction& t = c.transaction();
      cur_ = Incoming{};
      cur_.active = true;
      cur_.tid = t.transactionId;
      if (!t.isRequest) {
        cur_.discard = true;
        if (state_ == State::kEstablished) OnResponse(t);
        return;
      }
      OnRequestStart(t);
      return;
    }
    case MsrpParser::Event::kData: {
      if (cur_.discard || !cur_.msg) return;
      InMessage* m = cur_.msg;
      uint64_t n = end - begin;
      if (m->received + n > MaxMessage() || cur_.chunkBytes + n > stack_.settings.maxReceivedChunk) {
        AbortIncoming(m, 413);
        return;
      }
      if (cur_.range && cur_.range->end && cur_.chunkBytes + n > *cur_.range->end - (cur_.range->start - 1)) {
        AbortIncoming(m, 400);
        return;
      }
      if (!m->ranges.empty() && m->ranges.back().end == begin) {
        m->ranges.back().end = end;
      } else {
        m->ranges.push_back({begin, end});
      }
      m->received += n;
      m->unread += n;
      cur_.chunkBytes += n;
      const bool lastBytes = AllBytesIn();
      if (!cfg_.chat && m->unread >= cfg_.deliveryUnit && !m->eventQueued && !lastBytes) {
        RaiseReceive(ZUE_MSRP_RECV_AND_STORE_CONTENT_EV, *m);
      }
      return;
    }
    case MsrpParser::Event::kTooLarge:
      if (cur_.msg && !cur_.discard) {
        AbortIncoming(cur_.msg, 413);
      } else if (cur_.code == 200) {
        cur_.code = 413;
      }
      return;
    case MsrpParser::Event::kEnd:
      OnEndLine(c.flag());
      return;
    default:
      return;
  }
}

int MsrpSession::ReceiveBytes(const char* messageId, char* buffer, unsigned* length) {
  if (!length) return ZUMSRP_CONTENT_UNAVAILABLE;
  auto it = messageId ? in_.find(messageId) : in_.end();
  if (it == in_.end() || it->second->unread == 0 || !buffer || *length == 0) {
    *length = 0;
    return ZUMSRP_CONTENT_UNAVAILABLE;
  }
  InMessage& m = *it->second;
  uint64_t want = std::min<uint64_t>(*length, m.unread);
  uint64_t got = 0;
  if (m.spillRead < m.spill.size()) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(want, m.spill.size() - m.spillRead));
    std::memcpy(buffer, m.spill.data() + m.spillRead, k);
    m.spillRead += k;
    got += k;
    if (m.spillRead == m.spill.size()) {
      m.spill.clear();
      m.spillRead = 0;
    }
  }
  while (got < want && !m.ranges.empty() && conn_) {
    Range& r = m.ranges.front();
    size_t k = static_cast<size_t>(std::min<uint64_t>(want - got, r.end - r.begin));
    conn_->CopyOut(r.begin, k, buffer + got);
    r.begin += k;
    got += k;
    if (r.begin == r.end) m.ranges.pop_front();
  }
  m.unread -= got;
  *length = static_cast<unsigned>(got);
  int result = m.unread ? ZUMSRP_CONTENT_OK : ZUMSRP_RECEIVE_COMPLETE;
  if (m.unread == 0 && m.complete) DropMessage(m.id);
  if (conn_) conn_->Resume();
  return result;
}

// ------------------------------------------------------------- lifecycle

void MsrpSession::OnConnected(MsrpConnection&, bool ok) {
  setupTimer_.Stop();
  if (state_ != State::kConnecting) return;
  if (ok) {
    state_ = State::kEstablished;
    Raise(ZUE_MSRP_SESSION_OUTGOING_ESTABLISHED_EV);
  } else {
    state_ = State::kDead;
    Raise(ZUE_MSRP_SESSION_FAILURE_EV);
  }
}

void MsrpSession::OnSetupTimer(void* self) {
  auto* s = static_cast<MsrpSession*>(self);
  if (s->state_ == State::kConnecting) {
    if (s->conn_) s->conn_->CloseNow();
  } else if (s->state_ == State::kWaiting) {
    s->stack_.RemoveWaiter(s);
    s->waiting_ = false;
  } else {
    return;
  }
  Log(ZU_LOG_NORMAL, "MSRP: session not established in time");
  s->state_ = State::kDead;
  s->Raise(ZUE_MSRP_SESSION_FAILURE_EV);
}

void MsrpSession::Die(int event) {
  state_ = State::kDead;
  open_.valid = false;
  idleTimer_.Stop();
  txnTimer_.Stop();
  if (conn_) conn_->CloseNow();  // the ring stays for data not read yet
  Raise(event);
}

void MsrpSession::OnPeerClosed(MsrpConnection&) {
  if (state_ != State::kEstablished) {
    if (conn_) conn_->CloseNow();
    return;
  }
  bool outgoing = (conn_ && conn_->queuedBytes() > 0) || !pending_.empty();
  Die(outgoing ? ZUE_MSRP_SESSION_NETWORK_ERR_EV : ZUE_MSRP_SESSION_INCOMING_TERMINATED_EV);
}

void MsrpSession::OnFailed(MsrpConnection&) {
  if (state_ == State::kEstablished) Die(ZUE_MSRP_SESSION_NETWORK_ERR_EV);
}

void MsrpSession::OnCloseDone(MsrpConnection&, bool clean) {
  if (state_ != State::kClosing) return;
  if (!clean) Log(ZU_LOG_ALERT, "MSRP: linger time over before the queue was flushed");
  state_ = State::kDead;
  Raise(ZUE_MSRP_SESSION_CLOSED_EV);
}

int MsrpSession::CloseConnection() {
  if (closeCalled_) return 0;
  closeCalled_ = true;
  setupTimer_.Stop();
  txnTimer_.Stop();
  if (waiting_) {
    stack_.RemoveWaiter(this);
    waiting_ = false;
  }
  if (state_ == State::kEstablished && conn_ && conn_->connected()) {
    state_ = State::kClosing;
    cur_ = Incoming{};
    EndOpenChunk(MsrpContinuation::kMore);
    conn_->CloseGracefully();  // raises 5 through OnCloseDone, maybe at once
    return 0;
  }
  if (conn_ && !conn_->done()) conn_->CloseNow();
  state_ = State::kDead;
  Raise(ZUE_MSRP_SESSION_CLOSED_EV);
  return 0;
}

void MsrpSession::FreeObject() {
  stack_.Unregister(id_);
  if (waiting_) {
    stack_.RemoveWaiter(this);
    waiting_ = false;
  }
  listeners_.clear();
  events_.clear();
  EndOpenChunk(MsrpContinuation::kMore);
  if (conn_) stack_.AdoptLingering(std::move(conn_));
  delete this;
}

}  // namespace vanstack
