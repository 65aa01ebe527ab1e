#pragma once
// The pieces of the remote ASCII protocol's text every command group of the
// simulated controller uses: hexadecimal bytes, their reading back, and the
// packed 16-character name. Qt-free.

#include <cstdint>
#include <string>

namespace sim::remote_wire {

// Two upper-case hexadecimal digits of the low byte of `byte`.
void Hex(std::string& text, std::uint32_t byte);
// Two hexadecimal digits at `at`; -1 when they are not both digits or pass the end.
int HexAt(const std::string& text, std::size_t at);
// Byte k of a message's arguments (the two digits after the command, then the
// next two ...); -1 when missing or not hexadecimal.
inline int ArgByte(const std::string& payload, int k) {
  return HexAt(payload, 1 + 2 * static_cast<std::size_t>(k));
}
// The 16 characters of `text` (blank-padded or cut) packed into 12 bytes as
// the PC unpacks them; "Y" and "Z" go as codes 60 and 61, so no byte is ";".
std::string PackName16(const std::string& text);

}  // namespace sim::remote_wire
