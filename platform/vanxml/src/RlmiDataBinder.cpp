#include "RlmiDataBinder.h"

#include "XMLContext.h"
#include "XmlSchema.h"

zu_list* RlmiDataBinder::CreateRootElement() { return Create<zu_list>(ZU_NS_RLMI, "list"); }

namespace {
ZuXmlElement* Make(XMLContext* c, std::string_view ns, std::string_view local)
{
    if (IsNamespace(ns, ZU_NS_RLMI)) {
        if (IsName(local, "list"))
            return c->Make<zu_list>(c, ns, local);
        if (IsName(local, "resource"))
            return c->Make<zu_resource>(c, ns, local);
        if (IsName(local, "instance"))
            return c->Make<zu_instance>(c, ns, local);
    }
    return c->Make<ZuXmlElement>(c, ns, local);
}
XMLDataBinder* Binder(XMLContext* c) { return c->Make<RlmiDataBinder>(c); }
} // namespace

const XmlSchema& RlmiSchema()
{
    static const XmlSchema schema{17, ZU_NS_RLMI, "list", {{"", ZU_NS_RLMI}}, Make, Binder};
    return schema;
}
