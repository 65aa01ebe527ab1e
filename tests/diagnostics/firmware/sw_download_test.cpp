// The firmware download machine over a fake export table: the call sequence,
// the version gates, failures at each step, ADD and REMOVE, closing.

#include "diagnostics/firmware/sw_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/burnex/burnex_host.h"
#include "tests/diagnostics/firmware/fake_flash.h"

namespace {

using swdownload::DownloadMachine;
using swdownload::FlashExports;
using swdownload::PanelButton;
using swdownload_test::FakeFlash;
using swdownload_test::FakeLibrary;

// Holds a FakeFlash and the values the hooks return, and counts repaints, window closes and
// connection stops. The fake records each library call as a line of text in calls.
struct Harness {
  FakeFlash fake;
  std::uint8_t kind = 4;
  // The first five values are the ones expected in the ConfigCan 3 4 77 1 9 call.
  AdapterOpenArgs args{3, 4, 77, 1, 9, 0, 0};
  std::optional<std::string> password;
  std::vector<std::string> added;
  int repaints = 0, closes = 0, stops = 0;
  std::unique_ptr<DownloadMachine> machine;

  // Each call replaces the machine. The hooks read the harness fields when called, so tests may
  // change added after Make.
  DownloadMachine& Make() {
    swdownload::DownloadHooks hooks;
    hooks.chooseFiles = [this] { return added; };
    hooks.repaint = [this] { ++repaints; };
    hooks.closeWindow = [this] { ++closes; };
    hooks.stopConnection = [this] { ++stops; };
    hooks.adapterKind = [this] { return kind; };
    hooks.adapterArgs = [this] { return args; };
    hooks.profilePassword = [this] { return password; };
    machine = std::make_unique<DownloadMachine>(std::make_unique<FakeLibrary>(fake), hooks);
    return *machine;
  }
  // Ticks until the state is `state` (at most `limit` ticks).
  bool RunTo(int state, int limit = 100) {
    // Stops as soon as the target state is reached. After limit ticks it returns false, so a
    // machine that never gets there fails the test instead of looping.
    for (int i = 0; i < limit && machine->DownloadState != state; ++i) machine->Tick();
    return machine->DownloadState == state;
  }
  std::vector<int> Statuses() const {
    std::vector<int> s;
    for (const auto& row : machine->View().rows) s.push_back(row.status);
    return s;
  }
  // Matches whole call lines only, so "Password" does not match a longer call that starts with it.
  bool Called(const std::string& call) const {
    for (const auto& c : fake.calls) {
      if (c == call) return true;
    }
    return false;
  }
};

// Named codes give their names, and 511 and 767 give file messages. Codes with no entry, such as
// 14, 54 and 255, come back as their number in text.
TEST(SwDownloadText, StringErrorTable) {
  const std::pair<int, const char*> cases[] = {
      {0, "CAN_NO_ERROR"},      {15, "CAN_DEVICE_ALREADY_IN_USE"},
      {35, "CAN_THREAD_IS_BLOCKED"}, {57, "PASSWORD_ERROR"},
      {58, "TIME_OUT"},          {67, "CONFLICT_WITH_CFI"},
      {107, "VCI_TX_ERR"},       {511, "Not found burnex file!"},
      {767, "File Corrupted!"},  {14, "14"},
      {54, "54"},                {255, "255"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(swdownload::StringError(code), text) << code;
}

TEST(SwDownloadText, StatusLooksAndProgressWidth) {
  EXPECT_STREQ(swdownload::LookOfStatus(6).text, "FAIL!");
  EXPECT_TRUE(swdownload::LookOfStatus(6).red);
  EXPECT_STREQ(swdownload::LookOfStatus(5).text, "DONE!");
  EXPECT_TRUE(swdownload::LookOfStatus(9).window);
  EXPECT_TRUE(swdownload::LookOfStatus(-1).window);
  // The product first, truncating; a large column times 10000 stays exact.
  EXPECT_EQ(swdownload::ProgressWidth(250, 33, false), 82);
  EXPECT_EQ(swdownload::ProgressWidth(250, 3333, true), 83);
  EXPECT_EQ(swdownload::ProgressWidth(300000, 10000, true), 300000);
}

// Version 65 offers no fast download and never calls SetWait 0. From 66 fast download is offered
// and used, and fine progress starts at 77. Each case runs one file to state 256, the end.
TEST(SwDownloadMachine, VersionGates) {
  struct Case {
    int version;
    bool fast, fine;
    bool waitCalled;
  } cases[] = {{65, false, false, false}, {66, true, false, true}, {76, true, false, true}, {77, true, true, true}};
  for (const auto& c : cases) {
    Harness h;
    h.fake.version = c.version;
    auto& m = h.Make();
    m.Open({"/p/a.q47"});
    m.Tick();
    // The caption carries the library version reported by the fake.
    EXPECT_EQ(m.View().caption, "Download Software Q47 V0.02  Dll V" + std::to_string(c.version));
    EXPECT_EQ(m.View().fastDownloadOffered, c.fast) << c.version;
    m.Press(PanelButton::Ok);
    ASSERT_TRUE(h.RunTo(256)) << c.version;
    EXPECT_EQ(h.Called("SetWait 0"), c.waitCalled) << c.version;
    // Fine progress multiplies the fake's percent by 100: the bar ends full either way.
    EXPECT_EQ(m.View().rows[0].progressWidth, m.View().column0Width);
  }
}

TEST(SwDownloadMachine, TwoFilesGoThroughEveryStepWithTheirOwnNodes) {
  Harness h;
  h.fake.nodeOf = {{"/p/a.q47", 5}, {"/p/b.q47", 7}};
  h.kind = 8;  // IXXAT VCI V4 goes to the library as V2
  auto& m = h.Make();
  m.Open({"/p/a.q47", "/p/b.q47"});
  // Open only arms the timer; the files are read on the first Tick.
  EXPECT_EQ(m.DownloadState, 0);
  EXPECT_TRUE(m.View().timerEnabled);
  m.Tick();
  ASSERT_EQ(m.DownloadState, 1);
  EXPECT_TRUE(m.View().confirmPanel);
  EXPECT_TRUE(m.View().editable);
  EXPECT_FALSE(m.View().passwordPanel);
  EXPECT_EQ(m.View().rows[1].node, "7");
  m.View().rows[1].node = "9";  // edited in the grid
  m.Press(PanelButton::Ok);
  // The tick after OK stops the program's connection, allocates the image and locks the grid
  // against edits.
  m.Tick();
  EXPECT_EQ(m.DownloadState, 2);
  EXPECT_EQ(h.stops, 1);
  EXPECT_TRUE(m.ImageAllocated());
  EXPECT_FALSE(m.View().editable);
  std::vector<int> seen;
  while (m.DownloadState != 256) {
    m.Tick();
    // Each entry is row*10 + status, so 23 means row 2 at status 3. The size check bounds the loop
    // at 100 ticks.
    seen.push_back(m.Row() * 10 + m.View().rows[static_cast<std::size_t>(m.Row() - 1)].status);
    ASSERT_LT(seen.size(), 100u);
  }
  EXPECT_EQ(h.Statuses(), (std::vector<int>{5, 5}));
  // One more tick after state 256 shows Close and turns the timer off.
  m.Tick();
  EXPECT_TRUE(m.View().closeShown);
  EXPECT_EQ(m.View().closeButton, swdownload::CloseButton::Close);
  EXPECT_FALSE(m.View().timerEnabled);
  EXPECT_TRUE(h.Called("InitFlash 2 0"));
  // Each file's node ends up in its own SetIDInOut call: 5 read from a.q47, and 9 as edited for
  // b.q47.
  EXPECT_TRUE(h.Called("SetIDInOut 1541 1413 5"));
  EXPECT_TRUE(h.Called("SetIDInOut 1545 1417 9"));
  EXPECT_TRUE(h.Called("ConfigCan 3 4 77 1 9"));
  EXPECT_TRUE(h.Called("BufferFlash /p/b.q47 [LEVEL1]"));
  // With no profile password the library is never sent one.
  EXPECT_FALSE(h.Called("Password"));
  EXPECT_GE(h.repaints, 4);  // LOADING and CONNECTING painted before the library blocks, per file
  m.Close();
  // Close ends with the library unloaded and frees the image allocated at OK.
  EXPECT_EQ(h.fake.calls.back(), "unload");
  EXPECT_FALSE(m.ImageAllocated());
}

// Adapter kind 5 takes the PassConfigCanVector path with InitFlash 5. The profile password fills
// the panel and is sent twice for two files, and the panel is hidden once the run ends.
TEST(SwDownloadMachine, VectorAndPasswordReachTheLibrary) {
  Harness h;
  h.kind = 5;
  h.password = "s3cret";
  auto& m = h.Make();
  m.Open({"/p/a.q47", "/p/b.q47"});
  m.Tick();
  EXPECT_TRUE(m.View().passwordPanel);
  EXPECT_EQ(m.View().password, "s3cret");
  m.Press(PanelButton::Ok);
  ASSERT_TRUE(h.RunTo(256));
  EXPECT_TRUE(h.Called("InitFlash 5 0"));
  EXPECT_TRUE(h.Called("PassConfigCanVector KV Corvan 3 4 77 1 9"));
  EXPECT_EQ(std::count(h.fake.calls.begin(), h.fake.calls.end(), "Password"), 2);
  EXPECT_FALSE(m.View().passwordPanel);
}

// The fake returns the code at one named step. The first of three rows ends at status 6 while the
// other two stay at 0. The error text is StringError(code), Abort is offered, and the library
// stays loaded until Close.
TEST(SwDownloadMachine, AFailureAtEachStepStopsTheDownloadThere) {
  struct Case {
    const char* step;
    int code;
    int failedStatus;  // the status the row showed when it failed
  } cases[] = {{"InitFlash", 1, 0},    {"BufferFlash", 65, 1}, {"ConfigCan", 2, 1},
               {"ConnectStart", 57, 2}, {"ClearFlash", 58, 3},   {"ResetFlash2", 59, 4},
               {"FlashFlash", 31, 4}};
  for (const auto& c : cases) {
    Harness h;
    h.fake.stepResult[c.step] = c.code;
    auto& m = h.Make();
    m.Open({"/p/a.q47", "/p/b.q47", "/p/c.q47"});
    m.Tick();
    m.Press(PanelButton::Ok);
    ASSERT_TRUE(h.RunTo(256)) << c.step;
    // The extra tick after state 256 shows the error and the close button.
    m.Tick();
    EXPECT_EQ(m.LastResult(), c.code) << c.step;
    EXPECT_EQ(h.Statuses(), (std::vector<int>{6, 0, 0})) << c.step;
    EXPECT_TRUE(m.View().errorShown);
    EXPECT_EQ(m.View().errorText, swdownload::StringError(c.code));
    EXPECT_EQ(m.View().closeButton, swdownload::CloseButton::Abort);
    EXPECT_TRUE(m.View().closeShown);
    EXPECT_TRUE(m.LibraryLoaded());  // until the window closes
  }
}

// ConnectStart is made to fail only once row 2 is about to connect in state 2. So row 1 completes,
// row 2 fails with 58, and row 3 is never started.
TEST(SwDownloadMachine, SecondOfThreeFailsAtConnect) {
  Harness h;
  auto& m = h.Make();
  m.Open({"/p/a.q47", "/p/b.q47", "/p/c.q47"});
  m.Tick();
  m.Press(PanelButton::Ok);
  int connects = 0;
  h.fake.stepResult.clear();
  while (m.DownloadState != 256) {
    if (m.DownloadState == 2 && m.Row() == 2) h.fake.stepResult["ConnectStart"] = 58;
    m.Tick();
    ASSERT_LT(++connects, 100);
  }
  EXPECT_EQ(h.Statuses(), (std::vector<int>{5, 6, 0}));
  EXPECT_EQ(m.View().errorText, "TIME_OUT");
}

// Listing reads files in order. A file that throws fails as 767 and one whose config read returns
// 56 fails as 56. The bad row gets status 6, and the file after it is never listed.
TEST(SwDownloadMachine, ListingStopsAtAFileThatDoesNotRead) {
  struct Case {
    const char* bad;
    int code;
  } cases[] = {{"/p/throw.q47", 767}, {"/p/bad.q47", 56}};
  for (const auto& c : cases) {
    Harness h;
    h.fake.configResult["/p/bad.q47"] = 56;
    auto& m = h.Make();
    m.Open({"/p/a.q47", c.bad, "/p/c.q47"});
    m.Tick();
    // The bad file is hit on the first tick; the second tick shows the error.
    EXPECT_EQ(m.DownloadState, 255);
    m.Tick();
    EXPECT_EQ(m.View().rows.size(), 2u) << "later files are not listed";
    EXPECT_EQ(h.Statuses(), (std::vector<int>{0, 6}));
    EXPECT_EQ(m.View().errorText, swdownload::StringError(c.code));
  }
}

TEST(SwDownloadMachine, AddAndRemoveFilesBeforeOk) {
  Harness h;
  auto& m = h.Make();
  m.Open({"/p/a.q47"});
  m.Tick();
  h.added = {"/p/b.q47"};
  m.Press(PanelButton::Add);
  m.Tick();
  ASSERT_EQ(m.View().rows.size(), 2u);
  // With nodeOf left empty, the added file still gets node 5.
  EXPECT_EQ(m.View().rows[1].node, "5");
  m.Press(PanelButton::Remove);
  m.Tick();
  m.Press(PanelButton::Remove);
  m.Tick();
  // A Remove with no rows left keeps the machine in state 1.
  m.Press(PanelButton::Remove);  // nothing left to remove
  m.Tick();
  EXPECT_TRUE(m.View().rows.empty());
  EXPECT_EQ(m.DownloadState, 1);
  // A package that throws when added fails like the first listing.
  h.added = {"/p/throw.q47"};
  m.Press(PanelButton::Add);
  m.Tick();
  EXPECT_EQ(m.DownloadState, 255);
  m.Tick();
  EXPECT_EQ(h.Statuses(), (std::vector<int>{6}));
  EXPECT_EQ(m.View().errorText, "File Corrupted!");
}

// No closes the window through the hook and stops the timer. Close then calls CloseFlash,
// RemoveFlash and unload in that order, and the same machine can be opened again.
TEST(SwDownloadMachine, NoClosesTheWindowAndEveryCloseReleasesTheLibrary) {
  Harness h;
  auto& m = h.Make();
  for (int opening = 0; opening < 2; ++opening) {
    m.Open({"/p/a.q47"});
    m.Tick();
    EXPECT_TRUE(h.fake.loaded);
    m.Press(PanelButton::No);
    m.Tick();
    EXPECT_EQ(h.closes, opening + 1);
    EXPECT_FALSE(m.View().timerEnabled);
    m.Close();
    EXPECT_FALSE(h.fake.loaded);
    const std::vector<std::string> tail(h.fake.calls.end() - 3, h.fake.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"CloseFlash", "RemoveFlash", "unload"}));
  }
  // A second Close adds no call, so the last line is still the earlier unload.
  m.Close();  // not loaded: nothing
  EXPECT_EQ(h.fake.calls.back(), "unload");
}

TEST(SwDownloadMachine, MissingLibraryOrExportFailsAs511) {
  for (const bool missingExport : {false, true}) {
    Harness h;
    // When missingExport is false the library does not load at all. When it is true the library
    // loads but lacks the fine-progress export.
    h.fake.loadable = missingExport;
    h.fake.hasFineProgress = false;  // version 80 needs it
    auto& m = h.Make();
    m.Open({"/p/a.q47"});
    m.Tick();
    // The second tick shows the failure set on the first.
    m.Tick();
    EXPECT_EQ(m.LastResult(), 511);
    EXPECT_EQ(m.View().errorText, "Not found burnex file!");
    EXPECT_FALSE(h.fake.loaded);
    EXPECT_TRUE(m.View().rows.empty());
  }
}

// Loads the real flash library and reads its version. It binds fine progress only when that
// version's gates call for it, and checks that Unload leaves nothing mapped.
TEST(SwDownloadMachine, RealLibraryLoadsBindsAndUnloads) {
  auto library = swdownload::MakeBurnexLibrary();
  FlashExports exports;
  ASSERT_TRUE(library->Load(exports));
  ASSERT_TRUE(exports.Verburnex);
  std::int16_t version = 0;
  exports.Verburnex(&version);
  EXPECT_GT(version, 0);
  if (swdownload::GatesOfVersion(version).fineProgress) {
    EXPECT_TRUE(library->BindFineProgress(exports));
  }
  // The bound functions are cleared before Unload, so no pointer into the unmapped library is
  // kept.
  exports = {};
  library->Unload();
  EXPECT_FALSE(library->Loaded());
  EXPECT_FALSE(burnex_test::BurnexLibrary::Mapped());
}

}  // namespace
