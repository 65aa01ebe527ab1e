#pragma once
// The controller's parameters over SDO: menus (0x3220/0x6020), value texts
// (0x3221/0x6021), descriptors (0x3222, or 0x6022 from release 104 and 0x6010
// below it in the older family), each parameter's object, store ("save",
// "REST" on 0x1010 sub 1), restore defaults ("load" on 0x1011 sub 1) and end
// of editing (0x3301/0x1F71 sub 1, 0x1010 sub 127 below release 101), which
// drops the changes not stored. Qt-free; runs under the node's lock.

#include <memory>

#include "sim/service.h"

namespace sim {

// The handler of a controller with a [parameters] section (null without one).
std::unique_ptr<SdoHandler> MakeParameterHandler(const ControllerConfig& config);

}  // namespace sim
