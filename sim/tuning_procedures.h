#pragma once
// The controller's own tuning procedures behind objects 0x3110 and 0x3111, as
// the PC's motor autotuning, sensor teaching and torque map windows drive
// them: the motor procedure walks its steps and waits for Next or Retry after
// each, sensor teaching runs its phases, the torque map keeps a 10 x 10 map
// and five MTPA points. Time moves the procedures on (`step_ms` a step), read
// at each request, so nothing runs between requests. Qt-free; under the
// node's lock like every SDO handler.

#include <memory>

#include "sim/service.h"

namespace sim {

// The handler of a node with a [tuning] section, else null (the node then
// keeps its plain 0x3110/0x3111 objects).
std::unique_ptr<SdoHandler> MakeTuningHandler(const ControllerConfig& config);

}  // namespace sim
