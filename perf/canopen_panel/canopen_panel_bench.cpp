// The CANopen master panel with a module of six receive sections shown
// (each a label, an analogue meter, a scope and a frame counter), offscreen.
//
// 1. Receive path: a thread hands frames of the six sections round robin to
//    the received-frame processor as fast as it can, as the adapter's
//    receive thread would, while the user-interface thread runs. Figure:
//    frames per second handed over with every frame counted (each section's
//    counter ends at the number of frames it was sent) / 9,009, the most a
//    1 Mbit/s bus carries; target at least 10. Also the share of frames
//    decoded into the controls (the rest were counted but overtaken in the
//    bounded queue).
// 2. Sender period: the PEAK stand-in at 1 Mbit/s, the simulator's traffic
//    service saturating the bus with the six sections' frames, the panel's
//    PDO1 sender started by OPERATIONAL. Figure: the RPDO1 period on the bus
//    (as a second traffic service heard it) / 38 ticks (32.832 ms); target
//    within 2 %. Also the module's counters against the frames sent.

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "canopen/canopen_custom.h"
#include "canopen/canopen_panel.h"
#include "canopen/change_wheel.h"
#include "core/can/front_end.h"
#include "core/can/front_end_testing.h"
#include "core/engine/reply_processor.h"
#include "perf/support/bench_args.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog_service.h"
#include "sim/traffic.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSections = 6;
constexpr std::uint32_t kFirstId = 0x281;  // above RPDO1 (0x201): the sender wins arbitration
constexpr double kBusFramesPerSecond = 9009;
constexpr double kTickMs = 0.864;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

template <typename Done>
bool Pump(Done done, std::chrono::milliseconds deadline) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > deadline.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

std::string ModuleText() {
  std::string text = "; six receive sections, each counting its frames\n";
  for (int s = 0; s < kSections; ++s) {
    text += "[PDO" + std::to_string(s + 1) + "RX]\nNAME;In" + std::to_string(s + 1) + "\nID;" +
            std::to_string(kFirstId + s) + "\n";
    text += "TLABEL;Value;0;32;0;100000;0;0;-\nTANALOGMETER;Meter;0;8;0;255;0;0;V\n"
            "TVRSCOPE;Scope;8;8;0;255;0;0;A\nTCOUNTERPDO;Frames;0;8;0;65535;0;0;-\n";
  }
  return text;
}

// Every section's counter shows what it was sent (its count modulo 65,536)
// and the queue counted each frame.
bool CountersExact(TFCanOpenCustom& custom, const std::uint64_t* sent, bool verbose) {
  bool exact = true;
  for (int s = 0; s < kSections; ++s) {
    const int section = 4 + s;
    const QString shown = custom.ControlsOf(section, 3).value->text();
    const bool ok = custom.FramesCounted(section) == sent[s] && shown == QString::number(sent[s] % 65536);
    if (!ok && verbose)
      std::printf("  section %d: sent %llu, counted %llu, shown %s\n", s + 1, static_cast<unsigned long long>(sent[s]),
                  static_cast<unsigned long long>(custom.FramesCounted(section)), shown.toStdString().c_str());
    exact = exact && ok;
  }
  return exact;
}

double DecodedShare(TFCanOpenCustom& custom) {
  std::uint64_t counted = 0, skipped = 0;
  for (int s = 0; s < kSections; ++s) {
    counted += custom.FramesCounted(4 + s);
    skipped += custom.FramesSkipped(4 + s);
  }
  return counted ? 1.0 - static_cast<double>(skipped) / static_cast<double>(counted) : 0;
}

bool ReceivePath(TFCanOpen& panel, TFCanOpenCustom& custom, const std::filesystem::path& module, int seconds) {
  custom.LoadFile(&panel, module);
  panel.EnableCustomForm(custom.GetEnabledPdo() != 0);
  QApplication::processEvents();
  std::atomic<bool> stop{false};
  std::uint64_t sent[kSections] = {};
  std::thread feeder([&] {
    CanFrame f;
    f.length = 8;
    std::uint32_t n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      const int s = static_cast<int>(n % kSections);
      f.identifier = kFirstId + static_cast<std::uint32_t>(s);
      for (int i = 0; i < 4; ++i) f.data[i] = static_cast<std::uint8_t>(n >> (8 * i));
      ProcessFrame(f);
      ++sent[s];
      ++n;
    }
  });
  QElapsedTimer clock;
  clock.start();
  Pump([] { return false; }, std::chrono::milliseconds(seconds * 1000));
  stop = true;
  feeder.join();
  const double elapsed = clock.nsecsElapsed() * 1e-9;
  std::uint64_t total = 0;
  for (std::uint64_t s : sent) total += s;
  const bool drained = Pump([&] { return CountersExact(custom, sent, false); }, 5s);
  const bool exact = CountersExact(custom, sent, true);
  const double rate = static_cast<double>(total) / elapsed;
  std::printf("Receive path, six sections shown (load average %.2f)\n", bench::LoadAverage());
  std::printf("  %llu frames in %.1f s = %.0f frames/s = %.1f x 9,009 (target >= 10); every frame counted: %s\n",
              static_cast<unsigned long long>(total), elapsed, rate, rate / kBusFramesPerSecond,
              exact && drained ? "yes" : "NO");
  std::printf("  decoded into the controls: %.4f of the frames (the rest overtaken in the bounded queue)\n",
              DecodedShare(custom));
  return exact && drained && rate >= 10 * kBusFramesPerSecond;
}

bool SenderPeriod(TFCanOpen& panel, TFCanOpenCustom& custom, const std::filesystem::path& module,
                  const std::string& bus, int seconds) {
  if (CanFrontEnd::SelectAdapter(AdapterKind::Peak) != 0 || CanFrontEnd::Start(0, 6, 0, 0, 0, 0, 1) != 0) {
    std::fprintf(stderr, "the PEAK stand-in did not open at 1 Mbit/s\n");
    return false;
  }
  custom.LoadFile(&panel, module);  // counters from zero
  panel.EnableCustomForm(custom.GetEnabledPdo() != 0);
  sim::TrafficConfig streams;
  streams.bitRate = 1000000;
  for (int s = 0; s < kSections; ++s) streams.streams.push_back({.id = kFirstId + static_cast<std::uint32_t>(s), .length = 8});
  sim::TrafficConfig listening;
  listening.bitRate = 1000000;
  listening.recordLimit = 200000;
  sim::TrafficService recorder(listening);
  sim::TrafficService traffic(streams);
  std::string error;
  if (!recorder.Start(bus, &error) || !traffic.Start(bus, &error)) {
    std::fprintf(stderr, "traffic did not start: %s\n", error.c_str());
    return false;
  }
  panel.SetNodeTag(1);
  panel.NmtReq(panel.Boperational);
  Pump([] { return false; }, std::chrono::milliseconds(seconds * 1000));
  panel.NmtReq(panel.Bpreoperational);
  traffic.Stop();
  std::uint64_t sent[kSections] = {};
  for (int s = 0; s < kSections; ++s) sent[s] = traffic.Sent(static_cast<std::size_t>(s));
  const bool exact = Pump([&] { return CountersExact(custom, sent, false); }, 5s) || CountersExact(custom, sent, true);
  recorder.Stop();

  std::vector<double> times;
  for (const sim::HeardFrame& h : recorder.Heard())
    if (h.frame.id == 0x201) times.push_back(h.frame.timeNs * 1e-6);
  std::vector<double> periods;
  for (std::size_t i = 1; i < times.size(); ++i) periods.push_back(times[i] - times[i - 1]);
  const double due = 38 * kTickMs;
  const double mean = times.size() > 1 ? (times.back() - times.front()) / static_cast<double>(times.size() - 1) : 0;
  const double ratio = mean / due;
  std::uint64_t total = 0;
  for (std::uint64_t s : sent) total += s;
  std::printf("RPDO1 sender while the module updates at %.0f frames/s (load average %.2f)\n",
              static_cast<double>(total) / seconds, bench::LoadAverage());
  std::printf("  %zu frames, mean period %.3f ms / %.3f ms = %.4f (target 0.98-1.02); median %.3f ms, p1 %.3f ms, p99 %.3f ms\n",
              times.size(), mean, due, ratio, Percentile(periods, 0.5), Percentile(periods, 0.01),
              Percentile(periods, 0.99));
  std::printf("  module counters against the frames sent: %s; decoded share %.4f\n", exact ? "exact" : "NOT exact",
              DecodedShare(custom));
  CanFrontEnd::ResetForTesting();
  return exact && times.size() > 10 && std::fabs(ratio - 1) <= 0.02;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  int periodSeconds = 10;
  bench::Args("canopen_panel_bench [--seconds N] [--period-seconds N]",
              "The CANopen master panel with a six-section module shown: the receive path's lossless rate,\n"
              "and the RPDO1 sender's period on a saturated 1 Mbit/s bus.")
      .Number("--seconds", seconds, 1, 600, "length of the receive-path run (default 5)")
      .Number("--period-seconds", periodSeconds, 2, 600, "length of the sender run (default 10)")
      .Parse(argc, argv);
  bench::TempFolder folder("canopen-panel-bench");
  const std::string bus = "vbus:corvan-canopen-bench-" + std::to_string(getpid());
  const std::string control = (folder.Path() / "vendor-control").string();
  setenv("CORVAN_CANBUS", bus.c_str(), 1);
  setenv("CORVAN_VENDOR_CONTROL", control.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::Application app(argc, argv);
  ui::AutoResponder responder;
  ui::SetResponder(&responder);
  const std::filesystem::path module = folder.Path() / "six.txt";
  { std::ofstream(module, std::ios::binary) << ModuleText(); }

  int failures = 0;
  {
    InstallReplyProcessor();  // frames reach the panel through its frame hook, as in the program
    TFCanOpenCustom custom;
    FCanOpenCustom = &custom;
    TFChangeWheel wheelDialog;
    FChangeWheel = &wheelDialog;
    TFCanOpen panel;
    panel.show();
    QApplication::processEvents();
    if (!ReceivePath(panel, custom, module, seconds)) ++failures;
    if (!SenderPeriod(panel, custom, module, bus, periodSeconds)) ++failures;
    SetElaboraCanHook(nullptr);
    FChangeWheel = nullptr;
    FCanOpenCustom = nullptr;
  }
  ui::SetResponder(nullptr);
  std::printf("XML PDO decoder: not armed (its window is not built yet)\n");
  return failures == 0 ? 0 : 1;
}
