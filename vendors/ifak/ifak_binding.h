#pragma once
// IFAK's entry points ("isCandrv") as one table, bound by name from the
// loaded library. Each user keeps its own rule for a missing one (the table
// leaves it null).

#include "vendors/common/entry_points.h"
#include "vendors/ifak/ifak_api.h"

#define CORVAN_IFAK_ENTRY_POINTS(X)                                                         \
  X(isCAN_DeviceInit) X(isCAN_TransmitMessage) X(isCAN_ReceiveMessage) X(isCAN_CloseDevice) \
  X(isCAN_SetMessageID) X(isCAN_GetDriverConfiguration) X(isCAN_StartMessageHandler)        \
  X(isCAN_StopMessageHandler) X(isCAN_WaitForMessage)

namespace ifak {

CORVAN_ENTRY_POINT_TABLE(Api, CORVAN_IFAK_ENTRY_POINTS)

}  // namespace ifak
