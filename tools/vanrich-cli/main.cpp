// vanrich-cli: a lean host application of libvanrich. It starts the
// service, creates the services it runs, and carries out commands from its
// arguments or, without any, from standard input. Every callback is printed
// as one line (human-readable, or one JSON object with --json), flushed at
// once so a driver can follow it. The library's stop ends the process with
// status 255, which is this program's normal end.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostCapabilities.h"
#include "HostSettings.h"
#include "HostTimers.h"
#include "KCDService.h"
#include "KRCSAPI.h"
#include "KRCSServices.h"
#include "zu_task.h"

using nlohmann::json;
using namespace vanrich_cli;

namespace {

// One place prints: callbacks arrive on the library's task, commands on the
// main thread.
class Output {
 public:
  void SetJson(bool on) { json_ = on; }
  void Emit(const json& event, const std::string& human) {
    std::lock_guard lock(mu_);
    std::string line = (json_ ? event.dump() : human) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
  bool json_ = false;
};

Output g_out;

// What the callbacks tell the main thread.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  int status = -1;
  bool cdCreated = false;
  bool cdAvailable = false;
  int cdStatus = -1;
  KRCS_CD_SERVICE_HANDLE cd = nullptr;
  std::map<uintptr_t, bool> answered;  // request id -> answer seen
};

State g_state;

template <typename Pred>
bool WaitFor(int ms, Pred pred) {
  std::unique_lock lock(g_state.mu);
  return g_state.cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

void OnStatus(unsigned int status) {
  g_out.Emit({{"event", "status"}, {"status", status}}, "status " + std::to_string(status));
  std::lock_guard lock(g_state.mu);
  g_state.status = static_cast<int>(status);
  g_state.cv.notify_all();
}

void OnCdCreated(void*, KRCS_STATUSCODE status, KRCS_CD_SERVICE_HANDLE handle) {
  g_out.Emit({{"event", "cd_service"}, {"status", status}},
             "capability discovery created, status " + std::to_string(status));
  std::lock_guard lock(g_state.mu);
  g_state.cdCreated = true;
  g_state.cdStatus = static_cast<int>(status);
  g_state.cd = handle;
  g_state.cv.notify_all();
}

void OnCdAvailable(void*, KRCS_STATUSCODE status) {
  g_out.Emit({{"event", "cd_available"}, {"status", status}},
             "capability discovery available, status " + std::to_string(status));
  std::lock_guard lock(g_state.mu);
  g_state.cdAvailable = true;
  g_state.cv.notify_all();
}

void OnCdUnavailable(void*, KRCS_STATUSCODE status) {
  g_out.Emit({{"event", "cd_unavailable"}, {"status", status}},
             "capability discovery unavailable, status " + std::to_string(status));
  std::lock_guard lock(g_state.mu);
  g_state.cdAvailable = false;
}

void OnCdUpdate(void*, KRCS_STATUSCODE status, char* remoteUri, KRCS_CD_UPDATE_INFO* info,
                void* request) {
  json j{{"event", "capabilities"}, {"uri", remoteUri ? remoteUri : ""}, {"status", status}};
  std::string human = "capabilities " + std::string(remoteUri ? remoteUri : "?");
  unsigned code = info ? info->uSipResponseCode : 0;
  j["code"] = code;
  human += " code " + std::to_string(code);
  if (info && info->pCdInfo) {
    std::vector<std::string> names = NamesOf(info->pCdInfo->stCapabilities);
    j["registered"] = info->pCdInfo->Registered != 0;
    j["services"] = names;
    human += info->pCdInfo->Registered ? " registered" : " not registered";
    for (const auto& n : names) human += " " + n;
  }
  g_out.Emit(j, human);
  std::lock_guard lock(g_state.mu);
  g_state.answered[reinterpret_cast<uintptr_t>(request)] = true;
  g_state.cv.notify_all();
}

KRCS_CD_SERVICE_LISTENER g_cdListener{&OnCdCreated, &OnCdAvailable, &OnCdUnavailable, &OnCdUpdate};

void Error(const std::string& text) {
  g_out.Emit({{"event", "error"}, {"text", text}}, "error: " + text);
}

// Whether a line is a command this program knows.
bool Known(const std::string& line) {
  std::istringstream in(line);
  std::string verb, arg, extra;
  in >> verb >> arg >> extra;
  return (verb == "quit" && arg.empty()) || (verb == "capabilities" && !arg.empty() && extra.empty());
}

// Carries out one command; false for "quit".
bool Run(const std::string& line, const HostSettings& host) {
  std::istringstream in(line);
  std::string verb, arg, extra;
  in >> verb >> arg >> extra;
  if (verb.empty()) return true;
  if (verb == "quit" && arg.empty()) return false;
  if (verb == "capabilities" && !arg.empty() && extra.empty()) {
    static uintptr_t nextRequest = 1;
    uintptr_t id = nextRequest++;
    int rc = KCDService_RequestCdInfo(g_state.cd, arg.data(), reinterpret_cast<void*>(id));
    if (rc != 0) {
      Error("capabilities " + arg + ": request refused, status " + std::to_string(rc));
      return true;
    }
    if (!WaitFor(host.requestTimeoutMs, [id] { return g_state.answered.count(id) > 0; }))
      Error("capabilities " + arg + ": no answer within " + std::to_string(host.requestTimeoutMs) + " ms");
    return true;
  }
  Error("unknown command: " + line + " (commands: capabilities <uri>, quit)");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vanrich-cli: a host program of the RCS library"};
  std::string settings;
  bool jsonOut = false;
  std::vector<std::string> commands;
  app.add_option("-s,--settings", settings, "settings file (TOML); [host] holds this program's keys")
      ->required();
  app.add_flag("--json", jsonOut, "print one JSON object per line");
  app.add_option("commands", commands, "commands to run, e.g. \"capabilities sip:bob@host\" quit");
  CLI11_PARSE(app, argc, argv);
  g_out.SetJson(jsonOut);

  // Commands given as arguments are checked before anything starts.
  for (const std::string& c : commands) {
    if (!Known(c)) {
      Error("unknown command: " + c + " (commands: capabilities <uri>, quit)");
      return 2;
    }
  }

  HostSettings host;
  std::string error;
  if (!LoadHostSettings(settings, host, error)) {
    Error(error);
    return 2;
  }
  if (zuDplSetSettingsFile(settings.c_str()) != 0) {
    Error("settings file refused: " + settings);
    return 2;
  }

  HostTimers timers;
  RcsStartParams params{&OnStatus, timers.Table()};
  KRcsStartRCSService(&params);
  if (!WaitFor(host.startTimeoutMs, [] { return g_state.status >= 0; })) {
    Error("the service did not start (the library's log names the setting it refused)");
    return 3;
  }
  if (g_state.status == 0) {
    Error("the service failed to start");
    return 3;
  }
  if (KRCSCreateCDService(&g_cdListener, nullptr) != 0 ||
      !WaitFor(host.startTimeoutMs, [] { return g_state.cdCreated; }) || g_state.cdStatus != 0) {
    Error("capability discovery could not be created");
    KRcsStopRCSService();
    return 4;
  }
  // Queries made before the registration is in place would only be refused.
  if (!WaitFor(host.startTimeoutMs, [] { return g_state.cdAvailable; }))
    Error("capability discovery is not available yet; queries may be refused");
  KRCSCDINFO mine{};
  std::string unknown;
  FillCapabilities(host.capabilities, mine, unknown);
  int rc = KCDService_SetMyCdInfo(g_state.cd, &mine);
  g_out.Emit({{"event", "ready"}, {"name", host.name}, {"capabilities", host.capabilities}, {"status", rc}},
             host.name + " ready");

  if (!commands.empty()) {
    for (const std::string& c : commands)
      if (!Run(c, host)) break;
  } else {
    std::string line;
    while (std::getline(std::cin, line))
      if (!Run(line, host)) break;
  }
  g_out.Emit({{"event", "stopping"}}, "stopping");
  KRcsStopRCSService();
  // Reached only when the stop could not be carried to the task.
  Error("stop did not end the process");
  return 1;
}
