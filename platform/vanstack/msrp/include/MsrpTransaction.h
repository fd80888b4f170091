// What the receive parser reports at the start of a transaction: the start
// line and the header section of one MSRP request or response. The body is
// not part of it; it is streamed separately.
#ifndef VANSTACK_MSRP_TRANSACTION_H
#define VANSTACK_MSRP_TRANSACTION_H

#include <optional>
#include <string>
#include <vector>

#include "MsrpByteRange.h"
#include "MsrpStatus.h"
#include "MsrpUri.h"

namespace vanstack {

// The flag of an end line.
enum class MsrpContinuation : char {
  kComplete = '$',  // last chunk of the message
  kMore = '+',      // more chunks follow
  kAborted = '#',   // the sender gave up on the message
};

enum class MsrpMethod { kSend, kReport, kOther };

// Values of Success-Report ("yes", "no") and Failure-Report ("yes", "no",
// "partial").
enum class MsrpReportMode { kYes, kNo, kPartial };

struct MsrpHeaderField {
  std::string name;
  std::string value;
};

struct MsrpTransaction {
  bool isRequest = true;
  std::string transactionId;

  // Requests.
  MsrpMethod method = MsrpMethod::kOther;
  std::string methodName;  // "SEND", "REPORT" or the unknown method

  // Responses.
  int statusCode = 0;
  std::string comment;  // may be empty

  std::vector<MsrpUri> toPath;
  std::vector<MsrpUri> fromPath;
  // The To-Path and From-Path values as received; empty when missing. A
  // connection's requests carry the same paths, so these are compared as
  // bytes before anything is parsed again.
  std::string toPathText;
  std::string fromPathText;
  std::optional<std::string> messageId;
  std::optional<MsrpByteRange> byteRange;
  std::optional<MsrpReportMode> successReport;
  std::optional<MsrpReportMode> failureReport;
  std::optional<MsrpStatus> status;
  std::optional<std::string> contentType;
  // Every other header, in arrival order, names as received.
  std::vector<MsrpHeaderField> otherHeaders;

  // A blank line followed the headers: a body follows (possibly empty).
  bool hasBody = false;

  // The framing was sound but the transaction itself is not: the name of
  // the first header that is missing, repeated or whose value does not
  // parse ("To-Path", "Byte-Range", ...). A request with a defect is
  // answered 400; its body is still delimited and reported.
  std::string defect;

  bool Valid() const { return defect.empty(); }
};

}  // namespace vanstack

#endif
