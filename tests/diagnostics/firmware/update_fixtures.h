#pragma once
// What the update tests share: a pyftpdlib server process of the test's own
// on a free port of 127.0.0.1 (downloads throttled, or stalled for good after
// some bytes, when asked), a listener that never greets, and an Ed25519 key
// made in the test.

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace update_test {

inline constexpr char kServer[] = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
root, user, password, rate, stall = sys.argv[1:6]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")
FTPHandler.authorizer = authorizer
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
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.address[1], flush=True)
server.serve_forever()
)";

// A server process of the test's own, ended by its id.
class FtpServer {
 public:
  // `rate`: download bytes a second (0: no limit); `stallAfter`: every
  // download stops for good after that many bytes (0: never).
  FtpServer(const std::filesystem::path& root, int rate, int stallAfter = 0) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string rateText = std::to_string(rate), stallText = std::to_string(stallAfter),
                      rootText = root.string();
    const char* argv[] = {"/usr/bin/python3", "-c",          kServer,          rootText.c_str(), "tester",
                          "t3st-only",        rateText.c_str(), stallText.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The port line, waited for with a bound.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      char buffer[32];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    port_ = line.empty() ? 0 : std::atoi(line.c_str());
  }
  ~FtpServer() {
    if (pid_ > 0) {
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
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~SilentListener() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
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
