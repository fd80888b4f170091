#include "WapProvDataBinder.h"

#include "XMLContext.h"
#include "XmlSchema.h"

zu_wap_provisioningdoc* WapProvDataBinder::CreateRootElement()
{
    return Create<zu_wap_provisioningdoc>("", "wap-provisioningdoc");
}

namespace {
std::unique_ptr<ZuXmlElement> Make(XMLContext* c, const std::string& ns, const std::string& local)
{
    if (ns.empty()) {
        if (local == "wap-provisioningdoc")
            return std::make_unique<zu_wap_provisioningdoc>(c, ns, local);
        if (local == "characteristic")
            return std::make_unique<zu_characteristic>(c, ns, local);
        if (local == "parm")
            return std::make_unique<zu_parm>(c, ns, local);
    }
    return std::make_unique<ZuXmlElement>(c, ns, local);
}
std::unique_ptr<XMLDataBinder> Binder(XMLContext* c) { return std::make_unique<WapProvDataBinder>(c); }
} // namespace

const XmlSchema& WapProvSchema()
{
    static const XmlSchema schema{13, "", "wap-provisioningdoc", {}, Make, Binder};
    return schema;
}
