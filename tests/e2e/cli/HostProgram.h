// Drives vanrich-cli processes for the end-to-end tests: each runs with its
// own settings on its own loopback address and port (testnet reservations,
// reserve.h), takes commands on standard input and reports JSON events on
// standard output.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

// A folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

class HostProgram {
 public:
  // Starts the program with --settings and --json, and any further arguments.
  HostProgram(const std::string& settingsPath, const std::vector<std::string>& args,
              const std::string& logPath);
  // Kills the process group if the program still runs. When the test has
  // failed, prints the events seen and the last lines of the program's log,
  // so a failure under load can be read from the test output alone.
  ~HostProgram();
  HostProgram(const HostProgram&) = delete;
  HostProgram& operator=(const HostProgram&) = delete;

  void Send(const std::string& line);
  // Sends a signal to the program (not to its group).
  void Signal(int sig);
  void CloseInput();
  // The next event for which match is true, skipping others; an object with
  // "event":"timeout" when none comes within ms or the output ends.
  nlohmann::json WaitFor(const std::function<bool(const nlohmann::json&)>& match, int ms);
  nlohmann::json WaitForEvent(const std::string& name, int ms);
  // The exit status (or 128 + signal), waiting at most ms; -1 on time-out.
  int WaitExit(int ms);
  // Every event seen so far, in order.
  const std::vector<nlohmann::json>& Seen() const { return seen_; }

 private:
  bool ReadLine(std::string& line, int ms);

  void PrintOnFailure() const;

  std::string logPath_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<nlohmann::json> seen_;
  int exitStatus_ = -1;
};

// The path of the program under test (from the build).
std::string ProgramPath();

// A run of the program with exactly these arguments (no --settings or
// --json added) and these extra environment entries ("NAME=value"), to its
// end or at most ms: its exit status (-1 on time-out, then it is killed),
// standard output and standard error.
struct ProgramRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};
ProgramRun RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env, int ms);

}  // namespace e2e
