#pragma once
// AUTOSAR E2E profile 2 as the custom module panels protect their PDOs: a
// 4-bit counter in the low nibble of byte 1 and the CRC8H2F over bytes 1-7
// and the data identifier of that counter in byte 0. Qt-free.

#include <array>
#include <cstddef>
#include <cstdint>

struct E2EP02Record {
  // Configuration.
  std::uint8_t CrcStartValue = 0xFF;
  std::uint8_t CrcXorValue = 0xFF;
  std::uint8_t DataLength = 64;  // bits
  std::array<std::uint8_t, 16> DataIDList{};
  std::uint8_t MaxDeltaCounterInit = 15;
  // Sender state.
  std::uint8_t Counter = 0;
  // Receiver state (the check only).
  std::uint8_t LastValidCounter = 15;
  std::uint8_t MaxDeltaCounter = 0;
  std::uint8_t Flags = 0;  // WaitForFirstData, NewDataAvailable
  std::uint8_t LostData = 0;
  std::uint8_t Status = 0;
};

namespace e2e {
inline constexpr std::uint8_t WaitForFirstData = 0x01;
inline constexpr std::uint8_t NewDataAvailable = 0x02;
inline constexpr std::uint8_t kOk = 0;
inline constexpr std::uint8_t kInputError = 19;  // a required pointer missing
// Check statuses.
enum Status : std::uint8_t { Ok = 0, NoNewData = 1, WrongCrc = 2, Initial = 3, Repeated = 4, OkSomeLost = 5, WrongSequence = 6 };
}  // namespace e2e

// CRC-8, polynomial 0x2F, MSB first. A non-zero `firstStart` starts the
// register there; else at `startValue` XOR `xorValue` (continuing an
// earlier result). The result is XORed with `xorValue`.
std::uint8_t CalculateCrc8H2F(const std::uint8_t* data, std::size_t length, std::uint8_t startValue,
                              std::uint8_t firstStart, std::uint8_t xorValue);
const std::array<std::uint8_t, 256>& Crc8H2FTable();

std::uint8_t E2EP02Protect(E2EP02Record* record, std::uint8_t* counter, std::uint8_t* data);
std::uint8_t E2EP02Check(const E2EP02Record* config, E2EP02Record* state, const std::uint8_t* data);
void InitE2EConfig(E2EP02Record& record);
// Protects `data` with the record's own counter.
std::uint8_t Protect(E2EP02Record& record, std::uint8_t* data);
