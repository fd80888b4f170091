#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class XMLContext;
class ZuXmlElement;

// Serializes an element tree in the one canonical form: the XML declaration,
// no indentation, every namespace used declared once on the root under the
// schema's prefix (generated "nsN" prefixes for foreign ones), attributes in
// insertion order, empty elements as "<x/>".
class XmlWriter {
public:
    explicit XmlWriter(const XMLContext& context) : m_context(context) {}
    // nullptr when out holds the text, else the name of the rule.
    const char* Write(const ZuXmlElement& root, std::string& out);

private:
    struct Declaration {
        std::string prefix;
        std::string nsUri;
    };
    const char* Collect(const ZuXmlElement& root);
    const std::string* ElementPrefix(std::string_view nsUri) const;
    const std::string* AttributePrefix(std::string_view nsUri) const;
    bool AppendQName(std::string& out, const std::string* prefix, std::string_view local) const;
    static bool AppendEscaped(std::string& out, std::string_view text, bool attribute);

    const XMLContext& m_context;
    std::vector<Declaration> m_declarations;      // declared on the root, in order
    std::vector<Declaration> m_attributePrefixes; // for attributes in the default namespace
    std::string m_defaultNs;
    // Looked up by the elements' views without a copy.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, size_t, Hash, std::equal_to<>> m_elementPrefix;
    std::unordered_map<std::string, size_t, Hash, std::equal_to<>> m_attributePrefix;
};
