#include "XmlPreScanner.h"

#include <cstdint>

#include "XmlLimits.h"
#include "XmlText.h"

namespace {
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

const char* XmlPreScanner::Scan(std::string_view s)
{
    if (const char* e = XmlText::CheckChars(s))
        return e == std::string_view("invalid UTF-8") ? XmlErrors::kEncoding : XmlErrors::kNotWellFormed;
    size_t i = StartsWith(s, 0, "\xEF\xBB\xBF") ? 3 : 0;
    if (StartsWith(s, i, "<?xml") && i + 5 < s.size() && IsSpace(s[i + 5])) {
        const size_t end = s.find("?>", i + 5);
        if (end == std::string_view::npos)
            return XmlErrors::kNotWellFormed;
        if (const char* e = CheckDeclaration(s.substr(i + 5, end - i - 5)))
            return e;
        i = end + 2;
    }
    bool seenElement = false;
    bool seenDoctype = false;
    size_t open = 0; // elements open at this point
    const char* const base = s.data();
    const size_t size = s.size();
    while (i < size) {
        if (open > 0) {
            // Text inside an element: only '<' and '&' matter here.
            i = XmlText::FindInText(base, i, size);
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
                j = XmlText::FindInTag(base, j, size);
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
