#pragma once
// The fixed bytes the controller checks before it answers the identifier move
// (object 0x127F) and the four characters of its access command. Profile
// data, never written into code, logs or windows. Qt-free, any thread.

#include <array>
#include <cstdint>

struct RequestSecrets {
  std::array<std::uint8_t, 4> moveMarker{};
  std::array<std::uint8_t, 4> accessWord{};
};

// The values of this run (all zero until the profile data is applied).
RequestSecrets CurrentRequestSecrets();
void SetRequestSecrets(const RequestSecrets& secrets);
