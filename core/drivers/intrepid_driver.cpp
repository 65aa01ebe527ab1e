// Intrepid adapters through the icsneo library.

#include "core/drivers/intrepid_driver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/can/front_end.h"
#include "core/drivers/can_driver.h"
#include "platform/os/dynamic_library.h"
#include "vendors/intrepid/intrepid_binding.h"

namespace {

// Library failures of open and transmit.
constexpr CanResult kIntrepidFailure = 1;
// Type filters passed to the old and the new library search; kMaxDevices sizes the new search's
// record buffer and bounds the count it may report.
constexpr std::uint32_t kOldDeviceTypes = 0xFFFFBFFF;
constexpr std::uint32_t kNewDeviceTypes = 0xFBFF;
constexpr int kMaxDevices = 255;

// The driver's state: one instance, program-wide. Load, list, open, close and
// unload run on the user-interface thread; receive on the receive thread;
// transmit on any sender's thread.
struct IntrepidState {
  std::unique_ptr<os::DynamicLibrary> library;
  ics::Api api;  // entry points missing from the library stay null
  // Atomic because transmit and receive read it on their own threads while open and release write
  // it; null while no device is open.
  std::atomic<IcsHandle> handle{nullptr};
  // Network number from the open's hardware argument, used for the bit rate and for every
  // transmit.
  int txNetwork = NETID_HSCAN;
  bool oldDll = false;

  std::mutex listMutex;
  std::vector<NeoDevice> oldDevices;    // 20-byte records (old library)
  std::vector<NeoDeviceEx> newDevices;  // 96-byte records
  // Records found by the last successful search; 0 makes the next open search again before it
  // picks a record.
  int deviceCount = 0;

  std::vector<icsSpyMessage> rxBuffer;  // receive thread only
  // Set once this driver has returned its library-failure code: only that
  // code takes its text from the library.
  std::atomic<bool> producedFailure{false};
  VendorWaitWatcher watcher;
};

IntrepidState& Intrepid() {
  // One instance, built on first use and kept until the program exits.
  static IntrepidState state;
  return state;
}

CanResult Failure() {
  // Every library failure passes through here, so OwnText answers only once this driver has
  // returned code 1 at least once.
  Intrepid().producedFailure = true;
  return kIntrepidFailure;
}

bool IntrepidLoad() {
  auto& s = Intrepid();
  // The library is bound once; a later Load keeps that binding and only refreshes the generation.
  // The receive buffer is sized once and never shrinks.
  if (!s.library) {
    s.library = os::DynamicLibrary::Load("icsneo40");
    if (!s.library) return false;
    ics::BindApi(*s.library, s.api);
  }
  s.oldDll = s.api.icsneoGetDLLVersion && s.api.icsneoGetDLLVersion() <= ICS_OLD_LIBRARY_VERSION;
  if (s.rxBuffer.empty()) s.rxBuffer.resize(ICS_MAX_RX_MESSAGES);
  return true;
}

// Runs the device search of the library's generation. Caller holds listMutex.
bool SearchDevices(IntrepidState& s, std::vector<std::uint32_t>& types) {
  // Zeroed first, so a failed search leaves the next open to search again rather than use stale
  // records.
  s.deviceCount = 0;
  int count = 0;
  // The generation decides the search and the record size; ask again in case
  // the library was replaced since it was bound.
  if (s.api.icsneoGetDLLVersion) s.oldDll = s.api.icsneoGetDLLVersion() <= ICS_OLD_LIBRARY_VERSION;
  if (s.oldDll) {
    if (!s.api.icsneoFindNeoDevices) return false;
    // The old search gets room for one record; count goes in as the room and comes back as the
    // number found, and is clamped in case the library reports more than the room.
    s.oldDevices.assign(1, NeoDevice{});
    count = 1;
    if (!s.api.icsneoFindNeoDevices(kOldDeviceTypes, s.oldDevices.data(), &count)) return false;
    count = std::clamp(count, 0, 1);
    for (int i = 0; i < count; ++i) types.push_back(s.oldDevices[i].deviceType);
  } else {
    if (!s.api.icsneoFindDevices) return false;
    // The new search gets room for 255 records; with 300 reported, the clamp keeps 255, so the
    // type loop never reads past the buffer.
    s.newDevices.assign(kMaxDevices, NeoDeviceEx{});
    count = kMaxDevices;
    if (!s.api.icsneoFindDevices(s.newDevices.data(), &count, kNewDeviceTypes, 0, nullptr, 0)) return false;
    count = std::clamp(count, 0, kMaxDevices);
    for (int i = 0; i < count; ++i) types.push_back(s.newDevices[i].neoDevice.deviceType);
  }
  s.deviceCount = count;
  return true;
}

void ReleaseHandle(IntrepidState& s) {
  // The handle is swapped to null so transmit and receive stop picking it up. Join runs before
  // icsneoFreeObject because the watcher's wait call holds its own copy of the handle; closing the
  // port is what ends that wait.
  s.watcher.Stop();
  IcsHandle handle = s.handle.exchange(nullptr);
  // With no handle there is no wait to end, only a stopped thread to join.
  if (!handle) return s.watcher.Join();
  int errors = 0;
  if (s.api.icsneoClosePort) s.api.icsneoClosePort(handle, &errors);
  s.watcher.Join();
  if (s.api.icsneoFreeObject) s.api.icsneoFreeObject(handle);
}

std::int32_t IntrepidOpen(std::uint16_t device, std::uint8_t bitRate, std::uint32_t hardware) {
  auto& s = Intrepid();
  if (!s.library || !s.api.icsneoOpenNeoDevice || !s.api.icsneoSetBitRate) return Failure();
  // A device still held by an open that failed part way would refuse this one.
  ReleaseHandle(s);
  s.txNetwork = static_cast<int>(hardware);
  std::uint8_t networkMap[64];
  // Identity map: each of the 64 networks maps to its own number.
  for (int i = 0; i < 64; ++i) networkMap[i] = static_cast<std::uint8_t>(i);

  void* record = nullptr;
  {
    std::lock_guard lock(s.listMutex);
    // A search runs here only when none has succeeded since the count was last reset, such as an
    // open with no prior device listing.
    if (s.deviceCount == 0) {
      std::vector<std::uint32_t> types;
      SearchDevices(s, types);
    }
    // The device number comes from the dialog's list: never read past the records found.
    if (device < 1 || device > s.deviceCount) return Failure();
    // Device numbers are 1-based: with three records found, device 3 takes index 2 and device 4
    // has already failed above.
    record = s.oldDll ? static_cast<void*>(&s.oldDevices[device - 1]) : static_cast<void*>(&s.newDevices[device - 1]);
  }
  IcsHandle handle = nullptr;
  if (!s.api.icsneoOpenNeoDevice(record, &handle, networkMap, 1, 0) || !handle) return Failure();
  // Stored as soon as the device opens, so a later step that fails leaves it held and the next
  // open's ReleaseHandle frees it.
  s.handle = handle;
  const std::uint32_t frequency = BitRateOfIndex(bitRate);
  // An unknown bit-rate index returns -1 rather than the library-failure code, so OwnText does not
  // ask the library about it.
  if (frequency == 0) return -1;
  if (!s.api.icsneoSetBitRate(handle, static_cast<int>(frequency), s.txNetwork)) return Failure();
  // The watcher starts only when the library has a timed wait: a positive result is Ready, 0 is
  // TimedOut and is asked again, a negative one is Failed.
  if (s.api.icsneoWaitForRxMessagesWithTimeOut)
    s.watcher.Start([wait = s.api.icsneoWaitForRxMessagesWithTimeOut, handle] {
      const int r = wait(handle, VendorWaitWatcher::kInfinite);
      if (r > 0) return VendorWaitWatcher::Outcome::Ready;
      return r == 0 ? VendorWaitWatcher::Outcome::TimedOut : VendorWaitWatcher::Outcome::Failed;
    });
  return 0;
}

std::int32_t IntrepidTransmit(const CanFrame& frame) {
  auto& s = Intrepid();
  if (!s.api.icsneoTxMessages) return Failure();
  icsSpyMessage message;
  std::memset(&message, 0, sizeof message);
  // A standard data frame; an identifier above 0x7FF only fits an extended one.
  if (frame.identifier > 0x7FF) message.statusBitField = SPY_STATUS_XTD_FRAME;
  message.numberBytesData = std::min<std::uint8_t>(frame.length, 8);
  message.arbIdOrHeader = static_cast<std::int32_t>(frame.identifier);
  std::memcpy(message.data, frame.data, message.numberBytesData);
  if (!s.api.icsneoTxMessages(s.handle, &message, s.txNetwork, 1)) return Failure();
  return 0;
}

void IntrepidReceive() {
  auto& s = Intrepid();
  const VendorWaitWatcher::ReadTurn turn(s.watcher);
  if (!turn) return;  // the vendor's wait holds the queue until it returns
  // These checks come after the turn is taken; a granted turn is given back by its destructor on
  // every return below.
  if (!CanFrontEnd::AdapterOpen || CanFrontEnd::CurrentAdapterKind != AdapterKind::Intrepid ||
      !s.api.icsneoGetMessages || s.rxBuffer.empty())
    return;
  const IcsHandle handle = s.handle;
  // count goes in as the buffer's room and comes back as the number of messages; it is clamped
  // again in case the library reports more.
  int count = static_cast<int>(s.rxBuffer.size());
  int errors = 0;
  if (!s.api.icsneoGetMessages(handle, s.rxBuffer.data(), &count, &errors) || count <= 0) return;
  count = std::min(count, static_cast<int>(s.rxBuffer.size()));
  for (int i = 0; i < count; ++i) {
    icsSpyMessage& m = s.rxBuffer[i];
    double seconds = 0;
    if (s.api.icsneoGetTimeStampForMsg) s.api.icsneoGetTimeStampForMsg(handle, &m, &seconds);
    double time = seconds * 1000000.0;
    // A pending reference request is taken by the first message of this pass, which then logs at
    // 0; stamps of 2.0 s and 2.5 s give 0 and 500000 microseconds.
    if (CanMonitor::RefTimeRequest.exchange(0)) CanMonitor::RefTime = time;
    time -= CanMonitor::RefTime;
    const auto outcome = intrepid_driver::Classify(m.statusBitField);
    // Error events are logged and counted but never reach ElaboraCan.
    if (outcome == intrepid_driver::MessageOutcome::ErrorEvent) {
      LogCanFrame(CanFrontEnd::ErrorFrameRecord, intrepid_driver::MonitorKindOf(outcome), time);
      CanFrontEnd::ErrorFrameCounter(1);
      continue;
    }
    CanFrame frame;
    frame.identifier = static_cast<std::uint32_t>(m.arbIdOrHeader);
    frame.kind = outcome == intrepid_driver::MessageOutcome::RemoteFrame ? 1 : 0;
    frame.length = std::min<std::uint8_t>(m.numberBytesData, 8);
    std::memcpy(frame.data, m.data, frame.length);
    LogCanFrame(frame, intrepid_driver::MonitorKindOf(outcome), time);
    ElaboraCan(frame);
  }
}

// The library's wait for messages, through the watcher (it cannot watch wakeFd).
bool IntrepidWait(std::chrono::milliseconds limit, int wakeFd) {
  auto& s = Intrepid();
  // False sends the caller to the base nap instead.
  if (!s.watcher.Running()) return false;
  s.watcher.Wait(limit, wakeFd);
  return true;
}

void IntrepidClose() {
  auto& s = Intrepid();
  // Close ends the port but keeps the handle; ReleaseHandle frees it on the next open or on
  // unload.
  s.watcher.Stop();
  int errors = 0;
  if (s.api.icsneoClosePort && s.handle.load()) s.api.icsneoClosePort(s.handle, &errors);  // ends the watcher's wait
  s.watcher.Join();
}

// The library stays loaded.
void IntrepidUnload() { ReleaseHandle(Intrepid()); }

class IntrepidDriver final : public CanDriver {
 public:
  AdapterKind Kind() const override { return AdapterKind::Intrepid; }
  bool Load() override { return IntrepidLoad(); }
  std::int32_t Open(const AdapterOpenArgs& args) override {
    return IntrepidOpen(args.device, args.bitRate, args.hardware);
  }
  std::int32_t Transmit(const CanFrame& frame) override { return IntrepidTransmit(frame); }
  void Receive() override { IntrepidReceive(); }
  void WaitForReceive(std::chrono::milliseconds limit, int wakeFd) override {
    if (!IntrepidWait(limit, wakeFd)) CanDriver::WaitForReceive(limit, wakeFd);
  }
  void Close() override { IntrepidClose(); }
  void Unload() override { IntrepidUnload(); }
  std::optional<std::string> OwnText(CanResult code) const override {
    // Only code 1, and only after this driver produced it, takes its text from the library; any
    // other code gets nothing.
    if (code != kIntrepidFailure || !Intrepid().producedFailure) return std::nullopt;
    return IntrepidErrorText(code);
  }
};

}  // namespace

std::string IntrepidDeviceName(std::uint32_t deviceType) {
  switch (deviceType) {
    case NEODEVICE_BLUE: return "neoVI Blue";
    case NEODEVICE_VCAN2: return "Value CAN 2";
    case NEODEVICE_VCAN1: return "Value CAN 1";
    case NEODEVICE_FIRE: return "neoVI FIRE ";
    case NEODEVICE_VCAN3: return "ValueCAN 3";
    default: return "neoVI";
  }
}

std::vector<std::string> IntrepidListDevices() {
  // A nonzero selection result, such as a library that does not load, gives an empty list.
  if (CanFrontEnd::SelectAdapter(AdapterKind::Intrepid) != 0) return {};
  auto& s = Intrepid();
  std::vector<std::uint32_t> types;
  {
    // The lock keeps an open from taking a record while the search rewrites the record vectors.
    std::lock_guard lock(s.listMutex);
    if (!SearchDevices(s, types)) return {};
  }
  std::vector<std::string> names;
  for (auto type : types) names.push_back(IntrepidDeviceName(type));
  return names;
}

std::string IntrepidErrorText(CanResult code) {
  auto& s = Intrepid();
  if (code == 0) return "CAN_NO_ERROR";
  if (code == 50 || !s.api.icsneoGetErrorMessages || !s.api.icsneoGetErrorInfo) return "LIBRARY_NOT_FOUND";
  int errors[ICS_MAX_ERRORS];
  int count = ICS_MAX_ERRORS;
  if (!s.api.icsneoGetErrorMessages(s.handle, errors, &count) || count <= 0) return "CAN_OPEN_ERROR";
  char shortText[100] = {};
  char longText[300] = {};
  // Each room value goes in as the buffer size and may come back changed by the library.
  int shortRoom = sizeof shortText;
  int longRoom = sizeof longText;
  int severity = 0, restart = 0;
  if (!s.api.icsneoGetErrorInfo(errors[0], shortText, longText, &shortRoom, &longRoom, &severity, &restart))
    return "CAN_OPEN_ERROR";
  // The last byte is forced to a terminator in case the library filled the buffer without one.
  shortText[sizeof shortText - 1] = '\0';
  return shortText;
}

std::unique_ptr<CanDriver> MakeIntrepidDriver() { return std::make_unique<IntrepidDriver>(); }
