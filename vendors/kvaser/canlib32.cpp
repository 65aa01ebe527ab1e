// Stand-in for Kvaser's "canlib32" library: numbered channels on the virtual
// bus (platform/canbus), any number of handles per channel. An exclusive open
// holds the channel against every other open, in this program or another (a
// lock file per bus and channel). Test control (CORVAN_VENDOR_CONTROL):
//   kvaser.channels=N       channels present (default 2)
//   kvaser.virtual=1        the channels are virtual: opens need kOpenAcceptVirtual
//   kvaser.rxqueue=N        receive queue depth (default 4096)
//   kvaser.fail.<entry>=R   inject status R (see vendor_control.h)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "platform/canbus/bus.h"
#include "vendors/common/device_lock.h"
#include "vendors/common/receive_wait.h"
#include "vendors/common/vendor_control.h"
#include "vendors/kvaser/canlib32_api.h"

namespace {

constexpr const char* kVendor = "kvaser";
// Cap on the handle table: once all 64 slots exist and none is free, canOpenChannel answers
// kErrNoHandles.
constexpr std::size_t kMaxHandles = 64;

// One open of a channel. Its number is its index in Library::handles, and it keeps its settings
// between canBusOff and canBusOn.
struct Handle {
  std::int32_t channel = 0;
  std::int32_t flags = 0;
  vendor::DeviceLock lock;
  // Applied when canBusOn opens the endpoint. canSetBusParams changes it.
  std::uint32_t bitRate = 125000;
  std::unique_ptr<canbus::Endpoint> endpoint;  // while on the bus
  // The last bus state that canRead delivered (or passed over as Active). A state event equal to
  // it is skipped, so each change is reported once.
  canbus::BusFrame::State reportedState = canbus::BusFrame::Active;
  // Set by a frame marked AfterLoss. It carries kMsgSwOverrun to the next message canRead reports,
  // even when the marked entry itself is a skipped state event.
  bool overrunPending = false;
  vendor::ReceiveWait wait;
};

// State shared by every handle. The mutex guards the handle table and all fields of every Handle.
// Only `initialized` is read without it.
struct Library {
  std::mutex mutex;
  std::atomic<bool> initialized{false};
  std::vector<std::unique_ptr<Handle>> handles;
  // Origin of the millisecond times that canRead returns.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

Library& Lib() {
  static Library library;
  return library;
}

// Returns null for a negative or too-large number, and for a slot that canClose emptied. The
// caller must hold the mutex.
Handle* Find(std::int32_t handle) {
  auto& handles = Lib().handles;
  if (handle < 0 || static_cast<std::size_t>(handle) >= handles.size()) return nullptr;
  return handles[static_cast<std::size_t>(handle)].get();
}

// Accepts a predefined negative code or a plain rate in bit/s between 5000 and 1000000, and
// returns 0 for anything else. For example, kBitrate62K gives 62500, 33333 gives 33333, and 2000
// gives 0.
std::uint32_t BitRateOfFreq(std::int32_t freq) {
  switch (freq) {
    case kvaser::kBitrate1M: return 1000000;
    case kvaser::kBitrate500K: return 500000;
    case kvaser::kBitrate250K: return 250000;
    case kvaser::kBitrate125K: return 125000;
    case kvaser::kBitrate100K: return 100000;
    case kvaser::kBitrate62K: return 62500;
    case kvaser::kBitrate50K: return 50000;
    case kvaser::kBitrate83K: return 83333;
    case kvaser::kBitrate10K: return 10000;
    default: break;
  }
  return (freq >= 5000 && freq <= 1000000) ? static_cast<std::uint32_t>(freq) : 0;
}

// The channel lock: exclusive for an exclusive open, shared otherwise, so an
// exclusive open and any other open of the channel exclude each other.
vendor::DeviceLock TakeChannelLock(std::int32_t channel, bool exclusive) {
  return vendor::DeviceLock::Take(canbus::DefaultBusName(), kVendor, std::to_string(channel), !exclusive);
}

// Used by both canBusOff and canClose. The handle stays valid, and canBusOn can open a new
// endpoint later. The waiter forgets the endpoint before the endpoint is destroyed.
void BusOff(Handle& h) {
  if (h.endpoint) h.endpoint->Close();
  h.wait.Forget(Lib().mutex);
  h.endpoint.reset();
}

// Turns a frame time in ns into ms since the library started. A frame 2.5 s after start gives
// 2500, and a frame stamped before start gives 0. The uint32 cast wraps after 2^32 ms.
std::uint32_t MillisOf(std::int64_t timeNs) {
  const auto start = std::chrono::duration_cast<std::chrono::nanoseconds>(Lib().start.time_since_epoch()).count();
  return static_cast<std::uint32_t>(std::max<std::int64_t>(0, timeNs - start) / 1000000);
}

// One message of a handle that is on the bus. Caller holds the mutex.
std::int32_t ReadOne(Handle& h, std::int32_t* id, void* msg, std::uint32_t* dlc, std::uint32_t* flags,
                     std::uint32_t* time) {
  // A handle that is off the bus reads as an empty queue rather than an error.
  if (!h.endpoint) return kvaser::kErrNoMsg;
  canbus::BusFrame f;
  for (;;) {
    const canbus::ReceiveResult r = h.wait.Next(*h.endpoint, f);
    if (r == canbus::ReceiveResult::Empty) return kvaser::kErrNoMsg;
    if (r == canbus::ReceiveResult::Closed) return kvaser::kErrHardware;
    // The overrun flag goes on the first message after the lost ones (on the
    // next one when that entry is a state event that is not reported).
    if (f.flags & canbus::BusFrame::AfterLoss) h.overrunPending = true;
    std::uint32_t outFlags = 0;
    if (f.kind == canbus::BusFrame::BusState) {
      const auto state = static_cast<canbus::BusFrame::State>(f.state);
      // A repeated state is consumed silently. A return to Active updates reportedState but is not
      // reported. So Active→Warning→Warning→Active→Warning yields two error-frame messages.
      if (state == h.reportedState) continue;
      h.reportedState = state;
      if (state == canbus::BusFrame::Active) continue;
      outFlags = kvaser::kMsgErrorFrame;
      // State changes and error frames carry no data and report id 0.
      f.length = 0;
    } else if (f.kind == canbus::BusFrame::ErrorFrame) {
      outFlags = kvaser::kMsgErrorFrame;
      f.length = 0;
    } else {
      outFlags = ((f.flags & canbus::BusFrame::Extended) ? kvaser::kMsgExt : kvaser::kMsgStd) |
                 ((f.flags & canbus::BusFrame::Remote) ? kvaser::kMsgRtr : 0);
    }
    // The pending overrun goes on this message and is cleared, so only one message carries it per
    // loss.
    if (h.overrunPending) outFlags |= kvaser::kMsgSwOverrun;
    h.overrunPending = false;
    // Bus frames may claim more than 8 bytes. Only up to 8 are copied, and dlc reports the copied
    // count.
    const std::uint8_t length = std::min<std::uint8_t>(f.length, 8);
    if (id) *id = static_cast<std::int32_t>(f.kind == canbus::BusFrame::Data ? f.id : 0);
    if (msg) std::memcpy(msg, f.data, length);
    if (dlc) *dlc = length;
    if (flags) *flags = outFlags;
    if (time) *time = MillisOf(f.timeNs);
    return kvaser::kOk;
  }
}

// Placed first in each entry point, so an injected status takes precedence over every parameter
// and handle check.
#define KVASER_INJECTED(entry)                                 \
  if (auto injected = vendor::InjectedFailure(kVendor, entry)) \
    return static_cast<std::int32_t>(*injected)

}  // namespace

CANLIB32_API void canInitializeLibrary() {
  vendor::InjectedFailure(kVendor, "canInitializeLibrary");  // counted only: it has no result
  Lib().initialized = true;
}

// The count comes from kvaser.channels (default 2), clamped to 0..64. For example, a setting of
// 100 reports 64.
CANLIB32_API std::int32_t canGetNumberOfChannels(std::int32_t* channels) {
  KVASER_INJECTED("canGetNumberOfChannels");
  if (!channels) return kvaser::kErrParam;
  *channels = static_cast<std::int32_t>(std::clamp<std::int64_t>(vendor::SettingInt(kVendor, "channels", 2), 0, 64));
  return kvaser::kOk;
}

CANLIB32_API std::int32_t canOpenChannel(std::int32_t channel, std::int32_t flags) {
  KVASER_INJECTED("canOpenChannel");
  // canInitializeLibrary must run first in this process. The flag is atomic because it is read
  // before the mutex is taken.
  if (!Lib().initialized) return kvaser::kErrNotInitialized;
  if (channel < 0 || channel >= vendor::SettingInt(kVendor, "channels", 2)) return kvaser::kErrNotFound;
  // With kvaser.virtual set, an open without kOpenAcceptVirtual fails as if the channel did not
  // exist.
  if (vendor::SettingInt(kVendor, "virtual", 0) != 0 && !(flags & kvaser::kOpenAcceptVirtual))
    return kvaser::kErrNotFound;
  std::lock_guard lock(Lib().mutex);
  auto& handles = Lib().handles;
  // The lowest closed slot is reused. For example, with handles [h0, empty, h2], the next open
  // returns 1.
  auto slot = std::find(handles.begin(), handles.end(), nullptr);
  // Checked before the channel lock is taken, so a full table never takes or holds that lock.
  if (slot == handles.end() && handles.size() >= kMaxHandles) return kvaser::kErrNoHandles;
  vendor::DeviceLock channelLock = TakeChannelLock(channel, (flags & kvaser::kOpenExclusive) != 0);
  // Another open already holds the lock in a conflicting mode: an exclusive request meets any
  // open, or a shared request meets an exclusive one.
  if (!channelLock) return kvaser::kErrNoChannels;
  auto h = std::make_unique<Handle>();
  h->channel = channel;
  h->flags = flags;
  h->lock = std::move(channelLock);
  // No free slot but room below kMaxHandles, so the table grows by one and the new index becomes
  // the handle.
  if (slot == handles.end()) slot = handles.insert(handles.end(), nullptr);
  *slot = std::move(h);
  return static_cast<std::int32_t>(slot - handles.begin());
}

CANLIB32_API std::int32_t canSetBusParams(std::int32_t handle, std::int32_t freq, std::uint32_t /*tseg1*/,
                                          std::uint32_t /*tseg2*/, std::uint32_t /*sjw*/,
                                          std::uint32_t /*noSamp*/, std::uint32_t /*syncmode*/) {
  KVASER_INJECTED("canSetBusParams");
  // Computed before the lock. The handle is still checked first, so a bad handle with a bad rate
  // answers kErrInvHandle. tseg1, tseg2, sjw, noSamp and syncmode play no part.
  const std::uint32_t rate = BitRateOfFreq(freq);
  std::lock_guard lock(Lib().mutex);
  Handle* h = Find(handle);
  if (!h) return kvaser::kErrInvHandle;
  if (rate == 0) return kvaser::kErrParam;
  // On the bus, the endpoint must accept the rate first. If it refuses, bitRate keeps its old
  // value for the next canBusOn.
  if (h->endpoint && !h->endpoint->SetBitRate(rate)) return kvaser::kErrParam;
  h->bitRate = rate;
  return kvaser::kOk;
}

CANLIB32_API std::int32_t canBusOn(std::int32_t handle) {
  KVASER_INJECTED("canBusOn");
  std::lock_guard lock(Lib().mutex);
  Handle* h = Find(handle);
  if (!h) return kvaser::kErrInvHandle;
  // Already on the bus: a second canBusOn changes nothing.
  if (h->endpoint) return kvaser::kOk;
  canbus::EndpointOptions options;
  options.bitRate = h->bitRate;
  // Depth from kvaser.rxqueue, clamped to 1..1048576 entries.
  options.receiveDepth = static_cast<std::size_t>(std::clamp<std::int64_t>(
      vendor::SettingInt(kVendor, "rxqueue", 4096), 1, 1 << 20));
  h->endpoint = canbus::Endpoint::Open(options);
  if (!h->endpoint) return kvaser::kErrDriver;
  // A new bus session starts with no pending overrun, and with Active as the baseline for state
  // reports.
  h->reportedState = canbus::BusFrame::Active;
  h->overrunPending = false;
  return kvaser::kOk;
}

CANLIB32_API std::int32_t canBusOff(std::int32_t handle) {
  KVASER_INJECTED("canBusOff");
  std::lock_guard lock(Lib().mutex);
  Handle* h = Find(handle);
  if (!h) return kvaser::kErrInvHandle;
  BusOff(*h);
  return kvaser::kOk;
}

CANLIB32_API std::int32_t canClose(std::int32_t handle) {
  KVASER_INJECTED("canClose");
  std::lock_guard lock(Lib().mutex);
  Handle* h = Find(handle);
  if (!h) return kvaser::kErrInvHandle;
  BusOff(*h);
  // Destroying the Handle also destroys the channel lock it owns. The number can then be reused by
  // canOpenChannel.
  Lib().handles[static_cast<std::size_t>(handle)].reset();
  return kvaser::kOk;
}

CANLIB32_API std::int32_t canWrite(std::int32_t handle, std::int32_t id, const void* msg, std::uint32_t dlc,
                                   std::uint32_t flags) {
  KVASER_INJECTED("canWrite");
  const std::uint32_t identifier = static_cast<std::uint32_t>(id);
  // kMsgExt forces an extended frame and kMsgStd forces a standard one. With neither flag, the id
  // decides: for example, 0x800 with flags 0 is sent extended, but 0x800 with kMsgStd answers
  // kErrParam.
  const bool extended = (flags & kvaser::kMsgExt) || (!(flags & kvaser::kMsgStd) && identifier > 0x7FF);
  // A negative id becomes a value above 0x1FFFFFFF and is refused. These checks come before the
  // handle lookup.
  if (dlc > 8 || (dlc > 0 && !msg) || identifier > (extended ? 0x1FFFFFFFu : 0x7FFu)) return kvaser::kErrParam;
  std::lock_guard lock(Lib().mutex);
  Handle* h = Find(handle);
  if (!h) return kvaser::kErrInvHandle;
  if (!h->endpoint) return kvaser::kErrHardware;
  canbus::BusFrame f;
  f.id = identifier;
  f.flags = static_cast<std::uint8_t>((extended ? canbus::BusFrame::Extended : 0) |
                                      ((flags & kvaser::kMsgRtr) ? canbus::BusFrame::Remote : 0));
  f.length = static_cast<std::uint8_t>(dlc);
  if (dlc > 0) std::memcpy(f.data, msg, dlc);
  // A send the endpoint refuses is reported as kErrTxBufOfl.
  return h->endpoint->Send(f) ? kvaser::kOk : kvaser::kErrTxBufOfl;
}

CANLIB32_API std::int32_t canRead(std::int32_t handle, std::int32_t* id, void* msg, std::uint32_t* dlc,
                                  std::uint32_t* flags, std::uint32_t* time) {
  KVASER_INJECTED("canRead");
  std::lock_guard lock(Lib().mutex);
  Handle* h = Find(handle);
  if (!h) return kvaser::kErrInvHandle;
  return ReadOne(*h, id, msg, dlc, flags, time);
}

CANLIB32_API std::int32_t canReadWait(std::int32_t handle, std::int32_t* id, void* msg, std::uint32_t* dlc,
                                      std::uint32_t* flags, std::uint32_t* time, std::uint32_t timeoutMs) {
  KVASER_INJECTED("canReadWait");
  // The deadline is fixed once, so the whole wait is bounded by timeoutMs, however many polls it
  // takes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard lock(Lib().mutex);
      Handle* h = Find(handle);
      if (!h) return kvaser::kErrInvHandle;
      const std::int32_t r = ReadOne(*h, id, msg, dlc, flags, time);
      // Any result but an empty queue ends the wait at once, including kErrInvHandle when another
      // thread closed the handle meanwhile.
      if (r != kvaser::kErrNoMsg) return r;
    }
    // Tested after a read, so timeout 0 makes exactly one attempt.
    if (std::chrono::steady_clock::now() >= deadline) return kvaser::kErrNoMsg;
    // The mutex is released while sleeping, so other calls on any handle can run between polls.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

CANLIB32_API std::int32_t canReadStatus(std::int32_t handle, std::uint32_t* flags) {
  KVASER_INJECTED("canReadStatus");
  if (!flags) return kvaser::kErrParam;
  std::lock_guard lock(Lib().mutex);
  Handle* h = Find(handle);
  if (!h) return kvaser::kErrInvHandle;
  std::uint32_t status = kvaser::kStatErrorActive;
  // A state of Active leaves kStatErrorActive as set above.
  if (h->endpoint) {
    switch (h->endpoint->State()) {
      case canbus::BusFrame::Warning: status = kvaser::kStatErrorWarning; break;
      case canbus::BusFrame::Passive: status = kvaser::kStatErrorPassive; break;
      case canbus::BusFrame::BusOff: status = kvaser::kStatBusOff; break;
      case canbus::BusFrame::Active: break;
    }
    if (h->endpoint->Pending() > 0) status |= kvaser::kStatRxPending;
  } else {
    // A handle that is off the bus reports bus off, with no pending bit.
    status = kvaser::kStatBusOff;
  }
  *flags = status;
  return kvaser::kOk;
}

CANLIB32_API std::int32_t canFlushReceiveQueue(std::int32_t handle) {
  KVASER_INJECTED("canFlushReceiveQueue");
  std::lock_guard lock(Lib().mutex);
  Handle* h = Find(handle);
  if (!h) return kvaser::kErrInvHandle;
  if (h->endpoint) {
    canbus::BusFrame f;
    while (h->wait.Next(*h->endpoint, f) == canbus::ReceiveResult::Frame) {
      // State events thrown away here still move reportedState. A later event with the same state
      // is therefore not reported as a change.
      if (f.kind == canbus::BusFrame::BusState) h->reportedState = static_cast<canbus::BusFrame::State>(f.state);
    }
    // Discards the endpoint's loss count and any loss already noted, so no message after the flush
    // carries kMsgSwOverrun for frames lost before it.
    h->endpoint->TakeOverruns();
  }
  h->overrunPending = false;
  return kvaser::kOk;
}

CANLIB32_API std::int32_t canFlushTransmitQueue(std::int32_t handle) {
  KVASER_INJECTED("canFlushTransmitQueue");
  std::lock_guard lock(Lib().mutex);
  // Frames leave for the wire as they are written: there is nothing to discard.
  return Find(handle) ? kvaser::kOk : kvaser::kErrInvHandle;
}

CANLIB32_API std::int32_t canReadSync(std::int32_t handle, std::uint32_t timeoutMs) {
  KVASER_INJECTED("canReadSync");
  std::lock_guard lock(Lib().mutex);
  Handle* h = Find(handle);
  if (!h) return kvaser::kErrInvHandle;
  if (!h->endpoint) return kvaser::kErrHardware;
  // The mutex is handed to the waiter along with the endpoint. A handle that is off the bus
  // answers kErrHardware without waiting.
  return h->wait.Wait(Lib().mutex, *h->endpoint, std::chrono::milliseconds(timeoutMs)) ? kvaser::kOk
                                                                                           : kvaser::kErrTimeout;
}
