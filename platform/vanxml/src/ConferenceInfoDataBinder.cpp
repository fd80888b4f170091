#include "ConferenceInfoDataBinder.h"

#include "XMLContext.h"
#include "XmlSchema.h"

zu_conferenceType* ConferenceInfoDataBinder::CreateRootElement()
{
    return Create<zu_conferenceType>(ZU_NS_CONFERENCE_INFO, "conference-info");
}

namespace {
ZuXmlElement* Make(XMLContext* c, std::string_view ns, std::string_view local)
{
    if (IsNamespace(ns, ZU_NS_CONFERENCE_INFO)) {
        if (IsName(local, "conference-info"))
            return c->Make<zu_conferenceType>(c, ns, local);
        if (IsName(local, "users"))
            return c->Make<zu_usersType>(c, ns, local);
        if (IsName(local, "user"))
            return c->Make<zu_userType>(c, ns, local);
        if (IsName(local, "endpoint"))
            return c->Make<zu_endpointType>(c, ns, local);
    }
    return c->Make<ZuXmlElement>(c, ns, local);
}
XMLDataBinder* Binder(XMLContext* c) { return c->Make<ConferenceInfoDataBinder>(c); }
} // namespace

const XmlSchema& ConferenceInfoSchema()
{
    static const XmlSchema schema{2, ZU_NS_CONFERENCE_INFO, "conference-info", {{"", ZU_NS_CONFERENCE_INFO}}, Make,
                                  Binder};
    return schema;
}
