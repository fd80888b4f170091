/*
 * Starts the command-line program under test and talks to it through pipes. A HostProgram keeps
 * one process going: commands are written to its input, while WaitFor pulls output through
 * ReadLine, parses each line as JSON and appends it to seen_, which the failure report prints
 * later. buffer_ carries bytes read past the current line from one call to the next. exitStatus_
 * stays -1 until WaitExit has reaped the process, and the other methods take that as still
 * running. RunProgram is the one-shot counterpart: it collects both output streams until they end
 * or the time is up.
 */
#include "HostProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef VANRICH_E2E_GTEST
#include <gtest/gtest.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <deque>
#include <fstream>
#include <iostream>
#include <stdexcept>

extern char** environ;

namespace e2e {

TempDir::TempDir() {
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char tmpl[] = "/tmp/vanrich-e2e-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all reports file errors here instead of throwing, which would end
  // the test process from a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string p = path_ + "/" + name;
  // The temporary stream is destroyed at the end of this statement, so the content is flushed and
  // closed before the mode is changed and the path returned.
  std::ofstream(p) << content;
  ::chmod(p.c_str(), 0600);
  return p;
}

std::string ProgramPath() {
  const char* p = std::getenv("VANRICH_CLI");
  // The environment variable wins over the path built in, so another binary can be tested without
  // a rebuild.
  return p ? p : VANRICH_CLI_PATH;
}

HostProgram::HostProgram(const std::string& settingsPath, const std::vector<std::string>& args,
                         const std::string& logPath)
    : logPath_(logPath) {
  int inPipe[2], outPipe[2];
  // Close-on-exec keeps the raw pipe ends out of the child; the dup2 copies on 0 and 1 lose the
  // flag and stay open. Without it the child would hold the write end of its own input and never
  // see it end after CloseInput.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a failing test can stop it and all it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid the group id, which is why the destructor can kill the group
  // with -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  std::string program = ProgramPath();
  std::vector<std::string> argvText{program, "--settings", settingsPath, "--json"};
  // VANRICH_E2E_VERBOSE set: the library's normal log lines go to the log
  // too, for reading a failure that only shows under load.
  if (std::getenv("VANRICH_E2E_VERBOSE")) argvText.push_back("--verbose");
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of argvText, which must not be changed or destroyed before the
  // spawn.
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  // The parent keeps the write end of the input and the read end of the output. The child's ends
  // are closed above, otherwise reading out_ would never report the end of output.
  in_ = inPipe[1];
  out_ = outPipe[0];
  if (rc != 0) throw std::runtime_error("cannot start " + program);
}

HostProgram::~HostProgram() {
  if (in_ >= 0) ::close(in_);
  // Skipped once WaitExit has reaped the process, as the pid may then belong to another one.
  if (exitStatus_ < 0 && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
#ifdef VANRICH_E2E_GTEST
  // Comes after the kill and the reaping, so the program itself adds nothing more to the log being
  // read.
  if (::testing::Test::HasFailure()) PrintOnFailure();
#endif
}

void HostProgram::PrintOnFailure() const {
  constexpr size_t kEvents = 40, kLogLines = 80;
  std::cerr << "---- host " << logPath_ << " (pid " << pid_ << ", exit " << exitStatus_ << "): last events\n";
  // With 55 events printing starts at 15 and shows 15 to 54. The comparison keeps the unsigned
  // subtraction from wrapping when there are fewer than 40.
  size_t from = seen_.size() > kEvents ? seen_.size() - kEvents : 0;
  for (size_t i = from; i < seen_.size(); ++i) std::cerr << "  " << seen_[i].dump() << "\n";
  // Output read from the pipe but not yet taken as a line, such as a last line cut off before its
  // newline.
  if (!buffer_.empty()) std::cerr << "  (unread) " << buffer_ << "\n";
  std::ifstream in(logPath_);
  std::deque<std::string> tail;
  for (std::string line; std::getline(in, line);) {
    tail.push_back(line);
    if (tail.size() > kLogLines) tail.pop_front();
  }
  std::cerr << "---- last " << tail.size() << " log lines\n";
  for (const auto& line : tail) std::cerr << "  " << line << "\n";
  std::cerr << "----\n";
}

void HostProgram::Send(const std::string& line) {
  // Adds the line end itself, so callers pass the command without one.
  std::string text = line + "\n";
  ssize_t n = ::write(in_, text.data(), text.size());
  (void)n;
}

void HostProgram::Signal(int sig) {
  if (pid_ > 0 && exitStatus_ < 0) ::kill(pid_, sig);
}

void HostProgram::CloseInput() {
  if (in_ >= 0) ::close(in_);
  // Makes a second call, and the destructor, leave alone a descriptor number that may have been
  // reused.
  in_ = -1;
}

bool HostProgram::ReadLine(std::string& line, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    // The buffer is searched before the clock is checked, so a line already received is returned
    // even when no time is left. After reading "a\nb" the call returns "a" and keeps "b" for the
    // next one.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

nlohmann::json HostProgram::WaitFor(const std::function<bool(const nlohmann::json&)>& match, int ms) {
  // One deadline covers all lines, so a stream of events that do not match cannot stretch the
  // wait. Skipped events are not offered to a later wait; they can still be found through Seen.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string line;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadLine(line, static_cast<int>(left.count())))
      return {{"event", "timeout"}};
    // The false makes a malformed line come back as a discarded value instead of an exception; it
    // is then kept as an "unparsed" event.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) j = {{"event", "unparsed"}, {"text", line}};
    seen_.push_back(j);
    if (match(j)) return j;
  }
}

nlohmann::json HostProgram::WaitForEvent(const std::string& name, int ms) {
  return WaitFor([&](const nlohmann::json& j) { return j.value("event", "") == name; }, ms);
}

int HostProgram::WaitExit(int ms) {
  // A child can be reaped just once, so later calls answer from the saved status.
  if (exitStatus_ >= 0) return exitStatus_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A normal exit gives its own code; death by SIGKILL, signal 9, gives 137.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    // Reaping a child has no event to wait on; a short pause between polls.
    ::usleep(10000);
  }
  return -1;
}

ProgramRun RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env, int ms) {
  ProgramRun run;
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reading /dev/null ends at once, so a program that reads its input does not wait for the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string program = ProgramPath();
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // rfind from position 0 is a prefix test. An inherited VANRICH_SETTINGS is dropped so that the
    // settings of the developer's shell do not reach the run; a test can still pass its own in
    // env.
    if (entry.rfind("VANRICH_SETTINGS=", 0) != 0) envText.push_back(entry);
  }
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  // Counts the streams that have not ended. Both are polled together, since draining one first
  // could block the child on a full pipe of the other.
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts as readable because a closed writer may be reported without POLLIN; the
      // read then returns 0 and ends the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char chunk[4096];
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the finished stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? run.out : run.err).append(chunk, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  // A stream still open means the loop gave up early. The group is killed, exitStatus stays -1 and
  // the output gathered so far is returned.
  if (open > 0) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return run;
  }
  ::waitpid(pid, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace e2e
