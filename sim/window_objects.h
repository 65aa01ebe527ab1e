#pragma once
// The objects a simulated controller keeps for the PC's diagnostics, PDO and
// tuning windows, as they change while the PC works with them: tester item
// values, the logbook, the accelerator acquisition, RAM and EEPROM, the four
// TPDOs. One state per node, shared by its SDO handlers and its TPDO sender,
// always under the node's lock. Qt-free.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/canopen_records.h"
#include "sim/controller_config.h"
#include "sim/service.h"

namespace sim {

struct TpdoState {
  std::uint32_t cobId = 0;
  bool valid = false;
  std::uint8_t transType = 255;
  std::uint16_t inhibit = 0;
  std::uint16_t eventTimer = 0;
  std::uint8_t syncStart = 0;
  std::uint8_t highest = 5;
  std::array<std::uint32_t, 64> entries{};  // mapping sub-indices 1-64 as CiA 301 writes them
  std::uint8_t count = 0;                   // mapping sub-index 0
  std::uint32_t syncsSeen = 0;
  Clock::time_point nextDue{};
};

struct WindowObjectsState {
  explicit WindowObjectsState(const ControllerConfig& config);

  std::vector<TesterItemConfig> items;
  std::vector<std::uint32_t> itemValues;
  Clock::time_point started = Clock::now();  // where the items' waves start
  std::vector<LogbookEntryConfig> logbook;
  std::uint8_t logbookSelected = 0;
  AcceleratorConfig accelerator;
  bool acquiring = false;
  std::uint8_t acquisitionStep = 0;
  std::array<std::uint8_t, 4> savedLimits{};
  std::map<std::uint16_t, std::uint16_t> ram, eeprom;
  std::array<std::uint16_t, 2> ramAddress{};
  std::uint16_t eepromAddress = 0;
  std::array<TpdoState, 4> tpdos;
  std::map<std::uint32_t, std::uint32_t> tuning;  // 0x3110/0x3111 sub-indices written
  CanOpenRecord canopen;  // NMT state (TPDOs go out only while operational) and what the CANopen side saw

  // The tester item with object `index`, or null.
  const TesterItemConfig* Item(std::uint16_t index, std::size_t* position = nullptr) const;
  std::uint16_t RamWord(std::uint16_t address) const;
  // Item `position`'s value now: its wave's, else the counted one.
  std::uint32_t ItemValue(std::size_t position, Clock::time_point now) const;
  // What a mapped entry carries in a TPDO frame (no read is counted).
  std::uint32_t MappedValue(NodeContext& node, std::uint32_t entry) const;
  // The frame of TPDO `n` from its mapping.
  CanFrame TpdoFrame(NodeContext& node, int n) const;
};

// The SDO handlers of those objects, added behind the identification's.
void AddWindowObjectHandlers(std::vector<std::unique_ptr<SdoHandler>>& handlers,
                             const std::shared_ptr<WindowObjectsState>& state);
// Sends the valid TPDOs on their event timer or on SYNC (and the
// tpdo_stream fault's stream).
std::unique_ptr<Service> MakeTpdoSender(const std::shared_ptr<WindowObjectsState>& state, int streamMs);

}  // namespace sim
