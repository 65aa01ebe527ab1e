#pragma once
// The remote ASCII protocol's parameter commands of a simulated controller:
// 0x40 (count, menu sizes, descriptors), "A" (names of codes 160 and above),
// "B" (values; "B" RR MM 37 the file check), "H" (write) and "N" (store).
// The values written live in the node's RemoteRecord, so they outlast the
// session; "N" copies them to the stored ones. Qt-free.

#include <memory>

#include "sim/remote_commands.h"

namespace sim {

std::unique_ptr<RemoteCommands> MakeRemoteParameterCommands();

}  // namespace sim
