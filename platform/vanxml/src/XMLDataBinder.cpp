#include "XMLDataBinder.h"

#include <string>

#include "XMLContext.h"
#include "XmlSchema.h"

ZuXmlElement* XMLDataBinder::CreateRootElement()
{
    const XmlSchema& s = m_context->Schema();
    return CreateElement(s.rootNs, s.rootLocalName);
}

ZuXmlElement* XMLDataBinder::CreateElement(const char* nsUri, const char* localName)
{
    if (localName == nullptr)
        return nullptr;
    try {
        return m_context->NewElement(nsUri ? nsUri : "", localName);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
