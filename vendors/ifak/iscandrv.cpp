// Stand-in for IFAK's "isCandrv" library: three devices (USB, PCI, PCMCIA),
// each a channel on the virtual bus (platform/canbus), used by one program at
// a time (a lock file per bus and device). Test control
// (CORVAN_VENDOR_CONTROL):
//   ifak.devices=0,1,2    the devices plugged in (device bytes)
//   ifak.version=N        driver version (major * 100 + minor)
//   ifak.rxqueue=N        receive queue depth (default 4096)
//   ifak.fail.<entry>=R   inject result R (see vendor_control.h)

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "platform/canbus/bus.h"
#include "vendors/common/device_lock.h"
#include "vendors/common/receive_wait.h"
#include "vendors/common/vendor_control.h"
#include "vendors/ifak/ifak_api.h"

namespace {

// The prefix of this library's control keys (for example "ifak.devices") and the vendor part of
// its lock file names.
constexpr const char* kVendor = "ifak";

// State of one device byte. A non-null endpoint means the device is open, and the lock is held
// only while it is. reportedState is the last bus state handed to the caller, so each change is
// reported once.
struct Device {
  std::unique_ptr<canbus::Endpoint> endpoint;
  vendor::DeviceLock lock;
  std::uint8_t rateCode = 0;
  bool handlerRunning = false;
  std::uint16_t messageId = ifak::kAcceptAll;
  canbus::BusFrame::State reportedState = canbus::BusFrame::Active;
  vendor::ReceiveWait wait;
};

// One mutex guards all devices, their receive waits and their endpoints' lives.
struct Library {
  std::mutex mutex;
  Device devices[ifak::kDeviceCount];
};

Library& Lib() {
  static Library library;
  return library;
}

// Indexed by rate code, so code 5 (kRate125k) gives 125000. Code 0 and any code above 9 give 0,
// which isCAN_DeviceInit turns into kInvalidParameter.
std::uint32_t BitRateOfCode(std::uint8_t code) {
  static constexpr std::uint32_t kRates[] = {0, 10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000, 1000000};
  return code < std::size(kRates) ? kRates[code] : 0;
}

// Reads the setting afresh on each call, so a test can plug or unplug a device while the program
// runs. With "ifak.devices=0,2", device 1 is absent. Empty items such as the one in "0,,2" are
// skipped.
bool Present(std::uint8_t device) {
  if (device >= ifak::kDeviceCount) return false;
  std::stringstream list(vendor::Setting(kVendor, "devices", "0,1,2"));
  std::string item;
  while (std::getline(list, item, ','))
    if (!item.empty() && std::atoi(item.c_str()) == device) return true;
  return false;
}

// One program at a time per device: an exclusive lock on a file named after
// the bus and the device, released when the device closes or the program ends.
vendor::DeviceLock TakeDeviceLock(std::uint8_t device) {
  // The device part of the file name is the decimal device byte, so each of the three devices has
  // its own lock on the default bus.
  return vendor::DeviceLock::Take(canbus::DefaultBusName(), kVendor, std::to_string(device));
}

// Caller holds the library's mutex.
void CloseDevice(Device& d) {
  // Close ends a wait that is blocked in the endpoint. Forget then lets go of the mutex until that
  // waiter has left, and only after that may the endpoint be destroyed. rateCode and messageId are
  // kept, so the configuration still reports them after closing.
  if (d.endpoint) d.endpoint->Close();
  d.wait.Forget(Lib().mutex);
  d.endpoint.reset();
  d.lock.Release();
  d.handlerRunning = false;
}

// The device of an open call, or null with the reason in `result`.
Device* OpenDevice(std::uint8_t device, std::uint8_t& result) {
  // An out-of-range byte is kDeviceNotFound. An in-range device that is closed is kNotInitialised,
  // whether or not it is present.
  if (device >= ifak::kDeviceCount) {
    result = ifak::kDeviceNotFound;
    return nullptr;
  }
  Device& d = Lib().devices[device];
  if (!d.endpoint) {
    result = ifak::kNotInitialised;
    return nullptr;
  }
  return &d;
}

// Active maps to kOk, but isCAN_ReceiveMessage never returns this for Active: it skips that
// change.
std::uint8_t EventOfState(canbus::BusFrame::State state) {
  switch (state) {
    case canbus::BusFrame::Warning: return ifak::kErrorWarning;
    case canbus::BusFrame::Passive: return ifak::kErrorPassive;
    case canbus::BusFrame::BusOff: return ifak::kBusOff;
    case canbus::BusFrame::Active: break;
  }
  return ifak::kOk;
}

// Runs before any argument check or the mutex. Every call is counted, and the injected result is
// cut to a byte.
#define IFAK_INJECTED(entry)                                   \
  if (auto injected = vendor::InjectedFailure(kVendor, entry)) \
    return static_cast<std::uint8_t>(*injected)

}  // namespace

// On an open device only the bit rate changes, and the endpoint and its queued frames stay. In
// both cases the handler is restarted and the filter is reset.
ISCANDRV_API std::uint8_t isCAN_DeviceInit(std::uint8_t device, std::uint8_t rateCode) {
  IFAK_INJECTED("isCAN_DeviceInit");
  if (!Present(device)) return ifak::kDeviceNotFound;
  const std::uint32_t rate = BitRateOfCode(rateCode);
  if (rate == 0) return ifak::kInvalidParameter;
  std::lock_guard lock(Lib().mutex);
  Device& d = Lib().devices[device];
  if (d.endpoint) {
    if (!d.endpoint->SetBitRate(rate)) return ifak::kInvalidParameter;
  } else {
    // The lock is taken before the endpoint is opened. If opening fails, the local lock is
    // released on return, so no file lock stays behind.
    vendor::DeviceLock deviceLock = TakeDeviceLock(device);
    if (!deviceLock) return ifak::kAlreadyInUse;
    canbus::EndpointOptions options;
    options.bitRate = rate;
    // The depth is clamped to 1..1<<20. A setting of 0 gives a queue of one frame.
    options.receiveDepth = static_cast<std::size_t>(std::clamp<std::int64_t>(
        vendor::SettingInt(kVendor, "rxqueue", 4096), 1, 1 << 20));
    d.endpoint = canbus::Endpoint::Open(options);
    if (!d.endpoint) return ifak::kDeviceNotFound;
    d.lock = std::move(deviceLock);
    // A fresh open starts from Active, so a first change to Warning is reported.
    d.reportedState = canbus::BusFrame::Active;
  }
  d.rateCode = rateCode;
  d.handlerRunning = true;
  d.messageId = ifak::kAcceptAll;
  return ifak::kOk;
}

ISCANDRV_API std::uint8_t isCAN_TransmitMessage(std::uint8_t device, const IfakMsg* msg) {
  IFAK_INJECTED("isCAN_TransmitMessage");
  // Checked before the mutex: only 11-bit identifiers (up to 0x7FF) and at most 8 data bytes.
  if (!msg || msg->len > 8 || msg->id > 0x7FF) return ifak::kInvalidParameter;
  std::lock_guard lock(Lib().mutex);
  std::uint8_t result = ifak::kOk;
  Device* d = OpenDevice(device, result);
  if (!d) return result;
  canbus::BusFrame f;
  f.id = msg->id;
  f.flags = msg->rtr ? canbus::BusFrame::Remote : 0;
  f.length = msg->len;
  std::memcpy(f.data, msg->data, msg->len);
  if (d->endpoint->Send(f)) return ifak::kOk;
  // A refused send is kBusOff when the endpoint is bus off, else kTransmitBusy.
  return d->endpoint->State() == canbus::BusFrame::BusOff ? ifak::kBusOff : ifak::kTransmitBusy;
}

ISCANDRV_API std::uint8_t isCAN_ReceiveMessage(std::uint8_t device, IfakMsg* msg) {
  IFAK_INJECTED("isCAN_ReceiveMessage");
  if (!msg) return ifak::kInvalidParameter;
  std::lock_guard lock(Lib().mutex);
  std::uint8_t result = ifak::kOk;
  Device* d = OpenDevice(device, result);
  if (!d) return result;
  if (!d->handlerRunning) return ifak::kHandlerStopped;
  // A pending overrun is reported ahead of the queued frames.
  if (d->endpoint->TakeOverruns() > 0) return ifak::kBufferOverrun;
  canbus::BusFrame f;
  // Loops past frames that give the caller nothing: repeated bus states, a return to Active,
  // extended identifiers and filtered identifiers.
  for (;;) {
    const canbus::ReceiveResult r = d->wait.Next(*d->endpoint, f);
    if (r == canbus::ReceiveResult::Empty) return ifak::kQueueEmpty;
    if (r == canbus::ReceiveResult::Closed) return ifak::kNotInitialised;
    if (f.kind == canbus::BusFrame::ErrorFrame) return ifak::kBusError;
    if (f.kind == canbus::BusFrame::BusState) {
      const auto state = static_cast<canbus::BusFrame::State>(f.state);
      // For example, Warning followed by another Warning: the second is dropped.
      if (state == d->reportedState) continue;
      d->reportedState = state;
      // A return to Active is recorded silently, so a later Warning is reported again.
      if (state == canbus::BusFrame::Active) continue;
      return EventOfState(state);
    }
    // 11-bit identifiers only; the acceptance value picks one identifier.
    if (f.flags & canbus::BusFrame::Extended) continue;
    if (d->messageId != ifak::kAcceptAll && f.id != d->messageId) continue;
    msg->id = static_cast<std::uint16_t>(f.id);
    msg->rtr = (f.flags & canbus::BusFrame::Remote) ? 1 : 0;
    // The length is capped at 8 so the copy stays inside msg->data. Bytes past it are zeroed
    // rather than left from an earlier call.
    msg->len = std::min<std::uint8_t>(f.length, 8);
    std::memset(msg->data, 0, sizeof msg->data);
    std::memcpy(msg->data, f.data, msg->len);
    return ifak::kOk;
  }
}

ISCANDRV_API std::uint8_t isCAN_CloseDevice(std::uint8_t device) {
  IFAK_INJECTED("isCAN_CloseDevice");
  std::lock_guard lock(Lib().mutex);
  std::uint8_t result = ifak::kOk;
  Device* d = OpenDevice(device, result);
  if (!d) return result;
  // Closing a device that is already closed returns kNotInitialised from OpenDevice.
  CloseDevice(*d);
  return ifak::kOk;
}

ISCANDRV_API std::uint8_t isCAN_SetMessageID(std::uint8_t device, std::uint16_t messageId) {
  IFAK_INJECTED("isCAN_SetMessageID");
  std::lock_guard lock(Lib().mutex);
  std::uint8_t result = ifak::kOk;
  Device* d = OpenDevice(device, result);
  if (!d) return result;
  // Not range-checked. A value above 0x7FF other than kAcceptAll matches no frame this library
  // delivers.
  d->messageId = messageId;
  return ifak::kOk;
}

ISCANDRV_API std::uint8_t isCAN_GetDriverConfiguration(std::uint8_t device, IfakDriverConfig* config) {
  IFAK_INJECTED("isCAN_GetDriverConfiguration");
  if (!config) return ifak::kInvalidParameter;
  // Works on a closed device too, so a caller can query presence and the version before opening.
  if (device >= ifak::kDeviceCount) return ifak::kDeviceNotFound;
  std::lock_guard lock(Lib().mutex);
  const Device& d = Lib().devices[device];
  *config = IfakDriverConfig{};
  // The default 210 reads as version 2.10 under major * 100 + minor.
  config->driverVersion = static_cast<std::uint16_t>(vendor::SettingInt(kVendor, "version", 210));
  config->present = Present(device) ? 1 : 0;
  config->open = d.endpoint ? 1 : 0;
  config->rateCode = d.rateCode;
  config->handlerRunning = d.handlerRunning ? 1 : 0;
  config->messageId = d.messageId;
  if (d.endpoint) {
    // The pending count is capped at 0xFFFF to fit the 16-bit field.
    config->rxPending = static_cast<std::uint16_t>(std::min<std::size_t>(d.endpoint->Pending(), 0xFFFF));
    config->busLoad = static_cast<std::uint16_t>(std::clamp(d.endpoint->BusLoadPercent(), 0, 100));
  }
  return ifak::kOk;
}

ISCANDRV_API std::uint8_t isCAN_StartMessageHandler(std::uint8_t device) {
  IFAK_INJECTED("isCAN_StartMessageHandler");
  std::lock_guard lock(Lib().mutex);
  std::uint8_t result = ifak::kOk;
  Device* d = OpenDevice(device, result);
  if (!d) return result;
  // Restarting discards what queued up while the handler was stopped. The last bus state seen is
  // recorded so stale changes are not reported later, and the overrun count is cleared.
  if (!d->handlerRunning) {
    // Frames that arrived while the handler was stopped were never kept.
    canbus::BusFrame f;
    while (d->wait.Next(*d->endpoint, f) == canbus::ReceiveResult::Frame) {
      if (f.kind == canbus::BusFrame::BusState) d->reportedState = static_cast<canbus::BusFrame::State>(f.state);
    }
    d->endpoint->TakeOverruns();
  }
  d->handlerRunning = true;
  return ifak::kOk;
}

ISCANDRV_API std::uint8_t isCAN_StopMessageHandler(std::uint8_t device) {
  IFAK_INJECTED("isCAN_StopMessageHandler");
  std::lock_guard lock(Lib().mutex);
  std::uint8_t result = ifak::kOk;
  Device* d = OpenDevice(device, result);
  if (!d) return result;
  // Frames still queue in the endpoint while the handler is stopped. isCAN_StartMessageHandler
  // discards them.
  d->handlerRunning = false;
  return ifak::kOk;
}

ISCANDRV_API std::uint8_t isCAN_WaitForMessage(std::uint8_t device, std::uint32_t timeoutMs) {
  IFAK_INJECTED("isCAN_WaitForMessage");
  std::lock_guard lock(Lib().mutex);
  std::uint8_t result = ifak::kOk;
  Device* d = OpenDevice(device, result);
  if (!d) return result;
  if (!d->handlerRunning) return ifak::kHandlerStopped;
  // Wait lets go of the library mutex while blocked, so other devices and sends go on. CloseDevice
  // waits for it to leave before freeing the endpoint.
  return d->wait.Wait(Lib().mutex, *d->endpoint, std::chrono::milliseconds(timeoutMs)) ? ifak::kOk : ifak::kQueueEmpty;
}
