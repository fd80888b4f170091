#pragma once
// Texts of SIP requests the INVITE sessions build and read, shared by the
// chat, file-transfer and large-message code: the set-up string a session
// is opened with, the checks of a remote URI and of an identifier header,
// and the URI of a name-addr header value.
#include <stddef.h>

#include <string>

class IMSConfigMgr;
class RequestProcessor;

// "sip:<id>?sip:<domain>?<password>?<remote>" into out (size bytes). The
// private identity is the configured one in registration modes 0 and 1, the
// processor's in modes 2 and 3 (the configured one when it has none). 1
// built; 0 for a NULL argument, another mode, or a text that would not fit
// (it is never cut). The text holds the password: never log it; the caller
// wipes out after use.
int IMSMakeSetupUri(IMSConfigMgr* config, RequestProcessor* processor, const char* remote, char* out, size_t size);

// A remote URI that may end a set-up string and become Request-URI and To:
// not empty, no blank, control byte, "?", "<", ">" or quote.
bool IMSIsUsableRemoteUri(const char* uri);

// An identifier header as it may be kept: present, not empty, at most max
// characters, no control bytes. Longer ones are refused, never cut.
bool IMSIsUsableId(const char* value, size_t max);

// 1 when text holds a control byte (C0 or DEL).
bool IMSHasControl(const char* text);

// Removes the spaces and tabs at both ends of s.
void IMSTrimBlanks(std::string& s);

// The URI of a name-addr ("Bob" <sip:bob@x>;tag=1) or of a bare address
// (sip:bob@x;tag=1), at most max bytes of the value read; empty when there
// is none.
std::string IMSUriOfNameAddr(const char* value, size_t max);

// The feature-tag text a service registers and its processor is opened
// with: a tag that names its parameter ("+g.oma.sip-im", or one holding
// "=") stands as given; a bare IARI value becomes
// +g.3gpp.iari-ref="<value>". Empty for NULL or empty.
std::string IMSFeatureTagText(const char* tag);
