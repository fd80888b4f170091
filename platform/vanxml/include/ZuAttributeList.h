#pragma once

#include <vector>

class zu_AttributeValuePair;

// A read-only, ordered view of an element's attributes.
class ZuAttributeList {
public:
    ZuAttributeList() = default;
    ZuAttributeList(const ZuAttributeList&) = delete;
    ZuAttributeList& operator=(const ZuAttributeList&) = delete;

    unsigned short GetCount() const { return static_cast<unsigned short>(m_items.size()); }
    // The attribute at i, NULL beyond the count.
    zu_AttributeValuePair* GetKeyAtIndex(unsigned short i) const
    {
        return i < m_items.size() ? m_items[i] : nullptr;
    }

private:
    friend class ZuXmlElement;
    std::vector<zu_AttributeValuePair*> m_items;
};
