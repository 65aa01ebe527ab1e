#pragma once
// IFAK's entry points ("isCandrv") as one table, bound by name from the
// loaded library. Each user keeps its own rule for a missing one (the table
// leaves it null).

#include "platform/vendors/common/entry_points.h"
#include "platform/vendors/ifak/ifak_api.h"

#define CORVAN_IFAK_ENTRY_POINTS(X)                                                         \
  X(isCAN_DeviceInit) X(isCAN_TransmitMessage) X(isCAN_ReceiveMessage) X(isCAN_CloseDevice) \
  X(isCAN_SetMessageID) X(isCAN_GetDriverConfiguration) X(isCAN_StartMessageHandler)        \
  X(isCAN_StopMessageHandler) X(isCAN_WaitForMessage)

namespace ifak {

struct Api {
#define CORVAN_IFAK_MEMBER(name) decltype(&::name) name = nullptr;
  CORVAN_IFAK_ENTRY_POINTS(CORVAN_IFAK_MEMBER)
#undef CORVAN_IFAK_MEMBER
};

// Binds every entry point of `api` from `library`; the name of the first
// missing one, or null when every one is there.
template <typename Library>
const char* BindApi(const Library& library, Api& api) {
  const char* missing = nullptr;
#define CORVAN_IFAK_BIND(name) vendor::BindEntryPoint(library, api.name, #name, missing);
  CORVAN_IFAK_ENTRY_POINTS(CORVAN_IFAK_BIND)
#undef CORVAN_IFAK_BIND
  return missing;
}

}  // namespace ifak
