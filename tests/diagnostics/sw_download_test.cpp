// The firmware download machine over a fake export table: the call sequence,
// the version gates, failures at each step, ADD and REMOVE, closing.

#include "diagnostics/sw_download.h"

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

namespace {

using swdownload::DownloadMachine;
using swdownload::FlashExports;
using swdownload::PanelButton;

// A library whose exports log their calls and answer from tables.
struct FakeFlash {
  std::vector<std::string> calls;
  // 80 is above every version gate, so by default the machine also wants the fine-progress export.
  int version = 80;
  bool loadable = true;
  bool hasFineProgress = true;
  bool loaded = false;
  // Unlisted files configure with result 0; any path containing "throw" throws instead of
  // returning.
  std::map<std::string, int> configResult;  // by file; "throw" files throw
  // GetNode answers for the path last passed to ConfigFlashQ47, and 5 when that path is not
  // listed.
  std::map<std::string, std::uint8_t> nodeOf;
  // Exports without an entry return 0, which the machine takes as success.
  std::map<std::string, int> stepResult;    // export name -> result
  // With 3, FlashFlash reports 33, 66 and then 100 percent, done on the third call.
  int writeTicks = 3;                       // FlashFlash calls until done
  // Reset to 0 when a write completes, so the next file counts from the start again.
  int written = 0;
  std::string lastConfigured;

  int Result(const std::string& name) {
    const auto found = stepResult.find(name);
    return found == stepResult.end() ? 0 : found->second;
  }

  FlashExports Table() {
    FlashExports e;
    // The reported version ends up in the caption and picks the machine's gates.
    e.Verburnex = [this](std::int16_t* v) {
      calls.push_back("Verburnex");
      *v = static_cast<std::int16_t>(version);
    };
    e.ConfigFlashQ47 = [this](const char* path, std::int32_t*, std::uint8_t*, char*, std::uint8_t*,
                              std::int32_t*) -> std::uint8_t {
      calls.push_back(std::string("ConfigFlashQ47 ") + path);
      lastConfigured = path;
      // Logs and records the path before throwing, so a throwing package still shows in the call
      // log.
      if (std::string(path).find("throw") != std::string::npos) throw std::runtime_error("bad package");
      const auto found = configResult.find(path);
      return static_cast<std::uint8_t>(found == configResult.end() ? 0 : found->second);
    };
    e.GetNode = [this]() -> std::uint8_t {
      const auto found = nodeOf.find(lastConfigured);
      return found == nodeOf.end() ? 5 : found->second;
    };
    e.InitFlash = [this](std::uint8_t kind, std::uint8_t ext) -> std::uint8_t {
      calls.push_back("InitFlash " + std::to_string(kind) + " " + std::to_string(ext));
      return static_cast<std::uint8_t>(Result("InitFlash"));
    };
    e.SetWaitDelayTransmission = [this](std::uint8_t ms) -> std::uint8_t {
      calls.push_back("SetWait " + std::to_string(ms));
      return 0;
    };
    e.BufferFlash = [this](const char* path, std::uint8_t* image, const char* section) -> std::uint8_t {
      // Appends " null" when no image buffer is passed, so the logged line shows whether the
      // machine allocated one.
      calls.push_back(std::string("BufferFlash ") + path + " " + section + (image ? "" : " null"));
      return static_cast<std::uint8_t>(Result("BufferFlash"));
    };
    e.SetIDInOut = [this](std::uint16_t in, std::uint16_t out, std::uint8_t node) -> std::uint8_t {
      calls.push_back("SetIDInOut " + std::to_string(in) + " " + std::to_string(out) + " " + std::to_string(node));
      return 0;
    };
    e.CloseFlash = [this]() -> std::uint8_t {
      calls.push_back("CloseFlash");
      return 0;
    };
    // Shares the ConfigCan result, so failing "ConfigCan" fails either adapter path.
    e.PassConfigCanVector = [this](const char* app, std::uint16_t dev, std::uint8_t rate, std::uint32_t hw,
                                   std::uint8_t ch, std::uint8_t spare) -> std::uint8_t {
      calls.push_back(std::string("PassConfigCanVector ") + app + " " + std::to_string(dev) + " " +
                      std::to_string(rate) + " " + std::to_string(hw) + " " + std::to_string(ch) + " " +
                      std::to_string(spare));
      return static_cast<std::uint8_t>(Result("ConfigCan"));
    };
    e.ConfigCan = [this](std::uint16_t dev, std::uint8_t rate, std::uint32_t hw, std::uint8_t ch,
                         std::uint8_t spare) -> std::uint8_t {
      calls.push_back("ConfigCan " + std::to_string(dev) + " " + std::to_string(rate) + " " + std::to_string(hw) +
                      " " + std::to_string(ch) + " " + std::to_string(spare));
      return static_cast<std::uint8_t>(Result("ConfigCan"));
    };
    e.Password = [this](const char*) -> std::uint8_t {
      // The password itself is never copied out of the machine.
      calls.push_back("Password");
      return 0;
    };
    e.ConnectStart = [this]() -> std::uint8_t {
      calls.push_back("ConnectStart");
      return static_cast<std::uint8_t>(Result("ConnectStart"));
    };
    e.ClearFlash = [this](std::uint8_t s) -> std::uint8_t {
      calls.push_back("ClearFlash " + std::to_string(s));
      return static_cast<std::uint8_t>(Result("ClearFlash"));
    };
    e.ResetFlash2 = [this](std::uint8_t s) -> std::uint8_t {
      calls.push_back("ResetFlash2 " + std::to_string(s));
      return static_cast<std::uint8_t>(Result("ResetFlash2"));
    };
    // Not logged, as it is called once per tick; the percent uses integer division, 1 * 100 / 3 =
    // 33.
    e.FlashFlash = [this](std::int32_t* percent, std::uint8_t* done) -> std::uint8_t {
      ++written;
      *percent = written * 100 / writeTicks;
      *done = written >= writeTicks;
      if (*done) written = 0;
      return static_cast<std::uint8_t>(Result("FlashFlash"));
    };
    // Turns the percent in place into hundredths, 100 into 10000, the scale at which the
    // fine-progress width is full.
    e.FlashProgressHR = [this](std::int32_t* progress) -> std::int32_t {
      *progress = *progress * 100;
      return 0;
    };
    e.RemoveFlash = [this]() -> std::uint8_t {
      calls.push_back("RemoveFlash");
      return 0;
    };
    return e;
  }
};

class FakeLibrary final : public swdownload::FlashLibrary {
 public:
  explicit FakeLibrary(FakeFlash& fake) : fake_(fake) {}
  // Logs "load" even when loading fails, so the log shows every attempt.
  bool Load(FlashExports& exports) override {
    fake_.calls.push_back("load");
    if (!fake_.loadable) return false;
    exports = fake_.Table();
    // Cleared so the fine-progress export reaches the machine only through BindFineProgress.
    exports.FlashProgressHR = nullptr;
    fake_.loaded = true;
    return true;
  }
  bool BindFineProgress(FlashExports& exports) override {
    // Refusing here models a library whose version needs the export but lacks it.
    if (!fake_.hasFineProgress) return false;
    exports.FlashProgressHR = fake_.Table().FlashProgressHR;
    return true;
  }
  // Drops the loaded flag without touching the exports the machine holds.
  void Unload() override {
    fake_.calls.push_back("unload");
    fake_.loaded = false;
  }
  bool Loaded() const override { return fake_.loaded; }

 private:
  // A reference, so the FakeFlash must outlive this library; Harness declares fake before machine
  // for that.
  FakeFlash& fake_;
};

struct Harness {
  FakeFlash fake;
  std::uint8_t kind = 4;
  // The first five of these reach ConfigCan in order, as "ConfigCan 3 4 77 1 9".
  AdapterOpenArgs args{3, 4, 77, 1, 9, 0, 0};
  std::optional<std::string> password;
  std::vector<std::string> added;
  // Counters of the repaint, closeWindow and stopConnection hooks.
  int repaints = 0, closes = 0, stops = 0;
  // Declared last so it is destroyed before fake, which its library refers to.
  std::unique_ptr<DownloadMachine> machine;

  // Each hook reads the harness fields when called, so a test may change kind, args, password or
  // added after Make.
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
    // Gives up at the limit, so a machine that never reaches the state fails the check instead of
    // looping forever.
    for (int i = 0; i < limit && machine->DownloadState != state; ++i) machine->Tick();
    return machine->DownloadState == state;
  }
  std::vector<int> Statuses() const {
    std::vector<int> s;
    for (const auto& row : machine->View().rows) s.push_back(row.status);
    return s;
  }
  // Exact match against whole logged lines, arguments included.
  bool Called(const std::string& call) const {
    for (const auto& c : fake.calls) {
      if (c == call) return true;
    }
    return false;
  }
};

// Known codes map to their names, the machine's own 511 and 767 among them; codes without a name
// come back as their decimal text.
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
  // Status 6 is the failed look, drawn in red.
  EXPECT_STREQ(swdownload::LookOfStatus(6).text, "FAIL!");
  EXPECT_TRUE(swdownload::LookOfStatus(6).red);
  EXPECT_STREQ(swdownload::LookOfStatus(5).text, "DONE!");
  EXPECT_TRUE(swdownload::LookOfStatus(9).window);
  EXPECT_TRUE(swdownload::LookOfStatus(-1).window);
  // The product first, truncating; a large column times 10000 stays exact.
  EXPECT_EQ(swdownload::ProgressWidth(250, 33, false), 82);
  // With fine progress the divisor is 10000: 250 * 3333 / 10000 = 83.
  EXPECT_EQ(swdownload::ProgressWidth(250, 3333, true), 83);
  // 300000 * 10000 is 3,000,000,000, beyond a 32-bit int, yet the width stays the full column.
  EXPECT_EQ(swdownload::ProgressWidth(300000, 10000, true), 300000);
}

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
    // The caption ends with the library version the fake reported.
    EXPECT_EQ(m.View().caption, "Download Software Q47 V0.02  Dll V" + std::to_string(c.version));
    EXPECT_EQ(m.View().fastDownloadOffered, c.fast) << c.version;
    m.Press(PanelButton::Ok);
    // 256 is the state that both finished and failed downloads reach.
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
  // Open alone leaves state 0 with the timer running; the listing appears after the first Tick.
  EXPECT_EQ(m.DownloadState, 0);
  EXPECT_TRUE(m.View().timerEnabled);
  m.Tick();
  ASSERT_EQ(m.DownloadState, 1);
  EXPECT_TRUE(m.View().confirmPanel);
  EXPECT_TRUE(m.View().editable);
  EXPECT_FALSE(m.View().passwordPanel);
  EXPECT_EQ(m.View().rows[1].node, "7");
  // The edited node 9, not the 7 the package reported, is what SetIDInOut gets for the second
  // file.
  m.View().rows[1].node = "9";  // edited in the grid
  m.Press(PanelButton::Ok);
  m.Tick();
  // The Tick after Ok starts the download: the connection hook fires once and the image buffer
  // exists.
  EXPECT_EQ(m.DownloadState, 2);
  EXPECT_EQ(h.stops, 1);
  EXPECT_TRUE(m.ImageAllocated());
  EXPECT_FALSE(m.View().editable);
  std::vector<int> seen;
  while (m.DownloadState != 256) {
    m.Tick();
    // Encodes row and status as one number, for example row 2 with status 3 as 23.
    seen.push_back(m.Row() * 10 + m.View().rows[static_cast<std::size_t>(m.Row() - 1)].status);
    ASSERT_LT(seen.size(), 100u);
  }
  EXPECT_EQ(h.Statuses(), (std::vector<int>{5, 5}));
  // One more Tick after 256 shows the Close button and stops the timer.
  m.Tick();
  EXPECT_TRUE(m.View().closeShown);
  EXPECT_EQ(m.View().closeButton, swdownload::CloseButton::Close);
  EXPECT_FALSE(m.View().timerEnabled);
  EXPECT_TRUE(h.Called("InitFlash 2 0"));
  // 1541 is 0x605 and 1413 is 0x585, that is 0x600 and 0x580 plus node 5; for node 9 the pair is
  // 1545 and 1417.
  EXPECT_TRUE(h.Called("SetIDInOut 1541 1413 5"));
  EXPECT_TRUE(h.Called("SetIDInOut 1545 1417 9"));
  EXPECT_TRUE(h.Called("ConfigCan 3 4 77 1 9"));
  // The second file's [LEVEL1] section, with an image buffer, since no " null" follows.
  EXPECT_TRUE(h.Called("BufferFlash /p/b.q47 [LEVEL1]"));
  // No profile password, so the Password export is never called.
  EXPECT_FALSE(h.Called("Password"));
  EXPECT_GE(h.repaints, 4);  // LOADING and CONNECTING painted before the library blocks, per file
  m.Close();
  // Close ends by unloading the library and frees the image buffer.
  EXPECT_EQ(h.fake.calls.back(), "unload");
  EXPECT_FALSE(m.ImageAllocated());
}

TEST(SwDownloadMachine, VectorAndPasswordReachTheLibrary) {
  Harness h;
  // Kind 5 reaches InitFlash unchanged and sends the CAN setup through PassConfigCanVector instead
  // of ConfigCan.
  h.kind = 5;
  h.password = "s3cret";
  auto& m = h.Make();
  m.Open({"/p/a.q47", "/p/b.q47"});
  m.Tick();
  EXPECT_TRUE(m.View().passwordPanel);
  // The profile password prefills the panel.
  EXPECT_EQ(m.View().password, "s3cret");
  m.Press(PanelButton::Ok);
  ASSERT_TRUE(h.RunTo(256));
  EXPECT_TRUE(h.Called("InitFlash 5 0"));
  EXPECT_TRUE(h.Called("PassConfigCanVector KV Corvan 3 4 77 1 9"));
  // Once per file.
  EXPECT_EQ(std::count(h.fake.calls.begin(), h.fake.calls.end(), "Password"), 2);
  EXPECT_FALSE(m.View().passwordPanel);
}

TEST(SwDownloadMachine, AFailureAtEachStepStopsTheDownloadThere) {
  struct Case {
    const char* step;
    int code;
    int failedStatus;  // the status the row showed when it failed
  } cases[] = {{"InitFlash", 1, 0},    {"BufferFlash", 65, 1}, {"ConfigCan", 2, 1},
               {"ConnectStart", 57, 2}, {"ClearFlash", 58, 3},   {"ResetFlash2", 59, 4},
               {"FlashFlash", 31, 4}};
  // Each case makes one export fail on the first of three files; only that row is marked failed
  // and the other two stay at 0.
  for (const auto& c : cases) {
    Harness h;
    h.fake.stepResult[c.step] = c.code;
    auto& m = h.Make();
    m.Open({"/p/a.q47", "/p/b.q47", "/p/c.q47"});
    m.Tick();
    m.Press(PanelButton::Ok);
    ASSERT_TRUE(h.RunTo(256)) << c.step;
    m.Tick();
    // LastResult keeps the failing export's code, and the error text is its StringError name.
    EXPECT_EQ(m.LastResult(), c.code) << c.step;
    EXPECT_EQ(h.Statuses(), (std::vector<int>{6, 0, 0})) << c.step;
    EXPECT_TRUE(m.View().errorShown);
    EXPECT_EQ(m.View().errorText, swdownload::StringError(c.code));
    EXPECT_EQ(m.View().closeButton, swdownload::CloseButton::Abort);
    EXPECT_TRUE(m.View().closeShown);
    // A failure leaves the library loaded; only closing the window unloads it.
    EXPECT_TRUE(m.LibraryLoaded());  // until the window closes
  }
}

TEST(SwDownloadMachine, SecondOfThreeFailsAtConnect) {
  Harness h;
  auto& m = h.Make();
  m.Open({"/p/a.q47", "/p/b.q47", "/p/c.q47"});
  m.Tick();
  m.Press(PanelButton::Ok);
  int connects = 0;
  h.fake.stepResult.clear();
  while (m.DownloadState != 256) {
    // Set just before the Tick that connects the second file, so the first file finishes, the
    // second fails and the third never starts.
    if (m.DownloadState == 2 && m.Row() == 2) h.fake.stepResult["ConnectStart"] = 58;
    m.Tick();
    ASSERT_LT(++connects, 100);
  }
  EXPECT_EQ(h.Statuses(), (std::vector<int>{5, 6, 0}));
  EXPECT_EQ(m.View().errorText, "TIME_OUT");
}

TEST(SwDownloadMachine, ListingStopsAtAFileThatDoesNotRead) {
  struct Case {
    const char* bad;
    int code;
  } cases[] = {{"/p/throw.q47", 767}, {"/p/bad.q47", 56}};
  for (const auto& c : cases) {
    Harness h;
    // Only the second case lists bad.q47; the first fails on the throwing path with code 767
    // instead.
    h.fake.configResult["/p/bad.q47"] = 56;
    auto& m = h.Make();
    m.Open({"/p/a.q47", c.bad, "/p/c.q47"});
    m.Tick();
    // The first Tick already ends in state 255; the next one shows the error.
    EXPECT_EQ(m.DownloadState, 255);
    m.Tick();
    EXPECT_EQ(m.View().rows.size(), 2u) << "later files are not listed";
    // a.q47 listed fine, the bad file failed, and c.q47 was never read.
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
  // GetNode falls back to 5 for a path without an entry.
  EXPECT_EQ(m.View().rows[1].node, "5");
  m.Press(PanelButton::Remove);
  m.Tick();
  m.Press(PanelButton::Remove);
  m.Tick();
  // Removing from an empty list leaves the machine waiting in state 1.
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

TEST(SwDownloadMachine, NoClosesTheWindowAndEveryCloseReleasesTheLibrary) {
  Harness h;
  auto& m = h.Make();
  for (int opening = 0; opening < 2; ++opening) {
    m.Open({"/p/a.q47"});
    m.Tick();
    EXPECT_TRUE(h.fake.loaded);
    // No closes the window through the hook and stops the timer, but the library stays loaded
    // until Close.
    m.Press(PanelButton::No);
    m.Tick();
    EXPECT_EQ(h.closes, opening + 1);
    EXPECT_FALSE(m.View().timerEnabled);
    m.Close();
    EXPECT_FALSE(h.fake.loaded);
    const std::vector<std::string> tail(h.fake.calls.end() - 3, h.fake.calls.end());
    // Each Close calls CloseFlash and RemoveFlash before unloading.
    EXPECT_EQ(tail, (std::vector<std::string>{"CloseFlash", "RemoveFlash", "unload"}));
  }
  // Nothing is loaded, so no call is added and the last logged call stays "unload".
  m.Close();  // not loaded: nothing
  EXPECT_EQ(h.fake.calls.back(), "unload");
}

TEST(SwDownloadMachine, MissingLibraryOrExportFailsAs511) {
  for (const bool missingExport : {false, true}) {
    Harness h;
    // false means the library does not load at all; true means it loads but lacks the
    // fine-progress export that version 80 needs.
    h.fake.loadable = missingExport;
    h.fake.hasFineProgress = false;  // version 80 needs it
    auto& m = h.Make();
    m.Open({"/p/a.q47"});
    m.Tick();
    // The second Tick shows the error; in both cases no row is listed and the library is not left
    // loaded.
    m.Tick();
    EXPECT_EQ(m.LastResult(), 511);
    EXPECT_EQ(m.View().errorText, "Not found burnex file!");
    EXPECT_FALSE(h.fake.loaded);
    EXPECT_TRUE(m.View().rows.empty());
  }
}

TEST(SwDownloadMachine, RealLibraryLoadsBindsAndUnloads) {
  auto library = swdownload::MakeBurnexLibrary();
  FlashExports exports;
  ASSERT_TRUE(library->Load(exports));
  ASSERT_TRUE(exports.Verburnex);
  std::int16_t version = 0;
  exports.Verburnex(&version);
  EXPECT_GT(version, 0);
  // Binds the fine-progress export only where the reported version calls for it.
  if (swdownload::GatesOfVersion(version).fineProgress) {
    EXPECT_TRUE(library->BindFineProgress(exports));
  }
  // Cleared before unloading so no bound export still refers into the unmapped library.
  exports = {};
  library->Unload();
  EXPECT_FALSE(library->Loaded());
  EXPECT_FALSE(burnex_test::BurnexLibrary::Mapped());
}

}  // namespace
