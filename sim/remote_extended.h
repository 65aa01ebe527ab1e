#pragma once
// The simulated controller's answers to the remote protocol's extended reads:
// parameter descriptions (0xE7, 0xE8) and the alarm-code table (0xE6, 0xE9,
// 0xEA, 0xED, 0xEE), from [remote_extended] of the controller file.
// Qt-free.

#include <memory>

#include "sim/remote_commands.h"

namespace sim {

std::unique_ptr<RemoteCommands> MakeRemoteExtendedCommands();

}  // namespace sim
