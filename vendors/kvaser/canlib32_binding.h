#pragma once
// Kvaser's entry points ("canlib32") as one table, bound by name from the
// loaded library. Each user keeps its own rule for a missing one (the table
// leaves it null).

#include "vendors/common/entry_points.h"
#include "vendors/kvaser/canlib32_api.h"

#define CORVAN_KVASER_ENTRY_POINTS(X)                                                                \
  X(canInitializeLibrary) X(canGetNumberOfChannels) X(canOpenChannel) X(canSetBusParams) X(canBusOn) \
  X(canBusOff) X(canClose) X(canWrite) X(canRead) X(canReadWait) X(canReadSync) X(canReadStatus)     \
  X(canFlushReceiveQueue) X(canFlushTransmitQueue)

namespace kvaser {

CORVAN_ENTRY_POINT_TABLE(Api, CORVAN_KVASER_ENTRY_POINTS)

}  // namespace kvaser
