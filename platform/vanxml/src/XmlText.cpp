#include "XmlText.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif


namespace {

#if defined(VANXML_SSE2) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANXML_AVX2 1
// How many leading bytes of p[0..n) are printable ASCII, 64 at a time.
__attribute__((target("avx2"))) size_t PrintableRunAvx2(const char* p, size_t n)
{
    const __m256i space = _mm256_set1_epi8(0x20);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        // Below 0x20 as signed bytes: controls and every non-ASCII byte.
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpgt_epi8(space, a), _mm256_cmpgt_epi8(space, b))) != 0)
            break;
    }
    return i;
}
#endif
} // namespace

bool XmlText::HaveAvx2()
{
#if defined(VANXML_AVX2)
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
#else
    return false;
#endif
}

bool XmlText::DecodeUtf8(std::string_view s, size_t& i, uint32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    size_t n;
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        n = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    if (s.size() - i <= n)
        return false;
    for (size_t k = 1; k <= n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    i += n + 1;
    return true;
}

bool XmlText::IsXmlChar(uint32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

const char* XmlText::CheckChars(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
#ifdef VANXML_SSE2
        // Thirty-two bytes at a time while all are printable ASCII (0x20 to
        // 0x7F: not below 0x20 as signed bytes); then sixteen at a time,
        // letting tab, LF and CR pass too.
        const __m128i space = _mm_set1_epi8(0x20);
#ifdef VANXML_AVX2
        if (HaveAvx2())
            i += PrintableRunAvx2(s.data() + i, s.size() - i);
#endif
        while (i + 32 <= s.size()) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + 16));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(a, space), _mm_cmplt_epi8(b, space))) != 0)
                break;
            i += 32;
        }
        while (i + 16 <= s.size()) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
            const auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, space)));
            if (low == 0) {
                i += 16;
                continue;
            }
            const unsigned other =
                low & ~(XmlText::Matches(v, '\n') | XmlText::Matches(v, '\r') | XmlText::Matches(v, '\t'));
            if (other != 0) {
                i += static_cast<size_t>(__builtin_ctz(other));
                break;
            }
            i += 16;
        }
#endif
        // Eight printable ASCII bytes at a time: each byte is at least 0x20
        // (no borrow out of it) and below 0x80.
        while (i + 8 <= s.size()) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (((w - 0x2020202020202020ull) | w) & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= s.size())
            break;
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b >= 0x20 && b < 0x80) || b == '\n' || b == '\r' || b == '\t') { // fast path for ASCII text
            ++i;
            continue;
        }
        uint32_t cp = 0;
        if (!DecodeUtf8(s, i, cp))
            return "invalid UTF-8";
        if (!IsXmlChar(cp))
            return "invalid character";
    }
    return nullptr;
}

bool XmlText::IsNCName(std::string_view s)
{
    if (s.empty() || xml_names::kTable.cls[static_cast<unsigned char>(s[0])] != xml_names::kStart)
        return false;
    for (size_t i = 1; i < s.size(); ++i)
        if (xml_names::kTable.cls[static_cast<unsigned char>(s[i])] == 0)
            return false;
    return true;
}
