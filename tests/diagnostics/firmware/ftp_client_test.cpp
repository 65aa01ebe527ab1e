// The libcurl FTP client against a local pyftpdlib server on a free port:
// log-in, listing, a bounded download with progress, an abort, a refused
// log-in, a listener that never greets, and servers that stall or trickle,
// which neither a stop nor an operation's time bound leaves waiting, or
// never answer the log-out, which holds back no result.

#include "diagnostics/firmware/ftp_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/diagnostics/firmware/update_fixtures.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

using update_test::Ending;
using update_test::FtpServer;
using update_test::SilentListener;

const update::Stopped kGoOn = [] { return false; };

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
  ASSERT_TRUE(client.Connect(kGoOn));
  const auto listing = client.List(kGoOn);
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
  EXPECT_FALSE(update::CurlFtpClient(Account(server.Port(), "wrong")).Connect(kGoOn));
  SilentListener silent;
  ASSERT_GT(silent.Port(), 0);
  update::FtpAccount account = Account(silent.Port());
  account.connectTimeoutSeconds = 1;
  EXPECT_FALSE(update::CurlFtpClient(account).Connect(kGoOn));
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

// Each operation against a server that keeps it waiting for good: silent
// after the connection, a listing that trickles a byte every 0.9 s, a
// download that stops after 50 kB. Bound by nothing else for ten minutes,
// each ends once its stop is given, and fails.
TEST_F(FtpClientTest, EachOperationHearsItsStop) {
  SilentListener silent;
  FtpServer trickling(root_ / "served", 0, 0, 900);
  FtpServer stalling(root_ / "served", 0, 50000);
  ASSERT_TRUE(silent.Port() > 0 && trickling.Port() > 0 && stalling.Port() > 0);
  std::atomic<std::uint64_t> fetched{0};
  using Operation = std::function<bool(update::CurlFtpClient&, const update::Stopped&)>;
  const struct Case {
    const char* name;
    int port;
    Operation operation;
    std::function<bool()> begun;  // the server holds the operation
    std::function<void()> release;
  } cases[] = {
      {"log-in", silent.Port(), [](auto& client, auto& stopped) { return client.Connect(stopped); },
       [&] { return silent.Connected(); }, [&] { silent.Close(); }},
      {"listing", trickling.Port(), [](auto& client, auto& stopped) { return client.List(stopped).has_value(); },
       [&] { return trickling.Trickles() > 0; }, [&] { trickling.Stop(); }},
      {"download", stalling.Port(),
       [&](auto& client, auto& stopped) {
         return client.Download("SETUP214.EXE", root_ / "got" / "stalled", 200000, [&](std::uint64_t n) {
           fetched = n;
           return !stopped();
         });
       },
       [&] { return fetched == 50000; }, [&] { stalling.Stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update::FtpAccount account = Account(c.port);
    account.connectTimeoutSeconds = account.stallSeconds = account.operationSeconds = 600;
    update::CurlFtpClient client(account);
    std::atomic<bool> stop{false}, ok{true};
    const update::Stopped stopped = [&] { return stop.load(); };
    Ending operation([&] { ok = c.operation(client, stopped); }, c.release);
    ASSERT_TRUE(test::WaitFor(c.begun, std::chrono::seconds(20)));
    stop = true;
    client.Wake();
    EXPECT_TRUE(operation.Ended()) << "the stop was not heard";
    EXPECT_FALSE(ok);
  }
}

// The same servers without a stop: a listing or a download that trickles
// passes the low-speed rule for ever, and a silent server the reply bound of
// ten minutes; each operation's own time bound ends it.
TEST_F(FtpClientTest, EachOperationEndsByItsTimeBound) {
  SilentListener silent;
  FtpServer trickling(root_ / "served", 0, 0, 900);
  ASSERT_TRUE(silent.Port() > 0 && trickling.Port() > 0);
  const update::Stopped goOn = kGoOn;
  const struct Case {
    const char* name;
    int port;
    std::function<bool(update::CurlFtpClient&)> operation;
    std::function<void()> release;
  } cases[] = {
      {"log-in", silent.Port(), [&](auto& client) { return client.Connect(goOn); }, [&] { silent.Close(); }},
      {"listing", trickling.Port(), [&](auto& client) { return client.List(goOn).has_value(); },
       [&] { trickling.Stop(); }},
      {"download", trickling.Port(),
       [&](auto& client) { return client.Download("SETUP214.EXE", root_ / "got" / "trickled", 200000, {}); },
       [&] { trickling.Stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update::FtpAccount account = Account(c.port);
    account.connectTimeoutSeconds = account.stallSeconds = 600;
    account.operationSeconds = 1;
    account.slowestBytesPerSecond = 1 << 30;  // the download's bound is the operation's
    update::CurlFtpClient client(account);
    std::atomic<bool> ok{true};
    Ending operation([&] { ok = c.operation(client); }, c.release);
    EXPECT_TRUE(operation.Ended()) << "no bound ended it";
    EXPECT_FALSE(ok);
  }
}

// A server that never answers the log-out. The operations share one
// connection and end with their results: none waits on the log-out, which
// is Disconnect's and ends by its own bound. A client that goes with its
// connection still open waits for no reply either.
TEST_F(FtpClientTest, AnUnansweredLogOutHoldsBackNoResultAndEndsByItsBound) {
  FtpServer mute(root_ / "served", 0, 0, 0, true);
  ASSERT_GT(mute.Port(), 0);
  // The client keeps its bounds by its own clock and hears them at least once
  // a second; past a bound it may be late by that second and a loaded
  // machine's scheduling, not by this much.
  constexpr auto kLate = std::chrono::seconds(3);
  const auto logOutBound = std::chrono::seconds(update::CurlFtpClient::kLogOutSeconds) + kLate;
  const struct Case {
    const char* name;
    std::function<bool(update::CurlFtpClient&)> operation;
  } cases[] = {
      {"log-in", [](auto& client) { return client.Connect(kGoOn); }},
      {"listing", [](auto& client) { return client.List(kGoOn).has_value(); }},
      {"download",
       [&](auto& client) { return client.Download("SETUP214.EXE", root_ / "got" / "whole", 200000, {}); }},
      {"log-in, listing and download",
       [&](auto& client) {
         return client.Connect(kGoOn) && client.List(kGoOn).has_value() &&
                client.Download("SETUP214.EXE", root_ / "got" / "again", 200000, {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update::FtpAccount account = Account(mute.Port());
    // Nothing but the log-out's own bound ends an unanswered log-out in time.
    account.connectTimeoutSeconds = account.stallSeconds = account.operationSeconds = 600;
    auto client = std::make_unique<update::CurlFtpClient>(account);
    const int logOuts = mute.LogOuts();
    std::atomic<bool> ok{false};
    {
      Ending operation([&] { ok = c.operation(*client); }, [&] { mute.Stop(); });
      EXPECT_TRUE(operation.Ended()) << "the result waited on the log-out";
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(mute.LogOuts(), logOuts) << "logged out before Disconnect";
    {
      Ending logOut([&] { client->Disconnect(); }, [&] { mute.Stop(); });
      EXPECT_TRUE(logOut.Ended(logOutBound)) << "the log-out held Disconnect past its bound";
    }
    EXPECT_TRUE(test::WaitFor([&] { return mute.LogOuts() > logOuts; })) << "no log-out was sent";

    {
      Ending operation([&] { ok = c.operation(*client); }, [&] { mute.Stop(); });
      EXPECT_TRUE(operation.Ended());
    }
    EXPECT_TRUE(ok) << "an operation after Disconnect logs in again";
    Ending gone([&] { client.reset(); }, [&] { mute.Stop(); });
    EXPECT_TRUE(gone.Ended(kLate)) << "a client gone with its connection open waited on the server";
  }
}

// The connection waits between the operations and before its log-out, the
// user reading a question meanwhile: longer than the bound for a reply,
// which libcurl counts from the connection's last command. The log-out still
// goes out, and its reply is still awaited only for its own bound.
TEST_F(FtpClientTest, ALogOutAfterALongWaitIsStillSent) {
  FtpServer mute(root_ / "served", 0, 0, 0, true);
  ASSERT_GT(mute.Port(), 0);
  update::FtpAccount account = Account(mute.Port());
  account.connectTimeoutSeconds = 1;
  account.operationSeconds = 600;
  update::CurlFtpClient client(account);
  ASSERT_TRUE(client.List(kGoOn).has_value());
  const auto listed = std::chrono::steady_clock::now();
  // Time passes; nothing else is awaited.
  ASSERT_TRUE(test::WaitFor([&] { return std::chrono::steady_clock::now() > listed + std::chrono::seconds(3); }));
  const int logOuts = mute.LogOuts();
  {
    Ending logOut([&] { client.Disconnect(); }, [&] { mute.Stop(); });
    EXPECT_TRUE(logOut.Ended(std::chrono::seconds(update::CurlFtpClient::kLogOutSeconds + 3)));
  }
  EXPECT_TRUE(test::WaitFor([&] { return mute.LogOuts() > logOuts; })) << "no log-out was sent";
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
