#pragma once

#include "ResourceListsElements.h"
#include "XMLDataBinder.h"

class ResourceListsDataBinder : public XMLDataBinder {
public:
    using XMLDataBinder::XMLDataBinder;
    zu_resourceLists* CreateRootElement() override;
    zu_listType* CreateListType();
    zu_entryType* CreateEntryType();
    zu_displayNameType* CreateDisplayNameType();
};
