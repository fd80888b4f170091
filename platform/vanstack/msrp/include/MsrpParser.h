// Incremental receive parser for one MSRP connection (RFC 4975 framing).
//
// Bytes are handed in as they arrive from TCP, in slices of any size. The
// parser reports, in order, for each transaction: kStart (start line and
// headers, see transaction()), then for a request with a body any number of
// kData pieces, then kEnd with the continuation flag. Body bytes are never
// gathered: a piece is a view of the caller's slice, or of a few bytes the
// parser held back while it could not yet tell body from end line.
//
// Everything it keeps is bounded (Limits). A stream that cannot be framed
// ends in the sticky kError state; the connection is then closed. A chunk
// whose body grows beyond maxChunkBody yields kTooLarge once (the
// connection layer answers 413 and aborts the message); the rest of that
// body is skipped and the transaction still ends with kEnd, so the stream
// stays usable.
//
// One parser per connection, used on one thread. Not copyable.
#ifndef VANSTACK_MSRP_PARSER_H
#define VANSTACK_MSRP_PARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "MsrpTransaction.h"

namespace vanstack {

class MsrpParser {
 public:
  struct Limits {
    size_t maxLineLength = 8192;       // start line or one header line, CRLF excluded
    size_t maxHeaders = 64;            // header lines of one transaction
    size_t maxHeaderBytes = 65536;     // start line and headers together
    uint64_t maxChunkBody = 2097152;   // body bytes of one chunk
    uint64_t maxSkippedBody = 16777216;  // bytes skipped after kTooLarge before giving up
  };

  enum class Event {
    kNeedMore,  // the slice is used up; feed more
    kStart,     // transaction() holds a new transaction
    kData,      // data() holds the next body bytes of the current one
    kEnd,       // the end line; flag() tells how the chunk ended
    kTooLarge,  // the body passed maxChunkBody; the rest of it is skipped
    kError,     // the stream is malformed; error() says how. Sticky.
  };

  enum class Error {
    kNone,
    kLineTooLong,       // start or header line beyond maxLineLength
    kBadLineEnd,        // a line not ended by CRLF, or a stray CR in it
    kBadStartLine,      // not "MSRP SP id SP method" nor "MSRP SP id SP code [SP comment]"
    kBadTransactionId,  // not 4 to 32 ident characters starting alphanumeric
    kBadHeaderLine,     // no colon, a bad name, or a control character
    kTooManyHeaders,
    kHeadersTooLong,    // header section beyond maxHeaderBytes
    kBadEndLine,        // a "-------" line that is not this transaction's end line
    kBodyInResponse,    // responses carry no body
    kSkippedTooLong,    // the skipped rest of an oversized body never ended
  };

  MsrpParser();
  explicit MsrpParser(const Limits& limits);
  MsrpParser(const MsrpParser&) = delete;
  MsrpParser& operator=(const MsrpParser&) = delete;

  // Consumes bytes from the front of *input until it has something to
  // report, and advances *input past them. Call again with the rest (or
  // with an empty view: a pending kEnd is reported without new bytes)
  // until kNeedMore.
  Event Next(std::string_view* input);

  // The current transaction; valid from kStart until the next kStart.
  const MsrpTransaction& transaction() const { return txn_; }
  // The bytes of the last kData; valid until the next call to Next and as
  // long as the slice it came from.
  std::string_view data() const { return data_; }
  // The flag of the last kEnd.
  MsrpContinuation flag() const { return flag_; }
  // Body bytes reported so far for the current transaction.
  uint64_t bodyBytes() const { return bodyBytes_; }
  Error error() const { return error_; }
  static const char* ErrorText(Error e);

  // Between transactions, with nothing half read. When the peer closes
  // the connection while this is false, it cut a transaction short.
  bool Idle() const;

 private:
  enum class State { kStartLine, kHeaders, kPendingEnd, kBody, kError };
  enum class LineResult { kNeedMore, kLine, kError };

  LineResult ReadLine(std::string_view* input);
  Event Fail(Error e);
  Event OnStartLine(std::string_view line);
  Event OnHeaderLine(std::string_view line);
  void OnHeader(std::string_view name, std::string_view value);
  // One path header: parsed unless its text equals the last one's.
  void OnPath(std::string_view value, std::string* text, std::vector<MsrpUri>* path, bool* parsed, bool* ok,
              std::string_view name);
  void FinishHeaders();
  Event ScanBody(std::string_view* input);
  Event Deliver(std::string_view piece);
  bool Matches(size_t pos, char c) const;
  bool IsTerminatorPrefix(std::string_view s) const;
  void SetDefect(std::string_view header);

  Limits limits_;
  State state_ = State::kStartLine;
  Error error_ = Error::kNone;

  std::string line_;  // the line being gathered, at most maxLineLength + 2
  size_t headerCount_ = 0;
  size_t headerBytes_ = 0;
  bool seenToPath_ = false;
  bool seenFromPath_ = false;
  MsrpTransaction txn_;
  // Whether txn_'s path texts were parsed (into txn_'s paths) and whether
  // that succeeded: a repeated text is not parsed again.
  bool toParsed_ = false;
  bool toOk_ = false;
  bool fromParsed_ = false;
  bool fromOk_ = false;

  // "\r\n-------<id>?\r\n": what ends a body; '?' is the flag position.
  std::string terminator_;
  size_t flagPos_ = 0;
  std::string held_;  // a prefix of terminator_ seen at the end of the input
  std::string out_;   // held bytes that proved to be body, for data_
  std::string_view data_;
  MsrpContinuation flag_ = MsrpContinuation::kComplete;
  uint64_t bodyBytes_ = 0;
  bool skipping_ = false;
  bool tooLargePending_ = false;  // the body reached the bound; report it next
  uint64_t skipped_ = 0;
};

}  // namespace vanstack

#endif
