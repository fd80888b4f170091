#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZuAttributeList.h"
#include "ZuSingleElementList.h"
#include "zu_AttributeValuePair.h"

class XMLContext;

// One element of a namespace-aware tree: {namespace URI, local name,
// attributes in document order, text, children in order}. Elements are made
// and owned by their context (through its binder or UnMarshall); pointers
// stay valid until the context is deleted. Texts handed out stay valid until
// the element is next modified.
class ZuXmlElement {
public:
    // nsUri and localName are NUL-terminated texts that outlive the element
    // (the context's own copies or the schema's names); they are not copied.
    ZuXmlElement(XMLContext* context, std::string_view nsUri, std::string_view localName)
        : m_context(context), m_nsUri(nsUri), m_localName(localName)
    {
    }
    virtual ~ZuXmlElement();
    ZuXmlElement(const ZuXmlElement&) = delete;
    ZuXmlElement& operator=(const ZuXmlElement&) = delete;

    const char* GetNamespaceUri() const { return m_nsUri.data(); }
    const char* GetLocalName() const { return m_localName.data(); }
    // "" when the element has no text.
    const char* GetText() const { return m_text.data(); }
    // Copies the text; NULL clears it. 1 done, 0 without memory.
    int SetText(const char* text);

    // An attribute without namespace; NULL when absent.
    const char* GetAttribute(const char* localName) const;
    const char* GetAttributeNS(const char* nsUri, const char* localName) const;
    // Sets (or replaces, keeping its place) an attribute; a qualified name
    // resolves its prefix through the schema's prefix table. A NULL value
    // removes the attribute. 1 done; 0 for a bad name or unknown prefix.
    int SetAttribute(const char* name, const char* value);
    // Takes ownership of the pair in every case except when it already
    // belongs to an element (then 0 and nothing changes). 1 added.
    int AddAttribute(zu_AttributeValuePair* pair);
    // The attributes that are not bound fields of the element's class;
    // NULL without memory.
    ZuAttributeList* GetAttributeList();

    // A live view of all children in order; NULL without memory.
    ZuSingleElementList* GetChildList();
    ZuXmlElement* GetFirstChild(const char* nsUri, const char* localName) const;
    // Appends a child (typed elements place known children in the schema's
    // order). 0 for NULL, another context, an element that already has a
    // parent, or one that would make a cycle.
    virtual int AddChild(ZuXmlElement* child);

    ZuXmlElement* GetParent() const { return m_parent; }
    XMLContext* GetContext() const { return m_context; }

protected:
    // Rank of a child in the schema's order; children of equal rank keep the
    // order they were added in. The default keeps insertion order.
    virtual int ChildRank(const ZuXmlElement& child) const;
    // Attributes held as named fields of the class, left out of GetAttributeList.
    virtual bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const;

    bool Is(const char* nsUri, const char* localName) const;
    const char* ChildText(const char* nsUri, const char* localName) const;
    // Finds or creates the child and sets its text; NULL removes the child.
    int SetChildText(const char* nsUri, const char* localName, const char* text);
    // Replaces every child named (nsUri, one of names) by child (NULL only removes).
    int ReplaceChild(const char* nsUri, const char* const* names, size_t count, ZuXmlElement* child);
    int ReplaceChild(const char* nsUri, const char* localName, ZuXmlElement* child);
    ZuXmlElement* FindChild(const char* nsUri, const char* localName) const;
    static int AddTo(ZuSingleElementList& view, ZuXmlElement* element);
    ZuXmlElement* FirstChild() const { return m_firstChild; }
    ZuXmlElement* NextSibling() const { return m_next; }

private:
    friend class XMLContext;
    friend class XmlTreeBuilder;
    friend class XmlWriter;
    friend class ZuSingleElementList;

    void Unlink(ZuXmlElement* child);
    void Append(ZuXmlElement* child)
    {
        child->m_previous = m_lastChild;
        child->m_next = nullptr;
        (m_lastChild != nullptr ? m_lastChild->m_next : m_firstChild) = child;
        m_lastChild = child;
        child->m_parent = this;
        ++m_childCount;
    }
    void InsertBefore(ZuXmlElement* child, ZuXmlElement* before);
    void RemoveAttribute(zu_AttributeValuePair* pair, zu_AttributeValuePair* previous);
    // What few elements need (set text, the list views), made on first use
    // in the context's memory; NULL without memory.
    struct Extras;
    Extras* Extra();

    XMLContext* m_context;
    // Views of NUL-terminated texts: the parsed document's, the context's,
    // the schema's or the text set through SetText.
    std::string_view m_nsUri;
    std::string_view m_localName;
    std::string_view m_text{""};
    Extras* m_extras = nullptr;
    // Attributes in order, linked through zu_AttributeValuePair::m_next.
    zu_AttributeValuePair* m_firstAttribute = nullptr;
    zu_AttributeValuePair* m_lastAttribute = nullptr;
    // Children in order, linked through m_previous / m_next.
    ZuXmlElement* m_firstChild = nullptr;
    ZuXmlElement* m_lastChild = nullptr;
    ZuXmlElement* m_previous = nullptr;
    ZuXmlElement* m_next = nullptr;
    ZuXmlElement* m_parent = nullptr;
    ZuXmlElement* m_older = nullptr; // the context's list of its elements
    uint32_t m_childCount = 0;
    uint32_t m_attributeCount = 0;
};
