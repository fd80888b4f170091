#include "WapProvDataBinder.h"

#include "XMLContext.h"
#include "XmlSchema.h"

zu_wap_provisioningdoc* WapProvDataBinder::CreateRootElement()
{
    return Create<zu_wap_provisioningdoc>("", "wap-provisioningdoc");
}

namespace {
ZuXmlElement* Make(XMLContext* c, std::string_view ns, std::string_view local)
{
    if (ns.empty()) {
        if (IsName(local, "wap-provisioningdoc"))
            return c->Make<zu_wap_provisioningdoc>(c, ns, local);
        if (IsName(local, "characteristic"))
            return c->Make<zu_characteristic>(c, ns, local);
        if (IsName(local, "parm"))
            return c->Make<zu_parm>(c, ns, local);
    }
    return c->Make<ZuXmlElement>(c, ns, local);
}
XMLDataBinder* Binder(XMLContext* c) { return c->Make<WapProvDataBinder>(c); }
} // namespace

const XmlSchema& WapProvSchema()
{
    static const XmlSchema schema{13, "", "wap-provisioningdoc", {}, Make, Binder};
    return schema;
}
