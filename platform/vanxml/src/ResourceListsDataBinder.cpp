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
std::unique_ptr<ZuXmlElement> Make(XMLContext* c, const std::string& ns, const std::string& local)
{
    if (ns == ZU_NS_RESOURCE_LISTS) {
        if (local == "resource-lists")
            return std::make_unique<zu_resourceLists>(c, ns, local);
        if (local == "list")
            return std::make_unique<zu_listType>(c, ns, local);
        if (local == "entry")
            return std::make_unique<zu_entryType>(c, ns, local);
        if (local == "display-name")
            return std::make_unique<zu_displayNameType>(c, ns, local);
    }
    return std::make_unique<ZuXmlElement>(c, ns, local);
}
std::unique_ptr<XMLDataBinder> Binder(XMLContext* c) { return std::make_unique<ResourceListsDataBinder>(c); }
} // namespace

const XmlSchema& ResourceListsSchema()
{
    static const XmlSchema schema{1, ZU_NS_RESOURCE_LISTS, "resource-lists",
                                  {{"", ZU_NS_RESOURCE_LISTS}, {"cp", ZU_NS_COPYCONTROL}}, Make, Binder};
    return schema;
}
