#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VANXML_SSE2 1
#endif

namespace xml_names {
// Name characters: letters, '_' and every non-ASCII byte may start a name;
// digits, '-' and '.' may follow.
inline constexpr unsigned char kStart = 3;
inline constexpr unsigned char kMore = 2;
struct Table {
    unsigned char cls[256] = {};
    constexpr Table()
    {
        for (int c = 0; c < 256; ++c) {
            const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
            const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
            cls[c] = start ? kStart : (more ? kMore : 0);
        }
    }
};
inline constexpr Table kTable{};
} // namespace xml_names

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
    // Inline: the reader splits every name it reads.
    static bool SplitQName(const char* q, std::string_view& prefix, std::string_view& local)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(q);
        const unsigned char* cls = xml_names::kTable.cls;
        if (cls[p[0]] != xml_names::kStart)
            return false;
        size_t i = 1;
        while (cls[p[i]] >= xml_names::kMore)
            ++i;
        if (p[i] == ':') {
            const size_t colon = i++;
            if (cls[p[i]] != xml_names::kStart)
                return false;
            ++i;
            while (cls[p[i]] >= xml_names::kMore)
                ++i;
            if (p[i] != '\0')
                return false;
            prefix = std::string_view(q, colon);
            local = std::string_view(q + colon + 1, i - colon - 1);
            return true;
        }
        if (p[i] != '\0')
            return false;
        prefix = {};
        local = std::string_view(q, i);
        return true;
    }

#ifdef VANXML_SSE2
    // Bit k set where byte k of v is c.
    static unsigned Matches(__m128i v, char c)
    {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    }
#endif
};
