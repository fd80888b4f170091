#pragma once

#include <string>

class ZuXmlElement;

// One attribute: {name as written, value, namespace URI, local name}.
// A pair built by a caller is handed to ZuXmlElement::AddAttribute, which
// takes ownership of it.
class zu_AttributeValuePair {
public:
    // name may be qualified ("cp:copyControl"); the prefix is resolved
    // through the schema's prefix table when the pair is added to an element.
    zu_AttributeValuePair(const char* name, const char* value);
    zu_AttributeValuePair(const zu_AttributeValuePair&) = delete;
    zu_AttributeValuePair& operator=(const zu_AttributeValuePair&) = delete;

    const char* GetName() const { return m_name.c_str(); }
    const char* GetValue() const { return m_value.c_str(); }
    const char* GetNamespaceUri() const { return m_nsUri.c_str(); }
    const char* GetLocalName() const { return m_localName.c_str(); }

private:
    friend class ZuXmlElement;
    friend class XmlTreeBuilder;
    friend class XmlWriter;
    zu_AttributeValuePair(std::string name, std::string value, std::string nsUri, std::string localName);

    std::string m_name;
    std::string m_value;
    std::string m_nsUri;
    std::string m_localName;
    ZuXmlElement* m_owner = nullptr;
};
