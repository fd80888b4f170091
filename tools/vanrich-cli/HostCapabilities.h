#pragma once

// The host's names for the services of a capability record, as the
// settings' [host] table and the output use them.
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

}  // namespace vanrich_cli
