#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ZuAttributeList.h"
#include "ZuSingleElementList.h"
#include "zu_AttributeValuePair.h"

class XMLContext;

// One element of a namespace-aware tree: {namespace URI, local name,
// attributes in document order, text, children in order}. Elements are owned
// by their context; pointers stay valid until the context is deleted. Texts
// handed out stay valid until the element is next modified.
class ZuXmlElement {
public:
    ZuXmlElement(XMLContext* context, std::string nsUri, std::string localName);
    virtual ~ZuXmlElement();
    ZuXmlElement(const ZuXmlElement&) = delete;
    ZuXmlElement& operator=(const ZuXmlElement&) = delete;

    // Elements come and go by the dozen with each document: freed ones are
    // kept per thread, by size, for the next document's.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    const char* GetNamespaceUri() const { return m_nsUri.c_str(); }
    const char* GetLocalName() const { return m_localName.c_str(); }
    // "" when the element has no text.
    const char* GetText() const { return m_text.c_str(); }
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
    // The attributes that are not bound fields of the element's class.
    ZuAttributeList* GetAttributeList();

    // A live view of all children in order.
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
    const std::vector<ZuXmlElement*>& Children() const { return m_children; }

private:
    friend class XmlTreeBuilder;
    friend class XmlWriter;
    friend class ZuSingleElementList;

    void Unlink(ZuXmlElement* child);

    XMLContext* m_context;
    std::string m_nsUri;
    std::string m_localName;
    std::string m_text;
    std::vector<std::unique_ptr<zu_AttributeValuePair>> m_attributes;
    std::vector<ZuXmlElement*> m_children;
    ZuXmlElement* m_parent = nullptr;
    ZuSingleElementList m_childView;
    ZuAttributeList m_attributeView;
};
