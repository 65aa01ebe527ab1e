#pragma once
// The CANopen master test panel's frames: what SendMsg sends for each kind,
// from the panel's controls, the loaded module or the back-to-back test, and
// the life bits and Eps counter it keeps between frames. The panel reads its
// controls into PanelControls and sends what comes back. Qt-free.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "canopen/module_description.h"
#include "core/can/can_types.h"

namespace canopen_master {

struct PanelControls {
  std::array<bool, 16> R{};  // R1..R16
  std::int32_t VrTargetSpeed = 0, VrBrake = 0, VrSpeedPump = 0, VrEvp = 0, VrEvp2 = 0;
  std::int32_t VrTorqueMot = 0, VrTorqueBrk = 0, VrSteerAngle = 0;
  bool eps = false;
  bool Csync = false;
  std::uint32_t node = 0;  // NodeId's tag
};

struct PanelCounters {
  std::uint8_t Pdo1LifeBit = 0;
  std::uint8_t Pdo2LifeBit = 0;
  std::uint8_t EpsCounter = 0;
};

// The back-to-back test's seam: its active slots and their frames.
struct BtbSource {
  std::array<bool, 4> BtbPdoActive{};
  std::function<bool(int slot, CanFrame& frame)> GetTxPdo;
};

struct SendPlan {
  std::vector<CanFrame> frames;           // in sending order (a SYNC after PDO1)
  int sender = -1;                        // 0-3 when a sender's interval changes
  std::uint32_t interval = 0;             // its new interval in ticks
};

// The frames of SendMsg (kind, value, frame). Nothing for a kind without a
// source (PDO3/PDO4 with neither test nor module). The counters move as the
// frames are built.
SendPlan SendMsg(std::uint8_t kind, std::uint32_t value, const CanFrame& frame, const PanelControls& controls,
                 PanelCounters& counters, ModuleDescription* module, const BtbSource& btb);

// The life time factor written for a LifeTime text: its value / 32; none
// when the text is not a decimal integer.
std::optional<std::uint32_t> LifeTimeFactor(std::string_view text);
// The NodeId box: a decimal node 0-127 (0 = all nodes for NMT).
std::optional<std::uint32_t> ParseNodeId(std::string_view text);

// Sender intervals in ticks at a latency setting: PDO1 x 38/100, others x 76/100.
std::uint32_t SenderInterval(int sender, std::uint32_t latencySetting);

}  // namespace canopen_master
