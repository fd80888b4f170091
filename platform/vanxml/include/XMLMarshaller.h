#pragma once

#include <cstddef>
#include <string>

class XMLContext;
class ZuXmlElement;

// Writes an element tree as one canonical text: the XML declaration, no
// indentation, the namespaces used declared on the root.
class XMLMarshaller {
public:
    explicit XMLMarshaller(XMLContext* context) : m_context(context) {}
    XMLMarshaller(const XMLMarshaller&) = delete;
    XMLMarshaller& operator=(const XMLMarshaller&) = delete;

    // The text, owned by the context until the next successful Marshall or
    // its deletion; NULL for a NULL root, an element of another context, a
    // text above 1 MiB, a name or text that is not valid XML 1.0 / UTF-8.
    const char* Marshall(ZuXmlElement* root);
    // Length of the last text returned (0 before the first one).
    size_t GetLength() const { return m_text.size(); }
    const char* GetLastError() const { return m_error; }

private:
    XMLContext* m_context;
    std::string m_text;
    const char* m_error = "";
};
