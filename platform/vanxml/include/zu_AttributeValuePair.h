#pragma once

#include <memory>
#include <string_view>

class XMLContext;
class ZuXmlElement;

// One attribute: {name as written, value, namespace URI, local name}.
// A pair built by a caller is handed to ZuXmlElement::AddAttribute, which
// takes ownership of it.
class zu_AttributeValuePair {
public:
    // name may be qualified ("cp:copyControl"); the prefix is resolved
    // through the schema's prefix table when the pair is added to an element.
    zu_AttributeValuePair(const char* name, const char* value);
    ~zu_AttributeValuePair();
    zu_AttributeValuePair(const zu_AttributeValuePair&) = delete;
    zu_AttributeValuePair& operator=(const zu_AttributeValuePair&) = delete;

    const char* GetName() const { return m_name.data(); }
    const char* GetValue() const { return m_value.data(); }
    const char* GetNamespaceUri() const { return m_nsUri.data(); }
    const char* GetLocalName() const { return m_localName.data(); }

private:
    friend class XMLContext;
    friend class ZuXmlElement;
    friend class XmlTreeBuilder;
    friend class XmlWriter;
    // A pair read from a document: every text is the context's own.
    zu_AttributeValuePair(std::string_view name, std::string_view value, std::string_view nsUri,
                          std::string_view localName);
    // Gives the pair back: deleted when the caller made it, only destroyed
    // when it lives in the context's memory.
    static void Dispose(zu_AttributeValuePair* pair);

    // Views of NUL-terminated texts: m_own ("name\0value\0") or the context's.
    std::string_view m_name;
    std::string_view m_value;
    std::string_view m_nsUri{""};
    std::string_view m_localName{""};
    std::unique_ptr<char[]> m_own;
    ZuXmlElement* m_owner = nullptr;
    zu_AttributeValuePair* m_next = nullptr;
    bool m_inContext = false;
};
