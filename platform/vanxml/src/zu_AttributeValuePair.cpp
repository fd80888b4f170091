#include "zu_AttributeValuePair.h"

#include <utility>

zu_AttributeValuePair::zu_AttributeValuePair(const char* name, const char* value)
    : m_name(name ? name : ""), m_value(value ? value : "")
{
}

zu_AttributeValuePair::zu_AttributeValuePair(std::string name, std::string value, std::string nsUri,
                                             std::string localName)
    : m_name(std::move(name)), m_value(std::move(value)), m_nsUri(std::move(nsUri)),
      m_localName(std::move(localName))
{
}
