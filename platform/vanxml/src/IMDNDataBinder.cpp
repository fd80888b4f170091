#include "IMDNDataBinder.h"

#include "XMLContext.h"
#include "XmlSchema.h"

zu_imdn* IMDNDataBinder::CreateRootElement() { return Create<zu_imdn>(ZU_NS_IMDN, "imdn"); }
zu_imdnNotification* IMDNDataBinder::CreateDeliverNotification()
{
    return Create<zu_imdnNotification>(ZU_NS_IMDN, "delivery-notification");
}
zu_imdnNotification* IMDNDataBinder::CreateDisplayNotification()
{
    return Create<zu_imdnNotification>(ZU_NS_IMDN, "display-notification");
}
zu_imdnNotification* IMDNDataBinder::CreateProcessingNotification()
{
    return Create<zu_imdnNotification>(ZU_NS_IMDN, "processing-notification");
}
zu_imdnStatus* IMDNDataBinder::CreateStatus() { return Create<zu_imdnStatus>(ZU_NS_IMDN, "status"); }
ZuXmlElement* IMDNDataBinder::CreateDeliveredElement() { return CreateElement(ZU_NS_IMDN, "delivered"); }
ZuXmlElement* IMDNDataBinder::CreateDisplayedElement() { return CreateElement(ZU_NS_IMDN, "displayed"); }

namespace {
ZuXmlElement* Make(XMLContext* c, std::string_view ns, std::string_view local)
{
    if (IsNamespace(ns, ZU_NS_IMDN)) {
        if (IsName(local, "imdn"))
            return c->Make<zu_imdn>(c, ns, local);
        if (IsName(local, "delivery-notification") || IsName(local, "display-notification") ||
            IsName(local, "processing-notification"))
            return c->Make<zu_imdnNotification>(c, ns, local);
        if (IsName(local, "status"))
            return c->Make<zu_imdnStatus>(c, ns, local);
    }
    return c->Make<ZuXmlElement>(c, ns, local);
}
XMLDataBinder* Binder(XMLContext* c) { return c->Make<IMDNDataBinder>(c); }
} // namespace

const XmlSchema& ImdnSchema()
{
    static const XmlSchema schema{3, ZU_NS_IMDN, "imdn", {{"", ZU_NS_IMDN}}, Make, Binder};
    return schema;
}
