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
// Under each figure: the wake-ups a second of every thread of the process,
// by thread name, and in all (threads that ended meanwhile included). The
// simulated controller's status frame comes every 100 ms and wakes the
// receive thread; --quiet-bus turns it off, so an adapter open and not
// connected sees a quiet bus, and then the receive thread and the watcher
// that makes a vendor's blocking wait for it must not wake at all (target 0).
// --census adds what woke the user-interface thread (timers, posted calls),
// what it repainted and each thread's share of a core; it costs a little
// itself.
//
// The program works in a temporary folder (its configuration file is written
// there at the end) that is removed afterwards.

#include <dirent.h>
#include <sys/resource.h>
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

// One thread of this process at a reading: its processor time and the times
// it gave the processor up, going to sleep (voluntary) or put aside
// (involuntary). Each is followed by a wake-up when it gets the processor
// back; counting both also catches a thread that yields or polls, which a
// count of its sleeps alone would miss.
struct ThreadReading {
  pid_t tid = 0;
  std::string name;  // "user-interface" for this thread, else the name the thread gave itself
  double seconds = 0;
  long long switches = 0;
};

struct Reading {
  std::vector<ThreadReading> threads;
  long long processSwitches = 0;  // every thread's, those that ended too
};

long long ContextSwitches(const std::string& task) {
  long long total = 0, count = 0;
  if (FILE* status = std::fopen((task + "/status").c_str(), "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &count) == 1 ||
          std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &count) == 1)
        total += count;
    std::fclose(status);
  }
  return total;
}

long long ProcessContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

std::vector<ThreadReading> ReadThreads() {
  std::vector<ThreadReading> threads;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return threads;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    ThreadReading t;
    t.tid = static_cast<pid_t>(std::atol(entry->d_name));
    if (t.tid == getpid()) {
      t.name = "user-interface";
    } else if (FILE* comm = std::fopen((task + "/comm").c_str(), "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, comm)) t.name = line;
      std::fclose(comm);
      while (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    }
    t.seconds = bench::CpuSecondsOfStat(task + "/stat");
    t.switches = ContextSwitches(task);
    threads.push_back(std::move(t));
  }
  closedir(dir);
  return threads;
}

// Every thread of the process and the process's total, read so that the two
// agree: the reading is taken again when a thread switched meanwhile.
Reading ReadProcess() {
  Reading r;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const long long before = ProcessContextSwitches();
    r.threads = ReadThreads();
    r.processSwitches = ProcessContextSwitches();
    if (r.processSwitches == before) break;
  }
  return r;
}

// Over a measurement, per thread name (threads of one name together).
struct NamedWakes {
  std::string name;
  int threads = 0;
  long long wakes = 0;
  double seconds = 0;
};

struct Wakes {
  std::vector<NamedWakes> byName;  // in the order the threads were listed
  long long total = 0;             // every thread's, those that ended during it too
  long long ended = 0;             // of the threads that ended during it
  long long receivePath = -1;      // the receive thread and its vendor-wait watcher; -1 without a receive thread
};

// The receive thread, and the watcher that makes a vendor's blocking wait for it.
bool OnReceivePath(const std::string& name) { return name == "can-receive" || name == "can-vendor-wait"; }

Wakes WakesBetween(const Reading& before, const Reading& after) {
  Wakes w;
  long long live = 0, receivePath = 0;
  bool receiving = false;
  for (const ThreadReading& t : after.threads) {
    ThreadReading start;  // a thread started during the measurement: all of it counts
    for (const ThreadReading& b : before.threads)
      if (b.tid == t.tid && b.name == t.name) start = b;
    const long long wakes = std::max(0LL, t.switches - start.switches);
    live += wakes;
    auto named = std::find_if(w.byName.begin(), w.byName.end(), [&](const NamedWakes& n) { return n.name == t.name; });
    if (named == w.byName.end()) named = w.byName.insert(w.byName.end(), NamedWakes{t.name});
    ++named->threads;
    named->wakes += wakes;
    named->seconds += std::max(0.0, t.seconds - start.seconds);
    receiving = receiving || t.name == "can-receive";
    if (OnReceivePath(t.name)) receivePath += wakes;
  }
  if (receiving) w.receivePath = receivePath;
  w.total = std::max(0LL, after.processSwitches - before.processSwitches);
  w.ended = std::max(0LL, w.total - live);
  return w;
}

struct Share {
  double process = 0, uiThread = 0;  // % of one core
  double server = -1;                // the bench's own X server, -1 when there is none
  double seconds = 0;                // wall time measured
  Wakes wakes;
};

// Each thread's share of a core and wake-ups a second.
void PrintThreadShares(const Wakes& w, double wall) {
  for (const NamedWakes& n : w.byName) {
    std::printf("    thread %6.2f %% %7.1f wake-ups/s  %s", 100 * n.seconds / wall, static_cast<double>(n.wakes) / wall,
                n.name.c_str());
    if (n.threads > 1) std::printf(" (%d threads)", n.threads);
    std::printf("\n");
  }
}

// The process's processor time over `seconds` of the program running on its
// own; this thread is the user-interface thread. With a census, what it
// counted over the same time is printed after.
Share Measure(double seconds, const bench::VirtualDisplay& display, bench::EventCensus* census) {
  const Reading threadsBefore = ReadProcess();
  if (census) census->Clear();
  const pid_t server = display.Server();
  const double serverStart = server > 0 ? bench::ProcessCpuSecondsOf(server) : 0;
  const auto wallStart = std::chrono::steady_clock::now();
  const double process = bench::ClockSeconds(CLOCK_PROCESS_CPUTIME_ID), ui = bench::ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
  RunFor(static_cast<int>(seconds * 1000));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  Share share;
  share.process = 100 * (bench::ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) / wall;
  share.uiThread = 100 * (bench::ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - ui) / wall;
  share.seconds = wall;
  if (server > 0) share.server = 100 * (bench::ProcessCpuSecondsOf(server) - serverStart) / wall;
  share.wakes = WakesBetween(threadsBefore, ReadProcess());
  if (census) {
    census->Print(wall);
    PrintThreadShares(share.wakes, wall);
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

// Prints a measurement beside its targets and gives the number missed: the
// processor time against `target`; with `quietReceive`, the receive thread
// and its vendor-wait watcher against no wake-up at all.
int PrintShare(const char* what, const Share& s, double target, bool quietReceive) {
  char server[32] = "";
  if (s.server >= 0) std::snprintf(server, sizeof server, ", X server %.2f %%", s.server);
  const bool overTarget = !(s.process < target);
  std::printf("  %-28s %6.2f %%  (user-interface thread %5.2f %%%s)%s, load average %.2f\n", what, s.process, s.uiThread,
              server, overTarget ? "  OVER TARGET" : "", bench::LoadAverage());
  const double wall = s.seconds > 0 ? s.seconds : 1;
  std::string threads;
  for (const NamedWakes& n : s.wakes.byName) {
    char item[96];
    std::snprintf(item, sizeof item, "%s %s %.1f", threads.empty() ? ":" : ",", n.name.c_str(),
                  static_cast<double>(n.wakes) / wall);
    threads += item;
  }
  if (s.wakes.ended > 0) {
    char item[64];
    std::snprintf(item, sizeof item, ", threads that ended %.1f", static_cast<double>(s.wakes.ended) / wall);
    threads += item;
  }
  std::printf("    wake-ups/s %.1f in all%s\n", static_cast<double>(s.wakes.total) / wall, threads.c_str());
  int missed = overTarget ? 1 : 0;
  if (quietReceive) {
    if (s.wakes.receivePath < 0) {
      std::printf("    receive thread: none running, so not judged\n");
    } else {
      const bool woke = s.wakes.receivePath != 0;
      std::printf("    receive thread and its vendor-wait watcher: %lld wake-ups in %.1f s (target 0 on a quiet bus)%s\n",
                  s.wakes.receivePath, wall, woke ? "  OVER TARGET" : "");
      missed += woke ? 1 : 0;
    }
  }
  return missed;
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
  if (quietBus)
    std::printf("quiet bus: with an adapter open and not connected, the receive thread and its vendor-wait watcher "
                "do not wake (target 0 wake-ups)\n");
  else
    std::printf("wake-ups of every thread shown without a target: the controller's status frame every 100 ms "
                "wakes the receive thread (--quiet-bus keeps it off)\n");
  const Share none = Measure(seconds, display, census.get());
  failures += PrintShare("no adapter", none, kIdleTarget, false);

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
    failures += PrintShare("open, not connected", open, kIdleTarget, quietBus);

    // Start with the node chosen, so the node dialog stays shut.
    SelectedNode = 1;
    SelectedSubNode = 0;
    if (!Click(MainForm, "StartButton") || !RunUntil(&ControllerIdle)) {
      std::printf("  connected: not measured, the controller was not identified\n");
      ++failures;
    } else {
      RunFor(1500);  // past the identification's last requests and the first alarm poll
      const Share connected = Measure(seconds, display, census.get());
      failures += PrintShare("connected and idle", connected, kConnectedTarget, false);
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
