#pragma once
// The simulated controller's side of the default-table download: the layout
// object and the RAM word pairs (sim/default_table_config.h). Every request
// it serves is logged. Qt-free; runs under the node's lock.

#include <memory>
#include <vector>

#include "sim/service.h"

namespace sim {

// The handler of a controller with a [default_table] section (null without one).
std::unique_ptr<SdoHandler> MakeDefaultTableHandler(const ControllerConfig& config);

}  // namespace sim
