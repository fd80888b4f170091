#pragma once

// The capabilities family of the host program: the host's names for the
// services of a capability record (as the [host] table and the output use
// them), the capability-discovery service and its query command.
#include <string>
#include <vector>

#include "KRCSCDTypes.h"

namespace vanrich_cli {

// The names in record order; each maps to one flag of KRCSCAPABILITIES.
const std::vector<std::string>& CapabilityNames();
// Sets the flags named in names; false (and the unknown name) on a name that
// is not a service.
bool FillCapabilities(const std::vector<std::string>& names, KRCSCDINFO& record,
                      std::string& unknown);
// The names whose flags are set.
std::vector<std::string> NamesOf(const KRCSCAPABILITIES& caps);
// The names among these that the library sends only during a call.
std::vector<std::string> InCallOnly(const std::vector<std::string>& names);

}  // namespace vanrich_cli
