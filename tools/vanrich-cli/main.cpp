// vanrich-cli: a lean host application of libvanrich. It starts the
// service, creates the services it runs, and carries out commands from its
// arguments or, without any, from standard input. Every callback is printed
// as one line (human-readable, or one JSON object with --json), flushed at
// once so a driver can follow it. Commands never wait for their answers;
// quit (and the end of input) waits for outstanding requests, then stops.
// The library's stop ends the process with status 255, this program's
// normal end.
#include <CLI/CLI.hpp>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostFrame.h"
#include "HostSettings.h"
#include "HostTimers.h"
#include "KConfigService.h"
#include "KRCSAPI.h"
#include "KRCSServices.h"
#include "SipListenerStatus.h"
#include "zu_settings.h"
#include "zu_task.h"

#ifndef VANRICH_VERSION
#define VANRICH_VERSION "0"
#endif

using nlohmann::json;
using namespace vanrich_cli;

namespace {

constexpr const char* kExitCodes =
    "Exit status: 0 help or version; 2 a bad option, settings file or command argument; 3 the service did not "
    "start; 4 a service could not be created; 255 the normal end (the library's stop ends the process with it).\n";

// What the start tells the main thread.
struct StartState {
  std::mutex mu;
  std::condition_variable cv;
  int status = -1;
  bool configCreated = false;
  int configStatus = -1;
  KRCS_CONFIG_SERVICE_HANDLE config = nullptr;
};

StartState g_start;

template <typename Pred>
bool WaitFor(int ms, Pred pred) {
  std::unique_lock lock(g_start.mu);
  return g_start.cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

void OnStatus(unsigned int status) {
  Frame::Get().Emit({{"event", "status"}, {"status", status}}, "status " + std::to_string(status));
  std::lock_guard lock(g_start.mu);
  if (g_start.status <= 0) g_start.status = static_cast<int>(status);
  g_start.cv.notify_all();
}

void OnConfigCreated(void*, KRCS_STATUSCODE status, KRCS_CONFIG_SERVICE_HANDLE handle) {
  Frame::Get().Emit({{"event", "config_service"}, {"status", status}},
                    "configuration service created, status " + std::to_string(status));
  std::lock_guard lock(g_start.mu);
  g_start.configCreated = true;
  g_start.configStatus = static_cast<int>(status);
  g_start.config = handle;
  g_start.cv.notify_all();
}
void OnConfigNothing(void*) {}
// A provisioning document was taken (msg NULL: one without a user message).
void OnConfigSuccess(void*, KRCS_CONFIG_SUCCESS_MSG* msg) {
  json j{{"event", "config_success"}};
  if (msg) {
    j["version"] = std::string(msg->arrVersion, strnlen(msg->arrVersion, sizeof msg->arrVersion));
    j["title"] = std::string(msg->arrTitle, strnlen(msg->arrTitle, sizeof msg->arrTitle));
  }
  Frame::Get().Emit(j, "provisioning document taken");
}
void OnConfigFailure(void*, KRCS_CONFIG_FAILURE_MSG* msg) {
  json j{{"event", "config_failure"}};
  if (msg) {
    j["code"] = msg->iResponseCode;
    j["text"] = std::string(msg->arrText, strnlen(msg->arrText, sizeof msg->arrText));
  }
  Frame::Get().Emit(j, "provisioning failed");
}
KRCS_CONFIG_SERVICE_LISTENER g_configListener{&OnConfigCreated, &OnConfigNothing, &OnConfigSuccess,
                                              &OnConfigFailure, &OnConfigNothing};

// The disposition policy of [host] dispositions, through the configuration
// service. 0, or the exit status.
int ApplyDispositions(Frame& frame) {
  const HostSettings& host = frame.Settings();
  if (!host.dispositionsSet) return 0;
  if (KRCSCreateConfigService(&g_configListener, nullptr) != 0 ||
      !WaitFor(host.startTimeoutMs, [] { return g_start.configCreated; }) || g_start.configStatus != 0) {
    frame.Error("the configuration service could not be created");
    return 4;
  }
  KRCS_DISPOSITION_CONFIG d{};
  for (const std::string& v : host.dispositions) {
    if (v == "request-delivery") d.bRequestDeliveryNotification = 1;
    if (v == "request-display") d.bRequestDisplayNotification = 1;
    if (v == "send-delivery") d.bSendDeliveryNotification = 1;
    if (v == "send-display") d.bSendDisplayNotification = 1;
  }
  int rc = KConfigService_SetDispositionConfig(g_start.config, d);
  if (rc != 0) {
    frame.Error("the disposition settings were refused", "", 0, rc);
    return 4;
  }
  return 0;
}

// The one way out after the start: "stopping", then the library's stop,
// which ends the process. Taken once, by quit, the end of input or a signal.
std::mutex g_stopMu;
[[noreturn]] void Stop() {
  g_stopMu.lock();  // never released: a second stop waits for the first to end the process
  Frame::Get().Emit({{"event", "stopping"}}, "stopping");
  KRcsStopRCSService();
  // Reached only when the stop could not be carried to the task.
  Frame::Get().Error("stop did not end the process");
  std::fflush(stdout);
  std::_Exit(1);
}

// SIGINT and SIGTERM stop the service as quit does. They are blocked in
// every thread and taken here, so the stop runs on an ordinary thread.
void WatchSignals(const sigset_t& set) {
  std::thread([set] {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) Stop();
  }).detach();
}


std::string LibrarySettingsHelp() {
  std::string out = "\nSettings the library reads (defaults and meanings in the README's settings reference):\n";
  for (unsigned i = 0; const char* key = zuDplSettingKeyAt(i); ++i) out += "  " + std::string(key) + "\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Frame& frame = Frame::Get();
  CLI::App app{"vanrich-cli: a host program of the RCS library"};
  std::string settings;
  bool jsonOut = false;
  bool verbose = false;
  std::vector<std::string> commands;
  app.add_option("-s,--settings", settings,
                 "settings file (TOML); [host] holds this program's keys; default: $VANRICH_SETTINGS");
  app.add_flag("--json", jsonOut, "print one JSON object per line");
  app.add_flag("-v,--verbose", verbose, "write the library's normal log lines (log level 3) to standard error");
  app.set_version_flag("--version", std::string("vanrich-cli ") + VANRICH_VERSION);
  app.add_option("commands", commands, "commands to run, e.g. \"capabilities sip:bob@host\" quit");
  app.footer([] { return "\n" + Frame::Get().Help() + LibrarySettingsHelp() + "\n" + kExitCodes; });
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "vanrich-cli: " << e.what() << " (see --help)\n";
    return 2;
  }
  frame.SetJson(jsonOut);

  // Commands given as arguments are checked before anything starts.
  for (const std::string& c : commands) {
    HostArgs args;
    std::string error;
    if (!frame.Parse(c, args, error)) {
      frame.Error(error);
      return 2;
    }
  }

  if (settings.empty()) {
    const char* env = std::getenv("VANRICH_SETTINGS");
    if (env) settings = env;
  }
  if (settings.empty()) {
    frame.Error("no settings file: give --settings FILE or set VANRICH_SETTINGS");
    return 2;
  }
  std::string error;
  if (!LoadHostSettings(settings, frame.Settings(), error)) {
    frame.Error(error);
    return 2;
  }
  if (zuDplSetSettingsFile(settings.c_str()) != 0) {
    frame.Error("settings file refused: " + settings);
    return 2;
  }
  if (verbose) zuDplSetLogLevel(3);
  char key[128], reason[128];
  if (zuDplCheckSettings(key, sizeof key, reason, sizeof reason) != 0) {
    frame.Error(*key ? "settings: key '" + std::string(key) + "' " + reason
                     : "settings file " + settings + ": " + reason);
    return 2;
  }
  const HostSettings& host = frame.Settings();

  // Blocked before any thread starts, so every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  HostTimers timers;
  RcsStartParams params{&OnStatus, timers.Table()};
  KRcsStartRCSService(&params);
  if (!WaitFor(host.startTimeoutMs, [] { return g_start.status >= 0; })) {
    frame.Error("the service did not start within " + std::to_string(host.startTimeoutMs) + " ms");
    return 3;
  }
  if (g_start.status == 0) {
    char why[256] = "";
    if (zuSipListenerFailure(why, sizeof why))
      frame.Error(std::string("the service did not start: ") + why);
    else
      frame.Error("the service failed to start (the library's log gives the reason)");
    return 3;
  }
  WatchSignals(stopSignals);

  // The disposition policy goes first: a chat or message that comes in as
  // soon as its family is up is already answered by it.
  if (int rc = ApplyDispositions(frame)) {
    std::fflush(stdout);
    std::_Exit(rc);
  }
  // A service that cannot be created ends the program with its own status;
  // the library's stop would end it with 255 and hide the failure.
  for (const HostFamily& f : HostFamilies()) {
    if (!f.start) continue;
    if (int rc = f.start(frame)) {
      std::fflush(stdout);
      std::_Exit(rc);
    }
  }
  json ready{{"event", "ready"}, {"name", host.name}};
  for (const HostFamily& f : HostFamilies())
    if (f.ready) f.ready(frame, ready);
  frame.Emit(ready, host.name + " ready");

  if (!commands.empty()) {
    for (const std::string& c : commands)
      if (!frame.Run(c)) break;
  } else {
    std::string line;
    while (std::getline(std::cin, line))
      if (!frame.Run(line)) break;
  }
  frame.WaitOutstanding(host.requestTimeoutMs);
  Stop();
}
