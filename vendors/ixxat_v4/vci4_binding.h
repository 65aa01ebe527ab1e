#pragma once
// IXXAT VCI 4's entry points ("vcinpl") as one table, bound by name from the
// loaded library. Each user keeps its own rule for a missing one (the table
// leaves it null).

#include "vendors/common/entry_points.h"
#include "vendors/ixxat_v4/vci4_api.h"

#define CORVAN_VCI4_ENTRY_POINTS(X)                                                                         \
  X(vciEnumDeviceOpen) X(vciEnumDeviceNext) X(vciEnumDeviceClose) X(vciDeviceOpen) X(vciDeviceClose)        \
  X(canChannelOpen) X(canChannelInitialize) X(canChannelActivate) X(canChannelGetStatus)                    \
  X(canChannelPeekMessage) X(canChannelWaitRxEvent) X(canChannelSendMessage) X(canChannelClose)             \
  X(canControlOpen) X(canControlReset) X(canControlClose) X(canControlInitialize) X(canControlSetAccFilter) \
  X(canControlStart)

namespace vci4 {

CORVAN_ENTRY_POINT_TABLE(Api, CORVAN_VCI4_ENTRY_POINTS)

}  // namespace vci4
