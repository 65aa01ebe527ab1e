#pragma once
// Profile data of a run's own against the simulated controller: every
// customer profile has the same made-up handshake key and remote-protocol
// identifiers, and the codes are made up too (never the shipped ones).

#include <array>
#include <cstdint>
#include <string>

#include "foundation/client_profiles.h"

namespace test {

inline ProfileData SimulatorProfiles(std::uint16_t key, const std::string& name,
                                     const std::array<std::uint8_t, 4>& moveMarker, const std::string& accessWord) {
  ProfileData data;
  for (ClientProfile& p : data.ClientProfileTable) {
    p.ProfileName = name;
    p.RemoteRequestId = 0x7E0;
    p.RemoteReplyId = 0x7E8;
    p.HandshakeKeys = {key, key, key, key, key, key};
  }
  data.Codes.MoveMarker = moveMarker;
  data.Codes.AccessWord = accessWord;
  return data;
}

}  // namespace test
