// The PC-to-PC link's window reading the largest datagrams packed with the
// smallest blocks, as any sender can send them to port 6767 at any time,
// under the program's conditions: the window as the program makes it, its
// sockets on loopback, the process kept to one processor as the program
// keeps itself, the senders on the other processors. Nothing is read twice
// and nothing is kept warm between datagrams but what the window keeps.
//
// Cases, each at 60 and at 200 datagrams a second (default 10 s each):
// waiting for a peer, a stranger's datagrams of 21,835 three-byte blocks,
// and half way through the real peer's status every 50 ms; linked (the peer's host
// typed, Connect), the same datagrams forged from the peer's address and
// port; linked, the peer's datagrams of one block of 16,375 chat messages.
// Figures: processor time of the window's thread per datagram read, and its
// share of a core (while waiting, over the half before the peer calls); how late a 100 ms timer on that thread ran at worst;
// while waiting, how long after its first status the real peer was taken.
// Targets: below 10 % of a core at 60 datagrams a second; the timer at most
// 100 ms late at 60 a second; the peer taken within 500 ms.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "diagnostics/pc_link/remote_link_form.h"
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/measures.h"
#include "platform/os/affinity.h"

namespace {

constexpr std::size_t kLargestDatagram = 65507;
constexpr double kTargetShareAt60 = 0.10;
constexpr double kTargetLateMs = 100;
constexpr double kTargetTakenMs = 500;
constexpr int kProbeMs = 100;

const char* const kWindow = "127.0.0.1";
const char* const kPeer = "127.0.0.2";
const char* const kStranger = "127.0.0.9";

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Tiny blocks ("1;7": a one-byte payload that is no message) up to the size.
std::string TinyBlocks(std::size_t size, std::size_t& blocks) {
  std::string d;
  for (blocks = 0; d.size() + 3 <= size; ++blocks) d += "1;7";
  return d;
}

// One block of chat messages "2;a;" as large as a datagram allows.
std::string ChatBlock(std::size_t size, std::size_t& messages) {
  std::string payload;
  const std::size_t room = size - 6;  // "65501;"
  for (messages = 0; payload.size() + 4 <= room; ++messages) payload += "2;a;";
  return pclink::MakeBlock(payload);
}

std::uint16_t FreeUdpPort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    QUdpSocket a, b, c;
    if (a.bind(QHostAddress(kWindow), 0) && b.bind(QHostAddress(kPeer), a.localPort()) &&
        c.bind(QHostAddress(kStranger), a.localPort()))
      return a.localPort();
  }
  return 0;
}

// A sender's socket, bound where the link expects its other side (the port
// it listens on), on the processors the program does not use.
class Sender {
 public:
  Sender(const char* address, std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address, &local.sin_addr);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    inet_pton(AF_INET, kWindow, &to_.sin_addr);
  }
  ~Sender() {
    Stop();
    if (fd_ >= 0) close(fd_);
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  bool Bound() const { return bound_; }

  // Sends `datagram` `perSecond` times a second, on time by the clock, until stopped.
  void Start(const std::string& datagram, int perSecond, const cpu_set_t& processors) {
    thread_ = std::thread([this, datagram, perSecond, processors] {
      sched_setaffinity(0, sizeof processors, &processors);
      const std::int64_t period = 1000000000 / perSecond;
      std::int64_t next = NowNs();
      while (!stop_.load()) {
        if (sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) ==
            static_cast<ssize_t>(datagram.size())) {
          std::int64_t none = 0;
          first_.compare_exchange_strong(none, NowNs());
          sent_.fetch_add(1);
        }
        next += period;
        const timespec at{static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
      }
    });
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t Sent() const { return sent_.load(); }
  std::int64_t FirstAt() const { return first_.load(); }

 private:
  int fd_ = -1;
  bool bound_ = false;
  sockaddr_in to_{};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::int64_t> first_{0};
};

struct Case {
  const char* name;
  bool linked;       // the peer's host typed and Connect clicked
  const char* from;  // the flood's address
  const std::string* datagram;
};

struct Result {
  double perDatagramMs = 0, share = 0, worstLateMs = 0, takenMs = -1;
  std::uint64_t sent = 0, read = 0;
};

Result Run(const Case& c, int perSecond, int seconds, std::uint16_t port, const cpu_set_t& others) {
  Result r;
  auto* window = new TFRemoteConnection();
  FRemoteConnection = window;
  LinkSocketOptions options;
  options.localAddress = QHostAddress(kWindow);
  options.udpPort = options.remoteUdpPort = port;
  options.tcpPort = 0;
  window->SetSocketOptions(options);
  RemoteLinkWindowHooks().AcceptPeer = [](const std::string& address) { return address == kPeer; };
  if (c.linked) {
    window->ERemoteHost->setText(kPeer);
    window->Master->setChecked(true);
  }
  window->show();
  QApplication::processEvents();
  if (c.linked) window->BConnectClick();

  // When the real peer is taken: its host fills the empty field.
  std::int64_t takenAt = 0;
  QObject::connect(window->ERemoteHost, &QLineEdit::textChanged, window, [&takenAt] {
    if (takenAt == 0) takenAt = NowNs();
  });
  // A timer of the window's thread, as the program's own.
  std::int64_t last = 0, worst = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const std::int64_t now = NowNs();
    if (last != 0) worst = std::max(worst, now - last);
    last = now;
  });

  Sender flood(c.from, port);
  Sender peer(kPeer, port);
  const std::string status = pclink::MakeBlock(pclink::StatusMessage(pclink::Requesting, false));
  if (!flood.Bound() || (!c.linked && !peer.Bound())) {
    std::fprintf(stderr, "cannot bind the senders on port %u\n", unsigned(port));
    delete window;
    FRemoteConnection = nullptr;
    return r;
  }
  const std::uint64_t read0 = window->Sockets().Datagrams();
  const double cpu0 = bench::ThreadCpuSeconds();
  const std::int64_t wall0 = NowNs();
  probe.start(kProbeMs);
  flood.Start(*c.datagram, perSecond, others);
  // While waiting, the real peer calls half way through, its status every
  // 50 ms; until then the window only waits, and that is what is measured.
  double cpuMeasured = -1, wallMeasured = 0;
  std::uint64_t readMeasured = 0;
  if (!c.linked) {
    QTimer::singleShot(seconds * 500, window, [&] {
      cpuMeasured = bench::ThreadCpuSeconds() - cpu0;
      wallMeasured = double(NowNs() - wall0) * 1e-9;
      readMeasured = window->Sockets().Datagrams() - read0;
      peer.Start(status, 20, others);
    });
  }
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  flood.Stop();
  peer.Stop();
  probe.stop();
  double cpu = bench::ThreadCpuSeconds() - cpu0;
  double wall = double(NowNs() - wall0) * 1e-9;
  r.sent = flood.Sent();
  r.read = window->Sockets().Datagrams() - read0 - peer.Sent();
  std::uint64_t measured = r.read;
  if (cpuMeasured >= 0) {
    cpu = cpuMeasured;
    wall = wallMeasured;
    measured = readMeasured;
  }
  r.perDatagramMs = measured ? cpu * 1000 / double(measured) : 0;
  r.share = wall > 0 ? cpu / wall : 0;
  r.worstLateMs = double(worst) * 1e-6 - kProbeMs;
  if (!c.linked && takenAt != 0 && peer.FirstAt() != 0) r.takenMs = double(takenAt - peer.FirstAt()) * 1e-6;
  delete window;
  FRemoteConnection = nullptr;
  RemoteLinkWindowHooks() = RemoteLinkHooks{};
  return r;
}

bool Report(const Case& c, int perSecond, const Result& r) {
  std::printf("%s, %d a second\n", c.name, perSecond);
  std::printf("  %llu sent, %llu read; %.3f ms of the window's thread a datagram, %.1f %% of a core",
              static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.read), r.perDatagramMs,
              r.share * 100);
  const bool judged = perSecond <= 60;
  if (judged) std::printf(" (target below %.0f %%)", kTargetShareAt60 * 100);
  std::printf("\n  a %d ms timer at worst %.0f ms late", kProbeMs, r.worstLateMs);
  if (judged) std::printf(" (target at most %.0f ms)", kTargetLateMs);
  std::printf("\n");
  bool good = r.read > 0 && (!judged || (r.share < kTargetShareAt60 && r.worstLateMs <= kTargetLateMs));
  if (!c.linked) {
    if (r.takenMs < 0)
      std::printf("  the real peer was never taken\n");
    else
      std::printf("  the real peer taken %.1f ms after its first status (target within %.0f ms)\n", r.takenMs,
                  kTargetTakenMs);
    good = good && r.takenMs >= 0 && r.takenMs <= kTargetTakenMs;
  }
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  bench::Args("link_noise_bench [--seconds N]",
              "The PC-to-PC link's window reading 64 KiB datagrams of tiny blocks or of many messages on loopback,\n"
              "waiting for its peer and linked to it, kept to one processor; processor time per datagram, timer\n"
              "lateness, and how soon the real peer is taken.")
      .Number("--seconds", seconds, 1, 600, "length of each case (default 10)")
      .Parse(argc, argv);
  // The program keeps to one processor; the senders take the others.
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  std::string error;
  if (!os::PinToFirstProcessor(&error)) {
    std::fprintf(stderr, "affinity: %s\n", error.c_str());
    return 1;
  }
  cpu_set_t pinned, others = all;
  CPU_ZERO(&pinned);
  sched_getaffinity(0, sizeof pinned, &pinned);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &pinned)) CPU_CLR(cpu, &others);
  if (CPU_COUNT(&others) == 0) others = all;
  const bench::BenchApplication app(argc, argv);

  std::size_t blocks = 0, messages = 0;
  const std::string tiny = TinyBlocks(kLargestDatagram, blocks);
  const std::string chat = ChatBlock(kLargestDatagram, messages);
  const std::string waiting = "waiting for a peer, a stranger's datagrams of " + std::to_string(blocks) + " blocks";
  const std::string forged = "linked, datagrams of " + std::to_string(blocks) + " blocks from the peer's address";
  const std::string chats = "linked, the peer's datagrams of one block of " + std::to_string(messages) + " chat messages";
  const Case cases[] = {
      {waiting.c_str(), false, kStranger, &tiny},
      {forged.c_str(), true, kPeer, &tiny},
      {chats.c_str(), true, kPeer, &chat},
  };
  std::printf("PC-to-PC link's window, 64 KiB datagrams on loopback, %d s a case (load average %.2f)\n", seconds,
              bench::LoadAverage());
  const std::uint16_t port = FreeUdpPort();
  if (port == 0) {
    std::fprintf(stderr, "no free UDP port on 127.0.0.1, .2 and .9\n");
    return 1;
  }
  int failures = 0;
  for (const Case& c : cases) {
    for (const int rate : {60, 200}) {
      failures += !Report(c, rate, Run(c, rate, seconds, port, others));
      std::fflush(stdout);
    }
  }
  std::printf("  load average at the end %.2f\n", bench::LoadAverage());
  return failures == 0 ? 0 : 1;
}
