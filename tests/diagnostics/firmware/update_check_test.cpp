// The update check: listings, the release marker, and the timer machine over
// a fake FTP client with hand-driven ticks.

#include "diagnostics/firmware/update_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/work_dir.h"

namespace {

using update::ListingEntry;

std::vector<ListingEntry> Listing(std::initializer_list<std::pair<const char*, std::uint64_t>> entries) {
  std::vector<ListingEntry> out;
  for (const auto& [name, size] : entries) out.push_back({name, size});
  return out;
}

TEST(UpdateListing, UnixAndDosForms) {
  const std::string text =
      "total 3\r\n"
      "-rw-r--r--   1 ftp  ftp      1234 Jan 01 12:00 SETUP214.EXE\r\n"
      "drwxr-xr-x   2 ftp  ftp      4096 Jan 01  2024 old\r\n"
      "-rw-r--r--   1 ftp  ftp        64 Jan 01 12:00 SETUP214.EXE.sig\n"
      "-rw-r--r--   1 ftp  ftp         0 Jan 01 12:00 ABCZUVEDODERIVAV_214.SETUP214.EXE\n"
      "01-31-24  10:15AM       <DIR>          Archive\r\n"
      "01-31-24  10:15AM              5678 With space.exe\r\n"
      "garbage line\n"
      "-rw-r--r--   1 ftp  ftp        x1 Jan 01 12:00 badsize\n";
  const auto entries = update::ParseListing(text);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "SETUP214.EXE");
  EXPECT_EQ(entries[0].size, 1234u);
  EXPECT_EQ(entries[2].name, "ABCZUVEDODERIVAV_214.SETUP214.EXE");
  EXPECT_EQ(entries[3].name, "With space.exe");
  EXPECT_EQ(entries[3].size, 5678u);
  EXPECT_EQ(update::ParseListing(text, 2).size(), 2u);
}

TEST(UpdateListing, FindRelease) {
  const auto base = Listing({{"readme.txt", 5},
                             {"ABCZUVEDODERIVAV_214.SETUP214.EXE", 0},
                             {"Setup214.exe", 1000},
                             {"Setup214.exe.sig", 64}});
  struct Case {
    const char* name;
    std::vector<ListingEntry> listing;
    const char* profile;
    long number;  // 0: none found
    const char* installer;
  } cases[] = {
      {"found, listing's own spelling", base, "ABC", 214, "Setup214.exe"},
      {"lower-case profile", base, "abc", 214, "Setup214.exe"},
      {"other profile", base, "XYZ", 0, ""},
      {"no dot after the number", Listing({{"ABCZUVEDODERIVAV_214", 0}}), "ABC", 0, ""},
      {"number does not read", Listing({{"ABCZUVEDODERIVAV_2x4.A.EXE", 0}, {"A.EXE", 1}}), "ABC", 0, ""},
      {"installer missing", Listing({{"ABCZUVEDODERIVAV_214.SETUP.EXE", 0}}), "ABC", 0, ""},
      {"traversal", Listing({{"ABCZUVEDODERIVAV_214.../X.EXE", 0}, {"../X.EXE", 1}}), "ABC", 0, ""},
      {"backslash", Listing({{"ABCZUVEDODERIVAV_214.A\\X.EXE", 0}, {"A\\X.EXE", 1}}), "ABC", 0, ""},
      {"leading dot", Listing({{"ABCZUVEDODERIVAV_214..bashrc", 0}, {".bashrc", 1}}), "ABC", 0, ""},
      {"control character", Listing({{"ABCZUVEDODERIVAV_214.A\x01.EXE", 0}, {"A\x01.EXE", 1}}), "ABC", 0, ""},
  };
  for (const auto& c : cases) {
    const auto found = update::FindRelease(c.listing, c.profile);
    EXPECT_EQ(found ? found->number : 0, c.number) << c.name;
    if (found) {
      EXPECT_EQ(found->installer, c.installer) << c.name;
      EXPECT_EQ(found->size, 1000u);
      EXPECT_EQ(found->signature, "Setup214.exe.sig");
    }
  }
  EXPECT_EQ(update::OwnReleaseNumber("2.13"), 213);
}

// Runs jobs when the test says so, as a worker thread would later.
struct HeldRunner final : update::FtpRunner {
  std::vector<std::function<void()>> jobs;
  void Post(std::function<void()> job) override { jobs.push_back(std::move(job)); }
  void Stop() override {}
  void RunAll() {
    auto now = std::move(jobs);
    jobs.clear();
    for (auto& j : now) j();
  }
};

struct FakeFtp final : update::FtpClient {
  bool connects = true;
  std::vector<ListingEntry> listing;
  std::string installerBytes = std::string(1000, 'I');
  std::string signatureBytes = "SIG";
  std::vector<std::string> calls;
  std::uint64_t chunk = 1000;
  bool breaks = false;  // the connection drops after the bytes

  bool Connect(const update::Stopped&) override {
    calls.push_back("connect");
    return connects;
  }
  std::optional<std::vector<ListingEntry>> List(const update::Stopped&) override {
    calls.push_back("list");
    return listing;
  }
  bool Download(const std::string& remote, const std::filesystem::path& local, std::uint64_t maxBytes,
                const std::function<bool(std::uint64_t)>& progress) override {
    calls.push_back("get " + remote + " -> " + local.filename().string());
    const std::string& bytes = remote.ends_with(".sig") ? signatureBytes : installerBytes;
    if (bytes.size() > maxBytes) return false;
    std::ofstream out(local, std::ios::binary);
    for (std::uint64_t at = 0; at < bytes.size(); at += chunk) {
      out.write(bytes.data() + at, static_cast<std::streamsize>(std::min<std::uint64_t>(chunk, bytes.size() - at)));
      if (progress && !progress(std::min<std::uint64_t>(at + chunk, bytes.size()))) return false;
    }
    return static_cast<bool>(out) && !breaks;
  }
  void Disconnect() override { calls.push_back("disconnect"); }
};

class UpdateMachineTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }
  // Back to a fresh listing and answers; the machine is built by Build.
  void Reset() {
    own = "2.13";
    yes = signatureGood = true;
    visible = false;
    boxes.clear();
    verified.clear();
    launched.clear();
    closed = 0;
    ftp = FakeFtp{};
    runner.jobs.clear();
  }
  void Build() {
    folder_ = test::BinDir().parent_path() / "tmp" /
              ("update-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    if (ftp.listing.empty()) ftp.listing = Listing({{"ABCZUVEDODERIVAV_214.SETUP214.EXE", 0}, {"SETUP214.EXE", 1000}, {"SETUP214.EXE.sig", 3}});
    update::UpdateHooks hooks;
    hooks.profileName = [] { return std::string("abc"); };
    hooks.message = [this](update::BoxKind, const std::string& text) { boxes.push_back(text); };
    hooks.ask = [this](const std::string& text) {
      boxes.push_back(text);
      return yes;
    };
    hooks.showWindow = [this](bool shown) { visible = shown; };
    hooks.gauge = [this](std::uint64_t max, std::uint64_t pos) { gauge = {max, pos}; };
    hooks.verify = [this](const std::filesystem::path& file, const std::filesystem::path& sig) {
      std::ifstream in(sig);
      std::string text;
      in >> text;
      verified = file.filename().string();
      return signatureGood && text == "SIG";
    };
    hooks.launch = [this](const std::filesystem::path& file) {
      launched = file;
      return true;
    };
    hooks.closeProgram = [this] { ++closed; };
    // The fixture owns the client; the machine only shares it.
    const std::shared_ptr<update::FtpClient> client(std::shared_ptr<void>(), &ftp);
    machine = std::make_unique<update::UpdateMachine>(client, runner, hooks, folder_ / "Install", own);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

 public:  // the case table's setters reach these

  // Ticks with the worker's jobs done between them, until the timer stops.
  void Run(int limit = 300) {
    machine->CheckUpdate();
    for (int i = 0; i < limit && machine->TimerOn(); ++i) {
      machine->Timer1Timer();
      runner.RunAll();
    }
  }

  // Up to the moment the download is posted, before it runs.
  void PostDownload() {
    machine->CheckUpdate();
    for (int i = 0; i < 2; ++i) {
      machine->Timer1Timer();
      runner.RunAll();
    }
    machine->Timer1Timer();
    ASSERT_EQ(machine->State(), update::Downloading);
  }

  std::filesystem::path folder_;
  FakeFtp ftp;
  HeldRunner runner;
  std::string own = "2.13";
  bool yes = true, signatureGood = true, visible = false;
  std::vector<std::string> boxes;
  std::pair<std::uint64_t, std::uint64_t> gauge;
  std::string verified;
  std::filesystem::path launched;
  int closed = 0;
  std::unique_ptr<update::UpdateMachine> machine;
};

TEST_F(UpdateMachineTest, NewerReleaseIsFetchedCheckedAndLaunched) {
  Run();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "An update is available (release 214) would you like to download it now?");
  EXPECT_EQ(verified, "SETUP214.EXE.part");
  EXPECT_EQ(launched, folder_ / "Install" / "SETUP214.EXE");
  EXPECT_TRUE(std::filesystem::exists(launched));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Install" / "SETUP214.EXE.sig.part"));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(gauge, (std::pair<std::uint64_t, std::uint64_t>{1000, 1000}));
  EXPECT_EQ(ftp.calls.back(), "disconnect");
}

TEST_F(UpdateMachineTest, Outcomes) {
  struct Case {
    const char* name;
    std::function<void(UpdateMachineTest&)> setup;
    std::string box;  // the last box
  } cases[] = {
      {"same release", [](UpdateMachineTest& t) { t.own = "2.14"; }, "You have already last release"},
      {"refused log-in", [](UpdateMachineTest& t) { t.ftp.connects = false; }, "Fail Connection."},
      {"no marker", [](UpdateMachineTest& t) { t.ftp.listing = Listing({{"X", 1}}); }, "Release Not Found."},
      {"bad signature", [](UpdateMachineTest& t) { t.signatureGood = false; }, "Installer signature not valid."},
      {"signature not listed",
       [](UpdateMachineTest& t) { t.ftp.listing.pop_back(); }, "Installer signature not valid."},
      {"larger than listed", [](UpdateMachineTest& t) { t.ftp.installerBytes += "X"; }, "Fail Connection."},
      {"transfer breaks", [](UpdateMachineTest& t) { t.ftp.breaks = true; }, "Fail Connection."},
      {"no", [](UpdateMachineTest& t) { t.yes = false; }, "An update is available (release 214) would you like to download it now?"},
  };
  for (const auto& c : cases) {
    Reset();
    ftp.listing = Listing({{"ABCZUVEDODERIVAV_214.SETUP214.EXE", 0}, {"SETUP214.EXE", 1000}, {"SETUP214.EXE.sig", 3}});
    c.setup(*this);
    Build();
    Run();
    ASSERT_FALSE(boxes.empty()) << c.name;
    EXPECT_EQ(boxes.back(), c.box) << c.name;
    EXPECT_EQ(closed, 0) << c.name;
    EXPECT_TRUE(launched.empty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Install" / "SETUP214.EXE")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Install" / "SETUP214.EXE.part")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Install" / "SETUP214.EXE.sig.part")) << c.name;
    EXPECT_FALSE(machine->TimerOn()) << c.name;
    EXPECT_FALSE(visible) << c.name;
  }
}

// A listing may announce any size: more than the signature check reads is
// not fetched at all, and a download never asks for more.
TEST_F(UpdateMachineTest, AnInstallerLargerThanTheCheckReadsIsNotFetched) {
  struct Sizes {
    std::uint64_t listed;
    bool fetched;
  } sizes[] = {{1'000'000'000'000'000, false}, {update::kMaxInstallerBytes + 1, false}, {1000, true}};
  for (const auto& s : sizes) {
    Reset();
    ftp.listing = Listing({{"ABCZUVEDODERIVAV_214.SETUP214.EXE", 0}, {"SETUP214.EXE", s.listed}, {"SETUP214.EXE.sig", 3}});
    Build();
    Run();
    const bool fetched = std::any_of(ftp.calls.begin(), ftp.calls.end(), [](const std::string& c) { return c.starts_with("get"); });
    EXPECT_EQ(fetched, s.fetched) << s.listed;
    if (!s.fetched) {
      EXPECT_EQ(boxes.back(), "Installer signature not valid.") << s.listed;
    }
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Install" / "SETUP214.EXE.part")) << s.listed;
  }
}

TEST_F(UpdateMachineTest, SilentServerFailsAfter20Ticks) {
  machine->CheckUpdate();
  for (int i = 0; i < 20; ++i) machine->Timer1Timer();  // the connect job never returns
  EXPECT_TRUE(boxes.empty());
  machine->Timer1Timer();
  EXPECT_EQ(boxes, std::vector<std::string>{"Fail Connection."});
  machine->Timer1Timer();
  EXPECT_FALSE(machine->TimerOn());
}

TEST_F(UpdateMachineTest, DownloadPast200TicksFails) {
  ASSERT_NO_FATAL_FAILURE(PostDownload());
  int ticks = 0;
  while (machine->State() == update::Downloading && ticks < 300) {
    machine->Timer1Timer();
    ++ticks;
  }
  EXPECT_EQ(ticks, 200);
  EXPECT_EQ(boxes.back(), "Fail Connection.");
  // The transfer that finally runs is aborted at its first packet and
  // leaves no part of the file behind.
  ftp.chunk = 100;
  runner.RunAll();
  EXPECT_EQ(ftp.calls[2], "get SETUP214.EXE -> SETUP214.EXE.part");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Install" / "SETUP214.EXE.part"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Install" / "SETUP214.EXE.sig.part"));
  EXPECT_EQ(closed, 0);
}

// Closing the window mid-download: the transfer stops at its next packet,
// the timer's work ends, nothing is asked, verified or launched.
TEST_F(UpdateMachineTest, CancelStopsTheDownloadAndInstallsNothing) {
  ASSERT_NO_FATAL_FAILURE(PostDownload());
  const std::size_t boxesBefore = boxes.size();
  machine->Cancel();
  EXPECT_FALSE(machine->TimerOn());
  ftp.chunk = 100;
  runner.RunAll();  // the download, then the disconnect
  EXPECT_EQ(ftp.calls[2], "get SETUP214.EXE -> SETUP214.EXE.part");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Install" / "SETUP214.EXE.part"));
  EXPECT_EQ(ftp.calls.back(), "disconnect");
  for (int i = 0; i < 5; ++i) machine->Timer1Timer();
  EXPECT_EQ(boxes.size(), boxesBefore);
  EXPECT_TRUE(verified.empty());
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(closed, 0);
}

// Cancelled mid-download and checked again at once: the old transfer stops
// at its next packet for good, its end counts for nothing in the new check,
// which waits for it and then runs as any other.
TEST_F(UpdateMachineTest, ACancelledDownloadNeverTakesUpAgainWhenTheNextCheckStarts) {
  const struct {
    const char* name;
    bool breaks;  // the old transfer would end in a failure
  } cases[] = {{"would have ended well", false}, {"would have failed", true}};
  const std::string question = "An update is available (release 214) would you like to download it now?";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Build();
    ASSERT_NO_FATAL_FAILURE(PostDownload());
    machine->Cancel();
    ftp.breaks = c.breaks;
    ftp.chunk = 100;
    yes = false;
    machine->CheckUpdate();
    machine->Timer1Timer();
    EXPECT_EQ(machine->State(), update::Start) << "waits for the old job";
    runner.RunAll();  // the old download, then its disconnect
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Install" / "SETUP214.EXE.part"));
    for (int i = 0; i < 300 && machine->TimerOn(); ++i) {
      machine->Timer1Timer();
      runner.RunAll();
    }
    EXPECT_EQ(boxes, (std::vector<std::string>{question, question}));
    EXPECT_EQ(ftp.calls, (std::vector<std::string>{"connect", "list", "get SETUP214.EXE -> SETUP214.EXE.part",
                                                   "disconnect", "connect", "list", "disconnect"}));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Install" / "SETUP214.EXE.part"));
    EXPECT_TRUE(launched.empty());
  }
}

// A job that does not end holds the next check only so long: then it is
// refused with its own box, and nothing of it is posted behind the old job.
TEST_F(UpdateMachineTest, ANewCheckIsRefusedWhenTheLastJobDoesNotEnd) {
  ASSERT_NO_FATAL_FAILURE(PostDownload());
  machine->Cancel();
  machine->CheckUpdate();
  const std::size_t posted = runner.jobs.size();
  for (int i = 1; i < update::UpdateMachine::kWaitTicks; ++i) machine->Timer1Timer();
  EXPECT_TRUE(boxes.size() == 1 && machine->State() == update::Start);
  EXPECT_EQ(runner.jobs.size(), posted);
  machine->Timer1Timer();
  EXPECT_EQ(boxes.back(), update::UpdateMachine::kStillEnding);
  machine->Timer1Timer();
  EXPECT_FALSE(machine->TimerOn());
  runner.RunAll();
  EXPECT_EQ(std::count(ftp.calls.begin(), ftp.calls.end(), "connect"), 1);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Install" / "SETUP214.EXE.part"));
}

// A log-in that waits on its wake-up alone, as the libcurl client waits on
// its sockets and its wake-up together: it asks its stop only when woken,
// and, unlike that client, never wakes on its own.
struct WakeOnlyFtp final : update::FtpClient {
  std::mutex lock;
  std::condition_variable changed;
  bool waiting = false, released = false, heardStop = false, ended = false;
  int wakes = 0;

  bool Connect(const update::Stopped& stopped) override {
    std::unique_lock hold(lock);
    waiting = true;
    changed.notify_all();
    for (int seen = wakes; !released; seen = wakes) {
      // The deadline only keeps a failing test from hanging.
      if (!changed.wait_for(hold, std::chrono::seconds(60), [&] { return wakes != seen || released; })) break;
      if (stopped()) {
        heardStop = true;
        break;
      }
    }
    ended = true;
    changed.notify_all();
    return false;
  }
  std::optional<std::vector<ListingEntry>> List(const update::Stopped&) override { return std::nullopt; }
  bool Download(const std::string&, const std::filesystem::path&, std::uint64_t,
                const std::function<bool(std::uint64_t)>&) override {
    return false;
  }
  void Disconnect() override {}
  void Wake() override {
    std::lock_guard hold(lock);
    ++wakes;
    changed.notify_all();
  }
  // Lets a log-in that was never woken end.
  void Release() {
    std::lock_guard hold(lock);
    released = true;
    changed.notify_all();
  }
  // Waits at most 10 s for `done`, read under the lock.
  bool Until(const std::function<bool()>& done) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), done);
  }
};

// The machine wakes the operation it stops, on each way a check ends while
// the server keeps the log-in waiting: the log-in hears its stop at once
// instead of when its own wait next ends.
TEST(UpdateMachineStop, WakesTheOperationItStops) {
  const struct Case {
    const char* name;
    std::function<void(update::UpdateMachine&)> stop;
    int state;  // after the stop
  } cases[] = {
      {"the window closed", [](update::UpdateMachine& m) { m.Cancel(); }, update::Connecting},
      {"the countdown ran out",
       [](update::UpdateMachine& m) {
         for (int i = 0; i < 20; ++i) m.Timer1Timer();
       },
       update::End},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ftp = std::make_shared<WakeOnlyFtp>();
    update::ThreadFtpRunner runner;
    update::UpdateMachine machine(ftp, runner, update::UpdateHooks{}, test::BinDir().parent_path() / "tmp" / "unused");
    machine.CheckUpdate();
    machine.Timer1Timer();  // the log-in is posted
    ASSERT_TRUE(ftp->Until([&] { return ftp->waiting; }));
    c.stop(machine);
    EXPECT_EQ(machine.State(), c.state);
    EXPECT_TRUE(ftp->Until([&] { return ftp->ended; })) << "the log-in was not woken";
    EXPECT_TRUE(ftp->heardStop);
    ftp->Release();  // a failing case still ends its job
    ASSERT_TRUE(ftp->Until([&] { return ftp->ended; }));
  }
}

TEST(UpdateWorker, RunsJobsOnOneThreadWithoutSpinning) {
  update::ThreadFtpRunner runner;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::thread::id> ids;
  for (int i = 0; i < 3; ++i) {
    runner.Post([&] {
      std::lock_guard lock(m);
      ids.push_back(std::this_thread::get_id());
      cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ids.size() == static_cast<std::size_t>(i + 1); }));
  }
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[1], ids[2]);
  EXPECT_NE(ids[0], std::this_thread::get_id());
  runner.Stop();
}

}  // namespace
