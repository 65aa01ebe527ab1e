#pragma once
// The update server's FTP client on libcurl: each operation a transfer of its
// own, TLS when the server offers it, bounded in time and size. A download
// asks its progress about once a second even while stalled, so an abort
// ends it then. The account never goes to a log. Qt-free.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "diagnostics/firmware/update_check.h"

namespace update {

struct FtpAccount {
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
  long connectTimeoutSeconds = 10;
  long stallSeconds = 10;  // a transfer slower than 1 byte/s this long ends
};

// The account from its data file: "HOST=", "PORT=", "USER=" and "PASSWORD="
// lines (CR LF or LF). None when the file is missing, too large, or lacks the
// host or user; a fault never names a value.
std::optional<FtpAccount> ReadFtpAccount(const std::filesystem::path& file);

class CurlFtpClient final : public FtpClient {
 public:
  explicit CurlFtpClient(FtpAccount account);
  bool Connect() override;
  std::optional<std::vector<ListingEntry>> List() override;
  bool Download(const std::string& remote, const std::filesystem::path& local, std::uint64_t maxBytes,
                const std::function<bool(std::uint64_t)>& progress) override;
  void Disconnect() override {}

 private:
  std::string Url(const std::string& name) const;
  FtpAccount account_;
};

}  // namespace update
