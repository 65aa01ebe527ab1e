#pragma once
// The two backends behind canbus::Endpoint::Open. Internal to platform/canbus.

#include <memory>
#include <string>

#include "platform/canbus/bus.h"

namespace canbus {

// A bus name split into its backend and the name within it.
struct BusAddress {
  enum class Backend { Virtual, SocketCan };
  Backend backend = Backend::Virtual;
  std::string name;  // the virtual bus name or the interface name
};

// Parses "vbus:NAME" or "socketcan:IFACE" ("" = DefaultBusName()). False with
// the reason in *error for anything else, or a name that cannot be used as one.
bool ParseBusName(const std::string& bus, BusAddress& address, std::string* error);

std::unique_ptr<Endpoint> OpenVirtualEndpoint(const std::string& name, const EndpointOptions& options,
                                              std::string* error);
std::unique_ptr<Endpoint> OpenSocketCanEndpoint(const std::string& interface, const EndpointOptions& options,
                                                std::string* error);

// Monotonic clock in nanoseconds, the time base of BusFrame::timeNs.
std::int64_t NowNs();

}  // namespace canbus
