// SocketCAN: a raw AF_CAN socket on an interface such as can0, the way a Linux
// user reaches a real adapter through its kernel driver. The bit rate belongs
// to the interface (configured with the system's network tools), not to us.
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/canbus/backends.h"
#include "platform/canbus/bus.h"

namespace canbus {
namespace {

// Wraps one bound raw CAN socket, translating between BusFrame and the kernel's can_frame. The bus
// state is learned only from error frames on receive and kept in state_, which Send checks to
// refuse sending while bus-off. Close only sets a flag; the descriptor stays open until
// destruction, so a thread inside Receive notices within one poll slice.
class SocketCanEndpoint final : public Endpoint {
 public:
  SocketCanEndpoint(int fd, const EndpointOptions& options) : fd_(fd), options_(options) {}
  ~SocketCanEndpoint() override {
    Close();
    close(fd_);
  }

  // The interface owns the bit rate; BitRate echoes the rate asked for in the options, which need
  // not match the interface.
  bool SetBitRate(std::uint32_t) override { return false; }
  std::uint32_t BitRate() const override { return options_.bitRate; }

  bool Send(const BusFrame& frame) override {
    // Error and bus-state kinds cannot be sent, and nothing is sent while bus-off.
    if (closed_.load() || frame.kind != BusFrame::Data || state_.load() == BusFrame::BusOff) return false;
    can_frame wire{};
    const bool extended = frame.flags & BusFrame::Extended;
    // Masking to 11 or 29 bits keeps stray high bits of the id from landing on the kernel's flag
    // bits.
    wire.can_id = frame.id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    if (extended) wire.can_id |= CAN_EFF_FLAG;
    if (frame.flags & BusFrame::Remote) wire.can_id |= CAN_RTR_FLAG;
    wire.len = std::min<std::uint8_t>(frame.length, 8);
    std::memcpy(wire.data, frame.data, wire.len);
    // MSG_DONTWAIT keeps Send from blocking: a full socket queue makes send fail and Send return
    // false.
    return send(fd_, &wire, sizeof wire, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof wire);
  }

  ReceiveResult Receive(BusFrame& out, std::chrono::nanoseconds timeout) override {
    // The timeout is clamped to between 0 and one day in nanoseconds, so adding it to NowNs cannot
    // overflow; a negative timeout acts as 0.
    const std::int64_t deadline = NowNs() + std::clamp<std::int64_t>(timeout.count(), 0, 86'400'000'000'000);
    for (;;) {
      if (closed_.load()) return ReceiveResult::Closed;
      can_frame wire{};
      // Room for one 32-bit control message, the drop counter asked for with SO_RXQ_OVFL.
      char control[CMSG_SPACE(sizeof(std::uint32_t))] = {};
      iovec vector{&wire, sizeof wire};
      msghdr message{};
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t got = recvmsg(fd_, &message, MSG_DONTWAIT);
      if (got == static_cast<ssize_t>(sizeof wire)) {
        NoteDropCount(message);
        if (Translate(wire, message.msg_flags, out)) return ReceiveResult::Frame;
        // A filtered-out error frame is skipped and the loop reads again under the same deadline.
        continue;
      }
      // EAGAIN, EWOULDBLOCK and EINTR mean nothing yet; a read of the wrong size also falls
      // through to waiting.
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return ReceiveResult::Closed;
      const std::int64_t left = deadline - NowNs();
      if (left <= 0) return ReceiveResult::Empty;
      // Short slices, so that Close on another thread is noticed.
      pollfd waitFor{fd_, POLLIN, 0};
      // The wait is rounded up to whole milliseconds and capped at 50 ms: 3.2 ms left polls 4 ms,
      // 2 s left polls 50 ms and loops.
      poll(&waitFor, 1, static_cast<int>(std::min<std::int64_t>(left / 1'000'000 + 1, 50)));
    }
  }

  // Reading and zeroing in one exchange means concurrent callers never both count the same lost
  // frames.
  std::uint64_t TakeOverruns() override { return overruns_.exchange(0); }

  std::size_t Pending() override {
    int bytes = 0;
    // A failed ioctl reads as nothing pending; the byte count is divided by the frame size.
    if (ioctl(fd_, FIONREAD, &bytes) != 0 || bytes <= 0) return 0;
    return static_cast<std::size_t>(bytes) / sizeof(can_frame);
  }

  int BusLoadPercent() override { return 0; }  // the kernel does not tell
  BusFrame::State State() const override { return static_cast<BusFrame::State>(state_.load()); }
  void Close() override { closed_.store(true); }

 private:
  // The kernel counts frames its socket queue dropped (SO_RXQ_OVFL).
  void NoteDropCount(msghdr& message) {
    // The kernel sends a running total, so only its growth since the last total seen is added:
    // totals 5 then 9 add 4. The mutex keeps the compare and store of lastDropCount_ together
    // across threads.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
      std::uint32_t dropped = 0;
      std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
      std::lock_guard guard(dropMutex_);
      if (dropped > lastDropCount_) overruns_.fetch_add(dropped - lastDropCount_);
      lastDropCount_ = dropped;
    }
  }

  bool Translate(const can_frame& wire, int messageFlags, BusFrame& out) {
    // Resetting out keeps fields from an earlier frame from leaking; the time recorded is when the
    // frame was read here.
    out = BusFrame{};
    out.timeNs = NowNs();
    if (wire.can_id & CAN_ERR_FLAG) {
      const std::uint8_t state = ErrorState(wire);
      // A state change is always delivered as a BusState event; errorFrames only filters error
      // frames that leave the state as it was.
      if (state != state_.load()) {
        state_.store(state);
        out.kind = BusFrame::BusState;
        out.state = state;
        return true;
      }
      if (!options_.errorFrames) return false;
      out.kind = BusFrame::ErrorFrame;
      out.state = state;
      out.length = std::min<std::uint8_t>(wire.len, 8);
      std::memcpy(out.data, wire.data, out.length);
      return true;
    }
    out.kind = BusFrame::Data;
    const bool extended = wire.can_id & CAN_EFF_FLAG;
    out.id = wire.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    if (extended) out.flags |= BusFrame::Extended;
    if (wire.can_id & CAN_RTR_FLAG) out.flags |= BusFrame::Remote;
    // MSG_CONFIRM marks a frame this socket sent, echoed back when receive-own is on.
    if (messageFlags & MSG_CONFIRM) out.flags |= BusFrame::Own;
    out.length = std::min<std::uint8_t>(wire.len, 8);
    std::memcpy(out.data, wire.data, out.length);
    return true;
  }

  // Checks run from most to least severe; an error frame naming none of these keeps the current
  // state.
  std::uint8_t ErrorState(const can_frame& wire) const {
    if (wire.can_id & CAN_ERR_BUSOFF) return BusFrame::BusOff;
    if (wire.can_id & CAN_ERR_RESTARTED) return BusFrame::Active;
    if (wire.can_id & CAN_ERR_CRTL) {
      const std::uint8_t controller = wire.data[1];
      if (controller & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) return BusFrame::Passive;
      if (controller & (CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING)) return BusFrame::Warning;
      if (controller & CAN_ERR_CRTL_ACTIVE) return BusFrame::Active;
    }
    return state_.load();
  }

  const int fd_;
  const EndpointOptions options_;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint8_t> state_{BusFrame::Active};
  std::atomic<std::uint64_t> overruns_{0};
  std::mutex dropMutex_;
  std::uint32_t lastDropCount_ = 0;
};

}  // namespace

// Opens, configures and binds the socket; each failure after the socket exists closes it and
// reports the errno text.
std::unique_ptr<Endpoint> OpenSocketCanEndpoint(const std::string& interface, const EndpointOptions& options,
                                                std::string* error) {
  auto fail = [&](const std::string& what) -> std::unique_ptr<Endpoint> {
    if (error) *error = "socketcan:" + interface + ": " + what;
    return nullptr;
  };
  const int fd = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0) {
    if (errno == EAFNOSUPPORT)
      return fail("this system does not support CAN sockets (address family AF_CAN not supported)");
    return fail(std::string("cannot open a CAN socket: ") + std::strerror(errno));
  }
  auto failClosing = [&](const std::string& what) {
    // errno is saved first because close may overwrite it.
    const int saved = errno;
    close(fd);
    return fail(what + ": " + std::strerror(saved));
  };
  ifreq request{};
  // At most IFNAMSIZ - 1 characters are copied, so the zero-filled request stays terminated.
  std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFINDEX, &request) != 0) return failClosing("no such CAN interface");
  const int own = options.receiveOwn ? 1 : 0;
  setsockopt(fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &own, sizeof own);
  const can_err_mask_t errors = CAN_ERR_MASK;  // bus states always; error frames filtered on receive
  setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors);
  const int dropCount = 1;
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &dropCount, sizeof dropCount);
  // 64 bytes per requested frame, with the depth capped at 2^20 frames: the default 4096 asks for
  // 262144 bytes.
  const int bufferBytes = static_cast<int>(std::min<std::size_t>(options.receiveDepth, 1u << 20) * 64);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = request.ifr_ifindex;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return failClosing("cannot bind to the CAN interface");
  return std::make_unique<SocketCanEndpoint>(fd, options);
}

}  // namespace canbus
