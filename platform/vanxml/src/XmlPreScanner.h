#pragma once

#include <string_view>

// Checks raw text before pugixml sees it, for what pugixml would otherwise
// accept or act on: the encoding, DOCTYPE internal subsets and entity
// declarations (entity expansion attacks), references other than the five
// predefined entities and character references, and characters outside XML 1.0.
class XmlPreScanner {
public:
    // What the scan learnt about a document it let through.
    struct Shape {
        // The markup was walked tag by tag. When false the document holds
        // only the declaration, tags and text (no reference, no '<!' or
        // '<?' form) and ends with '>'; the reader then finds text outside
        // the root in the parsed tree and checks attribute values for '<'
        // itself, since there is no reference that could have made one.
        bool markupWalked = true;
        bool hasAmpersand = true; // any '&'
        bool hasCr = true;        // any '\r'
        bool hasTabOrLf = true;   // any '\t' or '\n'
        size_t markupStart = 0;   // after the declaration, when not walked
    };
    // nullptr when the text may be parsed, else the name of the rule.
    static const char* Scan(std::string_view text, Shape& shape);
    // The tag walk Scan left out (markupWalked false), for a document the
    // tree builder refused: when the walk refuses it too, its rule is the
    // one reported, as if it had run first.
    static const char* WalkMarkup(std::string_view text, size_t start);

private:
    static const char* CheckReference(std::string_view s, size_t& i);
    static const char* CheckDeclaration(std::string_view decl);
};
