#include "RlmiDataBinder.h"

#include "XMLContext.h"
#include "XmlSchema.h"

zu_list* RlmiDataBinder::CreateRootElement() { return Create<zu_list>(ZU_NS_RLMI, "list"); }

namespace {
std::unique_ptr<ZuXmlElement> Make(XMLContext* c, const std::string& ns, const std::string& local)
{
    if (ns == ZU_NS_RLMI) {
        if (local == "list")
            return std::make_unique<zu_list>(c, ns, local);
        if (local == "resource")
            return std::make_unique<zu_resource>(c, ns, local);
        if (local == "instance")
            return std::make_unique<zu_instance>(c, ns, local);
    }
    return std::make_unique<ZuXmlElement>(c, ns, local);
}
std::unique_ptr<XMLDataBinder> Binder(XMLContext* c) { return std::make_unique<RlmiDataBinder>(c); }
} // namespace

const XmlSchema& RlmiSchema()
{
    static const XmlSchema schema{17, ZU_NS_RLMI, "list", {{"", ZU_NS_RLMI}}, Make, Binder};
    return schema;
}
