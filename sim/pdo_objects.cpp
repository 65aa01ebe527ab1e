// The controller's four transmit PDOs: their communication (0x1800-0x1803)
// and mapping (0x1A00-0x1A03) objects with the CiA 301 write rules, and the
// sender that puts them on the bus on their event timer or on SYNC.

#include <algorithm>

#include "sim/window_objects.h"

namespace sim {

namespace {

constexpr std::uint32_t kDeviceBusy = 0x08000022;
constexpr std::uint32_t kTooManyObjects = 0x06090031;
constexpr std::uint32_t kUnsupportedAccess = 0x06010000;
constexpr std::uint32_t kCannotMap = 0x06040041;
constexpr std::uint32_t kExceedsLength = 0x06040042;
constexpr std::uint16_t kSyncId = 0x080;

// The first busy switch with count left that matches the object aborts with device busy and uses
// up one of its count; switches at zero or below are skipped.
std::optional<SdoAnswer> BusyAnswer(NodeContext& node, const SdoRequest& r) {
  for (FaultSwitches::Busy& busy : node.Faults().busy) {
    if (busy.count <= 0 || !busy.object.Matches(r.index, r.sub)) continue;
    --busy.count;
    return SdoAnswer::MakeAbort(kDeviceBusy);
  }
  return std::nullopt;
}

// An object that can be mapped: a tester item, a value of the dictionary, or a RAM cell.
bool Mappable(NodeContext& node, const WindowObjectsState& s, std::uint32_t entry) {
  // An entry with bit 7 of its low byte set is accepted without lookup.
  if (entry & 0x80) return true;
  // Entry layout: index in bits 16-31, sub-index in bits 8-15, length in bits in the low seven
  // bits.
  const auto index = static_cast<std::uint16_t>(entry >> 16);
  const auto sub = static_cast<std::uint8_t>(entry >> 8);
  if (s.Item(index)) return true;
  const ObjectEntry* object = node.Dictionary().Find(index, sub);
  // Text objects cannot be mapped.
  return object && !object->text;
}

class TpdoObjects final : public SdoHandler {
 public:
  explicit TpdoObjects(std::shared_ptr<WindowObjectsState> state) : state_(std::move(state)) {}

  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    const bool communication = r.index >= 0x1800 && r.index <= 0x1803;
    const bool mapping = r.index >= 0x1A00 && r.index <= 0x1A03;
    if (!communication && !mapping) return std::nullopt;
    if (auto busy = BusyAnswer(node, r)) return busy;
    // The low two bits pick TPDO 0-3 for both 0x180n and 0x1A0n.
    TpdoState& t = state_->tpdos[r.index & 0x03];
    return communication ? Communication(t, r) : Mapping(node, t, r);
  }

 private:
  static std::optional<SdoAnswer> Communication(TpdoState& t, const SdoRequest& r) {
    // Sub 4 is skipped in the CiA 301 communication record, so it always aborts, as does any sub
    // above highest.
    if (r.sub > t.highest || r.sub == 4) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    if (r.IsUpload()) {
      switch (r.sub) {
        case 0: return SdoAnswer::MakeValue(t.highest, 1);
        case 1: return SdoAnswer::MakeValue((t.valid ? 0u : 0x80000000u) | t.cobId);
        case 2: return SdoAnswer::MakeValue(t.transType, 1);
        case 3: return SdoAnswer::MakeValue(t.inhibit, 2);
        case 5: return SdoAnswer::MakeValue(t.eventTimer, 2);
        // The remaining case is sub 6, the SYNC start value.
        default: return SdoAnswer::MakeValue(t.syncStart, 1);
      }
    }
    const std::uint32_t v = r.Dword4();
    switch (r.sub) {
      case 0: return SdoAnswer::MakeAbort(abort_code::kReadOnly);
      case 1: {
        const bool valid = (v & 0x80000000u) == 0;
        const std::uint32_t id = v & 0x7FF;
        // A valid PDO keeps its identifier: it is changed while invalid.
        if (t.valid && valid && id != t.cobId) return SdoAnswer::MakeAbort(abort_code::kValueRange);
        // Bit 30 set asks for remote requests, which this PDO does not offer.
        if (v & 0x40000000u) return SdoAnswer::MakeAbort(abort_code::kValueRange);  // no remote requests
        t.cobId = id;
        // Becoming valid starts the event timer from now, so the first timed frame comes one
        // period later.
        if (valid && !t.valid) t.nextDue = Clock::now() + std::chrono::milliseconds(t.eventTimer);
        t.valid = valid;
        return SdoAnswer::MakeConfirm();
      }
      case 2:
        // Types 241-251 are reserved; 252 and 253 are accepted.
        if (v > 0xFF || (v >= 241 && v <= 251)) return SdoAnswer::MakeAbort(abort_code::kValueRange);
        t.transType = static_cast<std::uint8_t>(v);
        // Restarts the SYNC count so a cyclic type counts from this write.
        t.syncsSeen = 0;
        return SdoAnswer::MakeConfirm();
      case 3:
        // Inhibit time and SYNC start change only while the PDO is invalid.
        if (t.valid) return SdoAnswer::MakeAbort(kUnsupportedAccess);
        t.inhibit = static_cast<std::uint16_t>(v);
        return SdoAnswer::MakeConfirm();
      case 5:
        t.eventTimer = static_cast<std::uint16_t>(v);
        // The event timer may change while valid; the period restarts from now.
        t.nextDue = Clock::now() + std::chrono::milliseconds(t.eventTimer);
        return SdoAnswer::MakeConfirm();
      default:
        if (t.valid) return SdoAnswer::MakeAbort(kUnsupportedAccess);
        t.syncStart = static_cast<std::uint8_t>(v);
        return SdoAnswer::MakeConfirm();
    }
  }

  std::optional<SdoAnswer> Mapping(NodeContext& node, TpdoState& t, const SdoRequest& r) const {
    if (r.sub > 64) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    if (r.IsUpload()) {
      if (r.sub == 0) {
        // A non-negative fault switch overrides the count read back.
        const int forced = node.Faults().mappingCount;
        return SdoAnswer::MakeValue(forced >= 0 ? static_cast<std::uint32_t>(forced) : t.count, 1);
      }
      // Reads any of the 64 entries, including those past the count.
      return SdoAnswer::MakeValue(t.entries[r.sub - 1u]);
    }
    // CiA 301: the mapping changes only while the PDO is invalid, its entries
    // only while sub-index 0 is 0.
    if (t.valid) return SdoAnswer::MakeAbort(kUnsupportedAccess);
    const std::uint32_t v = r.Dword4();
    if (r.sub == 0) {
      // Each entry already written up to the new count must be mappable and their lengths together
      // fit 64 bits: two 32-bit entries pass, a third of 8 bits gives 72 and is refused.
      if (v > 64) return SdoAnswer::MakeAbort(kTooManyObjects);
      std::uint32_t bits = 0;
      for (std::uint32_t i = 0; i < v; ++i) {
        if (!Mappable(node, *state_, t.entries[i])) return SdoAnswer::MakeAbort(kCannotMap);
        bits += t.entries[i] & 0x7F;
      }
      if (bits > 64) return SdoAnswer::MakeAbort(kExceedsLength);
      t.count = static_cast<std::uint8_t>(v);
      return SdoAnswer::MakeConfirm();
    }
    // Entries are written only while the count is 0.
    if (t.count != 0) return SdoAnswer::MakeAbort(kUnsupportedAccess);
    if (!Mappable(node, *state_, v)) return SdoAnswer::MakeAbort(kCannotMap);
    t.entries[r.sub - 1u] = v;
    return SdoAnswer::MakeConfirm();
  }

  std::shared_ptr<WindowObjectsState> state_;
};

class TpdoSender final : public Service {
 public:
  TpdoSender(std::shared_ptr<WindowObjectsState> state, int streamMs)
      : state_(std::move(state)), streamMs_(streamMs), nextStream_(Clock::now()) {}

  void OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) override {
    // Refreshed from the fault switches on every call so a change takes effect on the next frame
    // or due time.
    streamMs_ = node.Faults().tpdoStreamMs;
    // Only a frame of kind 0 with the SYNC identifier, and only while operational.
    if (frame.kind != 0 || frame.identifier != kSyncId || !Operational()) return;
    for (int n = 0; n < 4; ++n) {
      TpdoState& t = state_->tpdos[static_cast<std::size_t>(n)];
      // Type 0 sends on each SYNC; types 1-240 on every nth SYNC counted per PDO, so type 3 sends
      // on the 3rd, 6th, ...; higher types ignore SYNC.
      if (!t.valid || t.transType > 240) continue;
      ++t.syncsSeen;
      if (t.transType == 0 || t.syncsSeen % t.transType == 0) node.Send(Frame(node, n), bitRate);
    }
  }

  std::optional<Clock::time_point> NextDue(std::uint32_t /*bitRate*/) const override {
    std::optional<Clock::time_point> due;
    auto earliest = [&](Clock::time_point at) { due = due ? std::min(*due, at) : at; };
    if (streamMs_ > 0) earliest(nextStream_);
    for (const TpdoState& t : state_->tpdos)
      if (Timed(t)) earliest(t.nextDue);
    return due;
  }

  void OnDue(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) override {
    streamMs_ = node.Faults().tpdoStreamMs;
    // Timers run on while not operational; only the frames stay home.
    const bool operational = Operational();
    // Stream mode sends every valid TPDO each period, whatever its transmission type.
    if (streamMs_ > 0 && nextStream_ <= now) {
      for (int n = 0; n < 4; ++n)
        if (operational && state_->tpdos[static_cast<std::size_t>(n)].valid) node.Send(Frame(node, n), bitRate);
      // The next time counts from now, so a late run does not send a burst to catch up.
      nextStream_ = now + std::chrono::milliseconds(streamMs_);
    }
    for (int n = 0; n < 4; ++n) {
      TpdoState& t = state_->tpdos[static_cast<std::size_t>(n)];
      if (!Timed(t) || t.nextDue > now) continue;
      if (operational) node.Send(Frame(node, n), bitRate);
      // The timer restarts even when no frame went out.
      t.nextDue = now + std::chrono::milliseconds(t.eventTimer);
    }
  }

 private:
  bool Operational() const { return state_->canopen.nmt == NmtState::Operational; }
  // TPDO n's frame with the CANopen switches applied.
  CanFrame Frame(NodeContext& node, int n) const {
    CanFrame frame = state_->TpdoFrame(node, n);
    const FaultSwitches::CanOpen& faults = node.Faults().canopen;
    // With the shared COB-ID switch, TPDO 2 (n = 1) goes out on TPDO 1's identifier.
    if (faults.sharedCobId && n == 1) frame.identifier = state_->tpdos[0].cobId;
    // A non-negative shortFrames cuts the frame to that length when shorter than it.
    if (faults.shortFrames >= 0 && faults.shortFrames < frame.length) frame.length = static_cast<std::uint8_t>(faults.shortFrames);
    return frame;
  }
  // Sent on its event timer: asynchronous transmission types.
  static bool Timed(const TpdoState& t) { return t.valid && t.transType >= 254 && t.eventTimer > 0; }

  std::shared_ptr<WindowObjectsState> state_;
  int streamMs_;
  Clock::time_point nextStream_;
};

}  // namespace

void AddTpdoObjectHandlers(std::vector<std::unique_ptr<SdoHandler>>& handlers,
                           const std::shared_ptr<WindowObjectsState>& state) {
  handlers.push_back(std::make_unique<TpdoObjects>(state));
}

std::unique_ptr<Service> MakeTpdoSender(const std::shared_ptr<WindowObjectsState>& state, int streamMs) {
  return std::make_unique<TpdoSender>(state, streamMs);
}

}  // namespace sim
