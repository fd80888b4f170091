#include "WapProvElements.h"

#include "ElementOrder.h"

bool zu_parm::IsBoundAttribute(const zu_AttributeValuePair& a) const { return IsAttr(a, {"name", "value"}); }

zu_characteristic::zu_characteristic(XMLContext* context, std::string_view nsUri, std::string_view localName)
    : ZuXmlElement(context, nsUri, localName),
      m_parms(context, this, ZuSingleElementList::Filter::Name, "", "parm"),
      m_characteristics(context, this, ZuSingleElementList::Filter::Name, "", "characteristic")
{
}
bool zu_characteristic::IsBoundAttribute(const zu_AttributeValuePair& a) const { return IsAttr(a, {"type"}); }

zu_wap_provisioningdoc::zu_wap_provisioningdoc(XMLContext* context, std::string_view nsUri, std::string_view localName)
    : ZuXmlElement(context, nsUri, localName),
      m_characteristics(context, this, ZuSingleElementList::Filter::Name, "", "characteristic")
{
}
bool zu_wap_provisioningdoc::IsBoundAttribute(const zu_AttributeValuePair& a) const
{
    return IsAttr(a, {"version"});
}
