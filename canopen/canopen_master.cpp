/*
 * Builds the frames the CANopen master panel sends, as functions over a snapshot of the panel's
 * controls and counters the caller keeps between calls. SendMsg picks the source by kind: NMT, the
 * two parameter writes, a frame given by the caller, or a PDO. PDO1 and PDO2 come from the loaded
 * module, then the back-to-back test, then the controls. PDO3 and PDO4 come from the test, then
 * the module, and otherwise send nothing. It also parses the node and life time boxes and scales
 * sender intervals.
 */
#include "canopen/canopen_master.h"

#include <algorithm>
#include <limits>

namespace canopen_master {

namespace {

CanFrame Frame(std::uint32_t id, std::uint8_t length) {
  CanFrame f;
  f.identifier = id;
  f.kind = 0;
  f.length = length;
  return f;
}

// Low and high bytes of the two's complement value: -180 gives 0x4C and 0xFF.
std::uint8_t Lo(std::int32_t v) { return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) & 0xFF); }
std::uint8_t Hi(std::int32_t v) { return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) >> 8) & 0xFF); }

CanFrame Rpdo1(const PanelControls& c, PanelCounters& k) {
  std::uint16_t command = 0;
  // R1-R15 become bits 0-14; R16 is never read.
  for (int i = 0; i < 15; ++i)
    if (c.R[static_cast<std::size_t>(i)]) command |= static_cast<std::uint16_t>(1u << i);
  CanFrame f = Frame(0x200 + c.node, 8);
  if (c.eps) {
    // In the Eps layout the life bit is ORed in at 0x80, and byte 7 carries the low four bits of
    // EpsCounter (counter 17 sends 1).
    if (k.Pdo1LifeBit) command |= 0x80;
    k.Pdo1LifeBit ^= 1;
    const std::uint8_t d[8] = {Lo(command), Hi(command), Lo(c.VrTargetSpeed), Hi(c.VrTargetSpeed),
                               Lo(c.VrBrake), Hi(c.VrBrake), Lo(c.VrSpeedPump),
                               static_cast<std::uint8_t>(k.EpsCounter & 0x0F)};
    std::copy(d, d + 8, f.data);
    ++k.EpsCounter;
  } else {
    // The life bit toggles on every frame, so every other frame has bit 15 set.
    if (k.Pdo1LifeBit) command |= 0x8000;
    k.Pdo1LifeBit ^= 1;
    const std::uint8_t d[8] = {Lo(c.VrTargetSpeed), Hi(c.VrTargetSpeed), Lo(command), Hi(command),
                               Lo(c.VrBrake), Lo(c.VrSpeedPump), Lo(c.VrEvp), Lo(c.VrEvp2)};
    std::copy(d, d + 8, f.data);
  }
  return f;
}

CanFrame Rpdo2(const PanelControls& c, PanelCounters& k) {
  CanFrame f = Frame(0x300 + c.node, 8);
  const std::uint8_t d[8] = {Lo(c.VrTorqueMot), Lo(c.VrTorqueBrk), 0, static_cast<std::uint8_t>(k.Pdo2LifeBit ? 0x80 : 0),
                             Lo(c.VrSteerAngle), Hi(c.VrSteerAngle), 0, 0};
  k.Pdo2LifeBit ^= 1;
  std::copy(d, d + 8, f.data);
  return f;
}

bool FromModule(ModuleDescription* module, int section, SendPlan& plan) {
  // True once the module enables the section, even without a frame, so the other sources are then
  // skipped.
  if (!module || !(module->GetEnabledPdo() & (1u << section))) return false;
  CanFrame f;
  // A section without an identifier of its own sends nothing.
  if (module->GetBufferPdo(section, f)) plan.frames.push_back(f);
  if (const std::uint32_t interval = module->GetPdoTransmit(section)) {
    plan.sender = section;
    plan.interval = interval;
  }
  return true;
}

bool FromBtb(const BtbSource& btb, int slot, SendPlan& plan) {
  // True only for an active slot with a frame source, even when that source gives no frame this
  // time.
  if (!btb.BtbPdoActive[static_cast<std::size_t>(slot)] || !btb.GetTxPdo) return false;
  CanFrame f;
  if (btb.GetTxPdo(slot, f)) plan.frames.push_back(f);
  return true;
}

}  // namespace

SendPlan SendMsg(std::uint8_t kind, std::uint32_t value, const CanFrame& frame, const PanelControls& controls,
                 PanelCounters& counters, ModuleDescription* module, const BtbSource& btb) {
  SendPlan plan;
  const auto v = static_cast<std::uint8_t>(value & 0xFF);
  switch (kind) {
    case 0: {
      CanFrame f = Frame(0x000, 2);
      f.data[0] = v;
      f.data[1] = 0;
      plan.frames.push_back(f);
      break;
    }
    case 1:
      if (!FromModule(module, 0, plan) && !FromBtb(btb, 0, plan)) plan.frames.push_back(Rpdo1(controls, counters));
      // The SYNC follows PDO1 whatever source built it.
      if (controls.Csync) plan.frames.push_back(Frame(0x080, 0));
      break;
    case 2:
      if (!FromModule(module, 1, plan) && !FromBtb(btb, 1, plan)) plan.frames.push_back(Rpdo2(controls, counters));
      break;
    case 3:
    case 4: {
      // Kind 3 and kind 4 differ only in the identifier (one higher for kind 4); the value's low
      // byte goes in byte 4.
      CanFrame f = Frame((kind == 3 ? 0x600 : 0x601) + controls.node, 8);
      const std::uint8_t d[8] = {0x22, 0x0D, 0x10, 0x00, v, 0, 0, 0};
      std::copy(d, d + 8, f.data);
      plan.frames.push_back(f);
      break;
    }
    case 5: plan.frames.push_back(frame); break;
    case 6:
    case 7: {
      const int slot = kind == 6 ? 2 : 3;
      // PDO3 and PDO4 take the back-to-back test first.
      if (!FromBtb(btb, slot, plan)) FromModule(module, slot, plan);
      break;
    }
    default: break;
  }
  return plan;
}

std::optional<std::uint32_t> LifeTimeFactor(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // A bare sign, empty text or more than 10 digits gives none before any digit is read.
  if (i == text.size() || text.size() - i > 10) return std::nullopt;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  // Example: "2000" gives 62 and "-40" gives -1, which returns as 0xFFFFFFFF. "-2147483648" is
  // refused by the bound above.
  const std::int64_t factor = (negative ? -v : v) / 32;  // toward zero
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(factor));
}

std::optional<std::uint32_t> ParseNodeId(std::string_view text) {
  // At most three digits, so "007" is node 7 and "1000" is refused before it is read.
  if (text.empty() || text.size() > 3) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 127) return std::nullopt;
  return v;
}

std::uint32_t SenderInterval(int sender, std::uint32_t latencySetting) {
  // Integer arithmetic: setting 100 gives 38 for sender 0 and 76 for the others; setting 50 gives
  // 19 and 38.
  return latencySetting * (sender == 0 ? 38u : 76u) / 100u;
}

}  // namespace canopen_master
