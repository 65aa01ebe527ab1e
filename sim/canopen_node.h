#pragma once
// The CANopen side of a simulated controller (NMT, SYNC, the PDO window's
// 0x208 frame, the life time factor 0x100D, the master panel's RPDO1/RPDO2
// checked for their life bits and counter) and the module node (checks the
// frames of its module's transmit sections, sends its receive sections from
// a script, logs button frames). Under the node's lock like every service.
// Qt-free.

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/can/module_description.h"
#include "sim/canopen_config.h"
#include "sim/canopen_records.h"
#include "sim/service.h"
#include "sim/window_objects.h"

namespace sim {

// 0x100D on the node's own SDO server (served before the access check: a
// CANopen master writes it without a handshake).
std::unique_ptr<SdoHandler> MakeLifeTimeHandler(const std::shared_ptr<WindowObjectsState>& state);
// NMT, SYNC, 0x208, 0x100D on the next node's server, RPDO checks. Sets the
// start state from [canopen].
std::unique_ptr<Service> MakeCanOpenSlave(const ControllerConfig& config, const std::shared_ptr<WindowObjectsState>& state);

class ModuleNode final : public Service {
 public:
  ModuleNode(const ModuleSim& module, std::uint32_t bitRate);
  void OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) override;
  std::optional<Clock::time_point> NextDue(std::uint32_t bitRate) const override;
  void OnDue(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) override;
  const ModuleRecord& Record() const { return record_; }

  // The frame of receive section `index` as the script has it now (advances the script).
  CanFrame ReceiveSectionFrame(FaultSwitches& faults, int index);

 private:
  void Check(int index, const CanFrame& frame);

  ModuleDescription description_;
  std::vector<ModuleScript> scripts_;
  std::vector<double> scriptValues_;
  std::array<E2EP02Record, kModuleSections> checkers_{};
  std::uint32_t bitRate_;
  std::chrono::milliseconds period_;
  Clock::time_point nextDue_;
  ModuleRecord record_;
};

}  // namespace sim
