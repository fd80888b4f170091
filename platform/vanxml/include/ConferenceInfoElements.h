#pragma once

#include "ZuXmlElement.h"

inline constexpr const char* ZU_NS_CONFERENCE_INFO = "urn:ietf:params:xml:ns:conference-info";

// The state attribute of these elements defaults to "full" when absent.
// <endpoint>: getStatusValue is the text of its <status> child, one of the
// endpoint status values ("pending", "dialing-out", "dialing-in", "alerting",
// "on-hold", "connected", "muted-via-focus", "disconnecting", "disconnected").
class zu_endpointType : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    const char* getEntityValue() const { return GetAttribute("entity"); }
    const char* getStateValue() const;
    const char* getDisplayTextValue() const { return ChildText(ZU_NS_CONFERENCE_INFO, "display-text"); }
    const char* getStatusValue() const { return ChildText(ZU_NS_CONFERENCE_INFO, "status"); }

protected:
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;
};

class zu_userType : public ZuXmlElement {
public:
    zu_userType(XMLContext* context, std::string_view nsUri, std::string_view localName);
    const char* getEntityValue() const { return GetAttribute("entity"); }
    const char* getStateValue() const;
    const char* getDisplayTextValue() const { return ChildText(ZU_NS_CONFERENCE_INFO, "display-text"); }
    ZuSingleElementList* getEndpointList() { return m_endpoints.Refresh(); }

protected:
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;

private:
    ZuSingleElementList m_endpoints;
};

class zu_usersType : public ZuXmlElement {
public:
    zu_usersType(XMLContext* context, std::string_view nsUri, std::string_view localName);
    const char* getStateValue() const;
    ZuSingleElementList* getUserList() { return m_users.Refresh(); }

protected:
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;

private:
    ZuSingleElementList m_users;
};

// <conference-info>: getStateValue is "full", "partial" or "deleted" as
// written (the default "full" when absent).
class zu_conferenceType : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    const char* getEntityValue() const { return GetAttribute("entity"); }
    const char* getStateValue() const;
    const char* getVersionValue() const { return GetAttribute("version"); }
    zu_usersType* getUsers() const;

protected:
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;
};
