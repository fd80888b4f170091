#include "SipStreamFramer.h"

#include "SipHeaderList.h"
#include "SipParser.h"

namespace vanstack {

namespace {
constexpr size_t kKeepCapacity = 16384;
}  // namespace

bool SipStreamFramer::Feed(std::string_view bytes) {
  if (failed_) return false;
  buffer_.append(bytes.data(), bytes.size());
  return true;
}

size_t SipStreamFramer::TakePings() {
  size_t n = pings_;
  pings_ = 0;
  return n;
}

size_t SipStreamFramer::TakeCrlfs() {
  size_t n = crlfs_;
  crlfs_ = 0;
  return n;
}

void SipStreamFramer::Compact() {
  if (start_ == 0) return;
  buffer_.erase(0, start_);
  scan_ -= start_;
  start_ = 0;
}

bool SipStreamFramer::ReadLength(std::string_view head, size_t head_end) {
  // The length comes from the same line reader the message parser uses, so
  // folded or compact Content-Length lines frame the same way they parse.
  size_t first_eol = head.find("\r\n");
  SipHeaderList fields;
  if (SipParser::ParseHeaderBlock(head.substr(first_eol + 2), fields) == SipParseError::kMalformed) {
    return false;
  }
  bool have = false;
  size_t length = 0;
  for (const SipHeaderField& f : fields.fields()) {
    if (!SipHeaderList::NamesEqual(f.name, "Content-Length")) continue;
    std::string_view v = f.value;
    size_t n = 0;
    bool ok = !v.empty() && v.size() <= 7;  // 7 digits already pass the bound
    for (char c : v) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (!ok || (have && n != length)) return false;
    have = true;
    length = n;
  }
  if (!have || head_end + length > kSipMaxMessageSize) return false;
  body_len_ = length;
  return true;
}

SipStreamFramer::Result SipStreamFramer::Next(std::string* message) {
  if (failed_) return Result::kError;
  // Keep-alives between messages: CRLF pairs, a ping per two in a row.
  while (scan_ == start_ && buffer_.size() - start_ >= 2 && buffer_[start_] == '\r' &&
         buffer_[start_ + 1] == '\n') {
    start_ += 2;
    scan_ = start_;
    ++crlfs_;
    if (++crlf_run_ == 2) {
      ++pings_;
      crlf_run_ = 0;
    }
  }
  if (scan_ == start_ && buffer_.size() - start_ == 1 && buffer_[start_] == '\r') {
    Compact();
    return Result::kNeedMore;  // half a CRLF
  }

  std::string_view data(buffer_);
  data.remove_prefix(start_);
  if (head_end_ == 0) {
    // Resume the search a few bytes back: the empty line may straddle feeds.
    size_t from = scan_ - start_;
    from = from >= 3 ? from - 3 : 0;
    size_t head_end = SipParser::FindHeaderEnd(data, from);
    if (head_end == std::string_view::npos) {
      if (data.size() > kSipMaxMessageSize) {
        failed_ = true;
        return Result::kError;
      }
      scan_ = buffer_.size();
      Compact();
      return Result::kNeedMore;
    }
    if (head_end > kSipMaxMessageSize || !ReadLength(data.substr(0, head_end - 2), head_end)) {
      failed_ = true;
      return Result::kError;
    }
    head_end_ = head_end;
  }
  size_t total = head_end_ + body_len_;
  if (data.size() < total) {
    Compact();
    return Result::kNeedMore;
  }
  message->assign(data.substr(0, total));
  start_ += total;
  scan_ = start_;
  head_end_ = 0;
  body_len_ = 0;
  crlf_run_ = 0;
  if (start_ == buffer_.size()) {
    // An idle connection keeps no room of a large message it once carried.
    if (buffer_.capacity() > kKeepCapacity) std::string().swap(buffer_);
    else buffer_.clear();
    start_ = scan_ = 0;
  }
  return Result::kMessage;
}

}  // namespace vanstack
