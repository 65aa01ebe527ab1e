// The CANopen master panel with a module of six receive sections shown
// (each a label, an analogue meter, a scope and a frame counter), offscreen,
// with the XML PDO decoder armed on the tester's 14 slots: a project file
// describes 14 signals of the six sections' frames, loaded through the
// tester's Load Xml, each signal put into a slot by a click in its PDO grid.
//
// 1. Receive path: frames of the six sections round robin on the bus,
//    through the PEAK stand-in, the program's driver and front end into the
//    received-frame processor. The receive loop is held while a round of
//    9,000 frames fills the adapter's queue, then released while the
//    user-interface thread runs. Figure: frames per second taken out, from
//    the release until every frame is counted (each section's counter ends
//    at the number of frames it was sent), / 9,009, the most a 1 Mbit/s bus
//    carries; every round printed, target at least 10 for the slowest.
//    Also the share of frames decoded into the controls (the rest were
//    counted but overtaken in the bounded queue).
// 2. Decoder at the bus's rate: the same thread hands the six sections'
//    frames over paced at 9,009 frames/s. Figure: the decoded share of the
//    frames that match a slot's signal, counted at the decoder's worker (a
//    frame is decoded when its values reached the worker's per-slot result;
//    the hand-over of the newest values to the tester may coalesce); target
//    at least 0.95. The tester must end showing the last frame's values.
//    The feeder's own rate, first frame to last, is checked against the
//    9,009 it claims.
// 3. Sender period: the PEAK stand-in at 1 Mbit/s, the simulator's traffic
//    service saturating the bus with the six sections' frames, the panel's
//    PDO1 sender started by OPERATIONAL. Figure: the RPDO1 period on the bus
//    (as a second traffic service heard it) / 38 ticks (32.832 ms); target
//    within 2 %. Also the module's counters against the frames sent and the
//    decoder's share on the real bus. The frames per second the traffic
//    service put on the bus are checked against a saturated bus's 9,009.
// --busy keeps the program's threads to one processor, as the program does,
// with a thread that never sleeps beside it; the simulated traffic runs on
// the other processors.

#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QAction>
#include <QLabel>
#include <QTableWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "canopen/canopen_custom.h"
#include "canopen/canopen_panel.h"
#include "canopen/change_wheel.h"
#include "canopen/load_xml_form.h"
#include "core/can/front_end.h"
#include "core/can/front_end_testing.h"
#include "core/engine/reply_processor.h"
#include "diagnostics/tester/graph_form.h"
#include "diagnostics/tester/tester_advanced.h"
#include "diagnostics/tester/tester_form.h"
#include "diagnostics/tester/tester_slots.h"
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/busy_neighbour.h"
#include "perf/support/event_pump.h"
#include "perf/support/measures.h"
#include "perf/support/verdict.h"
#include "platform/canbus/bus.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/application.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/ui_handoff.h"
#include "sim/traffic.h"
#include "tests/support/tester_windows.h"
#include "wiring/install_tester.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSections = 6;
constexpr std::uint32_t kFirstId = 0x281;  // above RPDO1 (0x201): the sender wins arbitration
constexpr double kBusFramesPerSecond = 9009;
constexpr double kTickMs = 0.864;

double Percentile(const std::vector<double>& v, double p) { return bench::RoundedPercentile(v, p); }

using bench::Pump;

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

// The decoder's signals: 14, spread over the six sections' frames, one per
// tester slot in this order.
struct Signal {
  int section;  // 0-5
  int start;    // bit in the frame's payload
  int length;
  bool isSigned;
};
constexpr Signal kSignals[xmldecoder::kSlots] = {
    {0, 0, 8, false},  {0, 8, 8, false},  {0, 16, 16, false}, {1, 0, 8, false},  {1, 8, 8, false},
    {1, 16, 16, true}, {2, 0, 16, false}, {2, 16, 16, true},  {3, 0, 16, false}, {3, 16, 16, true},
    {4, 0, 32, false}, {4, 0, 12, true},  {5, 0, 32, true},   {5, 4, 20, false},
};

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

// A project file of the six receive PDOs, written from the file's tags.
std::string DecoderProjectText() {
  std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<QRX-PROJECT><MUXMASK>\r\n";
  for (int s = 0; s < kSections; ++s) {
    text += "<MUXVALUE><VAL-DATA><VAL-NAME>IN" + std::to_string(s + 1) + "</VAL-NAME><VAL-VALUE>" +
            Hex(kFirstId + static_cast<std::uint32_t>(s)) + "</VAL-VALUE></VAL-DATA>\r\n";
    for (int i = 0; i < xmldecoder::kSlots; ++i) {
      const Signal& g = kSignals[i];
      if (g.section != s) continue;
      // Start bits are written from 32 on; bit 31 of the type marks a signed signal.
      text += "<VARIABLE><VAR-DATA><VAR-NAME>SIG" + std::to_string(i + 1) + "</VAR-NAME><VAR-STARTBIT>" +
              Hex(static_cast<std::uint32_t>(32 + g.start)) + "</VAR-STARTBIT><VAR-BITLENGTH>" +
              Hex(static_cast<std::uint32_t>(g.length)) + "</VAR-BITLENGTH><VAR-TYPE>" +
              (g.isSigned ? "0x80048010" : "0x00048010") + "</VAR-TYPE></VAR-DATA></VARIABLE>\r\n";
    }
    text += "</MUXVALUE>\r\n";
  }
  return text + "</MUXMASK></QRX-PROJECT>\r\n";
}

std::int64_t Expected(const Signal& g, const CanFrame& f) {
  std::uint64_t payload = 0;
  for (int i = 0; i < 8; ++i) payload |= static_cast<std::uint64_t>(f.data[i]) << (8 * i);
  std::int64_t v = static_cast<std::int64_t>((payload >> g.start) & ((std::uint64_t{1} << g.length) - 1));
  if (g.isSigned && ((v >> (g.length - 1)) & 1)) v -= std::int64_t{1} << g.length;
  return v;
}

// The frame the feeders send as the n-th: section n mod 6, the count in
// bytes 0-3 (the module's controls) and a pattern in bytes 4-7.
CanFrame FrameNumber(std::uint32_t n) {
  CanFrame f;
  f.length = 8;
  f.identifier = kFirstId + n % kSections;
  for (int i = 0; i < 4; ++i) f.data[i] = static_cast<std::uint8_t>(n >> (8 * i));
  for (int i = 4; i < 8; ++i) f.data[i] = static_cast<std::uint8_t>(n * 37u >> (i - 4));
  return f;
}

std::string SlotValueText(int slot) {
  const SlotCell cell = SlotCellOf(slot, TestForm->Test2Grid->rowCount());
  const QTableWidgetItem* item = TestForm->Test2Grid->item(cell.row, cell.valueColumn);
  return item ? ui::FromQString(item->text()) : std::string();
}

// As a user would: the tester's Load Xml, then a click on each signal in its PDO grid.
bool ArmDecoder(const std::filesystem::path& project, ui::AutoResponder& responder) {
  responder.QueueFile(project);
  TestForm->BLoadXml->trigger();
  QApplication::processEvents();
  if (TestForm->PdoGrid->rowCount() != 1 + xmldecoder::kSlots) {
    std::fprintf(stderr, "the decoder listed %d signals, not %d\n", TestForm->PdoGrid->rowCount() - 1,
                 xmldecoder::kSlots);
    return false;
  }
  for (int row = 1; row <= xmldecoder::kSlots; ++row) TestForm->GridSelectCell(TestForm->PdoGrid, 0, row);
  QApplication::processEvents();
  for (int slot = 0; slot < xmldecoder::kSlots; ++slot)
    if (TestForm->Slots.KindOf(slot) != TesterSlotKind::PdoItem ||
        TestForm->Slots.SlotRow[static_cast<std::size_t>(slot)].load() != slot + 1) {
      std::fprintf(stderr, "slot %d does not hold signal %d\n", slot + 1, slot + 1);
      return false;
    }
  if (!FLoadXml->DecodingArmed()) {
    std::fprintf(stderr, "the decoder is not armed\n");
    return false;
  }
  return true;
}

struct DecoderCounts {
  std::uint64_t decoded, taken, dropped;
};
DecoderCounts CountsNow() {
  return {FLoadXml->DecoderThread()->Decoded(), xmldecoder::DecoderMailbox().Taken(),
          xmldecoder::DecoderMailbox().Dropped()};
}

// Every frame the mailbox took has been decoded (all the frames sent match a slot).
bool DecoderDrained(const DecoderCounts& from) {
  const DecoderCounts now = CountsNow();
  return now.decoded - from.decoded == now.taken - from.taken;
}

// The tester shows each slot's value from the last frame of its section.
bool TesterShowsLast(const CanFrame* last, bool verbose) {
  bool all = true;
  for (int slot = 0; slot < xmldecoder::kSlots; ++slot) {
    const Signal& g = kSignals[slot];
    const std::string want = std::to_string(Expected(g, last[g.section]));
    const std::string shown = SlotValueText(slot);
    if (shown != want && verbose) std::printf("  slot %d: shows %s, last frame %s\n", slot + 1, shown.c_str(), want.c_str());
    all = all && shown == want;
  }
  return all;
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

// Frames of one drain round: about a second of the saturated bus.
constexpr std::uint32_t kBurst = 9000;

bool WriteControl(const std::filesystem::path& control, const std::string& text) {
  const std::filesystem::path temporary = control.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, control, ec);
  return !ec;
}

std::uint64_t CountedNow(TFCanOpenCustom& custom) {
  std::uint64_t counted = 0;
  for (int s = 0; s < kSections; ++s) counted += custom.FramesCounted(4 + s);
  return counted;
}

bool ReceivePath(TFCanOpen& panel, TFCanOpenCustom& custom, const std::filesystem::path& module,
                 const std::string& bus, const std::filesystem::path& control, int seconds) {
  // The stand-in's queue holds a whole round.
  if (!WriteControl(control, "peak.rxqueue=" + std::to_string(2 * kBurst) + "\n") ||
      CanFrontEnd::SelectAdapter(AdapterKind::Peak) != 0 || CanFrontEnd::Start(0, 6, 0, 0, 0, 0, 1) != 0) {
    std::fprintf(stderr, "the PEAK stand-in did not open at 1 Mbit/s\n");
    return false;
  }
  canbus::EndpointOptions options;
  options.bus = bus;
  options.bitRate = 1000000;
  options.transmitDepth = 2 * kBurst;
  std::string error;
  auto sender = canbus::Endpoint::Open(options, &error);
  if (!sender) {
    std::fprintf(stderr, "cannot open the virtual bus: %s\n", error.c_str());
    CanFrontEnd::Stop();
    return false;
  }
  custom.LoadFile(&panel, module);  // counters from zero
  panel.EnableCustomForm(custom.GetEnabledPdo() != 0);
  QApplication::processEvents();
  std::uint64_t sent[kSections] = {};
  const DecoderCounts before = CountsNow();
  std::vector<double> rates;
  double drainSeconds = 0;
  bool lossless = true;
  std::uint32_t n = 0;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < seconds * 1000LL && lossless) {
    if (!CanFrontEnd::HoldReceiveForTesting(true)) break;
    for (std::uint32_t i = 0; i < kBurst; ++i, ++n) {
      const CanFrame f = FrameNumber(n);
      canbus::BusFrame frame;
      frame.id = f.identifier;
      frame.length = f.length;
      std::copy(f.data, f.data + 8, frame.data);
      if (!sender->Send(frame)) break;
      ++sent[n % kSections];
    }
    std::uint64_t total = 0;
    for (std::uint64_t s : sent) total += s;
    // The burst's time on the wire, with room to spare; the queue fills meanwhile.
    Pump([] { return false; }, std::chrono::milliseconds(static_cast<int>(kBurst * 1000 / kBusFramesPerSecond) + 200));
    QElapsedTimer drain;
    drain.start();
    CanFrontEnd::HoldReceiveForTesting(false);
    lossless = Pump([&] { return CountedNow(custom) >= total; }, 10s);
    const double taken = drain.nsecsElapsed() * 1e-9;
    if (!lossless) break;
    drainSeconds += taken;
    rates.push_back(kBurst / taken);
  }
  std::uint64_t total = 0;
  for (std::uint64_t s : sent) total += s;
  const bool drained = lossless && Pump([&] { return CountersExact(custom, sent, false); }, 5s);
  const bool exact = CountersExact(custom, sent, true);
  const bool decoderDrained = Pump([&] { return DecoderDrained(before); }, 5s);
  const DecoderCounts after = CountsNow();
  CanFrontEnd::Stop();
  sender->Close();
  WriteControl(control, "");
  const double rate = drainSeconds > 0 ? static_cast<double>(total) / drainSeconds : 0;
  const double slowest = rates.empty() ? 0 : *std::min_element(rates.begin(), rates.end());
  std::printf("Receive path through the PEAK stand-in at 1 Mbit/s, six sections shown, decoder armed on 14 slots\n"
              "(load average %.2f): the receive loop held while %u frames fill the adapter's queue, then released\n",
              bench::LoadAverage(), kBurst);
  for (std::size_t i = 0; i < rates.size(); ++i)
    std::printf("  round %zu: %.0f frames/s = %.1f x 9,009\n", i + 1, rates[i], rates[i] / kBusFramesPerSecond);
  std::printf("  %llu frames, %.0f frames/s = %.1f x 9,009 over all rounds, slowest round %.1f x (target >= 10);\n"
              "  every frame counted: %s\n",
              static_cast<unsigned long long>(total), rate, rate / kBusFramesPerSecond, slowest / kBusFramesPerSecond,
              exact && drained ? "yes" : "NO");
  std::printf("  decoded into the controls: %.4f of the frames (the rest overtaken in the bounded queue)\n",
              DecodedShare(custom));
  std::printf("  decoder: %llu frames decoded, %llu dropped at the full mailbox (%.4f of the frames; no target at this rate)\n",
              static_cast<unsigned long long>(after.decoded - before.decoded),
              static_cast<unsigned long long>(after.dropped - before.dropped),
              total ? static_cast<double>(after.decoded - before.decoded) / static_cast<double>(total) : 0.0);
  const bool met = exact && drained && decoderDrained && !rates.empty() && slowest >= 10 * kBusFramesPerSecond;
  if (!met) std::printf("  the receive path misses its target\n");
  return met;
}

// The six sections' frames paced at `rate` per second, each sent at its due
// time; a feeder that woke late sends what fell due at once, as an adapter
// hands over what collected.
bool DecoderAtBusRate(TFCanOpenCustom& custom, double rate, int seconds) {
  const std::uint64_t frames = static_cast<std::uint64_t>(rate * seconds);
  CanFrame last[kSections] = {};
  std::uint64_t late = 0;  // frames sent more than one period after their time
  double worstLateUs = 0;
  double spanNs = 0;  // from the first frame's due time to the last frame's hand-over
  const DecoderCounts before = CountsNow();
  const std::uint64_t countedBefore = custom.FramesCounted(4);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);  // wake at the frame's time, not 50 us after
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const std::int64_t t0 = start.tv_sec * 1000000000LL + start.tv_nsec;
    const double periodNs = 1e9 / rate;
    for (std::uint64_t n = 0; n < frames; ++n) {
      const std::int64_t due = t0 + static_cast<std::int64_t>(static_cast<double>(n) * periodNs);
      timespec at{static_cast<time_t>(due / 1000000000LL), static_cast<long>(due % 1000000000LL)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const double lateNs = static_cast<double>(now.tv_sec * 1000000000LL + now.tv_nsec - due);
      if (lateNs > periodNs) ++late;
      worstLateUs = std::max(worstLateUs, lateNs * 1e-3);
      spanNs = static_cast<double>(now.tv_sec * 1000000000LL + now.tv_nsec - t0);
      const CanFrame f = FrameNumber(static_cast<std::uint32_t>(n));
      ProcessFrame(f);
      last[n % kSections] = f;
    }
    done = true;
  });
  Pump([&] { return done.load(); }, std::chrono::milliseconds(seconds * 1000 + 30000));
  feeder.join();
  const bool drained = Pump([&] { return DecoderDrained(before); }, 5s);
  const DecoderCounts after = CountsNow();
  const bool shown = Pump([&] { return TesterShowsLast(last, false); }, 5s) || TesterShowsLast(last, true);
  const std::uint64_t decoded = after.decoded - before.decoded;
  const double share = static_cast<double>(decoded) / static_cast<double>(frames);
  const double fedRate = frames > 1 && spanNs > 0 ? static_cast<double>(frames - 1) * 1e9 / spanNs : 0;
  std::printf("Decoder at %.0f frames/s, module shown (load average %.2f)\n", rate, bench::LoadAverage());
  const bool loaded = bench::LoadReached("the feeder", fedRate, rate, "frames/s");
  std::printf("  %llu frames, all matching a slot's signal: %llu decoded = %.4f (target >= 0.95); %llu dropped at the full mailbox\n",
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(decoded), share,
              static_cast<unsigned long long>(after.dropped - before.dropped));
  std::printf("  feeder: %llu frames more than a period late, worst %.0f us; module counted %s; tester shows the last values: %s\n",
              static_cast<unsigned long long>(late), worstLateUs,
              custom.FramesCounted(4) - countedBefore == (frames + kSections - 1) / kSections ? "every frame" : "NOT every frame",
              shown ? "yes" : "NO");
  return loaded && drained && shown && share >= 0.95;
}

bool SenderPeriod(TFCanOpen& panel, TFCanOpenCustom& custom, const std::filesystem::path& module,
                  const std::string& bus, int seconds, bench::BusyNeighbour& neighbour) {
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
  const auto trafficStart = std::chrono::steady_clock::now();
  if (!neighbour.OffTheProgramsProcessor([&] { return recorder.Start(bus, &error) && traffic.Start(bus, &error); })) {
    std::fprintf(stderr, "traffic did not start: %s\n", error.c_str());
    return false;
  }
  const DecoderCounts before = CountsNow();
  panel.SetNodeTag(1);
  panel.NmtReq(panel.Boperational);
  Pump([] { return false; }, std::chrono::milliseconds(seconds * 1000));
  panel.NmtReq(panel.Bpreoperational);
  traffic.Stop();
  const double trafficSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - trafficStart).count();
  std::uint64_t sent[kSections] = {};
  for (int s = 0; s < kSections; ++s) sent[s] = traffic.Sent(static_cast<std::size_t>(s));
  const bool exact = Pump([&] { return CountersExact(custom, sent, false); }, 5s) || CountersExact(custom, sent, true);
  Pump([&] { return DecoderDrained(before); }, 5s);
  const DecoderCounts after = CountsNow();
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
  const double busRate = static_cast<double>(total) / trafficSeconds;
  std::printf("RPDO1 sender while the module updates at %.0f frames/s (load average %.2f)\n", busRate,
              bench::LoadAverage());
  const bool loaded = bench::LoadReached("the saturated bus", busRate, kBusFramesPerSecond, "frames/s");
  std::printf("  %zu frames, mean period %.3f ms / %.3f ms = %.4f (target 0.98-1.02); median %.3f ms, p1 %.3f ms, p99 %.3f ms\n",
              times.size(), mean, due, ratio, Percentile(periods, 0.5), Percentile(periods, 0.01),
              Percentile(periods, 0.99));
  std::printf("  module counters against the frames sent: %s; decoded share %.4f\n", exact ? "exact" : "NOT exact",
              DecodedShare(custom));
  std::printf("  decoder: %.4f of the module's frames decoded, %llu dropped at the full mailbox\n",
              total ? static_cast<double>(after.decoded - before.decoded) / static_cast<double>(total) : 0.0,
              static_cast<unsigned long long>(after.dropped - before.dropped));
  CanFrontEnd::ResetForTesting();
  return loaded && exact && times.size() > 10 && std::fabs(ratio - 1) <= 0.02;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  int rateSeconds = 5;
  int periodSeconds = 10;
  bool busy = false;
  bench::Args("canopen_panel_bench [--seconds N] [--rate-seconds N] [--period-seconds N] [--busy]",
              "The CANopen master panel with a six-section module shown and the XML PDO decoder armed on 14\n"
              "tester slots: the receive path's lossless rate, the decoded share at the bus's rate, and the\n"
              "RPDO1 sender's period on a saturated 1 Mbit/s bus.")
      .Number("--seconds", seconds, 1, 600, "length of the receive-path run (default 5)")
      .Number("--rate-seconds", rateSeconds, 1, 600, "length of the run at 9,009 frames/s (default 5)")
      .Number("--period-seconds", periodSeconds, 2, 600, "length of the sender run (default 10)")
      .Flag("--busy", busy, "keep to one processor, as the program does, with a busy thread on it")
      .Parse(argc, argv);
  bench::BusyNeighbour neighbour(busy);
  bench::TempFolder folder("canopen-panel-bench");
  const std::string bus = bench::UsePrivateBus(folder, "corvan-canopen-bench");
  const std::string control = (folder.Path() / "vendor-control").string();
  bench::BenchApplication app(argc, argv);
  ui::SetMessageWindowSink([](const std::string& text) { std::printf("message window: %s\n", text.c_str()); });
  ui::AutoResponder& responder = app.Responder();
  const std::filesystem::path module = folder.Path() / "six.txt";
  { std::ofstream(module, std::ios::binary) << ModuleText(); }
  const std::filesystem::path project = folder.Path() / "six.xml";
  { std::ofstream(project, std::ios::binary) << DecoderProjectText(); }

  int failures = 0;
  {
    InstallReplyProcessor();  // frames reach the panel through its frame hook, as in the program
    TFCanOpenCustom custom;
    FCanOpenCustom = &custom;
    TFChangeWheel wheelDialog;
    FChangeWheel = &wheelDialog;
    TFCanOpen panel;
    panel.show();
    // The tester and the decoder as the program creates and wires them.
    const test::TesterWindowSet testerWindows;
    FLoadXml = new TFLoadXml();
    InstallTesterWindows();
    TestForm->show();
    QApplication::processEvents();
    if (!ArmDecoder(project, responder)) {
      ++failures;
    } else {
      if (!ReceivePath(panel, custom, module, bus, control, seconds)) ++failures;
      if (!DecoderAtBusRate(custom, kBusFramesPerSecond, rateSeconds)) ++failures;
      if (!SenderPeriod(panel, custom, module, bus, periodSeconds, neighbour)) ++failures;
    }
    UninstallTesterWindows();
    delete FLoadXml;
    FLoadXml = nullptr;
    SetElaboraCanHook(nullptr);
    FChangeWheel = nullptr;
    FCanOpenCustom = nullptr;
  }
  for (const std::string& text : responder.MessageTexts()) std::printf("message shown: %s\n", text.c_str());
  neighbour.Describe();
  return failures == 0 ? 0 : 1;
}
