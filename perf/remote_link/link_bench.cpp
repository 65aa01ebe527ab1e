// The PC-to-PC link on loopback: the slave helper (corvan-link-slave, a child
// process) reads a bus saturated at 1 Mbit/s (9,009 frames/s) through the
// PEAK stand-in and forwards every frame; this program is the master and logs
// what arrives.
//
// The bus's load is checked: the stream's frames per second on the wire, as
// the recorder heard them, against the 9,009 of a saturated bus; a shortfall
// fails the run, which then did not load the link as claimed.
//
// Figures: frames logged on the master / frames on the slave's bus (target
// 1: every frame); forwarding latency from the frame leaving the wire to the master
// logging it, p99 (target < 20 ms); processor time of each side (the
// master's user-interface thread, the slave's whole process). Then the
// screen mirror: 1920 x 1080 pictures captured, coded as JPEG and decoded per
// second (target >= 10).

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QTcpServer>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/can/frame_log.h"
#include "core/can/front_end.h"
#include "diagnostics/pc_link/jpeg_codec.h"
#include "diagnostics/pc_link/mirror_form.h"
#include "diagnostics/pc_link/remote_link_form.h"
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/event_pump.h"
#include "perf/support/measures.h"
#include "perf/support/verdict.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog_service.h"
#include "sim/traffic.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kStreamId = 0x181;
// Back to back at 1 Mbit/s: 111 bits for a frame of 8 bytes with its stuffing.
constexpr double kSaturatedFramesPerSecond = 1e6 / 111;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// When the master logged counter n (user-interface thread only).
std::vector<std::int64_t> g_loggedAt;
std::uint64_t g_logged = 0;

void StoreOnMaster(const CanFrame& frame, std::uint16_t, double) {
  if (frame.identifier != kStreamId) return;
  ++g_logged;
  const std::uint32_t n = frame.data[0] | frame.data[1] << 8 | frame.data[2] << 16 | std::uint32_t(frame.data[3]) << 24;
  if (n < g_loggedAt.size() && g_loggedAt[n] == 0) g_loggedAt[n] = NowNs();
}

// utime + stime of another process, in seconds.
double ChildCpuSeconds(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  unsigned long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

using bench::Pump;

std::uint16_t FreeUdpPort() {
  QUdpSocket a, b;
  if (a.bind(QHostAddress("127.0.0.1"), 0) && b.bind(QHostAddress("127.0.0.2"), a.localPort())) return a.localPort();
  return 0;
}

std::uint16_t FreeTcpPort() {
  QTcpServer server;
  return server.listen(QHostAddress("127.0.0.1"), 0) ? server.serverPort() : 0;
}

bool MeasureLink(int seconds, const std::string& bus) {
  const std::uint16_t udp = FreeUdpPort();
  const std::uint16_t tcp = FreeTcpPort();
  FMirror = new TFMirror();
  FRemoteConnection = new TFRemoteConnection();
  LinkSocketOptions options;
  options.localAddress = QHostAddress("127.0.0.1");
  options.udpPort = options.remoteUdpPort = udp;
  options.tcpPort = tcp;
  FRemoteConnection->SetSocketOptions(options);
  FRemoteConnection->ERemoteHost->setText("127.0.0.2");
  FRemoteConnection->Master->setChecked(true);
  FRemoteConnection->show();
  QApplication::processEvents();
  FRemoteConnection->BConnectClick();

  QProcess slave;
  slave.setProcessChannelMode(QProcess::ForwardedChannels);
  slave.start(QCoreApplication::applicationDirPath() + "/corvan-link-slave",
              {"--peer", "127.0.0.1", "--bind", "127.0.0.2", "--udp-port", QString::number(udp), "--remote-udp-port",
               QString::number(udp), "--tcp-port", QString::number(tcp), "--bit-rate", "6"});
  if (!slave.waitForStarted(10000) ||
      !Pump([] { return FRemoteConnection->Link().ownState.load() == pclink::Connected &&
                        FRemoteConnection->Link().otherState.load() == pclink::Connected; },
            10s)) {
    std::fprintf(stderr,
                 "the link did not come up (master's state %u, the slave's as the master sees it %u; datagrams from "
                 "others %u, bad blocks %u)\n",
                 unsigned(FRemoteConnection->Link().ownState.load()), unsigned(FRemoteConnection->Link().otherState.load()),
                 FRemoteConnection->Link().ForeignDatagrams(), FRemoteConnection->Link().BadUdpBlocks());
    return false;
  }

  const std::uint64_t count = static_cast<std::uint64_t>(seconds) * 9009;
  g_loggedAt.assign(count, 0);
  CanMonitor::SetStoreHook(&StoreOnMaster);
  sim::TrafficConfig recording;
  recording.bitRate = 1000000;
  recording.recordLimit = count + 1000;
  sim::TrafficService recorder(recording);
  sim::TrafficConfig config;
  config.bitRate = 1000000;
  config.streams.push_back({.id = kStreamId, .length = 8, .count = count});  // back to back
  sim::TrafficService traffic(config);
  std::string error;
  if (!recorder.Start(bus, &error)) {
    std::fprintf(stderr, "recorder: %s\n", error.c_str());
    return false;
  }
  const double masterCpu0 = bench::ThreadCpuSeconds();
  const double slaveCpu0 = ChildCpuSeconds(slave.processId());
  const auto start = std::chrono::steady_clock::now();
  if (!traffic.Start(bus, &error)) {
    std::fprintf(stderr, "traffic: %s\n", error.c_str());
    return false;
  }
  Pump([&] { return traffic.WaitUntilSent(0ms); }, std::chrono::seconds(seconds * 3 + 10));
  // What is on its way still arrives; a second without progress ends the wait.
  std::uint64_t seen = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  Pump([&] {
    const auto now = std::chrono::steady_clock::now();
    if (g_logged != seen) {
      seen = g_logged;
      lastProgress = now;
    }
    return g_logged >= traffic.Sent(0) || now - lastProgress > 1s;
  }, 10s);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double masterCpu = bench::ThreadCpuSeconds() - masterCpu0;
  const double slaveCpu = ChildCpuSeconds(slave.processId()) - slaveCpu0;
  const std::uint64_t sent = traffic.Sent(0);
  traffic.Stop();

  std::vector<double> latencyMs;
  std::int64_t firstOnWireNs = 0, lastOnWireNs = 0;
  std::uint64_t heardStream = 0;
  for (const sim::HeardFrame& h : recorder.Heard()) {
    if (h.frame.id != kStreamId) continue;
    if (heardStream++ == 0) firstOnWireNs = h.frame.timeNs;
    lastOnWireNs = h.frame.timeNs;
    const std::uint32_t n = h.frame.data[0] | h.frame.data[1] << 8 | h.frame.data[2] << 16 |
                            std::uint32_t(h.frame.data[3]) << 24;
    if (n < g_loggedAt.size() && g_loggedAt[n] != 0) latencyMs.push_back((g_loggedAt[n] - h.frame.timeNs) * 1e-6);
  }
  recorder.Stop();
  CanMonitor::SetStoreHook(nullptr);

  // The rate on the wire, from the first frame's end to the last one's.
  const double busRate = heardStream > 1 && lastOnWireNs > firstOnWireNs
                             ? static_cast<double>(heardStream - 1) * 1e9 / static_cast<double>(lastOnWireNs - firstOnWireNs)
                             : 0;
  const double ratio = sent ? static_cast<double>(g_logged) / static_cast<double>(sent) : 0;
  const double p99 = bench::RoundedPercentile(latencyMs, 0.99);
  std::printf("PC-to-PC link, slave bus saturated at 1 Mbit/s for %d s (load average %.2f)\n", seconds,
              bench::LoadAverage());
  std::printf("  frames on the slave's bus %llu of %llu, %.0f/s on the wire\n", static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(count), busRate);
  const bool loaded = bench::LoadReached("the saturated bus", busRate, kSaturatedFramesPerSecond, "frames/s") && sent == count;
  std::printf("  logged on the master %llu: ratio %.4f (target 1: every frame)\n", static_cast<unsigned long long>(g_logged),
              ratio);
  std::printf("  forwarding latency median %.2f ms, p99 %.2f ms (target < 20 ms)\n", bench::RoundedPercentile(latencyMs, 0.5), p99);
  std::printf("  processor time: master's user-interface thread %.0f %%, slave process %.0f %% of a core\n", 100 * masterCpu / wall,
              100 * slaveCpu / wall);
  std::printf("  master: UDP blocks refused %u; the slave says:\n", FRemoteConnection->Link().BadUdpBlocks());
  std::fflush(stdout);

  slave.terminate();
  slave.waitForFinished(10000);
  delete FRemoteConnection;
  FRemoteConnection = nullptr;
  delete FMirror;
  FMirror = nullptr;
  return loaded && sent > 0 && g_logged == sent && p99 < 20;
}

// A desktop with something to code: gradients, text and blocks.
class BusyDesktop : public ScreenSource {
 public:
  BusyDesktop() : image_(1920, 1080, QImage::Format_RGB888) {
    for (int y = 0; y < image_.height(); ++y)
      for (int x = 0; x < image_.width(); ++x) image_.setPixelColor(x, y, QColor(x % 256, y % 256, (x + y) % 256));
    QPainter painter(&image_);
    for (int i = 0; i < 40; ++i) {
      painter.fillRect(40 * i, 27 * i, 300, 120, QColor::fromHsv(i * 9 % 360, 200, 220));
      painter.drawText(40 * i + 10, 27 * i + 60, QString("Window %1: Parameter list, tester, monitor").arg(i));
    }
  }
  QSize DesktopSize() const override { return image_.size(); }
  QImage Grab(const QRect& rect) const override { return image_.copy(rect); }

 private:
  QImage image_;
};

bool MeasureMirror(int seconds) {
  TFMirror mirror;
  mirror.SetScreenSource(std::make_unique<BusyDesktop>());
  mirror.MirrorWidth = 1920;
  mirror.MirrorHeight = 1080;
  mirror.MirrorScale = 100;
  int pictures = 0;
  std::size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    const std::string stream = mirror.CaptureScreen();
    if (stream.empty() || !jpeg::Decode(stream)) {
      std::fprintf(stderr, "a picture failed\n");
      return false;
    }
    bytes += stream.size();
    ++pictures;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double rate = pictures / elapsed;
  std::printf("Screen mirror, 1920 x 1080 captured, coded (quality 80, progressive) and decoded\n");
  std::printf("  %.1f pictures/s (target >= 10), %.0f KiB each\n", rate, bytes / 1024.0 / pictures);
  return rate >= 10;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30;
  int mirrorSeconds = 5;
  bench::Args("link_bench [--seconds N] [--mirror-seconds N]",
              "The PC-to-PC link on loopback with the slave helper on a saturated 1 Mbit/s bus; the screen mirror's\n"
              "pictures.")
      .Number("--seconds", seconds, 2, 3600, "length of the saturated run (default 30)")
      .Number("--mirror-seconds", mirrorSeconds, 1, 600, "length of the mirror run (default 5)")
      .Parse(argc, argv);
  bench::TempFolder folder("link-bench");
  const std::string bus = bench::UsePrivateBus(folder, "corvan-link-bench");
  const bench::BenchApplication app(argc, argv);

  int failures = 0;
  if (!MeasureLink(seconds, bus)) ++failures;
  std::fflush(stdout);
  if (!MeasureMirror(mirrorSeconds)) ++failures;
  // The master's link selected adapter kind 7, whose receive thread ends with the unload.
  CanFrontEnd::Unload();
  return failures == 0 ? 0 : 1;
}
