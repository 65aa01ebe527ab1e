/*
 * Runs a program for a test with posix_spawn: its standard output and error both go to a fresh
 * temporary file, standard input comes from /dev/null, and it gets the test's environment merged
 * with the added variables. Wait polls waitpid until its limit and records the end in ended_ and
 * status_, so later calls and the destructor reuse that result instead of reaping twice. The
 * destructor stops a program that still runs, then deletes the file that Output reads.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace test {

namespace {

constexpr std::size_t kOutputLimit = 1 << 20;

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
  // mkstemp fills in the X's and opens the new file; if that fails, pid_ stays -1 and outputPath_
  // empty, so Started is false and the destructor unlinks nothing.
  std::string pattern = (std::filesystem::temp_directory_path() / "child-output-XXXXXX").string();
  const int output = mkstemp(pattern.data());
  if (output < 0) return;
  outputPath_ = pattern;

  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The test's environment, each added name replacing its old value.
  std::vector<std::string> variables;
  // An inherited entry is dropped when an added one starts with its NAME=, including the '=', so
  // adding PATH=/x drops PATH but keeps PATHEXT.
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const std::string& added : environment) replaced |= added.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) variables.push_back(variable);
  }
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // posix_spawn returns an error number rather than -1, so any non-zero result marks a failed
  // start.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(output);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGTERM);
    // Wait can reap a program that died from the signal yet return nothing, so ended_ is checked
    // again before SIGKILL.
    if (!Wait(std::chrono::seconds(1)).has_value() && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (!outputPath_.empty()) unlink(outputPath_.c_str());
}

void ChildProcess::Terminate() {
  if (pid_ > 0 && !ended_) kill(pid_, SIGTERM);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0 && !ended_) {
    // A result of 0 means still running; an error other than EINTR also counts as ended, so the
    // loop does not spin until the deadline.
    const pid_t done = waitpid(pid_, &status_, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      ended_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended_ || !WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

std::string ChildProcess::Output() const {
  std::ifstream in(outputPath_, std::ios::binary);
  std::string text(kOutputLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount holds the bytes actually read, so a shorter or missing file gives a shorter or empty
  // string.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace test
