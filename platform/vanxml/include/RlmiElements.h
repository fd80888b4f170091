#pragma once

#include "ZuXmlElement.h"

inline constexpr const char* ZU_NS_RLMI = "urn:ietf:params:xml:ns:rlmi";

// <instance id state reason cid>.
class zu_instance : public ZuXmlElement {
public:
    enum State : unsigned { kActive = 0, kPending = 1, kTerminated = 2, kUnknown = 3 };
    using ZuXmlElement::ZuXmlElement;
    const char* getIdValue() const { return GetAttribute("id"); }
    // kActive, kPending or kTerminated; kUnknown when absent or another value.
    unsigned getStateValue() const;
    const char* getReasonValue() const { return GetAttribute("reason"); }
    const char* getCidValue() const { return GetAttribute("cid"); }

protected:
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;
};

// <resource uri>: its <name> elements and instances in document order.
class zu_resource : public ZuXmlElement {
public:
    zu_resource(XMLContext* context, std::string_view nsUri, std::string_view localName);
    const char* getUriValue() const { return GetAttribute("uri"); }
    ZuSingleElementList* getNameList() { return m_names.Refresh(); }
    ZuSingleElementList* getInstanceList() { return m_instances.Refresh(); }

protected:
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;

private:
    ZuSingleElementList m_names;
    ZuSingleElementList m_instances;
};

// <list uri version fullState cid>.
class zu_list : public ZuXmlElement {
public:
    zu_list(XMLContext* context, std::string_view nsUri, std::string_view localName);
    const char* getUriValue() const { return GetAttribute("uri"); }
    // 0 when absent or not an unsigned number.
    unsigned getVersionValue() const;
    // 1 for "true" or "1", else 0.
    unsigned getFullStateValue() const;
    const char* getCidValue() const { return GetAttribute("cid"); }
    ZuSingleElementList* getNameList() { return m_names.Refresh(); }
    ZuSingleElementList* getResourceList() { return m_resources.Refresh(); }

protected:
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;

private:
    ZuSingleElementList m_names;
    ZuSingleElementList m_resources;
};
