/*
 * Implements the IXXAT VCI V4 driver on top of one program-wide V4State that holds the loaded
 * library, its bound functions, the device, control and channel handles and a receive watcher.
 * Open runs OpenSteps in order and, when the library has canChannelWaitRxEvent, starts the watcher
 * on the new channel; Receive then takes one message per call, and Close releases everything in a
 * fixed order. Each vendor failure passes through Produce, which records the full result so
 * OwnText can later name it. IxxatV4ListDevices shares the same state, so the device dialog can
 * list devices before any open.
 */
#include "core/drivers/ixxat_v4_driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>

#include "core/can/front_end.h"
#include "core/drivers/can_driver.h"
#include "core/drivers/ixxat_v2_driver.h"
#include "platform/os/dynamic_library.h"
#include "vendors/ixxat_v4/vci4_binding.h"

namespace ixxat {

// Only the low byte survives: for example, 0x0000010A gives 10, while 0x00000100 has low byte 0
// and gives 255 so that it never reads as success.
CanResult V4ResultCode(std::uint32_t result) {
  if (result == 0) return 0;
  const auto code = static_cast<CanResult>(result & 0xFF);
  return code == 0 ? CanResult{255} : code;
}

std::string IxxatV4ErrorText(std::uint32_t result) {
  static constexpr const char* kNames[] = {
      "VCI_E_UNEXPECTED",       "VCI_E_NOT_IMPLEMENTED", "VCI_E_OUTOFMEMORY",         "VCI_E_INVALIDARG",
      "VCI_E_NOINTERFACE",      "VCI_E_INVPOINTER",      "VCI_E_INVHANDLE",           "VCI_E_ABORT",
      "VCI_E_FAIL",             "VCI_E_ACCESSDENIED",    "VCI_E_TIMEOUT",             "VCI_E_BUSY",
      "VCI_E_PENDING",          "VCI_E_NO_DATA",         "VCI_E_NO_MORE_ITEMS",       "VCI_E_NOT_INITIALIZED",
      "VCI_E_ALREADY_INITIALIZED", "VCI_E_RXQUEUE_EMPTY", "VCI_E_TXQUEUE_FULL",       "VCI_E_BUFFER_OVERFLOW",
      "VCI_E_INVALID_STATE",    "VCI_E_OBJECT_ALREADY_EXISTS", "VCI_E_INVALID_INDEX", "VCI_E_END_OF_FILE",
      "VCI_E_DISCONNECTED",     "VCI_E_WRONG_FLASHFWVERSION",
  };
  // The name is looked up by its distance from VCI_E_UNEXPECTED, so kNames must list the
  // consecutive codes in order up to VCI_E_WRONG_FLASHFWVERSION.
  if (result >= VCI_E_UNEXPECTED && result <= VCI_E_WRONG_FLASHFWVERSION) return kNames[result - VCI_E_UNEXPECTED];
  return "GENERIC ERROR";
}

std::uint8_t V4StatusCode(std::uint32_t lineStatus) {
  static constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 5> kByFlag{{
      {0x10, 0x10}, {0x08, 0x80}, {0x04, 0x40}, {0x02, 0x20}, {0x01, 0x08},
  }};
  // The first matching flag in table order wins, so 0x10 goes before 0x08 and so on down; for
  // example, 0x05 has 0x04 checked before 0x01 and gives 0x40.
  for (auto [flag, code] : kByFlag)
    if (lineStatus & flag) return code;
  return 0;
}

V4Received ClassifyV4Message(const CANMSG& message) {
  V4Received r;
  // Every type other than data becomes an error event, and its frame is left default.
  if (message.bType != CAN_MSGTYPE_DATA) {
    r.errorEvent = true;
    r.logKind = MonitorFrameKind::Error | MonitorFrameKind::DriverTime;
    return r;
  }
  const bool remote = (message.bFlags & CAN_MSGFLAGS_RTR) != 0;
  r.frame.identifier = message.dwMsgId;
  r.frame.kind = remote ? 1 : 0;
  // The DLC is taken from the flag bits and clamped, so memcpy copies at most 8 bytes, and bytes
  // past the length keep the frame's defaults.
  r.frame.length = static_cast<std::uint8_t>(std::min(message.bFlags & CAN_MSGFLAGS_DLC, 8));
  std::memcpy(r.frame.data, message.abData, r.frame.length);
  r.logKind = MonitorFrameKind::DriverTime | (remote ? MonitorFrameKind::Remote : 0);
  return r;
}

CANMSG V4MessageOfFrame(const CanFrame& frame) {
  CANMSG m{};
  const std::uint8_t length = std::min<std::uint8_t>(frame.length, 8);
  m.dwTime = 0;
  m.dwMsgId = frame.identifier;
  m.bType = CAN_MSGTYPE_DATA;
  // The extended flag depends only on the identifier's value: 0x7FF goes standard and 0x800 goes
  // extended. frame.kind is not consulted, so no remote request is sent.
  m.bFlags = static_cast<std::uint8_t>(length | (frame.identifier > 0x7FF ? CAN_MSGFLAGS_EXT : 0) | CAN_MSGFLAGS_SRR);
  std::memcpy(m.abData, frame.data, length);
  return m;
}

std::uint8_t V4InitMode(bool extendedIds, bool errorFrames) {
  return static_cast<std::uint8_t>(CAN_OPMODE_STANDARD | (extendedIds ? CAN_OPMODE_EXTENDED : 0) |
                                   (errorFrames ? CAN_OPMODE_ERRFRAME : 0));
}

namespace {

// The library and its handles, program-wide: the device dialog lists devices
// through it before the driver opens anything.
struct V4State {
  std::unique_ptr<os::DynamicLibrary> library;
  vci4::Api api;  // canChannelWaitRxEvent is optional: without it the front end naps

  VCIHANDLE device = nullptr;
  VCIHANDLE control = nullptr;
  // Read by the receive thread and the senders; written while they do not use it.
  std::atomic<VCIHANDLE> channel{nullptr};
  VendorWaitWatcher watcher;

  // Per CanResult: whether this driver produced it, and the full result behind it.
  std::array<std::atomic<std::uint64_t>, 256> produced{};

  // Loading a second time does nothing. A fresh load clears every produced entry so that no text
  // from an earlier library remains.
  bool Load() {
    if (library) return true;
    library = os::DynamicLibrary::Load("vcinpl");
    if (!library) return false;
    vci4::BindApi(*library, api);
    for (auto& p : produced) p.store(0);
    return true;
  }

  // Open refuses with 3 unless all of these were bound; the send, status and close functions are
  // checked where they are used.
  bool HasOpenFunctions() const {
    return api.vciEnumDeviceOpen && api.vciEnumDeviceNext && api.vciEnumDeviceClose && api.vciDeviceOpen &&
           api.canChannelOpen && api.canChannelInitialize && api.canChannelActivate && api.canControlOpen &&
           api.canControlInitialize && api.canControlSetAccFilter && api.canControlStart;
  }

  // The CanResult for a vendor result, remembered with the result for its text.
  CanResult Produce(std::uint32_t result) {
    const CanResult code = V4ResultCode(result);
    // Success is never stored. A later failure with the same low byte overwrites the earlier one,
    // so OwnText names the latest.
    if (code != 0) produced[code].store((std::uint64_t{1} << 32) | result);
    return code;
  }

  std::uint32_t OpenDevice(int n) {
    VCIHANDLE enumerator = nullptr;
    std::uint32_t r = api.vciEnumDeviceOpen(&enumerator);
    if (r != 0) return r;
    VCIDEVICEINFO info{};
    // The loop runs n+1 times, so info ends on the zero-based n-th device; an enumeration that
    // ends earlier leaves r nonzero, and that result is returned.
    for (int i = 0; i <= n && r == 0; ++i) r = api.vciEnumDeviceNext(enumerator, &info);
    api.vciEnumDeviceClose(enumerator);
    if (r != 0) return r;
    r = api.vciDeviceOpen(&info.VciObjectId, &device);
    if (r != 0) return r;
    VCIHANDLE ch = nullptr;
    r = api.canChannelOpen(device, 0, 0, &ch);
    // The channel is published only once it has opened, so the receive path and the senders never
    // see a handle that failed.
    if (r == 0) channel.store(ch);
    return r;
  }

  void Close() {
    watcher.Stop();
    // Taking the channel out first makes Transmit, Receive and ReadStatus see null before the
    // handles go; closing the channel ends the watcher's wait, so Join comes only after it.
    VCIHANDLE ch = channel.exchange(nullptr);
    if (control && api.canControlReset) api.canControlReset(control);
    if (ch && api.canChannelClose) api.canChannelClose(ch);  // ends the watcher's wait
    watcher.Join();
    if (control && api.canControlClose) api.canControlClose(control);
    if (device && api.vciDeviceClose) api.vciDeviceClose(device);
    // Clearing the handles means a second Close finds nothing to reset or close.
    control = nullptr;
    device = nullptr;
  }
};

V4State& State() {
  // A function-local static, created on first use and shared by every driver object and by the
  // device list.
  static V4State state;
  return state;
}

class IxxatV4Driver final : public CanDriver {
 public:
  AdapterKind Kind() const override { return AdapterKind::IxxatV4; }

  bool Load() override { return State().Load(); }

  // args.device is the device's position in the enumeration.
  std::int32_t Open(const AdapterOpenArgs& args) override {
    V4State& s = State();
    // 50 means the library is not loaded, and 3 means a required function is missing.
    if (!s.library) return 50;
    if (!s.HasOpenFunctions()) return 3;
    s.Close();  // handles still held from an earlier open
    const std::uint32_t r = OpenSteps(s, args);
    if (r == 0) {
      if (s.api.canChannelWaitRxEvent)
        s.watcher.Start([wait = s.api.canChannelWaitRxEvent, ch = s.channel.load()] {
          switch (wait(ch, VendorWaitWatcher::kInfinite)) {
            case 0: return VendorWaitWatcher::Outcome::Ready;
            case VCI_E_TIMEOUT: return VendorWaitWatcher::Outcome::TimedOut;
            default: return VendorWaitWatcher::Outcome::Failed;
          }
        });
      return 0;
    }
    // A refused open releases what it had opened: the front end's Stop does
    // nothing while the adapter is not open.
    s.Close();
    // The refused bit rate is still recorded (V4ResultCode gives 255 for it), but the caller gets
    // -1.
    if (r == 0xFFFFFFFF) {
      s.Produce(r);
      return -1;
    }
    return s.Produce(r);
  }

  std::int32_t Transmit(const CanFrame& frame) override {
    V4State& s = State();
    VCIHANDLE ch = s.channel.load();
    // Without an open channel the send fails with -1 before the vendor is called.
    if (!ch) return -1;
    if (!s.api.canChannelSendMessage) return 3;
    const CANMSG m = V4MessageOfFrame(frame);
    // Not logged here: self reception brings the frame back on the receive path.
    return s.Produce(s.api.canChannelSendMessage(ch, 100, &m));
  }

  void Receive() override {
    V4State& s = State();
    const VendorWaitWatcher::ReadTurn turn(s.watcher);
    if (!turn) return;  // the vendor's wait holds the queue until it returns
    VCIHANDLE ch = s.channel.load();
    if (!CanFrontEnd::AdapterOpen.load() || !ch || !s.api.canChannelPeekMessage) return;
    CANMSG m{};
    const std::uint32_t r = s.api.canChannelPeekMessage(ch, &m);
    // An empty queue is not an error; each call handles at most one message.
    if (r == VCI_E_RXQUEUE_EMPTY) return;
    if (r != 0) {
      CanFrontEnd::CommunicationError(2, s.Produce(r));
      return;
    }
    const V4Received rx = ClassifyV4Message(m);
    // The channel stamps in milliseconds; the monitor reads a driver's time
    // in microseconds.
    const double time = m.dwTime * 1000.0;
    if (rx.errorEvent) {
      LogCanFrame(CanFrontEnd::ErrorFrameRecord, rx.logKind, time);
      CanFrontEnd::ErrorFrameCounter(1);
    } else {
      LogCanFrame(rx.frame, rx.logKind, time);
      ElaboraCan(rx.frame);
    }
  }

  // The channel's receive event, through the watcher (it cannot watch wakeFd).
  void WaitForReceive(std::chrono::milliseconds limit, int wakeFd) override {
    V4State& s = State();
    // Without canChannelWaitRxEvent no watcher runs, and the base class's wait is used.
    if (s.watcher.Running()) return s.watcher.Wait(limit, wakeFd);
    CanDriver::WaitForReceive(limit, wakeFd);
  }

  void Close() override { State().Close(); }

  void Unload() override {
    V4State& s = State();
    // Close runs before the functions are cleared because it calls through them; the library is
    // released last.
    s.Close();
    s.api = vci4::Api{};
    s.library.reset();
  }

  // Accepts everything already; nothing to change.
  std::int32_t SetFilter(std::uint32_t, std::uint32_t, std::uint16_t, std::uint16_t, std::uint16_t) override {
    return 0;
  }

  std::int32_t ReadStatus(std::uint8_t& load, std::uint8_t& status) override {
    V4State& s = State();
    VCIHANDLE ch = s.channel.load();
    // With no channel this reports success and leaves load and status untouched.
    if (!ch) return 0;
    if (!s.api.canChannelGetStatus) return 3;
    CANCHANSTATUS st{};
    const std::uint32_t r = s.api.canChannelGetStatus(ch, &st);
    if (r != 0) return s.Produce(r);
    load = st.sLineStatus.bBusLoad;
    status = V4StatusCode(st.sLineStatus.dwStatus);
    return 0;
  }

  std::optional<std::string> OwnText(CanResult code) const override {
    const std::uint64_t p = State().produced[code].load();
    // Bit 32 marks a code this driver produced; the low 32 bits hold the vendor result, which is
    // the one named.
    if (code == 0 || (p >> 32) == 0) return std::nullopt;
    return IxxatV4ErrorText(static_cast<std::uint32_t>(p));
  }

 private:
  // The open steps in order; the first failing result, 0xFFFFFFFF for a bit
  // rate the driver cannot set.
  static std::uint32_t OpenSteps(V4State& s, const AdapterOpenArgs& args) {
    // Each step runs only if every earlier one succeeded. The bit rate is checked after the
    // control is open, so a refused rate leaves handles open for Open's Close to release.
    std::uint32_t r = s.OpenDevice(args.device);
    VCIHANDLE ch = s.channel.load();
    if (r == 0) r = s.api.canChannelInitialize(ch, 1024, 1, 128, 1);
    if (r == 0) r = s.api.canChannelActivate(ch, 1);
    if (r == 0) r = s.api.canControlOpen(s.device, 0, &s.control);
    if (r != 0) return r;
    const std::optional<BusTiming> timing = TimingOfIndex(args.bitRate);
    if (!timing) return 0xFFFFFFFF;
    r = s.api.canControlInitialize(s.control, V4InitMode(args.extendedIds != 0, args.errorFrames != 0), timing->bt0,
                                   timing->bt1);
    if (r == 0) r = s.api.canControlSetAccFilter(s.control, CAN_FILTER_STD, 0, 0);
    if (r == 0) r = s.api.canControlStart(s.control, 1);
    return r;
  }

};

}  // namespace

// Always returns 0; on failure the list is simply empty. A description of 20 characters is cut to
// 14, while one of 13 stays whole. The hardware identifier follows it without a separator.
int IxxatV4ListDevices(std::vector<std::string>& list) {
  list.clear();
  V4State& s = State();
  if (!s.Load() || !s.api.vciEnumDeviceOpen || !s.api.vciEnumDeviceNext || !s.api.vciEnumDeviceClose) return 0;
  VCIHANDLE enumerator = nullptr;
  if (s.api.vciEnumDeviceOpen(&enumerator) != 0) return 0;
  VCIDEVICEINFO info{};
  while (s.api.vciEnumDeviceNext(enumerator, &info) == 0) {
    std::string description(info.Description, strnlen(info.Description, sizeof info.Description));
    if (description.size() > 13) description.resize(14);
    list.push_back(description + std::string(info.UniqueHardwareId,
                                              strnlen(info.UniqueHardwareId, sizeof info.UniqueHardwareId)));
  }
  s.api.vciEnumDeviceClose(enumerator);
  return 0;
}

}  // namespace ixxat

// Every object made here works on the same State(), so an open by one object is visible to the
// others.
std::unique_ptr<CanDriver> MakeIxxatV4Driver() { return std::make_unique<ixxat::IxxatV4Driver>(); }
