#pragma once
// What the update tests share: a pyftpdlib server process of the test's own
// on a free port of 127.0.0.1 (transfers throttled, stalled for good after
// some bytes, or trickled a byte at a time, and the log-out left unanswered,
// when asked), a listener that
// never greets, a thread whose end a test waits for, and an Ed25519 key made
// in the test.

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace update_test {

inline constexpr char kServer[] = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
root, user, password, rate, stall, pause, mute = sys.argv[1:8]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")
FTPHandler.authorizer = authorizer
FTPHandler.auth_failed_timeout = 0  # a refused log-in is answered at once
if int(rate):
    ThrottledDTPHandler.write_limit = int(rate)
    FTPHandler.dtp_handler = ThrottledDTPHandler
class StallingDTPHandler(DTPHandler):
    # Sends the first bytes of a file, then nothing more, the channel left
    # open and out of the loop; the server goes on serving others.
    limit = 0
    def __init__(self, sock, cmd_channel):
        super().__init__(sock, cmd_channel)
        self.sent = 0
    def use_sendfile(self):
        return False
    def send(self, data):
        if self.sent >= self.limit:
            self.del_channel()
            return 0
        n = super().send(data[:self.limit - self.sent])
        self.sent += n
        return n
if int(stall):
    StallingDTPHandler.limit = int(stall)
    FTPHandler.dtp_handler = StallingDTPHandler
class TricklingDTPHandler(DTPHandler):
    # Sends one byte, then nothing for a pause, and so on; says "trickling"
    # when it starts.
    pause = 0
    def __init__(self, sock, cmd_channel):
        super().__init__(sock, cmd_channel)
        self.timer = None
    def use_sendfile(self):
        return False
    def send(self, data):
        n = super().send(data[:1])
        if self.timer is None:
            print("trickling", flush=True)
        self.del_channel()
        self.timer = self.ioloop.call_later(self.pause, lambda: self.add_channel(events=self.ioloop.WRITE),
                                            _errback=self.handle_error)
        return n
    def close(self):
        if self.timer is not None and not self.timer.cancelled:
            self.timer.cancel()
        super().close()
if int(pause):
    TricklingDTPHandler.pause = int(pause) / 1000
    FTPHandler.dtp_handler = TricklingDTPHandler
if int(mute):
    # The log-out is never answered and the connection stays open; says
    # "quit" when it comes.
    def ftp_QUIT(self, line):
        print("quit", flush=True)
    FTPHandler.ftp_QUIT = ftp_QUIT
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.address[1], flush=True)
server.serve_forever()
)";

// A server process of the test's own, ended by its id.
class FtpServer {
 public:
  // `rate`: transfer bytes a second (0: no limit); `stallAfter`: every
  // transfer stops for good after that many bytes (0: never); `trickleMs`:
  // every transfer sends one byte, then waits that long (0: never);
  // `silentLogOut`: the log-out is never answered.
  FtpServer(const std::filesystem::path& root, int rate, int stallAfter = 0, int trickleMs = 0,
            bool silentLogOut = false) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string rateText = std::to_string(rate), stallText = std::to_string(stallAfter),
                      pauseText = std::to_string(trickleMs), rootText = root.string();
    const char* argv[] = {"/usr/bin/python3", "-c",          kServer,           rootText.c_str(),
                          "tester",           "t3st-only",  rateText.c_str(),  stallText.c_str(),
                          pauseText.c_str(),  silentLogOut ? "1" : "0", nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];  // kept open: the server may say more
    const std::string line = pid_ > 0 ? Line(std::chrono::seconds(20)) : std::string();
    const int port = line.empty() ? 0 : std::atoi(line.c_str());
    // Ready once it greets: its start-up counts against no test's time-outs.
    if (port > 0 && Greets(port)) port_ = port;
  }
  ~FtpServer() {
    Stop();
    if (out_ >= 0) close(out_);
  }
  int Port() const { return port_; }
  // The transfers that have begun to trickle so far; does not wait.
  int Trickles() {
    Hear();
    return trickles_;
  }
  // The log-outs that came to a server that leaves them unanswered; does not wait.
  int LogOuts() {
    Hear();
    return logOuts_;
  }
  // Ends the server, and with it every connection to it.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  // Counts what the server has said so far.
  void Hear() {
    for (std::string line = Line(std::chrono::milliseconds(0)); !line.empty(); line = Line(std::chrono::milliseconds(0))) {
      trickles_ += line == "trickling";
      logOuts_ += line == "quit";
    }
  }
  // The next line the server says, waited for at most `wait`; empty when none.
  std::string Line(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const std::size_t end = said_.find('\n'); end != std::string::npos) {
        std::string line = said_.substr(0, end);
        said_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      char buffer[64];
      if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return {};
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return {};
      said_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  static bool Greets(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    char reply[4] = {};
    pollfd p{fd, POLLIN, 0};
    const bool greeted = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && poll(&p, 1, 20000) > 0 &&
                         recv(fd, reply, 3, 0) == 3 && std::string(reply) == "220";
    close(fd);
    return greeted;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  int out_ = -1;
  std::string said_;
  int trickles_ = 0;
  int logOuts_ = 0;
};

// A listener that accepts connections and never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);  // Close takes what is there, no more
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~SilentListener() { Close(); }
  int Port() const { return port_; }
  // A client has connected; does not wait.
  bool Connected() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // Every connection made so far is taken and closed, then the listener.
  void Close() {
    if (fd_ < 0) return;
    for (int client; (client = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) close(client);
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Runs `work` on a thread of its own, whose end the test waits for with a
// deadline. When it has not ended as this goes, `release` ends what it waits
// on: a failing test still ends.
class Ending {
 public:
  Ending(std::function<void()> work, std::function<void()> release) : release_(std::move(release)) {
    thread_ = std::thread([this, work = std::move(work)] {
      work();
      std::lock_guard lock(lock_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~Ending() {
    if (!Ended(std::chrono::milliseconds(0))) release_();
    thread_.join();
  }
  bool Ended(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, deadline, [&] { return ended_; });
  }

 private:
  std::function<void()> release_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::thread thread_;
};

struct TestKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
  TestKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &made) == 1) key.reset(made);
  }
  std::vector<unsigned char> Public() const {
    std::vector<unsigned char> raw(32);
    std::size_t n = raw.size();
    EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &n);
    return raw;
  }
  std::string Sign(const std::string& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string sig(64, '\0');
    std::size_t n = sig.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return sig;
  }
};

inline std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string out;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

}  // namespace update_test
