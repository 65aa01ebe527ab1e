// The CAN monitor on a saturated 1 Mbit/s bus (9,009 frames/s): the
// simulator's traffic service streams counter frames back to back through the
// PEAK stand-in and the program's driver into the monitor window, whose
// trigger is armed with a pre-trigger count of 30,000 and a post count of
// 5,000 and fires on a single frame one second before the end.
//
// The bus's load is checked: the frames the traffic service put on the wire
// per second against the 9,009 of a saturated bus; a shortfall fails the
// run, which then did not load the program as claimed. The service keeps
// 40 ms of frames queued ahead of the wire, so a wake-up of its thread late by
// up to 20 ms on a busy machine does not leave the bus idle.
//
// Figures: frames through the display / frames sent while capturing (target
// 1: every frame); whether the grid holds exactly the last 30,000 frames before the
// trigger, the trigger frame and 5,000 after it, in counter order; the UI
// thread's processor time (target < 30 % of a core); the lateness of a 10 ms
// probe timer on the UI thread (p99 target < 25 ms); the processor time of one
// repaint of the grid with its rows in sight (no target). Then the trace replay:
// how late it sends frames 2 to 10 ms apart after an online trigger.
// --busy keeps the program's threads to one processor, as the program does,
// with a thread that never sleeps beside it; the simulated traffic runs on
// the other processors, never beside the program or the busy thread.
// It ends with its verdict, naming each target missed.

#include <time.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/can/front_end.h"
#include "core/can/front_end_testing.h"
#include "diagnostics/bus_tools/monitor_canbus.h"
#include "core/can/frame_log.h"
#include "core/engine/engine_state.h"
#include "diagnostics/bus_tools/monitor_capture.h"
#include "diagnostics/bus_tools/reply_trace_form.h"
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/busy_neighbour.h"
#include "perf/support/event_pump.h"
#include "perf/support/measures.h"
#include "perf/support/verdict.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog_service.h"
#include "sim/traffic.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kStreamId = 0x181;
constexpr std::uint32_t kTriggerId = 0x7E5;
constexpr int kPre = 30000;
constexpr int kPost = 5000;
// Back to back at 1 Mbit/s: 111 bits for a frame of 8 bytes with its stuffing.
constexpr double kSaturatedFramesPerSecond = 1e6 / 111;
// The wire time the generator keeps queued ahead: on a busy machine its
// wake-ups run milliseconds late, and with the traffic service's usual 3 ms
// (1.5 ms to spare) the bus idled between them and never carried its claim.
constexpr auto kGeneratorLead = 40ms;
// Repaints of the full grid timed after the run.
constexpr int kRepaints = 200;

template <typename T>
T* Find(QWidget* window, const char* name) {
  T* w = window->findChild<T*>(QString::fromLatin1(name));
  if (!w) {
    std::fprintf(stderr, "the monitor window has no %s\n", name);
    std::exit(1);
  }
  return w;
}

using bench::Pump;


// The replay: a trace of frames 2 to 10 ms apart after its file trigger,
// started by an online trigger the simulator sends; a second traffic service
// records when each resent frame left the wire. Lateness against the online
// trigger's own bus time plus the frame's recorded offset.
void MeasureReplay(const std::string& bus, int frames, bench::BusyNeighbour& neighbour,
                   std::vector<std::string>& misses) {
  std::string trace = "\"No\";\"Abs\";\"Time\";\"Ch\";\"ID\";\"DLC\";\"Type\";\"Data\"\r\n"
                      "\"1\";\"a\";\"00:00:01.000\";\"1\";\"3A0\";\"8\";\"D\";\"00 00 00 00 00 00 00 FF\"\r\n";
  const int gaps[] = {2, 3, 5, 10};
  std::vector<int> offsets;
  int offset = 0;
  for (int i = 0; i < frames; ++i) {
    offset += gaps[i % 4];
    offsets.push_back(offset);
    char row[160];
    const int ms = 1000 + offset;
    std::snprintf(row, sizeof row, "\"%d\";\"a\";\"00:%02d:%02d.%03d\";\"1\";\"18B\";\"2\";\"D\";\"%02X %02X\"\r\n", i + 2,
                  ms / 60000, ms / 1000 % 60, ms % 1000, i & 0xFF, (i >> 8) & 0xFF);
    trace += row;
  }
  { std::ofstream(std::filesystem::current_path() / "trace.csv", std::ios::binary) << trace; }

  AdapterReinitDone = 1;  // the adapter is already open at its bit rate
  SetElaboraCanHook([](const CanFrame& frame) { TFReplyTrace::Receive(frame); });
  sim::TrafficConfig recording;
  recording.bitRate = 1000000;
  sim::TrafficService recorder(recording);
  sim::TrafficConfig triggering;
  triggering.bitRate = 1000000;
  sim::TrafficSingle online;
  online.at = 300ms;
  online.id = 0x3D0;
  online.length = 8;
  online.data[7] = 0xFF;
  triggering.singles.push_back(online);
  sim::TrafficService trigger(triggering);
  bool ok = false;
  {
    TFReplyTrace window;
    window.show();
    QApplication::processEvents();
    auto* responder = static_cast<ui::AutoResponder*>(ui::CurrentResponder());
    responder->QueueFile(std::filesystem::current_path() / "trace.csv");
    Find<QPushButton>(&window, "BLoad")->click();
    Find<QPushButton>(&window, "Btrigger")->click();
    std::string error;
    if (!neighbour.OffTheProgramsProcessor([&] { return recorder.Start(bus, &error) && trigger.Start(bus, &error); })) {
      std::fprintf(stderr, "traffic did not start: %s\n", error.c_str());
      misses.push_back("replay: the simulated traffic did not start: " + error);
      return;
    }
    const auto all = [&] {
      return recorder.WaitForHeard([&](const sim::HeardFrame& h) {
        return h.frame.id == 0x18C && h.frame.data[0] == ((frames - 1) & 0xFF) && h.frame.data[1] == (((frames - 1) >> 8) & 0xFF);
      }, 0ms).has_value();
    };
    ok = Pump(all, std::chrono::milliseconds(offset + 5000));
    Find<QPushButton>(&window, "Btrigger")->click();
    window.FormClose(nullptr);
  }
  SetElaboraCanHook(nullptr);
  const std::vector<sim::HeardFrame> heard = recorder.Heard();
  recorder.Stop();
  trigger.Stop();
  std::int64_t triggerNs = -1;
  std::vector<double> lateMs;
  std::size_t early = 0;
  for (const sim::HeardFrame& h : heard) {
    if (h.frame.id == 0x3D0 && triggerNs < 0) triggerNs = h.frame.timeNs;
    if (h.frame.id != 0x18C || triggerNs < 0) continue;
    const int i = h.frame.data[0] | h.frame.data[1] << 8;
    if (i >= frames || lateMs.size() >= static_cast<std::size_t>(frames)) continue;
    const double late = (h.frame.timeNs - triggerNs) * 1e-6 - offsets[static_cast<std::size_t>(i)];
    if (late < 0) ++early;
    lateMs.push_back(late);
  }
  std::printf("Trace replay, %d frames 2-10 ms apart at 1 Mbit/s (load average %.2f)\n", frames, bench::LoadAverage());
  std::printf("  sent %zu/%d, before their offset %zu; send lateness median %.2f ms, p99 %.2f ms\n", lateMs.size(), frames,
              early, bench::RoundedPercentile(lateMs, 0.5), bench::RoundedPercentile(lateMs, 0.99));
  if (!ok) misses.push_back("replay: the last frame was not heard on the bus in time");
  if (early != 0) misses.push_back("replay: " + std::to_string(early) + " frames went before their offset");
  if (lateMs.size() != static_cast<std::size_t>(frames))
    misses.push_back("replay: " + std::to_string(lateMs.size()) + " of " + std::to_string(frames) + " frames resent");
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int replayFrames = 1000;
  bool busy = false;
  bench::Args("monitor_bench [--seconds N] [--replay-frames N] [--busy]",
              "The CAN monitor on a saturated 1 Mbit/s bus with the trigger armed (30,000 before, 5,000 after),\n"
              "fired one second before the end.")
      .Number("--seconds", seconds, 5, 3600, "length of the run, at least 5: the pre-trigger window fills in 3.3 s (default 60)")
      .Number("--replay-frames", replayFrames, 10, 60000, "frames of the replayed trace (default 1000)")
      .Flag("--busy", busy, "keep to one processor, as the program does, with a busy thread on it")
      .Parse(argc, argv);
  bench::BusyNeighbour neighbour(busy);
  bench::TempFolder folder("monitor-bench");
  const std::string bus = bench::UsePrivateBus(folder, "corvan-monitor-bench");
  const bench::BenchApplication app(argc, argv);

  const double loadAtStart = bench::LoadAverage();
  std::vector<std::string> misses;
  {
    TMonitorCanbus window;
    window.show();
    QApplication::processEvents();

    // Arm: the trigger frame's identifier, any data; the two counts.
    auto* grid = Find<QTableWidget>(&window, "GridTrigger");
    grid->item(0, 0)->setText(QString::number(kTriggerId, 16).toUpper().rightJustified(4, '0'));
    for (int c = 1; c < grid->columnCount(); ++c) grid->item(0, c)->setText("X");
    Find<QLineEdit>(&window, "EPreFrame")->setText(QString::number(kPre));
    Find<QLineEdit>(&window, "EPostFrame")->setText(QString::number(kPost));

    if (CanFrontEnd::SelectAdapter(AdapterKind::Peak) != 0 || CanFrontEnd::Start(0, 6, 0, 0, 0, 0, 1) != 0) {
      std::fprintf(stderr, "the PEAK stand-in did not open at 1 Mbit/s\n");
      return 1;
    }
    Find<QPushButton>(&window, "Btrigger")->click();
    if (!Find<QPushButton>(&window, "Btrigger")->isChecked()) {
      std::fprintf(stderr, "the trigger did not arm\n");
      return 1;
    }

    // Rows the grid's model took in, over the whole run.
    auto* model = Find<QTableView>(&window, "MonitorGrid")->model();
    std::uint64_t inserted = 0;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
      inserted += static_cast<std::uint64_t>(last - first + 1);
    });
    const int rowsBefore = model->rowCount();

    // The probe: a 10 ms timer on the UI thread, its lateness per tick.
    std::vector<double> lateMs;
    lateMs.reserve(static_cast<std::size_t>(seconds) * 110);
    QElapsedTimer probeClock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    qint64 previousNs = -1;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = probeClock.nsecsElapsed();
      if (previousNs >= 0) lateMs.push_back(std::max(0.0, (now - previousNs) * 1e-6 - 10.0));
      previousNs = now;
    });

    sim::TrafficConfig config;
    config.bitRate = 1000000;
    config.streams.push_back({.id = kStreamId, .length = 8});  // saturate
    config.saturateLead = kGeneratorLead;
    sim::TrafficSingle trigger;
    trigger.at = std::chrono::milliseconds((seconds - 1) * 1000);
    trigger.id = kTriggerId;
    trigger.length = 8;
    for (int i = 0; i < 8; ++i) trigger.data[i] = static_cast<std::uint8_t>(0xE0 + i);
    config.singles.push_back(trigger);
    sim::TrafficService traffic(config);
    std::string error;
    const double cpuStart = bench::ThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    probeClock.start();
    probe.start();
    QElapsedTimer busClock;
    busClock.start();
    if (!neighbour.OffTheProgramsProcessor([&] { return traffic.Start(bus, &error); })) {
      std::fprintf(stderr, "traffic did not start: %s\n", error.c_str());
      return 1;
    }
    {
      QEventLoop run;  // the UI thread idles in its event loop as in the program
      QTimer::singleShot(seconds * 1000, &run, &QEventLoop::quit);
      run.exec();
    }
    const double cpu = bench::ThreadCpuSeconds() - cpuStart;
    const double elapsed = wall.nsecsElapsed() * 1e-9;
    // The load the bus carried over the measured run, the trigger frame aside;
    // the frames still queued ahead of the wire (at most the lead) not counted.
    const double aheadOfWire = std::ceil(std::chrono::duration<double>(kGeneratorLead).count() * kSaturatedFramesPerSecond);
    const double busRate = std::max(0.0, static_cast<double>(traffic.Sent(0)) - aheadOfWire) / (busClock.nsecsElapsed() * 1e-9);
    probe.stop();
    // The capture ends 5,000 frames after the trigger; the bus stays saturated until then.
    const bool ended = Pump([&] { return !window.Display().EndMark().empty(); }, 10s);
    traffic.Stop();

    // The stream's frames carry their counter: the grid must hold 30,000
    // consecutive ones, the trigger frame, and the 5,000 that follow.
    const auto& rows = window.Display().Rows();
    const std::uint64_t streamSent = traffic.Sent(0);
    bool exact = rows.size() == static_cast<std::size_t>(kPre + 1 + kPost);
    std::size_t firstWrong = rows.size();
    std::uint32_t firstCounter = 0;
    if (exact) {
      const MonitorEntry& first = rows.front().entry;
      for (int b = 0; b < 4; ++b) firstCounter |= static_cast<std::uint32_t>(first.data[b]) << (8 * b);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        const MonitorEntry& e = rows[r].entry;
        const bool isTrigger = r == static_cast<std::size_t>(kPre);
        bool same = e.trigger == isTrigger && e.identifier == (isTrigger ? kTriggerId : kStreamId) && e.length == 8;
        if (same && !isTrigger) {
          std::uint32_t counter = 0;
          for (int b = 0; b < 4; ++b) counter |= static_cast<std::uint32_t>(e.data[b]) << (8 * b);
          same = counter == firstCounter + (r < static_cast<std::size_t>(kPre) ? r : r - 1);
        }
        if (!same) {
          firstWrong = r;
          exact = false;
          break;
        }
      }
    }
    // Frames sent while the capture ran: from the start to the last one the post count takes.
    const std::uint64_t sentWhileCapturing =
        exact ? std::uint64_t{firstCounter} + kPre + kPost + 1 : streamSent + 1;
    // Rows other than frames (the empty last row, the end mark) added during the run.
    const long extraRows = std::max(0L, static_cast<long>(model->rowCount()) - static_cast<long>(rows.size()) - rowsBefore);
    const std::uint64_t dataRowsInserted = inserted - std::min(inserted, static_cast<std::uint64_t>(extraRows));
    const double through = sentWhileCapturing ? static_cast<double>(dataRowsInserted) / sentWhileCapturing : 0;
    const double cpuShare = cpu / elapsed;
    const double p50 = bench::RoundedPercentile(lateMs, 0.5), p99 = bench::RoundedPercentile(lateMs, 0.99);
    const double worst = lateMs.empty() ? 0 : *std::max_element(lateMs.begin(), lateMs.end());

    // What one repaint of the grid costs the UI thread, every cell in sight
    // painted: the display tick asks for one 20 times a second.
    auto* view = Find<QTableView>(&window, "MonitorGrid");
    view->scrollToBottom();
    const int rowsInSight = view->rowAt(view->viewport()->height() - 1) - view->rowAt(0) + 1;
    std::vector<double> repaintMs;
    for (int i = 0; i < kRepaints; ++i) {
      const double before = bench::ThreadCpuSeconds();
      view->viewport()->repaint();
      repaintMs.push_back((bench::ThreadCpuSeconds() - before) * 1e3);
    }

    std::printf("CAN monitor, %d s of a saturated 1 Mbit/s bus (load average %.2f)\n", seconds, bench::LoadAverage());
    neighbour.Describe();
    std::printf("  frames on the bus              %llu, %.0f frames/s during the run\n",
                static_cast<unsigned long long>(streamSent + 1), busRate);
    const bool loaded = bench::LoadReached("the saturated bus", busRate, kSaturatedFramesPerSecond, "frames/s");
    std::printf("  through the display / sent     %llu / %llu = %.4f (target 1: every frame), capture dropped %llu\n",
                static_cast<unsigned long long>(dataRowsInserted), static_cast<unsigned long long>(sentWhileCapturing),
                through, static_cast<unsigned long long>(MonitorCaptureInstance().Dropped()));
    std::printf("  grid: %zu rows, end mark \"%s\"; exactly %d before, the trigger, %d after, in order: %s",
                rows.size(), window.Display().EndMark().c_str(), kPre, kPost, exact ? "yes" : "NO");
    if (!exact && firstWrong < rows.size()) std::printf(" (first wrong row %zu)", firstWrong);
    std::printf("\n  UI thread processor time       %.1f %% of a core (target < 30 %%)\n", cpuShare * 100);
    std::printf("  10 ms probe lateness           median %.2f ms, p99 %.2f ms (target < 25 ms), worst %.2f ms, %zu ticks\n",
                p50, p99, worst, lateMs.size());
    std::printf("  grid repaint, %d rows x %d columns  median %.2f ms, p99 %.2f ms of processor time (%d repaints)\n",
                rowsInSight, model->columnCount(), bench::RoundedPercentile(repaintMs, 0.5),
                bench::RoundedPercentile(repaintMs, 0.99), kRepaints);
    const bool everyFrame = dataRowsInserted == sentWhileCapturing;
    char figure[64];
    if (!loaded) misses.push_back("monitor: the bus did not carry the load claimed");
    if (!ended) misses.push_back("monitor: the capture did not end within 10 s of the run");
    if (!exact) misses.push_back("monitor: the grid does not hold exactly the frames around the trigger");
    if (!everyFrame)
      misses.push_back("monitor: " + std::to_string(dataRowsInserted) + " frames through the display of " +
                       std::to_string(sentWhileCapturing) + " sent");
    if (cpuShare >= 0.30) {
      std::snprintf(figure, sizeof figure, "%.1f", cpuShare * 100);
      misses.push_back(std::string("monitor: the user-interface thread took ") + figure + " % of a core");
    }
    if (p99 >= 25) {
      std::snprintf(figure, sizeof figure, "%.2f", p99);
      misses.push_back(std::string("monitor: the probe's 99th percentile lateness was ") + figure + " ms");
    }
    CanMonitor::SetStoreHook(nullptr);
  }
  std::printf("\n");
  MeasureReplay(bus, replayFrames, neighbour, misses);
  CanFrontEnd::ResetForTesting();
  std::printf("load average at the start %.2f, at the end %.2f\n", loadAtStart, bench::LoadAverage());
  return bench::Verdict(misses);
}
