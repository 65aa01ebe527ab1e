/*
 * Simulates the CANopen behaviour of a controller and of a module node, as Services that receive
 * frames through OnFrame. CanOpenSlave keeps the NMT state and its counters in the shared
 * WindowObjectsState record and checks the life bits of RPDO1 and RPDO2, plus the counter of the
 * eps RPDO1. It also answers 0x100D on the next node's SDO server, using the same LifeTime routine
 * that LifeTimeHandler uses for the node's own server. ModuleNode decodes its module's transmit
 * sections 0-3 into values with range and E2E tallies and logs button frames. At each due time it
 * sends every loaded receive section 4-9, built from the scripts.
 */
#include "sim/canopen_node.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr std::uint16_t kCanOpenNmtId = 0x000;
constexpr std::uint16_t kCanOpenSyncId = 0x080;
constexpr std::uint16_t kPdoWindowFrameId = 0x208;
constexpr std::uint16_t kLifeTimeObject = 0x100D;

// Serves only object 0x100D at sub-index 0. `server` selects slot 0 for the own node or 1 for the
// next node. An upload returns the stored factor, or 0 if nothing was written, as one byte. A
// download stores byte 4 and counts the write unless refuse_life_time is set. Any other object
// gives nullopt.
std::optional<SdoAnswer> LifeTime(NodeContext& node, CanOpenRecord& record, int server, const SdoRequest& r) {
  if (r.index != kLifeTimeObject) return std::nullopt;
  if (r.sub != 0) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
  if (r.IsUpload()) return SdoAnswer::MakeValue(record.lifeTimeFactor[static_cast<std::size_t>(server)].value_or(0), 1);
  if (!r.IsDownload()) return SdoAnswer::MakeAbort(abort_code::kCommandInvalid);
  if (node.Faults().canopen.refuseLifeTime) return SdoAnswer::MakeAbort(abort_code::kNotTransferred);
  // The panel sends 0x22 (size not indicated): the factor is byte 4.
  record.lifeTimeFactor[static_cast<std::size_t>(server)] = r.data[4];
  ++record.lifeTimeWrites[static_cast<std::size_t>(server)];
  return SdoAnswer::MakeConfirm();
}

class LifeTimeHandler final : public SdoHandler {
 public:
  explicit LifeTimeHandler(std::shared_ptr<WindowObjectsState> state) : state_(std::move(state)) {}
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    return LifeTime(node, state_->canopen, 0, r);
  }

 private:
  std::shared_ptr<WindowObjectsState> state_;
};

// Builds an 8-byte SDO reply that echoes the request's index (low byte first) and sub-index, with
// `value` little-endian in bytes 4-7.
CanFrame SdoReply(std::uint16_t id, std::uint8_t command, const SdoRequest& r, std::uint32_t value) {
  CanFrame f;
  f.identifier = id;
  f.length = 8;
  f.data[0] = command;
  f.data[1] = static_cast<std::uint8_t>(r.index);
  f.data[2] = static_cast<std::uint8_t>(r.index >> 8);
  f.data[3] = r.sub;
  for (int i = 0; i < 4; ++i) f.data[4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return f;
}

class CanOpenSlave final : public Service {
 public:
  CanOpenSlave(const CanOpenSim& config, std::shared_ptr<WindowObjectsState> state)
      : config_(config), state_(std::move(state)) {
    state_->canopen.nmt = config_.start;
  }

  void OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) override {
    if (frame.kind != 0) return;
    CanOpenRecord& record = state_->canopen;
    const std::uint8_t code = node.Config().NodeCode();
    if (frame.identifier == kCanOpenNmtId) {
      // Byte 1 addresses the node, with 0 meaning all nodes. NMT frames shorter than 2 bytes are
      // ignored.
      if (frame.length >= 2 && (frame.data[1] == 0 || frame.data[1] == code)) Nmt(node, frame.data[0], bitRate);
    } else if (frame.identifier == kCanOpenSyncId) {
      ++record.syncs;
    } else if (frame.identifier == kPdoWindowFrameId) {
      ++record.frames208;
      record.last208 = {};
      std::copy_n(frame.data, std::min<int>(frame.length, 8), record.last208.begin());
    } else if (frame.identifier == 0x200u + code) {
      Rpdo(record, 0, frame);
    } else if (frame.identifier == 0x300u + code) {
      Rpdo(record, 1, frame);
    } else if (config_.secondServer && frame.identifier == 0x601u + code && frame.length >= 4) {
      SecondServer(node, frame, bitRate);
    }
  }

 private:
  void Nmt(NodeContext& node, std::uint8_t command, std::uint32_t bitRate) {
    CanOpenRecord& record = state_->canopen;
    ++record.nmtCommands;
    // 0x01 starts the node, 0x02 stops it and 0x80 enters pre-operational. Any other command is
    // counted but changes nothing.
    switch (command) {
      case 0x01: record.nmt = NmtState::Operational; break;
      case 0x02: record.nmt = NmtState::Stopped; break;
      case 0x80: record.nmt = NmtState::PreOperational; break;
      case 0x81:
      case 0x82: {
        // A reset comes back pre-operational and says so with its boot-up frame.
        record.nmt = NmtState::PreOperational;
        // Forgetting the last life bit and counter keeps the first RPDO after a reset from being
        // judged against the frame before it.
        for (CanOpenRecord::Rpdo& rpdo : record.rpdo) {
          rpdo.lifeBit.reset();
          rpdo.counter.reset();
        }
        CanFrame bootUp;
        bootUp.identifier = 0x700u + node.Config().NodeCode();
        bootUp.length = 1;
        node.Send(bootUp, bitRate);
        ++record.bootUps;
        break;
      }
      default: break;
    }
  }

  void Rpdo(CanOpenRecord& record, int n, const CanFrame& frame) const {
    CanOpenRecord::Rpdo& rpdo = record.rpdo[static_cast<std::size_t>(n)];
    // Outside Operational, RPDOs are only counted as ignored; the life bit and counter references
    // stay untouched.
    if (record.nmt != NmtState::Operational) {
      ++rpdo.ignored;
      return;
    }
    ++rpdo.frames;
    if (frame.length < 8) ++rpdo.shortFrames;
    std::array<std::uint8_t, 8> d{};
    // Bytes past the frame's length stay 0 because d starts zeroed.
    std::copy_n(frame.data, std::min<int>(frame.length, 8), d.begin());
    rpdo.last = d;
    bool life = false;
    // RPDO2 and the standard RPDO1 carry the life bit in bit 7 of byte 3. The eps RPDO1 carries it
    // in bit 7 of byte 0, plus a 4-bit counter in the low nibble of byte 7 that must step by one
    // modulo 16, so 15 followed by 0 is accepted.
    if (n == 1) {
      life = (d[3] & 0x80) != 0;
    } else if (config_.epsLayout) {
      life = (d[0] & 0x80) != 0;
      const auto counter = static_cast<std::uint8_t>(d[7] & 0x0F);
      if (rpdo.counter && counter != ((*rpdo.counter + 1) & 0x0F)) ++rpdo.counterFaults;
      rpdo.counter = counter;
    } else {
      life = (d[3] & 0x80) != 0;
    }
    // The life bit must toggle with every frame, and two equal bits in a row count a fault. The
    // first frame after power-on or a reset only sets the reference.
    if (rpdo.lifeBit && *rpdo.lifeBit == life) ++rpdo.lifeBitFaults;
    rpdo.lifeBit = life;
  }

  void SecondServer(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) {
    SdoRequest r;
    r.command = frame.data[0];
    // Clamping the length to 8 keeps the copy inside data.
    r.length = std::min<std::uint8_t>(frame.length, 8);
    std::copy_n(frame.data, r.length, r.data.begin());
    r.index = static_cast<std::uint16_t>(frame.data[1] | frame.data[2] << 8);
    r.sub = frame.data[3];
    // The next node's server takes the life time factor only: nothing else is answered.
    const std::optional<SdoAnswer> answer = LifeTime(node, state_->canopen, 1, r);
    if (!answer) return;
    // Replies go out on 0x580 + node + 1, the answer identifier of the next node's server.
    const auto reply = static_cast<std::uint16_t>(0x581u + node.Config().NodeCode());
    // 0x60 confirms a download, 0x80 carries the abort code, and 0x4F is a one-byte upload holding
    // the factor's low byte.
    if (answer->kind == SdoAnswer::Confirm)
      node.Send(SdoReply(reply, 0x60, r, 0), bitRate);
    else if (answer->kind == SdoAnswer::Abort)
      node.Send(SdoReply(reply, 0x80, r, answer->code), bitRate);
    else if (answer->kind == SdoAnswer::Value)
      node.Send(SdoReply(reply, 0x4F, r, answer->value & 0xFF), bitRate);
  }

  CanOpenSim config_;
  std::shared_ptr<WindowObjectsState> state_;
};

// Assembles up to eight data bytes little-endian, so byte 0 becomes bits 0-7.
std::uint64_t Payload(const CanFrame& frame) {
  std::uint64_t payload = 0;
  for (int i = 0; i < std::min<int>(frame.length, 8); ++i) payload |= static_cast<std::uint64_t>(frame.data[i]) << (8 * i);
  return payload;
}

// What the panel's control held when it packed the field: packing's inverse
// (the panel's own decoding of receive sections is not, with both a scale
// and an offset).
double ControlValue(const TAG_COMPONENTE& c, std::uint64_t payload) {
  // A field that starts outside bits 0-63, or whose length is below 1 or above 32 bits, decodes as
  // 0.
  if (c.BitPosition < 0 || c.BitPosition > 63 || c.BitLength < 1 || c.BitLength > 32) return 0;
  const std::uint64_t mask = (std::uint64_t{1} << c.BitLength) - 1;
  auto raw = static_cast<std::int64_t>((payload >> c.BitPosition) & mask);
  // Example with BitLength 4 and signed: a raw value of 0xE has its top bit set, so it becomes 14
  // - 16 = -2. That is then multiplied by Scale, where a Scale of 0 counts as 1, and Offset is
  // added.
  if (c.Signed && (raw >> (c.BitLength - 1)) & 1) raw -= std::int64_t{1} << c.BitLength;
  const auto v = static_cast<double>(raw);
  return (c.Scale != 0 ? v * c.Scale : v) + c.Offset;
}

}  // namespace

std::unique_ptr<SdoHandler> MakeLifeTimeHandler(const std::shared_ptr<WindowObjectsState>& state) {
  return std::make_unique<LifeTimeHandler>(state);
}

std::unique_ptr<Service> MakeCanOpenSlave(const ControllerConfig& config, const std::shared_ptr<WindowObjectsState>& state) {
  // Without a [canopen] section the defaults apply: operational, the standard RPDO1 layout, and
  // the second server on.
  return std::make_unique<CanOpenSlave>(config.canopen.value_or(CanOpenSim{}), state);
}

ModuleNode::ModuleNode(const ModuleSim& module, std::uint32_t bitRate)
    : description_(module.description),
      scripts_(module.scripts),
      bitRate_(bitRate),
      period_(module.periodMs),
      nextDue_(Clock::now()) {
  // Counters start at 0 and the other kinds at `from`; scriptValues_ stays index-aligned with
  // scripts_.
  for (const ModuleScript& s : scripts_) scriptValues_.push_back(s.kind == ModuleScript::Kind::Counter ? 0 : s.from);
  // Only the four transmit sections 0-3 get a receiver record, copied from the section's E2E
  // settings and then set up by InitE2EConfig.
  for (int i = 0; i < 4; ++i) {
    // The receiver's side of the sections' E2E records, fresh as a load makes them.
    E2EP02Record& checker = checkers_[static_cast<std::size_t>(i)];
    checker = description_.Sections[static_cast<std::size_t>(i)].E2e;
    InitE2EConfig(checker);
  }
  // One value slot per component lets Check store each value by its component index.
  for (std::size_t i = 0; i < record_.sections.size(); ++i)
    record_.sections[i].values.assign(description_.Sections[i].Components.size(), 0.0);
}

void ModuleNode::OnFrame(NodeContext& /*node*/, const CanFrame& frame, std::uint32_t bitRate) {
  // Only frames at the module's own bit rate are considered.
  if (frame.kind != 0 || bitRate != bitRate_) return;
  for (int i = 0; i < 4; ++i) {
    const TAG_PDO& s = description_.Sections[static_cast<std::size_t>(i)];
    // A frame whose identifier matches several transmit sections is checked by each of them.
    if (s.Loaded && s.IdGiven && s.Identifier == frame.identifier) Check(i, frame);
  }
  const TAG_PDO& buttons = description_.Sections[kButtonSection];
  if (!buttons.Loaded) return;
  for (const TAG_COMPONENTE& c : buttons.Components) {
    // Only the first button with this identifier logs the frame. The log keeps the newest
    // kMaxButtonLog frames by dropping the oldest.
    if (c.Kind != "TBUTTON" || c.Button.identifier != frame.identifier) continue;
    ++record_.buttonFrames;
    if (record_.buttons.size() == ModuleRecord::kMaxButtonLog) record_.buttons.erase(record_.buttons.begin());
    record_.buttons.push_back(frame);
    break;
  }
}

void ModuleNode::Check(int index, const CanFrame& frame) {
  ModuleRecord::Section& r = record_.sections[static_cast<std::size_t>(index)];
  TAG_PDO& s = description_.Sections[static_cast<std::size_t>(index)];
  ++r.frames;
  if (frame.length < 8) ++r.shortFrames;
  // Bytes past the frame's length read as 0.
  std::uint8_t data[8] = {};
  std::copy_n(frame.data, std::min<int>(frame.length, 8), data);
  CanFrame full = frame;
  full.length = 8;
  std::copy_n(data, 8, full.data);
  const std::uint64_t payload = Payload(full);
  bool outside = false;
  for (std::size_t k = 0; k < s.Components.size(); ++k) {
    const TAG_COMPONENTE& c = s.Components[k];
    // Buttons and components without a control are skipped, and their slots keep their previous
    // values.
    if (!c.HasControl() || c.Kind == "TBUTTON") continue;
    const double value = ControlValue(c, payload);
    r.values[k] = value;
    // Only wheels and number edits hold a set-point within min..max.
    if ((c.Kind == "TVRWHEEL" || c.Kind == "TVRNUMEDIT") && (value < c.Min || value > c.Max)) outside = true;
  }
  // outOfRange counts frames, not fields: several out-of-range fields in one frame add one.
  if (outside) ++r.outOfRange;
  if (s.E2eFlag) {
    E2EP02Record& checker = checkers_[static_cast<std::size_t>(index)];
    // E2EP02Check updates the checker in place. A status is tallied only when the call returns kOk
    // and the status indexes into e2eStatus.
    if (E2EP02Check(&checker, &checker, data) == e2e::kOk && checker.Status < r.e2eStatus.size())
      ++r.e2eStatus[checker.Status];
  }
}

// The node is due only when some receive section is loaded and has an identifier; otherwise it
// never wakes up to send.
std::optional<Clock::time_point> ModuleNode::NextDue(std::uint32_t bitRate) const {
  if (bitRate != bitRate_) return std::nullopt;
  for (int i = 4; i < 10; ++i) {
    const TAG_PDO& s = description_.Sections[static_cast<std::size_t>(i)];
    if (s.Loaded && s.IdGiven) return nextDue_;
  }
  return std::nullopt;
}

CanFrame ModuleNode::ReceiveSectionFrame(FaultSwitches& faults, int index) {
  TAG_PDO& s = description_.Sections[static_cast<std::size_t>(index)];
  std::uint64_t payload = 0;
  // Each script packs its current value before advancing it, so the first frame carries `from`, or
  // 0 for a counter. Example: a ramp from 0 to 10 with step 4 sends 0, 4 and 8. Adding 4 to 8
  // gives 12, which passes 10 and resets the value, so the next frame sends 0.
  for (std::size_t n = 0; n < scripts_.size(); ++n) {
    const ModuleScript& script = scripts_[n];
    if (script.section != index) continue;
    double& value = scriptValues_[n];
    payload |= PackedField(s.Components[static_cast<std::size_t>(script.component)], value);
    switch (script.kind) {
      case ModuleScript::Kind::Constant: break;
      case ModuleScript::Kind::Counter: value += 1; break;
      case ModuleScript::Kind::Ramp:
        value += script.step;
        if ((script.step > 0 && value > script.to) || (script.step < 0 && value < script.to)) value = script.from;
        break;
    }
  }
  CanFrame frame;
  frame.identifier = s.Identifier;
  frame.length = 8;
  for (int i = 0; i < 8; ++i) frame.data[i] = static_cast<std::uint8_t>(payload >> (8 * i));
  if (s.E2eFlag) {
    // Advances the section's counter one extra step before Protect, then clears the switch so this
    // happens only once.
    if (faults.canopen.skipCounterSection == index) {
      s.E2e.Counter = static_cast<std::uint8_t>((s.E2e.Counter + 1) & 0x0F);
      faults.canopen.skipCounterSection = -1;  // once
    }
    Protect(s.E2e, frame.data);
    // Byte 0 is inverted after Protect, so the frame no longer matches what Protect wrote.
    if (faults.canopen.badCrcSection == index) frame.data[0] = static_cast<std::uint8_t>(~frame.data[0]);
  }
  // A negative shortFrames leaves the length at 8. A value from 0 to 7 shortens the frame after
  // E2E protection, so protected bytes can be cut off.
  if (faults.canopen.shortFrames >= 0 && faults.canopen.shortFrames < frame.length)
    frame.length = static_cast<std::uint8_t>(faults.canopen.shortFrames);
  return frame;
}

void ModuleNode::OnDue(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) {
  if (bitRate != bitRate_ || now < nextDue_) return;
  for (int i = 4; i < 10; ++i) {
    const TAG_PDO& s = description_.Sections[static_cast<std::size_t>(i)];
    // silent_section holds back only that one section; the other sections and the beat go on.
    if (!s.Loaded || !s.IdGiven || node.Faults().canopen.silentSection == i) continue;
    node.Send(ReceiveSectionFrame(node.Faults(), i), bitRate_);
    // Sent receive sections are counted in the same per-section record that Check fills for
    // transmit sections.
    ++record_.sections[static_cast<std::size_t>(i)].frames;
  }
  // Keeps its beat: a late wake-up does not shift the following frames.
  nextDue_ += period_;
  // After a stall longer than one period, the schedule restarts from now instead of sending a
  // burst of catch-up frames.
  if (nextDue_ <= now) nextDue_ = now + period_;
}

}  // namespace sim
