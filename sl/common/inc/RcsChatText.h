#pragma once
// Small readers of the header texts chat sessions take from a peer, shared
// by both chat variants. Nothing here keeps state; results are copies.
#include <stddef.h>

#include <string>

struct SipMultipartMessageBody;

namespace chattext {

// A __strdup copy, or NULL for NULL.
char* Dup(const char* text);
// The display name of a name-addr, unquoted, or empty.
std::string DisplayNameOf(const char* value);
bool StartsWithNoCase(const char* text, const char* prefix);
bool ContainsNoCase(const char* text, const char* what);
// The Content-Type of one part of a multipart body, or NULL.
const char* PartType(const SipMultipartMessageBody* part);
// Whether two URIs name the same contact: the same text, or, with
// withoutPort, the same scheme, user and host (scheme and host in any
// case) whatever the parameters and headers, and the same port unless one
// of them names none. Without a registrar a peer is reached at host:port,
// while its identity (a From) carries no port, so only the latter
// comparison finds the chats of one peer there; two ports on one address
// are still two peers.
bool SameContact(const char* a, const char* b, bool withoutPort);

}  // namespace chattext
