#pragma once
// The entry points of IXXAT's VCI 2 library ("vci11un6") and of its hardware
// registry ("Xat11reg") as one table each, bound by name from the loaded
// library. Each user keeps its own rule for a missing one (the table leaves
// it null).

#include "vendors/common/entry_points.h"
#include "vendors/ixxat_v2/vci2_api.h"

#define CORVAN_VCI2_ENTRY_POINTS(X)                                                                          \
  X(VCI2_PrepareBoard) X(VCI2_PrepareBoardMsg) X(VCI_PrepareBoard) X(VCI_CancelBoard) X(VCI_TestBoard)      \
  X(VCI_ReadBoardInfo) X(VCI_ResetBoard) X(VCI_Init) X(VCI_InitCan) X(VCI_SetAccMask) X(VCI_ResetCan)       \
  X(VCI_StartCan) X(VCI_ReadCanInfo) X(VCI_ReadCanStatus) X(VCI_ConfigQueue) X(VCI_AssignRxQueObj)          \
  X(VCI_TransmitObj) X(VCI_ReadQueObj) X(VCI_ConfigBuffer) X(VCI_ReConfigBuffer) X(VCI_ReadBufData)

#define CORVAN_XAT_ENTRY_POINTS(X)                                                                  \
  X(XAT_GetProductVersion) X(XAT_CheckProductVersion) X(XAT_SelectHardware) X(XAT_InstallHardware) \
  X(XAT_GetConfig)

namespace vci2 {

CORVAN_ENTRY_POINT_TABLE(Api, CORVAN_VCI2_ENTRY_POINTS)
CORVAN_ENTRY_POINT_TABLE(RegistryApi, CORVAN_XAT_ENTRY_POINTS)

}  // namespace vci2
