#include "HostSettings.h"

#include <toml++/toml.h>

#include "HostCapabilities.h"

namespace vanrich_cli {

bool LoadHostSettings(const std::string& path, HostSettings& out, std::string& error) {
  toml::table root;
  try {
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    error = "settings file " + path + " is not valid TOML (line " +
            std::to_string(e.source().begin.line) + ")";
    return false;
  }
  const toml::table* host = root["host"].as_table();
  if (!host) return true;
  for (auto&& [k, v] : *host) {
    std::string key(k.str());
    if (key == "name") {
      if (!v.is_string()) {
        error = "settings: host.name must be a string";
        return false;
      }
      out.name = *v.value<std::string>();
    } else if (key == "capabilities") {
      const toml::array* list = v.as_array();
      if (!list) {
        error = "settings: host.capabilities must be an array of service names";
        return false;
      }
      out.capabilities.clear();
      for (auto&& item : *list) {
        if (!item.is_string()) {
          error = "settings: host.capabilities must be an array of service names";
          return false;
        }
        out.capabilities.push_back(*item.value<std::string>());
      }
      KRCSCDINFO probe{};
      std::string unknown;
      if (!FillCapabilities(out.capabilities, probe, unknown)) {
        error = "settings: host.capabilities names an unknown service '" + unknown + "'";
        return false;
      }
    } else if (key == "request_timeout_ms" || key == "start_timeout_ms") {
      auto n = v.value<int64_t>();
      if (!v.is_integer() || !n || *n < 1 || *n > 600000) {
        error = "settings: host." + key + " must be an integer from 1 to 600000";
        return false;
      }
      (key == "request_timeout_ms" ? out.requestTimeoutMs : out.startTimeoutMs) = static_cast<int>(*n);
    } else {
      error = "settings: key 'host." + key + "' is unknown";
      return false;
    }
  }
  return true;
}

}  // namespace vanrich_cli
