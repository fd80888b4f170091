#include "XmlText.h"

#include <cstdint>
#include <cstring>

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
        if (b >= 0x20 && b < 0x80) { // fast path for ASCII text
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
    if (s.empty())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
        const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!(alpha || (i > 0 && more)))
            return false;
    }
    return true;
}
