#pragma once

#include "IsComposingElements.h"
#include "XMLDataBinder.h"

class IsComposingDataBinder : public XMLDataBinder {
public:
    using XMLDataBinder::XMLDataBinder;
    zu_isComposing* CreateRootElement() override;
};
