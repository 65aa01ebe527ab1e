#pragma once
// A private virtual bus and control file for tests that drive a stand-in
// vendor library through its entry points, plus a second process that holds
// a device or channel (to show what another program sees).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/canbus/bus.h"
#include "platform/os/dynamic_library.h"
#include "tests/support/private_bus.h"

extern char** environ;

namespace own_bus {

class OwnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    privateBus_.emplace("standin");
    bus_ = privateBus_->Name();
    control_ = privateBus_->ControlFile();
    Control("");
  }

  void TearDown() override { privateBus_.reset(); }

  void Control(const std::string& lines) { privateBus_->Control(lines); }

  std::unique_ptr<canbus::Endpoint> Peer(std::uint32_t bitRate, std::size_t depth = 4096) {
    return privateBus_->Peer(bitRate, depth);
  }

  static std::optional<canbus::BusFrame> NextData(canbus::Endpoint& peer,
                                                  std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    return test::PrivateBus::NextData(peer, deadline);
  }

  static canbus::BusFrame Data(std::uint32_t id, std::uint8_t length, std::uint8_t flags = 0) {
    canbus::BusFrame frame;
    frame.id = id;
    frame.flags = flags;
    frame.length = length;
    for (int i = 0; i < 8; ++i) frame.data[i] = static_cast<std::uint8_t>(0x30 + i);
    return frame;
  }

  // Calls `read` until it gives something other than `empty` or the deadline
  // passes (frames take their time on the wire).
  template <typename Read>
  static auto ReadWithin(Read read, decltype(read()) empty, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    auto r = read();
    while (r == empty && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      r = read();
    }
    return r;
  }

  std::optional<test::PrivateBus> privateBus_;
  std::string bus_;
  std::filesystem::path control_;
};

// Another program on the same bus: this test program run again with only the
// holder test `test` selected and CORVAN_TEST_HOLD naming what to hold. It
// prints "ready" once it holds it ("refused" when it cannot) and keeps it
// until it is killed.
class Holder {
 public:
  Holder(const std::string& test, const std::string& what) {
    int toParent[2];
    if (::pipe(toParent) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toParent[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toParent[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("CORVAN_TEST_HOLD=" + what);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toParent[1]);
    out_ = toParent[0];
  }
  ~Holder() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }

  // True once the other program says it holds what it was asked to.
  bool WaitReady(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string seen;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(n));
      if (seen.find("ready\n") != std::string::npos) return true;
      if (seen.find("refused\n") != std::string::npos) return false;
    }
    return false;
  }

  // Ends the other program as a crash would: nothing is closed in order.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace own_bus
