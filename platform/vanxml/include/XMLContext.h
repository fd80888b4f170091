#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class XMLMarshaller;
class XMLUnMarshaller;
class XMLDataBinder;
class ZuXmlElement;
class XmlSchema;

// One schema's working set. Used by one thread at a time; nothing is shared
// between contexts. Every element belongs to exactly one context and lives
// until the context is deleted.
class XMLContext {
public:
    XMLContext(const XMLContext&) = delete;
    XMLContext& operator=(const XMLContext&) = delete;

    // The context's own objects, the same one on each call.
    XMLMarshaller* GetMarshaller();
    XMLUnMarshaller* GetUnMarshaller();
    XMLDataBinder* GetDataBinder();
    int GetSchemaId() const;

    // Library-internal from here on.
    const XmlSchema& Schema() const { return m_schema; }
    // Takes ownership of a batch of elements (a parsed tree or one new element).
    bool Adopt(std::vector<std::unique_ptr<ZuXmlElement>>& elements);
    // Creates an element of this context typed for (nsUri, localName); NULL
    // for an invalid name or no memory.
    ZuXmlElement* NewElement(const std::string& nsUri, const std::string& localName);

private:
    friend class XMLFactory;
    explicit XMLContext(const XmlSchema& schema);
    ~XMLContext();
    bool Init();

    const XmlSchema& m_schema;
    std::vector<std::unique_ptr<ZuXmlElement>> m_elements;
    std::unique_ptr<XMLMarshaller> m_marshaller;
    std::unique_ptr<XMLUnMarshaller> m_unmarshaller;
    std::unique_ptr<XMLDataBinder> m_binder;
};
