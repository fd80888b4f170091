#include "zu_AttributeValuePair.h"

#include <cstring>

zu_AttributeValuePair::zu_AttributeValuePair(const char* name, const char* value)
{
    const size_t n = name ? std::strlen(name) : 0;
    const size_t v = value ? std::strlen(value) : 0;
    m_own.reset(new char[n + v + 2]);
    char* p = m_own.get();
    if (n > 0)
        std::memcpy(p, name, n);
    p[n] = '\0';
    if (v > 0)
        std::memcpy(p + n + 1, value, v);
    p[n + 1 + v] = '\0';
    m_name = std::string_view(p, n);
    m_value = std::string_view(p + n + 1, v);
}

zu_AttributeValuePair::zu_AttributeValuePair(std::string_view name, std::string_view value, std::string_view nsUri,
                                             std::string_view localName)
    : m_name(name), m_value(value), m_nsUri(nsUri), m_localName(localName), m_inContext(true)
{
}

zu_AttributeValuePair::~zu_AttributeValuePair() = default;

void zu_AttributeValuePair::Dispose(zu_AttributeValuePair* pair)
{
    if (pair == nullptr)
        return;
    if (pair->m_inContext)
        pair->~zu_AttributeValuePair();
    else
        delete pair;
}
