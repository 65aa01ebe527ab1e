// The TPDO model: reply rules, download encodings, frame decoding.

#include <gtest/gtest.h>

#include "core/engine/pdo_model.h"

namespace {

// Sets only Kind, Index and Length, so every other PdoMap field keeps its default. The defaults of
// index 0x3250 and kind 1 let the decoding cases below give just a bit width.
PdoMap Entry(std::uint8_t bits, std::uint16_t index = 0x3250, std::uint8_t kind = 1) {
  PdoMap m;
  m.Kind = kind;
  m.Index = index;
  m.Length = bits;
  return m;
}

// DevicePdoList, PdoDecodeArmed and the other PDO globals are shared by the whole process.
// Resetting them on both sides of each test keeps one test's mappings or armed flag from reaching
// the next.
class PdoModel : public testing::Test {
 protected:
  void SetUp() override { ResetPdoModelForTesting(); }
  void TearDown() override { ResetPdoModelForTesting(); }
};

TEST_F(PdoModel, DecodingSplitsTheBytesByLength) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bits;
    std::vector<std::uint8_t> data;
    std::vector<std::uint32_t> values;
  };
  // Each entry takes its length divided by 8, rounded down, in little-endian bytes. So 12 bits
  // take one byte (0xAA) and lose the other four, and a 1-bit entry takes none and reads 0. 64
  // bits take all eight bytes but keep only the low four, giving 0x04030201.
  const Case cases[] = {
      {"16 then 8 bits", {16, 8}, {0x34, 0x12, 0x56}, {0x1234, 0x56}},
      {"a 1-bit entry takes no byte", {1, 8}, {0xAB}, {0, 0xAB}},
      {"32 bits", {32}, {0x78, 0x56, 0x34, 0x12}, {0x12345678}},
      {"64 bits keep the low 32", {64}, {1, 2, 3, 4, 5, 6, 7, 8}, {0x04030201}},
      {"12 bits lose their odd bits", {12, 8}, {0xAA, 0xBB}, {0xAA, 0xBB}},
      // Entries past the received bytes decode as 0, never from stale memory.
      {"beyond a short frame", {16, 16, 8}, {0x11, 0x22, 0x33}, {0x2211, 0x33, 0}},
      {"past the eighth byte", {32, 32, 16}, {1, 2, 3, 4, 5, 6, 7, 8}, {0x04030201, 0x08070605, 0}},
  };
  for (const Case& c : cases) {
    SdoPdo pdo;
    for (std::uint8_t b : c.bits) pdo.AddMapEntry(Entry(b));
    // Every value is primed with 0xDEADBEEF, so an entry that decoding leaves untouched fails the
    // comparison instead of passing by accident as 0.
    for (PdoMap& m : pdo.Mapping) m.Value = 0xDEADBEEF;
    pdo.DecodePdoFrame(c.data.data(), c.data.size());
    std::vector<std::uint32_t> values;
    for (const PdoMap& m : pdo.Mapping) values.push_back(m.Value);
    EXPECT_EQ(values, c.values) << c.what;
  }
}

// SetTransType returns true when it refuses a value and leaves TransType unchanged, and false when
// it stores the value. The accepted loop ends on 255, so each refused value finds 255 still there.
TEST_F(PdoModel, TransmissionTypesReservedByCia301AreRefused) {
  SdoPdo pdo;
  for (int v : {240, 252, 0, 254, 255}) {
    EXPECT_FALSE(pdo.SetTransType(static_cast<std::uint8_t>(v))) << v;
    EXPECT_EQ(pdo.TransType, v);
  }
  for (int v : {241, 245, 251}) {
    EXPECT_TRUE(pdo.SetTransType(static_cast<std::uint8_t>(v))) << v;
    EXPECT_EQ(pdo.TransType, 255);
  }
}

TEST_F(PdoModel, RepliesFillTheTpdoTheyName) {
  // Sub 1's word 0xC000F981 sets the invalid bit (bit 31) and the RTR bit (bit 30) but not the
  // frame bit. Its COB-ID comes out as 0xF981's low 11 bits, 0x181. Sub 3 gives 0x2710 = 10000 and
  // sub 5 gives 0x64 = 100.
  ApplyTpdoCommunicationReply(2, 0, {0x4F, 0x02, 0x18, 0x00, 6, 0, 0, 0});
  ApplyTpdoCommunicationReply(2, 1, {0x43, 0x02, 0x18, 0x01, 0x81, 0xF9, 0x00, 0xC0});
  ApplyTpdoCommunicationReply(2, 2, {0x4F, 0x02, 0x18, 0x02, 245, 0, 0, 0});  // refused, stays 0
  ApplyTpdoCommunicationReply(2, 3, {0x4B, 0x02, 0x18, 0x03, 0x10, 0x27, 0, 0});
  ApplyTpdoCommunicationReply(2, 5, {0x4B, 0x02, 0x18, 0x05, 0x64, 0x00, 0, 0});
  // Sub 1's word 0x12340590 has length byte 0x90: its top bit makes the entry a RAM cell (Kind 0)
  // and 0x10 gives 16 bits. Sub 2's 0x32500310 is object 0x3250 sub 3 with 16 bits.
  ApplyTpdoMappingReply(2, 0, {0x4F, 0x02, 0x1A, 0x00, 2, 0, 0, 0});
  ApplyTpdoMappingReply(2, 1, {0x43, 0x02, 0x1A, 0x01, 0x90, 0x05, 0x34, 0x12});
  ApplyTpdoMappingReply(2, 2, {0x43, 0x02, 0x1A, 0x02, 0x10, 0x03, 0x50, 0x32});
  const SdoPdo p = DevicePdoSnapshot()[2];
  // The sub-0 communication reply is what arms frame decoding; DecodeReceivedPdo returns -1 until
  // then.
  EXPECT_EQ(PdoDecodeArmed.load(), 1);
  EXPECT_EQ(p.HighestSubIndex, 6);
  EXPECT_EQ(p.CobId, 0x181u);
  EXPECT_EQ(p.InvalidBit, 1);
  EXPECT_EQ(p.RtrBit, 1);
  EXPECT_EQ(p.FrameBit, 0);
  EXPECT_EQ(p.TransType, 0);
  EXPECT_EQ(p.InhibitTime, 10000u);
  EXPECT_EQ(p.EventTimer, 100u);
  EXPECT_EQ(p.MappedCount, 2);
  ASSERT_EQ(p.Mapping.size(), 2u);
  // A RAM cell of 16 bits at 0x1234 (d5 not kept), then object 0x3250 sub 3.
  EXPECT_EQ(p.Mapping[0].Kind, 0);
  EXPECT_EQ(p.Mapping[0].Index, 0x1234);
  EXPECT_EQ(p.Mapping[0].SubIndex, 0);
  EXPECT_EQ(p.Mapping[0].Length, 16);
  EXPECT_EQ(p.Mapping[1].Kind, 1);
  EXPECT_EQ(p.Mapping[1].Index, 0x3250);
  EXPECT_EQ(p.Mapping[1].SubIndex, 3);
  // Replies change only the TPDO they name; TPDO 0 keeps its empty mapping.
  EXPECT_TRUE(DevicePdoSnapshot()[0].Mapping.empty());
}

TEST_F(PdoModel, AMappingListNeverGrowsBeyond64Entries) {
  // Each reply carries the word 0x32000008, an 8-bit entry. Seventy of them at subs 1 to 70 stop
  // at 64 stored entries.
  for (int i = 1; i <= 70; ++i) ApplyTpdoMappingReply(0, static_cast<std::uint8_t>(i), {0x43, 0, 0x1A, 1, 8, 0, 0, 0x32});
  EXPECT_EQ(DevicePdoSnapshot()[0].Mapping.size(), 64u);
}

TEST_F(PdoModel, EncodingsForDownloads) {
  SdoPdo p;
  // With FrameBit set, all 29 bits of 0x1ABCDEF go into the word. The top byte then holds 0x01
  // plus 0x80 for invalid and 0x20 for the frame bit; RTR is clear, so 0x40 is absent.
  p.CobId = 0x1ABCDEF;
  p.InvalidBit = 1;
  p.RtrBit = 0;
  p.FrameBit = 1;
  p.TransType = 254;
  p.InhibitTime = 0x12345;
  p.EventTimer = 0x0203;
  EXPECT_EQ(PdoSdoBytes(p, 0), (std::array<std::uint8_t, 4>{0xEF, 0xCD, 0xAB, 0x80 | 0x20 | 0x01}));
  EXPECT_EQ(PdoSdoBytes(p, 1), (std::array<std::uint8_t, 4>{254, 0, 0, 0}));
  // The second argument picks the parameter: 0 the COB-ID word, 1 the transmission type, 2 the
  // inhibit time, 3 the event timer. The inhibit time 0x12345 keeps only its low 16 bits, giving
  // bytes 0x45, 0x23.
  EXPECT_EQ(PdoSdoBytes(p, 2), (std::array<std::uint8_t, 4>{0x45, 0x23, 0, 0}));
  EXPECT_EQ(PdoSdoBytes(p, 3), (std::array<std::uint8_t, 4>{0x03, 0x02, 0, 0}));
}

TEST_F(PdoModel, ReceivedFramesGoToTheLastTpdoWithTheirIdentifier) {
  {
    // The lock is scoped to this block, so it is released before DecodeReceivedPdo and
    // DevicePdoSnapshot run below.
    auto lock = PdoLock();
    for (int n : {1, 3}) {
      DevicePdoList[static_cast<std::size_t>(n)].CobId = 0x285;
      DevicePdoList[static_cast<std::size_t>(n)].AddMapEntry(Entry(8));
    }
  }
  const std::uint8_t data[] = {0x42};
  EXPECT_EQ(DecodeReceivedPdo(0x285, data, 1), -1);  // not armed yet
  PdoDecodeArmed.store(1);
  // TPDOs 1 and 3 share 0x285, and the frame goes only to the later one, 3; TPDO 1 keeps 0.
  EXPECT_EQ(DecodeReceivedPdo(0x285, data, 1), 3);
  EXPECT_EQ(DevicePdoSnapshot()[3].Mapping[0].Value, 0x42u);
  EXPECT_EQ(DevicePdoSnapshot()[1].Mapping[0].Value, 0u);
  EXPECT_EQ(DecodeReceivedPdo(0x286, data, 1), -1);
  EXPECT_EQ(DecodeReceivedPdo(0, data, 1), -1);
}

TEST_F(PdoModel, MapEntriesAddAndRemove) {
  SdoPdo p;
  // The entries are 8 + 16 + 8 = 32 bits. Removing position 1 drops the 16-bit entry, which leaves
  // 16 bits, moves index 3 down to position 1 and makes MappedCount follow.
  p.AddMapEntry(Entry(8, 1));
  p.AddMapEntry(Entry(16, 2));
  p.AddMapEntry(Entry(8, 3));
  EXPECT_EQ(p.MappedBitCount(), 32u);
  p.RemoveMapEntry(1);
  EXPECT_EQ(p.MappedCount, 2);
  EXPECT_EQ(p.Mapping[1].Index, 3);
  EXPECT_EQ(p.MappedBitCount(), 16u);
}

}  // namespace
