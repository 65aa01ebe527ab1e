// The channel on IFAK adapters ("isCandrv"): the library is polled; its
// results are taken as they are.

#include <chrono>
#include <memory>
#include <thread>

#include "burnex/channel_internal.h"
#include "burnex/results.h"
#include "platform/os/dynamic_library.h"
#include "vendors/ifak/ifak_binding.h"

namespace burnex::channel_detail {

// A namespace of its own: the vendor parts use the same names for their steps.
namespace ifak_channel {
namespace {

// The single IFAK state, reached through I(): the loaded library, its bound entry points, the port
// and rate code of the last open, and whether an init has succeeded since the last close.
struct Ifak {
  Ifak() = default;
  Ifak(const Ifak&) = delete;
  Ifak& operator=(const Ifak&) = delete;
  // The library is unloaded with its last user: nothing stays open behind it.
  ~Ifak() { Release(); }
  void Release();

  std::unique_ptr<os::DynamicLibrary> library;
  ifak::Api api;
  std::uint8_t port = 0;
  std::uint8_t rateCode = 0;
  bool deviceOpen = false;
};

// The device is closed only if an init succeeded and the close entry exists; the entry points are
// cleared before the library is unloaded, so that no later call goes into unloaded code.
void Ifak::Release() {
  if (deviceOpen && api.isCAN_CloseDevice) api.isCAN_CloseDevice(port);
  deviceOpen = false;
  api = ifak::Api{};
  library.reset();
}

Ifak& I() {
  static Ifak ifak;
  return ifak;
}

// Indexed by the saved bit-rate index 0-6 (Open rejects a higher one): index 1, for example, gives
// code 3.
constexpr std::uint8_t kRateCodes[7] = {2, 3, 5, 6, 7, 8, 9};

// A type of 1 becomes a remote frame, and the length is capped at 8; all eight data bytes are
// copied whatever the length.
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

// The library is loaded only once: a later Bind keeps the loaded one and binds its entry points
// again.
CanResult Bind() {
  Ifak& i = I();
  if (!i.library) i.library = os::DynamicLibrary::Load("isCandrv");
  if (!i.library) return result::kLibraryNotFound;
  ifak::BindApi(*i.library, i.api);
  return result::kOk;
}

CanResult Open() {
  Ifak& i = I();
  ChannelState& ch = Channel();
  ch.replyByQueue = 0;
  // Devices count from 1 and ports from 0: device 1 gives port 0, while device 0 wraps to 255.
  i.port = static_cast<std::uint8_t>(ch.saved.device - 1);
  if (ch.saved.bitRate > 6) return result::kAdapterGeneric;
  i.rateCode = kRateCodes[ch.saved.bitRate];
  if (!i.api.isCAN_DeviceInit || !i.api.isCAN_SetMessageID) return kEntryPointMissing;
  CanResult r = i.api.isCAN_DeviceInit(i.port, i.rateCode);
  // Once set, this stays set even if setting the message identifier fails, so that Release still
  // closes the device.
  i.deviceOpen = i.deviceOpen || r == 0;
  if (r == 0) r = i.api.isCAN_SetMessageID(i.port, ReplyId());
  if (r == 0) ch.channelOpen = 1;
  return r;
}

// One pass's wait: until isCAN_ReceiveMessage has something, in the
// library's own wait.
bool AwaitFrame(std::uint32_t milliseconds) {
  const Ifak& i = I();
  if (!i.api.isCAN_WaitForMessage) return false;
  const std::uint8_t r = i.api.isCAN_WaitForMessage(i.port, milliseconds);
  return r == ifak::kOk || r == ifak::kQueueEmpty;
}

CanResult Send(const FlashFrame& request, FlashFrame& reply) {
  Ifak& i = I();
  if (!i.api.isCAN_TransmitMessage || !i.api.isCAN_ReceiveMessage) return kEntryPointMissing;
  // In repeat mode each pass lasts 1 ms and sends the request again, within a 5-second time-out.
  const bool repeat = EnterRepeatMode(5);
  ReplyWait wait(repeat);
  const IfakMsg out = ToIfak(request);
  // A wait for a further segment sends nothing and counts as sent.
  CanResult sent = Transmits() ? i.api.isCAN_TransmitMessage(i.port, &out) : 0;
  while (sent != 0 && !wait.Expired()) {
    wait.Nap();
    sent = i.api.isCAN_TransmitMessage(i.port, &out);
  }
  // A result of 5 is passed on as it is; every other transmit failure becomes a time-out.
  if (sent != 0) return sent == 5 ? 5 : result::kTimeOut;
  wait.Sent();
  while (true) {
    IfakMsg in{};
    // A frame that does not answer the request is dropped, and the wait goes on.
    if (i.api.isCAN_ReceiveMessage(i.port, &in) == 0 && Answers(FromIfak(in))) {
      reply = FromIfak(in);
      return result::kOk;
    }
    if (wait.Expired()) return result::kTimeOut;
    if (repeat) i.api.isCAN_TransmitMessage(i.port, &out);
    wait.AwaitFrame(AwaitFrame);
  }
}

CanResult SendNoWait(const FlashFrame& frame) {
  Ifak& i = I();
  if (!i.api.isCAN_TransmitMessage) return kEntryPointMissing;
  const IfakMsg out = ToIfak(frame);
  i.api.isCAN_TransmitMessage(i.port, &out);
  return result::kOk;
}

CanResult SetFilter() {
  Ifak& i = I();
  if (!i.api.isCAN_SetMessageID) return kEntryPointMissing;
  return i.api.isCAN_SetMessageID(i.port, ReplyId());
}

void Apply() {
  Ifak& i = I();
  if (i.api.isCAN_SetMessageID) i.api.isCAN_SetMessageID(i.port, ReplyId());
  // A fixed 200 ms pause follows, whether or not the identifier was set.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

CanResult BootRate() {
  Ifak& i = I();
  // Code 3 is used whatever the saved rate; the result is dropped, so this always returns kOk.
  if (i.api.isCAN_DeviceInit) i.api.isCAN_DeviceInit(i.port, 3);
  return result::kOk;
}

void Reopen() {
  Ifak& i = I();
  if (i.api.isCAN_DeviceInit && i.api.isCAN_DeviceInit(i.port, i.rateCode) == 0) i.deviceOpen = true;
}

CanResult Close() {
  Ifak& i = I();
  // This is cleared first so that a later Release does not close the port again.
  i.deviceOpen = false;
  return i.api.isCAN_CloseDevice ? i.api.isCAN_CloseDevice(i.port) : result::kOk;
}

void Unbind() { I().Release(); }

}  // namespace
}  // namespace ifak_channel

const VendorOps& IfakOps() {
  using namespace ifak_channel;
  // The functions are in the field order of VendorOps, with BootRate last.
  static const VendorOps ops{Bind, Open, Send, SendNoWait, SetFilter, Apply, Reopen, Close, Unbind, BootRate};
  return ops;
}

// Drops what the IFAK receive queue holds, until it reports empty (8) or the
// reply time-out passes.
void SetIfakMessageId(std::uint16_t id) {
  // Only the identifier changes, not the bit rate; the result is dropped.
  ifak_channel::Ifak& i = ifak_channel::I();
  if (i.api.isCAN_SetMessageID) i.api.isCAN_SetMessageID(i.port, id);
}

void DrainIfakQueue() {
  ifak_channel::Ifak& i = ifak_channel::I();
  if (!i.api.isCAN_ReceiveMessage) return;
  // The wait is bounded by the reply time-out, and frames read are discarded; the loop naps only
  // after an error, so good reads follow each other without a pause.
  const ReplyWait wait;
  IfakMsg in{};
  for (std::uint8_t r; (r = i.api.isCAN_ReceiveMessage(i.port, &in)) != ifak::kQueueEmpty && !wait.Expired();) {
    // A library that keeps failing must not keep the processor busy meanwhile.
    if (r != ifak::kOk) wait.Nap();
  }
}

}  // namespace burnex::channel_detail
