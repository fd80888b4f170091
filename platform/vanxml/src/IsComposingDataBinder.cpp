#include "IsComposingDataBinder.h"

#include "XMLContext.h"
#include "XmlSchema.h"

zu_isComposing* IsComposingDataBinder::CreateRootElement()
{
    return Create<zu_isComposing>(ZU_NS_ISCOMPOSING, "isComposing");
}

namespace {
ZuXmlElement* Make(XMLContext* c, std::string_view ns, std::string_view local)
{
    if (IsNamespace(ns, ZU_NS_ISCOMPOSING) && IsName(local, "isComposing"))
        return c->Make<zu_isComposing>(c, ns, local);
    return c->Make<ZuXmlElement>(c, ns, local);
}
XMLDataBinder* Binder(XMLContext* c) { return c->Make<IsComposingDataBinder>(c); }
} // namespace

const XmlSchema& IsComposingSchema()
{
    static const XmlSchema schema{0, ZU_NS_ISCOMPOSING, "isComposing", {{"", ZU_NS_ISCOMPOSING}}, Make, Binder};
    return schema;
}
