#pragma once
// Vector's XL entry points ("vxlapi") as one table, bound by name from the
// loaded library. The table leaves a missing one null; the loader
// (core/can/vector_loader.h) refuses a library that lacks any.

#include "platform/vendors/common/entry_points.h"
#include "platform/vendors/vector/vector_api.h"

namespace xl {

struct XlApi {
#define CORVAN_XL_MEMBER(result, name, args) name##Fn* name = nullptr;
  CORVAN_XL_ENTRY_POINTS(CORVAN_XL_MEMBER)
#undef CORVAN_XL_MEMBER
};

// Binds every entry point of `api` from `library`; the name of the first
// missing one, or null when every one is there.
template <typename Library>
const char* BindApi(const Library& library, XlApi& api) {
  const char* missing = nullptr;
#define CORVAN_XL_BIND(result, name, args) vendor::BindEntryPoint(library, api.name, #name, missing);
  CORVAN_XL_ENTRY_POINTS(CORVAN_XL_BIND)
#undef CORVAN_XL_BIND
  return missing;
}

}  // namespace xl
