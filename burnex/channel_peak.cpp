// The channel on PEAK adapters ("PCAN_USB"): the library is polled; status
// words go through the PEAK mapping.

#include <memory>

#include "burnex/channel_internal.h"
#include "burnex/results.h"
#include "core/can/vendor_status.h"
#include "platform/os/dynamic_library.h"
#include "vendors/peak/peak_binding.h"

namespace burnex::channel_detail {

// A namespace of its own: the vendor parts use the same names for their steps.
namespace peak_channel {
namespace {

struct Peak {
  Peak() = default;
  Peak(const Peak&) = delete;
  Peak& operator=(const Peak&) = delete;
  // The library is unloaded with its last user: nothing stays open behind it.
  ~Peak() { Release(); }
  void Release();

  std::unique_ptr<os::DynamicLibrary> library;
  peak::Api api;
  std::uint16_t btr0btr1 = 0;
  bool initialised = false;
};

void Peak::Release() {
  if (initialised && api.CAN_Close) api.CAN_Close();
  initialised = false;
  api = peak::Api{};
  library.reset();
}

Peak& P() {
  static Peak peak;
  return peak;
}

constexpr std::uint16_t kBusTiming[7] = {0x532F, 0x472F, 0x031C, 0x011C, 0x001C, 0x0016, 0x0014};
constexpr std::uint16_t kBootRateTiming = 0x472F;  // 50 kbit/s

}  // namespace
}  // namespace peak_channel

PeakMsg ToPeakMessage(const FlashFrame& frame) {
  PeakMsg msg{};
  msg.id = frame.identifier;
  msg.msgType = frame.type;
  msg.len = frame.length > 8 ? 8 : frame.length;
  for (int i = 0; i < 8; ++i) msg.data[i] = frame.data[i];
  return msg;
}

FlashFrame FromPeakMessage(const PeakMsg& msg) {
  FlashFrame frame{};
  frame.identifier = static_cast<std::uint16_t>(msg.id);
  frame.type = msg.msgType;
  frame.length = msg.len > 8 ? 8 : msg.len;
  for (int i = 0; i < 8; ++i) frame.data[i] = msg.data[i];
  return frame;
}

namespace peak_channel {
namespace {

CanResult Bind() {
  Peak& p = P();
  if (!p.library) p.library = os::DynamicLibrary::Load("PCAN_USB");
  if (!p.library) return result::kLibraryNotFound;
  peak::BindApi(*p.library, p.api);
  return result::kOk;
}

// CAN_Init at `btr0btr1` and, when it succeeds, the filter for `replyId`.
CanResult InitWithFilter(std::uint16_t btr0btr1, std::uint16_t replyId) {
  Peak& p = P();
  if (!p.api.CAN_Init || !p.api.CAN_ResetFilter || !p.api.CAN_MsgFilter) return kEntryPointMissing;
  std::uint32_t status = p.api.CAN_Init(btr0btr1, Channel().extendedIds ? peak::kInitExtended : peak::kInitStandard);
  if (status == peak::kOk) {
    p.initialised = true;
    p.api.CAN_ResetFilter();
    status = p.api.CAN_MsgFilter(replyId, replyId, peak::kMsgStandard);
  }
  return PeakMapResult(status);
}

CanResult Open() {
  Peak& p = P();
  ChannelState& ch = Channel();
  ch.replyByQueue = 0;
  if (ch.saved.bitRate > 6) return result::kAdapterGeneric;
  p.btr0btr1 = kBusTiming[ch.saved.bitRate];
  const CanResult r = InitWithFilter(p.btr0btr1, ReplyId());
  if (r == 0) ch.channelOpen = 1;
  return r;
}

// One pass's wait: until CAN_Read has a frame, in the library's own wait.
bool AwaitFrame(std::uint32_t milliseconds) {
  const Peak& p = P();
  if (!p.api.CAN_WaitForReceive) return false;
  const std::uint32_t status = p.api.CAN_WaitForReceive(milliseconds);
  return status == peak::kOk || status == peak::kQueueEmpty;
}

CanResult Send(const FlashFrame& request, FlashFrame& reply) {
  Peak& p = P();
  if (!p.api.CAN_Read || !p.api.CAN_Write) return kEntryPointMissing;
  const bool repeat = EnterRepeatMode(5);
  ReplyWait wait(repeat);
  const std::uint16_t replyId = ReplyId();
  PeakMsg in{};
  if (!KeepQueuedFrames()) p.api.CAN_Read(&in);  // one stale frame dropped
  const PeakMsg out = ToPeakMessage(request);
  while (Transmits() && p.api.CAN_Write(&out) != peak::kOk) {
    if (wait.Expired()) return result::kTimeOut;
    wait.Nap();
  }
  wait.Sent();
  for (unsigned pass = 1;; ++pass) {
    if (p.api.CAN_Read(&in) == peak::kOk && in.id == replyId && Answers(FromPeakMessage(in))) {
      reply = FromPeakMessage(in);
      return result::kOk;
    }
    if (wait.Expired()) return result::kTimeOut;
    if (repeat && pass % 10 == 0) p.api.CAN_Write(&out);
    wait.AwaitFrame(AwaitFrame);
  }
}

CanResult SendNoWait(const FlashFrame& frame) {
  Peak& p = P();
  if (!p.api.CAN_Write) return kEntryPointMissing;
  const PeakMsg out = ToPeakMessage(frame);
  // A full transmit queue would lose a block segment: wait for room, within
  // the reply time-out.
  const ReplyWait wait;
  while (p.api.CAN_Write(&out) != peak::kOk && !wait.Expired()) wait.Nap();
  return result::kOk;
}

CanResult SetFilter() { return result::kOk; }

void Apply() {}

CanResult BootRate() {
  Peak& p = P();
  if (p.api.CAN_Close) p.api.CAN_Close();
  return InitWithFilter(kBootRateTiming, kBootRomReply);
}

void Reopen() {
  Peak& p = P();
  if (p.api.CAN_Close) p.api.CAN_Close();
  InitWithFilter(p.btr0btr1, ReplyId());
}

CanResult Close() {
  Peak& p = P();
  if (p.api.CAN_Close) p.api.CAN_Close();
  p.initialised = false;
  return result::kOk;
}

void Unbind() { P().Release(); }

}  // namespace
}  // namespace peak_channel

const VendorOps& PeakOps() {
  using namespace peak_channel;
  static const VendorOps ops{Bind, Open, Send, SendNoWait, SetFilter, Apply, Reopen, Close, Unbind, BootRate};
  return ops;
}

}  // namespace burnex::channel_detail
