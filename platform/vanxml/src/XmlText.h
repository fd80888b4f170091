#pragma once

#include <cstdint>
#include <string_view>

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
};
