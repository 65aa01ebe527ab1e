// The libcurl FTP client against a local pyftpdlib server on a free port:
// log-in, listing, a bounded download with progress, an abort, a refused
// log-in and a listener that never greets.

#include "diagnostics/ftp_client.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/work_dir.h"

// environ is handed to posix_spawn so the Python server runs with the same environment as the test
// process.
extern char** environ;

namespace {

// The script reads root, user, password and rate from its arguments. It binds port 0 so the system
// picks a free port, prints that port as one flushed line, then serves until it is killed. A
// nonzero rate swaps in a throttled data handler that reads at most that many bytes a second.
constexpr char kServer[] = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
root, user, password, rate = sys.argv[1:5]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")
FTPHandler.authorizer = authorizer
if int(rate):
    ThrottledDTPHandler.read_limit = int(rate)
    FTPHandler.dtp_handler = ThrottledDTPHandler
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.address[1], flush=True)
server.serve_forever()
)";

// A server process of the test's own, ended by its id.
class FtpServer {
 public:
  // If the pipe cannot be made, the constructor returns with pid_ -1 and port_ 0, and the tests'
  // ASSERT_GT on Port stops them.
  FtpServer(const std::filesystem::path& root, int rate) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes stdout, its read end is closed and stderr goes to
    // /dev/null, so only the port line reaches the parent.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string rateText = std::to_string(rate), rootText = root.string();
    const char* argv[] = {"/usr/bin/python3", "-c", kServer, rootText.c_str(), "tester", "t3st-only", rateText.c_str(),
                          nullptr};
    // A failed spawn sets pid_ to -1, which skips the read loop and leaves the destructor nothing
    // to kill.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end; otherwise read would never see end-of-file if the
    // child died without printing.
    close(out[1]);
    // The port line, waited for with a bound.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // Each poll waits up to 20 s. The loop ends at the first newline, at end-of-file, on a read
    // error or on a timeout.
    while (pid_ > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      char buffer[32];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // atoi stops at the newline, so "40123\n" gives 40123; no output at all gives port 0.
    port_ = line.empty() ? 0 : std::atoi(line.c_str());
  }
  ~FtpServer() {
    if (pid_ > 0) {
      // waitpid after SIGTERM reaps the child, so no zombie is left and the root directory is no
      // longer served before TearDown removes it.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A listener that accepts connections and never says a word.
class SilentListener {
 public:
  // Port 0 on loopback lets the kernel choose, and getsockname reads the choice back. Connections
  // complete in the backlog but are never accepted, so the client connects and then waits for a
  // greeting that never comes.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      // If bind, listen or getsockname fails, port_ stays 0 and the test's ASSERT_GT fails.
      port_ = ntohs(a.sin_port);
    }
  }
  ~SilentListener() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class FtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps test processes that run at once from sharing a
    // root.
    root_ = test::BinDir().parent_path() / "tmp" / ("ftp-" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "served");
    std::filesystem::create_directories(root_ / "got");
    std::ofstream(root_ / "served" / "SETUP214.EXE", std::ios::binary) << std::string(200000, 'I');
    std::ofstream(root_ / "served" / "ABCZUVEDODERIVAV_214.SETUP214.EXE", std::ios::binary) << "";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  update::FtpAccount Account(int port, const char* password = "t3st-only") {
    return {"127.0.0.1", port, "tester", password, 5, 5};
  }
  std::filesystem::path root_;
};

TEST_F(FtpClientTest, LogInListAndFetch) {
  FtpServer server(root_ / "served", 0);
  ASSERT_GT(server.Port(), 0);
  update::CurlFtpClient client(Account(server.Port()));
  ASSERT_TRUE(client.Connect());
  const auto listing = client.List();
  ASSERT_TRUE(listing);
  const auto release = update::FindRelease(*listing, "abc");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->size, 200000u);
  std::uint64_t seen = 0;
  // The callback keeps the latest byte count; returning true lets the transfer go on, so seen
  // should end at the full 200000.
  EXPECT_TRUE(client.Download(release->installer, root_ / "got" / "a", release->size, [&](std::uint64_t n) {
    seen = n;
    return true;
  }));
  EXPECT_EQ(seen, 200000u);
  EXPECT_EQ(std::filesystem::file_size(root_ / "got" / "a"), 200000u);
  // More than the listing announced is refused.
  EXPECT_FALSE(client.Download(release->installer, root_ / "got" / "b", 1000, {}));
  EXPECT_LE(std::filesystem::file_size(root_ / "got" / "b"), 1000u);
  // An abort from the progress ends the transfer.
  EXPECT_FALSE(client.Download(release->installer, root_ / "got" / "c", release->size, [](std::uint64_t) { return false; }));
}

TEST_F(FtpClientTest, RefusedLogInAndSilentServerFail) {
  FtpServer server(root_ / "served", 0);
  ASSERT_GT(server.Port(), 0);
  EXPECT_FALSE(update::CurlFtpClient(Account(server.Port(), "wrong")).Connect());
  SilentListener silent;
  ASSERT_GT(silent.Port(), 0);
  update::FtpAccount account = Account(silent.Port());
  // Cutting the connect timeout to 1 s keeps the wait on the silent listener short.
  account.connectTimeoutSeconds = 1;
  EXPECT_FALSE(update::CurlFtpClient(account).Connect());
}

TEST_F(FtpClientTest, ThrottledDownloadCanBeAborted) {
  // At 20000 bytes a second the 200000-byte file needs about ten seconds, so the abort at 30000
  // bytes comes long before the end.
  FtpServer server(root_ / "served", 20000);  // 20 kB/s: ten seconds for the file
  ASSERT_GT(server.Port(), 0);
  update::CurlFtpClient client(Account(server.Port()));
  std::uint64_t last = 0;
  EXPECT_FALSE(client.Download("SETUP214.EXE", root_ / "got" / "slow", 200000, [&](std::uint64_t n) {
    last = n;
    // The callback returns false at the first count of 30000 or more, which ends the transfer
    // short of 200000.
    return n < 30000;
  }));
  EXPECT_LT(last, 200000u);
}

}  // namespace
