#pragma once
// What the CANopen side of a simulated controller and a simulated module
// have seen, for tests to read through Simulator::State. Qt-free.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/can/can_types.h"

namespace sim {

enum class NmtState : std::uint8_t { PreOperational, Operational, Stopped };

struct CanOpenRecord {
  NmtState nmt = NmtState::Operational;
  std::uint32_t nmtCommands = 0;  // addressed to this node or to all
  std::uint32_t bootUps = 0;      // boot-up frames sent after a reset
  std::uint32_t syncs = 0;        // SYNC frames (0x080) heard
  std::uint32_t frames208 = 0;    // the PDO window's frame after its SYNC
  std::array<std::uint8_t, 8> last208{};
  // 0x100D as written on the node's own SDO server [0] and the next node's [1].
  std::array<std::optional<std::uint8_t>, 2> lifeTimeFactor{};
  std::array<std::uint32_t, 2> lifeTimeWrites{};
  struct Rpdo {
    std::uint32_t frames = 0;         // taken while operational
    std::uint32_t ignored = 0;        // arrived while not operational
    std::uint32_t shortFrames = 0;    // fewer than 8 bytes
    std::uint32_t lifeBitFaults = 0;  // the life bit did not toggle
    std::uint32_t counterFaults = 0;  // RPDO1 "Eps" layout: the counter did not step by one
    std::array<std::uint8_t, 8> last{};
    std::optional<bool> lifeBit;
    std::optional<std::uint8_t> counter;
  };
  std::array<Rpdo, 2> rpdo{};  // RPDO1 (0x200 + node), RPDO2 (0x300 + node)
};

struct ModuleRecord {
  struct Section {
    std::uint32_t frames = 0;       // transmit sections: frames taken; receive sections: frames sent
    std::uint32_t shortFrames = 0;  // taken with fewer than 8 bytes
    std::uint32_t outOfRange = 0;   // frames with a wheel or number edit outside its min..max
    std::array<std::uint32_t, 7> e2eStatus{};  // E2E check statuses 0-6
    std::vector<double> values;     // the last frame's fields, per component, as the panel's controls held them
  };
  std::array<Section, 11> sections{};
  std::uint32_t buttonFrames = 0;
  std::vector<CanFrame> buttons;  // the last TBUTTON frames taken (at most kMaxButtonLog)
  static constexpr std::size_t kMaxButtonLog = 256;
};

}  // namespace sim
