#pragma once

#include "IMDNElements.h"
#include "XMLDataBinder.h"

class IMDNDataBinder : public XMLDataBinder {
public:
    using XMLDataBinder::XMLDataBinder;
    zu_imdn* CreateRootElement() override;
    zu_imdnNotification* CreateDeliverNotification();
    zu_imdnNotification* CreateDisplayNotification();
    zu_imdnNotification* CreateProcessingNotification();
    zu_imdnStatus* CreateStatus();
    ZuXmlElement* CreateDeliveredElement();
    ZuXmlElement* CreateDisplayedElement();
};
