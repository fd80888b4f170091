#include "ConferenceInfoElements.h"

#include "ElementOrder.h"

namespace {
const char* StateOrFull(const ZuXmlElement& e)
{
    const char* s = e.GetAttribute("state");
    return s ? s : "full";
}
} // namespace

const char* zu_endpointType::getStateValue() const { return StateOrFull(*this); }
bool zu_endpointType::IsBoundAttribute(const zu_AttributeValuePair& a) const { return IsAttr(a, {"entity", "state"}); }

zu_userType::zu_userType(XMLContext* context, std::string_view nsUri, std::string_view localName)
    : ZuXmlElement(context, nsUri, localName),
      m_endpoints(context, this, ZuSingleElementList::Filter::Name, ZU_NS_CONFERENCE_INFO, "endpoint")
{
}
const char* zu_userType::getStateValue() const { return StateOrFull(*this); }
bool zu_userType::IsBoundAttribute(const zu_AttributeValuePair& a) const { return IsAttr(a, {"entity", "state"}); }

zu_usersType::zu_usersType(XMLContext* context, std::string_view nsUri, std::string_view localName)
    : ZuXmlElement(context, nsUri, localName),
      m_users(context, this, ZuSingleElementList::Filter::Name, ZU_NS_CONFERENCE_INFO, "user")
{
}
const char* zu_usersType::getStateValue() const { return StateOrFull(*this); }
bool zu_usersType::IsBoundAttribute(const zu_AttributeValuePair& a) const { return IsAttr(a, {"state"}); }

const char* zu_conferenceType::getStateValue() const { return StateOrFull(*this); }
zu_usersType* zu_conferenceType::getUsers() const
{
    return dynamic_cast<zu_usersType*>(FindChild(ZU_NS_CONFERENCE_INFO, "users"));
}
bool zu_conferenceType::IsBoundAttribute(const zu_AttributeValuePair& a) const
{
    return IsAttr(a, {"entity", "state", "version"});
}
