#include "ConferenceInfoDataBinder.h"

#include "XMLContext.h"
#include "XmlSchema.h"

zu_conferenceType* ConferenceInfoDataBinder::CreateRootElement()
{
    return Create<zu_conferenceType>(ZU_NS_CONFERENCE_INFO, "conference-info");
}

namespace {
std::unique_ptr<ZuXmlElement> Make(XMLContext* c, const std::string& ns, const std::string& local)
{
    if (ns == ZU_NS_CONFERENCE_INFO) {
        if (local == "conference-info")
            return std::make_unique<zu_conferenceType>(c, ns, local);
        if (local == "users")
            return std::make_unique<zu_usersType>(c, ns, local);
        if (local == "user")
            return std::make_unique<zu_userType>(c, ns, local);
        if (local == "endpoint")
            return std::make_unique<zu_endpointType>(c, ns, local);
    }
    return std::make_unique<ZuXmlElement>(c, ns, local);
}
std::unique_ptr<XMLDataBinder> Binder(XMLContext* c) { return std::make_unique<ConferenceInfoDataBinder>(c); }
} // namespace

const XmlSchema& ConferenceInfoSchema()
{
    static const XmlSchema schema{2, ZU_NS_CONFERENCE_INFO, "conference-info", {{"", ZU_NS_CONFERENCE_INFO}}, Make,
                                  Binder};
    return schema;
}
