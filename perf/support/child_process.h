#pragma once
// A benchmark's child process, forked before the bench starts a thread of its
// own, with a pipe each way. It ends at Stop: a child that serves until its
// input closes ends by itself, a program of its own is told to end; either is
// killed after a bounded wait. Header-only, Qt-free.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace bench {

class ChildProcess {
 public:
  enum class Ending { InputClosed, Terminated };

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  // Forks; the child runs `body(input, output)` and ends with what it
  // returns: `input` reads what the parent writes to Input(), `output`
  // writes what the parent reads from Output(). False when no pipe or no
  // process could be had.
  template <typename Body>
  bool Start(Body body, Ending ending = Ending::InputClosed) {
    Stop();
    int down[2], up[2];
    if (pipe(down) != 0) return false;
    if (pipe(up) != 0) {
      close(down[0]);
      close(down[1]);
      return false;
    }
    ending_ = ending;
    pid_ = fork();
    if (pid_ == 0) {
      close(down[1]);
      close(up[0]);
      _exit(body(down[0], up[1]));
    }
    close(down[0]);
    close(up[1]);
    input_ = down[1];
    output_ = up[0];
    if (pid_ < 0) {
      Stop();
      return false;
    }
    return true;
  }

  pid_t Id() const { return pid_; }
  int Input() const { return input_; }
  int Output() const { return output_; }
  // The output as a stream (made at the first call, closed at Stop).
  std::FILE* OutputStream() {
    if (!outputStream_ && output_ >= 0) {
      outputStream_ = fdopen(output_, "r");
      if (outputStream_) output_ = -1;
    }
    return outputStream_;
  }

  void Stop() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (outputStream_) std::fclose(outputStream_);
    outputStream_ = nullptr;
    if (output_ >= 0) close(output_);
    output_ = -1;
    if (pid_ <= 0) {
      pid_ = -1;
      return;
    }
    if (ending_ == Ending::Terminated) kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::FILE* outputStream_ = nullptr;
  Ending ending_ = Ending::InputClosed;
};

}  // namespace bench
