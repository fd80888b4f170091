#include "ResourceListsDataBinder.h"

#include "XMLContext.h"
#include "XmlSchema.h"

zu_resourceLists* ResourceListsDataBinder::CreateRootElement()
{
    return Create<zu_resourceLists>(ZU_NS_RESOURCE_LISTS, "resource-lists");
}
zu_listType* ResourceListsDataBinder::CreateListType() { return Create<zu_listType>(ZU_NS_RESOURCE_LISTS, "list"); }
zu_entryType* ResourceListsDataBinder::CreateEntryType() { return Create<zu_entryType>(ZU_NS_RESOURCE_LISTS, "entry"); }
zu_displayNameType* ResourceListsDataBinder::CreateDisplayNameType()
{
    return Create<zu_displayNameType>(ZU_NS_RESOURCE_LISTS, "display-name");
}

namespace {
ZuXmlElement* Make(XMLContext* c, std::string_view ns, std::string_view local)
{
    if (IsNamespace(ns, ZU_NS_RESOURCE_LISTS)) {
        if (IsName(local, "resource-lists"))
            return c->Make<zu_resourceLists>(c, ns, local);
        if (IsName(local, "list"))
            return c->Make<zu_listType>(c, ns, local);
        if (IsName(local, "entry"))
            return c->Make<zu_entryType>(c, ns, local);
        if (IsName(local, "display-name"))
            return c->Make<zu_displayNameType>(c, ns, local);
    }
    return c->Make<ZuXmlElement>(c, ns, local);
}
XMLDataBinder* Binder(XMLContext* c) { return c->Make<ResourceListsDataBinder>(c); }
} // namespace

const XmlSchema& ResourceListsSchema()
{
    static const XmlSchema schema{1, ZU_NS_RESOURCE_LISTS, "resource-lists",
                                  {{"", ZU_NS_RESOURCE_LISTS}, {"cp", ZU_NS_COPYCONTROL}}, Make, Binder};
    return schema;
}
