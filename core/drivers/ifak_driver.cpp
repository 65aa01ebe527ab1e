// IFAK adapters (kind 1) through the "isCandrv" library. Its results are
// CanResult values already and pass through unchanged.

#include "core/drivers/ifak_driver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "core/can/front_end.h"
#include "core/drivers/can_driver.h"
#include "platform/os/dynamic_library.h"
#include "vendors/ifak/ifak_binding.h"

namespace {

// Monitor kinds for the frames this driver logs, each built from MonitorFrameKind flags; all four
// carry PcClock, and every LogCanFrame call in this driver passes a time of 0.
constexpr std::uint16_t kIfakOwnFrameKind = MonitorFrameKind::Own | MonitorFrameKind::PcClock;        // 5
constexpr std::uint16_t kIfakErrorEventKind = MonitorFrameKind::Error | MonitorFrameKind::PcClock;    // 9
constexpr std::uint16_t kDataKind = MonitorFrameKind::PcClock;                                    // 1
constexpr std::uint16_t kRemoteKind = MonitorFrameKind::PcClock | MonitorFrameKind::Remote;       // 17

class IfakDriver final : public CanDriver {
 public:
  AdapterKind Kind() const override { return AdapterKind::Ifak; }

  // The entry-point table is cleared before the load result is checked, so a failed load leaves no
  // pointers from an earlier library.
  bool Load() override {
    library_ = os::DynamicLibrary::Load("isCandrv");
    api_ = ifak::Api{};
    if (!library_) return false;
    // Bound once here; a missing entry point stays null and is avoided.
    ifak::BindApi(*library_, api_);
    return true;
  }

  std::int32_t Open(const AdapterOpenArgs& args) override {
    // An out-of-range bit-rate index fails with -1 before the library is touched; RateCode accepts
    // indexes 0 to 6 only.
    const auto code = ifak_driver::RateCode(args.bitRate);
    if (!code) return -1;
    if (!api_.isCAN_DeviceInit) return 50;
    device_.store(ifak_driver::DeviceByte(args.device));
    const std::uint8_t r = api_.isCAN_DeviceInit(device_.load(), *code);
    // The watcher starts only when the device opened and the library has a wait call; otherwise
    // WaitForReceive falls back to the base nap. The lambda holds its own copies of the function
    // pointer and device byte, so it reads neither api_ nor device_ while it runs.
    if (r == ifak::kOk && api_.isCAN_WaitForMessage) {
      watcher_.Start([wait = api_.isCAN_WaitForMessage, device = device_.load()] {
        switch (wait(device, VendorWaitWatcher::kInfinite)) {
          case ifak::kOk: return VendorWaitWatcher::Outcome::Ready;
          case ifak::kQueueEmpty: return VendorWaitWatcher::Outcome::TimedOut;
          default: return VendorWaitWatcher::Outcome::Failed;
        }
      });
    }
    return r;
  }

  std::int32_t SetFilter(std::uint32_t, std::uint32_t, std::uint16_t mask, std::uint16_t, std::uint16_t) override {
    if (!api_.isCAN_SetMessageID) return 50;
    // A mask of 0 is sent as kAcceptAll; the identifier arguments and the other two words are
    // ignored.
    return api_.isCAN_SetMessageID(device_.load(), mask == 0 ? ifak::kAcceptAll : mask);
  }

  std::int32_t Transmit(const CanFrame& frame) override {
    if (!api_.isCAN_TransmitMessage) return 41;
    IfakMsg msg{};
    // Only the low 16 bits of the identifier and at most 8 data bytes are sent; only a zero result
    // is logged, and the logged copy carries the capped length.
    msg.id = static_cast<std::uint16_t>(frame.identifier);
    msg.rtr = frame.kind;
    msg.len = std::min<std::uint8_t>(frame.length, 8);
    std::memcpy(msg.data, frame.data, msg.len);
    const std::uint8_t result = api_.isCAN_TransmitMessage(device_.load(), &msg);
    if (result == 0) {
      CanFrame logged = frame;
      logged.length = msg.len;
      LogCanFrame(logged, kIfakOwnFrameKind, 0);
    }
    return result;
  }

  void Receive() override {
    if (!api_.isCAN_ReceiveMessage) return;
    const VendorWaitWatcher::ReadTurn turn(watcher_);
    if (!turn) return;  // the vendor's wait holds the queue until it returns
    // The pass reads until the queue reports empty, an error ends it, or the front end closes the
    // adapter; a bus event is counted and the loop goes on to the next message.
    while (CanFrontEnd::AdapterOpen.load()) {
      IfakMsg msg{};
      const std::uint8_t r = api_.isCAN_ReceiveMessage(device_.load(), &msg);
      switch (ifak_driver::Classify(r)) {
        case ifak_driver::ReadOutcome::Frame: {
          CanFrame frame;
          frame.identifier = msg.id;
          frame.kind = msg.rtr;
          frame.length = std::min<std::uint8_t>(msg.len, 8);
          std::memcpy(frame.data, msg.data, frame.length);
          LogCanFrame(frame, msg.rtr ? kRemoteKind : kDataKind, 0);
          ElaboraCan(frame);
          break;
        }
        case ifak_driver::ReadOutcome::QueueEmpty: return;
        case ifak_driver::ReadOutcome::BusEvent:
          LogCanFrame(CanFrontEnd::ErrorFrameRecord, kIfakErrorEventKind, 0);
          CanFrontEnd::ErrorFrameCounter(1);
          break;
        case ifak_driver::ReadOutcome::Error:
          CanFrontEnd::CommunicationError(2, r);
          return;
      }
    }
  }

  // The library's wait for a message, through the watcher (it cannot watch wakeFd).
  void WaitForReceive(std::chrono::milliseconds limit, int wakeFd) override {
    if (watcher_.Running()) return watcher_.Wait(limit, wakeFd);
    CanDriver::WaitForReceive(limit, wakeFd);
  }

  void Close() override {
    // Stop comes first so the watcher does not start another wait once closing the device ends the
    // current one; Join comes last so no wait call is still running when Close returns.
    watcher_.Stop();
    if (api_.isCAN_StopMessageHandler) api_.isCAN_StopMessageHandler(device_.load());
    if (api_.isCAN_CloseDevice) api_.isCAN_CloseDevice(device_.load());  // ends the watcher's wait
    watcher_.Join();
  }

  void Unload() override {
    // The table is cleared before the library is released, so no entry point outlives the library
    // it came from.
    api_ = ifak::Api{};
    library_.reset();
  }

 private:
  std::unique_ptr<os::DynamicLibrary> library_;
  ifak::Api api_;  // isCAN_WaitForMessage is optional: without it the front end naps
  // Device byte of every call (the low byte of the dialog's device word - 1);
  // set on the user-interface thread, read by the receive pass.
  std::atomic<std::uint8_t> device_{0};
  VendorWaitWatcher watcher_;
};

}  // namespace

std::unique_ptr<CanDriver> MakeIfakDriver() { return std::make_unique<IfakDriver>(); }
