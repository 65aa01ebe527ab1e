// The channel on Intrepid adapters ("icsneo40"): the first device found is
// opened on network 1; received messages are fetched in batches and looked at
// one per pass of the wait.

#include <cstring>
#include <memory>
#include <vector>

#include "burnex/channel_internal.h"
#include "burnex/results.h"
#include "core/can/can_types.h"
#include "platform/os/dynamic_library.h"
#include "vendors/intrepid/intrepid_binding.h"

namespace burnex::channel_detail {

// A namespace of its own: the vendor parts use the same names for their steps.
namespace intrepid_channel {
namespace {

// Every transmit and every icsneoSetBitRate call in this file targets this one network.
constexpr int kNetwork = NETID_HSCAN;
// Capacity of one icsneoGetMessages fetch. Open sizes batch to it and NextMessage clamps the
// returned count to it, so batchIndex never runs past the vector.
constexpr int kBatchRoom = 2000;

// State of the single Intrepid channel, reached by every step through N(). Copying is deleted
// because the struct owns the loaded library and the device handle.
struct Intrepid {
  Intrepid() = default;
  Intrepid(const Intrepid&) = delete;
  Intrepid& operator=(const Intrepid&) = delete;
  // The device is closed and freed before the library goes.
  ~Intrepid() { Release(); }
  void Release();

  // Loaded by the first Bind and kept across Open and Close. Release resets it last, after api has
  // been cleared, so no entry point outlives the code it points into.
  std::unique_ptr<os::DynamicLibrary> library;
  ics::Api api;
  // True only when icsneoGetDLLVersion exists and reports a version at or below
  // ICS_OLD_LIBRARY_VERSION. Open then searches with icsneoFindNeoDevices instead of
  // icsneoFindDevices.
  bool oldLibrary = false;
  // Null until Open gets a device. AwaitFrame, Apply, BootRate, Close and Release check it before
  // use.
  IcsHandle handle = nullptr;
  // Set by Open from the saved bit-rate index, falling back to 125000 when BitRateOfIndex gives 0.
  // Apply and Reopen send it again.
  int bitRate = 125000;
  std::vector<icsSpyMessage> batch;  // room for kBatchRoom while a device is open
  // Unread messages remain while batchIndex < batchCount. AwaitFrame then returns at once instead
  // of waiting in the library.
  int batchCount = 0;
  int batchIndex = 0;
};

// Function-local static built on first call. Its destructor runs Release at exit.
Intrepid& N() {
  static Intrepid intrepid;
  return intrepid;
}

}  // namespace
}  // namespace intrepid_channel

// At most 8 data bytes are declared: a length of 12 becomes numberBytesData 8. All 8 data bytes
// are copied whatever the length.
icsSpyMessage ToIntrepidMessage(const FlashFrame& frame) {
  icsSpyMessage message{};
  message.numberBytesData = frame.length > 8 ? 8 : frame.length;
  message.arbIdOrHeader = frame.identifier;
  std::memcpy(message.data, frame.data, 8);
  return message;
}

// The identifier is cut to 16 bits. Type becomes 1 only when the remote-frame status bit is set.
FlashFrame FromIntrepidMessage(const icsSpyMessage& message) {
  FlashFrame frame{};
  frame.identifier = static_cast<std::uint16_t>(message.arbIdOrHeader);
  frame.type = (message.statusBitField & SPY_STATUS_REMOTE_FRAME) ? 1 : 0;
  frame.length = message.numberBytesData > 8 ? 8 : message.numberBytesData;
  std::memcpy(frame.data, message.data, 8);
  return frame;
}

namespace intrepid_channel {
namespace {

// Loads the library only once, so a later Bind rebinds entry points from the same library. Missing
// entry points are not rejected here; each step checks the ones it calls.
CanResult Bind() {
  Intrepid& n = N();
  if (!n.library) n.library = os::DynamicLibrary::Load("icsneo40");
  if (!n.library) return result::kLibraryNotFound;
  ics::BindApi(*n.library, n.api);
  // The short-circuit keeps a missing version entry from being called and leaves oldLibrary false.
  n.oldLibrary = n.api.icsneoGetDLLVersion && n.api.icsneoGetDLLVersion() <= ICS_OLD_LIBRARY_VERSION;
  return result::kOk;
}

CanResult Open() {
  Intrepid& n = N();
  ChannelState& ch = Channel();
  ch.replyByQueue = 0;
  if (!n.api.icsneoOpenNeoDevice || !n.api.icsneoSetBitRate) return kEntryPointMissing;
  const std::uint32_t bitRate = BitRateOfIndex(ch.saved.bitRate);
  n.bitRate = bitRate ? static_cast<int>(bitRate) : 125000;
  NeoDevice device{};
  if (n.oldLibrary) {
    if (!n.api.icsneoFindNeoDevices) return kEntryPointMissing;
    // The older search gets room for exactly one device.
    int count = 1;
    if (!n.api.icsneoFindNeoDevices(0xFFFFFFFFu & ~0x4000u, &device, &count) || count < 1)
      return result::kAdapterGeneric;
  } else {
    if (!n.api.icsneoFindDevices) return kEntryPointMissing;
    int count = 255;
    // Up to 255 devices are listed; only the first is opened.
    std::vector<NeoDeviceEx> devices(255);
    if (!n.api.icsneoFindDevices(devices.data(), &count, 0xFBFF, 0, nullptr, 0) || count < 1)
      return result::kAdapterGeneric;
    device = devices[0].neoDevice;
  }
  std::uint8_t networks[64];
  // An identity table 0..63 is handed to icsneoOpenNeoDevice.
  for (int i = 0; i < 64; ++i) networks[i] = static_cast<std::uint8_t>(i);
  if (!n.api.icsneoOpenNeoDevice(&device, &n.handle, networks, 1, 0)) return result::kNotInitialized;
  if (!n.api.icsneoSetBitRate(n.handle, n.bitRate, kNetwork)) return result::kNotInitialized;
  // The batch is sized only after a successful open. NextMessage refuses to fetch while it is
  // smaller than kBatchRoom.
  n.batch.resize(kBatchRoom);
  n.batchCount = n.batchIndex = 0;
  return result::kOk;
}

// The next message of the current batch, fetching a new batch when it is used up.
bool NextMessage(icsSpyMessage& message) {
  Intrepid& n = N();
  if (n.batchIndex >= n.batchCount) {
    int count = kBatchRoom, errors = 0;
    n.batchIndex = 0;
    n.batchCount = 0;
    if (n.batch.size() < kBatchRoom) return false;
    if (!n.api.icsneoGetMessages(n.handle, n.batch.data(), &count, &errors)) return false;
    // A negative count gives 0 and a count of 2500 gives 2000, so an empty or failed fetch returns
    // false and leaves nothing to read.
    n.batchCount = count < 0 ? 0 : (count > kBatchRoom ? kBatchRoom : count);
    if (n.batchCount == 0) return false;
  }
  message = n.batch[n.batchIndex++];
  return true;
}

// One pass's wait: until icsneoGetMessages has something, in the library's
// own wait; at once while the current batch still holds messages.
bool AwaitFrame(std::uint32_t milliseconds) {
  const Intrepid& n = N();
  if (n.batchIndex < n.batchCount) return true;
  if (!n.api.icsneoWaitForRxMessagesWithTimeOut || !n.handle) return false;
  return n.api.icsneoWaitForRxMessagesWithTimeOut(n.handle, milliseconds) >= 0;
}

CanResult Send(const FlashFrame& request, FlashFrame& reply) {
  Intrepid& n = N();
  // Each pass examines at most one message. Frames flagged SPY_STATUS_TX_MSG are skipped so the
  // adapter's own transmission is never taken as the reply. In repeat mode the request is sent
  // again on passes 10, 20, 30 and so on.
  if (!n.api.icsneoTxMessages || !n.api.icsneoGetMessages) return kEntryPointMissing;
  const bool repeat = EnterRepeatMode(5);
  ReplyWait wait(repeat);
  const std::uint16_t replyId = ReplyId();
  icsSpyMessage out = ToIntrepidMessage(request);
  // When Transmits() is false nothing is sent, but the loop still waits for a reply.
  if (Transmits()) n.api.icsneoTxMessages(n.handle, &out, kNetwork, 1);
  wait.Sent();
  for (unsigned pass = 1;; ++pass) {
    icsSpyMessage in{};
    if (NextMessage(in) && in.arbIdOrHeader == replyId && !(in.statusBitField & SPY_STATUS_TX_MSG) &&
        Answers(FromIntrepidMessage(in))) {
      reply = FromIntrepidMessage(in);
      return result::kOk;
    }
    if (wait.Expired()) return result::kTimeOut;
    if (repeat && pass % 10 == 0) {
      out = ToIntrepidMessage(request);
      n.api.icsneoTxMessages(n.handle, &out, kNetwork, 1);
    }
    wait.AwaitFrame(AwaitFrame);
  }
}

// A failed transmit is retried once. The result is kOk either way.
CanResult SendNoWait(const FlashFrame& frame) {
  Intrepid& n = N();
  if (!n.api.icsneoTxMessages) return kEntryPointMissing;
  icsSpyMessage out = ToIntrepidMessage(frame);
  if (!n.api.icsneoTxMessages(n.handle, &out, kNetwork, 1)) {
    out = ToIntrepidMessage(frame);
    n.api.icsneoTxMessages(n.handle, &out, kNetwork, 1);
  }
  return result::kOk;
}

// No adapter filter: Send matches the reply identifier itself.
CanResult SetFilter() { return result::kOk; }

void Apply() {
  Intrepid& n = N();
  if (n.api.icsneoSetBitRate && n.handle) n.api.icsneoSetBitRate(n.handle, n.bitRate, kNetwork);
}

// Switches the open device to 50000 bit/s. The library's answer is ignored.
CanResult BootRate() {
  Intrepid& n = N();
  if (n.api.icsneoSetBitRate && n.handle) n.api.icsneoSetBitRate(n.handle, 50000, kNetwork);
  return result::kOk;
}

void Reopen() { Apply(); }

// Only the port is closed. The handle is freed with icsneoFreeObject in Release.
CanResult Close() {
  Intrepid& n = N();
  int errors = 0;
  if (n.api.icsneoClosePort && n.handle) n.api.icsneoClosePort(n.handle, &errors);
  return result::kOk;
}

// The device is closed and freed first, then the batch and counters are emptied, then the entry
// points are cleared and finally the library is unloaded.
void Intrepid::Release() {
  int errors = 0;
  if (handle) {
    if (api.icsneoClosePort) api.icsneoClosePort(handle, &errors);
    if (api.icsneoFreeObject) api.icsneoFreeObject(handle);
  }
  handle = nullptr;
  batch = {};
  batchCount = batchIndex = 0;
  api = ics::Api{};
  library.reset();
}

void Unbind() { N().Release(); }

}  // namespace
}  // namespace intrepid_channel

// Built once. The aggregate initialiser is positional, so the steps must stay in the order of
// VendorOps's fields.
const VendorOps& IntrepidOps() {
  using namespace intrepid_channel;
  static const VendorOps ops{Bind, Open, Send, SendNoWait, SetFilter, Apply, Reopen, Close, Unbind, BootRate};
  return ops;
}

}  // namespace burnex::channel_detail
