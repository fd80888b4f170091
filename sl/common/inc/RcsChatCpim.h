#pragma once
// CPIM messages of a chat session, for both chat variants: the text, IMDN
// and is-composing bodies a session sends, the reading of one it received,
// and the disposition request of an outgoing text. Task-only; keeps no
// state.
#include <stddef.h>

#include <string>

#include "KRCSRecords.h"

// What one outgoing CPIM message carries around its body.
struct RcsChatCpimOut {
  const char* from;       // the CPIM From URI
  const char* to;         // the CPIM To URI
  const char* messageId;  // imdn.Message-ID; required
  int kind;               // 1 text/plain, 2 IMDN, 3 is-composing
  KRCS_DN_REQ asked;      // a text's disposition request (1 none)
};

// The message, or "" when it cannot be built (no id, unknown kind, a body
// above the CPIM maximum).
std::string RcsChatCpimBuild(const RcsChatCpimOut& message, const std::string& body);

// One received CPIM message; texts are copies.
struct RcsChatCpimIn {
  std::string type;      // the MIME Content-Type
  std::string messageId;
  std::string from, to, dateTime;
  std::string body;      // the whole content
  bool askDelivery = false;
  bool askDisplay = false;
};

// true when text is one single-part CPIM message with a Message-ID and a
// MIME Content-Type.
bool RcsChatCpimRead(const char* text, size_t length, RcsChatCpimIn* out);

// What an outgoing text asks for: what both the host's request and the
// configuration's request flags allow; a request out of range leaves it to
// the flags alone.
KRCS_DN_REQ RcsChatDispositionRequest(KRCS_DN_REQ request, const KRCS_DISPOSITION_CONFIG& config);
