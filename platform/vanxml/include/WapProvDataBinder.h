#pragma once

#include "WapProvElements.h"
#include "XMLDataBinder.h"

class WapProvDataBinder : public XMLDataBinder {
public:
    using XMLDataBinder::XMLDataBinder;
    zu_wap_provisioningdoc* CreateRootElement() override;
};
