/*
 * Turns a bus name into a backend and opens the matching endpoint, and supplies the helpers both
 * backends share: the wire-bit count of a frame and the nanosecond steady clock. Endpoint::Open
 * parses the name with ParseBusName, which falls back to DefaultBusName for an empty string, then
 * hands the bare name to the virtual or SocketCAN opener.
 */
#include "platform/canbus/bus.h"

#include <chrono>
#include <cstdlib>

#include "platform/canbus/backends.h"

namespace canbus {

namespace {

// Lets callers pass a null error pointer when they do not want the reason.
void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

}  // namespace

// Error and bus-state events take no wire time, so they count 0 bits. Example: a standard frame
// with 8 bytes is 44 + 64 + 3 = 111 bits, an extended remote frame is 64 + 0 + 3 = 67 whatever its
// length, and a length above 8 counts as 8.
int FrameBits(const BusFrame& frame) {
  if (frame.kind != BusFrame::Data) return 0;
  // A remote frame carries a length code but no data bytes.
  const int dataBytes = (frame.flags & BusFrame::Remote) ? 0 : (frame.length > 8 ? 8 : frame.length);
  const int header = (frame.flags & BusFrame::Extended) ? 64 : 44;
  return header + 8 * dataBytes + 3;
}

// steady_clock does not jump with wall-clock changes; its epoch is arbitrary, so only differences
// between readings mean anything.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string DefaultBusName() {
  const char* fromEnvironment = std::getenv("CORVAN_CANBUS");
  // A variable that is set but empty counts as unset.
  if (fromEnvironment && *fromEnvironment) return fromEnvironment;
  return "vbus:corvan";
}

// The prefix picks the backend and the rest is the name, e.g. "socketcan:can0" gives SocketCan and
// "can0"; the address is only filled in as far as parsing got when false is returned.
bool ParseBusName(const std::string& bus, BusAddress& address, std::string* error) {
  const std::string full = bus.empty() ? DefaultBusName() : bus;
  static constexpr std::string_view kVirtual = "vbus:";
  static constexpr std::string_view kSocketCan = "socketcan:";
  std::string_view rest;
  if (full.starts_with(kVirtual)) {
    address.backend = BusAddress::Backend::Virtual;
    rest = std::string_view(full).substr(kVirtual.size());
  } else if (full.starts_with(kSocketCan)) {
    address.backend = BusAddress::Backend::SocketCan;
    rest = std::string_view(full).substr(kSocketCan.size());
  } else {
    SetError(error, "unknown CAN bus \"" + full + "\": use vbus:NAME or socketcan:INTERFACE");
    return false;
  }
  // The name ends up in a shared-memory object name or an interface request:
  // keep it to plain characters and a sane length.
  const std::size_t limit = address.backend == BusAddress::Backend::SocketCan ? 15 : 200;
  bool plain = !rest.empty() && rest.size() <= limit;
  for (char c : rest) plain = plain && IsNameCharacter(c);
  // "." and ".." pass the character check and are refused separately.
  if (!plain || rest == "." || rest == "..") {
    SetError(error, "invalid CAN bus name \"" + full + "\"");
    return false;
  }
  address.name = std::string(rest);
  return true;
}

std::unique_ptr<Endpoint> Endpoint::Open(const EndpointOptions& options, std::string* error) {
  BusAddress address;
  if (!ParseBusName(options.bus, address, error)) return nullptr;
  if (address.backend == BusAddress::Backend::SocketCan) return OpenSocketCanEndpoint(address.name, options, error);
  return OpenVirtualEndpoint(address.name, options, error);
}

}  // namespace canbus
