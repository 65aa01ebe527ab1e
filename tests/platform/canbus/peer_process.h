#pragma once
// Runs canbus_peer as a child process and talks to it through its output.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test {

class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& arguments);
  ~PeerProcess();  // kills and reaps a peer still running
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // True once the peer printed "ready".
  bool WaitReady(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The exit code, or -1 if it did not end in time or died from a signal.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // SIGKILL and reap: afterwards the process is gone for good.
  void Kill();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffer_;
};

}  // namespace test
