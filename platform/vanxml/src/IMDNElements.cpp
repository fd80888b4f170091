#include "IMDNElements.h"

#include "ElementOrder.h"

namespace {
const char* const kNotifications[] = {"delivery-notification", "display-notification", "processing-notification"};
}

const char* zu_imdnStatus::getFirstChildName() const
{
    return FirstChild() == nullptr ? nullptr : FirstChild()->GetLocalName();
}

int zu_imdnNotification::setStatus(zu_imdnStatus* status) { return ReplaceChild(ZU_NS_IMDN, "status", status); }

zu_imdnStatus* zu_imdnNotification::getStatus() const
{
    return dynamic_cast<zu_imdnStatus*>(FindChild(ZU_NS_IMDN, "status"));
}

int zu_imdn::setNotification(zu_imdnNotification* notification)
{
    return ReplaceChild(ZU_NS_IMDN, kNotifications, 3, notification);
}

zu_imdnNotification* zu_imdn::getDeliveryNotification() const
{
    return dynamic_cast<zu_imdnNotification*>(FindChild(ZU_NS_IMDN, kNotifications[0]));
}
zu_imdnNotification* zu_imdn::getDisplayNotification() const
{
    return dynamic_cast<zu_imdnNotification*>(FindChild(ZU_NS_IMDN, kNotifications[1]));
}
zu_imdnNotification* zu_imdn::getProcessingNotification() const
{
    return dynamic_cast<zu_imdnNotification*>(FindChild(ZU_NS_IMDN, kNotifications[2]));
}

int zu_imdn::ChildRank(const ZuXmlElement& child) const
{
    const int r = RankAmong(child, ZU_NS_IMDN,
                            {"message-id", "datetime", "recipient-uri", "original-recipient-uri", "subject",
                             kNotifications[0], kNotifications[1], kNotifications[2]});
    // The three notifications share one place; anything else comes last.
    return r <= 5 ? r : (r <= 7 ? 5 : 6);
}
