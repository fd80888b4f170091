#pragma once

#include "ConferenceInfoElements.h"
#include "XMLDataBinder.h"

class ConferenceInfoDataBinder : public XMLDataBinder {
public:
    using XMLDataBinder::XMLDataBinder;
    zu_conferenceType* CreateRootElement() override;
};
