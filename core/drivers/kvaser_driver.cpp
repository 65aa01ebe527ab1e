// Kvaser adapters (kind 4) through the "canlib32" library.

#include "core/drivers/kvaser_driver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/can/front_end.h"
#include "core/can/vendor_status.h"
#include "core/drivers/can_driver.h"
#include "platform/os/dynamic_library.h"
#include "vendors/kvaser/canlib32_binding.h"

namespace {

constexpr std::uint16_t kKvaserOwnFrameKind = MonitorFrameKind::Own | MonitorFrameKind::SinceRef;  // 36
constexpr std::uint16_t kKvaserErrorEventKind = MonitorFrameKind::Error | MonitorFrameKind::DriverTime;  // 10
constexpr std::int32_t kNoHandle = -1;

// Driver state, program-wide like the library: a handle outlives the driver
// object that opened it, so the next open can still give it back.
std::atomic<std::int32_t> gHandle{kNoHandle};  // the canlib handle; read by the receive pass
std::atomic<double> gLastRxTime{0.0};          // written by the receive pass, read by senders
std::uint16_t gChannel = 0;                    // user-interface thread only

// The library stays loaded until the program ends (the driver has no unload
// routine): one binding for the whole program.
const kvaser::Api* LoadedApi() {
  static std::mutex mutex;
  static std::unique_ptr<os::DynamicLibrary> library;
  static kvaser::Api api;  // canReadSync is optional: without it the front end naps
  std::lock_guard lock(mutex);
  if (!library) {
    library = os::DynamicLibrary::Load("canlib32");
    if (!library) return nullptr;
    kvaser::BindApi(*library, api);
  }
  return &api;
}

class KvaserDriver final : public CanDriver {
 public:
  AdapterKind Kind() const override { return AdapterKind::Kvaser; }

  bool Load() override {
    api_ = LoadedApi();
    return api_ != nullptr;
  }

  std::int32_t Open(const AdapterOpenArgs& args) override {
    if (!api_ || !api_->canInitializeLibrary || !api_->canOpenChannel || !api_->canSetBusParams || !api_->canBusOn)
      return 50;
    api_->canInitializeLibrary();
    // A handle still held (a refused bit rate leaves the channel open) would
    // make this exclusive open fail: give it back first.
    CloseHandle();
    gChannel = args.device;
    const std::int32_t h = api_->canOpenChannel(gChannel, kvaser_driver::OpenFlags(args.extendedIds != 0));
    if (h < 0) return KvaserMapResult(h);
    gHandle.store(h);
    const auto constant = kvaser_driver::BitRateConstant(args.bitRate);
    if (!constant) return -1;
    std::int32_t r = api_->canSetBusParams(h, *constant, 0, 0, 0, 0, 0);
    if (r == kvaser::kOk) r = api_->canBusOn(h);
    if (r == kvaser::kOk && api_->canReadSync) {
      watcher_.Start([wait = api_->canReadSync, h] {
        switch (wait(h, VendorWaitWatcher::kInfinite)) {
          case kvaser::kOk: return VendorWaitWatcher::Outcome::Ready;
          case kvaser::kErrTimeout: return VendorWaitWatcher::Outcome::TimedOut;
          default: return VendorWaitWatcher::Outcome::Failed;
        }
      });
    }
    return KvaserMapResult(r);
  }

  std::int32_t Transmit(const CanFrame& frame) override {
    if (!api_ || !api_->canWrite) return 41;
    CanFrame sent = frame;
    sent.length = std::min<std::uint8_t>(frame.length, 8);
    const CanResult result = KvaserMapResult(
        api_->canWrite(gHandle.load(), static_cast<std::int32_t>(sent.identifier), sent.data, sent.length, 0));
    if (result == 0) LogCanFrame(sent, kKvaserOwnFrameKind, gLastRxTime.load(std::memory_order_relaxed));
    return result;
  }

  void Receive() override {
    if (!api_ || !api_->canRead) return;
    const VendorWaitWatcher::ReadTurn turn(watcher_);
    if (!turn) return;  // the vendor's wait holds the queue until it returns
    while (CanFrontEnd::AdapterOpen.load() && CanFrontEnd::CurrentAdapterKind.load() == AdapterKind::Kvaser) {
      std::int32_t id = 0;
      std::uint8_t data[8] = {};
      std::uint32_t length = 0;
      std::uint32_t flags = 0;
      std::uint32_t time = 0;
      const std::int32_t r = api_->canRead(gHandle.load(), &id, data, &length, &flags, &time);
      switch (kvaser_driver::Classify(r, flags)) {
        case kvaser_driver::ReadOutcome::Frame: {
          const double stamp = time * 1000.0;
          gLastRxTime.store(stamp, std::memory_order_relaxed);
          CanFrame frame;
          frame.identifier = static_cast<std::uint32_t>(id);
          frame.kind = (flags & kvaser::kMsgRtr) ? 1 : 0;
          frame.length = static_cast<std::uint8_t>(std::min<std::uint32_t>(length, 8));
          std::memcpy(frame.data, data, sizeof frame.data);
          LogCanFrame(frame, kvaser_driver::MonitorKindOf(flags), stamp);
          ElaboraCan(frame);
          break;
        }
        case kvaser_driver::ReadOutcome::BusEvent: {
          const double stamp = time * 1000.0;
          gLastRxTime.store(stamp, std::memory_order_relaxed);
          LogCanFrame(CanFrontEnd::ErrorFrameRecord, kKvaserErrorEventKind, stamp);
          CanFrontEnd::ErrorFrameCounter(1);
          break;
        }
        case kvaser_driver::ReadOutcome::QueueEmpty: return;
        case kvaser_driver::ReadOutcome::Error:
          CanFrontEnd::CommunicationError(2, KvaserMapResult(r));
          return;
      }
    }
  }

  // canlib's wait for a message, through the watcher (it cannot watch wakeFd).
  void WaitForReceive(std::chrono::milliseconds limit, int wakeFd) override {
    if (watcher_.Running()) return watcher_.Wait(limit, wakeFd);
    CanDriver::WaitForReceive(limit, wakeFd);
  }

  void Close() override { CloseHandle(); }

  bool HasUnload() const override { return false; }

 private:
  void CloseHandle() {
    watcher_.Stop();
    const std::int32_t h = gHandle.exchange(kNoHandle);
    if (h != kNoHandle && api_ && api_->canClose) api_->canClose(h);  // ends the watcher's wait
    watcher_.Join();
  }

  const kvaser::Api* api_ = nullptr;
  VendorWaitWatcher watcher_;
};

}  // namespace

std::unique_ptr<CanDriver> MakeKvaserDriver() { return std::make_unique<KvaserDriver>(); }
