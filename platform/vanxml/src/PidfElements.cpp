#include "PidfElements.h"

#include "ElementOrder.h"

int PresenceNameSpace::zu_status::ChildRank(const ZuXmlElement& child) const
{
    return RankAmong(child, ZU_NS_PIDF, {"basic"});
}

int zu_ns_oma_pres_service_description::ChildRank(const ZuXmlElement& child) const
{
    return RankAmong(child, ZU_NS_OMA_PRES, {"service-id", "version", "description"});
}

zu_ns_caps_duplextypes::zu_ns_caps_duplextypes(XMLContext* context, std::string_view nsUri, std::string_view localName)
    : ZuXmlElement(context, nsUri, localName), m_none(context)
{
}

ZuSingleElementList* zu_ns_caps_duplextypes::Modes(const char* group)
{
    if (ZuXmlElement* g = FindChild(ZU_NS_CAPS, group))
        return g->GetChildList();
    return &m_none;
}

ZuSingleElementList* zu_ns_caps_duplextypes::getSupportedList() { return Modes("supported"); }
ZuSingleElementList* zu_ns_caps_duplextypes::getNotSupportedList() { return Modes("notsupported"); }

int zu_ns_caps_duplextypes::AddMode(const char* group, zu_ns_caps_duplextype* mode)
{
    if (mode == nullptr || mode->GetContext() != GetContext() || mode->GetParent() != nullptr)
        return 0;
    ZuXmlElement* g = FindChild(ZU_NS_CAPS, group);
    if (g == nullptr) {
        if (SetChildText(ZU_NS_CAPS, group, "") == 0)
            return 0;
        g = FindChild(ZU_NS_CAPS, group);
    }
    return g ? g->AddChild(mode) : 0;
}

int zu_ns_caps_duplextypes::ChildRank(const ZuXmlElement& child) const
{
    return RankAmong(child, ZU_NS_CAPS, {"supported", "notsupported"});
}

zu_ns_caps_duplextypes* zu_ns_caps_servcaps::getDuplex() const
{
    return dynamic_cast<zu_ns_caps_duplextypes*>(FindChild(ZU_NS_CAPS, "duplex"));
}

int zu_ns_caps_servcaps::ChildRank(const ZuXmlElement& child) const
{
    return RankAmong(child, ZU_NS_CAPS, {"audio", "duplex", "video"});
}

zu_tuple::zu_tuple(XMLContext* context, std::string_view nsUri, std::string_view localName)
    : ZuXmlElement(context, nsUri, localName),
      m_extensions(context, this, ZuSingleElementList::Filter::ForeignNamespace, ZU_NS_PIDF)
{
}

PresenceNameSpace::zu_status* zu_tuple::getStatus() const
{
    return dynamic_cast<PresenceNameSpace::zu_status*>(FindChild(ZU_NS_PIDF, "status"));
}

zu_contact* zu_tuple::getContact() const { return dynamic_cast<zu_contact*>(FindChild(ZU_NS_PIDF, "contact")); }

int zu_tuple::ChildRank(const ZuXmlElement& child) const
{
    if (std::strcmp(child.GetNamespaceUri(), ZU_NS_PIDF) != 0)
        return 1; // extensions sit between status and contact
    const int r = RankAmong(child, ZU_NS_PIDF, {"status", "", "contact", "note", "timestamp"});
    return r;
}

bool zu_tuple::IsBoundAttribute(const zu_AttributeValuePair& a) const { return IsAttr(a, {"id"}); }

zu_presence::zu_presence(XMLContext* context, std::string_view nsUri, std::string_view localName)
    : ZuXmlElement(context, nsUri, localName),
      m_tuples(context, this, ZuSingleElementList::Filter::Name, ZU_NS_PIDF, "tuple")
{
}

int zu_presence::ChildRank(const ZuXmlElement& child) const
{
    return RankAmong(child, ZU_NS_PIDF, {"tuple", "note"});
}

bool zu_presence::IsBoundAttribute(const zu_AttributeValuePair& a) const { return IsAttr(a, {"entity"}); }
