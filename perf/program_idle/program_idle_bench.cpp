// What the whole program costs while it waits: the program's windows,
// message window and connection engine as the entry makes them (offscreen, or
// with --on-display on an X display as a user sees them: the user's own, else a
// virtual X server with a window manager that the bench starts itself),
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
// Targets: below 1 % not connected, below 2 % connected and idle. Offscreen,
// painting costs next to nothing; on a display the figures are the user's.
// With a virtual X server of its own the bench shows the server's processor
// time beside them (the painting the program asks of it), not counted.
// Beside each figure: how often the CAN receive thread woke a second (the
// simulated controller's status frame comes every 100 ms; --quiet-bus turns
// it off, so an adapter open and not connected sees a quiet bus).
// --census adds what woke the user-interface thread (timers, posted calls),
// what it repainted and each thread's share and wake-ups; it costs a little
// itself.
//
// The program works in a temporary folder (its configuration file is written
// there at the end) that is removed afterwards.

#include <dirent.h>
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
#include <memory>
#include <string>
#include <utility>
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
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/event_census.h"
#include "perf/support/virtual_display.h"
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

sim::ControllerConfig BenchController(bool quietBus) {
  sim::ControllerConfig c;
  c.statusFrames = !quietBus;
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
  double server = -1;                // the bench's own X server, -1 when there is none
  double receiveWakes = -1;          // the CAN receive thread's wake-ups a second, -1 without one
};

struct ThreadTime {
  std::string name;
  double seconds = 0;
  long long wakes = 0;  // voluntary context switches: the times it slept and was woken
};

long long VoluntarySwitches(const std::string& task) {
  long long count = 0;
  if (FILE* status = std::fopen((task + "/status").c_str(), "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &count) == 1) break;
    std::fclose(status);
  }
  return count;
}

// Each thread of this process: its name, processor time and wake-ups so far.
std::vector<ThreadTime> ThreadTimes() {
  std::vector<ThreadTime> threads;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return threads;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string name;
    if (FILE* comm = std::fopen((task + "/comm").c_str(), "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, comm)) name = line;
      std::fclose(comm);
    }
    while (!name.empty() && name.back() == '\n') name.pop_back();
    threads.push_back({name + " " + entry->d_name, bench::CpuSecondsOfStat(task + "/stat"), VoluntarySwitches(task)});
  }
  closedir(dir);
  return threads;
}

// Each thread's share and wake-ups a second over `wall` seconds, from two readings.
void PrintThreadShares(const std::vector<ThreadTime>& before, const std::vector<ThreadTime>& after, double wall) {
  for (const ThreadTime& t : after) {
    ThreadTime start;
    for (const ThreadTime& b : before)
      if (b.name == t.name) start = b;
    if (t.seconds > start.seconds || t.wakes > start.wakes)
      std::printf("    thread %6.2f %% %7.1f wake-ups/s  %s\n", 100 * (t.seconds - start.seconds) / wall,
                  static_cast<double>(t.wakes - start.wakes) / wall, t.name.c_str());
  }
}

// The receive thread's wake-ups so far, -1 when it does not run.
long long ReceiveThreadWakes(const std::vector<ThreadTime>& threads) {
  for (const ThreadTime& t : threads)
    if (t.name.rfind("can-receive ", 0) == 0) return t.wakes;
  return -1;
}

// The process's processor time over `seconds` of the program running on its
// own; this thread is the user-interface thread. With a census, what it
// counted over the same time is printed after.
Share Measure(double seconds, const bench::VirtualDisplay& display, bench::EventCensus* census) {
  const auto threadsBefore = ThreadTimes();
  if (census) census->Clear();
  const pid_t server = display.Server();
  const double serverStart = server > 0 ? bench::ProcessCpuSecondsOf(server) : 0;
  const auto wallStart = std::chrono::steady_clock::now();
  const double process = bench::ClockSeconds(CLOCK_PROCESS_CPUTIME_ID), ui = bench::ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
  RunFor(static_cast<int>(seconds * 1000));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  Share share{100 * (bench::ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) / wall,
              100 * (bench::ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - ui) / wall, -1};
  if (server > 0) share.server = 100 * (bench::ProcessCpuSecondsOf(server) - serverStart) / wall;
  const auto threadsAfter = ThreadTimes();
  const long long wakesBefore = ReceiveThreadWakes(threadsBefore), wakesAfter = ReceiveThreadWakes(threadsAfter);
  if (wakesBefore >= 0 && wakesAfter >= 0) share.receiveWakes = static_cast<double>(wakesAfter - wakesBefore) / wall;
  if (census) {
    census->Print(wall);
    PrintThreadShares(threadsBefore, threadsAfter, wall);
  }
  return share;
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
  char server[32] = "";
  if (s.server >= 0) std::snprintf(server, sizeof server, ", X server %.2f %%", s.server);
  char wakes[48] = "";
  if (s.receiveWakes >= 0) std::snprintf(wakes, sizeof wakes, ", receive thread %.1f wake-ups/s", s.receiveWakes);
  std::printf("  %-28s %6.2f %%  (user-interface thread %5.2f %%%s%s)%s, load average %.2f\n", what, s.process,
              s.uiThread, server, wakes, s.process < target ? "" : "  OVER TARGET", bench::LoadAverage());
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3;
  bool onDisplay = false, withCensus = false, quietBus = false;
  bench::Args("program_idle_bench [--seconds N] [--on-display] [--census] [--quiet-bus]",
              "The whole program's processor time with each adapter open (not connected), then connected and idle.")
      .Number("--seconds", seconds, 1, 600, "how long to measure each case (default 3)")
      .Flag("--on-display", onDisplay,
            "on an X display (xcb): DISPLAY, or else an Xvfb with openbox that the bench starts")
      .Flag("--census", withCensus, "also what wakes, what repaints and each thread's share")
      .Flag("--quiet-bus", quietBus,
            "the simulated controller sends no status frames, so nothing is on the bus until Start")
      .Parse(argc, argv);
  bench::TempFolder folder("program-idle-bench");
  const std::string bus = bench::PrivateBus("program-idle");
  setenv("CORVAN_CANBUS", bus.c_str(), 1);

  // The display and the controller's processes first, before this one starts
  // a thread or is pinned.
  bench::VirtualDisplay display;
  if (onDisplay) {
    std::string why;
    if (!display.Start(&why)) {
      std::fprintf(stderr, "no display: %s\n", why.c_str());
      return 2;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  bench::ForkedSimulator simulator;
  if (!simulator.Start(bus, BenchProfiles(), BenchController(quietBus))) return 2;
  std::string error;
  if (!os::PinToFirstProcessor(&error)) std::fprintf(stderr, "affinity: %s\n", error.c_str());
  bench::BenchApplication application(argc, argv);
  ui::AutoResponder& responder = application.Responder();  // the boxes the program shows answer themselves

  // The entry's start.
  std::vector<QWidget*> windows;
  QApplication::setApplicationName("corvan.exe");
  app::CreateWindows(windows);
  InstallMessageWindowSink();
  InstallConnectionEngine();
  Profiles = BenchProfiles();
  ApplyProfile(Access, Profiles, Access.AppliedProfile < 0 ? 0 : Access.AppliedProfile);
  MainForm->show();
  // Under a window manager the window is framed once it is managed.
  if (onDisplay && !RunUntil([] { return MainForm->frameGeometry() != MainForm->geometry(); }))
    std::printf("the main window was not framed by a window manager\n");
  RunFor(500);  // past the first show's own work
  std::unique_ptr<bench::EventCensus> census;
  if (withCensus) census = std::make_unique<bench::EventCensus>();

  int failures = 0;
  const std::string where = onDisplay ? "on " + display.Description() + " (" + QApplication::platformName().toStdString() + ")"
                                      : std::string("offscreen");
  std::printf("whole program, %s, pinned to one processor: processor time over %d s each "
              "(target below %.0f %% not connected, below %.0f %% connected and idle)\n",
              where.c_str(), seconds, kIdleTarget, kConnectedTarget);
  const Share none = Measure(seconds, display, census.get());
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
    const Share open = Measure(seconds, display, census.get());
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
      const Share connected = Measure(seconds, display, census.get());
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
  census.reset();
  app::DestroyWindows(windows);
  simulator.Stop();
  std::printf("  %s\n", failures == 0 ? "targets met" : "TARGETS NOT MET");
  return failures == 0 ? 0 : 1;
}
