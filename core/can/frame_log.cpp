#include "core/can/frame_log.h"

std::atomic<double> RxBitCount{0.0};

namespace CanMonitor {
std::atomic<std::uint8_t> RefTimeRequest{0};
std::atomic<double> RefTime{0.0};

namespace {
std::atomic<StoreHook> g_store{nullptr};
std::atomic<ForwardHook> g_forward{nullptr};
std::atomic<std::uint64_t> g_logged{0};
}  // namespace

void SetStoreHook(StoreHook hook) { g_store.store(hook, std::memory_order_release); }
void SetForwardFrameToMaster(ForwardHook hook) { g_forward.store(hook, std::memory_order_release); }
std::uint64_t LoggedFrames() { return g_logged.load(std::memory_order_relaxed); }
}  // namespace CanMonitor

namespace {
std::atomic<ElaboraCanHook> g_elaboraCan{nullptr};

// A driver's length byte is outside input: nothing past the eight data bytes.
CanFrame Clamped(const CanFrame& frame) {
  CanFrame copy = frame;
  if (copy.length > 8) copy.length = 8;
  return copy;
}
}  // namespace

double FrameBits(const CanFrame& frame) {
  const int length = frame.length > 8 ? 8 : frame.length;
  return 8.0 * length + (frame.identifier > 0x7FF ? 62.0 : 44.0);
}

void LogCanFrame(const CanFrame& frame, std::uint16_t kind, double time) {
  const CanFrame clamped = Clamped(frame);
  RxBitCount.fetch_add(FrameBits(clamped), std::memory_order_relaxed);
  CanMonitor::g_logged.fetch_add(1, std::memory_order_relaxed);
  // The hooks belong to windows that catch at their own edge; a frame entry
  // never throws into a driver.
  try {
    if (auto forward = CanMonitor::g_forward.load(std::memory_order_acquire)) forward(clamped, kind, time);
    if (auto store = CanMonitor::g_store.load(std::memory_order_acquire)) store(clamped, kind, time);
  } catch (...) {
  }
}

void ElaboraCan(const CanFrame& frame) {
  if (auto hook = g_elaboraCan.load(std::memory_order_acquire)) hook(Clamped(frame));
}

void SetElaboraCanHook(ElaboraCanHook hook) { g_elaboraCan.store(hook, std::memory_order_release); }
