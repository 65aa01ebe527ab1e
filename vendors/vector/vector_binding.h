#pragma once
// Vector's XL entry points ("vxlapi") as one table, bound by name from the
// loaded library. The table leaves a missing one null; the loader
// (core/can/vector_loader.h) refuses a library that lacks any.

#include "vendors/common/entry_points.h"
#include "vendors/vector/vector_api.h"

namespace xl {

CORVAN_TYPED_ENTRY_POINT_TABLE(XlApi, CORVAN_XL_ENTRY_POINTS)

}  // namespace xl
