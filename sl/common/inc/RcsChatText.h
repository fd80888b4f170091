#pragma once
// Small readers of the header texts chat sessions take from a peer, shared
// by both chat variants. Nothing here keeps state; results are copies.
#include <stddef.h>

#include <string>

struct SipMultipartMessageBody;

namespace chattext {

// Whether the text holds a control byte (below 0x20, or DEL).
bool HasControl(const char* text);
// An identifier header as it may be kept: present, not empty, at most max
// characters, no control bytes. Longer ones are refused, never cut.
bool IdUsable(const char* value, size_t max);
// A __strdup copy, or NULL for NULL.
char* Dup(const char* text);
// The URI of a name-addr ("Bob" <sip:bob@x>;tag=1) or of a bare URI
// (sip:bob@x;tag=1), reading at most limit characters; empty when there is
// none.
std::string UriOf(const char* value, size_t limit);
// The display name of a name-addr, unquoted, or empty.
std::string DisplayNameOf(const char* value);
bool StartsWithNoCase(const char* text, const char* prefix);
bool ContainsNoCase(const char* text, const char* what);
// The Content-Type of one part of a multipart body, or NULL.
const char* PartType(const SipMultipartMessageBody* part);

}  // namespace chattext
