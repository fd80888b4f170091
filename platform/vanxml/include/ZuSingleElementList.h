#pragma once

#include <vector>

class XMLContext;
class ZuXmlElement;

// An ordered list of elements. Lists handed out by elements are live views
// of one element's children: Add appends the element to that parent as well.
class ZuSingleElementList {
public:
    enum class Filter { All, Name, ForeignNamespace };

    // nsUri and localName are static texts (the schema's names), not copied.
    ZuSingleElementList(XMLContext* context, ZuXmlElement* owner = nullptr, Filter filter = Filter::All,
                        const char* nsUri = "", const char* localName = "");
    ZuSingleElementList(const ZuSingleElementList&) = delete;
    ZuSingleElementList& operator=(const ZuSingleElementList&) = delete;

    unsigned short GetCount() const { return static_cast<unsigned short>(m_items.size()); }
    // The element at i, NULL beyond the count.
    ZuXmlElement* GetKeyAtIndex(unsigned short i) const;
    // 1 added; 0 for NULL, an element of another context, or (for a view)
    // an element the view does not select or its parent refuses.
    int Add(ZuXmlElement* element);

    // Library-internal: re-reads the owner's children.
    ZuSingleElementList* Refresh();
    bool Selects(const ZuXmlElement& element) const;

private:
    XMLContext* m_context;
    ZuXmlElement* m_owner;
    Filter m_filter;
    const char* m_nsUri;
    const char* m_localName;
    std::vector<ZuXmlElement*> m_items;
};
