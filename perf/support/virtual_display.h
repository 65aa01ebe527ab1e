#pragma once
// A benchmark's X display: the one the user has (DISPLAY set), or else a
// virtual X server of its own with a window manager on it, as a technician's
// desktop has one; both stopped at the end. Also the processor time of a
// child process, from /proc. Header-only, Qt-free.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "perf/support/child_process.h"

namespace bench {

// The processor time used so far by the process or thread whose /proc stat
// file is `stat`, in seconds (0 when it cannot be read).
inline double CpuSecondsOfStat(const std::string& statPath) {
  std::ifstream in(statPath);
  std::string stat;
  if (!in || !std::getline(in, stat)) return 0;
  // The fields after the command name, which may itself hold blanks and ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long user = 0, system = 0;
  // state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) system = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double ProcessCpuSecondsOf(pid_t pid) { return CpuSecondsOfStat("/proc/" + std::to_string(pid) + "/stat"); }

// The full path of `program` on PATH, or empty.
inline std::string FindOnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay() { Stop(); }

  // Uses DISPLAY when it is set; otherwise starts Xvfb on a free display
  // number (it names the number itself) and a window manager on it, and sets
  // DISPLAY. Call before the process starts a thread. False, with the reason
  // in `why`, when there is no display to be had.
  bool Start(std::string* why) {
    const char* existing = std::getenv("DISPLAY");
    if (existing && *existing) {
      description_ = std::string("display ") + existing;
      return true;
    }
    const std::string xvfb = FindOnPath("Xvfb");
    if (xvfb.empty()) return Fail(why, "no DISPLAY and no Xvfb on PATH");
    const bool forked = server_.Start(
        [&](int, int named) {
          Quiet();
          const std::string fd = std::to_string(named);
          execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                static_cast<char*>(nullptr));
          return 127;
        },
        ChildProcess::Ending::Terminated);
    const std::string number = forked ? ReadLine(server_.Output(), std::chrono::seconds(15)) : std::string();
    if (number.empty()) {
      Stop();
      return Fail(why, "Xvfb did not start");
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    description_ = "Xvfb " + display_;

    const std::string openbox = FindOnPath("openbox");
    if (openbox.empty()) {
      description_ += " without a window manager (no openbox on PATH)";
      return true;
    }
    const bool managed = manager_.Start(
        [&](int, int) {
          Quiet();
          execl(openbox.c_str(), "openbox", "--sm-disable", static_cast<char*>(nullptr));
          return 127;
        },
        ChildProcess::Ending::Terminated);
    description_ += managed ? " with openbox" : " without a window manager (openbox did not start)";
    return true;
  }

  void Stop() {
    manager_.Stop();
    server_.Stop();
  }

  // What the display is, for the bench's heading.
  const std::string& Description() const { return description_; }
  // The X server, when this started it (its own processor time is the
  // painting the program asks of it), else -1.
  pid_t Server() const { return server_.Id(); }

 private:
  static bool Fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
  }

  // In a child: its chatter stays off the bench's output, and it ends with
  // the bench even when the bench is killed or aborts.
  static void Quiet() {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) return;
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }

  // One short line from `fd`, waiting at most `limit`; empty on time-out.
  static std::string ReadLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (line.size() < 16) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char c = 0;
      if (read(fd, &c, 1) != 1) return {};
      if (c == '\n') return line;
      if (c < '0' || c > '9') return {};
      line += c;
    }
    return {};
  }

  ChildProcess server_, manager_;
  std::string display_, description_;
};

}  // namespace bench
