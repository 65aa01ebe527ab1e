// PEAK adapters (kind 3) through the "PCAN_USB" library.

#include "core/drivers/peak_driver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "core/can/front_end.h"
#include "core/can/vendor_status.h"
#include "core/drivers/can_driver.h"
#include "platform/os/dynamic_library.h"
#include "vendors/peak/peak_binding.h"

namespace {

constexpr std::uint16_t kPeakOwnFrameKind = MonitorFrameKind::Own | MonitorFrameKind::SinceRef;  // 36
constexpr std::uint16_t kPeakErrorEventKind = MonitorFrameKind::Error | MonitorFrameKind::DriverTime;  // 10

class PeakDriver final : public CanDriver {
 public:
  AdapterKind Kind() const override { return AdapterKind::Peak; }

  bool Load() override {
    library_ = os::DynamicLibrary::Load("PCAN_USB");
    api_ = peak::Api{};
    if (!library_) return false;
    // Bound once here; a missing entry point stays null and is avoided.
    peak::BindApi(*library_, api_);
    return true;
  }

  std::int32_t Open(const AdapterOpenArgs& args) override {
    const auto word = peak_driver::TimingWord(args.bitRate);
    if (!word) return -1;
    if (!api_.CAN_Init || !api_.CAN_ResetClient || !api_.CAN_ResetFilter || !api_.CAN_MsgFilter) return 50;
    std::uint32_t r = api_.CAN_Init(*word, args.extendedIds ? peak::kInitExtended : peak::kInitStandard);
    if (r == peak::kOk) r = api_.CAN_ResetClient();
    if (r == peak::kOk) r = OpenFilter();
    if (r == peak::kOk && api_.CAN_WaitForReceive) {
      watcher_.Start([wait = api_.CAN_WaitForReceive] {
        switch (wait(VendorWaitWatcher::kInfinite)) {
          case peak::kOk: return VendorWaitWatcher::Outcome::Ready;
          case peak::kQueueEmpty: return VendorWaitWatcher::Outcome::TimedOut;
          default: return VendorWaitWatcher::Outcome::Failed;
        }
      });
    }
    return PeakMapResult(r);
  }

  std::int32_t SetFilter(std::uint32_t /*first*/, std::uint32_t /*last*/, std::uint16_t, std::uint16_t,
                         std::uint16_t) override {
    // Its one caller opens the filter to every identifier (both bounds 0).
    if (!api_.CAN_ResetFilter || !api_.CAN_MsgFilter) return 50;
    return PeakMapResult(OpenFilter());
  }

  std::int32_t Transmit(const CanFrame& frame) override {
    if (!api_.CAN_Write) return 41;
    PeakMsg msg{};
    msg.id = frame.identifier;
    msg.msgType = frame.kind;
    // An identifier above 0x7FF only fits an extended frame (as the other drivers send it).
    if (frame.identifier > 0x7FF) msg.msgType |= peak::kMsgExtended;
    msg.len = std::min<std::uint8_t>(frame.length, 8);
    std::memcpy(msg.data, frame.data, sizeof msg.data);
    const CanResult result = PeakMapResult(api_.CAN_Write(&msg));
    if (result == 0) {
      CanFrame logged = frame;
      logged.length = msg.len;
      LogCanFrame(logged, kPeakOwnFrameKind, lastRxTime_.load(std::memory_order_relaxed));
    }
    return result;
  }

  void Receive() override {
    if (!api_.CAN_ReadEx) return;
    const VendorWaitWatcher::ReadTurn turn(watcher_);
    if (!turn) return;  // the vendor's wait holds the queue until it returns
    while (CanFrontEnd::AdapterOpen.load() && CanFrontEnd::CurrentAdapterKind.load() == AdapterKind::Peak) {
      PeakMsg msg{};
      PeakTimestamp stamp{};
      const std::uint32_t r = api_.CAN_ReadEx(&msg, &stamp);
      switch (peak_driver::Classify(r)) {
        case peak_driver::ReadOutcome::Frame: {
          const double time = peak_driver::Microseconds(stamp);
          lastRxTime_.store(time, std::memory_order_relaxed);
          CanFrame frame;
          frame.identifier = msg.id;
          frame.kind = msg.msgType;
          frame.length = std::min<std::uint8_t>(msg.len, 8);
          std::memcpy(frame.data, msg.data, sizeof frame.data);
          LogCanFrame(frame, peak_driver::MonitorKindOf(msg.msgType), time);
          ElaboraCan(frame);
          break;
        }
        case peak_driver::ReadOutcome::QueueEmpty: return;
        case peak_driver::ReadOutcome::BusEvent: {
          const double time = peak_driver::Microseconds(stamp);
          lastRxTime_.store(time, std::memory_order_relaxed);
          LogCanFrame(CanFrontEnd::ErrorFrameRecord, kPeakErrorEventKind, time);
          CanFrontEnd::ErrorFrameCounter(1);
          break;
        }
        case peak_driver::ReadOutcome::Error:
          CanFrontEnd::CommunicationError(2, PeakMapResult(r));
          return;
      }
    }
  }

  // The library's wait for a frame, through the watcher (it cannot watch wakeFd).
  void WaitForReceive(std::chrono::milliseconds limit, int wakeFd) override {
    if (watcher_.Running()) return watcher_.Wait(limit, wakeFd);
    CanDriver::WaitForReceive(limit, wakeFd);
  }

  void Close() override {
    watcher_.Stop();
    if (api_.CAN_Close) api_.CAN_Close();  // ends the watcher's wait
    watcher_.Join();
  }

  void Unload() override {
    api_ = peak::Api{};
    library_.reset();
  }

 private:
  // Every standard and every extended identifier passes.
  std::uint32_t OpenFilter() {
    std::uint32_t r = api_.CAN_ResetFilter();
    if (r == peak::kOk) r = api_.CAN_MsgFilter(0, 0x7FF, peak::kMsgStandard);
    if (r == peak::kOk) r = api_.CAN_MsgFilter(0, 0x1FFFFFFF, peak::kMsgExtended);
    return r;
  }

  std::unique_ptr<os::DynamicLibrary> library_;
  peak::Api api_;  // CAN_WaitForReceive is optional: without it the front end naps
  VendorWaitWatcher watcher_;
  // Written by the receive pass, read by senders for their monitor time.
  std::atomic<double> lastRxTime_{0.0};
};

}  // namespace

std::unique_ptr<CanDriver> MakePeakDriver() { return std::make_unique<PeakDriver>(); }
