// Stand-in of the IXXAT VCI version 4 library ("vcinpl") over the virtual bus.
//
// A device's controller (one per device and process) owns the bus endpoint,
// opened when the controller first starts, and a library thread that hands
// every received message to each active channel of the device. Channels are
// shared (any number per device unless one asks for exclusive use); the
// control unit has one holder at a time. Both rules hold across programs
// (lock files per device). Self reception is per message: a
// message sent with CAN_MSGFLAGS_SRR comes back to its own channel once it has
// been on the wire.
//
// Test-control keys (see vendors/common/vendor_control.h):
//   ixxat_v4.device.<n>=<description>,<hardware id>[,<bus>]   devices 0-15,
//       listed up to the first missing one; without any such line there is
//       one device, "USB-to-CAN V2 compact" HW000001, on the default bus
//   ixxat_v4.fail.<entry point>=<result>[@<n>]

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/canbus/bus.h"
#include "vendors/common/device_lock.h"
#include "vendors/common/vendor_control.h"
#include "vendors/ixxat_v2/sja1000.h"
#include "vendors/ixxat_v4/vci4_api.h"

namespace {

// Prefix of every test-control key this library reads.
constexpr const char* kVendor = "ixxat_v4";
// Device lines are looked up as device.0 to device.15.
constexpr int kMaxDevices = 16;
// Device n gets object id kFirstObjectId + n, so device.2 is 0x1002.
constexpr VCIID kFirstObjectId = 0x1000;
using Clock = std::chrono::steady_clock;

struct DeviceEntry {
  VCIID id = 0;
  std::string description;
  std::string hardwareId;
  std::string bus;
};

// First checks whether any device line exists at all; if none does, the list is the one built-in
// device with an empty bus. Otherwise entries are read from device.0 and the list stops at the
// first line that lacks a description or a hardware id. So a file with only device.3 yields an
// empty list.
std::vector<DeviceEntry> Devices() {
  bool anyLine = false;
  for (int n = 0; n < kMaxDevices && !anyLine; ++n)
    anyLine = vendor::Setting(kVendor, ("device." + std::to_string(n)).c_str(), "\x01") != "\x01";
  if (!anyLine) return {DeviceEntry{kFirstObjectId, "USB-to-CAN V2 compact", "HW000001", ""}};
  std::vector<DeviceEntry> devices;
  for (int n = 0; n < kMaxDevices; ++n) {
    std::stringstream in(vendor::Setting(kVendor, ("device." + std::to_string(n)).c_str()));
    DeviceEntry d;
    d.id = kFirstObjectId + static_cast<VCIID>(n);
    // A device needs at least a description and a hardware id separated by a comma; getline fails
    // when nothing is left to read.
    if (!std::getline(in, d.description, ',') || !std::getline(in, d.hardwareId, ',')) break;
    // The bus is optional. Left empty, LockUnit takes it as the default bus.
    std::getline(in, d.bus, ',');
    devices.push_back(d);
  }
  return devices;
}

// Declared ahead because Controller keeps Channel pointers and its out-of-class members call
// Channel's methods.
class Channel;

// One device's controller and what it delivers.
class Controller {
 public:
  // The library thread starts at once but only waits until Start opens the endpoint. base_ is the
  // zero point for every message's dwTime.
  explicit Controller(DeviceEntry device) : device_(std::move(device)), base_(Clock::now()) {
    pump_ = std::thread([this] { Pump(); });
  }
  // stop_ is set under the mutex so the pump thread sees it after any wait. The thread is joined
  // before the members it uses are destroyed.
  ~Controller() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      if (endpoint_) endpoint_->Close();  // ends the library thread's wait at once
    }
    wake_.notify_all();
    pump_.join();
    if (endpoint_) endpoint_->Close();
  }

  // Channels and the handle functions lock this same mutex, so one lock guards the controller's
  // state and the state of all its channels.
  std::mutex& Mutex() { return mutex_; }

  // The lock file of one of the device's units, shared by every program on its bus.
  vendor::DeviceLock LockUnit(const char* unit, bool shared) const {
    // The lock is named after the hardware id and the unit, for example "HW000001-control". A
    // shared lock can have several holders at once.
    return vendor::DeviceLock::Take(device_.bus.empty() ? canbus::DefaultBusName() : device_.bus, "vcinpl",
                                    device_.hardwareId + "-" + unit, shared);
  }

  // Caller holds the mutex for these.
  bool controlHeld = false;
  // Taken by canControlOpen and released by canControlClose, together with controlHeld.
  vendor::DeviceLock controlLock;  // the control unit, against other programs
  // Set while an exclusive channel exists in this process; canChannelOpen then refuses every
  // further channel.
  bool exclusiveChannel = false;
  // Channels are owned by their handle objects. Each Channel removes itself through Forget in its
  // destructor, so the pump never reaches a freed one.
  std::vector<Channel*> channels;

  // The bit rate is derived from the two timing registers, where 0 means an unusable timing. At
  // least one of the standard and extended modes must be set. If the endpoint is already open, it
  // is switched to the new rate. Initializing also stops the controller and clears both filters,
  // so Start has to follow.
  VCIRESULT Initialize(std::uint8_t mode, std::uint8_t bt0, std::uint8_t bt1) {
    const std::uint32_t rate = ixxat_common::BitRateOfTiming(bt0, bt1);
    if (rate == 0 || (mode & (CAN_OPMODE_STANDARD | CAN_OPMODE_EXTENDED)) == 0) return VCI_E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (endpoint_ && endpoint_->BitRate() != rate && !endpoint_->SetBitRate(rate)) return VCI_E_FAIL;
    mode_ = mode;
    bt0_ = bt0;
    bt1_ = bt1;
    rate_ = rate;
    initialised_ = true;
    started_ = false;
    ResetFilters();
    return VCI_OK4;
  }

  // A later call for the same selector replaces the earlier filter. After a reset both masks are
  // 0, and every identifier passes because (id & 0) equals (code & 0).
  VCIRESULT SetFilter(std::uint8_t select, std::uint32_t code, std::uint32_t mask) {
    if (select != CAN_FILTER_STD && select != CAN_FILTER_EXT) return VCI_E_INVALIDARG;
    std::lock_guard lock(mutex_);
    Filter& f = select == CAN_FILTER_STD ? standard_ : extended_;
    f = {code, mask};
    return VCI_OK4;
  }

  // Stopping keeps the endpoint open; it only makes Sort drop traffic and Send refuse. The first
  // start opens the endpoint at the rate from Initialize. It then publishes the endpoint through
  // endpointView_ and wakes the pump thread. Later starts reuse the same endpoint.
  VCIRESULT Start(bool start) {
    std::lock_guard lock(mutex_);
    if (!start) {
      started_ = false;
      return VCI_OK4;
    }
    if (!initialised_) return VCI_E_INVALID_STATE;
    if (!endpoint_) {
      canbus::EndpointOptions options;
      options.bus = device_.bus;
      options.bitRate = rate_;
      options.receiveOwn = true;  // self reception is decided per message
      options.errorFrames = true;
      options.receiveDepth = 8192;
      endpoint_ = canbus::Endpoint::Open(options);
      if (!endpoint_) return VCI_E_FAIL;
      endpointView_.store(endpoint_.get());
      wake_.notify_all();
    }
    started_ = true;
    return VCI_OK4;
  }

  // Stops the controller and clears the filters but keeps the mode and timing, so Start may follow
  // without another Initialize.
  void Reset() {
    std::lock_guard lock(mutex_);
    started_ = false;
    ResetFilters();
  }

  // Sends one message for `channel`; waits up to `timeoutMs` for room.
  VCIRESULT Send(Channel* channel, const CANMSG& m, std::uint32_t timeoutMs);

  // Bus load is clamped to 0-100. Reading the status clears the latched overrun, so a later read
  // shows CAN_STATUS_OVRRUN only for new losses. LineStatus takes the mutex itself, so callers
  // must not hold it.
  void LineStatus(CANLINESTATUS& s) {
    std::lock_guard lock(mutex_);
    s.bOpMode = mode_;
    s.bBtReg0 = bt0_;
    s.bBtReg1 = bt1_;
    s.bBusLoad = static_cast<std::uint8_t>(endpoint_ ? std::clamp(endpoint_->BusLoadPercent(), 0, 100) : 0);
    s.dwStatus = StatusBits();
    overrunLatched_ = false;
  }

  // Forgets what a closing channel was waiting for.
  void Forget(Channel* channel) {
    // Pending sends of the closing channel keep their place with a null channel. Sort still
    // matches and consumes their returning frames but delivers them to no one.
    std::erase(channels, channel);
    for (OwnSend& o : ownSends_)
      if (o.channel == channel) o.channel = nullptr;
  }

 private:
  // A frame passes when its identifier agrees with code on every bit that is set in mask.
  struct Filter {
    std::uint32_t code = 0;
    std::uint32_t mask = 0;
  };
  // One frame this process sent and awaits back from the wire. selfReception records whether
  // CAN_MSGFLAGS_SRR was set on it.
  struct OwnSend {
    Channel* channel;
    bool selfReception;
    canbus::BusFrame frame;
  };

  void ResetFilters() {
    standard_ = {};
    extended_ = {};
  }

  // CAN_STATUS_ININIT is set whenever the controller is not started. Warning and passive both map
  // to CAN_STATUS_ERRLIM, and bus-off maps to CAN_STATUS_BUSOFF.
  std::uint32_t StatusBits() const {
    std::uint32_t bits = started_ ? 0u : std::uint32_t{CAN_STATUS_ININIT};
    if (overrunLatched_) bits |= CAN_STATUS_OVRRUN;
    if (busState_ == canbus::BusFrame::Warning || busState_ == canbus::BusFrame::Passive) bits |= CAN_STATUS_ERRLIM;
    if (busState_ == canbus::BusFrame::BusOff) bits |= CAN_STATUS_BUSOFF;
    return bits;
  }

  // Times before base_ give 0, and whole milliseconds are truncated. For example 1,500,000 ns
  // after base_ gives 1. The cast to 32 bits wraps the count modulo 2^32.
  std::uint32_t TimeMs(std::int64_t timeNs) const {
    const std::int64_t base = std::chrono::duration_cast<std::chrono::nanoseconds>(base_.time_since_epoch()).count();
    return static_cast<std::uint32_t>(std::max<std::int64_t>(timeNs - base, 0) / 1000000);
  }

  // Only the identifier, the extended and remote flags, the length and at most 8 data bytes are
  // compared. Other flags, such as Own, are ignored, so the copy back from the wire matches the
  // stored send.
  static bool SameFrame(const canbus::BusFrame& a, const canbus::BusFrame& b) {
    const std::uint8_t mask = canbus::BusFrame::Extended | canbus::BusFrame::Remote;
    return a.id == b.id && (a.flags & mask) == (b.flags & mask) && a.length == b.length &&
           std::memcmp(a.data, b.data, std::min<std::uint8_t>(a.length, 8)) == 0;
  }

  void Deliver(const CANMSG& m, Channel* only);
  void Sort(const canbus::BusFrame& f);
  void Pump();

  const DeviceEntry device_;
  const Clock::time_point base_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::unique_ptr<canbus::Endpoint> endpoint_;
  // The pump thread checks this copy in its wait and calls Receive through it after dropping the
  // mutex; endpoint_ keeps ownership.
  std::atomic<canbus::Endpoint*> endpointView_{nullptr};
  std::uint8_t mode_ = 0, bt0_ = 0, bt1_ = 0;
  std::uint32_t rate_ = 0;
  bool initialised_ = false;
  bool started_ = false;
  bool overrunLatched_ = false;
  canbus::BusFrame::State busState_ = canbus::BusFrame::Active;
  Filter standard_, extended_;
  std::deque<OwnSend> ownSends_;  // sent frames whose return from the wire is awaited
  std::thread pump_;
};

// One channel handle's receive FIFO. It holds a shared_ptr to its controller, so the controller
// stays alive while any channel does, even after the device handle is closed.
class Channel {
 public:
  Channel(std::shared_ptr<Controller> controller, bool exclusive, vendor::DeviceLock lock)
      : controller_(std::move(controller)), exclusive_(exclusive), lock_(std::move(lock)) {}
  // Unregisters under the controller's mutex so the pump thread cannot Offer to it afterwards. It
  // also clears exclusiveChannel so new channels can open.
  ~Channel() {
    std::lock_guard lock(controller_->Mutex());
    controller_->Forget(this);
    if (exclusive_) controller_->exclusiveChannel = false;
  }

  Controller& Ctl() { return *controller_; }

  // The members below are guarded by the controller's mutex.
  VCIRESULT Initialize(std::uint16_t rxSize, std::uint16_t txSize) {
    // txSize is only checked for being non-zero, since sends are not queued. Initializing again
    // drops any messages still in the FIFO.
    if (rxSize == 0 || txSize == 0) return VCI_E_INVALIDARG;
    std::lock_guard lock(controller_->Mutex());
    // An active channel must be deactivated before it can be initialized again.
    if (active_) return VCI_E_INVALID_STATE;
    rxSize_ = rxSize;
    fifo_.clear();
    initialised_ = true;
    return VCI_OK4;
  }

  // Requires Initialize first. Only an active channel stores received messages and may send.
  VCIRESULT Activate(bool on) {
    std::lock_guard lock(controller_->Mutex());
    if (!initialised_) return VCI_E_INVALID_STATE;
    active_ = on;
    return VCI_OK4;
  }

  VCIRESULT Peek(CANMSG& m) {
    std::lock_guard lock(controller_->Mutex());
    if (!initialised_) return VCI_E_INVALID_STATE;
    if (fifo_.empty()) return VCI_E_RXQUEUE_EMPTY;
    m = fifo_.front();
    fifo_.pop_front();
    return VCI_OK4;
  }

  // Waits until the FIFO holds a message or `timeoutMs` passed.
  VCIRESULT WaitRx(std::uint32_t timeoutMs) {
    std::unique_lock lock(controller_->Mutex());
    if (!initialised_) return VCI_E_INVALID_STATE;
    // The predicate is checked first, so a queued message returns at once, and a timeout of 0 only
    // checks. wait_for reports whether the predicate held when it returned.
    const bool ready =
        rxEvent_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !fifo_.empty() || closed_; });
    // A closed handle fails even when messages are still queued.
    if (closed_) return VCI_E_INVHANDLE;
    return ready ? VCI_OK4 : VCI_E_TIMEOUT;
  }

  // The handle is being closed: a wait in progress ends.
  void Abandon() {
    std::lock_guard lock(controller_->Mutex());
    // Set under the controller's mutex so the waiter's predicate sees it when it wakes.
    closed_ = true;
    rxEvent_.notify_all();
  }

  void Status(CANCHANSTATUS& s) {
    // Called before taking the mutex because LineStatus locks it itself.
    controller_->LineStatus(s.sLineStatus);
    std::lock_guard lock(controller_->Mutex());
    s.fActivated = active_ ? 1 : 0;
    s.fRxOverrun = overrun_ ? 1 : 0;
    overrun_ = false;
    // Load is the FIFO's fill in percent of its size, for example 32 of 128 gives 25. Reading
    // clears fRxOverrun, and the transmit load is always 0.
    s.bRxFifoLoad = static_cast<std::uint8_t>(rxSize_ ? fifo_.size() * 100 / rxSize_ : 0);
    s.bTxFifoLoad = 0;
  }

  bool Active() const { return active_; }

  // Frames lost before they reached the channel. Caller holds the controller's mutex.
  void NoteLoss() {
    // Only active channels record the loss; their next stored message carries CAN_MSGFLAGS_OVR.
    if (active_) lostPending_ = overrun_ = true;
  }

  // Stores one message; a full FIFO loses it and marks the next one. Caller
  // holds the controller's mutex.
  bool Offer(CANMSG m) {
    // An inactive channel drops the message but reports success, so it does not latch the
    // controller's overrun.
    if (!active_) return true;
    // When the FIFO is full, the new message is dropped and the older ones are kept.
    if (fifo_.size() >= rxSize_) {
      lostPending_ = overrun_ = true;
      return false;
    }
    if (lostPending_) m.bFlags |= CAN_MSGFLAGS_OVR;
    lostPending_ = false;
    fifo_.push_back(m);
    // Waiters only sleep while the FIFO is empty, so only the change from empty to one message
    // needs a notification.
    if (fifo_.size() == 1) rxEvent_.notify_all();
    return true;
  }

 private:
  std::shared_ptr<Controller> controller_;
  const bool exclusive_;
  vendor::DeviceLock lock_;  // the device's channels, against other programs
  bool initialised_ = false;
  bool active_ = false;
  bool overrun_ = false;
  bool lostPending_ = false;
  std::size_t rxSize_ = 0;
  std::deque<CANMSG> fifo_;
  std::condition_variable rxEvent_;  // the FIFO is no longer empty, or the handle closes
  bool closed_ = false;
};

// Before locking, the call accepts only data messages with a length up to 8 and an identifier in
// range. A standard identifier of 0x800 is refused, for example. While the endpoint refuses the
// frame, it retries every millisecond until the deadline, so a timeout of 0 tries once.
VCIRESULT Controller::Send(Channel* channel, const CANMSG& m, std::uint32_t timeoutMs) {
  const std::uint8_t length = m.bFlags & CAN_MSGFLAGS_DLC;
  const bool extended = (m.bFlags & CAN_MSGFLAGS_EXT) != 0;
  if (m.bType != CAN_MSGTYPE_DATA || length > 8 || m.dwMsgId > (extended ? 0x1FFFFFFFu : 0x7FFu))
    return VCI_E_INVALIDARG;
  canbus::BusFrame f;
  f.id = m.dwMsgId;
  f.flags = static_cast<std::uint8_t>((extended ? canbus::BusFrame::Extended : 0) |
                                      ((m.bFlags & CAN_MSGFLAGS_RTR) ? canbus::BusFrame::Remote : 0));
  f.length = length;
  std::memcpy(f.data, m.abData, length);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Checked again on every retry, because the controller may be stopped or the channel
      // deactivated while this call sleeps.
      if (!channel->Active() || !started_ || !endpoint_) return VCI_E_INVALID_STATE;
      // The controller's mode must enable the frame's format, for example extended frames need
      // CAN_OPMODE_EXTENDED.
      if (extended && !(mode_ & CAN_OPMODE_EXTENDED)) return VCI_E_INVALIDARG;
      if (!extended && !(mode_ & CAN_OPMODE_STANDARD)) return VCI_E_INVALIDARG;
      // Noted before sending, so the frame's return cannot overtake it.
      ownSends_.push_back({channel, (m.bFlags & CAN_MSGFLAGS_SRR) != 0, f});
      // The list is capped at 4096 entries by dropping the oldest. An evicted frame that comes
      // back later finds no match and is ignored.
      if (ownSends_.size() > 4096) ownSends_.pop_front();
      if (endpoint_->Send(f)) return VCI_OK4;
      // A refused frame will not come back, so its entry is removed before the retry adds it
      // again.
      ownSends_.pop_back();
    }
    if (Clock::now() >= deadline) return VCI_E_TIMEOUT;
    // The mutex is not held while sleeping, so the pump thread can go on draining the bus.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs under the mutex, called from Sort. With `only` set, the message goes to that channel alone;
// otherwise it goes to every registered channel, and Offer skips inactive ones. A full FIFO in any
// target latches the controller's overrun.
void Controller::Deliver(const CANMSG& m, Channel* only) {
  bool lost = false;
  if (only) {
    lost = !only->Offer(m);
  } else {
    for (Channel* c : channels) lost |= !c->Offer(m);
  }
  if (lost) overrunLatched_ = true;
}

// Runs on the pump thread with the mutex held. Bus state changes become status messages. Error
// frames are always reported as a form error. Own frames go to their sender only, and other data
// frames are checked against the mode and the filter first.
void Controller::Sort(const canbus::BusFrame& f) {
  CANMSG m{};
  m.dwTime = TimeMs(f.timeNs);
  if (f.kind == canbus::BusFrame::BusState) {
    busState_ = static_cast<canbus::BusFrame::State>(f.state);
    // The state is recorded even while stopped, so the status bits are current once the controller
    // starts.
    if (!started_) return;
    m.bType = CAN_MSGTYPE_STATUS;
    // Length 4: the status bits fill data[0..3] in the host's byte order.
    m.bFlags = 4;
    const std::uint32_t bits = StatusBits();
    std::memcpy(m.abData, &bits, 4);
    Deliver(m, nullptr);
    return;
  }
  if (f.kind == canbus::BusFrame::ErrorFrame) {
    // Error frames are passed on only while started and with CAN_OPMODE_ERRFRAME in the mode.
    if (!started_ || !(mode_ & CAN_OPMODE_ERRFRAME)) return;
    m.bType = CAN_MSGTYPE_ERROR;
    m.bFlags = 1;
    m.abData[0] = CAN_ERROR_FORM;
    Deliver(m, nullptr);
    return;
  }
  const bool extended = (f.flags & canbus::BusFrame::Extended) != 0;
  m.bType = CAN_MSGTYPE_DATA;
  m.dwMsgId = f.id;
  m.bFlags = static_cast<std::uint8_t>(std::min<std::uint8_t>(f.length, 8) | (extended ? CAN_MSGFLAGS_EXT : 0) |
                                       ((f.flags & canbus::BusFrame::Remote) ? CAN_MSGFLAGS_RTR : 0));
  std::memcpy(m.abData, f.data, 8);
  if (f.flags & canbus::BusFrame::Own) {
    // Our own frame back from the wire: only its sender may get it, and only
    // when it asked for self reception. Frames lost on the wire never return.
    auto it = std::find_if(ownSends_.begin(), ownSends_.end(), [&](const OwnSend& o) { return SameFrame(o.frame, f); });
    // A frame with no matching entry, for example one evicted from the list, is dropped.
    if (it == ownSends_.end()) return;
    const OwnSend own = *it;
    // Entries ahead of the match are removed with it, since frames come back in the order they
    // were sent.
    ownSends_.erase(ownSends_.begin(), it + 1);
    // The entry is consumed even when nothing is delivered: the controller is stopped, the sender
    // did not ask for self reception, or its channel has closed.
    if (!started_ || !own.selfReception || !own.channel) return;
    m.bFlags |= CAN_MSGFLAGS_SRR;
    Deliver(m, own.channel);
    return;
  }
  if (!started_) return;
  // A frame in a format the mode does not enable is dropped, such as an extended frame when only
  // CAN_OPMODE_STANDARD is set.
  if (!(mode_ & (extended ? CAN_OPMODE_EXTENDED : CAN_OPMODE_STANDARD))) return;
  const Filter& filter = extended ? extended_ : standard_;
  // For example, mask 0x700 with code 0x100 accepts identifiers 0x100 to 0x1FF.
  if ((f.id & filter.mask) != (filter.code & filter.mask)) return;
  Deliver(m, nullptr);
}

// Each round waits up to 200 ms for an endpoint or for stop_, then receives one frame for up to
// 200 ms without the mutex. It then takes the mutex, checks stop_ again, collects endpoint
// overruns, sorts the frame and drains more without waiting. The bounded waits make the loop check
// stop_ again regularly.
void Controller::Pump() {
  using namespace std::chrono_literals;
  prctl(PR_SET_NAME, "vci4-pump", 0, 0, 0);  // told apart in the process's thread list
  for (;;) {
    canbus::Endpoint* endpoint = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, 200ms, [this] { return stop_ || endpointView_.load() != nullptr; });
      if (stop_) return;
      endpoint = endpointView_.load();
    }
    if (!endpoint) continue;
    canbus::BusFrame f;
    const canbus::ReceiveResult got = endpoint->Receive(f, 200ms);
    std::lock_guard lock(mutex_);
    if (stop_) return;
    // Losses counted by the endpoint reach every active channel and the controller's latched
    // status, even in a round where no frame arrived.
    if (endpoint->TakeOverruns() != 0) {
      overrunLatched_ = true;
      for (Channel* c : channels) c->NoteLoss();
    }
    if (got == canbus::ReceiveResult::Closed) continue;
    if (got != canbus::ReceiveResult::Frame) continue;
    Sort(f);
    // At most 256 extra frames per round bound how long the mutex stays held against the entry
    // points.
    for (int i = 0; i < 256 && endpoint->Receive(f, std::chrono::nanoseconds(0)) == canbus::ReceiveResult::Frame; ++i)
      Sort(f);
  }
}

// ---- handles ----

struct HandleObject {
  // Set when the handle is created and checked on every lookup, so a handle of the wrong kind is
  // refused with VCI_E_INVHANDLE.
  enum class Kind { Enumerator, Device, Channel, Control } kind;
  std::vector<DeviceEntry> devices;  // Enumerator
  std::size_t next = 0;               // Enumerator
  std::shared_ptr<Controller> controller;  // Device, Control
  std::unique_ptr<Channel> channel;        // Channel
};

// Guards both maps and also each enumerator's position.
std::mutex g_handlesMutex;
// The handle value is the object's address, which is unique while the object is registered.
std::map<VCIHANDLE, std::shared_ptr<HandleObject>> g_handles;
// Weak references: a controller lives only while some device, control or channel handle holds it.
// Once all of them are gone, the next vciDeviceOpen builds a new one, uninitialised and stopped.
std::map<VCIID, std::weak_ptr<Controller>> g_controllers;

VCIHANDLE AddHandle(std::shared_ptr<HandleObject> object) {
  std::lock_guard lock(g_handlesMutex);
  VCIHANDLE handle = object.get();
  g_handles[handle] = std::move(object);
  return handle;
}

// The returned shared_ptr keeps the object alive for the caller even if another thread closes the
// handle meanwhile.
std::shared_ptr<HandleObject> FindHandle(VCIHANDLE handle, HandleObject::Kind kind) {
  std::lock_guard lock(g_handlesMutex);
  auto it = g_handles.find(handle);
  if (it == g_handles.end() || it->second->kind != kind) return nullptr;
  return it->second;
}

// A handle of the wrong kind is refused and stays open.
VCIRESULT CloseHandle(VCIHANDLE handle, HandleObject::Kind kind) {
  std::shared_ptr<HandleObject> object;
  {
    std::lock_guard lock(g_handlesMutex);
    auto it = g_handles.find(handle);
    if (it == g_handles.end() || it->second->kind != kind) return VCI_E_INVHANDLE;
    object = std::move(it->second);
    g_handles.erase(it);
  }
  return VCI_OK4;  // the object goes when `object` does, outside the lock
}

// Expands to an early return of the injected value. Every entry point begins with it, so it takes
// effect before any argument is checked.
#define VCI4_FAIL_POINT(name) \
  if (auto injected = vendor::InjectedFailure(kVendor, name)) return static_cast<VCIRESULT>(*injected)

}  // namespace

extern "C" {

VCIRESULT vciEnumDeviceOpen(VCIHANDLE* enumerator) {
  VCI4_FAIL_POINT("vciEnumDeviceOpen");
  if (!enumerator) return VCI_E_INVPOINTER;
  auto object = std::make_shared<HandleObject>();
  object->kind = HandleObject::Kind::Enumerator;
  // The device list is taken once when the enumerator opens; later setting changes do not affect
  // it.
  object->devices = Devices();
  *enumerator = AddHandle(std::move(object));
  return VCI_OK4;
}

VCIRESULT vciEnumDeviceNext(VCIHANDLE enumerator, VCIDEVICEINFO* info) {
  VCI4_FAIL_POINT("vciEnumDeviceNext");
  if (!info) return VCI_E_INVPOINTER;
  auto object = FindHandle(enumerator, HandleObject::Kind::Enumerator);
  if (!object) return VCI_E_INVHANDLE;
  // The position advances under the global mutex, so two threads stepping one enumerator each get
  // a different device.
  std::lock_guard lock(g_handlesMutex);
  if (object->next >= object->devices.size()) return VCI_E_NO_MORE_ITEMS;
  const DeviceEntry& d = object->devices[object->next++];
  std::memset(info, 0, sizeof *info);
  info->VciObjectId = d.id;
  std::snprintf(info->Description, sizeof info->Description, "%s", d.description.c_str());
  std::snprintf(info->Manufacturer, sizeof info->Manufacturer, "%s", "IXXAT Automation GmbH");
  std::snprintf(info->UniqueHardwareId, sizeof info->UniqueHardwareId, "%s", d.hardwareId.c_str());
  // Every device reports one bus, matching the bus 0 check in canChannelOpen and canControlOpen.
  info->BusCount = 1;
  return VCI_OK4;
}

VCIRESULT vciEnumDeviceClose(VCIHANDLE enumerator) {
  VCI4_FAIL_POINT("vciEnumDeviceClose");
  return CloseHandle(enumerator, HandleObject::Kind::Enumerator);
}

VCIRESULT vciDeviceOpen(const VCIID* id, VCIHANDLE* device) {
  VCI4_FAIL_POINT("vciDeviceOpen");
  if (!id || !device) return VCI_E_INVPOINTER;
  // The id must be in the current device list; an unknown id gives VCI_E_INVALIDARG.
  const std::vector<DeviceEntry> devices = Devices();
  auto entry = std::find_if(devices.begin(), devices.end(), [&](const DeviceEntry& d) { return d.id == *id; });
  if (entry == devices.end()) return VCI_E_INVALIDARG;
  auto object = std::make_shared<HandleObject>();
  object->kind = HandleObject::Kind::Device;
  {
    std::lock_guard lock(g_handlesMutex);
    // For a new id, operator[] inserts an empty weak_ptr, and lock() on an empty or expired one
    // yields null. Doing this under the global mutex makes two opens of the same id share one
    // controller.
    std::shared_ptr<Controller> controller = g_controllers[*id].lock();
    if (!controller) {
      controller = std::make_shared<Controller>(*entry);
      g_controllers[*id] = controller;
    }
    object->controller = std::move(controller);
  }
  *device = AddHandle(std::move(object));
  return VCI_OK4;
}

VCIRESULT vciDeviceClose(VCIHANDLE device) {
  VCI4_FAIL_POINT("vciDeviceClose");
  return CloseHandle(device, HandleObject::Kind::Device);
}

VCIRESULT canChannelOpen(VCIHANDLE device, std::uint32_t bus, std::uint8_t exclusive, VCIHANDLE* channel) {
  VCI4_FAIL_POINT("canChannelOpen");
  if (!channel) return VCI_E_INVPOINTER;
  auto dev = FindHandle(device, HandleObject::Kind::Device);
  if (!dev) return VCI_E_INVHANDLE;
  // Only bus 0 exists.
  if (bus != 0) return VCI_E_INVALIDARG;
  Controller& c = *dev->controller;
  auto object = std::make_shared<HandleObject>();
  object->kind = HandleObject::Kind::Channel;
  {
    std::lock_guard lock(c.Mutex());
    // Refused while an exclusive channel exists, or when exclusive use is asked for while any
    // channel is open in this process. The lock file below extends the same rule to other
    // programs.
    if (c.exclusiveChannel || (exclusive && !c.channels.empty())) return VCI_E_ACCESSDENIED;
    // Shared channels of several programs may meet; an exclusive one meets none.
    vendor::DeviceLock channels = c.LockUnit("channels", exclusive == 0);
    if (!channels) return VCI_E_ACCESSDENIED;
    // The channel is registered before its handle is returned; it receives nothing until it is
    // initialized and activated.
    object->channel = std::make_unique<Channel>(dev->controller, exclusive != 0, std::move(channels));
    c.channels.push_back(object->channel.get());
    if (exclusive) c.exclusiveChannel = true;
  }
  *channel = AddHandle(std::move(object));
  return VCI_OK4;
}

// The two thresholds are accepted but not used.
VCIRESULT canChannelInitialize(VCIHANDLE channel, std::uint16_t rxFifoSize, std::uint16_t /*rxThreshold*/,
                               std::uint16_t txFifoSize, std::uint16_t /*txThreshold*/) {
  VCI4_FAIL_POINT("canChannelInitialize");
  auto ch = FindHandle(channel, HandleObject::Kind::Channel);
  if (!ch) return VCI_E_INVHANDLE;
  return ch->channel->Initialize(rxFifoSize, txFifoSize);
}

VCIRESULT canChannelActivate(VCIHANDLE channel, std::uint8_t enable) {
  VCI4_FAIL_POINT("canChannelActivate");
  auto ch = FindHandle(channel, HandleObject::Kind::Channel);
  if (!ch) return VCI_E_INVHANDLE;
  return ch->channel->Activate(enable != 0);
}

VCIRESULT canChannelGetStatus(VCIHANDLE channel, CANCHANSTATUS* status) {
  VCI4_FAIL_POINT("canChannelGetStatus");
  if (!status) return VCI_E_INVPOINTER;
  auto ch = FindHandle(channel, HandleObject::Kind::Channel);
  if (!ch) return VCI_E_INVHANDLE;
  ch->channel->Status(*status);
  return VCI_OK4;
}

VCIRESULT canChannelPeekMessage(VCIHANDLE channel, CANMSG* message) {
  VCI4_FAIL_POINT("canChannelPeekMessage");
  if (!message) return VCI_E_INVPOINTER;
  auto ch = FindHandle(channel, HandleObject::Kind::Channel);
  if (!ch) return VCI_E_INVHANDLE;
  return ch->channel->Peek(*message);
}

VCIRESULT canChannelWaitRxEvent(VCIHANDLE channel, std::uint32_t timeoutMs) {
  VCI4_FAIL_POINT("canChannelWaitRxEvent");
  auto ch = FindHandle(channel, HandleObject::Kind::Channel);
  if (!ch) return VCI_E_INVHANDLE;
  return ch->channel->WaitRx(timeoutMs);
}

VCIRESULT canChannelSendMessage(VCIHANDLE channel, std::uint32_t timeoutMs, const CANMSG* message) {
  VCI4_FAIL_POINT("canChannelSendMessage");
  if (!message) return VCI_E_INVPOINTER;
  auto ch = FindHandle(channel, HandleObject::Kind::Channel);
  if (!ch) return VCI_E_INVHANDLE;
  return ch->channel->Ctl().Send(ch->channel.get(), *message, timeoutMs);
}

VCIRESULT canChannelClose(VCIHANDLE channel) {
  VCI4_FAIL_POINT("canChannelClose");
  // Abandon runs before the handle is removed so a thread in WaitRx wakes at once. The Channel is
  // destroyed when the last shared_ptr to its handle object goes, and its destructor then
  // unregisters it.
  if (auto ch = FindHandle(channel, HandleObject::Kind::Channel)) ch->channel->Abandon();
  return CloseHandle(channel, HandleObject::Kind::Channel);
}

VCIRESULT canControlOpen(VCIHANDLE device, std::uint32_t bus, VCIHANDLE* control) {
  VCI4_FAIL_POINT("canControlOpen");
  if (!control) return VCI_E_INVPOINTER;
  auto dev = FindHandle(device, HandleObject::Kind::Device);
  if (!dev) return VCI_E_INVHANDLE;
  if (bus != 0) return VCI_E_INVALIDARG;
  {
    std::lock_guard lock(dev->controller->Mutex());
    // A second holder in this process is refused before the lock file is touched.
    if (dev->controller->controlHeld) return VCI_E_ACCESSDENIED;
    // One holder of the control unit, in any program.
    vendor::DeviceLock unit = dev->controller->LockUnit("control", false);
    if (!unit) return VCI_E_ACCESSDENIED;
    // The lock moves into the controller and is kept until canControlClose releases it.
    dev->controller->controlLock = std::move(unit);
    dev->controller->controlHeld = true;
  }
  auto object = std::make_shared<HandleObject>();
  object->kind = HandleObject::Kind::Control;
  object->controller = dev->controller;
  *control = AddHandle(std::move(object));
  return VCI_OK4;
}

VCIRESULT canControlReset(VCIHANDLE control) {
  VCI4_FAIL_POINT("canControlReset");
  auto ctl = FindHandle(control, HandleObject::Kind::Control);
  if (!ctl) return VCI_E_INVHANDLE;
  ctl->controller->Reset();
  return VCI_OK4;
}

VCIRESULT canControlClose(VCIHANDLE control) {
  VCI4_FAIL_POINT("canControlClose");
  auto ctl = FindHandle(control, HandleObject::Kind::Control);
  if (!ctl) return VCI_E_INVHANDLE;
  // Giving up the control stops the controller: no traffic without a holder.
  ctl->controller->Reset();
  {
    std::lock_guard lock(ctl->controller->Mutex());
    ctl->controller->controlHeld = false;
    ctl->controller->controlLock.Release();
  }
  // The local reference is dropped first, so CloseHandle ends up holding the handle object's last
  // reference.
  ctl.reset();
  return CloseHandle(control, HandleObject::Kind::Control);
}

// Allowed while started; Initialize then stops the controller.
VCIRESULT canControlInitialize(VCIHANDLE control, std::uint8_t mode, std::uint8_t bt0, std::uint8_t bt1) {
  VCI4_FAIL_POINT("canControlInitialize");
  auto ctl = FindHandle(control, HandleObject::Kind::Control);
  if (!ctl) return VCI_E_INVHANDLE;
  return ctl->controller->Initialize(mode, bt0, bt1);
}

VCIRESULT canControlSetAccFilter(VCIHANDLE control, std::uint8_t select, std::uint32_t code, std::uint32_t mask) {
  VCI4_FAIL_POINT("canControlSetAccFilter");
  auto ctl = FindHandle(control, HandleObject::Kind::Control);
  if (!ctl) return VCI_E_INVHANDLE;
  return ctl->controller->SetFilter(select, code, mask);
}

// A start value of 0 stops the controller, and any other value starts it.
VCIRESULT canControlStart(VCIHANDLE control, std::uint8_t start) {
  VCI4_FAIL_POINT("canControlStart");
  auto ctl = FindHandle(control, HandleObject::Kind::Control);
  if (!ctl) return VCI_E_INVHANDLE;
  return ctl->controller->Start(start != 0);
}

}  // extern "C"
