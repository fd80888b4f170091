#pragma once

#include "RlmiElements.h"
#include "XMLDataBinder.h"

class RlmiDataBinder : public XMLDataBinder {
public:
    using XMLDataBinder::XMLDataBinder;
    zu_list* CreateRootElement() override;
};
