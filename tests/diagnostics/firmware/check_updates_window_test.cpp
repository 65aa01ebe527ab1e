// The update window against a local pyftpdlib server: a newer release is
// fetched, its signature checked with a key made in the test and handed to
// the launcher before the program closes; the same release, a bad signature,
// a refused log-in, a silent server and a trickling listing each end in their
// own box, and their jobs with them; a log-out left unanswered fails no
// check; deleting the window never waits on a server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/firmware/check_updates_form.h"
#include "diagnostics/firmware/ftp_client.h"
#include "tests/diagnostics/firmware/update_fixtures.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;
using update_test::FtpServer;
using update_test::SilentListener;
using update_test::TestKey;

const std::string kQuestion = "An update is available (release 214) would you like to download it now?";

void Write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// The real client whose installer download halts after its first 100 kB
// until the test lets it go (at most ten seconds).
class HeldClient final : public update::FtpClient {
 public:
  explicit HeldClient(update::FtpAccount account) : client_(std::move(account)) {}
  bool Connect(const update::Stopped& stopped) override { return client_.Connect(stopped); }
  std::optional<std::vector<update::ListingEntry>> List(const update::Stopped& stopped) override {
    return client_.List(stopped);
  }
  void Wake() override { client_.Wake(); }
  void Disconnect() override { client_.Disconnect(); }
  bool Download(const std::string& remote, const fs::path& local, std::uint64_t maxBytes,
                const std::function<bool(std::uint64_t)>& progress) override {
    return client_.Download(remote, local, maxBytes, [&](std::uint64_t bytes) {
      const bool going = progress(bytes);
      if (bytes >= 100000) {
        std::unique_lock lock(lock_);
        go_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
      }
      return going;
    });
  }
  void Release() {
    std::lock_guard lock(lock_);
    released_ = true;
    go_.notify_all();
  }

 private:
  update::CurlFtpClient client_;
  std::mutex lock_;
  std::condition_variable go_;
  bool released_ = false;
};

// A client whose log-in hears neither its stop nor a wake-up: it returns
// when the test opens its gate (at the latest after a minute).
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, open = false, gone = false;
  void Set(bool Gate::*flag) {
    std::lock_guard hold(lock);
    this->*flag = true;
    changed.notify_all();
  }
  bool Wait(bool Gate::*flag, std::chrono::seconds deadline) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, deadline, [&] { return this->*flag; });
  }
};
class DeafClient final : public update::FtpClient {
 public:
  explicit DeafClient(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~DeafClient() override { gate_->Set(&Gate::gone); }
  bool Connect(const update::Stopped&) override {
    gate_->Set(&Gate::entered);
    gate_->Wait(&Gate::open, std::chrono::seconds(60));
    return true;
  }
  std::optional<std::vector<update::ListingEntry>> List(const update::Stopped&) override { return std::nullopt; }
  bool Download(const std::string&, const fs::path&, std::uint64_t, const std::function<bool(std::uint64_t)>&) override {
    return false;
  }
  void Disconnect() override {}

 private:
  std::shared_ptr<Gate> gate_;
};

// Calls `release` unless met within 20 s: a test whose call does not return
// in time still ends.
class Watchdog {
 public:
  explicit Watchdog(std::function<void()> release) : release_(std::move(release)) {}
  ~Watchdog() { Met(); }
  // False when it had to release.
  bool Met() {
    {
      std::lock_guard hold(lock_);
      met_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return !fired_;
  }

 private:
  std::function<void()> release_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool met_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_{[this] {
    std::unique_lock hold(lock_);
    if (changed_.wait_for(hold, std::chrono::seconds(20), [&] { return met_; })) return;
    fired_ = true;
    hold.unlock();
    release_();
  }};
};

class CheckUpdatesWindow : public ::testing::Test {
 protected:
  CheckUpdatesWindow() {
    root = test::BinDir().parent_path() / "tmp" / ("update-window-" + std::to_string(getpid()));
    fs::create_directories(root / "served");
    Write(root / "key.dat", update_test::Hex(maker.Public()) + "\n");
    UpdateSources& s = UpdateHooks();
    s.MakeClient = [this] { return std::make_unique<update::CurlFtpClient>(account); };
    s.Launch = [this](const fs::path& started) {
      launched.push_back(started);
      return true;
    };
    s.CloseProgram = [this] { ++closes; };
    s.ProfileName = [] { return std::string("abc"); };
    s.KeyFile = root / "key.dat";
    s.InstallFolder = root / "Install";
    window = std::make_unique<TFCheckUpdates>();
  }
  ~CheckUpdatesWindow() override {
    window.reset();
    UpdateHooks() = UpdateSources{};
    test::Responder().Clear();
    fs::remove_all(root);
  }

  // The listing of a release 214 whose signature `signer` made.
  void Serve(const std::string& release, const TestKey& signer) {
    Write(root / "served" / "SETUP214.EXE", installer);
    Write(root / "served" / ("ABCZUVEDODERIVAV_" + release + ".SETUP214.EXE"), "");
    Write(root / "served" / "SETUP214.EXE.sig", signer.Sign(installer));
  }
  // Replies and operations get time enough on a busy machine: where the
  // server stays silent, the window's own time-out ends the check.
  void Account(int port, const char* password = "t3st-only") {
    account = {"127.0.0.1", port, "tester", password};
    account.connectTimeoutSeconds = account.operationSeconds = 60;
  }
  // Ticks five times the window's own where the server's speed on a busy
  // machine is not what the test is about: connecting and listing then have
  // 10 s rather than 2.
  void PatientTicks() { window->Timer1->setInterval(500); }
  bool WaitEnd() {
    return test::WaitFor([&] { return !window->Timer1->isActive(); }, std::chrono::seconds(60));
  }
  bool WaitJobsEnded() {
    return test::WaitFor([&] { return !window->Machine()->Busy(); }, std::chrono::seconds(20));
  }

  TestKey maker, stranger;
  const std::string installer = std::string(300000, 'I');
  HeldClient* held = nullptr;  // the client of the check, when the test holds its download
  fs::path root;
  update::FtpAccount account;
  std::vector<fs::path> launched;
  int closes = 0;
  std::unique_ptr<TFCheckUpdates> window;
};

TEST_F(CheckUpdatesWindow, NewerReleaseIsFetchedCheckedAndLaunched) {
  ASSERT_TRUE(maker.key);
  Serve("214", maker);
  FtpServer server(root / "served", 0);
  ASSERT_GT(server.Port(), 0);
  Account(server.Port());
  UpdateHooks().MakeClient = [this] {
    auto client = std::make_unique<HeldClient>(account);
    held = client.get();
    return client;
  };
  test::Responder().QueueButton(ui::Yes);
  PatientTicks();
  window->CheckUpdate();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(test::Text(window.get(), "LAction"), "Checking for Update");
  ASSERT_TRUE(test::WaitFor([&] {
    // Part of the installer in: the gauge counts its bytes.
    return test::Text(window.get(), "LAction") == "Download File" && window->isVisible() &&
           window->CGauge->maximum() == static_cast<int>(installer.size()) && window->CGauge->value() > 0 &&
           window->CGauge->value() < window->CGauge->maximum();
  }, std::chrono::seconds(60))) << test::Text(window.get(), "LAction") << " " << window->CGauge->value() << "/" << window->CGauge->maximum()
      << " state " << window->Machine()->State();
  test::CheckLayout(window.get(), "update_downloading");
  held->Release();
  ASSERT_TRUE(WaitEnd());
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], root / "Install" / "SETUP214.EXE");
  EXPECT_EQ(fs::file_size(launched[0]), installer.size());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{kQuestion});
  // Nothing half-fetched stays behind.
  for (const auto& entry : fs::directory_iterator(root / "Install"))
    EXPECT_EQ(entry.path().filename(), "SETUP214.EXE");
}

TEST_F(CheckUpdatesWindow, EachFailureEndsInItsBox) {
  SilentListener silent;
  ASSERT_GT(silent.Port(), 0);
  struct Case {
    const char* name;
    const char* release;
    bool strangerSigned;
    const char* password;
    bool silentServer;
    std::vector<std::string> boxes;
  } cases[] = {
      {"same release", "213", false, "t3st-only", false, {"You have already last release"}},
      {"bad signature", "214", true, "t3st-only", false, {kQuestion, "Installer signature not valid."}},
      {"refused log-in", "214", false, "wrong", false, {"Fail Connection."}},
      {"silent server", "214", false, "t3st-only", true, {"Fail Connection."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "served");
    fs::remove_all(root / "Install");
    fs::create_directories(root / "served");
    Serve(c.release, c.strangerSigned ? stranger : maker);
    FtpServer server(root / "served", 0);
    ASSERT_GT(server.Port(), 0);
    Account(c.silentServer ? silent.Port() : server.Port(), c.password);
    test::Responder().Clear();
    test::Responder().QueueButton(ui::Yes);
    // The silent server meets the window's own 2 s.
    window->Timer1->setInterval(100);
    if (!c.silentServer) PatientTicks();
    window->CheckUpdate();
    ASSERT_TRUE(WaitEnd());
    // Its job ended with it, not on some bound of the client's.
    EXPECT_TRUE(WaitJobsEnded());
    EXPECT_EQ(test::Responder().MessageTexts(), c.boxes);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(fs::exists(root / "Install" / "SETUP214.EXE"));
  }
}

// A server that never answers the log-out: the listing that arrived counts,
// the installer is fetched on the same connection, and the check's end logs
// out within the log-out's bound, whatever the account's bounds.
TEST_F(CheckUpdatesWindow, AnUnansweredLogOutFailsNoCheck) {
  const struct Case {
    const char* name;
    const char* release;
    std::vector<std::string> boxes;
    std::size_t launches;
  } cases[] = {
      {"same release", "213", {"You have already last release"}, 0},
      {"newer release", "214", {kQuestion}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "served");
    fs::create_directories(root / "served");
    Serve(c.release, maker);
    FtpServer mute(root / "served", 0, 0, 0, true);
    ASSERT_GT(mute.Port(), 0);
    Account(mute.Port());
    launched.clear();
    test::Responder().Clear();
    test::Responder().QueueButton(ui::Yes);
    PatientTicks();
    window->CheckUpdate();
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(test::Responder().MessageTexts(), c.boxes);
    EXPECT_EQ(launched.size(), c.launches);
    EXPECT_TRUE(WaitJobsEnded());
    EXPECT_TRUE(test::WaitFor([&] { return mute.LogOuts() > 0; })) << "the check ended without a log-out";
  }
}

// The server stops sending in the middle of the installer; the user closes
// the window and checks again at once. The stalled transfer hears its stop;
// the new check neither holds the window nor fails on the old job's end, and
// runs to its question; nothing of the old download stays.
TEST_F(CheckUpdatesWindow, ACheckRightAfterCancellingAStalledDownloadRunsNormally) {
  Serve("214", maker);
  FtpServer server(root / "served", 0, 100000);
  ASSERT_GT(server.Port(), 0);
  Account(server.Port());
  // Only the stop can end the transfer in time.
  account.stallSeconds = account.operationSeconds = 600;
  test::Responder().QueueButton(ui::Yes);
  PatientTicks();
  window->CheckUpdate();
  ASSERT_TRUE(test::WaitFor([&] { return window->CGauge->maximum() == static_cast<int>(installer.size()) &&
                                         window->CGauge->value() == 100000; }, std::chrono::seconds(60)))
      << window->CGauge->value() << " state " << window->Machine()->State();
  window->close();

  test::Responder().QueueButton(ui::No);
  // Posted, so that a check that held the window would hold this wait too.
  QTimer::singleShot(0, window.get(), [this] { window->CheckUpdate(); });
  ASSERT_TRUE(test::WaitFor([&] { return test::Responder().MessageTexts().size() == 2 && !window->Timer1->isActive(); },
                            std::chrono::seconds(60)))
      << window->Machine()->State();
  EXPECT_EQ(test::Responder().MessageTexts(), (std::vector<std::string>{kQuestion, kQuestion}));
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(launched.empty());
  EXPECT_FALSE(fs::exists(root / "Install" / "SETUP214.EXE.part"));
  EXPECT_FALSE(fs::exists(root / "Install" / "SETUP214.EXE"));
}

// A listing that trickles a byte every 0.9 s passes the low-speed rule for
// days: the check fails in the window's 2 s, and its job ends with it, so
// the next check runs rather than being refused as still ending.
TEST_F(CheckUpdatesWindow, ATricklingListingFailsInTimeAndEndsItsJob) {
  Serve("214", maker);
  FtpServer server(root / "served", 0, 0, 900);
  ASSERT_GT(server.Port(), 0);
  Account(server.Port());
  account.operationSeconds = 600;  // only the stop can end the listing in time
  for (int check = 1; check <= 2; ++check) {
    SCOPED_TRACE(check);
    window->CheckUpdate();
    ASSERT_TRUE(WaitEnd());
    EXPECT_TRUE(WaitJobsEnded());
  }
  EXPECT_EQ(test::Responder().MessageTexts(), (std::vector<std::string>{"Fail Connection.", "Fail Connection."}));
}

// The program deletes the window as it ends, maybe in the middle of a check:
// that never waits on the server, whether it is silent, trickles its
// listing, or the client does not hear its stop at all. A worker left behind
// then ends on its own and touches nothing of the window.
TEST_F(CheckUpdatesWindow, DeletingTheWindowNeverWaitsOnTheServer) {
  Serve("214", maker);
  SilentListener silent;
  FtpServer trickling(root / "served", 0, 0, 900);
  ASSERT_TRUE(silent.Port() > 0 && trickling.Port() > 0);
  const auto gate = std::make_shared<Gate>();
  const struct Case {
    const char* name;
    int port;
    bool deaf;
    std::function<bool()> held;  // the check is held where the case says
    std::function<void()> release;
  } cases[] = {
      {"silent server", silent.Port(), false, [&] { return silent.Connected(); }, [&] { silent.Close(); }},
      {"trickling listing", trickling.Port(), false, [&] { return trickling.Trickles() > 0; },
       [&] { trickling.Stop(); }},
      {"deaf client", trickling.Port(), true, [&] { return gate->Wait(&Gate::entered, std::chrono::seconds(0)); },
       [&] { gate->Set(&Gate::open); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Account(c.port);
    account.connectTimeoutSeconds = account.operationSeconds = 600;  // only the stop ends the wait in time
    if (c.deaf) UpdateHooks().MakeClient = [gate] { return std::make_unique<DeafClient>(gate); };
    window = std::make_unique<TFCheckUpdates>();
    PatientTicks();
    window->CheckUpdate();
    ASSERT_TRUE(test::WaitFor(c.held, std::chrono::seconds(20)));
    Watchdog watchdog(c.release);
    window.reset();
    EXPECT_TRUE(watchdog.Met()) << "deleting the window waited on the server";
  }
  // The deaf client's worker, left behind, ends once its log-in returns.
  gate->Set(&Gate::open);
  EXPECT_TRUE(gate->Wait(&Gate::gone, std::chrono::seconds(20)));
}

}  // namespace
