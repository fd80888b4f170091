#pragma once

#include "ZuXmlElement.h"

inline constexpr const char* ZU_NS_IMDN = "urn:ietf:params:xml:ns:imdn";

// <status>: holds one element naming the outcome.
class zu_imdnStatus : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    // Local name of the first child element ("delivered", "displayed",
    // "failed", "forbidden", "error", "processed", "stored"), NULL when none.
    const char* getFirstChildName() const;
};

// <delivery-notification>, <display-notification> or <processing-notification>.
class zu_imdnNotification : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    int setStatus(zu_imdnStatus* status);
    zu_imdnStatus* getStatus() const;
};

// <imdn>: children written in the order message-id, datetime, recipient-uri,
// original-recipient-uri, subject, notification.
class zu_imdn : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    const char* getMessageIdValue() const { return ChildText(ZU_NS_IMDN, "message-id"); }
    int setMessageIdValue(const char* v) { return SetChildText(ZU_NS_IMDN, "message-id", v); }
    const char* getDatetimeValue() const { return ChildText(ZU_NS_IMDN, "datetime"); }
    int setDatetimeValue(const char* v) { return SetChildText(ZU_NS_IMDN, "datetime", v); }
    const char* getRecipientUriValue() const { return ChildText(ZU_NS_IMDN, "recipient-uri"); }
    int setRecipientUriValue(const char* v) { return SetChildText(ZU_NS_IMDN, "recipient-uri", v); }
    const char* getOriginalRecipientUriValue() const { return ChildText(ZU_NS_IMDN, "original-recipient-uri"); }
    int setOriginalRecipientUriValue(const char* v) { return SetChildText(ZU_NS_IMDN, "original-recipient-uri", v); }
    const char* getSubjectValue() const { return ChildText(ZU_NS_IMDN, "subject"); }
    int setSubjectValue(const char* v) { return SetChildText(ZU_NS_IMDN, "subject", v); }
    // A document carries one notification: this replaces any present.
    int setNotification(zu_imdnNotification* notification);
    zu_imdnNotification* getDeliveryNotification() const;
    zu_imdnNotification* getDisplayNotification() const;
    zu_imdnNotification* getProcessingNotification() const;

protected:
    int ChildRank(const ZuXmlElement& child) const override;
};
