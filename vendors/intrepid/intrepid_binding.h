#pragma once
// Intrepid's entry points ("icsneo40") as one table, bound by name from the
// loaded library. Each user keeps its own rule for a missing one (the table
// leaves it null).

#include "vendors/common/entry_points.h"
#include "vendors/intrepid/intrepid_api.h"

namespace ics {

CORVAN_TYPED_ENTRY_POINT_TABLE(Api, CORVAN_ICS_ENTRY_POINTS)

}  // namespace ics
