#pragma once
// What both chat variants (CPM and simple IM) do the same way with the
// messages of a chat: the ids they draw, the message/cpim text they wrap a
// text, an IMDN or an is-composing document in, and the reading of a
// received message/cpim text. Task-only; keeps no state but the id counter.
#include <stdint.h>

#include "CPIMParser.h"

// The message ids of one chat: decimal, at most 8 digits, counting up from
// a random start, so that a later chat in the same table slot (and so with
// the same session handle) never repeats the ids of an earlier one.
class RcsChatMessageIds {
 public:
  static constexpr unsigned kIdSize = 9;  // 8 digits and a NUL
  RcsChatMessageIds();
  // Writes the next id into buffer (size bytes, at least kIdSize): 1; 0
  // for a missing or short buffer.
  int Next(char* buffer, unsigned size);

 private:
  uint32_t m_uNext;
};

// The From and To of a one-to-one chat's CPIM messages, which say nothing
// about the parties (they are the SIP dialog's).
constexpr const char* kRcsChatAnonymousUri = "sip:anonymous@anonymous.invalid";

// What a chat sends, for RcsChatBuildCpim. Texts are the caller's.
struct RcsChatCpimOut {
  const char* pFrom = nullptr;       // URI
  const char* pTo = nullptr;         // URI
  const char* pMessageId = nullptr;  // imdn.Message-ID, required
  CONTENT_TYPE eKind = CONTENT_TYPE_TEXT_PLAIN;  // text/plain, message/imdn+xml or is-composing
  bool bRequestDelivery = false;  // text only: positive-delivery asked
  bool bRequestDisplay = false;   // text only: display asked
  const char* pImdnRoute = nullptr;  // imdn.IMDN-Route, or NULL
  const char* pPani = nullptr;       // MyFeatures.PANI, or NULL
  const char* pContent = nullptr;
  unsigned uLength = 0;
};

// A new message/cpim text (__malloc, NUL-terminated; the caller frees it)
// with its length in *length, or NULL: no parser, id, From or To, a kind
// other than the three, an empty content, or one the writer refuses (a
// value with a line break, a body above cpim.max_body).
char* RcsChatBuildCpim(CPIMParser* parser, const RcsChatCpimOut& in, unsigned* length);

// What a received message/cpim text of a chat is.
enum RcsChatCpimKind : int {
  RCS_CHAT_CPIM_DROP = 0,  // malformed or not for a chat: dropped, never answered
  RCS_CHAT_CPIM_TEXT = 1,
  RCS_CHAT_CPIM_IMDN = 2,
  RCS_CHAT_CPIM_ISCOMPOSING = 3,
};

// The largest message/cpim text a chat reads: above it the message is
// dropped (a chat text is far smaller; the session's own limit is below).
constexpr unsigned kRcsChatCpimMax = 65536;

struct RcsChatCpimIn {
  int eKind = RCS_CHAT_CPIM_DROP;
  // Point into the parser: valid until its next change.
  const char* pMessageId = nullptr;
  const char* pDateTime = nullptr;  // "" when absent
  const char* pFrom = nullptr;      // "" when absent
  const char* pImdnRecordRoute = nullptr;  // the first, or NULL
  uint32_t eDnReq = 0;  // KRCS_DN_REQ the sender asked for (0 none)
  const char* pContent = nullptr;
  unsigned uLength = 0;
};

// Reads text (length bytes) with parser and tells what it is. Dropped:
// above kRcsChatCpimMax, malformed, multipart, without Content-Type,
// Message-ID or body, a type other than text/plain, message/imdn+xml and
// application/im-iscomposing+xml, or a Disposition-Notification with more
// values than there are kinds.
int RcsChatReadCpim(CPIMParser* parser, const char* text, unsigned length, RcsChatCpimIn* out);
