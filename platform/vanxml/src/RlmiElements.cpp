#include "RlmiElements.h"

#include "ElementOrder.h"

unsigned zu_instance::getStateValue() const
{
    const char* s = GetAttribute("state");
    if (s == nullptr)
        return kUnknown;
    if (std::strcmp(s, "active") == 0)
        return kActive;
    if (std::strcmp(s, "pending") == 0)
        return kPending;
    if (std::strcmp(s, "terminated") == 0)
        return kTerminated;
    return kUnknown;
}
bool zu_instance::IsBoundAttribute(const zu_AttributeValuePair& a) const
{
    return IsAttr(a, {"id", "state", "reason", "cid"});
}

zu_resource::zu_resource(XMLContext* context, std::string_view nsUri, std::string_view localName)
    : ZuXmlElement(context, nsUri, localName),
      m_names(context, this, ZuSingleElementList::Filter::Name, ZU_NS_RLMI, "name"),
      m_instances(context, this, ZuSingleElementList::Filter::Name, ZU_NS_RLMI, "instance")
{
}
bool zu_resource::IsBoundAttribute(const zu_AttributeValuePair& a) const { return IsAttr(a, {"uri"}); }

zu_list::zu_list(XMLContext* context, std::string_view nsUri, std::string_view localName)
    : ZuXmlElement(context, nsUri, localName),
      m_names(context, this, ZuSingleElementList::Filter::Name, ZU_NS_RLMI, "name"),
      m_resources(context, this, ZuSingleElementList::Filter::Name, ZU_NS_RLMI, "resource")
{
}
unsigned zu_list::getVersionValue() const { return ParseUnsigned(GetAttribute("version")); }
unsigned zu_list::getFullStateValue() const
{
    const char* s = GetAttribute("fullState");
    return s != nullptr && (std::strcmp(s, "true") == 0 || std::strcmp(s, "1") == 0) ? 1 : 0;
}
bool zu_list::IsBoundAttribute(const zu_AttributeValuePair& a) const
{
    return IsAttr(a, {"uri", "version", "fullState", "cid"});
}
