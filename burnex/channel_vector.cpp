// The channel on Vector adapters ("vxlapi"): the library is bound as the
// vendor's dynamic loader binds it (every entry point, or none), replies come
// through the library's own receive thread, which waits on the port's
// notification handle.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "burnex/channel_internal.h"
#include "burnex/results.h"
#include "core/can/can_types.h"
#include "core/can/vector_loader.h"
#include "core/can/vendor_status.h"

namespace burnex::channel_detail {

// A namespace of its own: the vendor parts use the same names for their steps.
namespace vector_channel {
namespace {

// The application name under which Open reads the channel's hardware assignment and writes it
// back; OpenVectorPort uses the host's name instead.
constexpr const char* kOwnApplication = "ZA VIV Evadedo";

// All state of the one Vector connection, held in the single instance V returns; it is not
// copyable because it owns the receive thread and the port.
struct Vector {
  Vector() = default;
  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;
  // The receive thread and the port end before the library goes.
  ~Vector() { Release(); }
  // Closes the port (stopping the receive thread first), closes the driver if Bind opened it, then
  // releases the library, in that order.
  void Release();

  xl::XlLibrary library;  // every entry point bound, or none
  // Set once xlOpenDriver has succeeded, so Bind opens the driver at most once and Release closes
  // it only then.
  bool driverOpen = false;
  // -1 while no port is open; Close tests it to skip xlClosePort.
  XLportHandle port = -1;
  // The mask of the hardware channel the port was opened on; every call on the port passes it.
  XLaccess accessMask = 0;
  // Starts equal to the access mask and is filled in by xlOpenPort with the channels this port may
  // configure.
  XLaccess permissionMask = 0;
  // The handle from xlSetNotification that the receive loop polls and reads; set back to -1 when
  // the port closes.
  XLhandle notification = -1;
  // Bits per second from the saved index, kept so Reopen can restore it after BootRate has set
  // 50000.
  std::uint32_t bitRate = 0;
  std::thread receiveThread;
  // Cleared by StopReceiveThread; the loop tests it after each poll of at most 10 ms and each
  // drain.
  std::atomic<bool> running{false};
};

// A function-local static: made on first use and destroyed at program end, which runs Release
// through the destructor.
Vector& V() {
  static Vector vector;
  return vector;
}

// Keeps only the low 8 bits of a status as the result code; a status of 0x10B, for example, gives
// 0x0B.
CanResult LowByte(XLstatus status) { return static_cast<CanResult>(status & 0xFF); }

// Loads the library only when it is not loaded yet and opens the driver only while `driverOpen` is
// false, so repeated calls do each step once; either failure is reported as kLibraryNotFound.
CanResult Bind() {
  Vector& v = V();
  if (!v.library.Loaded() && v.library.Load("vxlapi") != XL_SUCCESS) return result::kLibraryNotFound;
  if (!v.driverOpen) {
    if (v.library.Api().xlOpenDriver() != XL_SUCCESS) return result::kLibraryNotFound;
    v.driverOpen = true;
  }
  return result::kOk;
}

// Drains the port after every notification; frames on the reply identifier
// become the reply or block-upload segments.
void ReceiveLoop() {
  Vector& v = V();
  ChannelState& ch = Channel();
  while (v.running.load()) {
    // The 10 ms timeout bounds how long a cleared `running` goes unseen when no event arrives.
    pollfd wait{v.notification, POLLIN, 0};
    ::poll(&wait, 1, 10);
    // Reset before the queue is drained: an event queued after the drain
    // sets it again, and one that nobody takes (a transmit echo, another
    // identifier) leaves it clear, so the next wait sleeps.
    std::uint64_t counter = 0;
    if ((wait.revents & POLLIN) && ::read(v.notification, &counter, sizeof counter) < 0) counter = 0;
    // Takes one event per call until xlReceive reports anything but success or hands back no
    // event.
    while (true) {
      unsigned count = 1;
      XLevent event{};
      const XLstatus status = v.library.Api().xlReceive(v.port, &count, &event);
      if (status != XL_SUCCESS || count == 0) break;
      // An overrun flag on a received message during block upload means segments were lost; the
      // channel's segmentsLost callback, when one is set, is told.
      if (event.tag == XL_RECEIVE_MSG && (event.tagData.msg.flags & XL_CAN_MSG_FLAG_OVERRUN) &&
          ch.blockUploadMode.load()) {
        if (auto* lost = ch.segmentsLost.load()) lost();
      }
      // Only received messages whose identifier, with the extended flag masked off, equals the
      // listened identifier go further.
      if (event.tag != XL_RECEIVE_MSG || (event.tagData.msg.id & ~XL_CAN_EXT_MSG_ID) != ch.listenId.load())
        continue;
      FlashFrame frame{};
      frame.identifier = static_cast<std::uint16_t>(event.tagData.msg.id);
      // The DLC is capped at 8, so the length never exceeds the 8 data bytes copied next.
      frame.length = static_cast<std::uint8_t>(event.tagData.msg.dlc > 8 ? 8 : event.tagData.msg.dlc);
      std::memcpy(frame.data, event.tagData.msg.data, 8);
      auto* consume = ch.consumeSegment.load();
      // In block upload mode with a segment consumer set, the frame goes to the consumer;
      // otherwise it is published as the single reply.
      if (ch.blockUploadMode.load() && consume) {
        // The status first: once the job has seen the last segment, no late
        // status may satisfy its next wait.
        ch.replyStatus.store(status, std::memory_order_release);
        consume(frame);
        SignalReplyWaits();
      } else {
        // The status here is always XL_SUCCESS, since any other status ended the drain above.
        PublishReply(frame, status);
      }
    }
  }
}

// Clears the flag and then joins, so once this returns no receive thread touches the port; a
// thread never started is not joined.
void StopReceiveThread() {
  Vector& v = V();
  v.running = false;
  if (v.receiveThread.joinable()) v.receiveThread.join();
}

// The steps both Vector opens share, on the hardware channel given.
CanResult OpenPort(const char* applicationName, unsigned hwType, unsigned hwIndex, unsigned hwChannel) {
  Vector& v = V();
  const xl::XlApi& xl = v.library.Api();
  Channel().replyByQueue = 1;
  // An index with no rate gives 0, and the open stops with kAdapterGeneric before any port is
  // opened.
  v.bitRate = BitRateOfIndex(Channel().saved.bitRate);
  if (v.bitRate == 0) return result::kAdapterGeneric;
  v.accessMask = xl.xlGetChannelMask(static_cast<int>(hwType), static_cast<int>(hwIndex), static_cast<int>(hwChannel));
  v.permissionMask = v.accessMask;
  XLportHandle port = -1;
  // 4096 is the receive queue size passed to xlOpenPort.
  const XLstatus opened = xl.xlOpenPort(&port, applicationName, v.accessMask, &v.permissionMask, 4096,
                                        XL_INTERFACE_VERSION, XL_BUS_TYPE_CAN);
  // Stored before any check, so Close can close a port whose later setup steps failed.
  v.port = port;
  // A port still at -1 means nothing was opened: kVectorPort is returned whatever the status says.
  if (port == -1) return result::kVectorPort;
  if (opened != XL_SUCCESS) return VectorMapResult(opened);
  XLstatus status = xl.xlCanSetChannelBitrate(v.port, v.accessMask, v.bitRate);
  if (status != XL_SUCCESS) return VectorMapResult(status);
  // From here a failing step returns the low byte of its status, while the open and bit-rate
  // failures above go through VectorMapResult.
  if ((status = xl.xlCanSetChannelMode(v.port, v.accessMask, 0, 0)) != XL_SUCCESS) return LowByte(status);
  if ((status = xl.xlCanResetAcceptance(v.port, v.accessMask, XL_CAN_STD)) != XL_SUCCESS) return LowByte(status);
  const std::uint16_t replyId = ReplyId();
  // Admits the three identifiers around the reply identifier: a reply identifier of 0x581 admits
  // 0x580 to 0x582; a reply identifier of 0 adds no range.
  if (replyId != 0 &&
      (status = xl.xlCanAddAcceptanceRange(v.port, v.accessMask, replyId - 1u, replyId + 1u)) != XL_SUCCESS)
    return LowByte(status);
  if ((status = xl.xlActivateChannel(v.port, v.accessMask, XL_BUS_TYPE_CAN, XL_ACTIVATE_RESET_CLOCK)) != XL_SUCCESS)
    return LowByte(status);
  // The notification and the thread are set up once; reopening while the thread runs keeps the
  // existing ones.
  if (!v.running.load()) {
    // A queue level of 1 signals the handle as soon as one event is queued.
    xl.xlSetNotification(v.port, &v.notification, 1);
    v.running = true;
    v.receiveThread = std::thread(ReceiveLoop);
  }
  return result::kOk;
}

CanResult Open() {
  Vector& v = V();
  if (!v.library.Loaded()) return result::kLibraryNotFound;
  const xl::XlApi& xl = v.library.Api();
  unsigned hwType = 0, hwIndex = 0, hwChannel = 0;
  const XLstatus assigned = xl.xlGetApplConfig(kOwnApplication, 0, &hwType, &hwIndex, &hwChannel, XL_BUS_TYPE_CAN);
  auto config = std::make_unique<XLdriverConfig>();
  // Zeroed so that, if xlGetDriverConfig fails (its status is not checked), channelCount reads 0
  // and the assignment read above is kept.
  std::memset(config.get(), 0, sizeof *config);
  xl.xlGetDriverConfig(config.get());
  // The saved channel number indexes the driver's channel list; a number past channelCount or
  // XL_MAX_CHANNELS keeps the assignment as read.
  const unsigned number = Channel().saved.channel;
  if (number < config->channelCount && number < XL_MAX_CHANNELS) {
    const XLchannelConfig& c = config->channel[number];
    // The stored assignment is rewritten only when reading it failed or it names other hardware
    // than the chosen channel.
    if (assigned != XL_SUCCESS || hwType != c.hwType || hwIndex != c.hwIndex || hwChannel != c.hwChannel) {
      hwType = c.hwType;
      hwIndex = c.hwIndex;
      hwChannel = c.hwChannel;
      xl.xlSetApplConfig(kOwnApplication, 0, hwType, hwIndex, hwChannel, XL_BUS_TYPE_CAN);
    }
  }
  return OpenPort(kOwnApplication, hwType, hwIndex, hwChannel);
}

XLstatus SendVectorEvent(const FlashFrame& frame) {
  Vector& v = V();
  XLevent event{};
  event.tag = XL_TRANSMIT_MSG;
  // Identifiers above 0x7FF are sent as extended: 0x800 gets XL_CAN_EXT_MSG_ID, 0x7E0 stays
  // standard.
  event.tagData.msg.id = frame.identifier | (frame.identifier > 0x7FF ? XL_CAN_EXT_MSG_ID : 0u);
  event.tagData.msg.dlc = frame.length > 8 ? 8 : frame.length;
  event.tagData.msg.flags = 0;
  std::memcpy(event.tagData.msg.data, frame.data, 8);
  unsigned count = 1;
  return v.library.Api().xlCanTransmit(v.port, v.accessMask, &count, &event);
}

CanResult Send(const FlashFrame& request, FlashFrame& reply) {
  Vector& v = V();
  ChannelState& ch = Channel();
  if (!v.library.Loaded()) return kEntryPointMissing;
  const bool repeat = EnterRepeatMode(10);
  ReplyWait wait(repeat);
  // -1 marks "no reply yet"; the receive loop stores XL_SUCCESS when a reply arrives.
  ch.replyStatus.store(-1);
  // Retries the transmit until it succeeds, napping between tries; an expired wait returns
  // kTimeOut.
  while (SendVectorEvent(request) != XL_SUCCESS) {
    if (wait.Expired()) return result::kTimeOut;
    wait.Nap();
  }
  wait.Sent();
  for (;;) {
    // The published count is read before the status is checked, so a reply published between the
    // check and the wait still ends the wait.
    const std::uint32_t seen = ReplyWait::Published();
    if (ch.replyStatus.load(std::memory_order_acquire) == XL_SUCCESS) break;
    if (wait.Expired()) return result::kTimeOut;
    // In repeat mode the request is sent again on every round until a reply is seen.
    if (repeat) SendVectorEvent(request);
    wait.AwaitPublished(seen);
  }
  const FlashFrame received = TakeReplyFrame();
  reply = FlashFrame{};
  // The reply carries ReplyId as its identifier, not the identifier of the received frame.
  reply.identifier = ReplyId();
  reply.length = received.length;
  std::memcpy(reply.data, received.data, 8);
  return result::kOk;
}

CanResult SendNoWait(const FlashFrame& frame) {
  if (!V().library.Loaded()) return kEntryPointMissing;
  // A failing transmit is not reported: a loaded library always gives kOk.
  SendVectorEvent(frame);
  return result::kOk;
}

CanResult SetFilter() {
  Vector& v = V();
  if (!v.library.Loaded()) return kEntryPointMissing;
  const std::uint16_t replyId = ReplyId();
  // Returns 0 on success and 1 otherwise, not a mapped code; the range is the same three
  // identifiers OpenPort admits.
  return v.library.Api().xlCanAddAcceptanceRange(v.port, v.accessMask, replyId - 1u, replyId + 1u) == XL_SUCCESS ? 0 : 1;
}

void Apply() {
  Vector& v = V();
  // Adds a range holding just the reply identifier; the status is not looked at.
  if (v.library.Loaded()) v.library.Api().xlCanAddAcceptanceRange(v.port, v.accessMask, ReplyId(), ReplyId());
}

// Sets 50000 bits per second and admits the boot ROM reply; Reopen later restores the saved rate.
// An unloaded library gives kOk with nothing changed.
CanResult BootRate() {
  Vector& v = V();
  if (!v.library.Loaded()) return result::kOk;
  const xl::XlApi& xl = v.library.Api();
  XLstatus status = xl.xlCanSetChannelBitrate(v.port, v.accessMask, 50000);
  if (status == XL_SUCCESS) status = xl.xlCanAddAcceptanceRange(v.port, v.accessMask, kBootRomReply, kBootRomReply);
  return status == XL_SUCCESS ? result::kOk : VectorMapResult(status);
}

void Reopen() {
  Vector& v = V();
  if (v.library.Loaded()) v.library.Api().xlCanSetChannelBitrate(v.port, v.accessMask, v.bitRate);
}

CanResult Close() {
  Vector& v = V();
  // The thread is joined rather than given a fixed pause: it never outlives
  // the port (nor a port whose open failed halfway).
  StopReceiveThread();
  // With no library or no port there is nothing to close, and kOk is returned all the same.
  if (!v.library.Loaded() || v.port == -1) return result::kOk;
  v.library.Api().xlClosePort(v.port);
  v.port = -1;
  // The notification handle belongs to the closed port, so it is forgotten with it.
  v.notification = -1;
  return result::kOk;
}

void Vector::Release() {
  Close();
  if (library.Loaded() && driverOpen) library.Api().xlCloseDriver();
  driverOpen = false;
  library.Release();
}

void Unbind() { V().Release(); }

}  // namespace
}  // namespace vector_channel

const VendorOps& VectorOps() {
  using namespace vector_channel;
  // A static table built once; the order of the functions must match the order of VendorOps's
  // members.
  static const VendorOps ops{Bind, Open, Send, SendNoWait, SetFilter, Apply, Reopen, Close, Unbind, BootRate};
  return ops;
}

CanResult OpenVectorPort(const char* applicationName) {
  using namespace vector_channel;
  const CanResult bound = Bind();
  if (bound != result::kOk) return bound;
  Vector& v = V();
  unsigned hwType = 0, hwIndex = 0, hwChannel = 0;
  // The status is not checked: if the name has no assignment, the three values stay 0 and OpenPort
  // opens with them.
  v.library.Api().xlGetApplConfig(applicationName, 0, &hwType, &hwIndex, &hwChannel, XL_BUS_TYPE_CAN);
  return OpenPort(applicationName, hwType, hwIndex, hwChannel);
}

const char* VectorChannelNames(std::int32_t* count) {
  vector_channel::Vector& v = vector_channel::V();
  std::string names;
  std::int32_t found = 0;
  if (v.library.Loaded()) {
    auto config = std::make_unique<XLdriverConfig>();
    std::memset(config.get(), 0, sizeof *config);
    if (v.library.Api().xlGetDriverConfig(config.get()) == XL_SUCCESS) {
      // Each channel whose transceiverType is not 0 adds its name followed by '#'; two such
      // channels named A and B give "A#B#".
      for (unsigned i = 0; i < config->channelCount && i < XL_MAX_CHANNELS; ++i) {
        const XLchannelConfig& c = config->channel[i];
        if (c.transceiverType == 0) continue;
        // strnlen bounds the name by XL_MAX_NAME even when it has no terminator.
        names += std::string(c.name, strnlen(c.name, XL_MAX_NAME)) + "#";
        ++found;
      }
    }
  }
  if (count) *count = found;
  // The caller may keep every text it was given: they are freed with the library.
  auto text = std::make_unique<char[]>(names.size() + 1);
  // The terminator is copied too, so with no channels the caller gets an empty string, never null.
  std::memcpy(text.get(), names.c_str(), names.size() + 1);
  auto& kept = State().returnedTexts;
  kept.push_back(std::move(text));
  return kept.back().get();
}

}  // namespace burnex::channel_detail
