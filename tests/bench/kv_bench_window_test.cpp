// The bench windows driven by their controls against the simulated bench
// pair: links, wheels, function keys, saved points and the export's refusals.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "canopen/change_wheel.h"
#include "core/can/front_end_seams.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "foundation/program_globals.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/screen_fit.h"
#include "platform/ui/wheel.h"
#include "tests/bench/kv_bench_fixture.h"
#include "wiring/install_bench.h"

namespace {

namespace fs = std::filesystem;
using bench_test::KvBenchWindows;

// Masking with 0x780 keeps the upper identifier bits, so a frame to any node from 0x600 to 0x67F
// matches: 0x628 & 0x780 gives 0x600. The four data bytes must all match as well.
bool ServiceWordWrite(const CanFrame& f) {
  return (f.identifier & 0x780) == 0x600 && f.data[0] == 0x22 && f.data[1] == 0x10 && f.data[2] == 0x30 && f.data[3] == 8;
}

// Binary mode keeps the "\r\n" line ends that the point-file checks search for.
std::string ReadPointFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each process gets its own folder. The destructor removes it with everything inside, so each test
// that makes one starts with an empty folder.
class BenchTempDir {
 public:
  BenchTempDir() : path_(fs::temp_directory_path() / ("kv_bench_" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~BenchTempDir() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The window set exists but is not shown yet, so the bench's hook and timer thread must both be
// idle until the first show.
TEST(KvBenchWindow, NothingRunsBeforeTheFirstShowThenTheTimerThreadTicks) {
  KvBenchWindows w;
  EXPECT_EQ(w.bench->windowTitle(), "Kovo BenchTest V0.0");
  // Before the first show the frame hook takes nothing in.
  ProcessFrame(bench_test::Frame(0x288, {0, 0, 100, 50}));
  // The frame above was dropped, so the temperature keeps its initial 0.
  EXPECT_EQ(w.Controller(0).Raw(bench::obj::Temperature), 0);
  ASSERT_NE(w.bench->BenchTimerThread(), nullptr);
  EXPECT_TRUE(w.bench->BenchTimerThread()->Suspended());

  w.bench->show();
  EXPECT_TRUE(w.bench->Initialised());
  // The timer thread ticks on its own schedule, so the test waits for its first status rather than
  // ticking.
  EXPECT_TRUE(test::WaitFor([&] { return w.Controller(0).status == "IDLE"; })) << "the timer thread runs the bench";
  ProcessFrame(bench_test::Frame(0x288, {0, 0, 100, 50}));
  EXPECT_EQ(w.Controller(0).Raw(bench::obj::Temperature), 50);
  // The same identifier and payload with a different kind are ignored: the 50 from the previous
  // frame stays.
  CanFrame extended = bench_test::Frame(0x288, {0, 0, 100, 60});
  extended.kind = 2;
  ProcessFrame(extended);
  EXPECT_EQ(w.Controller(0).Raw(bench::obj::Temperature), 50) << "extended frames are not the controllers'";
  // The program's close: the front end stops and deletes the thread.
  CanFrontEnd::FrontEndSeams().DeleteBenchTimerThread();
  // After the seam's delete, the window no longer holds a thread.
  EXPECT_EQ(w.bench->BenchTimerThread(), nullptr);
}

TEST(KvBenchWindow, BothControllersConnectWithServiceWordsAndOneFrameEachPerTick) {
  KvBenchWindows w;
  w.Show();
  test::Click(w.bench.get(), "BStartDut");
  test::Click(w.bench.get(), "BStartBack");
  // Three ticks are enough for the start sequence: NMT start, a life time for both the node and
  // node + 1, then both service words.
  w.Tick(3);
  for (int m = 0; m < 2; ++m) {
    const sim::BenchMachineRecord& r = w.pair.Record(m);
    EXPECT_EQ(r.nmt, sim::NmtState::Operational) << m;
    EXPECT_EQ(r.lifeTime[0], std::optional<std::uint8_t>(31)) << m;
    EXPECT_EQ(r.lifeTime[1], std::optional<std::uint8_t>(31)) << "node + 1 too";
    EXPECT_EQ(r.serviceWords, (std::vector<std::uint32_t>{bench_test::kTestServiceWords[0],
                                                          bench_test::kTestServiceWords[1]}));
  }
  // Every SDO object polled once, the pole pairs shown.
  w.Tick(5 * 16);
  EXPECT_EQ(test::Text(w.bench.get(), "LStatusDut"), "CONNECT");
  EXPECT_EQ(test::Text(w.bench.get(), "LStatusBack"), "CONNECT");
  EXPECT_EQ(test::Text(w.bench.get(), "LMotPairPolesDut"), "2");
  EXPECT_EQ(test::Text(w.bench.get(), "LNominalImaxBack"), "150");
  EXPECT_EQ(test::Text(w.bench.get(), "LNominalBattDut"), "48");
  // Each object has been uploaded at least once by the eighty ticks above.
  EXPECT_GE(w.pair.Record(0).sdoUploads, 5);

  // One frame per controller per tick, RPDO1 and RPDO2 in turn.
  w.sent.clear();
  // Each controller's identifiers share the low seven bits with its node, so 0x228 & 0x7F gives
  // 40. With one frame per controller per tick, 32 ticks give exactly 32 frames for each node.
  w.Tick(32);
  for (int node : {8, 40}) {
    const auto own = std::count_if(w.sent.begin(), w.sent.end(), [node](const CanFrame& f) {
      return (f.identifier & 0x7F) == static_cast<std::uint32_t>(node) && f.identifier != 0;
    });
    EXPECT_EQ(own, 32) << node;
  }
  EXPECT_EQ(w.pair.Record(0).toggleFaults, 0);

  // Manual: the DUT drives the shaft, the BACK turns with it.
  test::Click(w.bench.get(), "GMode1");
  // Setting the wheel updates its label at once; the controller's speed follows only as ticks
  // pass.
  test::FindAs<ui::Wheel>(w.bench.get(), "VrTargetSpeedDut")->setValue(600);
  EXPECT_EQ(test::Text(w.bench.get(), "LTargetSpeedDut"), "600");
  ASSERT_TRUE(w.TickUntil([&] { return w.Controller(0).Raw(bench::obj::Speed) == 600; }, 200));
  // A few more ticks let the labels and the BACK, which turns with the shaft, catch up.
  w.Tick(4);
  EXPECT_EQ(test::Text(w.bench.get(), "LSpeedDut"), "600");
  EXPECT_EQ(test::Text(w.bench.get(), "LSpeedBack"), "600");
  test::CheckLayout(w.bench.get(), "KvBenchConnected");

  // STOP zeroes the target and the wheel, the link stays.
  auto* backWheel = test::FindAs<ui::Wheel>(w.bench.get(), "VrTargetSpeedBack");
  // A nonzero BACK target is set first, so the check below shows that STOP cleared it.
  backWheel->setValue(100);
  test::Click(w.bench.get(), "BStopBack");
  w.Tick(2);
  EXPECT_EQ(backWheel->value(), 0);
  EXPECT_EQ(w.Controller(1).linkState, bench::BenchLinkState::Connect);

  // A node out of range stops the conversions: the speed limit after it waits.
  test::FindAs<QLineEdit>(w.bench.get(), "ECannodeBack")->setText("200");
  test::FindAs<QLineEdit>(w.bench.get(), "ESpeedLimitDut")->setText("500");
  w.Tick(2);
  EXPECT_EQ(w.Controller(1).node.load(), 40);
  EXPECT_EQ(test::Text(w.bench.get(), "LStatusDut"), "CONNECT");
  test::FindAs<QLineEdit>(w.bench.get(), "ECannodeBack")->setText("40");
  // Once the node is valid again, the waiting speed limit goes through in the next tick and shows
  // in the DUT's status.
  w.Tick(1);
  EXPECT_EQ(test::Text(w.bench.get(), "LStatusDut"), "LIMIT SPEED");
  // The wheel is zeroed one tick after the status changes.
  w.Tick(1);
  EXPECT_EQ(test::FindAs<ui::Wheel>(w.bench.get(), "VrTargetSpeedDut")->value(), 0) << "a fault zeroes the wheel";
}

TEST(KvBenchWindow, WithoutServiceWordsNoneIsSentAndAWaitingNodeNeverSendsItsPdos) {
  // With no service words the simulated node, configured to wait for them, never becomes
  // operational and so never sends PDOs.
  KvBenchWindows w(bench_test::TestPairConfig(), false);
  w.Show();
  test::Click(w.bench.get(), "BStartDut");
  w.Tick(3);
  EXPECT_TRUE(std::none_of(w.sent.begin(), w.sent.end(), ServiceWordWrite));
  EXPECT_NE(w.pair.Record(0).nmt, sim::NmtState::Operational);
  w.Tick(50);
  EXPECT_EQ(w.Controller(0).linkState, bench::BenchLinkState::Connect) << "50 silent ticks are tolerated";
  // One tick past the tolerance, the link falls to the PDO1 fault.
  w.Tick(1);
  EXPECT_EQ(test::Text(w.bench.get(), "LStatusDut"), "NO CANMSG PDO1");
}

// START while the adapter is still closed: nothing answers and both
// controllers fault. Opening the adapter does not take them out: START
// counts only in IDLE, so each needs RESET first, then START connects.
TEST(KvBenchWindow, AControllerStartedBeforeTheAdapterOpenedConnectsAfterResetAndStart) {
  // The wrapper keeps a copy of the fixture's transmit. While the adapter is closed it returns
  // success without passing the frame on, so nothing reaches `sent` or the pair.
  bool adapterOpen = false;
  KvBenchWindows w;
  const auto deliver = w.bench->Model().transmit;
  // A closed adapter sends nothing and reports no failure.
  w.bench->Model().transmit = [&](const CanFrame& frame) -> CanResult { return adapterOpen ? deliver(frame) : 0; };
  w.Show();
  QWidget* bench = w.bench.get();
  // The labels are refreshed before reading, so the value read is current for the model.
  auto status = [&](const char* name) {
    w.bench->TimerGraphRefreshTimer();
    return test::Text(bench, name);
  };
  test::Click(bench, "BStartDut");
  test::Click(bench, "BStartBack");
  w.Tick(60);
  EXPECT_EQ(status("LStatusDut"), "NO CANMSG PDO1");
  EXPECT_EQ(status("LStatusBack"), "NO CANMSG PDO1");

  adapterOpen = true;
  test::Click(bench, "BStartDut");
  test::Click(bench, "BStartBack");
  w.sent.clear();
  // 300 ticks of 17.28 ms make 5.184 s.
  w.Tick(300);  // about five seconds
  EXPECT_EQ(status("LStatusDut"), "NO CANMSG PDO1");
  EXPECT_EQ(status("LStatusBack"), "NO CANMSG PDO1");
  EXPECT_TRUE(w.sent.empty()) << "a controller in fault is sent nothing";

  test::Click(bench, "BResetDut");
  test::Click(bench, "BResetBack");
  // The first tick leaves the fault and the second shows IDLE.
  w.Tick(2);  // out of the fault, then IDLE shown
  EXPECT_EQ(status("LStatusDut"), "IDLE");
  EXPECT_EQ(status("LStatusBack"), "IDLE");
  test::Click(bench, "BStartDut");
  test::Click(bench, "BStartBack");
  w.Tick(300);
  EXPECT_EQ(status("LStatusDut"), "CONNECT");
  EXPECT_EQ(status("LStatusBack"), "CONNECT");
}

// A pressed plus button steps once at once, then repeats on a timer that speeds up. Releasing the
// button stops the timer, and clicking the wheel's label resets it.
TEST(KvBenchWindow, WheelsStepRepeatFasterAndReset) {
  KvBenchWindows w;
  ui::Wheel* changed = nullptr;
  KvBenchWindowHooks().ChangeWheel = [&changed](ui::Wheel* wheel) { changed = wheel; };
  w.Show();
  auto* wheel = test::FindAs<ui::Wheel>(w.bench.get(), "VrTorqueLimitBack");
  auto* plus = test::FindAs<QPushButton>(w.bench.get(), "BTorqueLimitPlusBack");
  EXPECT_EQ(wheel->value(), 0);
  // The two torque-limit wheels start at different values: the DUT's at 255 and the BACK's at 0.
  EXPECT_EQ(test::FindAs<ui::Wheel>(w.bench.get(), "VrTorqueLimitDut")->value(), 255);
  // The press gives one step immediately and starts the repeat timer at 400 ms.
  QTest::mousePress(plus, Qt::LeftButton);
  EXPECT_EQ(wheel->value(), 1) << "at once";
  EXPECT_TRUE(w.bench->TimerPremuto()->isActive());
  EXPECT_EQ(w.bench->TimerPremuto()->interval(), 400);
  // Each firing steps the wheel by one and sets the next interval: 79, then 78, then 77.
  const int intervals[] = {79, 78, 77};
  for (int i = 0; i < 3; ++i) {
    w.bench->TimerPremutoTimer();
    EXPECT_EQ(w.bench->TimerPremuto()->interval(), intervals[i]);
    EXPECT_EQ(wheel->value(), 2 + i);
  }
  QTest::mouseRelease(plus, Qt::LeftButton);
  EXPECT_FALSE(w.bench->TimerPremuto()->isActive());
  // One step on the press plus three repeats gives 4.
  EXPECT_EQ(test::Text(w.bench.get(), "LTorqueLimitBack"), "4");
  test::Click(w.bench.get(), "LWheelTorqueBack");
  EXPECT_EQ(wheel->value(), 0);
  // A right button press passes the wheel to the ChangeWheel hook installed above.
  QTest::mousePress(wheel, Qt::RightButton);
  EXPECT_EQ(changed, wheel) << "the change-wheel dialog gets the wheel";
}

TEST(KvBenchWindow, ModesEnableTheirSpeedControls) {
  KvBenchWindows w;
  w.Show();
  struct Case {
    const char* item;
    bool dut, back;
    bench::BenchMode mode;
  };
  // Each case clicks the mode and checks that the DUT and BACK speed controls are enabled as
  // listed.
  const Case cases[] = {
      {"GMode0", false, false, bench::BenchMode::Idle},
      {"GMode1", true, true, bench::BenchMode::Manual},
      {"GMode2", true, false, bench::BenchMode::BackBrakes},  // "Back Manual Brake"
      {"GMode3", false, true, bench::BenchMode::DutBrakes},
      {"GMode5", false, false, bench::BenchMode::VerifyOffset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    test::Click(w.bench.get(), c.item);
    EXPECT_EQ(test::Find(w.bench.get(), "VrTargetSpeedDut")->isEnabled(), c.dut);
    EXPECT_EQ(test::Find(w.bench.get(), "SBwDut")->isEnabled(), c.dut);
    EXPECT_EQ(test::Find(w.bench.get(), "BTargetSpeedPlusBack")->isEnabled(), c.back);
    EXPECT_EQ(w.bench->Model().mode, c.mode);
  }
  // These two modes also show their own window.
  test::Click(w.bench.get(), "GMode6");
  EXPECT_TRUE(w.setup->isVisible());
  test::Click(w.bench.get(), "GMode8");
  EXPECT_TRUE(w.running->isVisible());
}

TEST(KvBenchWindow, AcqSensorAsksForSensorTeachingAndShowsItsWindow) {
  KvBenchWindows w;
  int shown = 0;
  KvBenchWindowHooks().ShowSensorTeaching = [&shown] { ++shown; };
  // The test sets these process-wide values, so it saves them here and restores them at its end
  // for the tests that follow.
  const std::uint32_t pending = PendingRequests.load();
  const std::uint8_t hookOn = SensAcqHookOn.load();
  w.Show();
  test::Click(w.bench.get(), "GMode4");
  EXPECT_EQ(shown, 1);
  EXPECT_NE(PendingRequests.load() & Req::SensorTeaching, 0U);
  EXPECT_EQ(SensAcqHookOn.load(), 1);
  PendingRequests.store(pending);
  SensAcqHookOn.store(hookOn);
}

TEST(KvBenchWindow, GaugesTurnRedNearTheirLimitAndAquaWellBelow) {
  KvBenchWindows w;
  w.Show();
  // The first tick gives the gauge its limit of 90 as its maximum; the colours below are judged
  // against it.
  w.Tick();  // the temperature gauge takes its limit, 90, as maximum
  auto* gauge = test::Find(w.bench.get(), "GTemperatureDut");
  struct Case {
    std::uint8_t temperature;
    const char* colour;
  };
  // Above 81 red, below 72 aqua, in between as it was.
  const Case cases[] = {{50, "aqua"}, {85, "red"}, {75, "red"}, {71, "aqua"}, {80, "aqua"}, {82, "red"}};
  for (const Case& c : cases) {
    // The fourth data byte of this frame is the temperature shown in the DUT's label.
    w.bench->Model().bus.Receive(bench_test::Frame(0x288, {0, 0, 100, c.temperature}));
    w.bench->TimerGraphRefreshTimer();
    EXPECT_NE(gauge->styleSheet().indexOf(c.colour), -1) << int{c.temperature};
    EXPECT_EQ(test::Text(w.bench.get(), "LTemperatureDut"), std::to_string(c.temperature));
  }
}

TEST(KvBenchWindow, ErrorsOfATickAreShownAfterIt) {
  KvBenchWindows w;
  w.Show();
  // Stall rotor needs a saturation curve, which none has been measured here.
  test::Click(w.bench.get(), "GMode7");  // MTPA before any saturation curve
  w.Tick(3);  // started, ended, back to IDLE
  EXPECT_TRUE(test::Responder().MessageTexts().empty()) << "not inside the tick";
  // The message is shown only once events are processed after the tick.
  test::Pump();
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"Saturation Curve not found"});
  EXPECT_TRUE(test::FindAs<QRadioButton>(w.bench.get(), "GMode0")->isChecked()) << "back to IDLE";
}

TEST(KvBenchWindow, PointsByKeyAndButtonSavedAsTwoFiles) {
  KvBenchWindows w;
  BenchTempDir dir;
  w.Show();
  // Key presses go to the active window, and activation is asynchronous, hence the wait.
  w.bench->activateWindow();
  ASSERT_TRUE(test::WaitFor([&] { return w.bench->isActiveWindow(); }));
  w.bench->Model().bus.Receive(bench_test::Frame(0x288, {0, 0, 100, 41}));
  // F5 and each BSaveData click save one point apiece: three in all.
  QTest::keyClick(w.bench.get(), Qt::Key_F5);
  test::Click(w.bench.get(), "BSaveData");
  test::Click(w.bench.get(), "BSaveData");
  ASSERT_EQ(w.points->GridDut->rowCount(), 4) << "three points, the empty row";
  EXPECT_EQ(w.points->GridDut->item(0, 0)->text(), "41");
  EXPECT_EQ(w.points->GridDut->horizontalHeaderItem(0)->text(), QString::fromUtf8("temp. \u00B0C"));
  // An edited cell is saved as edited.
  w.points->GridBack->item(2, 3)->setText("7.5");
  QTest::keyClick(w.bench.get(), Qt::Key_F7);
  EXPECT_TRUE(w.points->isVisible());
  test::CheckLayout(w.points.get(), "KvBenchPoints");

  // A dotted folder keeps its name; the word goes before the file's first ".".
  fs::create_directories(dir.Path() / "a.b");
  test::Responder().QueueFile(dir.Path() / "a.b" / "run.csv");
  QTest::keyClick(w.bench.get(), Qt::Key_F6);
  const std::string back = ReadPointFile(dir.Path() / "a.b" / "runBack.csv");
  const std::string dut = ReadPointFile(dir.Path() / "a.b" / "runDut.csv");
  // A header, three points and the empty row: five "\r\n"-ended lines.
  EXPECT_EQ(std::count(back.begin(), back.end(), '\n'), 5);
  // The grid header holds the degree sign in UTF-8, but the file holds it as the single byte 0xB0.
  EXPECT_EQ(dut.substr(0, 7), "temp. \xB0");
  // The final 22 characters are 20 separators and "\r\n", so the empty row writes 21 empty fields.
  EXPECT_EQ(dut.substr(dut.size() - 22), std::string(20, ';') + "\r\n") << "the empty last row";
  EXPECT_NE(dut.find("\r\n41;"), std::string::npos);
  EXPECT_NE(back.find("\r\n0;0;0;7.5;"), std::string::npos) << back;

  // A file that cannot be written is reported.
  test::Responder().Clear();
  // The folder "missing" does not exist, so the write fails and exactly one message reports it.
  test::Responder().QueueFile(dir.Path() / "missing" / "run.csv");
  test::Click(w.bench.get(), "BSaveFile");
  EXPECT_EQ(test::Responder().MessageTexts().size(), 1U);
}

TEST(KvBenchWindow, ExportRefusalsAndALaunchThatFails) {
  KvBenchWindows w;
  BenchTempDir dir;
  const std::string savedDirectory = WorkingDirectory.Text;
  WorkingDirectory.Text = dir.Path().string();
  std::vector<fs::path> opened;
  bool opens = false;
  // Every launch attempt is recorded; `opens` sets whether the launch succeeds.
  KvBenchWindowHooks().OpenDocument = [&](const fs::path& file) {
    opened.push_back(file);
    return opens;
  };
  w.Show();

  // No template: the path named, nothing asked, nothing written.
  test::Click(w.bench.get(), "BExcel");
  // With no template in the working directory, the single message must name the path it looked
  // for.
  ASSERT_EQ(test::Responder().MessageTexts().size(), 1U);
  EXPECT_NE(test::Responder().MessageTexts()[0].find((dir.Path() / "template0.xlsx").string()), std::string::npos);
  EXPECT_TRUE(opened.empty());

  // The template is copied under an upper-case name. The later cases that write a file show that
  // it is still found.
  fs::copy_file(fs::path(CORVAN_BIN_DIR) / ".." / "data" / "template0.xlsx", dir.Path() / "TEMPLATE0.XLSX");
  struct Case {
    const char* what;
    fs::path target;
    bool opens;
    const char* box;  // "" none
    bool written;
  };
  const Case cases[] = {
      {"the template itself", dir.Path() / "TEMPLATE0.XLSX", true, "The export may not replace the spreadsheet template",
       false},
      {"nothing opens it", dir.Path() / "out1.xlsx", false, "Error in launch Excel!", true},
      {"opened", dir.Path() / "out2.xlsx", true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Responder().Clear();
    opened.clear();
    opens = c.opens;
    test::Responder().QueueFile(c.target);
    test::Click(w.bench.get(), "BExcel");
    const auto texts = test::Responder().MessageTexts();
    // An empty `box` means the case expects no message at all.
    if (*c.box) {
      EXPECT_EQ(texts, std::vector<std::string>{c.box});
    } else {
      EXPECT_TRUE(texts.empty());
    }
    // The template file exists from the copy, so it is expected to exist even when nothing is
    // written over it.
    EXPECT_EQ(fs::exists(c.target), c.written || c.target.filename() == "TEMPLATE0.XLSX");
    // A launch is attempted once for each written file, whether or not the launch then succeeds.
    EXPECT_EQ(opened.size(), c.written ? 1U : 0U);
  }
  WorkingDirectory.Text = savedDirectory;
}

// Installed, a right click on a bench wheel makes it the change-wheel
// dialog's target and shows the dialog.
TEST(KvBenchWindow, WiringOpensTheChangeWheelDialogOnAWheel) {
  // Installing sets the ChangeWheel hook. Uninstalling below must clear it again.
  InstallBenchWindows();
  TFChangeWheel dialog;
  // The global points at this local dialog and is set back to null before the dialog goes out of
  // scope.
  FChangeWheel = &dialog;
  ui::Wheel wheel;
  ASSERT_TRUE(KvBenchWindowHooks().ChangeWheel);
  KvBenchWindowHooks().ChangeWheel(&wheel);
  EXPECT_EQ(dialog.TargetWheel, &wheel);
  EXPECT_TRUE(dialog.isVisible());
  dialog.hide();
  FChangeWheel = nullptr;
  UninstallBenchWindows();
  EXPECT_FALSE(KvBenchWindowHooks().ChangeWheel);
}

}  // namespace

// On a 1024 x 768 screen, under a window manager's title bar and borders,
// the bench's controls stay whole and apart at the size the screen leaves,
// so it fits without scrolling: every label and button in view.
TEST(KvBenchWindow, FitsA1024x768ScreenWithEveryControlInView) {
  KvBenchWindows w;
  w.Show();
  QWidget* bench = w.bench.get();
  // The test's windows have thin frames of their own; a window manager's
  // title bar (30 px) and borders take the rest.
  const QMargins frame = ui::FrameMarginsEstimate(bench);
  // The window manager's margins less the frame the windows already have. With a 1 px frame on
  // each side this gives (3, 29, 3, 3), so the area is 1018 x 736 and the room is 1016 x 734.
  const QRect area = QRect(0, 0, 1024, 768).marginsRemoved(QMargins(4, 30, 4, 4) - frame);
  const QSize room = area.size().shrunkBy(frame);

  // Laid out at that size, nothing is cut or laid over another.
  const QSize asked = bench->size();
  const QSize least = bench->minimumSize();
  // The minimum size and size are bounded to the room for the layout check only, then restored, so
  // later steps see the window as it was.
  bench->setMinimumSize(least.boundedTo(room));
  bench->resize(asked.boundedTo(room));
  for (const std::string& fault : test::LayoutFaults(bench)) ADD_FAILURE() << "at " << room.width() << "x" << room.height() << ": " << fault;
  bench->setMinimumSize(least);
  bench->resize(asked);
  // Processing events lets the restored size take effect before the fit check.
  test::Pump();

  test::CheckFitted(bench, area, "KvBenchAt1024x768");
  EXPECT_EQ(ui::ScrollOf(bench), nullptr) << "the bench scrolls although its controls stay whole and apart";
  // Only visible labels and buttons are checked; each one's rectangle, mapped into the bench, must
  // lie inside the bench's own rectangle.
  for (QWidget* control : bench->findChildren<QWidget*>()) {
    if (!control->isVisibleTo(bench) || (!qobject_cast<QLabel*>(control) && !qobject_cast<QAbstractButton*>(control)))
      continue;
    EXPECT_TRUE(bench->rect().contains(QRect(control->mapTo(bench, QPoint(0, 0)), control->size())))
        << control->objectName().toStdString() << " is out of view";
  }
}
