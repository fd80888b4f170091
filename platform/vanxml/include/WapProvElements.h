#pragma once

#include "ZuXmlElement.h"

// WAP provisioning documents carry no namespace.

// <parm name="..." value="..."/>
class zu_parm : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    const char* getParmName() const { return GetAttribute("name"); }
    const char* getParmValue() const { return GetAttribute("value"); }

protected:
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;
};

// <characteristic type="...">: its parms and nested characteristics, each
// list in document order.
class zu_characteristic : public ZuXmlElement {
public:
    zu_characteristic(XMLContext* context, std::string_view nsUri, std::string_view localName);
    const char* getType() const { return GetAttribute("type"); }
    ZuSingleElementList* getParamList() { return m_parms.Refresh(); }
    ZuSingleElementList* getCharacteristicList() { return m_characteristics.Refresh(); }

protected:
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;

private:
    ZuSingleElementList m_parms;
    ZuSingleElementList m_characteristics;
};

// <wap-provisioningdoc>: the top-level characteristics.
class zu_wap_provisioningdoc : public ZuXmlElement {
public:
    zu_wap_provisioningdoc(XMLContext* context, std::string_view nsUri, std::string_view localName);
    const char* getVersionValue() const { return GetAttribute("version"); }
    ZuSingleElementList* getCharacteristicList() { return m_characteristics.Refresh(); }

protected:
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;

private:
    ZuSingleElementList m_characteristics;
};
