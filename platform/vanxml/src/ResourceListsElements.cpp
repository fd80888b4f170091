#include "ResourceListsElements.h"

#include "ElementOrder.h"

int zu_entryType::setDisplayName(zu_displayNameType* name)
{
    return ReplaceChild(ZU_NS_RESOURCE_LISTS, "display-name", name);
}

zu_displayNameType* zu_entryType::getDisplayName() const
{
    return dynamic_cast<zu_displayNameType*>(FindChild(ZU_NS_RESOURCE_LISTS, "display-name"));
}

int zu_entryType::ChildRank(const ZuXmlElement& child) const
{
    return RankAmong(child, ZU_NS_RESOURCE_LISTS, {"display-name"});
}

bool zu_entryType::IsBoundAttribute(const zu_AttributeValuePair& a) const { return IsAttr(a, {"uri"}); }

zu_listType::zu_listType(XMLContext* context, std::string_view nsUri, std::string_view localName)
    : ZuXmlElement(context, nsUri, localName),
      m_entries(context, this, ZuSingleElementList::Filter::Name, ZU_NS_RESOURCE_LISTS, "entry"),
      m_lists(context, this, ZuSingleElementList::Filter::Name, ZU_NS_RESOURCE_LISTS, "list")
{
}

int zu_listType::setDisplayName(zu_displayNameType* name)
{
    return ReplaceChild(ZU_NS_RESOURCE_LISTS, "display-name", name);
}

zu_displayNameType* zu_listType::getDisplayName() const
{
    return dynamic_cast<zu_displayNameType*>(FindChild(ZU_NS_RESOURCE_LISTS, "display-name"));
}

int zu_listType::ChildRank(const ZuXmlElement& child) const
{
    return RankAmong(child, ZU_NS_RESOURCE_LISTS, {"display-name"});
}

bool zu_listType::IsBoundAttribute(const zu_AttributeValuePair& a) const { return IsAttr(a, {"name"}); }

zu_resourceLists::zu_resourceLists(XMLContext* context, std::string_view nsUri, std::string_view localName)
    : ZuXmlElement(context, nsUri, localName),
      m_lists(context, this, ZuSingleElementList::Filter::Name, ZU_NS_RESOURCE_LISTS, "list")
{
}
