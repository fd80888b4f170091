#pragma once

// The frame every family of the host program stands on: the one command
// table (help, --help and the unknown-command message are built from it),
// the events each family prints, per-family numbering of requests and
// sessions, and the one place that prints.
//
// A family lives in its own file (HostCd.cpp, HostPresence.cpp, ...) and
// registers itself with a static HostFamilyRegistrar: its name, its
// commands, its events, and the hooks run at start and in the ready event.
// Callbacks arrive on the library's task, commands on the main thread; the
// frame's operations may be called from either.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostSettings.h"

namespace vanrich_cli {

class Frame;

// The words of a command after its family and verb, split by its shape.
using HostArgs = std::vector<std::string>;

struct HostCommand {
  // The first word ("capabilities", "chat"); "" for the frame's own words.
  std::string family;
  // The second word ("send"); "" when the family word alone is the command.
  std::string verb;
  // Argument shape, words separated by blanks: "<uri>" a required word,
  // "[dir]" an optional word, "<text...>" the rest of the line (required),
  // "[text...]" the rest of the line (optional). A rest-of-line argument
  // takes the escapes \n and \\. A number argument is named "<id>".
  std::string shape;
  std::string help;
  std::function<void(Frame&, const HostArgs&)> run;
};

struct HostEvent {
  std::string name;    // "<family>_<what>", or a frame event ("status")
  std::string fields;  // "`id`, `uri`, ..." as the README lists them
  std::string help;
};

struct HostFamily {
  // The family's word, as in commands and settings ("capabilities", "chat").
  std::string name;
  std::vector<HostCommand> commands;
  std::vector<HostEvent> events;
  // Run after the service has started, in registration order: creates the
  // family's service (when the settings list it). 0, or the exit status the
  // program ends with.
  std::function<int(Frame&)> start;
  // Adds the family's fields to the ready event.
  std::function<void(Frame&, nlohmann::json&)> ready;
  // Lower runs first (the frame's own words use 0, capabilities 10).
  int order = 100;
};

// Every registered family, in order.
std::vector<HostFamily>& HostFamilies();

struct HostFamilyRegistrar {
  explicit HostFamilyRegistrar(HostFamily family);
};

// Makes text valid UTF-8: each byte that starts no valid sequence becomes
// U+FFFD.
std::string ValidUtf8(std::string_view text);

// The argument list of a rest-of-line argument with its escapes undone.
std::string Unescape(std::string_view text);

class Frame {
 public:
  static Frame& Get();

  void SetJson(bool on) { json_ = on; }
  bool Json() const { return json_; }
  HostSettings& Settings() { return settings_; }

  // Prints one event: the JSON object (with --json) or the human line.
  // Every string in either is made valid UTF-8 first. Any thread.
  void Emit(nlohmann::json event, const std::string& human);
  // The error event; family and id when the error belongs to a request.
  void Error(const std::string& text, const std::string& family = {}, int id = 0, int status = -1);

  // The next number of a family's requests or sessions: 1, 2, 3 ...
  int NextNumber(const std::string& family);
  // A request that quit waits for: numbered, and outstanding until Finish.
  int Begin(const std::string& family);
  // Ends an outstanding request; false when it was not outstanding (an
  // answer to a request already given up).
  bool Finish(const std::string& family, int id);
  // Waits up to ms for every outstanding request; the ones still open are
  // reported as errors and given up. Main thread.
  void WaitOutstanding(int ms);

  // Splits a line into its command and arguments; nullptr and a message
  // when the line is no command of the table.
  const HostCommand* Parse(const std::string& line, HostArgs& args, std::string& error) const;
  // Runs one line; false for quit.
  bool Run(const std::string& line);
  // The help text of the table: commands, events, settings, exit codes.
  std::string Help() const;
  // "capabilities <uri>, ..., quit": the list the unknown-command message gives.
  std::string CommandList() const;

 private:
  Frame() = default;
  bool json_ = false;
  HostSettings settings_;
};

}  // namespace vanrich_cli
