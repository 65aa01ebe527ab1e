// Vector adapters through the XL driver library (bound by xl::XlLibrary).

#include "core/drivers/vector_driver.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/can/front_end.h"
#include "core/can/vector_loader.h"
#include "core/can/vendor_status.h"
#include "core/drivers/can_driver.h"

namespace {

constexpr const char* kAppName = "KV Corvan";
constexpr unsigned kAppChannel = 0;
constexpr unsigned kReceiveQueue = 4096;

// The driver's state: one instance, program-wide. Load, list, open, close and
// unload run on the user-interface thread; receive on the receive thread;
// transmit on any sender's thread.
struct VectorState {
  xl::XlLibrary library;
  std::atomic<XLportHandle> port{-1};
  XLaccess channelMask = 0;
  XLaccess permissionMask = 0;
  std::atomic<XLhandle> notifyEvent{-1};
  std::atomic<double> lastRxTime{0.0};

  std::mutex listMutex;
  XLdriverConfig config{};
  std::vector<int> listedTableIndex;  // list position -> channel of `config`

  const xl::XlApi& Api() const { return library.Api(); }
};

VectorState& Vector() {
  static VectorState state;
  return state;
}

bool VectorLoad() {
  auto& s = Vector();
  if (!s.library.Loaded() && s.library.Load("vxlapi") != XL_SUCCESS) return false;
  if (s.Api().xlOpenDriver() != XL_SUCCESS) {
    s.library.Release();
    return false;
  }
  return true;
}

// Reads the driver configuration and remembers the channels with a transceiver.
std::vector<std::string> ReadChannelList(VectorState& s) {
  std::vector<std::string> names;
  if (!s.library.Loaded()) return names;
  std::lock_guard lock(s.listMutex);
  s.listedTableIndex.clear();
  if (s.Api().xlGetDriverConfig(&s.config) != XL_SUCCESS) return names;
  const auto count = std::min<std::uint32_t>(s.config.channelCount, XL_MAX_CHANNELS);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& channel = s.config.channel[i];
    if (channel.transceiverType == 0) continue;
    names.emplace_back(channel.name, strnlen(channel.name, XL_MAX_NAME));
    s.listedTableIndex.push_back(static_cast<int>(i));
  }
  return names;
}

void ClosePort(VectorState& s) {
  const XLportHandle port = s.port.exchange(-1);
  if (port != -1) s.Api().xlClosePort(port);
  s.notifyEvent = -1;  // belonged to the port
}

std::int32_t VectorOpen(std::uint8_t bitRate, std::uint8_t channel, std::uint8_t errorFrames) {
  auto& s = Vector();
  if (!s.library.Loaded()) return VectorMapResult(XL_ERR_DLL_NOT_FOUND);
  const auto& xl = s.Api();
  // A port still held by an open that failed part way would keep init access
  // to the channel from this new one.
  ClosePort(s);

  bool listed;
  {
    std::lock_guard lock(s.listMutex);
    listed = !s.listedTableIndex.empty();
  }
  if (!listed) ReadChannelList(s);
  XLchannelConfig chosen;
  {
    std::lock_guard lock(s.listMutex);
    if (channel >= s.listedTableIndex.size()) return VectorMapResult(XL_ERR_WRONG_PARAMETER);
    chosen = s.config.channel[s.listedTableIndex[channel]];
  }

  unsigned hwType = 0, hwIndex = 0, hwChannel = 0;
  XLstatus status = xl.xlGetApplConfig(kAppName, kAppChannel, &hwType, &hwIndex, &hwChannel, XL_BUS_TYPE_CAN);
  if (status != XL_SUCCESS || hwType != chosen.hwType || hwIndex != chosen.hwIndex || hwChannel != chosen.hwChannel) {
    status = xl.xlSetApplConfig(kAppName, kAppChannel, chosen.hwType, chosen.hwIndex, chosen.hwChannel,
                                XL_BUS_TYPE_CAN);
    if (status != XL_SUCCESS) return VectorMapResult(status);
  }

  s.channelMask = xl.xlGetChannelMask(chosen.hwType, chosen.hwIndex, chosen.hwChannel);
  s.permissionMask = s.channelMask;

  XLportHandle port = -1;
  status = xl.xlOpenPort(&port, kAppName, s.channelMask, &s.permissionMask, kReceiveQueue, XL_INTERFACE_VERSION,
                         XL_BUS_TYPE_CAN);
  if (port == -1) return VectorMapResult(XL_ERROR);
  s.port = port;
  if (status != XL_SUCCESS) return VectorMapResult(status);

  const std::uint32_t frequency = BitRateOfIndex(bitRate);
  if (frequency == 0) return -1;
  if ((status = xl.xlCanSetChannelBitrate(port, s.channelMask, frequency)) != XL_SUCCESS)
    return VectorMapResult(status);
  if ((status = xl.xlCanSetReceiveMode(port, errorFrames == 1 ? 0 : 1, 1)) != XL_SUCCESS)
    return VectorMapResult(status);
  if ((status = xl.xlCanSetChannelMode(port, s.channelMask, 0, 0)) != XL_SUCCESS) return VectorMapResult(status);
  if ((status = xl.xlActivateChannel(port, s.channelMask, XL_BUS_TYPE_CAN, XL_ACTIVATE_RESET_CLOCK)) != XL_SUCCESS)
    return VectorMapResult(status);
  XLhandle event = -1;
  if (xl.xlSetNotification(port, &event, 1) == XL_SUCCESS) s.notifyEvent = event;
  return 0;
}

std::int32_t VectorTransmit(const CanFrame& frame) {
  auto& s = Vector();
  // The event is the caller's own: transmit runs on the user-interface thread,
  // the receive thread and tool threads alike.
  XLevent event = vector_driver::TransmitEventOf(frame);
  unsigned count = 1;
  const CanResult result = VectorMapResult(s.Api().xlCanTransmit(s.port, s.channelMask, &count, &event));
  if (result == 0) LogCanFrame(frame, 36, s.lastRxTime);
  return result;
}

void ResetEvent(XLhandle event) {
  std::uint64_t value;
  [[maybe_unused]] auto n = read(event, &value, sizeof value);
}

void VectorReceive() {
  auto& s = Vector();
  const XLhandle event = s.notifyEvent;
  const XLportHandle port = s.port;
  if (!CanFrontEnd::AdapterOpen || CanFrontEnd::CurrentAdapterKind != AdapterKind::Vector || port == -1 ||
      event < 0)
    return;
  // Reset once, before the queue is read to its end: a frame queued after the
  // reset is read in this pass or, queued into an empty queue, sets the handle
  // again. A reset after every frame cost a call into the kernel a frame.
  ResetEvent(event);
  while (CanFrontEnd::AdapterOpen) {
    XLevent e;
    unsigned count = 1;
    if (s.Api().xlReceive(port, &count, &e) != XL_SUCCESS || count == 0) break;
    const double time = static_cast<double>(e.timeStamp / 1000);
    s.lastRxTime = time;
    const auto outcome = vector_driver::Classify(e);
    if (outcome == vector_driver::EventOutcome::ErrorEvent) {
      LogCanFrame(CanFrontEnd::ErrorFrameRecord, vector_driver::MonitorKindOf(outcome), time);
      CanFrontEnd::ErrorFrameCounter(1);
    } else if (outcome != vector_driver::EventOutcome::Ignored) {
      const CanFrame frame = vector_driver::FrameOf(e.tagData.msg);
      LogCanFrame(frame, vector_driver::MonitorKindOf(outcome), time);
      ElaboraCan(frame);
    }
  }
}

// Waits on the port's notification handle (signalled when the queue reaches
// its level), or on the front end's wake handle.
void VectorWait(std::chrono::milliseconds limit, int wakeFd) {
  auto& s = Vector();
  const XLhandle event = s.notifyEvent;
  if (event < 0) {
    WaitForEither(-1, wakeFd, NapLimit(limit));
    return;
  }
  WaitForEither(event, wakeFd, limit);
}

void VectorClose() { ClosePort(Vector()); }

void VectorUnload() {
  auto& s = Vector();
  if (!s.library.Loaded()) return;
  ClosePort(s);
  s.Api().xlCloseDriver();
  s.library.Release();
  std::lock_guard lock(s.listMutex);
  s.listedTableIndex.clear();
}

class VectorDriver final : public CanDriver {
 public:
  AdapterKind Kind() const override { return AdapterKind::Vector; }
  bool Load() override { return VectorLoad(); }
  std::int32_t Open(const AdapterOpenArgs& args) override {
    return VectorOpen(args.bitRate, args.channel, args.errorFrames);
  }
  std::int32_t Transmit(const CanFrame& frame) override { return VectorTransmit(frame); }
  void Receive() override { VectorReceive(); }
  void WaitForReceive(std::chrono::milliseconds limit, int wakeFd) override { VectorWait(limit, wakeFd); }
  void Close() override { VectorClose(); }
  void Unload() override { VectorUnload(); }
};

}  // namespace

namespace vector_driver {

CanFrame FrameOf(const XLcanMessage& message) {
  CanFrame frame;
  // The library marks an extended identifier with bit 31; the program's
  // identifiers are the 29 bits alone, as every other adapter gives them.
  frame.identifier = message.id & 0x1FFFFFFFu;
  frame.kind = (message.flags & XL_CAN_MSG_FLAG_REMOTE_FRAME) ? 1 : 0;
  frame.length = static_cast<std::uint8_t>(std::min<unsigned>(message.dlc, 8));
  std::memcpy(frame.data, message.data, frame.length);
  return frame;
}

XLevent TransmitEventOf(const CanFrame& frame) {
  XLevent event;
  std::memset(&event, 0, sizeof event);
  event.tag = XL_TRANSMIT_MSG;
  event.tagData.msg.id = frame.identifier > 0x7FF ? (frame.identifier | XL_CAN_EXT_MSG_ID) : frame.identifier;
  event.tagData.msg.dlc = std::min<std::uint8_t>(frame.length, 8);
  std::memcpy(event.tagData.msg.data, frame.data, 8);
  return event;
}

}  // namespace vector_driver

std::vector<std::string> VectorListChannels() {
  if (CanFrontEnd::SelectAdapter(AdapterKind::Vector) != 0) return {};
  return ReadChannelList(Vector());
}

std::unique_ptr<CanDriver> MakeVectorDriver() { return std::make_unique<VectorDriver>(); }
