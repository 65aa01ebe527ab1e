#pragma once
// A program a test starts and waits for. Started with posix_spawn, not
// QProcess: QProcess forks through its own clone call, which clang's
// ThreadSanitizer run-time does not survive.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test {

class ChildProcess {
 public:
  // Starts `program` (a path) with `arguments`, in the test's environment
  // with `environment` ("NAME=value") added or replaced. Its standard output
  // and error go to a file of its own.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {});
  // Ends the program if it still runs: SIGTERM, then SIGKILL after a second.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Asks it to end (SIGTERM).
  void Terminate();
  // Its exit code once it has ended within `limit`; nothing when it still
  // runs, was killed by a signal or never started.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // What it has written so far, at most its first mebibyte.
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string outputPath_;
};

}  // namespace test
