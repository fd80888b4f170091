#pragma once

#include <string_view>

// Checks raw text before pugixml sees it, for what pugixml would otherwise
// accept or act on: the encoding, DOCTYPE internal subsets and entity
// declarations (entity expansion attacks), references other than the five
// predefined entities and character references, and characters outside XML 1.0.
class XmlPreScanner {
public:
    // nullptr when the text may be parsed, else the name of the rule.
    static const char* Scan(std::string_view text);

private:
    static const char* CheckReference(std::string_view s, size_t& i);
    static const char* CheckDeclaration(std::string_view decl);
};
