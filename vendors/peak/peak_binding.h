#pragma once
// PEAK's entry points ("PCAN_USB") as one table, bound by name from the
// loaded library. Each user keeps its own rule for a missing one (the table
// leaves it null).

#include "vendors/common/entry_points.h"
#include "vendors/peak/peak_api.h"

#define CORVAN_PEAK_ENTRY_POINTS(X)                                                                   \
  X(CAN_Init) X(CAN_Close) X(CAN_Status) X(CAN_Write) X(CAN_Read) X(CAN_ReadEx) X(CAN_VersionInfo)    \
  X(CAN_DLLVersionInfo) X(CAN_SpecialFunktion) X(CAN_ResetClient) X(CAN_MsgFilter) X(CAN_ResetFilter) \
  X(CAN_WaitForReceive)

namespace peak {

CORVAN_ENTRY_POINT_TABLE(Api, CORVAN_PEAK_ENTRY_POINTS)

}  // namespace peak
