#pragma once

#include <string>
#include <vector>

namespace vanrich_cli {

// The host program's own keys, kept in the [host] table of the platform's
// settings file (the platform neither reads nor refuses them).
struct HostSettings {
  std::string name = "host";
  // The services this host says it offers (see CapabilityNames()).
  std::vector<std::string> capabilities;
  // How long a command waits for its answer.
  int requestTimeoutMs = 40000;
  // How long the start may take before the program gives up.
  int startTimeoutMs = 10000;
};

// Reads the [host] table; false with a message naming the key (or the line
// of a syntax error) otherwise.
bool LoadHostSettings(const std::string& path, HostSettings& out, std::string& error);

}  // namespace vanrich_cli
