/*
 * Protects and checks 8-byte frames with a table-driven CRC-8 (polynomial 0x2F) and a 4-bit
 * counter. The sender writes the counter into the low nibble of byte 1 and the CRC into byte 0.
 * The receiver classifies each frame by its CRC and by how far the counter stepped. Both sides use
 * FrameCrc, which covers bytes 1 to DataLength/8 - 1 and then one data-identifier byte picked by
 * the counter. The caller drives the check through Flags: NewDataAvailable must be set for a frame
 * to be evaluated, and WaitForFirstData makes the next good frame set the reference counter.
 */
#include "foundation/e2e_protection.h"

namespace {

constexpr std::array<std::uint8_t, 256> MakeTable() {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    auto crc = static_cast<std::uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x2F : crc << 1);
    table[static_cast<std::size_t>(i)] = crc;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = MakeTable();

// Bytes 1 .. DataLength/8 - 1 (at most 7), then the counter's data identifier.
std::uint8_t FrameCrc(const E2EP02Record& record, const std::uint8_t* data, std::uint8_t counter) {
  // DataLength counts bits. For example, 64 gives 8 bytes, and the CRC covers bytes 1-7 because
  // byte 0 holds the CRC itself. Below 16 bits only the identifier is covered.
  std::size_t bytes = record.DataLength / 8;
  if (bytes > 8) bytes = 8;
  const std::size_t covered = bytes > 1 ? bytes - 1 : 0;
  const std::uint8_t crc = CalculateCrc8H2F(data + 1, covered, 0, record.CrcStartValue, record.CrcXorValue);
  const std::uint8_t id = record.DataIDList[counter & 0x0F];
  // firstStart is 0 and the first result is passed as startValue, so the register restarts at that
  // result XOR xorValue. This undoes the first pass's final XOR, and the two passes act as one
  // run.
  return CalculateCrc8H2F(&id, 1, crc, 0, record.CrcXorValue);
}

}  // namespace

const std::array<std::uint8_t, 256>& Crc8H2FTable() { return kTable; }

std::uint8_t CalculateCrc8H2F(const std::uint8_t* data, std::size_t length, std::uint8_t startValue,
                              std::uint8_t firstStart, std::uint8_t xorValue) {
  std::uint8_t crc = firstStart != 0 ? firstStart : static_cast<std::uint8_t>(startValue ^ xorValue);
  // Each step indexes the table with the register XOR the next byte.
  for (std::size_t i = 0; i < length; ++i) crc = kTable[crc ^ data[i]];
  return static_cast<std::uint8_t>(crc ^ xorValue);
}

std::uint8_t E2EP02Protect(E2EP02Record* record, std::uint8_t* counter, std::uint8_t* data) {
  if (!record || !counter || !data) return e2e::kInputError;
  data[1] = static_cast<std::uint8_t>((data[1] & 0xF0) | (*counter & 0x0F));
  // The CRC is taken after the counter is placed because byte 1 is covered. The counter then steps
  // modulo 16, so 15 goes to 0.
  data[0] = FrameCrc(*record, data, *counter);
  *counter = static_cast<std::uint8_t>((*counter + 1) & 0x0F);
  return e2e::kOk;
}

std::uint8_t E2EP02Check(const E2EP02Record* config, E2EP02Record* state, const std::uint8_t* data) {
  if (!config || !state || !data) return e2e::kInputError;
  // Every call, with or without new data, widens the accepted counter step by one, up to 15. After
  // missed cycles a larger jump is therefore still accepted.
  if (state->MaxDeltaCounter < 15) ++state->MaxDeltaCounter;
  // The return value only reports missing pointers; every verdict goes into state->Status.
  if ((state->Flags & e2e::NewDataAvailable) == 0) {
    state->Status = e2e::NoNewData;
    return e2e::kOk;
  }
  // The received counter picks the data identifier used in the CRC.
  const std::uint8_t received = data[1] & 0x0F;
  if (FrameCrc(*config, data, received) != data[0]) {
    state->Status = e2e::WrongCrc;
    return e2e::kOk;
  }
  // The first frame with a good CRC is accepted whatever its counter, and it becomes the reference
  // for later frames.
  if ((state->Flags & e2e::WaitForFirstData) != 0) {
    state->Flags = static_cast<std::uint8_t>(state->Flags & ~e2e::WaitForFirstData);
    state->MaxDeltaCounter = config->MaxDeltaCounterInit;
    state->LastValidCounter = received;
    state->Status = e2e::Initial;
    return e2e::kOk;
  }
  // The difference is taken modulo 16. For example, last 14 and received 1 give a delta of 3: with
  // MaxDeltaCounter at least 3 the status is OkSomeLost and LostData is 2.
  const auto delta = static_cast<std::uint8_t>((received - state->LastValidCounter) & 0x0F);
  if (delta == 0) {
    state->Status = e2e::Repeated;
  } else if (delta <= state->MaxDeltaCounter) {
    state->MaxDeltaCounter = config->MaxDeltaCounterInit;
    state->LastValidCounter = received;
    state->LostData = static_cast<std::uint8_t>(delta - 1);
    state->Status = delta == 1 ? e2e::Ok : e2e::OkSomeLost;
  } else {
    // LastValidCounter stays unchanged, so later frames are compared with the old reference while
    // the window keeps growing.
    state->Status = e2e::WrongSequence;
  }
  return e2e::kOk;
}

// Sets NewDataAvailable and keeps the other flag bits; DataIDList and MaxDeltaCounter are left
// untouched.
void InitE2EConfig(E2EP02Record& record) {
  record.DataLength = 64;
  record.MaxDeltaCounterInit = 15;
  record.CrcStartValue = 0xFF;
  record.CrcXorValue = 0xFF;
  record.Counter = 0;
  record.LastValidCounter = 15;
  record.Flags = static_cast<std::uint8_t>(record.Flags | e2e::NewDataAvailable);
}

// The record's own Counter serves as the sender counter.
std::uint8_t Protect(E2EP02Record& record, std::uint8_t* data) { return E2EP02Protect(&record, &record.Counter, data); }
