#include "ZuSingleElementList.h"

#include <cstring>
#include <new>

#include "ZuXmlElement.h"

ZuSingleElementList::ZuSingleElementList(XMLContext* context, ZuXmlElement* owner, Filter filter,
                                         const char* nsUri, const char* localName)
    : m_context(context), m_owner(owner), m_filter(filter), m_nsUri(nsUri), m_localName(localName)
{
}

ZuXmlElement* ZuSingleElementList::GetKeyAtIndex(unsigned short i) const
{
    return i < m_items.size() ? m_items[i] : nullptr;
}

bool ZuSingleElementList::Selects(const ZuXmlElement& element) const
{
    switch (m_filter) {
    case Filter::All: return true;
    case Filter::Name: return element.m_nsUri == m_nsUri && element.m_localName == m_localName;
    case Filter::ForeignNamespace: return element.m_nsUri != m_nsUri;
    }
    return false;
}

int ZuSingleElementList::Add(ZuXmlElement* element)
{
    if (element == nullptr || element->GetContext() != m_context)
        return 0;
    if (m_owner != nullptr) {
        if (!Selects(*element) || m_owner->AddChild(element) == 0)
            return 0;
        Refresh();
        return 1;
    }
    if (m_items.size() >= 0xFFFF)
        return 0;
    try {
        m_items.push_back(element);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

ZuSingleElementList* ZuSingleElementList::Refresh()
{
    if (m_owner == nullptr)
        return this;
    m_items.clear();
    // The owner's children never exceed the u16 count, so the reserve holds
    // every item and push_back cannot throw below.
    m_items.reserve(m_owner->m_childCount);
    for (ZuXmlElement* child = m_owner->m_firstChild; child != nullptr; child = child->m_next)
        if (Selects(*child))
            m_items.push_back(child);
    return this;
}
