// What the whole program costs while it waits: the program's windows,
// message window and connection engine as the entry makes them (offscreen),
// the process pinned to the first processor, each adapter kind opened the way
// a user opens it (the device command, the kind, its first instance,
// 1000 kbit/s, OK) and then:
//   - not connected: the adapter open, the bus quiet;
//   - connected and idle: Start against the simulated controller (in a
//     child process, so its work is not counted), the engine identifies it
//     and then only polls the alarm.
// Figure: the process's processor time (all its threads: the user-interface
// thread with the main window's timers, the receive thread, the engine's
// timer thread, the stand-in vendor library's own threads) over the wall
// time, in % of one core; the user-interface thread's part beside it.
// Targets: below 1 % not connected, below 2 % connected and idle.
//
// The program works in a temporary folder (its configuration file is written
// there at the end) that is removed afterwards.

#include <time.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/project_entry.h"
#include "core/access/access_rules.h"
#include "foundation/client_profiles.h"
#include "core/can/front_end.h"
#include "core/engine/engine_state.h"
#include "wiring/install_engine.h"
#include "core/windows/com_form.h"
#include "core/windows/form7.h"
#include "core/windows/main_form.h"
#include "core/engine/main_globals.h"
#include "perf/support/bench_args.h"
#include "perf/support/measures.h"
#include "perf/support/forked_simulator.h"
#include "platform/os/affinity.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/ui_handoff.h"
#include "sim/simulator.h"
#include "tests/support/simulator_profiles.h"

namespace {

constexpr double kIdleTarget = 1.0;       // % of one core, adapter open, not connected
constexpr double kConnectedTarget = 2.0;  // connected and idle
constexpr std::uint16_t kKey = 0x4D27;    // the bench's own handshake key, shared with its simulator
constexpr int kBitRateIndex = 6;          // 1000 kbit/s
constexpr auto kDeadline = std::chrono::seconds(20);

ProfileData BenchProfiles() { return test::SimulatorProfiles(kKey, "BENCH", {0x09, 0x0A, 0x0B, 0x0C}, "BNCI"); }

sim::ControllerConfig BenchController() {
  sim::ControllerConfig c;
  c.name = "IDLE TRACTION";
  c.node = 1;
  c.subNode = 0;
  c.addressing = sim::Addressing::Maker;
  c.bitRate = 1000000;
  c.capabilities = 0x0010;
  c.nominalVoltage = 48;
  c.nominalCurrent = 300;
  c.hourMeter = 1234;
  return c;
}

// The device dialog's entries, in its list's order.
struct Entry {
  int deviceIndex;
  const char* name;
  AdapterKind kind;
};
constexpr Entry kEntries[] = {
    {2, "PEAK", AdapterKind::Peak},       {1, "IFAK", AdapterKind::Ifak},
    {3, "Kvaser", AdapterKind::Kvaser},   {0, "IXXAT VCI V2", AdapterKind::IxxatV2},
    {6, "IXXAT VCI V4", AdapterKind::IxxatV4}, {4, "Vector", AdapterKind::Vector},
    {5, "Intrepid", AdapterKind::Intrepid},
};

// Runs the event loop (the program's own timers and hand-offs) for `ms`.
void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds or the deadline passes.
bool RunUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    RunFor(10);
  }
  return true;
}

struct Share {
  double process = 0, uiThread = 0;  // % of one core
};

// The process's processor time over `seconds` of the program running on its
// own; this thread is the user-interface thread.
Share Measure(double seconds) {
  const auto wallStart = std::chrono::steady_clock::now();
  const double process = bench::ClockSeconds(CLOCK_PROCESS_CPUTIME_ID), ui = bench::ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
  RunFor(static_cast<int>(seconds * 1000));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return {100 * (bench::ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) / wall,
          100 * (bench::ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - ui) / wall};
}

bool Click(QWidget* window, const char* name) {
  auto* button = window ? window->findChild<QAbstractButton*>(QString::fromLatin1(name)) : nullptr;
  if (!button || !button->isEnabled()) return false;
  button->click();
  return true;
}

// The device command: the dialog opens modally and is answered from inside
// its own loop, as a user would: the kind, its first instance, the bit rate,
// OK. False when the dialog offered no instance or the adapter did not open.
bool OpenThroughDeviceDialog(const Entry& e) {
  bool answered = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (!ComForm || !ComForm->isVisible() || answered) return;
    answered = true;
    answer.stop();
    const std::string kind = "RadioCom" + std::to_string(e.deviceIndex);
    const std::string rate = "Baudrate_group" + std::to_string(kBitRateIndex);
    if (!Click(ComForm, kind.c_str()) || !Click(ComForm, "ComDevice0") || !Click(ComForm, rate.c_str()) ||
        !Click(ComForm, "canopen_group0") || !Click(ComForm, "OKButton"))
      ComForm->reject();
  });
  answer.start(10);
  Click(MainForm, "ComPort1Button");
  return answered && CanFrontEnd::AdapterOpen.load() == 1 && CanFrontEnd::CurrentAdapterKind.load() == e.kind;
}

bool ControllerIdle() {
  return ControllerConnected.load() != 0 && ConnectionState.load() == kStateIdle && MainTimerThread &&
         MainTimerThread->Running.load();
}

void PrintShare(const char* what, const Share& s, double target) {
  std::printf("  %-28s %6.2f %%  (user-interface thread %5.2f %%)%s, load average %.2f\n", what, s.process,
              s.uiThread, s.process < target ? "" : "  OVER TARGET", bench::LoadAverage());
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3;
  bench::Args("program_idle_bench [--seconds N]",
              "The whole program's processor time with each adapter open (not connected), then connected and idle.")
      .Number("--seconds", seconds, 1, 600, "how long to measure each case (default 3)")
      .Parse(argc, argv);
  bench::TempFolder folder("program-idle-bench");
  const std::string bus = bench::PrivateBus("program-idle");
  setenv("CORVAN_CANBUS", bus.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  // The controller's process first, before this one starts a thread.
  bench::ForkedSimulator simulator;
  if (!simulator.Start(bus, BenchProfiles(), BenchController())) return 2;
  std::string error;
  if (!os::PinToFirstProcessor(&error)) std::fprintf(stderr, "affinity: %s\n", error.c_str());
  ui::Application application(argc, argv);
  ui::AutoResponder responder;  // the boxes the program shows answer themselves
  ui::SetResponder(&responder);

  // The entry's start.
  std::vector<QWidget*> windows;
  QApplication::setApplicationName("corvan.exe");
  app::CreateWindows(windows);
  InstallMessageWindowSink();
  InstallConnectionEngine();
  Profiles = BenchProfiles();
  ApplyProfile(Access, Profiles, Access.AppliedProfile < 0 ? 0 : Access.AppliedProfile);
  MainForm->show();
  RunFor(500);  // past the first show's own work

  int failures = 0;
  std::printf("whole program, offscreen, pinned to one processor: processor time over %d s each "
              "(target below %.0f %% not connected, below %.0f %% connected and idle)\n",
              seconds, kIdleTarget, kConnectedTarget);
  const Share none = Measure(seconds);
  PrintShare("no adapter", none, kIdleTarget);
  failures += none.process < kIdleTarget ? 0 : 1;

  for (const Entry& e : kEntries) {
    std::printf("%s\n", e.name);
    if (!OpenThroughDeviceDialog(e)) {
      std::string said;
      for (const std::string& text : responder.MessageTexts()) said += " \"" + text + "\"";
      std::printf("  not measured: the adapter did not open;%s\n", said.empty() ? " nothing said" : said.c_str());
      ++failures;
      continue;
    }
    RunFor(300);  // past the open's own work
    const Share open = Measure(seconds);
    PrintShare("open, not connected", open, kIdleTarget);
    failures += open.process < kIdleTarget ? 0 : 1;

    // Start with the node chosen, so the node dialog stays shut.
    SelectedNode = 1;
    SelectedSubNode = 0;
    if (!Click(MainForm, "StartButton") || !RunUntil(&ControllerIdle)) {
      std::printf("  connected: not measured, the controller was not identified\n");
      ++failures;
    } else {
      RunFor(1500);  // past the identification's last requests and the first alarm poll
      const Share connected = Measure(seconds);
      PrintShare("connected and idle", connected, kConnectedTarget);
      failures += connected.process < kConnectedTarget ? 0 : 1;
    }
    Click(MainForm, "StopButton");
    RunUntil([] { return !MainTimerThread || !MainTimerThread->Running.load(); });
    RunFor(200);
  }

  // The program's own end: Exit runs the shutdown (adapter closed, timer
  // thread gone, configuration written into the temporary folder).
  Click(MainForm, "ExitButton");
  RunFor(100);
  ui::SetMessageWindowSink(nullptr);
  UninstallConnectionEngine();
  StopMainTimerThread();
  app::DestroyWindows(windows);
  ui::SetResponder(nullptr);
  simulator.Stop();
  std::printf("  %s\n", failures == 0 ? "targets met" : "TARGETS NOT MET");
  return failures == 0 ? 0 : 1;
}
