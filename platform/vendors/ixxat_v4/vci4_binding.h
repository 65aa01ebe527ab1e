#pragma once
// IXXAT VCI 4's entry points ("vcinpl") as one table, bound by name from the
// loaded library. Each user keeps its own rule for a missing one (the table
// leaves it null).

#include "platform/vendors/common/entry_points.h"
#include "platform/vendors/ixxat_v4/vci4_api.h"

#define CORVAN_VCI4_ENTRY_POINTS(X)                                                                         \
  X(vciEnumDeviceOpen) X(vciEnumDeviceNext) X(vciEnumDeviceClose) X(vciDeviceOpen) X(vciDeviceClose)        \
  X(canChannelOpen) X(canChannelInitialize) X(canChannelActivate) X(canChannelGetStatus)                    \
  X(canChannelPeekMessage) X(canChannelWaitRxEvent) X(canChannelSendMessage) X(canChannelClose)             \
  X(canControlOpen) X(canControlReset) X(canControlClose) X(canControlInitialize) X(canControlSetAccFilter) \
  X(canControlStart)

namespace vci4 {

struct Api {
#define CORVAN_VCI4_MEMBER(name) decltype(&::name) name = nullptr;
  CORVAN_VCI4_ENTRY_POINTS(CORVAN_VCI4_MEMBER)
#undef CORVAN_VCI4_MEMBER
};

// Binds every entry point of `api` from `library`; the name of the first
// missing one, or null when every one is there.
template <typename Library>
const char* BindApi(const Library& library, Api& api) {
  const char* missing = nullptr;
#define CORVAN_VCI4_BIND(name) vendor::BindEntryPoint(library, api.name, #name, missing);
  CORVAN_VCI4_ENTRY_POINTS(CORVAN_VCI4_BIND)
#undef CORVAN_VCI4_BIND
  return missing;
}

}  // namespace vci4
