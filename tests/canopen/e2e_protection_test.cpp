/*
 * Tests the CRC-8 named H2F against fixed check values and its lookup table, then the protect and
 * check pair built on it. Protect keeps the high nibble of byte 1, writes a counter that runs
 * modulo 16 into its low nibble, and puts into byte 0 a CRC over bytes 1-7 continued over the data
 * identifier that the counter picks from DataIDList. E2EP02Check sorts received frames by that CRC
 * and by the counter distance from the last valid one. Both sides are E2EP02Record values: the
 * sender is set up by InitE2EConfig, and the receiver is a copy of it with its counter fields
 * changed.
 */
#include "canopen/e2e_protection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Computes a fresh CRC over the whole vector; the continuation test below passes 0 as the fourth
// argument to carry on from an earlier result instead.
std::uint8_t Crc(const std::vector<std::uint8_t>& bytes) {
  return CalculateCrc8H2F(bytes.data(), bytes.size(), 0, 0xFF, 0xFF);
}

TEST(E2E, Crc8H2FCheckValues) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint8_t crc;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0x12},
      {{0xF2, 0x01, 0x83}, 0xC2},
      {{0x0F, 0xAA, 0x00, 0x55}, 0xC6},
      {{0x00, 0xFF, 0x55, 0x11}, 0x77},
      {{0x33, 0x22, 0x55, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, 0x11},
      {{0x92, 0x6B, 0x55}, 0x33},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0x6C},
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xDF},
      {{0x00}, 0xBD},
  };
  // Streaming the expected value makes a failing case show which entry it was.
  for (const Case& c : cases) EXPECT_EQ(Crc(c.bytes), c.crc) << int(c.crc);
  const auto& table = Crc8H2FTable();
  EXPECT_EQ(table[0], 0x00);
  EXPECT_EQ(table[1], 0x2F);
  EXPECT_EQ(table[2], 0x5E);
  EXPECT_EQ(table[3], 0x71);
  // Continuing: the second part started from the first result gives the whole CRC.
  const std::vector<std::uint8_t> whole = {0x33, 0x22, 0x55, 0xAA, 0xBB};
  const std::uint8_t first = Crc({0x33, 0x22});
  // Traced: the CRC of the first two bytes, used as the third argument with the fourth argument 0,
  // continues over the remaining three bytes and must equal the CRC of all five bytes at once.
  EXPECT_EQ(CalculateCrc8H2F(whole.data() + 2, 3, first, 0, 0xFF), Crc(whole));
}

TEST(E2E, ProtectCountsSeventeenFramesAndKeepsTheHighNibble) {
  E2EP02Record record;
  // Gives each of the 16 counter values its own identifier, 0x10 to 0x1F, so a wrong counter would
  // also give a wrong CRC.
  for (int i = 0; i < 16; ++i) record.DataIDList[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x10 + i);
  InitE2EConfig(record);
  for (int n = 0; n < 17; ++n) {
    std::uint8_t data[8] = {0, 0xA0, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(Protect(record, data), 0);
    // Frame n carries counter n % 16, so the seventeenth frame (n = 16) wraps back to 0.
    const int counter = n % 16;
    EXPECT_EQ(data[1], 0xA0 | counter);
    // One CRC over bytes 1-7, continued over the counter's data identifier.
    const std::uint8_t body = CalculateCrc8H2F(data + 1, 7, 0, 0xFF, 0xFF);
    const std::uint8_t id = static_cast<std::uint8_t>(0x10 + counter);
    EXPECT_EQ(data[0], CalculateCrc8H2F(&id, 1, body, 0, 0xFF)) << n;
  }
  // After 17 frames the counter in the record has moved on to 17 mod 16 = 1.
  EXPECT_EQ(record.Counter, 1);
  std::uint8_t counter = 0;
  // A null record pointer makes the call return 19 instead of 0.
  EXPECT_EQ(E2EP02Protect(nullptr, &counter, nullptr), 19);
}

TEST(E2E, CheckStatuses) {
  E2EP02Record sender;
  for (int i = 0; i < 16; ++i) sender.DataIDList[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 3);
  InitE2EConfig(sender);
  std::vector<std::array<std::uint8_t, 8>> frames;
  for (int n = 0; n < 16; ++n) {
    std::array<std::uint8_t, 8> data = {0, 0, 9, 9, 9, 9, 9, 9};
    Protect(sender, data.data());
    frames.push_back(data);
  }
  // A receiver that tolerates at most three counts between frames.
  E2EP02Record config = sender;
  config.MaxDeltaCounterInit = 3;
  E2EP02Record receiver = config;
  // With 15 as the last valid counter, frame 0 (counter 0) is one step ahead after the wrap.
  receiver.LastValidCounter = 15;
  receiver.MaxDeltaCounter = 0;

  struct Step {
    int frame;
    std::uint8_t status;
  } steps[] = {{0, e2e::Ok}, {0, e2e::Repeated}, {1, e2e::Ok}, {4, e2e::OkSomeLost}, {15, e2e::WrongSequence}};
  for (const Step& s : steps) {
    ASSERT_EQ(E2EP02Check(&config, &receiver, frames[static_cast<std::size_t>(s.frame)].data()), 0);
    EXPECT_EQ(receiver.Status, s.status) << s.frame;
  }
  // The two counters skipped between frame 1 and frame 4.
  EXPECT_EQ(receiver.LostData, 2);

  std::array<std::uint8_t, 8> bad = frames[5];
  // Flipping one bit of the CRC byte leaves the counter valid, so only the CRC check can fail.
  bad[0] ^= 1;
  E2EP02Check(&config, &receiver, bad.data());
  EXPECT_EQ(receiver.Status, e2e::WrongCrc);

  E2EP02Record first = receiver;
  // While the receiver waits for its first data, any counter is taken as the new starting point.
  first.Flags = e2e::WaitForFirstData | e2e::NewDataAvailable;
  E2EP02Check(&config, &first, frames[7].data());
  EXPECT_EQ(first.Status, e2e::Initial);
  EXPECT_EQ(first.LastValidCounter, 7);

  E2EP02Record idle = receiver;
  // Without the new-data flag the frame is not judged at all.
  idle.Flags = 0;
  E2EP02Check(&config, &idle, frames[6].data());
  EXPECT_EQ(idle.Status, e2e::NoNewData);
  EXPECT_EQ(E2EP02Check(&config, nullptr, frames[6].data()), 19);
}

}  // namespace
