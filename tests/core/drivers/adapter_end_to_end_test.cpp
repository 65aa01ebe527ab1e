// The checks every adapter driver shares, run over each kind through its
// stand-in library: standard and remote frames both ways with their monitor
// kinds, every bit-rate index on the wire, and the indices a driver refuses.
// Each driver's own rules stay in its own test file.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/drivers/intrepid_driver.h"
#include "core/drivers/vector_driver.h"
#include "tests/core/drivers/stand_in_fixture.h"
#include "vendors/intrepid/intrepid_api.h"

namespace {

struct Adapter {
  const char* name;
  AdapterKind kind;
  // Start's arguments other than the bit-rate index.
  std::uint16_t device = 0;
  std::uint16_t hardware = 0;
  std::uint16_t config1 = 0;
  std::uint16_t config2 = 0;
  // The kind a sent frame is logged with; nullopt: not logged.
  std::optional<std::uint16_t> ownKind = std::nullopt;
  // Sent frames come back on the receive path (and stand for the send in the log).
  bool echoes = false;
  std::uint16_t dataKind = 2;
  std::uint16_t remoteKind = 18;
  std::vector<int> bitRates{0, 1, 2, 3, 4, 5, 6};
  // Opening the open channel again sets the new bit rate (no stop between).
  bool reopenSetsTheBitRate = false;
  std::vector<std::uint8_t> refusedBitRates{7};
  // Received frames are logged with the adapter's time stamp (not the PC clock).
  bool driverTime = true;
};

const Adapter kAdapters[] = {
    {.name = "Ifak", .kind = AdapterKind::Ifak, .device = 3, .ownKind = 5, .dataKind = 1, .remoteKind = 17,
     .reopenSetsTheBitRate = true, .driverTime = false},
    {.name = "IxxatV2", .kind = AdapterKind::IxxatV2, .device = 0x11, .config1 = 0xFF, .config2 = 0xFF,
     .ownKind = 2, .echoes = true},
    {.name = "Peak", .kind = AdapterKind::Peak, .ownKind = 36, .reopenSetsTheBitRate = true},
    {.name = "Kvaser", .kind = AdapterKind::Kvaser, .ownKind = 36, .bitRates = {1, 2, 3, 4, 6},
     .refusedBitRates = {0, 5, 7}},
    {.name = "Vector", .kind = AdapterKind::Vector, .ownKind = 36},
    {.name = "Intrepid", .kind = AdapterKind::Intrepid, .device = 1, .hardware = NETID_HSCAN},
    {.name = "IxxatV4", .kind = AdapterKind::IxxatV4, .ownKind = 2, .echoes = true},
};

class AdapterEndToEnd : public stand_in::DriverEndToEnd, public ::testing::WithParamInterface<Adapter> {
 protected:
  void TearDown() override {
    DriverEndToEnd::TearDown();
    if (!vectorConfig_.empty()) std::filesystem::remove(vectorConfig_);
  }

  // Selects the adapter the way its dialog does: Vector and Intrepid list
  // their channels or devices first (which selects them), the others select.
  void Select() {
    const Adapter& a = GetParam();
    if (a.kind == AdapterKind::Vector) {
      vectorConfig_ = control_.string() + ".appl";
      Control("vector.appl_config_file=" + vectorConfig_.string() +
              "\nvector.channels=Virtual Channel 1:1:0:0:1;Virtual Channel 2:1:0:1:1\n");
      ASSERT_EQ(VectorListChannels().size(), 2u);
    } else if (a.kind == AdapterKind::Intrepid) {
      Control("intrepid.devices=16\n");
      ASSERT_EQ(IntrepidListDevices().size(), 1u);
    } else {
      ASSERT_EQ(CanFrontEnd::SelectAdapter(a.kind), 0);
    }
  }

  CanResult Start(std::uint8_t bitRate) {
    const Adapter& a = GetParam();
    return CanFrontEnd::Start(a.device, bitRate, a.hardware, a.config1, a.config2, 0, 0);
  }

  std::filesystem::path vectorConfig_;
};

TEST_P(AdapterEndToEnd, SendsAndReceivesStandardAndRemoteFrames) {
  const Adapter& a = GetParam();
  auto peer = Peer(500000);
  ASSERT_NO_FATAL_FAILURE(Select());
  ASSERT_EQ(Start(4), 0);

  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x601, 8)), 0);
  auto sent = NextFrame(*peer);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->id, 0x601u);
  EXPECT_EQ(sent->length, 8);
  EXPECT_EQ(sent->flags, 0);
  EXPECT_EQ(sent->data[7], 0xA7);

  ASSERT_TRUE(peer->Send(BusData(0x581, 8)));
  ASSERT_TRUE(peer->Send(BusData(0x700, 0, canbus::BusFrame::Remote)));
  const std::size_t echoes = a.echoes ? 1 : 0;
  ASSERT_TRUE(WaitReceived(2 + echoes));
  const auto received = Received();
  ASSERT_EQ(received.size(), 2 + echoes);
  if (a.echoes) {
    EXPECT_EQ(received[0].identifier, 0x601u);
  }
  EXPECT_EQ(received[echoes].identifier, 0x581u);
  EXPECT_EQ(received[echoes].kind, 0);
  EXPECT_EQ(received[echoes].length, 8);
  EXPECT_EQ(received[echoes].data[7], 0x17);
  EXPECT_EQ(received[echoes + 1].identifier, 0x700u);
  EXPECT_EQ(received[echoes + 1].kind, 1);

  std::vector<std::uint16_t> kinds;
  if (a.ownKind) kinds.push_back(*a.ownKind);
  kinds.push_back(a.dataKind);
  kinds.push_back(a.remoteKind);
  std::vector<std::uint16_t> loggedKinds;
  for (const auto& entry : LoggedFrames()) loggedKinds.push_back(entry.kind);
  EXPECT_EQ(loggedKinds, kinds);
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
}

TEST_P(AdapterEndToEnd, TheMonitorGetsTheAdaptersTimeStampsInMicroseconds) {
  const Adapter& a = GetParam();
  if (!a.driverTime) GTEST_SKIP() << "logs the PC clock";
  auto peer = Peer(50000);
  auto listener = Peer(50000);
  ASSERT_NO_FATAL_FAILURE(Select());
  ASSERT_EQ(Start(1), 0);
  // Back to back at 50 kbit/s each 8-byte frame holds the wire 2.22 ms, so
  // the first and the last of five leave it about 8.9 ms apart, whatever the
  // machine's load: milliseconds taken for microseconds would show 9.
  constexpr int kFrames = 5;
  for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(peer->Send(BusData(0x581, 8)));
  std::vector<std::int64_t> heardNs;
  for (int i = 0; i < kFrames; ++i) {
    const auto heard = NextFrame(*listener);
    ASSERT_TRUE(heard) << i;
    heardNs.push_back(heard->timeNs);
  }
  ASSERT_TRUE(WaitReceived(kFrames));
  std::vector<double> logged;
  for (const auto& entry : LoggedFrames())
    if (entry.kind == a.dataKind) logged.push_back(entry.time);
  ASSERT_EQ(logged.size(), static_cast<std::size_t>(kFrames));
  const double wireUs = static_cast<double>(heardNs.back() - heardNs.front()) / 1000.0;
  ASSERT_GT(wireUs, 8000.0);
  // Adapters that stamp in milliseconds are a millisecond off at most.
  EXPECT_NEAR(logged.back() - logged.front(), wireUs, 1001.0);
}

TEST_P(AdapterEndToEnd, EveryBitRateIndexReachesAPeerAtThatRate) {
  const Adapter& a = GetParam();
  if (a.reopenSetsTheBitRate) {
    ASSERT_NO_FATAL_FAILURE(Select());
  }
  for (int index : a.bitRates) {
    SCOPED_TRACE(index);
    auto peer = Peer(BitRateOfIndex(index));
    auto other = Peer(index == 4 ? 250000 : 500000);
    if (!a.reopenSetsTheBitRate) {
      ASSERT_NO_FATAL_FAILURE(Select());
    }
    ASSERT_EQ(Start(static_cast<std::uint8_t>(index)), 0);
    ASSERT_EQ(CanFrontEnd::Transmit(1, Frame(0x123, 1)), 0);
    auto frame = NextFrame(*peer);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, 0x123u);
    EXPECT_FALSE(NextFrame(*other, std::chrono::milliseconds(0)));
    if (!a.reopenSetsTheBitRate) CanFrontEnd::Stop();
  }
}

TEST_P(AdapterEndToEnd, BitRateIndicesWithoutATimingAreRefusedAndTheNextOpenSucceeds) {
  ASSERT_NO_FATAL_FAILURE(Select());
  for (std::uint8_t index : GetParam().refusedBitRates) {
    SCOPED_TRACE(int(index));
    EXPECT_EQ(Start(index), 255);
    EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  }
  EXPECT_EQ(Start(4), 0);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, AdapterEndToEnd, ::testing::ValuesIn(kAdapters),
                         [](const ::testing::TestParamInfo<Adapter>& info) { return std::string(info.param.name); });

}  // namespace
