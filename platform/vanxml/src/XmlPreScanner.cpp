#include "XmlPreScanner.h"

#include <cstdint>
#include <cstring>

#include "XmlLimits.h"
#include "XmlText.h"

namespace {
#if defined(VANXML_SSE2) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANXML_AVX2 1
#include <immintrin.h>
// The two masks of one 64-byte block, 32 bytes a step.
__attribute__((target("avx2"))) void MasksAvx2(const char* p, uint64_t& text, uint64_t& tag)
{
    const __m256i lt = _mm256_set1_epi8('<'), amp = _mm256_set1_epi8('&'), gt = _mm256_set1_epi8('>');
    const __m256i quot = _mm256_set1_epi8('"'), apos = _mm256_set1_epi8('\'');
    uint64_t tx = 0, tg = 0;
    for (int k = 0; k < 2; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        const __m256i t = _mm256_or_si256(_mm256_cmpeq_epi8(v, lt), _mm256_cmpeq_epi8(v, amp));
        const __m256i g = _mm256_or_si256(
            t, _mm256_or_si256(_mm256_cmpeq_epi8(v, gt), _mm256_or_si256(_mm256_cmpeq_epi8(v, quot), _mm256_cmpeq_epi8(v, apos))));
        tx |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(t))) << (32 * k);
        tg |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(g))) << (32 * k);
    }
    text = tx;
    tag = tg;
}
#endif

// Finds the bytes markup turns on: in text '<' and '&'; in a tag those and
// '>', '"', '\''. The positions of a 64-byte block are found together, as
// bit masks, so going from one to the next does not wait on a search.
class MarkupCursor {
public:
    MarkupCursor(const char* s, size_t n) : m_s(s), m_n(n) {}
    size_t NextInText(size_t i) { return Next(i, false); }
    size_t NextInTag(size_t i) { return Next(i, true); }

private:
    size_t Next(size_t i, bool tag)
    {
        for (;;) {
            const size_t block = i & ~size_t(63);
            if (block != m_block) {
                if (block >= m_n)
                    return m_n;
                Load(block);
            }
            const uint64_t m = (tag ? m_tag : m_text) & (~uint64_t(0) << (i - block));
            if (m != 0)
                return block + static_cast<size_t>(__builtin_ctzll(m));
            i = block + 64;
        }
    }

    void Load(size_t block)
    {
        m_block = block;
        const char* p = m_s + block;
        char tail[64];
        if (m_n - block < 64) {
            // The last block, padded with bytes that match nothing.
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, p, m_n - block);
            p = tail;
        }
#ifdef VANXML_AVX2
        if (m_avx2) {
            MasksAvx2(p, m_text, m_tag);
            return;
        }
#endif
#ifdef VANXML_SSE2
        const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), gt = _mm_set1_epi8('>');
        const __m128i quot = _mm_set1_epi8('"'), apos = _mm_set1_epi8('\'');
        uint64_t text = 0, tag = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i t = _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp));
            const __m128i g = _mm_or_si128(t, _mm_or_si128(_mm_cmpeq_epi8(v, gt),
                                                            _mm_or_si128(_mm_cmpeq_epi8(v, quot), _mm_cmpeq_epi8(v, apos))));
            text |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(t))) << (16 * k);
            tag |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(g))) << (16 * k);
        }
        m_text = text;
        m_tag = tag;
#else
        m_text = m_tag = 0;
        for (int k = 0; k < 64; ++k) {
            const char c = p[k];
            const uint64_t bit = uint64_t(1) << k;
            if (c == '<' || c == '&')
                m_text |= bit;
            if (c == '<' || c == '&' || c == '>' || c == '"' || c == '\'')
                m_tag |= bit;
        }
#endif
    }

    const char* m_s;
    size_t m_n;
#ifdef VANXML_AVX2
    const bool m_avx2 = XmlText::HaveAvx2();
#endif
    size_t m_block = ~size_t(0);
    uint64_t m_text = 0;
    uint64_t m_tag = 0;
};

// What Classify finds in a document.
constexpr unsigned kAmpersand = 1;
constexpr unsigned kCr = 2;
constexpr unsigned kTabOrLf = 4;
constexpr unsigned kSpecialMarkup = 8; // "<!" or "<?"

using Bytes32 = signed char __attribute__((vector_size(32)));

// The bytes of s[i..n) that decide how the document is read, 32 a step (the
// compiler splits the vectors where the processor has narrower ones). The
// last block is read from a copy padded with bytes that match nothing.
inline __attribute__((always_inline)) unsigned ClassifyBody(const char* s, size_t n, size_t i)
{
    Bytes32 amp = {}, cr = {}, tabLf = {}, special = {};
    const auto step = [&](const char* p) {
        Bytes32 v, w;
        std::memcpy(&v, p, sizeof v);
        std::memcpy(&w, p + 1, sizeof w);
        amp |= v == '&';
        cr |= v == '\r';
        tabLf |= (v == '\t') | (v == '\n');
        special |= (v == '<') & ((w == '!') | (w == '?'));
    };
    for (; i + 33 <= n; i += 32)
        step(s + i);
    if (i < n) {
        char tail[33 + 32] = {};
        std::memcpy(tail, s + i, n - i);
        step(tail);
        if (n - i > 32)
            step(tail + 32);
    }
    const auto any = [](const Bytes32& m) {
        uint64_t lanes[4];
        std::memcpy(lanes, &m, sizeof lanes);
        return (lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0;
    };
    return (any(amp) ? kAmpersand : 0u) | (any(cr) ? kCr : 0u) | (any(tabLf) ? kTabOrLf : 0u) |
           (any(special) ? kSpecialMarkup : 0u);
}

#ifdef VANXML_AVX2
__attribute__((target("avx2"))) unsigned ClassifyAvx2(const char* s, size_t n, size_t i)
{
    return ClassifyBody(s, n, i);
}
#endif

unsigned Classify(std::string_view text, size_t from)
{
#ifdef VANXML_AVX2
    if (XmlText::HaveAvx2())
        return ClassifyAvx2(text.data(), text.size(), from);
#endif
    return ClassifyBody(text.data(), text.size(), from);
}

bool StartsWith(std::string_view s, size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}
} // namespace

const char* XmlPreScanner::CheckReference(std::string_view s, size_t& i)
{
    // s[i] == '&'. The longest accepted form is "&#x10FFFF;" or "&#1114111;";
    // leading zeros are legal, so bound the whole reference instead.
    const size_t near = s.substr(i + 1, 16).find(';');
    if (near == std::string_view::npos)
        return XmlErrors::kReference;
    const size_t semi = i + 1 + near;
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    i = semi + 1;
    if (ref == "lt" || ref == "gt" || ref == "amp" || ref == "apos" || ref == "quot")
        return nullptr;
    if (ref.size() < 2 || ref[0] != '#')
        return XmlErrors::kReference;
    uint32_t cp = 0;
    const bool hex = ref[1] == 'x';
    const size_t start = hex ? 2 : 1;
    if (start >= ref.size())
        return XmlErrors::kReference;
    for (size_t k = start; k < ref.size(); ++k) {
        const char c = ref[k];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            return XmlErrors::kReference;
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF)
            return XmlErrors::kReference;
    }
    return XmlText::IsXmlChar(cp) ? nullptr : XmlErrors::kReference;
}

const char* XmlPreScanner::CheckDeclaration(std::string_view decl)
{
    // decl is the text between "<?xml" and "?>"; only the encoding matters:
    // the tree is built from UTF-8 and nothing is transcoded.
    const size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return nullptr;
    size_t i = at + 8;
    while (i < decl.size() && IsSpace(decl[i]))
        ++i;
    if (i >= decl.size() || decl[i] != '=')
        return XmlErrors::kNotWellFormed;
    ++i;
    while (i < decl.size() && IsSpace(decl[i]))
        ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
        return XmlErrors::kNotWellFormed;
    const char q = decl[i];
    const size_t end = decl.find(q, i + 1);
    if (end == std::string_view::npos)
        return XmlErrors::kNotWellFormed;
    const std::string_view enc = decl.substr(i + 1, end - i - 1);
    if (EqualsNoCase(enc, "UTF-8") || EqualsNoCase(enc, "US-ASCII"))
        return nullptr;
    return XmlErrors::kEncoding;
}

const char* XmlPreScanner::Scan(std::string_view s, Shape& shape)
{
    shape = Shape();
    if (const char* e = XmlText::CheckChars(s))
        return e == std::string_view("invalid UTF-8") ? XmlErrors::kEncoding : XmlErrors::kNotWellFormed;
    size_t i = StartsWith(s, 0, "\xEF\xBB\xBF") ? 3 : 0;
    // Where "<!" and "<?" forms are looked for: after the declaration's own
    // '<'. What comes before it (a byte order mark) holds none of the bytes
    // Classify looks for.
    size_t from = 0;
    if (StartsWith(s, i, "<?xml") && i + 5 < s.size() && IsSpace(s[i + 5])) {
        const size_t end = s.find("?>", i + 5);
        if (end == std::string_view::npos)
            return XmlErrors::kNotWellFormed;
        if (const char* e = CheckDeclaration(s.substr(i + 5, end - i - 5)))
            return e;
        from = i + 1;
        i = end + 2;
    }
    const unsigned found = Classify(s, from);
    shape.hasAmpersand = (found & kAmpersand) != 0;
    shape.hasCr = (found & kCr) != 0;
    shape.hasTabOrLf = (found & kTabOrLf) != 0;
    // Only tags and text: what the walk below would refuse, pugixml refuses
    // too or leaves in the tree for the reader to refuse (text outside the
    // root, '<' in an attribute value). A document must end with a tag; a
    // trailing '<' would be taken for the end of the buffer.
    if ((found & (kAmpersand | kSpecialMarkup)) == 0) {
        size_t last = s.size();
        while (last > i && IsSpace(s[last - 1]))
            --last;
        if (last > i && s[last - 1] == '>') {
            shape.markupWalked = false;
            shape.markupStart = i;
            return nullptr;
        }
    }
    return WalkMarkup(s, i);
}

const char* XmlPreScanner::WalkMarkup(std::string_view s, size_t i)
{
    bool seenElement = false;
    bool seenDoctype = false;
    size_t open = 0; // elements open at this point
    const char* const base = s.data();
    const size_t size = s.size();
    MarkupCursor cursor(base, size);
    while (i < size) {
        if (open > 0) {
            // Text inside an element: only '<' and '&' matter here.
            i = cursor.NextInText(i);
            if (i >= size)
                break;
        }
        const char c = s[i];
        // pugixml drops text outside the root silently; XML forbids it.
        if (open == 0 && c != '<' && !IsSpace(c))
            return XmlErrors::kNotWellFormed;
        if (c == '&') {
            if (const char* e = CheckReference(s, i))
                return e;
            continue;
        }
        if (c != '<') {
            ++i;
            continue;
        }
        // Most markup is a tag: the rarer forms all start with '!' or '?'.
        const char next = i + 1 < size ? s[i + 1] : '\0';
        if (next != '!' && next != '?') {
            // A start or end tag: '<' is forbidden inside it, even quoted, and
            // attribute values follow the same reference rules as text.
            size_t j = i + 1;
            char quote = 0;
            for (; j < size; ++j) {
                // Names, spaces and value text carry none of the bytes that
                // matter here.
                j = cursor.NextInTag(j);
                if (j >= size)
                    break;
                const char d = base[j];
                if (quote != 0) {
                    if (d == quote) {
                        quote = 0;
                    } else if (d == '<') {
                        return XmlErrors::kNotWellFormed;
                    } else if (d == '&') {
                        size_t k = j;
                        if (const char* e = CheckReference(s, k))
                            return e;
                        j = k - 1;
                    }
                } else if (d == '"' || d == '\'') {
                    quote = d;
                } else if (d == '<') {
                    return XmlErrors::kNotWellFormed;
                } else if (d == '>') {
                    break;
                }
            }
            if (j >= size)
                return XmlErrors::kNotWellFormed;
            if (next == '/') {
                if (open == 0)
                    return XmlErrors::kNotWellFormed;
                --open;
            } else if (s[j - 1] != '/') {
                ++open;
            }
            seenElement = true;
            i = j + 1;
            continue;
        }
        if (StartsWith(s, i, "<!--")) {
            const size_t end = s.find("-->", i + 4);
            if (end == std::string_view::npos)
                return XmlErrors::kNotWellFormed;
            i = end + 3;
        } else if (StartsWith(s, i, "<![CDATA[")) {
            if (!seenElement)
                return XmlErrors::kNotWellFormed;
            const size_t end = s.find("]]>", i + 9);
            if (end == std::string_view::npos)
                return XmlErrors::kNotWellFormed;
            i = end + 3;
        } else if (StartsWith(s, i, "<?")) {
            const size_t end = s.find("?>", i + 2);
            if (end == std::string_view::npos)
                return XmlErrors::kNotWellFormed;
            // "<?xml" is reserved for the declaration at the very start.
            if (end >= i + 5 && EqualsNoCase(s.substr(i + 2, 3), "xml") &&
                (end == i + 5 || IsSpace(s[i + 5])))
                return XmlErrors::kNotWellFormed;
            i = end + 2;
        } else if (StartsWith(s, i, "<!DOCTYPE")) {
            if (seenElement || seenDoctype)
                return XmlErrors::kNotWellFormed;
            seenDoctype = true;
            size_t j = i + 9;
            char quote = 0;
            for (; j < s.size(); ++j) {
                const char d = s[j];
                if (quote != 0) {
                    if (d == quote)
                        quote = 0;
                } else if (d == '"' || d == '\'') {
                    quote = d;
                } else if (d == '[') {
                    return s.find("<!ENTITY", j) != std::string_view::npos ? XmlErrors::kEntityDeclaration
                                                                          : XmlErrors::kInternalSubset;
                } else if (d == '>') {
                    break;
                }
            }
            if (j >= s.size())
                return XmlErrors::kNotWellFormed;
            i = j + 1;
        } else if (StartsWith(s, i, "<!ENTITY")) {
            return XmlErrors::kEntityDeclaration;
        } else {
            return XmlErrors::kNotWellFormed;  // any other "<!" form
        }
    }
    return nullptr;
}
