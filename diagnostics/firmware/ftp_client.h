#pragma once
// The update server's FTP client on libcurl: each operation a transfer of its
// own, TLS when the server offers it, bounded in time and size. Each waits on
// its sockets and a wake-up together: Wake makes it ask its stop at once, and
// it asks at least once a second besides, also while the server is silent.
// The operations share one logged-in connection, as a session with the
// server: an operation ends with its result, and the log-out is Disconnect's,
// so that a server slow to answer it holds back no result. The account never
// goes to a log. Qt-free.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "diagnostics/firmware/update_check.h"

namespace update {

struct FtpAccount {
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
  long connectTimeoutSeconds = 10;  // the connection and each reply
  long stallSeconds = 10;           // a transfer slower than 1 byte/s this long ends
  // A log-in or a listing ends by then however its server trickles or stays
  // silent: a little wider than the window's 2 s for both, so that the
  // window's time-out is the one the user meets.
  long operationSeconds = 5;
  // A download ends after operationSeconds and the time its bytes take at
  // this rate.
  std::uint64_t slowestBytesPerSecond = 64 * 1024;
};

// The account from its data file: "HOST=", "PORT=", "USER=" and "PASSWORD="
// lines (CR LF or LF). None when the file is missing, too large, or lacks the
// host or user; a fault never names a value.
std::optional<FtpAccount> ReadFtpAccount(const std::filesystem::path& file);

class CurlFtpClient final : public FtpClient {
 public:
  explicit CurlFtpClient(FtpAccount account);
  ~CurlFtpClient() override;
  bool Connect(const Stopped& stopped) override;
  std::optional<std::vector<ListingEntry>> List(const Stopped& stopped) override;
  bool Download(const std::string& remote, const std::filesystem::path& local, std::uint64_t maxBytes,
                const std::function<bool(std::uint64_t)>& progress) override;
  // Logs out of the connection the operations left open, if any, and closes
  // it; opens none. The reply to the log-out is awaited kLogOutSeconds, or
  // a second more (libcurl asks once a second).
  void Disconnect() override;
  void Wake() override;

  static constexpr long kLogOutSeconds = 1;

 private:
  // libcurl's multi handle: the transfers' wait, its wake-up, and the
  // connection kept between them.
  struct Multi;
  std::string Url(const std::string& name) const;
  FtpAccount account_;
  std::unique_ptr<Multi> multi_;
  // When the last operation began: its connection's last command is younger.
  std::chrono::steady_clock::time_point lastUse_ = std::chrono::steady_clock::now();
};

}  // namespace update
