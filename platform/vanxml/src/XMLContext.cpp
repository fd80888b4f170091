#include "XMLContext.h"

#include <new>

#include "XMLDataBinder.h"
#include "XMLMarshaller.h"
#include "XMLUnMarshaller.h"
#include "XmlSchema.h"
#include "XmlText.h"
#include "ZuXmlElement.h"

XMLContext::XMLContext(const XmlSchema& schema) : m_schema(schema) {}

// Elements are destroyed before the objects that made them; they only hold
// plain pointers to each other, so the order among them does not matter.
XMLContext::~XMLContext() = default;

bool XMLContext::Init()
{
    try {
        m_marshaller = std::make_unique<XMLMarshaller>(this);
        m_unmarshaller = std::make_unique<XMLUnMarshaller>(this);
        m_binder = m_schema.createBinder(this);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return m_binder != nullptr;
}

XMLMarshaller* XMLContext::GetMarshaller() { return m_marshaller.get(); }
XMLUnMarshaller* XMLContext::GetUnMarshaller() { return m_unmarshaller.get(); }
XMLDataBinder* XMLContext::GetDataBinder() { return m_binder.get(); }
int XMLContext::GetSchemaId() const { return m_schema.id; }

bool XMLContext::Adopt(std::vector<std::unique_ptr<ZuXmlElement>>& elements)
{
    try {
        m_elements.reserve(m_elements.size() + elements.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (auto& e : elements)
        m_elements.push_back(std::move(e));
    elements.clear();
    return true;
}

ZuXmlElement* XMLContext::NewElement(const std::string& nsUri, const std::string& localName)
{
    if (!XmlText::IsNCName(localName) || XmlText::CheckChars(localName) != nullptr ||
        XmlText::CheckChars(nsUri) != nullptr)
        return nullptr;
    try {
        std::vector<std::unique_ptr<ZuXmlElement>> one;
        one.push_back(m_schema.createElement(this, nsUri, localName));
        ZuXmlElement* e = one.back().get();
        return Adopt(one) ? e : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
