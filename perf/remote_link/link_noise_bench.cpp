// The PC-to-PC link's window reading what can reach its port 6767, under the
// program's conditions: the window as the program makes it, its sockets on
// loopback, the process kept to one processor as the program keeps itself,
// the senders on the other processors.
//
// The other side never sends a datagram above 1300 bytes, so every datagram
// the link reads is at most that; larger ones are dropped unread. The other
// side's sender reaches at most one datagram a message and, on a slave
// forwarding a saturated 1 Mbit/s bus, the bytes of 9,009 frame messages a
// second. Each case floods the window in both shapes that bound gives: full
// datagrams (up to 1299 bytes, as the sender packs them) at the rate a saturated
// bus's frame messages fill them, and datagrams of one message at 9,009 a
// second. The flood's rate is checked: below 98 % of its claim the case fails.
//
// Cases: waiting for a peer, a stranger's tiny blocks ("1;7", no message),
// its statuses, and datagrams above 1300 bytes; half way through, after the
// 3 s the window leaves between two questions, the real peer's status every
// 50 ms. Linked (the peer's host typed, Connect, its TCP connection up and
// its status every 50 ms): tiny blocks forged from the peer's address, the
// peer's statuses, status requests, acknowledgements, one-letter chats and
// chats a datagram long, and a stranger's statuses.
//
// Figures: processor time of the window's thread per datagram taken off the
// socket and its share of a core (while waiting, over the half before the
// peer calls), beside a baseline measured first: a bare socket of the same
// thread taking the same flood off; how late a 100 ms timer of that thread
// ran at worst; how long after its first status the real peer was taken;
// whether the link stayed up. Targets: below 10 % of a core with full
// datagrams (at 9,009 datagrams a second the bare socket alone takes about
// that: the share is shown beside the bare socket's, not judged); in both
// shapes the timer at most 100 ms late, the peer taken within 500 ms, the
// link up to the end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/can/front_end.h"
#include "diagnostics/pc_link/remote_link_form.h"
#include "perf/support/event_pump.h"
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/measures.h"
#include "perf/support/verdict.h"
#include "platform/os/affinity.h"

namespace {

// Back to back at 1 Mbit/s: 111 bits for a frame of 8 bytes with its stuffing.
constexpr double kBusFramesPerSecond = 1e6 / 111;
// What a packed block may carry and still go whole in one datagram, as the
// sender packs it ("<count>;" of up to four digits in front).
constexpr std::size_t kPackedPayload = pclink::kDatagramBytes - 6;
constexpr std::size_t kLargestDatagram = 65507;
constexpr double kTargetShare = 0.10;
constexpr double kTargetLateMs = 100;
constexpr double kTargetTakenMs = 500;
constexpr int kProbeMs = 100;
constexpr int kStatusPeriodMs = static_cast<int>(pclink::kTickMs);
// The window asks about a second peer no sooner than 3 s after the first.
constexpr int kPeerCallsAfterMs = 4000;
constexpr int kLinkUpBoundMs = 5000;
constexpr int kLinkReceiveBuffer = 4 << 20;  // as the link's sockets ask

const char* const kWindow = "127.0.0.1";
const char* const kPeer = "127.0.0.2";
const char* const kStranger = "127.0.0.9";

std::int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Tiny blocks ("1;7": a one-byte payload that is no message) up to the size.
std::string TinyBlocks(std::size_t size) {
  std::string d;
  while (d.size() + 3 <= size) d += "1;7";
  return d;
}

// One block of as many copies of `message` as go whole in one datagram.
std::string Packed(const std::string& message) {
  std::string payload;
  while (payload.size() + message.size() <= kPackedPayload) payload += message;
  return pclink::MakeBlock(payload);
}

// The longest message a standard frame of eight bytes gives, as a slave
// forwards it: what a saturated bus fills datagrams with.
std::string LongFrameMessage() {
  CanFrame frame;
  frame.identifier = 0x7FF;
  frame.length = 8;
  std::fill(frame.data, frame.data + 8, std::uint8_t{255});
  return pclink::FrameMessage(pclink::SlaveFrame, 1, frame, 1e9);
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

  // Sends `datagram` `perSecond` times a second, on time by the clock (a
  // late send is made up at once), until stopped.
  void Start(const std::string& datagram, double perSecond, const cpu_set_t& processors) {
    thread_ = std::thread([this, datagram, perSecond, processors] {
      sched_setaffinity(0, sizeof processors, &processors);
      const auto period = static_cast<std::int64_t>(1e9 / perSecond);
      std::int64_t next = NowNs();
      startedAt_.store(next);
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
      stoppedAt_.store(NowNs());
    });
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t Sent() const { return sent_.load(); }
  std::int64_t FirstAt() const { return first_.load(); }
  // Datagrams a second over the time it sent (after Stop).
  double Rate() const {
    const std::int64_t span = stoppedAt_.load() - startedAt_.load();
    return span > 0 ? double(sent_.load()) * 1e9 / double(span) : 0;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  sockaddr_in to_{};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::int64_t> first_{0}, startedAt_{0}, stoppedAt_{0};
};

struct Shape {
  const char* name;
  double perSecond;
  bool full;
  double bareMs = 0, bareShare = 0;  // a bare socket's at this rate: processor time a datagram, share of a core
};

struct Case {
  const char* what;
  bool linked;       // the peer's host typed, Connect clicked, the link up
  const char* from;  // the flood's address
  std::string full, single;
};

struct Result {
  std::string failure;  // the case could not be run as described
  std::uint64_t sent = 0, peerSent = 0, taken = 0;
  double rate = 0, perDatagramMs = 0, share = 0, worstLateMs = 0, takenMs = -1;
  bool stayedUp = true;
};

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Everything the window took off its socket: handed on, from a foreign
// port, or dropped unread for its size.
std::uint64_t TakenOff(TFRemoteConnection& window) {
  LinkSockets& s = window.Sockets();
  return s.Datagrams() + s.ForeignPortDatagrams() + s.OversizeDatagrams();
}

// The window linked to the peer as master: Connect, the peer's TCP
// connection, and its status every 50 ms until the link is up.
std::string LinkUp(TFRemoteConnection& window, QTcpSocket& tcp, Sender& peer, const cpu_set_t& others) {
  window.BConnectClick();
  const std::uint16_t tcpPort = window.Sockets().TcpListenPort();
  if (tcpPort == 0) return "the window did not listen for the peer's TCP connection";
  if (!tcp.bind(QHostAddress(kPeer))) return "cannot bind the peer's TCP socket on " + std::string(kPeer);
  tcp.connectToHost(QHostAddress(kWindow), tcpPort);
  peer.Start(pclink::MakeBlock(pclink::StatusMessage(pclink::Connected, false)), 1000.0 / kStatusPeriodMs, others);
  if (bench::WaitFor([&] { return window.Link().ownState.load() == pclink::Connected; }, kLinkUpBoundMs)) return {};
  return "the link did not come up within " + std::to_string(kLinkUpBoundMs) + " ms (own state " +
         pclink::LinkStateText(window.Link().ownState.load()) + ", TCP " + (window.Link().tcpUp_ ? "up" : "down") +
         ", peer's TCP socket " + (tcp.state() == QAbstractSocket::ConnectedState ? "connected" : "not connected") +
         ", " + std::to_string(peer.Sent()) + " statuses sent)";
}

Result Run(const Case& c, const Shape& shape, int seconds, std::uint16_t port, const cpu_set_t& others) {
  Result r;
  auto window = std::make_unique<TFRemoteConnection>();
  FRemoteConnection = window.get();
  struct Forget {
    std::unique_ptr<TFRemoteConnection>& window;
    ~Forget() {
      window.reset();
      FRemoteConnection = nullptr;
      RemoteLinkWindowHooks() = RemoteLinkHooks{};
    }
  } forget{window};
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

  Sender flood(c.from, port);
  Sender peer(kPeer, port);
  if (!flood.Bound() || !peer.Bound()) {
    r.failure = "cannot bind the senders on port " + std::to_string(port);
    return r;
  }
  QTcpSocket tcp;
  if (c.linked) {
    r.failure = LinkUp(*window, tcp, peer, others);
    if (!r.failure.empty()) return r;
  }

  // When the real peer is taken: its host fills the empty field.
  std::int64_t takenAt = 0;
  QObject::connect(window->ERemoteHost, &QLineEdit::textChanged, window.get(), [&takenAt] {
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

  const std::uint64_t taken0 = TakenOff(*window);
  const double cpu0 = bench::ThreadCpuSeconds();
  const std::int64_t wall0 = NowNs();
  probe.start(kProbeMs);
  flood.Start(shape.full ? c.full : c.single, shape.perSecond, others);
  // While waiting, the real peer calls once the window may ask again; until
  // then the window only waits, and that is what is measured.
  double cpuMeasured = -1, wallMeasured = 0;
  std::uint64_t takenMeasured = 0;
  if (!c.linked) {
    QTimer::singleShot(std::max(seconds * 500, kPeerCallsAfterMs), Qt::PreciseTimer, window.get(), [&] {
      cpuMeasured = bench::ThreadCpuSeconds() - cpu0;
      wallMeasured = double(NowNs() - wall0) * 1e-9;
      takenMeasured = TakenOff(*window) - taken0;
      peer.Start(pclink::MakeBlock(pclink::StatusMessage(pclink::Requesting, false)), 1000.0 / kStatusPeriodMs,
                 others);
    });
  }
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
  flood.Stop();
  const std::int64_t peerFirst = peer.FirstAt();
  peer.Stop();
  probe.stop();
  double cpu = bench::ThreadCpuSeconds() - cpu0;
  double wall = double(NowNs() - wall0) * 1e-9;
  r.sent = flood.Sent();
  r.peerSent = peer.Sent();
  r.rate = flood.Rate();
  r.taken = TakenOff(*window) - taken0;
  std::uint64_t measured = r.taken;
  if (cpuMeasured >= 0) {
    cpu = cpuMeasured;
    wall = wallMeasured;
    measured = takenMeasured;
  }
  r.perDatagramMs = measured ? cpu * 1000 / double(measured) : 0;
  r.share = wall > 0 ? cpu / wall : 0;
  r.worstLateMs = double(worst) * 1e-6 - kProbeMs;
  if (!c.linked && takenAt != 0 && peerFirst != 0) r.takenMs = double(takenAt - peerFirst) * 1e-6;
  if (c.linked) r.stayedUp = window->Link().ownState.load() == pclink::Connected;
  tcp.abort();
  return r;
}

// The baseline: a bare socket of the same thread, its receive buffer as the
// link's, taking the same flood of tiny blocks off and dropping it. What any
// reader pays for a datagram here, whatever it does with it.
Result RunBare(const Shape& shape, const std::string& datagram, int seconds, std::uint16_t port,
               const cpu_set_t& others) {
  Result r;
  QUdpSocket socket;
  if (!socket.bind(QHostAddress(kWindow), port)) {
    r.failure = "cannot bind the bare socket on port " + std::to_string(port);
    return r;
  }
  socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kLinkReceiveBuffer);
  char buffer[pclink::kDatagramBytes];
  QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
    while (socket.hasPendingDatagrams()) {
      socket.readDatagram(buffer, sizeof buffer);
      ++r.taken;
    }
  });
  Sender flood(kStranger, port);
  if (!flood.Bound()) {
    r.failure = "cannot bind the sender on port " + std::to_string(port);
    return r;
  }
  const double cpu0 = bench::ThreadCpuSeconds();
  const std::int64_t wall0 = NowNs();
  flood.Start(datagram, shape.perSecond, others);
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
  flood.Stop();
  const double cpu = bench::ThreadCpuSeconds() - cpu0;
  const double wall = double(NowNs() - wall0) * 1e-9;
  r.sent = flood.Sent();
  r.rate = flood.Rate();
  r.perDatagramMs = r.taken ? cpu * 1000 / double(r.taken) : 0;
  r.share = wall > 0 ? cpu / wall : 0;
  return r;
}

// Prints the baseline's figures; false when it could not be measured.
bool ReportBare(const Shape& shape, const Result& r) {
  std::printf("baseline, a bare socket taking tiny blocks off; %s\n", shape.name);
  if (!r.failure.empty()) {
    std::printf("  %s\n", r.failure.c_str());
    return false;
  }
  const bool reached = bench::LoadReached("the flood", r.rate, shape.perSecond, "datagrams/s");
  std::printf("  %llu sent, %llu taken off; %.4f ms of the thread a datagram, %.1f %% of a core\n",
              static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.taken), r.perDatagramMs,
              r.share * 100);
  return reached && r.taken > 0;
}

// Prints a case's figures; the reasons it missed, if any, in `misses`.
void Report(const Case& c, const Shape& shape, const Result& r, std::vector<std::string>& misses) {
  const std::string& datagram = shape.full ? c.full : c.single;
  std::printf("%s; %s (%zu bytes, %.1f a second)\n", c.what, shape.name, datagram.size(), shape.perSecond);
  const auto miss = [&](const std::string& why) {
    std::printf("  MISSED: %s\n", why.c_str());
    misses.push_back(std::string(c.what) + ", " + shape.name + ": " + why);
  };
  if (!r.failure.empty()) {
    miss(r.failure);
    return;
  }
  const bool reached = bench::LoadReached("the flood", r.rate, shape.perSecond, "datagrams/s");
  if (!reached) misses.push_back(std::string(c.what) + ", " + shape.name + ": the flood did not reach its rate");
  const std::uint64_t all = r.sent + r.peerSent;
  const double share = all ? double(std::min(r.taken, all)) / double(all) : 0;
  std::printf("  %llu sent and the peer's %llu statuses, %llu taken off the socket (%.1f %%; the rest dropped by the "
              "system)\n",
              static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.peerSent),
              static_cast<unsigned long long>(r.taken), share * 100);
  std::printf("  %.4f ms of the window's thread a datagram (%.2f times the bare socket's), %.1f %% of a core",
              r.perDatagramMs, shape.bareMs > 0 ? r.perDatagramMs / shape.bareMs : 0, r.share * 100);
  if (shape.full)
    std::printf(" (target below %.0f %%)", kTargetShare * 100);
  else
    std::printf(" (not judged: the bare socket's %.1f %%)", shape.bareShare * 100);
  std::printf("%s\n", c.linked ? "" : ", before the peer called");
  std::printf("  a %d ms timer at worst %.0f ms late (target at most %.0f ms)\n", kProbeMs, r.worstLateMs,
              kTargetLateMs);
  if (r.taken == 0) miss("the window took no datagram off its socket");
  if (shape.full && r.share >= kTargetShare) miss("the window's thread took " + Fixed(r.share * 100, 1) + " % of a core");
  if (r.worstLateMs > kTargetLateMs)
    miss("the timer ran " + Fixed(r.worstLateMs, 0) + " ms late");
  if (!c.linked) {
    if (r.takenMs < 0) {
      std::printf("  the real peer was never taken\n");
      miss("the real peer was never taken");
    } else {
      std::printf("  the real peer taken %.1f ms after its first status (target within %.0f ms)\n", r.takenMs,
                  kTargetTakenMs);
      if (r.takenMs > kTargetTakenMs)
        miss("the real peer was taken " + Fixed(r.takenMs, 1) + " ms after its first status");
    }
  } else {
    std::printf("  the link %s\n", r.stayedUp ? "stayed up" : "WAS LOST");
    if (!r.stayedUp) miss("the link was lost under the flood");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 8;
  bench::Args("link_noise_bench [--seconds N]",
              "The PC-to-PC link's window reading datagrams of at most 1300 bytes (tiny blocks, statuses, requests,\n"
              "acknowledgements, chats) from its peer and from strangers, and dropping larger ones, at the rates\n"
              "the other side's sender reaches; waiting for its peer and linked to it, kept to one processor.\n"
              "Processor time per datagram, timer lateness, how soon the real peer is taken, the link kept up.")
      .Number("--seconds", seconds, 8, 600, "length of each case, at least 8 (default 8)")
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
  bench::TempFolder folder("link-noise-bench");
  bench::UsePrivateBus(folder, "corvan-link-noise-bench");
  const bench::BenchApplication app(argc, argv);

  const std::string frameMessage = LongFrameMessage();
  const double fullRate = kBusFramesPerSecond * double(frameMessage.size()) / double(kPackedPayload);
  const std::string fullShape = "full datagrams at the rate a saturated bus's frame messages fill them";
  const std::string singleShape = "one message a datagram at a saturated bus's frame rate";
  Shape shapes[] = {{fullShape.c_str(), fullRate, true}, {singleShape.c_str(), kBusFramesPerSecond, false}};

  const std::string tiny = TinyBlocks(pclink::kDatagramBytes - 1);
  const std::string oversize(kLargestDatagram, '7');
  const std::string strangerStatus = pclink::StatusMessage(pclink::Requesting, false);
  const std::string peerStatus = pclink::StatusMessage(pclink::Connected, false);
  const std::string request = pclink::BareMessage(pclink::StatusRequest);
  const std::string ack = pclink::BareMessage(pclink::Acknowledge);
  const std::string chat = pclink::ChatMessage("a");
  // One chat that fills a datagram, in both shapes.
  const std::string longChat = pclink::MakeBlock(pclink::ChatMessage(std::string(kPackedPayload - 4, 'x')));
  const Case cases[] = {
      {"waiting for a peer, a stranger's tiny blocks", false, kStranger, tiny, "1;7"},
      {"waiting for a peer, a stranger's statuses", false, kStranger, Packed(strangerStatus),
       pclink::MakeBlock(strangerStatus)},
      {"waiting for a peer, a stranger's 65,507-byte datagrams", false, kStranger, oversize, oversize},
      {"linked, tiny blocks from the peer's address", true, kPeer, tiny, "1;7"},
      {"linked, the peer's statuses", true, kPeer, Packed(peerStatus), pclink::MakeBlock(peerStatus)},
      {"linked, the peer's status requests", true, kPeer, Packed(request), pclink::MakeBlock(request)},
      {"linked, the peer's acknowledgements", true, kPeer, Packed(ack), pclink::MakeBlock(ack)},
      {"linked, the peer's one-letter chats", true, kPeer, Packed(chat), pclink::MakeBlock(chat)},
      {"linked, the peer's chats a datagram long", true, kPeer, longChat, longChat},
      {"linked, a stranger's statuses", true, kStranger, Packed(strangerStatus), pclink::MakeBlock(strangerStatus)},
  };
  std::printf("PC-to-PC link's window on loopback, %d s a case (load average %.2f)\n", seconds, bench::LoadAverage());
  std::printf("  the other side's sender at its fastest: a datagram a frame message, 9,009 a second; or the\n"
              "  messages (%zu bytes each at the longest) packed %zu bytes to a datagram, %.1f a second\n",
              frameMessage.size(), kPackedPayload, fullRate);
  const std::uint16_t port = FreeUdpPort();
  if (port == 0) {
    std::fprintf(stderr, "no free UDP port on 127.0.0.1, .2 and .9\n");
    return 1;
  }
  std::vector<std::string> misses;
  for (Shape& shape : shapes) {
    const Result bare = RunBare(shape, shape.full ? tiny : "1;7", seconds, port, others);
    if (!ReportBare(shape, bare)) misses.push_back(std::string("baseline, ") + shape.name + ": not measured");
    shape.bareMs = bare.perDatagramMs;
    shape.bareShare = bare.share;
    std::fflush(stdout);
  }
  for (const Case& c : cases) {
    for (const Shape& shape : shapes) {
      Report(c, shape, Run(c, shape, seconds, port, others), misses);
      std::fflush(stdout);
    }
  }
  // A linked case selected the network link's adapter kind, whose receive thread ends with the unload.
  CanFrontEnd::Unload();
  std::printf("  load average at the end %.2f\n", bench::LoadAverage());
  return bench::Verdict(misses);
}
