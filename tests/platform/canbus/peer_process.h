#pragma once
// Runs a helper program of the tests (canbus_peer by default) as a child
// process and talks to it through its input and output.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test {

class PeerProcess {
 public:
  // canbus_peer with these arguments.
  explicit PeerProcess(const std::vector<std::string>& arguments);
  // `program` from the folder of the built programs.
  PeerProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~PeerProcess();  // kills and reaps a peer still running
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // True once the peer printed "ready"; false when it printed another line
  // first, ended, or did not answer in time.
  bool WaitReady(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The next line the peer printed, without its line end; "" when it ended
  // or printed nothing in time.
  std::string NextLine(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Writes one line to the peer's input.
  bool Say(const std::string& line);
  // The exit code, or -1 if it did not end in time or died from a signal.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // SIGKILL and reap: afterwards the process is gone for good.
  void Kill();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  std::string buffer_;
};

}  // namespace test
