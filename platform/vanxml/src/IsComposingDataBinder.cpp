#include "IsComposingDataBinder.h"

#include "XMLContext.h"
#include "XmlSchema.h"

zu_isComposing* IsComposingDataBinder::CreateRootElement()
{
    return Create<zu_isComposing>(ZU_NS_ISCOMPOSING, "isComposing");
}

namespace {
std::unique_ptr<ZuXmlElement> Make(XMLContext* c, const std::string& ns, const std::string& local)
{
    if (ns == ZU_NS_ISCOMPOSING && local == "isComposing")
        return std::make_unique<zu_isComposing>(c, ns, local);
    return std::make_unique<ZuXmlElement>(c, ns, local);
}
std::unique_ptr<XMLDataBinder> Binder(XMLContext* c) { return std::make_unique<IsComposingDataBinder>(c); }
} // namespace

const XmlSchema& IsComposingSchema()
{
    static const XmlSchema schema{0, ZU_NS_ISCOMPOSING, "isComposing", {{"", ZU_NS_ISCOMPOSING}}, Make, Binder};
    return schema;
}
