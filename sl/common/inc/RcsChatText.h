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

}  // namespace chattext
