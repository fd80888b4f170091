// Checks a received message before it is routed. osip2's parser is lenient,
// so the mandatory headers, the CSeq method, Content-Length, Max-Forwards,
// the Request-URI scheme and Require are checked here. Pure; any thread.
#ifndef VANSTACK_SIP_VALIDATOR_H
#define VANSTACK_SIP_VALIDATOR_H

#include <string>
#include <string_view>

#include "SipMessage.h"

namespace vanstack {

struct SipVerdict {
  enum Action {
    kAccept,  // route the message
    kReject,  // answer the request with status (and Unsupported, for 420)
    kDrop,    // discard without an answer (responses, unreadable requests)
  };
  Action action = kAccept;
  int status = 0;            // for kReject: 400, 416, 420 or 483
  std::string reason;        // reason phrase for the answer
  std::string unsupported;   // for 420: the Unsupported header value
};

// Require options this stack implements; any other gets 420.
inline constexpr std::string_view kSipSupportedOptions[] = {"100rel", "timer", "gruu",
                                                            "eventlist"};

// The verdict on a message received over the given transport. Checks, in
// order: read errors and bounds, mandatory headers, CSeq, Content-Length,
// Request-URI scheme (416), Max-Forwards (483), Require (420).
SipVerdict ValidateSipMessage(const SipMessage& message, SipTransport transport);

}  // namespace vanstack

#endif
