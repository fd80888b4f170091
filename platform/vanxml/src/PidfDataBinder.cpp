#include "PidfDataBinder.h"

#include <cstring>

#include "XMLContext.h"
#include "XmlSchema.h"

namespace {
bool IsDuplexMode(std::string_view m)
{
    return m == "full" || m == "half" || m == "receive-only" || m == "send-only";
}
} // namespace

zu_presence* PidfDataBinder::CreateRootElement() { return Create<zu_presence>(ZU_NS_PIDF, "presence"); }
zu_tuple* PidfDataBinder::CreateTuple() { return Create<zu_tuple>(ZU_NS_PIDF, "tuple"); }
PresenceNameSpace::zu_status* PidfDataBinder::CreateStatus()
{
    return Create<PresenceNameSpace::zu_status>(ZU_NS_PIDF, "status");
}
zu_contact* PidfDataBinder::CreateContact() { return Create<zu_contact>(ZU_NS_PIDF, "contact"); }
zu_ns_oma_pres_service_description* PidfDataBinder::CreateServiceDescription()
{
    return Create<zu_ns_oma_pres_service_description>(ZU_NS_OMA_PRES, "service-description");
}
zu_ns_caps_servcaps* PidfDataBinder::CreateServcaps() { return Create<zu_ns_caps_servcaps>(ZU_NS_CAPS, "servcaps"); }
zu_ns_caps_duplextypes* PidfDataBinder::CreateDuplex() { return Create<zu_ns_caps_duplextypes>(ZU_NS_CAPS, "duplex"); }
zu_ns_caps_duplextype* PidfDataBinder::CreateDuplexType(const char* mode)
{
    if (mode == nullptr || !IsDuplexMode(mode))
        return nullptr;
    return Create<zu_ns_caps_duplextype>(ZU_NS_CAPS, mode);
}

namespace {
ZuXmlElement* Make(XMLContext* c, std::string_view ns, std::string_view local)
{
    if (IsNamespace(ns, ZU_NS_PIDF)) {
        if (IsName(local, "presence"))
            return c->Make<zu_presence>(c, ns, local);
        if (IsName(local, "tuple"))
            return c->Make<zu_tuple>(c, ns, local);
        if (IsName(local, "status"))
            return c->Make<PresenceNameSpace::zu_status>(c, ns, local);
        if (IsName(local, "contact"))
            return c->Make<zu_contact>(c, ns, local);
    } else if (IsNamespace(ns, ZU_NS_OMA_PRES)) {
        if (IsName(local, "service-description"))
            return c->Make<zu_ns_oma_pres_service_description>(c, ns, local);
    } else if (IsNamespace(ns, ZU_NS_CAPS)) {
        if (IsName(local, "servcaps"))
            return c->Make<zu_ns_caps_servcaps>(c, ns, local);
        if (IsName(local, "duplex"))
            return c->Make<zu_ns_caps_duplextypes>(c, ns, local);
        if (IsDuplexMode(local))
            return c->Make<zu_ns_caps_duplextype>(c, ns, local);
    }
    return c->Make<ZuXmlElement>(c, ns, local);
}
XMLDataBinder* Binder(XMLContext* c) { return c->Make<PidfDataBinder>(c); }
} // namespace

const XmlSchema& PidfSchema()
{
    static const XmlSchema schema{15, ZU_NS_PIDF, "presence",
                                  {{"", ZU_NS_PIDF}, {"op", ZU_NS_OMA_PRES}, {"caps", ZU_NS_CAPS}}, Make, Binder};
    return schema;
}
