#pragma once

#include "ZuXmlElement.h"

inline constexpr const char* ZU_NS_RESOURCE_LISTS = "urn:ietf:params:xml:ns:resource-lists";
inline constexpr const char* ZU_NS_COPYCONTROL = "urn:ietf:params:xml:ns:copycontrol";

// <display-name>: its text; an xml:lang attribute reads through GetAttributeNS.
class zu_displayNameType : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
};

// <entry uri="...">: the uri is a bound field, so GetAttributeList holds the
// others (cp:copyControl first when it was added first after uri).
class zu_entryType : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    const char* getUriValue() const { return GetAttribute("uri"); }
    int setUriValue(const char* uri) { return SetAttribute("uri", uri); }
    // Replaces the display name (NULL removes it).
    int setDisplayName(zu_displayNameType* name);
    zu_displayNameType* getDisplayName() const;
    // cp:copyControl ("to", "cc", "bcc"), NULL when absent.
    const char* getCopyControlValue() const { return GetAttributeNS(ZU_NS_COPYCONTROL, "copyControl"); }

protected:
    int ChildRank(const ZuXmlElement& child) const override;
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;
};

// <list name="...">: display-name first, then entries and nested lists.
class zu_listType : public ZuXmlElement {
public:
    zu_listType(XMLContext* context, std::string_view nsUri, std::string_view localName);
    const char* getNameValue() const { return GetAttribute("name"); }
    int setNameValue(const char* name) { return SetAttribute("name", name); }
    ZuSingleElementList* getEntryList() { return m_entries.Refresh(); }
    int AddEntry(zu_entryType* entry) { return AddTo(m_entries, entry); }
    ZuSingleElementList* getListList() { return m_lists.Refresh(); }
    int AddList(zu_listType* list) { return AddTo(m_lists, list); }
    int setDisplayName(zu_displayNameType* name);
    zu_displayNameType* getDisplayName() const;

protected:
    int ChildRank(const ZuXmlElement& child) const override;
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;

private:
    ZuSingleElementList m_entries;
    ZuSingleElementList m_lists;
};

// <resource-lists>: its lists in order.
class zu_resourceLists : public ZuXmlElement {
public:
    zu_resourceLists(XMLContext* context, std::string_view nsUri, std::string_view localName);
    ZuSingleElementList* getListList() { return m_lists.Refresh(); }
    int AddList(zu_listType* list) { return AddTo(m_lists, list); }

private:
    ZuSingleElementList m_lists;
};
