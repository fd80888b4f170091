// vanrich-cli: a lean host application of libvanrich. It starts the
// service, prints every callback as one JSON line (flushed, so a driver can
// follow it), and stops. The library's stop ends the process with status
// 255, which is this program's normal end.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#if __has_include(<CLI/CLI.hpp>)
#include <CLI/CLI.hpp>
#endif
#include <nlohmann/json.hpp>

#include "HostTimers.h"
#include "KRCSAPI.h"
#include "zu_task.h"

namespace {

std::atomic<int> g_lastStatus{-1};

void Emit(const nlohmann::json& j) {
  std::string line = j.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void OnStatus(unsigned int status) {
  g_lastStatus = static_cast<int>(status);
  Emit({{"event", "status"}, {"status", status}});
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vanrich-cli: a host program of the RCS library"};
  std::string settings;
  double runFor = 2.0;
  app.add_option("-s,--settings", settings, "settings file (TOML)");
  app.add_option("-t,--run-for", runFor, "seconds to run before stopping")->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);

  if (!settings.empty() && zuDplSetSettingsFile(settings.c_str()) != 0) {
    Emit({{"event", "error"}, {"text", "settings file refused"}});
    return 2;
  }
  HostTimers timers;
  RcsStartParams params{&OnStatus, timers.Table()};
  KRcsStartRCSService(&params);
  Emit({{"event", "started"}});

  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(runFor);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Emit({{"event", "stopping"}, {"status", KRcsIsRCSServiceStarted()}});
  KRcsStopRCSService();
  // Reached only when the stop could not be carried to the task.
  Emit({{"event", "error"}, {"text", "stop did not end the process"}});
  return 1;
}
