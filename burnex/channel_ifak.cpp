// The channel on IFAK adapters ("isCandrv"): the library is polled; its
// results are taken as they are.

#include <chrono>
#include <memory>
#include <thread>

#include "burnex/channel_internal.h"
#include "burnex/results.h"
#include "platform/os/dynamic_library.h"
#include "platform/vendors/ifak/ifak_api.h"

namespace burnex::channel_detail {

// A namespace of its own: the vendor parts use the same names for their steps.
namespace ifak_channel {
namespace {

struct Ifak {
  Ifak() = default;
  Ifak(const Ifak&) = delete;
  Ifak& operator=(const Ifak&) = delete;
  // The library is unloaded with its last user: nothing stays open behind it.
  ~Ifak() { Release(); }
  void Release();

  std::unique_ptr<os::DynamicLibrary> library;
  isCAN_DeviceInit_t* deviceInit = nullptr;
  isCAN_TransmitMessage_t* transmit = nullptr;
  isCAN_ReceiveMessage_t* receive = nullptr;
  isCAN_CloseDevice_t* closeDevice = nullptr;
  isCAN_SetMessageID_t* setMessageId = nullptr;
  isCAN_GetDriverConfiguration_t* driverConfiguration = nullptr;
  std::uint8_t port = 0;
  std::uint8_t rateCode = 0;
  bool deviceOpen = false;
};

void Ifak::Release() {
  if (deviceOpen && closeDevice) closeDevice(port);
  deviceOpen = false;
  deviceInit = nullptr;
  transmit = nullptr;
  receive = nullptr;
  closeDevice = nullptr;
  setMessageId = nullptr;
  driverConfiguration = nullptr;
  library.reset();
}

Ifak& I() {
  static Ifak ifak;
  return ifak;
}

constexpr std::uint8_t kRateCodes[7] = {2, 3, 5, 6, 7, 8, 9};

IfakMsg ToIfak(const FlashFrame& frame) {
  IfakMsg msg{};
  msg.id = frame.identifier;
  msg.rtr = frame.type == 1;
  msg.len = frame.length > 8 ? 8 : frame.length;
  for (int i = 0; i < 8; ++i) msg.data[i] = frame.data[i];
  return msg;
}

FlashFrame FromIfak(const IfakMsg& msg) {
  FlashFrame frame{};
  frame.identifier = msg.id;
  frame.type = msg.rtr ? 1 : 0;
  frame.length = msg.len > 8 ? 8 : msg.len;
  for (int i = 0; i < 8; ++i) frame.data[i] = msg.data[i];
  return frame;
}

CanResult Bind() {
  Ifak& i = I();
  if (!i.library) i.library = os::DynamicLibrary::Load("isCandrv");
  if (!i.library) return result::kLibraryNotFound;
  i.library->Bind(i.deviceInit, "isCAN_DeviceInit");
  i.library->Bind(i.transmit, "isCAN_TransmitMessage");
  i.library->Bind(i.receive, "isCAN_ReceiveMessage");
  i.library->Bind(i.closeDevice, "isCAN_CloseDevice");
  i.library->Bind(i.setMessageId, "isCAN_SetMessageID");
  i.library->Bind(i.driverConfiguration, "isCAN_GetDriverConfiguration");
  return result::kOk;
}

CanResult Open() {
  Ifak& i = I();
  ChannelState& ch = Channel();
  ch.replyByQueue = 0;
  i.port = static_cast<std::uint8_t>(ch.saved.device - 1);
  if (ch.saved.bitRate > 6) return result::kAdapterGeneric;
  i.rateCode = kRateCodes[ch.saved.bitRate];
  if (!i.deviceInit || !i.setMessageId) return kEntryPointMissing;
  CanResult r = i.deviceInit(i.port, i.rateCode);
  i.deviceOpen = i.deviceOpen || r == 0;
  if (r == 0) r = i.setMessageId(i.port, ReplyId());
  if (r == 0) ch.channelOpen = 1;
  return r;
}

CanResult Send(const FlashFrame& request, FlashFrame& reply) {
  Ifak& i = I();
  if (!i.transmit || !i.receive) return kEntryPointMissing;
  const bool repeat = EnterRepeatMode(5);
  const ReplyWait wait;
  const IfakMsg out = ToIfak(request);
  CanResult sent = Transmits() ? i.transmit(i.port, &out) : 0;
  while (sent != 0 && !wait.Expired()) {
    ReplyWait::Pause();
    sent = i.transmit(i.port, &out);
  }
  if (sent != 0) return sent == 5 ? 5 : result::kTimeOut;
  while (true) {
    IfakMsg in{};
    if (i.receive(i.port, &in) == 0) {
      reply = FromIfak(in);
      return result::kOk;
    }
    if (wait.Expired()) return result::kTimeOut;
    if (repeat) i.transmit(i.port, &out);
    ReplyWait::Pause();
  }
}

CanResult SendNoWait(const FlashFrame& frame) {
  Ifak& i = I();
  if (!i.transmit) return kEntryPointMissing;
  const IfakMsg out = ToIfak(frame);
  i.transmit(i.port, &out);
  return result::kOk;
}

CanResult SetFilter() {
  Ifak& i = I();
  if (!i.setMessageId) return kEntryPointMissing;
  return i.setMessageId(i.port, ReplyId());
}

void Apply() {
  Ifak& i = I();
  if (i.setMessageId) i.setMessageId(i.port, ReplyId());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void Reopen() {
  Ifak& i = I();
  if (i.deviceInit && i.deviceInit(i.port, i.rateCode) == 0) i.deviceOpen = true;
}

CanResult Close() {
  Ifak& i = I();
  i.deviceOpen = false;
  return i.closeDevice ? i.closeDevice(i.port) : result::kOk;
}

void Unbind() { I().Release(); }

}  // namespace
}  // namespace ifak_channel

const VendorOps& IfakOps() {
  using namespace ifak_channel;
  static const VendorOps ops{Bind, Open, Send, SendNoWait, SetFilter, Apply, Reopen, Close, Unbind};
  return ops;
}

// Drops what the IFAK receive queue holds, until it reports empty (8) or the
// reply time-out passes.
void DrainIfakQueue() {
  ifak_channel::Ifak& i = ifak_channel::I();
  if (!i.receive) return;
  const ReplyWait wait;
  IfakMsg in{};
  while (i.receive(i.port, &in) != ifak::kQueueEmpty && !wait.Expired()) {
  }
}

}  // namespace burnex::channel_detail
