#include "core/drivers/vector_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/can/front_end_testing.h"
#include "core/can/vendor_status.h"
#include "core/drivers/can_driver.h"
#include "platform/os/dynamic_library.h"
#include "tests/core/drivers/stand_in_fixture.h"
#include "vendors/intrepid/intrepid_binding.h"

namespace {

using vector_driver::EventOutcome;

// Builds a zeroed event with the given tag, identifier, flags and length code. Its data bytes are
// always 1 to 8, regardless of the length, so later checks can see which bytes a conversion
// copied.
XLevent Message(std::uint8_t tag, std::uint32_t id, std::uint16_t flags, std::uint16_t dlc) {
  XLevent e;
  std::memset(&e, 0, sizeof e);
  e.tag = tag;
  e.tagData.msg.id = id;
  e.tagData.msg.flags = flags;
  e.tagData.msg.dlc = dlc;
  for (int i = 0; i < 8; ++i) e.tagData.msg.data[i] = static_cast<std::uint8_t>(i + 1);
  return e;
}

TEST(VectorDriverTables, EventClassificationAndMonitorKinds) {
  struct Case {
    std::uint8_t tag;
    std::uint16_t flags;
    EventOutcome outcome;
    std::uint16_t kind;
  } cases[] = {
      {XL_RECEIVE_MSG, 0, EventOutcome::Frame, 2},
      {XL_RECEIVE_MSG, XL_CAN_MSG_FLAG_REMOTE_FRAME, EventOutcome::RemoteFrame, 18},
      {XL_RECEIVE_MSG, XL_CAN_MSG_FLAG_ERROR_FRAME, EventOutcome::ErrorEvent, 10},
      {XL_RECEIVE_MSG, XL_CAN_MSG_FLAG_ERROR_FRAME | XL_CAN_MSG_FLAG_REMOTE_FRAME, EventOutcome::ErrorEvent, 10},
      {XL_RECEIVE_MSG, XL_CAN_MSG_FLAG_OVERRUN, EventOutcome::Frame, 2},
      {XL_CHIP_STATE, 0, EventOutcome::Ignored, 0},
  };
  // An error flag wins over the remote flag, the overrun flag alone still gives a plain frame, and
  // a chip-state event is ignored with monitor kind 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.tag) << "/" << c.flags);
    const auto outcome = vector_driver::Classify(Message(c.tag, 0x100, c.flags, 2));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(vector_driver::MonitorKindOf(outcome), c.kind);
  }
}

TEST(VectorDriverTables, FramesToAndFromEvents) {
  // Received: the library's extended mark (bit 31) dropped, so a 29-bit
  // reply identifier compares equal; length clamped to 8.
  const std::pair<std::uint32_t, std::uint32_t> receivedIds[] = {
      {0x81ABECCF, 0x01ABECCF}, {0x80000800, 0x800}, {0x9FFFFFFF, 0x1FFFFFFF}, {0x7FF, 0x7FF}, {0x123, 0x123}};
  // Only bit 31 is cleared: 0x81ABECCF becomes 0x01ABECCF, and 0x7FF passes through unchanged.
  for (auto [wire, id] : receivedIds)
    EXPECT_EQ(vector_driver::FrameOf(Message(XL_RECEIVE_MSG, wire, 0, 2).tagData.msg).identifier, id) << wire;
  const CanFrame received = vector_driver::FrameOf(Message(XL_RECEIVE_MSG, 0x80001234, 0, 15).tagData.msg);
  EXPECT_EQ(received.identifier, 0x1234u);
  // A length code of 15 is clamped to 8, and data[7] is 8 from Message's 1-to-8 fill.
  EXPECT_EQ(received.length, 8);
  EXPECT_EQ(received.data[7], 8);
  const CanFrame remote =
      vector_driver::FrameOf(Message(XL_RECEIVE_MSG, 0x12, XL_CAN_MSG_FLAG_REMOTE_FRAME, 0).tagData.msg);
  // The remote flag becomes kind 1.
  EXPECT_EQ(remote.kind, 1);

  // Sent: tag 10, flags 0, an identifier above 0x7FF marked extended.
  const std::pair<std::uint32_t, std::uint32_t> ids[] = {{0x7FF, 0x7FF}, {0x800, 0x80000800}, {0x1FFFFFFF, 0x9FFFFFFF}};
  // Identifiers up to 0x7FF go out unchanged and higher ones get bit 31 set, so 0x800 becomes
  // 0x80000800; flags stay 0 whatever the kind.
  for (auto [id, wire] : ids) {
    CanFrame frame;
    frame.identifier = id;
    frame.kind = 1;
    frame.length = 3;
    const XLevent e = vector_driver::TransmitEventOf(frame);
    EXPECT_EQ(e.tag, XL_TRANSMIT_MSG);
    EXPECT_EQ(e.tagData.msg.id, wire);
    EXPECT_EQ(e.tagData.msg.flags, 0);
    EXPECT_EQ(e.tagData.msg.dlc, 3);
  }
}

TEST(VectorDriverTables, BitRateOfEveryIndex) {
  const std::pair<int, std::uint32_t> cases[] = {{0, 20000},  {1, 50000},  {2, 125000}, {3, 250000}, {4, 500000},
                                                 {5, 800000}, {6, 1000000}, {7, 0},     {-1, 0}};
  // Indices 0 to 6 give rates from 20000 to 1000000, while 7 and -1 give 0, which the
  // refused-bit-rate case later relies on.
  for (auto [index, rate] : cases) EXPECT_EQ(BitRateOfIndex(index), rate) << index;
}

class VectorDriver : public stand_in::DriverEndToEnd {
 protected:
  void SetUp() override {
    DriverEndToEnd::SetUp();
    // The assignment file is named after the control file, so each test gets its own; TearDown
    // removes it.
    applFile_ = std::filesystem::path(control_.string() + ".appl");
    // Two virtual channels by default. Each entry ends in 1, which the listing test shows is what
    // keeps an entry in the list.
    Channels("Virtual Channel 1:1:0:0:1;Virtual Channel 2:1:0:1:1");
  }
  void TearDown() override {
    DriverEndToEnd::TearDown();
    std::filesystem::remove(applFile_);
  }

  void Channels(const std::string& channels, const std::string& more = "") {
    // The control text names the assignment file and the channel list; extra lines, such as
    // failure instructions, follow them.
    Control("vector.appl_config_file=" + applFile_.string() + "\nvector.channels=" + channels + "\n" + more + "\n");
  }

  // The hardware channel that "KV Corvan" is assigned to, from the kept file.
  int AssignedHwChannel() {
    std::ifstream in(applFile_);
    unsigned busType, appChannel, hwType, hwIndex, hwChannel;
    std::string name;
    // Each line holds five numbers and then the name. getline keeps the space after the fifth
    // number, hence the leading space in the match, and -1 means no line names the assignment.
    while (in >> busType >> appChannel >> hwType >> hwIndex >> hwChannel && std::getline(in, name))
      if (name == " KV Corvan") return static_cast<int>(hwChannel);
    return -1;
  }

  std::filesystem::path applFile_;
};

TEST_F(VectorDriver, OpensTheChannelPickedInTheListEvenBehindChannelsWithoutTransceiver) {
  // The entries ending in 0 are left out of the list, so positions 0 and 1 are the two virtual
  // channels whose fourth fields are 1 and 3.
  Channels("Bare 1:1:0:0:0;Virtual Channel 1:1:0:1:1;Bare 2:1:0:2:0;Virtual Channel 2:1:0:3:1");
  EXPECT_EQ(VectorListChannels(), (std::vector<std::string>{"Virtual Channel 1", "Virtual Channel 2"}));
  // Listing also makes Vector the current adapter kind, so no SelectAdapter is needed before
  // Start.
  EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::Vector);

  // The fourth Start argument is the list position: position 1 assigns hardware channel 3, and
  // position 0 assigns 1.
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 1, 0, 0, 0), 0);
  EXPECT_EQ(AssignedHwChannel(), 3);
  CanFrontEnd::Stop();
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(AssignedHwChannel(), 1);
  CanFrontEnd::Stop();

  // A position past the list opens nothing.
  EXPECT_EQ(CanFrontEnd::Start(0, 4, 0, 2, 0, 0, 0), VectorMapResult(XL_ERR_WRONG_PARAMETER));
}

TEST_F(VectorDriver, AMatchingAssignmentIsNotWrittenAgain) {
  {
    std::ofstream out(applFile_);
    // The kept line already names hardware channel 1, which position 1 of the default list uses.
    out << "1 0 1 0 1 KV Corvan\n";
  }
  // The file's time is set far in the past; an open that rewrote the file would move it.
  utimbuf old{1000000000, 1000000000};
  ASSERT_EQ(utime(applFile_.c_str(), &old), 0);
  ASSERT_EQ(VectorListChannels().size(), 2u);
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 1, 0, 0, 0), 0);
  struct stat st {};
  ASSERT_EQ(stat(applFile_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  CanFrontEnd::Stop();

  // Position 0 does not match the kept line, so the file is rewritten with hardware channel 0.
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(AssignedHwChannel(), 0);
}

TEST_F(VectorDriver, HighIdentifiersGoOutExtendedAndErrorFramesAreCountedWhenAskedTo) {
  auto peer = Peer(500000);
  ASSERT_EQ(VectorListChannels().size(), 2u);
  // The sixth Start argument asks for error frames to be reported.
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, /*errorFrames*/ 1, 0), 0);

  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x18FF0102, 3)), 0);
  auto sent = NextFrame(*peer);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->id, 0x18FF0102u);
  EXPECT_EQ(sent->flags, canbus::BusFrame::Extended);

  ASSERT_TRUE(peer->Send(BusData(0x581, 8)));
  canbus::faults::InjectErrorFrame(bus_, 500000);
  ASSERT_TRUE(peer->Send(BusData(0x700, 0, canbus::BusFrame::Remote)));
  ASSERT_TRUE(WaitReceived(2));
  ASSERT_TRUE(WaitErrorEvents(1));
  // The error frame is counted and logged but not handed on, so only the data and remote frames
  // are received.
  EXPECT_EQ(Received().size(), 2u);  // the error frame does not reach the reply processor

  const auto logged = LoggedFrames();
  ASSERT_EQ(logged.size(), 4u);
  // Logged order follows the bus: the sent frame (36), the data frame (2), the error frame (10)
  // and the remote frame (18).
  const std::uint16_t kinds[] = {36, 2, 10, 18};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(logged[i].kind, kinds[i]) << i;
  EXPECT_GE(logged[3].time, logged[1].time);
  // Field by field: the frame's padding bytes are not part of it.
  const CanFrame& error = logged[2].frame;
  EXPECT_EQ(error.identifier, CanFrontEnd::ErrorFrameRecord.identifier);
  EXPECT_EQ(error.kind, CanFrontEnd::ErrorFrameRecord.kind);
  EXPECT_EQ(error.length, CanFrontEnd::ErrorFrameRecord.length);
  EXPECT_EQ(std::memcmp(error.data, CanFrontEnd::ErrorFrameRecord.data, sizeof error.data), 0);
}

TEST_F(VectorDriver, ErrorFramesAreSuppressedUnlessAskedFor) {
  auto peer = Peer(500000);
  ASSERT_EQ(VectorListChannels().size(), 2u);
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 0);
  canbus::faults::InjectErrorFrame(bus_, 500000);
  // Without the error-frame argument, neither the error frame nor the Warning change is counted or
  // logged; only the data frame is.
  canbus::faults::SetBusState(bus_, 500000, canbus::BusFrame::Warning);
  ASSERT_TRUE(peer->Send(BusData(0x123, 1)));
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(2), 0u);
  EXPECT_EQ(LoggedFrames().size(), 1u);
}

TEST_F(VectorDriver, OpenFailuresAndARefusedBitRateDoNotBlockTheNextOpen) {
  ASSERT_EQ(VectorListChannels().size(), 2u);
  struct Case {
    const char* control;
    CanResult result;
  } cases[] = {
      {"vector.fail.xlOpenPort=118", 20},              // no port: CAN_ERROR_WARNING
      {"vector.fail.xlCanSetChannelBitrate=112", 41},  // CAN_ACCESS_DENIED
      {"vector.fail.xlActivateChannel=129", 2},        // CAN_DEVICE_NOT_FOUND
      {"vector.fail.xlSetApplConfig=14", 40},          // CAN_DEVICE_NOT_LICENCED
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    // Each failure line follows the default channel list, and the assignment file is removed so
    // nothing kept by the previous case is reused.
    Channels("Virtual Channel 1:1:0:0:1;Virtual Channel 2:1:0:1:1", c.control);
    std::filesystem::remove(applFile_);
    EXPECT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), c.result);
    // Every mapped failure must also leave the adapter closed.
    EXPECT_FALSE(CanFrontEnd::AdapterOpen.load());
  }
  Channels("Virtual Channel 1:1:0:0:1;Virtual Channel 2:1:0:1:1");
  // Index 7 has no bit rate (BitRateOfIndex gives 0) and is refused with 255.
  EXPECT_EQ(CanFrontEnd::Start(0, 7, 0, 0, 0, 0, 0), 255);  // "GENERIC ERROR"
  EXPECT_EQ(CanFrontEnd::ResultText(255), "GENERIC ERROR");
  // The port left by the refused bit rate must not keep the channel from this open.
  ASSERT_EQ(CanFrontEnd::Start(0, 6, 0, 0, 0, 0, 0), 0);
  // Index 6 runs at 1000000, so the peer uses that rate.
  auto peer = Peer(1000000);
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x55, 1)), 0);
  EXPECT_TRUE(NextFrame(*peer));
}

TEST_F(VectorDriver, ADriverThatCannotOpenIsNotLoaded) {
  Channels("Virtual Channel 1:1:0:0:1", "vector.fail.xlOpenDriver=118");
  // When xlOpenDriver fails, listing returns nothing and selecting the adapter returns 50.
  EXPECT_TRUE(VectorListChannels().empty());
  EXPECT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Vector), 50);
}

TEST_F(VectorDriver, SendersOnSeveralThreadsKeepTheirOwnFrames) {
  auto peer = Peer(1000000);
  ASSERT_EQ(VectorListChannels().size(), 2u);
  ASSERT_EQ(CanFrontEnd::Start(0, 6, 0, 0, 0, 0, 0), 0);
  constexpr int kPerThread = 150;
  auto sender = [](std::uint32_t base) {
    for (int i = 0; i < kPerThread; ++i) {
      CanFrame frame;
      frame.identifier = base + static_cast<std::uint32_t>(i);
      frame.length = 8;
      // Every data byte is the identifier's low byte, so a frame carrying another sender's bytes
      // fails the check on arrival.
      for (auto& b : frame.data) b = static_cast<std::uint8_t>(frame.identifier);
      CanFrontEnd::Transmit(1, frame);
    }
  };
  // Identifiers 0x100 to 0x195 and 0x400 to 0x495 do not overlap, so 300 distinct identifiers must
  // arrive.
  std::thread a(sender, 0x100), b(sender, 0x400);
  a.join();
  b.join();
  std::set<std::uint32_t> seen;
  while (seen.size() < 2 * kPerThread) {
    auto frame = NextFrame(*peer);
    ASSERT_TRUE(frame) << seen.size() << " frames arrived";
    for (auto byte : frame->data) ASSERT_EQ(byte, static_cast<std::uint8_t>(frame->id)) << std::hex << frame->id;
    seen.insert(frame->id);
  }
  EXPECT_EQ(seen.size(), 2u * kPerThread);
}

// The read calls this thread has made so far, from its own I/O account; none
// where the system keeps no such account.
std::optional<long long> ThreadReads() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long long value = 0;
  // Reads key and value pairs until the syscr: entry, the count of read calls; if the file cannot
  // be opened the loop never runs and nullopt comes back.
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return std::nullopt;
}

// The port's notification is reset once a pass, before the queue is read to
// its end: reset after every frame, a call into the kernel per frame cut the
// rate at which a full queue drains several times.
TEST_F(VectorDriver, APassOverAFullQueueResetsTheNotificationOnce) {
  if (!ThreadReads()) GTEST_SKIP() << "no I/O account per thread";
  auto peer = Peer(1000000);
  auto listener = Peer(1000000);
  ASSERT_EQ(VectorListChannels().size(), 2u);
  ASSERT_EQ(CanFrontEnd::Start(0, 6, 0, 0, 0, 0, 0), 0);
  // The receive thread kept out: the passes are made here, one by one.
  ASSERT_TRUE(CanFrontEnd::HoldReceiveForTesting(true));
  constexpr std::size_t kBurst = 40;
  for (std::size_t i = 0; i < kBurst; ++i) ASSERT_TRUE(peer->Send(BusData(0x100 + static_cast<std::uint32_t>(i), 8)));
  // The listener hearing all 40 frames shows they are on the bus before any pass is made.
  for (std::size_t i = 0; i < kBurst; ++i) ASSERT_TRUE(NextFrame(*listener)) << i;

  CanDriver* driver = CanFrontEnd::LoadedDriver();
  ASSERT_NE(driver, nullptr);
  const long long first = *ThreadReads();
  // Two back-to-back readings of the account measure what one reading costs, and each pass
  // subtracts that.
  const long long ownReads = *ThreadReads() - first;  // what reading the account costs
  std::size_t mostInAPass = 0;
  EXPECT_TRUE(test::WaitFor([&] {
    const std::size_t before = Received().size();
    const long long start = *ThreadReads();
    // One pass on this thread: at most one read call beyond the account's own is allowed, however
    // many frames it takes.
    driver->Receive();
    const long long reads = *ThreadReads() - start - ownReads;
    const std::size_t frames = Received().size() - before;
    mostInAPass = std::max(mostInAPass, frames);
    EXPECT_LE(reads, 1) << "a pass of " << frames << " frames";
    return Received().size() >= kBurst;
  })) << Received().size() << " frames";
  // At least one pass must take two or more frames, or the one-read limit would prove nothing.
  EXPECT_GE(mostInAPass, 2u);  // a pass read more than one frame
  CanFrontEnd::HoldReceiveForTesting(false);
}

// The Intrepid stand-in as another node on the same bus.
TEST_F(VectorDriver, FramesCrossToAndFromAnotherVendorsLibrary) {
  std::unique_ptr<os::DynamicLibrary> icsLibrary;
  ics::Api icsApi;
  ASSERT_TRUE(stand_in::BindStandIn("icsneo40", icsLibrary, icsApi));
  NeoDeviceEx devices[4];
  int count = 4;
  ASSERT_TRUE(icsApi.icsneoFindDevices(devices, &count, 0xFBFF, 0, nullptr, 0));
  ASSERT_EQ(count, 1);
  IcsHandle handle = nullptr;
  std::uint8_t map[64] = {};
  ASSERT_TRUE(icsApi.icsneoOpenNeoDevice(&devices[0], &handle, map, 1, 0));  // 500 kbit/s on its first network

  ASSERT_EQ(VectorListChannels().size(), 2u);
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x321, 4)), 0);
  icsSpyMessage messages[8];
  int got = 0;
  // Polls until the icsneo40 side reads at least one message; the first must be the frame sent
  // through the Vector driver.
  ASSERT_TRUE(test::WaitFor([&] {
    int n = 8, errors = 0;
    return icsApi.icsneoGetMessages(handle, messages, &n, &errors) && (got = n) > 0;
  }));
  EXPECT_EQ(messages[0].arbIdOrHeader, 0x321);
  EXPECT_EQ(messages[0].numberBytesData, 4);

  icsSpyMessage out{};
  out.arbIdOrHeader = 0x456;
  out.numberBytesData = 2;
  out.data[0] = 0xBE;
  // A frame sent from the icsneo40 side on NETID_HSCAN reaches the front end's received list.
  ASSERT_TRUE(icsApi.icsneoTxMessages(handle, &out, NETID_HSCAN, 1));
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(Received()[0].identifier, 0x456u);
  EXPECT_EQ(Received()[0].data[0], 0xBE);
  int errors = 0;
  icsApi.icsneoClosePort(handle, &errors);
  icsApi.icsneoFreeObject(handle);
}

}  // namespace
