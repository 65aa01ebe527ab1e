#pragma once
// Kvaser's entry points ("canlib32") as one table, bound by name from the
// loaded library. Each user keeps its own rule for a missing one (the table
// leaves it null).

#include "platform/vendors/common/entry_points.h"
#include "platform/vendors/kvaser/canlib32_api.h"

#define CORVAN_KVASER_ENTRY_POINTS(X)                                                                \
  X(canInitializeLibrary) X(canGetNumberOfChannels) X(canOpenChannel) X(canSetBusParams) X(canBusOn) \
  X(canBusOff) X(canClose) X(canWrite) X(canRead) X(canReadWait) X(canReadSync) X(canReadStatus)     \
  X(canFlushReceiveQueue) X(canFlushTransmitQueue)

namespace kvaser {

struct Api {
#define CORVAN_KVASER_MEMBER(name) decltype(&::name) name = nullptr;
  CORVAN_KVASER_ENTRY_POINTS(CORVAN_KVASER_MEMBER)
#undef CORVAN_KVASER_MEMBER
};

// Binds every entry point of `api` from `library`; the name of the first
// missing one, or null when every one is there.
template <typename Library>
const char* BindApi(const Library& library, Api& api) {
  const char* missing = nullptr;
#define CORVAN_KVASER_BIND(name) vendor::BindEntryPoint(library, api.name, #name, missing);
  CORVAN_KVASER_ENTRY_POINTS(CORVAN_KVASER_BIND)
#undef CORVAN_KVASER_BIND
  return missing;
}

}  // namespace kvaser
