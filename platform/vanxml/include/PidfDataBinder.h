#pragma once

#include "PidfElements.h"
#include "XMLDataBinder.h"

class PidfDataBinder : public XMLDataBinder {
public:
    using XMLDataBinder::XMLDataBinder;
    zu_presence* CreateRootElement() override;
    zu_tuple* CreateTuple();
    PresenceNameSpace::zu_status* CreateStatus();
    zu_contact* CreateContact();
    zu_ns_oma_pres_service_description* CreateServiceDescription();
    zu_ns_caps_servcaps* CreateServcaps();
    zu_ns_caps_duplextypes* CreateDuplex();
    // mode: "full", "half", "receive-only" or "send-only"; NULL otherwise.
    zu_ns_caps_duplextype* CreateDuplexType(const char* mode);
};
