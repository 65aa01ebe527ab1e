// The libcurl FTP client against a local pyftpdlib server on a free port:
// log-in, listing, a bounded download with progress, an abort, a refused
// log-in and a listener that never greets.

#include "diagnostics/firmware/ftp_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/diagnostics/firmware/update_fixtures.h"
#include "tests/support/work_dir.h"

namespace {

using update_test::FtpServer;
using update_test::SilentListener;

class FtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  account.connectTimeoutSeconds = 1;
  EXPECT_FALSE(update::CurlFtpClient(account).Connect());
}

TEST_F(FtpClientTest, ThrottledDownloadCanBeAborted) {
  FtpServer server(root_ / "served", 20000);  // 20 kB/s: ten seconds for the file
  ASSERT_GT(server.Port(), 0);
  update::CurlFtpClient client(Account(server.Port()));
  std::uint64_t last = 0;
  EXPECT_FALSE(client.Download("SETUP214.EXE", root_ / "got" / "slow", 200000, [&](std::uint64_t n) {
    last = n;
    return n < 30000;
  }));
  EXPECT_LT(last, 200000u);
}

// A server that stops sending for good: the download still asks its
// progress while nothing arrives, so an abort ends it long before the stall
// bound would.
TEST_F(FtpClientTest, AStalledDownloadHearsItsAbort) {
  FtpServer server(root_ / "served", 0, 50000);
  ASSERT_GT(server.Port(), 0);
  update::FtpAccount account = Account(server.Port());
  account.stallSeconds = 60;
  update::CurlFtpClient client(account);
  std::uint64_t last = 0;
  int askedWhileStalled = 0;
  EXPECT_FALSE(client.Download("SETUP214.EXE", root_ / "got" / "stalled", 200000, [&](std::uint64_t n) {
    last = n;
    if (n == 50000) ++askedWhileStalled;
    return askedWhileStalled < 3;
  }));
  EXPECT_EQ(last, 50000u) << "the stall began where the server stopped";
  EXPECT_EQ(askedWhileStalled, 3);
}

}  // namespace

namespace {

TEST(FtpAccountFile, ReadsTheAccountAndRefusesWhatCouldRedirectIt) {
  const auto dir = test::BinDir().parent_path() / "tmp" / ("ftp-account-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"whole", "HOST=ftp.example.org\r\nPORT=2121\r\nUSER=someone\r\nPASSWORD=p@ss:w/rd\r\n", true},
      {"no host", "USER=someone\nPASSWORD=x\n", false},
      {"no user", "HOST=ftp.example.org\n", false},
      {"host with a user part", "HOST=evil@ftp.example.org\nUSER=someone\n", false},
      {"host with a path", "HOST=ftp.example.org/x\nUSER=someone\n", false},
      {"port out of range", "HOST=ftp.example.org\nPORT=70000\nUSER=someone\n", false},
      {"port not a number", "HOST=ftp.example.org\nPORT=21x\nUSER=someone\n", false},
      // A line end inside a value would reach the server as a command of its own.
      {"CR inside the user", "HOST=ftp.example.org\r\nUSER=someone\rDELE x\r\n", false},
      {"CR inside the password", "HOST=ftp.example.org\r\nUSER=someone\r\nPASSWORD=pw\rSITE x\r\n", false},
      {"other control character", "HOST=ftp.example.org\nUSER=some\x01one\n", false},
      {"DEL in the password", "HOST=ftp.example.org\nUSER=someone\nPASSWORD=pw\x7F\n", false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / "account.dat", std::ios::binary | std::ios::trunc) << c.text;
    const auto account = update::ReadFtpAccount(dir / "account.dat");
    EXPECT_EQ(account.has_value(), c.read) << c.name;
  }
  std::ofstream(dir / "account.dat", std::ios::binary | std::ios::trunc) << cases[0].text;
  const auto account = update::ReadFtpAccount(dir / "account.dat");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->host, "ftp.example.org");
  EXPECT_EQ(account->port, 2121);
  EXPECT_EQ(account->user, "someone");
  EXPECT_EQ(account->password, "p@ss:w/rd");
  EXPECT_FALSE(update::ReadFtpAccount(dir / "missing.dat"));
  // The shipped file reads.
  EXPECT_TRUE(update::ReadFtpAccount(test::BinDir() / "update_account.dat"));
  std::filesystem::remove_all(dir);
}

}  // namespace
