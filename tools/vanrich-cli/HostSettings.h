#pragma once

#include <string>
#include <vector>

namespace vanrich_cli {

// The host program's own keys, kept in the [host] table of the platform's
// settings file (the platform neither reads nor refuses them).
struct HostSettings {
  std::string name = "host";
  // The services this host says it offers (see CapabilityNames()); a
  // family's service is created when its name is listed.
  std::vector<std::string> capabilities;
  // Families whose incoming invitations are accepted at once.
  std::vector<std::string> autoAccept;
  // Which delivery and display notifications to ask for and to send; set
  // (with dispositionsSet) only when the key is given.
  std::vector<std::string> dispositions;
  bool dispositionsSet = false;
  // Send the display notification for every received text.
  bool autoDisplay = false;
  std::string chatTag = "cpm";
  std::string ftTag = "cpm";
  std::string smTag = "cpm";
  // How long quit waits for outstanding requests.
  int requestTimeoutMs = 40000;
  // How long the start may take before the program gives up.
  int startTimeoutMs = 10000;
};

// One key of the [host] table, as --help and the README list it.
struct HostKey {
  std::string name;
  std::string fallback;
  std::string meaning;
};
const std::vector<HostKey>& HostKeys();

// Reads the [host] table; false with a message naming the key (or what is
// wrong with the file) otherwise.
bool LoadHostSettings(const std::string& path, HostSettings& out, std::string& error);

}  // namespace vanrich_cli
