#pragma once
// Intrepid's entry points ("icsneo40") as one table, bound by name from the
// loaded library. Each user keeps its own rule for a missing one (the table
// leaves it null).

#include "platform/vendors/common/entry_points.h"
#include "platform/vendors/intrepid/intrepid_api.h"

namespace ics {

struct Api {
#define CORVAN_ICS_MEMBER(result, name, args) name##Fn* name = nullptr;
  CORVAN_ICS_ENTRY_POINTS(CORVAN_ICS_MEMBER)
#undef CORVAN_ICS_MEMBER
};

// Binds every entry point of `api` from `library`; the name of the first
// missing one, or null when every one is there.
template <typename Library>
const char* BindApi(const Library& library, Api& api) {
  const char* missing = nullptr;
#define CORVAN_ICS_BIND(result, name, args) vendor::BindEntryPoint(library, api.name, #name, missing);
  CORVAN_ICS_ENTRY_POINTS(CORVAN_ICS_BIND)
#undef CORVAN_ICS_BIND
  return missing;
}

}  // namespace ics
