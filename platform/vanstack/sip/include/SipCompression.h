// gzip bodies (Content-Encoding: gzip) on zlib.
#ifndef VANSTACK_SIP_COMPRESSION_H
#define VANSTACK_SIP_COMPRESSION_H

#include <cstddef>
#include <string>
#include <string_view>

namespace vanstack {

// Inflated bodies above this are refused: a small gzip text may expand to
// gigabytes.
inline constexpr size_t kSipMaxInflatedBody = 1048576;

// Decodes one RFC 1952 gzip member. False on invalid or truncated input,
// trailing bytes, or output above limit (inflation stops at the bound).
bool SipGzipDecode(std::string_view in, std::string& out, size_t limit = kSipMaxInflatedBody);
// Encodes data as one RFC 1952 gzip member. False only when zlib fails.
bool SipGzipEncode(std::string_view in, std::string& out);

}  // namespace vanstack

class CommonComponentsBase;

// gzip-decodes data. Returns the decoded length and sets *out to a __malloc
// buffer of that length plus a NUL, which the caller releases with __free;
// returns 0 (and *out NULL) on failure, including output over the inflated
// body bound. The component is not used. Synchronous.
int DeCompressGzipData(CommonComponentsBase* component, const char* data, unsigned length,
                       char** out);
// gzip-encodes data. Returns the encoded length and sets *out to a __malloc
// buffer the caller releases with __free; 0 (and *out NULL) on failure.
// Synchronous.
int compMessageWithDeflate(const char* data, unsigned length, char** out);

#endif
