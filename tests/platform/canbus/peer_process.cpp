/*
 * Starts a helper program from the build folder as a child process, with its standard output
 * coming back through a pipe and its standard input fed from one end of a Unix socket pair. Output
 * is read on demand into `buffer_` and handed out line by line. The exit is collected either by
 * polling with a deadline or by SIGKILL followed by a blocking reap. Each of these sets `pid_`
 * back to -1, so the destructor kills only a child that is still unreaped.
 */
#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/support/work_dir.h"

extern char** environ;

namespace test {

PeerProcess::PeerProcess(const std::vector<std::string>& arguments) : PeerProcess("canbus_peer", arguments) {}

PeerProcess::PeerProcess(const std::string& name, const std::vector<std::string>& arguments) {
  const std::string program = (BinDir() / name).string();
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of `all`, which must stay alive until `posix_spawn` has
  // copied them.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int fromPeer[2];
  int toPeer[2];
  // On this early return `pid_` stays -1, so `Started()` reports false.
  if (pipe2(fromPeer, O_CLOEXEC) != 0) return;
  // A socket, so that writing to a peer that ended fails instead of raising SIGPIPE.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toPeer) != 0) {
    close(fromPeer[0]);
    close(fromPeer[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The dup2 copies do not inherit close-on-exec, so the child keeps only its standard input and
  // output.
  posix_spawn_file_actions_adddup2(&actions, fromPeer[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, toPeer[0], STDIN_FILENO);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends; otherwise `read` would never see end of file after the
  // child exits.
  close(fromPeer[1]);
  close(toPeer[0]);
  output_ = fromPeer[0];
  input_ = toPeer[1];
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) Kill();
  if (output_ >= 0) close(output_);
  if (input_ >= 0) close(input_);
}

std::string PeerProcess::NextLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A single read may bring several lines, so buffered lines are handed out first, without
    // polling.
    const auto end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || output_ < 0) return {};
    pollfd readable{output_, POLLIN, 0};
    // On a poll timeout or an interruption the loop goes round again and the deadline check ends
    // it.
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t got = read(output_, chunk, sizeof chunk);
    if (got <= 0) return {};  // the peer ended
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

// Any other first line is consumed as well, and the result is false.
bool PeerProcess::WaitReady(std::chrono::milliseconds limit) { return NextLine(limit) == "ready"; }

bool PeerProcess::Say(const std::string& line) {
  if (input_ < 0) return false;
  const std::string text = line + "\n";
  // A partial write also counts as failure.
  return send(input_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

int PeerProcess::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // A death by signal gives -1, but `pid_` is still cleared because the child has been reaped.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void PeerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // SIGKILL cannot be caught, so this blocking reap returns.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace test
