// The channel on IXXAT adapters through VCI version 2 ("vci11un6"); also
// for IXXAT adapters with the VCI 4 driver, which the host passes as this
// kind. Replies arrive on the library's receive callback. VCI results: 1 for
// success; a failure gives 101 minus the result.

#include <chrono>
#include <memory>
#include <thread>

#include "burnex/channel_internal.h"
#include "burnex/results.h"
#include "platform/os/dynamic_library.h"
#include "vendors/ixxat_v2/vci2_binding.h"

namespace burnex::channel_detail {

// A namespace of its own: the vendor parts use the same names for their steps.
namespace ixxat_channel {
namespace {

// State of the single IXXAT channel, reached by every step through X(). Copying is deleted because
// the struct owns the library whose callback the board calls.
struct Ixxat {
  Ixxat() = default;
  Ixxat(const Ixxat&) = delete;
  Ixxat& operator=(const Ixxat&) = delete;
  // The board is cancelled before the library goes: its callback points into
  // this library.
  ~Ixxat() { Release(); }
  void Release();

  std::unique_ptr<os::DynamicLibrary> library;
  vci2::Api api;

  int board = -1;  // negative: no board prepared
  // Queue handles written by VCI_ConfigQueue and used for every transmit and receive assignment.
  std::uint16_t txQueue = 0;
  std::uint16_t rxQueue = 0;
  // Receive-buffer handle written by VCI_ConfigBuffer in Reopen and BootRate.
  std::uint16_t buffer = 0;
  // Timing bytes picked by Open from kBt0 and kBt1 at the same index and reused by Apply and
  // Reopen.
  std::uint8_t bt0 = 0;
  std::uint8_t bt1 = 0;
};

// The board is cancelled only when one was prepared. board is then reset to -1 so a second Release
// does nothing to it.
void Ixxat::Release() {
  if (api.VCI_CancelBoard && board >= 0) api.VCI_CancelBoard(static_cast<std::uint16_t>(board));
  board = -1;
  api = vci2::Api{};
  library.reset();
}

Ixxat& X() {
  static Ixxat ixxat;
  return ixxat;
}

// Seven pairs indexed by the saved bit-rate index. Open rejects any index above 6 before reading
// them.
constexpr std::uint8_t kBt0[7] = {0x18, 0x09, 0x03, 0x01, 0x00, 0x00, 0x00};
constexpr std::uint8_t kBt1[7] = {0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x16, 0x14};

// Blocking sleep for the settling delays between board steps.
void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::uint8_t Mode() { return Channel().extendedIds ? VCI_MODE_EXTENDED : 0; }

// Frames of the reply identifier become the reply, or block-upload segments.
void IxxatReceiveCallback(std::uint16_t /*queue*/, std::uint16_t count, VCI_CAN_OBJ* objects) {
  ChannelState& ch = Channel();
  // The reply identifier is read once per delivery, so one batch is filtered against one value.
  const std::uint16_t replyId = ch.listenId.load();
  for (std::uint16_t n = 0; n < count; ++n) {
    const VCI_CAN_OBJ& object = objects[n];
    // An overrun during block upload reports lost segments. The object itself is still dropped by
    // the status test below.
    if ((object.sts & VCI_OBJ_OVERRUN) && ch.blockUploadMode.load()) {
      if (auto* lost = ch.segmentsLost.load()) lost();
    }
    // Only objects with a zero status and the reply identifier go on.
    if (object.sts != 0 || object.id != replyId) continue;
    FlashFrame frame{};
    frame.identifier = static_cast<std::uint16_t>(object.id);
    // The length is the low four bits of len_rtr: 0x0F gives 15, clamped to 8.
    frame.length = static_cast<std::uint8_t>(object.len_rtr & 0x0F);
    if (frame.length > 8) frame.length = 8;
    for (int i = 0; i < 8; ++i) frame.data[i] = object.data[i];
    auto* consume = ch.consumeSegment.load();
    if (ch.blockUploadMode.load() && consume) {
      // The status first: once the job has seen the last segment, no late
      // status may satisfy its next wait.
      ch.replyStatus.store(1, std::memory_order_release);
      consume(frame);
      SignalReplyWaits();
    } else {
      // Outside block upload the frame is published with status 1, which Send waits for.
      PublishReply(frame, 1);
    }
  }
}

CanResult Bind() {
  Ixxat& x = X();
  if (!x.library) x.library = os::DynamicLibrary::Load("vci11un6");
  if (!x.library) return result::kLibraryNotFound;
  const os::DynamicLibrary& l = *x.library;
  vci2::BindApi(l, x.api);
  return result::kOk;
}

// Only the seven calls Open needs are required. Other steps check their own extra entry points.
bool Bound() {
  const Ixxat& x = X();
  const vci2::Api& a = x.api;
  return a.VCI_PrepareBoard && a.VCI2_PrepareBoard && a.VCI_InitCan && a.VCI_SetAccMask && a.VCI_ConfigQueue &&
         a.VCI_AssignRxQueObj && a.VCI_StartCan;
}

// Prepares the board with the receive callback: a handle, or a negative VCI result.
int PrepareBoard() {
  Ixxat& x = X();
  const SavedOpenArgs& s = Channel().saved;
  // When both channel and spare are 0xFF, VCI2_PrepareBoard is used with the device and the low 16
  // bits of hardware. Otherwise VCI_PrepareBoard is used with channel and spare.
  if (s.channel == 0xFF && s.spare == 0xFF)
    return x.api.VCI2_PrepareBoard(s.device, static_cast<std::uint16_t>(s.hardware & 0xFFFF), nullptr, 0, nullptr,
                                   IxxatReceiveCallback, nullptr);
  return x.api.VCI_PrepareBoard(s.device, s.channel, s.spare, nullptr, IxxatReceiveCallback, nullptr);
}

// Configures the transmit queue (20) and then the receive queue (50). It stops at the first
// failure and returns its VCI result.
int ConfigureQueues() {
  Ixxat& x = X();
  int r = x.api.VCI_ConfigQueue(static_cast<std::uint16_t>(x.board), 0, VCI_TX_QUE, 20, 0, 0, 0, &x.txQueue);
  if (r != VCI_OK) return r;
  return x.api.VCI_ConfigQueue(static_cast<std::uint16_t>(x.board), 0, VCI_RX_QUE, 50, 1, 0, 100, &x.rxQueue);
}

CanResult Open() {
  Ixxat& x = X();
  ChannelState& ch = Channel();
  ch.replyByQueue = 1;
  if (!Bound()) return kEntryPointMissing;
  // Rejects an index the timing tables do not hold.
  if (ch.saved.bitRate > 6) return result::kAdapterGeneric;
  x.bt0 = kBt0[ch.saved.bitRate];
  x.bt1 = kBt1[ch.saved.bitRate];
  const int board = PrepareBoard();
  if (board < 0) return result::FromVci(board);
  x.board = board;
  const auto b = static_cast<std::uint16_t>(board);
  const std::uint16_t replyId = ReplyId();
  // Each step runs only if the one before succeeded, and the first failure is mapped through
  // FromVci. Both the acceptance code and the mask are the reply identifier.
  int r = x.api.VCI_InitCan(b, 0, x.bt0, x.bt1, Mode());
  if (r == VCI_OK) r = x.api.VCI_SetAccMask(b, 0, replyId, replyId);
  if (r == VCI_OK) r = ConfigureQueues();
  if (r == VCI_OK) r = x.api.VCI_AssignRxQueObj(b, x.rxQueue, VCI_ACCEPT, 0, 0);
  if (r == VCI_OK) r = x.api.VCI_StartCan(b, 0);
  if (r != VCI_OK) return result::FromVci(r);
  // Marked open only after the controller has started.
  ch.channelOpen = 1;
  return result::kOk;
}

CanResult Send(const FlashFrame& request, FlashFrame& reply) {
  Ixxat& x = X();
  ChannelState& ch = Channel();
  if (!x.api.VCI_TransmitObj) return kEntryPointMissing;
  const bool repeat = EnterRepeatMode(5);
  ReplyWait wait(repeat);
  // Cleared before transmitting so that only a reply published after this request ends the wait.
  ch.replyStatus.store(-1);
  const auto board = static_cast<std::uint16_t>(x.board);
  auto transmit = [&] {
    return x.api.VCI_TransmitObj(board, x.txQueue, request.identifier, request.length, request.data);
  };
  // A refused transmit is retried after a nap until it is accepted or the reply time-out expires.
  while (transmit() != VCI_OK) {
    if (wait.Expired()) return result::kTimeOut;
    wait.Nap();
  }
  wait.Sent();
  for (;;) {
    // The publish counter is read before the status check, so a reply published between the check
    // and the wait still ends the wait.
    const std::uint32_t seen = ReplyWait::Published();
    if (ch.replyStatus.load(std::memory_order_acquire) == 1) break;
    if (wait.Expired()) return result::kTimeOut;
    // In repeat mode the request is sent again on every pass.
    if (repeat) transmit();
    wait.AwaitPublished(seen);
  }
  const FlashFrame received = TakeReplyFrame();
  reply = FlashFrame{};
  // The identifier is set to the reply identifier, not copied; type stays 0.
  reply.identifier = ReplyId();
  reply.length = received.length;
  for (int i = 0; i < 8; ++i) reply.data[i] = received.data[i];
  return result::kOk;
}

CanResult SendNoWait(const FlashFrame& frame) {
  Ixxat& x = X();
  if (!x.api.VCI_TransmitObj) return kEntryPointMissing;
  // A full transmit queue would lose a block segment: wait for room, within
  // the reply time-out.
  const ReplyWait wait;
  const auto board = static_cast<std::uint16_t>(x.board);
  // The loop gives up when the time-out expires, yet still returns kOk.
  while (x.api.VCI_TransmitObj(board, x.txQueue, frame.identifier, frame.length, frame.data) != VCI_OK &&
         !wait.Expired())
    wait.Nap();
  return result::kOk;
}

CanResult SetFilter() {
  Ixxat& x = X();
  if (!x.api.VCI_ResetCan || !x.api.VCI_SetAccMask || !x.api.VCI_AssignRxQueObj || !x.api.VCI_StartCan)
    return kEntryPointMissing;
  const auto b = static_cast<std::uint16_t>(x.board);
  const std::uint16_t replyId = ReplyId();
  // Reset, mask, assign, start: it stops at the first failure and maps that result.
  int r = x.api.VCI_ResetCan(b, 0);
  if (r == VCI_OK) r = x.api.VCI_SetAccMask(b, 0, replyId, replyId);
  if (r == VCI_OK) r = x.api.VCI_AssignRxQueObj(b, x.rxQueue, VCI_ACCEPT, 0, 0);
  if (r == VCI_OK) r = x.api.VCI_StartCan(b, 0);
  return r == VCI_OK ? result::kOk : result::FromVci(r);
}

// Cancels and re-prepares the board with the callback, pausing 2 s first and 200 ms between steps.
// Step results are ignored. If the prepare fails, board stays -1 and later steps that check it
// skip the board.
void Apply() {
  Ixxat& x = X();
  if (!Bound() || !x.api.VCI_CancelBoard) return;
  if (x.board >= 0) x.api.VCI_CancelBoard(static_cast<std::uint16_t>(x.board));
  x.board = -1;
  Pause(2000);
  Channel().replyByQueue = 1;
  const int board = PrepareBoard();
  if (board < 0) return;
  x.board = board;
  const auto b = static_cast<std::uint16_t>(board);
  x.api.VCI_InitCan(b, 0, x.bt0, x.bt1, Mode());
  Pause(200);
  x.api.VCI_SetAccMask(b, 0, ReplyId(), ReplyId());
  ConfigureQueues();
  x.api.VCI_AssignRxQueObj(b, x.rxQueue, VCI_ACCEPT, 0, 0);
  Pause(200);
  x.api.VCI_StartCan(b, 0);
}

// Works on the existing board and needs VCI_ConfigBuffer. It adds a receive buffer for the reply
// identifier and a receive queue of 20 instead of ConfigureQueues' 50.
void Reopen() {
  Ixxat& x = X();
  if (!Bound() || !x.api.VCI_ConfigBuffer || x.board < 0) return;
  const auto b = static_cast<std::uint16_t>(x.board);
  Pause(2000);
  x.api.VCI_InitCan(b, 0, x.bt0, x.bt1, Mode());
  x.api.VCI_SetAccMask(b, 0, ReplyId(), ReplyId());
  x.api.VCI_ConfigQueue(b, 0, VCI_TX_QUE, 20, 0, 0, 0, &x.txQueue);
  x.api.VCI_ConfigBuffer(b, 0, VCI_RX_BUF, ReplyId(), &x.buffer);
  x.api.VCI_ConfigQueue(b, 0, VCI_RX_QUE, 20, 0, 0, 50, &x.rxQueue);
  x.api.VCI_StartCan(b, 0);
}

// The board re-initialised at 50 kbit/s on the live channel, its receive
// callback kept; results are not used.
CanResult BootRate() {
  Ixxat& x = X();
  if (!Bound() || !x.api.VCI_ConfigBuffer || x.board < 0) return result::kOk;
  const auto b = static_cast<std::uint16_t>(x.board);
  x.api.VCI_InitCan(b, 0, 0x09, 0x1C, Mode());
  // The acceptance code and the buffer use kBootRomReply instead of the channel's reply
  // identifier.
  x.api.VCI_SetAccMask(b, 0, kBootRomReply, kBootRomReply);
  x.api.VCI_ConfigQueue(b, 0, VCI_TX_QUE, 20, 0, 0, 0, &x.txQueue);
  x.api.VCI_ConfigBuffer(b, 0, VCI_RX_BUF, kBootRomReply, &x.buffer);
  x.api.VCI_ConfigQueue(b, 0, VCI_RX_QUE, 20, 0, 0, 50, &x.rxQueue);
  x.api.VCI_StartCan(b, 0);
  return result::kOk;
}

CanResult Close() {
  Ixxat& x = X();
  if (x.api.VCI_CancelBoard && x.board >= 0) x.api.VCI_CancelBoard(static_cast<std::uint16_t>(x.board));
  x.board = -1;
  // A 50 ms pause follows every close, even when no board was open.
  Pause(50);
  return result::kOk;
}

void Unbind() { X().Release(); }

}  // namespace
}  // namespace ixxat_channel

// Built once. The aggregate initialiser is positional, so the steps must stay in the order of
// VendorOps's fields.
const VendorOps& IxxatOps() {
  using namespace ixxat_channel;
  static const VendorOps ops{Bind, Open, Send, SendNoWait, SetFilter, Apply, Reopen, Close, Unbind, BootRate};
  return ops;
}

}  // namespace burnex::channel_detail
