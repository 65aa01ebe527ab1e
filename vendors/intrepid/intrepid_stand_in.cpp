// Stand-in for the Intrepid library: devices from the control file, the old
// (20-byte records) or new (96-byte records) generation chosen by its version,
// exclusive device opens (a lock file per bus and serial number, so across
// processes too), CAN networks on platform/canbus with their bit rates set on
// the live device, batch reception with hardware time stamps, and the error
// list with its descriptions.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/canbus/bus.h"
#include "vendors/common/device_lock.h"
#include "vendors/common/receive_wait.h"
#include "vendors/common/vendor_control.h"
#include "vendors/intrepid/intrepid_api.h"

// Implements the icsneo C entry points over devices listed in the vendor settings and CAN
// endpoints from platform/canbus. One process-wide Library, guarded by a single mutex, holds every
// handed-out Device pointer and a bounded error list. Each export first checks for an injected
// failure, then locks the mutex and checks the handle against the set with Find. Callers find
// devices, open one with its record, transmit, receive or wait, then close. Opening takes a
// per-serial lock and opens HSCAN; other networks open on first transmit or bit-rate change.
// Closing leaves the handle valid until icsneoFreeObject deletes it.
#define ICS_EXPORT __attribute__((visibility("default")))

namespace {

// Prefix of every setting this file reads and the vendor name under which failures are injected.
constexpr const char* kVendor = "intrepid";
constexpr std::uint32_t kDefaultBitRate = 500000;
// Above ICS_OLD_LIBRARY_VERSION, so icsneoFindDevices answers unless the "version" setting is 802
// or lower.
constexpr int kDefaultVersion = 903;

struct DeviceInfo {
  std::uint32_t type = 0;
  std::int32_t serial = 0;
};

// "intrepid.devices": device types separated by ','; serial numbers follow
// from the position (or "intrepid.serials", same order). One ValueCAN 3 by default.
std::vector<DeviceInfo> ReadDevices() {
  // Re-read on every find and open, so changes to the control file show up without reloading.
  std::vector<DeviceInfo> devices;
  std::stringstream types(vendor::Setting(kVendor, "devices", "16"));
  std::stringstream serials(vendor::Setting(kVendor, "serials"));
  std::string type, serial;
  // The 255 cap matches the room the find calls allow. Empty or unparsable types are skipped
  // without using up a serial.
  while (std::getline(types, type, ',') && devices.size() < 255) {
    if (type.empty()) continue;
    DeviceInfo d;
    const std::optional<std::int64_t> typeNumber = vendor::SettingNumber(type);
    if (!typeNumber) continue;
    d.type = static_cast<std::uint32_t>(*typeNumber);
    // Default serial comes from the accepted position: "16,8" with no serials gives 50001 and
    // 50002.
    d.serial = static_cast<std::int32_t>(50001 + devices.size());
    // Serials pair with accepted types only: types "16,,8" with serials "7,9" give 16→7 and 8→9.
    // An empty or unparsable serial keeps the default.
    if (std::getline(serials, serial, ',') && !serial.empty())
      if (const std::optional<std::int64_t> number = vendor::SettingNumber(serial))
        d.serial = static_cast<std::int32_t>(*number);
    devices.push_back(d);
  }
  return devices;
}

int Version() { return static_cast<int>(vendor::SettingInt(kVendor, "version", kDefaultVersion)); }

struct ErrorInfo {
  int number;
  const char* shortText;
  const char* longText;
  int severity;
  int restart;
};

// Table read by icsneoGetErrorInfo: number, both descriptions, severity, and whether a restart is
// needed (1 only for device not found).
constexpr ErrorInfo kErrors[] = {
    {ICS_ERR_DEVICE_NOT_FOUND, "Device not found", "The device was not found or has been disconnected.", 2, 1},
    {ICS_ERR_DEVICE_IN_USE, "Device in use", "The device is already open by another application.", 2, 0},
    {ICS_ERR_INVALID_BIT_RATE, "Invalid bit rate", "The network does not support the requested bit rate.", 1, 0},
    {ICS_ERR_INVALID_NETWORK, "Invalid network", "The device has no such network.", 1, 0},
    {ICS_ERR_TRANSMIT_FAILED, "Transmit failed", "The message could not be queued for transmission.", 1, 0},
    {ICS_ERR_RX_OVERFLOW, "Receive buffer overflow", "Messages were lost because the receive buffer was full.", 1,
     0},
    {ICS_ERR_INVALID_HANDLE, "Invalid handle", "The device handle is not open.", 2, 0},
    {ICS_ERR_BUS_OFF, "Bus off", "The CAN controller is bus-off and cannot transmit.", 2, 0},
};

struct Network {
  std::unique_ptr<canbus::Endpoint> endpoint;
  // Kept even without an endpoint, so a rate set by icsneoSetBitRate is used when OpenNetwork
  // later creates one.
  std::uint32_t bitRate = kDefaultBitRate;
  vendor::ReceiveWait wait;
};

struct Device {
  DeviceInfo info;
  vendor::DeviceLock lock;
  // False after icsneoClosePort while the pointer is still in the handle set; calls that need an
  // open device then fail.
  bool open = false;
  // Zero point of the hardware time stamps written by SetTime.
  std::int64_t openNs = 0;
  std::map<int, Network> networks;
};

void CloseDevice(Device& device);

struct Library {
  std::mutex mutex;
  std::set<Device*> devices;  // every handle handed out and not yet freed
  std::deque<int> errors;     // the error list, oldest first

  // Unloaded, or the program ends, with devices still open: they leave the
  // bus and their handles are freed.
  ~Library() {
    // Runs without taking the mutex, at static destruction.
    for (Device* device : devices) {
      CloseDevice(*device);
      delete device;
    }
  }
};

Library& Lib() {
  // Function-local static, built on first use from any entry point.
  static Library library;
  return library;
}

void AddError(int number) {  // caller holds the mutex
  auto& errors = Lib().errors;
  // Holds at most ICS_MAX_ERRORS: at 600 entries the oldest is dropped before the new one is
  // added.
  if (errors.size() >= static_cast<std::size_t>(ICS_MAX_ERRORS)) errors.pop_front();
  errors.push_back(number);
}

Device* Find(IcsHandle handle) {  // caller holds the mutex
  // The handle is only compared against the set, so an unknown or freed pointer gives null and is
  // never dereferenced.
  auto* device = static_cast<Device*>(handle);
  return Lib().devices.count(device) ? device : nullptr;
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsCanNetwork(int network) { return network >= NETID_HSCAN && network <= NETID_HSCAN3; }

bool SupportedBitRate(int bitRate) {
  static constexpr int kRates[] = {20000, 33333, 50000, 62500, 83333, 100000, 125000, 250000, 500000, 800000, 1000000};
  return std::find(std::begin(kRates), std::end(kRates), bitRate) != std::end(kRates);
}

// Keyed by bus name and serial, so a second open of the same serial, in this process or another,
// gets an empty lock.
vendor::DeviceLock LockDevice(const DeviceInfo& info) {
  return vendor::DeviceLock::Take(canbus::DefaultBusName(), "icsneo", std::to_string(info.serial));
}

// Opens the network's endpoint when it has none. Caller holds the mutex.
Network* OpenNetwork(Device& device, int network) {
  // operator[] creates the entry with the default rate, or finds one a bit-rate call made. A
  // failed open erases it again, so the map keeps only networks with an endpoint.
  Network& n = device.networks[network];
  if (!n.endpoint) {
    canbus::EndpointOptions options;
    options.bitRate = n.bitRate;
    // Endpoint queue depth equals the most one icsneoGetMessages call can return.
    options.receiveDepth = ICS_MAX_RX_MESSAGES;
    // Needed so ErrorFrame and BusState frames reach ToMessage.
    options.errorFrames = true;
    n.endpoint = canbus::Endpoint::Open(options);
    if (!n.endpoint) {
      device.networks.erase(network);
      return nullptr;
    }
  }
  return &n;
}

void CloseDevice(Device& device) {  // caller holds the mutex
  for (auto& [id, network] : device.networks)
    if (network.endpoint) network.endpoint->Close();
  for (auto& [id, network] : device.networks) network.wait.Forget(Lib().mutex);
  // After this the Device has no networks and holds no lock; it stays in the handle set until
  // icsneoFreeObject.
  device.networks.clear();
  device.lock.Release();
  device.open = false;
}

void SetTime(icsSpyMessage& m, const Device& device, std::int64_t timeNs) {
  // 100 ns units since open, clamped to 0 for earlier frames. A frame 2.5 ms after open gives
  // 2,500,000 / 100 = 25,000: low word 25000, high word 0.
  const auto units = static_cast<std::uint64_t>(std::max<std::int64_t>(0, timeNs - device.openNs) / 100);
  m.timeHardware = static_cast<std::uint32_t>(units);
  m.timeHardware2 = static_cast<std::uint32_t>(units >> 32);
}

// Returns false for frames that must not be delivered: the device's own transmissions and unknown
// kinds. The caller then reuses the slot.
bool ToMessage(const Device& device, int network, const canbus::BusFrame& f, icsSpyMessage& m) {
  std::memset(&m, 0, sizeof m);
  m.networkId = static_cast<std::uint8_t>(network);
  m.protocol = 1;  // CAN
  SetTime(m, device, f.timeNs);
  switch (f.kind) {
    case canbus::BusFrame::Data:
      if (f.flags & canbus::BusFrame::Own) return false;
      if (f.flags & canbus::BusFrame::Extended) m.statusBitField |= SPY_STATUS_XTD_FRAME;
      if (f.flags & canbus::BusFrame::Remote) m.statusBitField |= SPY_STATUS_REMOTE_FRAME;
      m.arbIdOrHeader = static_cast<std::int32_t>(f.id);
      // The length is clamped to 8, while all 8 data bytes are always copied.
      m.numberBytesData = std::min<std::uint8_t>(f.length, 8);
      std::memcpy(m.data, f.data, 8);
      return true;
    case canbus::BusFrame::ErrorFrame:
      // GLOBAL_ERR is set with the error-frame bit, so both fall under SPY_STATUS_ERROR_MASK.
      m.statusBitField = SPY_STATUS_GLOBAL_ERR | SPY_STATUS_CAN_ERROR_FRAME;
      return true;
    case canbus::BusFrame::BusState:
      switch (f.state) {
        case canbus::BusFrame::Warning: m.statusBitField = SPY_STATUS_BUS_WARNING; break;
        case canbus::BusFrame::Passive: m.statusBitField = SPY_STATUS_BUS_PASSIVE; break;
        case canbus::BusFrame::BusOff: m.statusBitField = SPY_STATUS_BUS_OFF; break;
        // Any state other than warning, passive or bus-off is reported as back to error-active.
        default: m.statusBitField = SPY_STATUS_BUS_ACTIVE; break;
      }
      return true;
    default:
      return false;
  }
}

// Room from an in/out count: 0 or negative gives the maximum, 50 gives 50, and 30000 with a
// maximum of 20000 gives 20000.
int Room(const int* count, int maximum) { return (*count <= 0 || *count > maximum) ? maximum : *count; }

}  // namespace

extern "C" {

ICS_EXPORT int icsneoGetDLLVersion(void) {
  // An injected failure value is returned as the version itself.
  if (auto failure = vendor::InjectedFailure(kVendor, "icsneoGetDLLVersion")) return static_cast<int>(*failure);
  return Version();
}

ICS_EXPORT int icsneoFindNeoDevices(std::uint32_t deviceTypes, NeoDevice* devices, int* count) {
  if (auto failure = vendor::InjectedFailure(kVendor, "icsneoFindNeoDevices")) return static_cast<int>(*failure);
  if (!devices || !count) return 0;
  const int room = Room(count, 255);
  int n = 0;
  for (const auto& d : ReadDevices()) {
    if (n >= room) break;
    // deviceTypes acts as a bit mask: mask 16 matches only type 16, and mask 7 matches types 1, 4
    // and 7.
    if (!(d.type & deviceTypes)) continue;
    // Handle and client count 0; at most one client, matching the exclusive lock taken on open.
    devices[n] = NeoDevice{d.type, 0, 0, d.serial, 1};
    ++n;
  }
  *count = n;
  return 1;
}

ICS_EXPORT int icsneoFindDevices(NeoDeviceEx* devices, int* count, std::uint32_t deviceTypes,
                                 std::uint32_t /*reserved1*/, void* /*options*/, std::uint32_t /*reserved2*/) {
  if (auto failure = vendor::InjectedFailure(kVendor, "icsneoFindDevices")) return static_cast<int>(*failure);
  if (!devices || !count) return 0;
  // Fails for the old generation, so callers must fall back to icsneoFindNeoDevices.
  if (Version() <= ICS_OLD_LIBRARY_VERSION) return 0;  // not in the old library
  const int room = Room(count, 255);
  int n = 0;
  for (const auto& d : ReadDevices()) {
    if (n >= room) break;
    if (!(d.type & deviceTypes)) continue;
    // Zeroed first so status and reserved bytes are 0; firmware is reported as 7.10.
    std::memset(&devices[n], 0, sizeof devices[n]);
    devices[n].neoDevice = NeoDevice{d.type, 0, 0, d.serial, 1};
    devices[n].firmwareMajor = 7;
    devices[n].firmwareMinor = 10;
    ++n;
  }
  *count = n;
  return 1;
}

ICS_EXPORT int icsneoOpenNeoDevice(void* device, IcsHandle* handle, std::uint8_t* /*networkIds*/,
                                   int /*configRead*/, int /*options*/) {
  if (auto failure = vendor::InjectedFailure(kVendor, "icsneoOpenNeoDevice")) return static_cast<int>(*failure);
  if (!device || !handle) return 0;
  *handle = nullptr;
  NeoDevice wanted;
  // Only the first 20 bytes are read, so a NeoDevice and a NeoDeviceEx both work; the latter
  // starts with one.
  std::memcpy(&wanted, device, sizeof wanted);
  std::lock_guard lock(Lib().mutex);
  const auto devices = ReadDevices();
  auto it = std::find_if(devices.begin(), devices.end(), [&](const DeviceInfo& d) {
    // Both serial and type must match a current settings entry.
    return d.serial == wanted.serialNumber && d.type == wanted.deviceType;
  });
  if (it == devices.end()) {
    AddError(ICS_ERR_DEVICE_NOT_FOUND);
    return 0;
  }
  auto opened = std::make_unique<Device>();
  opened->info = *it;
  opened->lock = LockDevice(*it);
  if (!opened->lock) {
    AddError(ICS_ERR_DEVICE_IN_USE);
    return 0;
  }
  opened->open = true;
  // Set before HSCAN opens, so time stamps start near zero.
  opened->openNs = NowNs();
  // HSCAN is opened at once; on failure CloseDevice releases the lock taken above, and the error
  // reported is device not found.
  if (!OpenNetwork(*opened, NETID_HSCAN)) {
    CloseDevice(*opened);
    AddError(ICS_ERR_DEVICE_NOT_FOUND);
    return 0;
  }
  *handle = opened.get();
  Lib().devices.insert(opened.release());
  return 1;
}

ICS_EXPORT int icsneoClosePort(IcsHandle handle, int* errorCount) {
  if (auto failure = vendor::InjectedFailure(kVendor, "icsneoClosePort")) return static_cast<int>(*failure);
  std::lock_guard lock(Lib().mutex);
  // Written before the handle check, so it reports the pending error count even for an unknown
  // handle.
  if (errorCount) *errorCount = static_cast<int>(Lib().errors.size());
  Device* device = Find(handle);
  if (!device) return 0;
  CloseDevice(*device);
  return 1;
}

ICS_EXPORT void icsneoFreeObject(IcsHandle handle) {
  // With an injected failure the handle is left in place.
  if (vendor::InjectedFailure(kVendor, "icsneoFreeObject")) return;
  std::lock_guard lock(Lib().mutex);
  Device* device = Find(handle);
  if (!device) return;
  CloseDevice(*device);
  Lib().devices.erase(device);
  delete device;
}

ICS_EXPORT int icsneoTxMessages(IcsHandle handle, icsSpyMessage* messages, int network, int count) {
  if (auto failure = vendor::InjectedFailure(kVendor, "icsneoTxMessages")) return static_cast<int>(*failure);
  std::lock_guard lock(Lib().mutex);
  Device* device = Find(handle);
  if (!device || !device->open) {
    AddError(ICS_ERR_INVALID_HANDLE);
    return 0;
  }
  // A count of 0 with a message buffer sends nothing and succeeds.
  if (!messages || count < 0 || !IsCanNetwork(network)) {
    AddError(ICS_ERR_INVALID_NETWORK);
    return 0;
  }
  // Opens the network on first use at its remembered bit rate.
  Network* net = OpenNetwork(*device, network);
  if (!net) {
    AddError(ICS_ERR_INVALID_NETWORK);
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    const icsSpyMessage& m = messages[i];
    canbus::BusFrame frame;
    const bool extended = m.statusBitField & SPY_STATUS_XTD_FRAME;
    // The id is masked to 11 or 29 bits: standard 0x1234 is sent as 0x234.
    frame.id = static_cast<std::uint32_t>(m.arbIdOrHeader) & (extended ? 0x1FFFFFFFu : 0x7FFu);
    frame.flags = (extended ? canbus::BusFrame::Extended : 0) |
                  ((m.statusBitField & SPY_STATUS_REMOTE_FRAME) ? canbus::BusFrame::Remote : 0);
    frame.length = std::min<std::uint8_t>(m.numberBytesData, 8);
    std::memcpy(frame.data, m.data, 8);
    // Stops at the first failed send; earlier messages of the batch are already on the bus. The
    // error recorded depends on whether the endpoint is bus-off.
    if (!net->endpoint->Send(frame)) {
      AddError(net->endpoint->State() == canbus::BusFrame::BusOff ? ICS_ERR_BUS_OFF : ICS_ERR_TRANSMIT_FAILED);
      return 0;
    }
  }
  return 1;
}

ICS_EXPORT int icsneoGetMessages(IcsHandle handle, icsSpyMessage* messages, int* count, int* errorCount) {
  if (auto failure = vendor::InjectedFailure(kVendor, "icsneoGetMessages")) return static_cast<int>(*failure);
  if (!messages || !count) return 0;
  std::lock_guard lock(Lib().mutex);
  // Room is taken from the caller's count before it is reset, so every failure leaves *count at 0.
  const int room = Room(count, ICS_MAX_RX_MESSAGES);
  *count = 0;
  Device* device = Find(handle);
  if (!device || !device->open) {
    AddError(ICS_ERR_INVALID_HANDLE);
    if (errorCount) *errorCount = static_cast<int>(Lib().errors.size());
    return 0;
  }
  int n = 0;
  canbus::BusFrame frame;
  for (auto& [id, network] : device->networks) {
    // When the network reports overruns and room is left, one overflow message goes ahead of its
    // frames and RX_OVERFLOW joins the error list.
    if (network.endpoint->TakeOverruns() > 0 && n < room) {
      AddError(ICS_ERR_RX_OVERFLOW);
      std::memset(&messages[n], 0, sizeof messages[n]);
      messages[n].networkId = static_cast<std::uint8_t>(id);
      messages[n].statusBitField = SPY_STATUS_GLOBAL_ERR | SPY_STATUS_OVERRUN;
      SetTime(messages[n], *device, NowNs());
      ++n;
    }
    // Networks drain in ascending id order. When a busy lower network fills the room, the rest
    // wait for the next call. Dropped frames don't use a slot.
    while (n < room && network.wait.Next(*network.endpoint, frame) == canbus::ReceiveResult::Frame)
      if (ToMessage(*device, id, frame, messages[n])) ++n;
  }
  *count = n;
  if (errorCount) *errorCount = static_cast<int>(Lib().errors.size());
  return 1;
}

// 1 when icsneoGetMessages has something to return, 0 after `timeoutMs`, -1
// for a handle that is not open. Waits on the first open network; the others
// are looked at when the wait starts.
ICS_EXPORT int icsneoWaitForRxMessagesWithTimeOut(IcsHandle handle, unsigned int timeoutMs) {
  if (auto failure = vendor::InjectedFailure(kVendor, "icsneoWaitForRxMessagesWithTimeOut"))
    return static_cast<int>(*failure);
  std::lock_guard lock(Lib().mutex);
  Device* device = Find(handle);
  if (!device || !device->open) return -1;
  Network* first = nullptr;
  for (auto& [id, network] : device->networks) {
    if (!network.endpoint) continue;
    // Any network with a frame already pending answers at once without waiting.
    if (network.endpoint->Pending() > 0) return 1;
    if (!first) first = &network;
  }
  if (!first) return -1;
  // Blocks only on the lowest-numbered network, handing Wait the mutex held here.
  return first->wait.Wait(Lib().mutex, *first->endpoint, std::chrono::milliseconds(timeoutMs)) ? 1 : 0;
}

ICS_EXPORT int icsneoGetTimeStampForMsg(IcsHandle handle, icsSpyMessage* message, double* seconds) {
  if (auto failure = vendor::InjectedFailure(kVendor, "icsneoGetTimeStampForMsg")) return static_cast<int>(*failure);
  if (!message || !seconds) return 0;
  std::lock_guard lock(Lib().mutex);
  if (!Find(handle)) return 0;
  // Joins the two words and scales 100 ns units to seconds: 25,000 units give 0.0025 s. The handle
  // is only checked, not used.
  const std::uint64_t units = (std::uint64_t{message->timeHardware2} << 32) | message->timeHardware;
  *seconds = static_cast<double>(units) * 1e-7;
  return 1;
}

ICS_EXPORT int icsneoSetBitRate(IcsHandle handle, int bitRate, int network) {
  if (auto failure = vendor::InjectedFailure(kVendor, "icsneoSetBitRate")) return static_cast<int>(*failure);
  std::lock_guard lock(Lib().mutex);
  Device* device = Find(handle);
  if (!device || !device->open) {
    AddError(ICS_ERR_INVALID_HANDLE);
    return 0;
  }
  if (!IsCanNetwork(network)) {
    AddError(ICS_ERR_INVALID_NETWORK);
    return 0;
  }
  if (!SupportedBitRate(bitRate)) {
    AddError(ICS_ERR_INVALID_BIT_RATE);
    return 0;
  }
  // The rate is stored before it is applied. A live endpoint is switched in place; otherwise the
  // network is opened at the new rate.
  Network& net = device->networks[network];
  net.bitRate = static_cast<std::uint32_t>(bitRate);
  if (net.endpoint) return net.endpoint->SetBitRate(net.bitRate) ? 1 : 0;
  return OpenNetwork(*device, network) ? 1 : 0;
}

// The handle is ignored: there is one error list for all devices, and returned entries are removed
// from it.
ICS_EXPORT int icsneoGetErrorMessages(IcsHandle /*handle*/, int* errors, int* count) {
  if (auto failure = vendor::InjectedFailure(kVendor, "icsneoGetErrorMessages")) return static_cast<int>(*failure);
  if (!errors || !count) return 0;
  std::lock_guard lock(Lib().mutex);
  auto& list = Lib().errors;
  // A count of 0 drains up to 600 entries, oldest first.
  const int room = Room(count, ICS_MAX_ERRORS);
  int n = 0;
  while (n < room && !list.empty()) {
    errors[n++] = list.front();
    list.pop_front();
  }
  *count = n;
  return 1;
}

ICS_EXPORT int icsneoGetErrorInfo(int errorNumber, char* shortDescription, char* longDescription,
                                  int* maxShortLength, int* maxLongLength, int* severity, int* restartNeeded) {
  if (auto failure = vendor::InjectedFailure(kVendor, "icsneoGetErrorInfo")) return static_cast<int>(*failure);
  const auto* info = std::find_if(std::begin(kErrors), std::end(kErrors),
                                  [&](const ErrorInfo& e) { return e.number == errorNumber; });
  // Unknown error numbers fail without touching any output.
  if (info == std::end(kErrors)) return 0;
  // Lengths give the room of each buffer, the terminating NUL included.
  auto copy = [](char* out, int* room, const char* text) {
    // Null buffers or rooms of 0 or less are skipped. Otherwise the room becomes the copied length
    // without the NUL: room 10 and "Device not found" give "Device no" and 9.
    if (!out || !room || *room <= 0) return;
    const auto n = std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(*room - 1));
    std::memcpy(out, text, n);
    out[n] = '\0';
    *room = static_cast<int>(n);
  };
  copy(shortDescription, maxShortLength, info->shortText);
  copy(longDescription, maxLongLength, info->longText);
  if (severity) *severity = info->severity;
  if (restartNeeded) *restartNeeded = info->restart;
  return 1;
}

}  // extern "C"
