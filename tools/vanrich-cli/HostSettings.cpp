#include "HostSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <toml++/toml.h>

#include "HostCd.h"

namespace vanrich_cli {
namespace {

using Reader = std::function<bool(const toml::node&, HostSettings&, std::string&)>;

struct KeyRule {
  HostKey key;
  Reader read;
};

// A list of names, each one of choices (any name when choices is empty).
Reader List(std::vector<std::string> HostSettings::*field, std::vector<std::string> choices, std::string noun,
            bool HostSettings::*setField = nullptr) {
  return [field, choices, noun, setField](const toml::node& v, HostSettings& out, std::string& error) {
    const toml::array* list = v.as_array();
    std::vector<std::string> names;
    bool ok = list != nullptr;
    if (ok)
      for (auto&& item : *list) {
        if (!item.is_string()) {
          ok = false;
          break;
        }
        names.push_back(*item.value<std::string>());
      }
    if (!ok) {
      error = "must be an array of names";
      return false;
    }
    for (const std::string& n : names) {
      if (!choices.empty() && std::find(choices.begin(), choices.end(), n) == choices.end()) {
        error = "names an unknown " + noun + " '" + n + "'";
        return false;
      }
    }
    out.*field = names;
    if (setField) out.*setField = true;
    return true;
  };
}

Reader Choice(std::string HostSettings::*field, std::vector<std::string> choices) {
  return [field, choices](const toml::node& v, HostSettings& out, std::string& error) {
    auto s = v.value<std::string>();
    if (!v.is_string() || std::find(choices.begin(), choices.end(), *s) == choices.end()) {
      std::string all;
      for (const auto& c : choices) all += (all.empty() ? "" : ", ") + c;
      error = "must be one of " + all;
      return false;
    }
    out.*field = *s;
    return true;
  };
}

Reader Millis(int HostSettings::*field) {
  return [field](const toml::node& v, HostSettings& out, std::string& error) {
    auto n = v.value<int64_t>();
    if (!v.is_integer() || !n || *n < 1 || *n > 600000) {
      error = "must be an integer from 1 to 600000";
      return false;
    }
    out.*field = static_cast<int>(*n);
    return true;
  };
}

const std::vector<KeyRule>& Rules() {
  static const std::vector<KeyRule> rules = {
      {{"name", "\"host\"", "a label printed in the ready event"},
       [](const toml::node& v, HostSettings& out, std::string& error) {
         if (!v.is_string()) {
           error = "must be a string";
           return false;
         }
         out.name = *v.value<std::string>();
         return true;
       }},
      {{"capabilities", "[]", "the services this host offers; a family's service is created when its name is listed"},
       List(&HostSettings::capabilities, CapabilityNames(), "service")},
      {{"auto_accept", "[]", "families whose incoming invitations are accepted at once: chat, ft, is, sm, presence"},
       List(&HostSettings::autoAccept, {"chat", "ft", "is", "sm", "presence"}, "family")},
      {{"dispositions", "none",
        "notifications to ask for and to send: request-delivery, request-display, send-delivery, send-display; "
        "applied through the configuration service, created when the key is given"},
       List(&HostSettings::dispositions, {"request-delivery", "request-display", "send-delivery", "send-display"},
            "value", &HostSettings::dispositionsSet)},
      {{"auto_display", "false", "send the display notification for every received text"},
       [](const toml::node& v, HostSettings& out, std::string& error) {
         if (!v.is_boolean()) {
           error = "must be true or false";
           return false;
         }
         out.autoDisplay = *v.value<bool>();
         return true;
       }},
      {{"chat_tag", "\"cpm\"", "the chat variant: cpm or sip-im"}, Choice(&HostSettings::chatTag, {"cpm", "sip-im"})},
      {{"ft_tag", "\"cpm\"", "the file-transfer variant: cpm or rcse"}, Choice(&HostSettings::ftTag, {"cpm", "rcse"})},
      {{"sm_tag", "\"cpm\"", "the standalone-messaging variant: cpm, sip-im or short-code"},
       Choice(&HostSettings::smTag, {"cpm", "sip-im", "short-code"})},
      {{"request_timeout_ms", "40000", "how long quit (and the end of input) waits for outstanding requests"},
       Millis(&HostSettings::requestTimeoutMs)},
      {{"start_timeout_ms", "10000", "how long the start and each service creation may take"},
       Millis(&HostSettings::startTimeoutMs)},
  };
  return rules;
}

// What is wrong with the file before its text is read, or "".
std::string FileProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? "settings file " + path + " does not exist"
                           : "settings file " + path + " cannot be read (" + std::strerror(errno) + ")";
  if (S_ISDIR(st.st_mode)) return "settings file " + path + " is a directory";
  if (!S_ISREG(st.st_mode)) return "settings file " + path + " is not a regular file";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "settings file " + path + " cannot be read (" + std::strerror(errno) + ")";
  ::close(fd);
  if (st.st_size == 0) return "settings file " + path + " is empty";
  return {};
}

}  // namespace

const std::vector<HostKey>& HostKeys() {
  static const std::vector<HostKey> keys = [] {
    std::vector<HostKey> k;
    for (const KeyRule& r : Rules()) k.push_back(r.key);
    return k;
  }();
  return keys;
}

bool LoadHostSettings(const std::string& path, HostSettings& out, std::string& error) {
  error = FileProblem(path);
  if (!error.empty()) return false;
  toml::table root;
  try {
    root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    error = "settings file " + path + " is not valid TOML (line " + std::to_string(e.source().begin.line) + ")";
    return false;
  }
  if (root.empty()) {
    error = "settings file " + path + " holds no settings";
    return false;
  }
  if (root.contains("host") && !root["host"].is_table()) {
    error = "settings: host must be a table";
    return false;
  }
  const toml::table* host = root["host"].as_table();
  if (!host) return true;
  for (auto&& [k, v] : *host) {
    std::string key(k.str());
    auto rule = std::find_if(Rules().begin(), Rules().end(), [&](const KeyRule& r) { return r.key.name == key; });
    if (rule == Rules().end()) {
      error = "settings: key 'host." + key + "' is unknown";
      return false;
    }
    std::string why;
    if (!rule->read(v, out, why)) {
      error = "settings: host." + key + " " + why;
      return false;
    }
  }
  return true;
}

}  // namespace vanrich_cli
