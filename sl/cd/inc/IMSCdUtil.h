#pragma once

// The capability model: the capability word, its translation to and from the
// host's record, the reading of a remote party's Contact feature tags and the
// writing of the device's own capability string. Stateless; task-only.

#include <stddef.h>
#include <stdint.h>

#include "KRCSCDTypes.h"

struct CapDBRecord;

class IMSCdUtil {
 public:
  // The service bits of the word (everything a record or a Contact can carry).
  static constexpr uint32_t kServiceBits = KRCS_IM | KRCS_IS | KRCS_FT | KRCS_VsDuringCS | KRCS_VS | KRCS_SP |
                                           KRCS_PRESENCE | KRCS_VoLTE | KRCS_VT | KRCS_GeoPull | KRCS_GeoPush |
                                           KRCS_SM | KRCS_FTThumb | KRCS_FTSnF | KRCS_FTHTTP |
                                           KRCS_SnFGroupChat;
  // Each working part of the own capability string is bounded by this.
  static constexpr size_t kCapPartSize = 2688;
  // The longest contact URI that is sent; a longer one is refused, not cut.
  static constexpr size_t kMaxUriLength = 1024;
  // The longest contact URI a query takes from the host.
  static constexpr size_t kMaxQueryUriLength = 8192;

  // A new zeroed record whose flags, Registered and Capable mirror the word;
  // NULL without memory.
  static KRCSCDINFO* CdUtil_NewCdInfo(uint32_t word, uint32_t timeMs);
  // Writes the word's flags, Registered and Capable into a record; the
  // time, bGeoPullFtSupported and the extension list are left alone.
  static void CdUtil_FillCdInfo(KRCSCDINFO* info, uint32_t word);
  // The word with its Registered and service bits replaced from the record;
  // the bits without a service are kept from current.
  static uint32_t CdUtil_WordFromCdInfo(uint32_t current, const KRCSCDINFO* info);
  // A record from a cache entry (its stored time); NULL for NULL or no memory.
  static KRCSCDINFO* CdUtil_CreateCdInfo(const CapDBRecord* record);
  // Frees the extension strings, the list and the record; NULL accepted.
  static void CdUtil_FreeCdInfo(KRCSCDINFO* info);

  // The services a remote party advertises in its Contact values, joined by
  // "," (KRCS_Registered included); 0 for NULL. Feature parameters are read
  // by the framework's own matcher: whole names, values compared unquoted
  // and, for ICSI and IARI references, after percent-decoding.
  static uint32_t CdUtil_WordFromContact(const char* joinedContact);
  // Whether a query may go to uri at all: a sip, sips or tel scheme (tel
  // only outside direct mode, where no server can route a number), a host
  // (for sip and sips) or a number (for tel), no empty user before "@",
  // balanced "<>" and "[]", at most kMaxQueryUriLength bytes. Any thread.
  static bool CdUtil_IsRoutableUri(const char* uri, bool directMode);
  // Joins a NULL-terminated list of header values with "," into a new heap
  // text; NULL for an empty or missing list or without memory.
  static char* CdUtil_JoinValues(const char* const* values);

  // The own capability string of a word: the ICSI list, the media part and
  // the IARI list, the non-empty ones joined by ";"; the in-call services
  // only when inCall is non-zero. A new heap text ("" for no service), NULL
  // without memory.
  static char* CdUtil_CapabilityString(uint32_t word, int inCall);

  // Whether uri names the party of a call. The party is a URI (digit mode 2)
  // or a number; numbers are compared with the user part of the URI, URIs
  // by scheme, user and host. Whole values only: a longer number is another
  // party.
  static bool CdUtil_IsCallParty(const char* uri, const char* party, int digitMode);
  // The address inside "<" and ">", or, without them, the text up to the
  // first ";" (so a header parameter such as a From tag is not part of it).
  // Writes at most size - 1 characters; false when there is no address, a
  // "<" has no ">", or the address does not fit.
  static bool CdUtil_AddressOf(const char* headerValue, char* out, size_t size);
  // A contact URI fit to be sent: non-empty, at most kMaxUriLength
  // characters, and without "?" (the set-up string ends at its last "?"),
  // control characters or white space.
  static bool CdUtil_IsSendableUri(const char* uri);
};
