// Stand-in for PEAK's "PCAN_USB" library: one channel per process on the
// virtual bus (platform/canbus). The hardware serves one program at a time:
// while one has the channel open, CAN_Init of another answers kHwInUse (a
// lock file per bus). Test control (CORVAN_VENDOR_CONTROL):
//   peak.present=0        no hardware: CAN_Init answers kRegTest
//   peak.version=TEXT     the text of CAN_VersionInfo
//   peak.rxqueue=N        receive queue depth (default 4096)
//   peak.fail.<entry>=R   inject result R (see vendor_control.h)

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/canbus/bus.h"
#include "vendors/common/device_lock.h"
#include "vendors/common/receive_wait.h"
#include "vendors/common/vendor_control.h"
#include "vendors/peak/peak_api.h"

namespace {

constexpr const char* kVendor = "peak";

// An inclusive id range for one frame kind. A standard range never matches an extended frame with
// the same number.
struct Range {
  std::uint32_t from;
  std::uint32_t to;
  bool extended;
};

// The one channel of this process. Its mutex guards every field. The filter settings and
// extendedAllowed are set again by each CAN_Init.
struct Channel {
  std::mutex mutex;
  vendor::DeviceLock hardware;  // held while the channel is open
  std::unique_ptr<canbus::Endpoint> endpoint;
  // True only after CAN_Init with kInitExtended. It governs both received and sent extended
  // frames.
  bool extendedAllowed = false;
  // While true, every frame passes (subject to extendedAllowed) and ranges are ignored.
  bool filterOpen = true;
  std::vector<Range> ranges;
  // The last bus state reported by CAN_Read. A repeated state is skipped, and a return to Active
  // is recorded but not returned.
  canbus::BusFrame::State reportedState = canbus::BusFrame::Active;
  vendor::ReceiveWait wait;
};

Channel& TheChannel() {
  static Channel channel;
  return channel;
}

// Bit rate of an SJA1000 timing word at 16 MHz; 0 when the word is unusable.
std::uint32_t BitRateOfTimingWord(std::uint16_t word) {
  // The top two bits of the high byte and bit 7 of the low byte play no part. For example, 0x001C
  // gives brp 0, tseg1 13, tseg2 2 and 16 quanta, so 16e6 / 2 / 16 = 500000. 0x031C gives 125000.
  const unsigned brp = (word >> 8) & 0x3F;
  const unsigned tseg1 = (word & 0x0F) + 1;
  const unsigned tseg2 = ((word >> 4) & 0x07) + 1;
  const unsigned quanta = 1 + tseg1 + tseg2;
  // Timing words with tseg1 below 2, or fewer than 8 quanta per bit, are refused.
  if (tseg1 < 2 || quanta < 8) return 0;
  const double rate = 16e6 / (2.0 * (brp + 1)) / quanta;
  if (rate < 5000 || rate > 1000000) return 0;
  return static_cast<std::uint32_t>(rate + 0.5);
}

// When the filter is closed, the id must fall inside a range of the same kind. For example, with
// one standard range 0x100..0x1FF, standard 0x150 passes and standard 0x250 is dropped.
bool Accepted(const Channel& c, std::uint32_t id, bool extended) {
  if (extended && !c.extendedAllowed) return false;
  if (c.filterOpen) return true;
  return std::any_of(c.ranges.begin(), c.ranges.end(),
                     [&](const Range& r) { return r.extended == extended && id >= r.from && id <= r.to; });
}

// Active has no bit and maps to 0.
std::uint32_t StateBit(canbus::BusFrame::State state) {
  switch (state) {
    case canbus::BusFrame::Warning: return peak::kBusLight;
    case canbus::BusFrame::Passive: return peak::kBusHeavy;
    case canbus::BusFrame::BusOff: return peak::kBusOff;
    case canbus::BusFrame::Active: break;
  }
  return 0;
}

// Time may be null. For example, 5,000,123,456 ns gives millis 5000 and micros 123. millisOverflow
// holds the bits of millis above 32.
void FillTime(PeakTimestamp* time, std::int64_t timeNs) {
  if (!time) return;
  const std::uint64_t micros = static_cast<std::uint64_t>(timeNs < 0 ? 0 : timeNs) / 1000;
  const std::uint64_t millis = micros / 1000;
  time->millis = static_cast<std::uint32_t>(millis);
  time->millisOverflow = static_cast<std::uint16_t>(millis >> 32);
  time->micros = static_cast<std::uint16_t>(micros % 1000);
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One entry of the receive queue, or a reason to return without one.
std::uint32_t ReadOne(PeakMsg* msg, PeakTimestamp* time) {
  // Checked before the lock. Unlike msg, a null time is allowed.
  if (!msg) return peak::kIllParamValue;
  Channel& c = TheChannel();
  std::lock_guard lock(c.mutex);
  if (!c.endpoint) return peak::kIllHardware;
  // A loss is returned first, as its own result with no message and the current time. Taking the
  // count means the next call reads the queue normally.
  if (c.endpoint->TakeOverruns() > 0) {
    FillTime(time, NowNs());
    return peak::kQueueOverrun;
  }
  canbus::BusFrame f;
  for (;;) {
    const canbus::ReceiveResult r = c.wait.Next(*c.endpoint, f);
    if (r == canbus::ReceiveResult::Empty) return peak::kQueueEmpty;
    if (r == canbus::ReceiveResult::Closed) return peak::kIllHardware;
    switch (f.kind) {
      // Error frames and state changes fill only the time. msg is left untouched.
      case canbus::BusFrame::ErrorFrame:
        FillTime(time, f.timeNs);
        return peak::kBusLight;
      case canbus::BusFrame::BusState: {
        const auto state = static_cast<canbus::BusFrame::State>(f.state);
        if (state == c.reportedState) continue;
        c.reportedState = state;
        if (state == canbus::BusFrame::Active) continue;
        FillTime(time, f.timeNs);
        return StateBit(state);
      }
      default: break;
    }
    const bool extended = (f.flags & canbus::BusFrame::Extended) != 0;
    // A rejected frame is consumed from the queue, not left behind for a later filter.
    if (!Accepted(c, f.id, extended)) continue;
    msg->id = f.id;
    msg->msgType = static_cast<std::uint8_t>((extended ? peak::kMsgExtended : 0) |
                                             ((f.flags & canbus::BusFrame::Remote) ? peak::kMsgRemote : 0));
    msg->len = std::min<std::uint8_t>(f.length, 8);
    // The bytes past len are zeroed so callers never see stale data.
    std::memset(msg->data, 0, sizeof msg->data);
    std::memcpy(msg->data, f.data, msg->len);
    FillTime(time, f.timeNs);
    return peak::kOk;
  }
}

void CopyText(char* text, std::uint16_t size, const std::string& value) {
  if (!text || size == 0) return;
  // Truncates to size - 1 and terminates. For example, size 4 with "4.2.0" gives "4.2".
  const std::size_t n = std::min<std::size_t>(value.size(), size - 1);
  std::memcpy(text, value.data(), n);
  text[n] = '\0';
}

#define PEAK_INJECTED(entry)                                                       \
  if (auto injected = vendor::InjectedFailure(kVendor, entry))                     \
    return static_cast<std::uint32_t>(*injected)

}  // namespace

// Checks run in order: presence, message type, then timing word. The lock and endpoint come after
// these.
PCAN_USB_API std::uint32_t CAN_Init(std::uint16_t btr0btr1, std::int32_t msgType) {
  PEAK_INJECTED("CAN_Init");
  if (vendor::SettingInt(kVendor, "present", 1) == 0) return peak::kRegTest;
  if (msgType != peak::kInitStandard && msgType != peak::kInitExtended) return peak::kIllParamValue;
  const std::uint32_t rate = BitRateOfTimingWord(btr0btr1);
  if (rate == 0) return peak::kIllParamValue;
  Channel& c = TheChannel();
  std::lock_guard lock(c.mutex);
  // A repeat CAN_Init on an open channel changes the bit rate in place and keeps the hardware
  // lock.
  if (c.endpoint) {
    if (!c.endpoint->SetBitRate(rate)) return peak::kIllParamValue;
  } else {
    // The hardware serves one program at a time.
    vendor::DeviceLock hardware = vendor::DeviceLock::Take(canbus::DefaultBusName(), "pcan_usb", "0");
    // Another program holds the hardware lock.
    if (!hardware) return peak::kHwInUse;
    canbus::EndpointOptions options;
    options.bitRate = rate;
    // Depth from peak.rxqueue, clamped to 1..1048576 entries.
    options.receiveDepth = static_cast<std::size_t>(std::clamp<std::int64_t>(
        vendor::SettingInt(kVendor, "rxqueue", 4096), 1, 1 << 20));
    c.endpoint = canbus::Endpoint::Open(options);
    if (!c.endpoint) return peak::kNoDriver;
    // The lock moves into the channel only once the endpoint opened. On kNoDriver it is not kept.
    c.hardware = std::move(hardware);
    c.reportedState = canbus::BusFrame::Active;
  }
  // Every successful CAN_Init reopens the filter and drops all ranges.
  c.extendedAllowed = msgType == peak::kInitExtended;
  c.filterOpen = true;
  c.ranges.clear();
  return peak::kOk;
}

PCAN_USB_API std::uint32_t CAN_Close() {
  PEAK_INJECTED("CAN_Close");
  Channel& c = TheChannel();
  std::lock_guard lock(c.mutex);
  // Closing a channel that is not open is an error.
  if (!c.endpoint) return peak::kIllHardware;
  c.endpoint->Close();
  c.wait.Forget(c.mutex);
  c.endpoint.reset();
  c.hardware.Release();  // another program may open the hardware now
  return peak::kOk;
}

PCAN_USB_API std::uint32_t CAN_Status() {
  PEAK_INJECTED("CAN_Status");
  Channel& c = TheChannel();
  std::lock_guard lock(c.mutex);
  if (!c.endpoint) return peak::kIllHardware;
  // Reports the live endpoint state, independent of reportedState.
  return StateBit(c.endpoint->State());
}

PCAN_USB_API std::uint32_t CAN_Write(const PeakMsg* msg) {
  PEAK_INJECTED("CAN_Write");
  // Message checks come before the lock and do not need an open channel.
  if (!msg || msg->len > 8) return peak::kIllParamValue;
  const bool extended = (msg->msgType & peak::kMsgExtended) != 0;
  if (msg->id > (extended ? 0x1FFFFFFFu : 0x7FFu)) return peak::kIllParamValue;
  Channel& c = TheChannel();
  std::lock_guard lock(c.mutex);
  if (!c.endpoint) return peak::kIllHardware;
  // Extended sends are refused unless CAN_Init chose kInitExtended.
  if (extended && !c.extendedAllowed) return peak::kIllParamType;
  canbus::BusFrame f;
  f.id = msg->id;
  f.flags = static_cast<std::uint8_t>((extended ? canbus::BusFrame::Extended : 0) |
                                      ((msg->msgType & peak::kMsgRemote) ? canbus::BusFrame::Remote : 0));
  f.length = msg->len;
  std::memcpy(f.data, msg->data, msg->len);
  if (c.endpoint->Send(f)) return peak::kOk;
  // A refused send is reported as kBusOff when the endpoint is bus off, and as kTxQueueFull
  // otherwise.
  return c.endpoint->State() == canbus::BusFrame::BusOff ? peak::kBusOff : peak::kTxQueueFull;
}

PCAN_USB_API std::uint32_t CAN_Read(PeakMsg* msg) {
  PEAK_INJECTED("CAN_Read");
  return ReadOne(msg, nullptr);
}

PCAN_USB_API std::uint32_t CAN_ReadEx(PeakMsg* msg, PeakTimestamp* time) {
  PEAK_INJECTED("CAN_ReadEx");
  return ReadOne(msg, time);
}

PCAN_USB_API std::uint32_t CAN_VersionInfo(char* text, std::uint16_t size) {
  PEAK_INJECTED("CAN_VersionInfo");
  if (!text || size == 0) return peak::kIllParamValue;
  // The text comes from peak.version, with "4.2.0" when unset.
  CopyText(text, size, "PCAN-USB " + vendor::Setting(kVendor, "version", "4.2.0") + " (virtual bus)");
  return peak::kOk;
}

PCAN_USB_API std::uint32_t CAN_DLLVersionInfo(char* text, std::uint16_t size) {
  PEAK_INJECTED("CAN_DLLVersionInfo");
  if (!text || size == 0) return peak::kIllParamValue;
  CopyText(text, size, vendor::Setting(kVendor, "version", "4.2.0"));
  return peak::kOk;
}

PCAN_USB_API std::uint32_t CAN_SpecialFunktion(std::uint32_t distributorCode, std::int32_t /*codeNumber*/) {
  PEAK_INJECTED("CAN_SpecialFunktion");
  // Only distributor code 0 is accepted. The code number is ignored, and an absent device answers
  // kRegTest.
  if (distributorCode != 0) return peak::kIllParamValue;
  return vendor::SettingInt(kVendor, "present", 1) == 0 ? peak::kRegTest : peak::kOk;
}

PCAN_USB_API std::uint32_t CAN_ResetClient() {
  PEAK_INJECTED("CAN_ResetClient");
  Channel& c = TheChannel();
  std::lock_guard lock(c.mutex);
  if (!c.endpoint) return peak::kIllHardware;
  canbus::BusFrame f;
  // As in ReadOne, drained state events still advance reportedState so they are not reported
  // later.
  while (c.wait.Next(*c.endpoint, f) == canbus::ReceiveResult::Frame) {
    if (f.kind == canbus::BusFrame::BusState) c.reportedState = static_cast<canbus::BusFrame::State>(f.state);
  }
  // Also discards the loss count, so the next read does not report kQueueOverrun for frames lost
  // before the reset.
  c.endpoint->TakeOverruns();
  return peak::kOk;
}

PCAN_USB_API std::uint32_t CAN_MsgFilter(std::uint32_t from, std::uint32_t to, std::int32_t msgType) {
  PEAK_INJECTED("CAN_MsgFilter");
  const bool extended = (msgType & peak::kMsgExtended) != 0;
  if (from > to || to > (extended ? 0x1FFFFFFFu : 0x7FFu)) return peak::kIllParamValue;
  Channel& c = TheChannel();
  std::lock_guard lock(c.mutex);
  if (!c.endpoint) return peak::kIllHardware;
  // The first range after an open filter replaces the open state. Later calls add ranges, so
  // (0x100, 0x1FF) then (0x300, 0x300) accept both.
  if (c.filterOpen) {
    c.filterOpen = false;
    c.ranges.clear();
  }
  c.ranges.push_back({from, to, extended});
  return peak::kOk;
}

PCAN_USB_API std::uint32_t CAN_ResetFilter() {
  PEAK_INJECTED("CAN_ResetFilter");
  Channel& c = TheChannel();
  std::lock_guard lock(c.mutex);
  if (!c.endpoint) return peak::kIllHardware;
  // Leaves the filter closed with no ranges, so nothing is accepted until CAN_MsgFilter adds a
  // range or CAN_Init reopens the filter.
  c.filterOpen = false;
  c.ranges.clear();
  return peak::kOk;
}

PCAN_USB_API std::uint32_t CAN_WaitForReceive(std::uint32_t timeoutMs) {
  PEAK_INJECTED("CAN_WaitForReceive");
  Channel& c = TheChannel();
  std::lock_guard lock(c.mutex);
  if (!c.endpoint) return peak::kIllHardware;
  // The channel mutex is passed to the waiter along with the endpoint. A false result maps to
  // kQueueEmpty.
  return c.wait.Wait(c.mutex, *c.endpoint, std::chrono::milliseconds(timeoutMs)) ? peak::kOk : peak::kQueueEmpty;
}
