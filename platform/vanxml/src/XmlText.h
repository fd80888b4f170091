#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VANXML_SSE2 1
#endif

// Character-level checks shared by the reader and the writer.
class XmlText {
public:
    // Decodes one UTF-8 sequence at s[i]; false for an invalid, overlong or
    // surrogate sequence. On success i moves past it.
    static bool DecodeUtf8(std::string_view s, size_t& i, uint32_t& cp);
    // A code point allowed by XML 1.0 (Char production).
    static bool IsXmlChar(uint32_t cp);
    // nullptr when every byte is valid UTF-8 forming XML 1.0 characters,
    // else "invalid UTF-8" or "invalid character".
    static const char* CheckChars(std::string_view s);
    // An NCName (no colon); non-ASCII characters are accepted as name chars.
    static bool IsNCName(std::string_view s);
    // Whether the processor runs the 32-byte vector steps.
    static bool HaveAvx2();
    // Splits a NUL-terminated qualified name in one pass; false when it is
    // not a QName (empty parts, more than one colon, characters no name may
    // hold). local ends where q does.
    static bool SplitQName(const char* q, std::string_view& prefix, std::string_view& local);

#ifdef VANXML_SSE2
    // Bit k set where byte k of v is c.
    static unsigned Matches(__m128i v, char c)
    {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    }
#endif
};
