// The Vector stand-in library on its own: driver configuration, application
// configuration, ports and init access, notification, echo, acceptance ranges,
// live bit-rate changes, error frames and chip states.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/can/vector_loader.h"
#include "platform/canbus/bus.h"
#include "tests/vendors/vector_test_env.h"

namespace {

using namespace std::chrono_literals;

// The constructor writes the control file, loads vxlapi and opens the driver. The destructor
// closes every tracked port before the driver, while the library is still loaded.
class VectorStandIn : public ::testing::Test {
 protected:
  VectorStandIn() : env_("vxl") {
    // Even the first control text names this test's application configuration file, inside
    // env_.Dir().
    env_.Control(Lines(""));
    std::string error;
    EXPECT_EQ(library_.Load("vxlapi", &error), XL_SUCCESS) << error;
    if (library_.Loaded()) {
      EXPECT_EQ(xl().xlOpenDriver(), XL_SUCCESS);
    }
  }
  ~VectorStandIn() override {
    for (XLportHandle port : ports_) xl().xlClosePort(port);
    if (library_.Loaded()) xl().xlCloseDriver();
  }

  // Control lines with this test's application configuration file.
  std::string Lines(const std::string& more) {
    // Every control text built here carries the application configuration line, so the path stays
    // set whatever else a test writes.
    return "vector.appl_config_file=" + ApplFile().string() + "\n" + more;
  }
  std::filesystem::path ApplFile() const { return env_.Dir() / "appl.cfg"; }
  const xl::XlApi& xl() const { return library_.Api(); }

  // Opens a port on one channel asking for init access; returns the permission granted.
  XLaccess OpenPort(XLportHandle& port, XLaccess mask, unsigned depth = 256) {
    // permission goes in as the mask asked for and comes back as the access granted. The first
    // port on a channel gets its bit, and a second port gets 0.
    XLaccess permission = mask;
    port = -1;
    EXPECT_EQ(xl().xlOpenPort(&port, "Test", mask, &permission, depth, XL_INTERFACE_VERSION, XL_BUS_TYPE_CAN),
              XL_SUCCESS);
    if (port != -1) ports_.push_back(port);
    return permission;
  }

  // A port on `mask` at `bitRate`, active, with a notification handle.
  XLhandle ActivePort(XLportHandle& port, XLaccess mask, unsigned long bitRate = 500000) {
    OpenPort(port, mask);
    EXPECT_EQ(xl().xlCanSetChannelBitrate(port, mask, bitRate), XL_SUCCESS);
    EXPECT_EQ(xl().xlActivateChannel(port, mask, XL_BUS_TYPE_CAN, XL_ACTIVATE_RESET_CLOCK), XL_SUCCESS);
    // Preset to -1 so the check below can tell whether a handle was written.
    XLhandle event = -1;
    EXPECT_EQ(xl().xlSetNotification(port, &event, 1), XL_SUCCESS);
    EXPECT_GE(event, 0);
    return event;
  }

  XLstatus Send(XLportHandle port, XLaccess mask, std::uint32_t id, std::uint8_t dlc = 2, std::uint16_t flags = 0) {
    XLevent e;
    std::memset(&e, 0, sizeof e);
    e.tag = XL_TRANSMIT_MSG;
    e.tagData.msg.id = id;
    e.tagData.msg.dlc = dlc;
    e.tagData.msg.flags = flags;
    // The payload bytes run upward from 0xA0, and receivers check them through data[0].
    for (int i = 0; i < 8; ++i) e.tagData.msg.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    unsigned count = 1;
    return xl().xlCanTransmit(port, mask, &count, &e);
  }

  // The next event, waiting generously for it.
  XLevent Next(XLportHandle port) {
    XLevent e{};
    // WaitUntil repeats the receive until exactly one event comes back.
    bool got = test::WaitUntil([&] {
      unsigned count = 1;
      return xl().xlReceive(port, &count, &e) == XL_SUCCESS && count == 1;
    });
    EXPECT_TRUE(got) << "no event on port " << port;
    // On a timeout the zeroed event is returned, so the later checks fail instead of reading
    // garbage.
    return e;
  }

  bool Empty(XLportHandle port) {
    XLevent e{};
    unsigned count = 1;
    const XLstatus s = xl().xlReceive(port, &count, &e);
    EXPECT_TRUE(s == XL_SUCCESS || s == XL_ERR_QUEUE_IS_EMPTY);
    // Returns true only for queue-empty with no event. Any status other than success or
    // queue-empty also fails the check above.
    return s == XL_ERR_QUEUE_IS_EMPTY && count == 0;
  }

  test::StandInEnv env_;
  xl::XlLibrary library_;
  std::vector<XLportHandle> ports_;
};

TEST_F(VectorStandIn, DriverConfigurationComesFromTheControlFile) {
  // Each entry has the form name:hwType:hwIndex:hwChannel:transceiver, and entries are split by
  // semicolons, as the rows below read them back.
  env_.Control(Lines("vector.channels=Bare:1:0:0:0;Virtual Channel 1:1:0:1:0x104;VN Channel 2:57:1:1:1"));
  XLdriverConfig config;
  ASSERT_EQ(xl().xlGetDriverConfig(&config), XL_SUCCESS);
  ASSERT_EQ(config.channelCount, 3u);
  struct Row {
    const char* name;
    unsigned hwType, hwIndex, hwChannel, transceiver;
  } rows[] = {{"Bare", 1, 0, 0, 0}, {"Virtual Channel 1", 1, 0, 1, 0x104}, {"VN Channel 2", 57, 1, 1, 1}};
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& c = config.channel[i];
    EXPECT_STREQ(c.name, rows[i].name);
    EXPECT_EQ(c.hwType, rows[i].hwType);
    EXPECT_EQ(c.hwIndex, rows[i].hwIndex);
    EXPECT_EQ(c.hwChannel, rows[i].hwChannel);
    EXPECT_EQ(c.transceiverType, rows[i].transceiver);
    EXPECT_EQ(c.channelMask, XLaccess{1} << i);
    EXPECT_EQ(xl().xlGetChannelMask(static_cast<int>(rows[i].hwType), static_cast<int>(rows[i].hwIndex),
                                    static_cast<int>(rows[i].hwChannel)),
              XLaccess{1} << i);
  }
  // No channel has type 57, index 1 and channel 0, so the mask is 0.
  EXPECT_EQ(xl().xlGetChannelMask(57, 1, 0), 0u);
}

TEST_F(VectorStandIn, ApplicationConfigurationIsKeptInItsFile) {
  unsigned type = 9, index = 9, channel = 9;
  // Before any Set the lookup fails.
  EXPECT_NE(xl().xlGetApplConfig("KV Corvan", 0, &type, &index, &channel, XL_BUS_TYPE_CAN), XL_SUCCESS);
  ASSERT_EQ(xl().xlSetApplConfig("KV Corvan", 0, 1, 0, 1, XL_BUS_TYPE_CAN), XL_SUCCESS);
  ASSERT_EQ(xl().xlSetApplConfig("Other App", 0, 57, 2, 3, XL_BUS_TYPE_CAN), XL_SUCCESS);
  ASSERT_EQ(xl().xlSetApplConfig("KV Corvan", 0, 57, 1, 0, XL_BUS_TYPE_CAN), XL_SUCCESS);  // replaces the first

  // A later run (the library loaded afresh) finds both assignments.
  xl().xlCloseDriver();
  // Releasing and reloading drops the library's memory, so the values found below must come from
  // the file.
  library_.Release();
  ASSERT_EQ(library_.Load("vxlapi"), XL_SUCCESS);
  ASSERT_EQ(xl().xlOpenDriver(), XL_SUCCESS);
  ASSERT_EQ(xl().xlGetApplConfig("KV Corvan", 0, &type, &index, &channel, XL_BUS_TYPE_CAN), XL_SUCCESS);
  EXPECT_EQ(std::vector<unsigned>({type, index, channel}), std::vector<unsigned>({57, 1, 0}));
  ASSERT_EQ(xl().xlGetApplConfig("Other App", 0, &type, &index, &channel, XL_BUS_TYPE_CAN), XL_SUCCESS);
  EXPECT_EQ(std::vector<unsigned>({type, index, channel}), std::vector<unsigned>({57, 2, 3}));
  EXPECT_NE(xl().xlGetApplConfig("KV Corvan", 1, &type, &index, &channel, XL_BUS_TYPE_CAN), XL_SUCCESS);

  std::ifstream in(ApplFile());
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  // There is one line per assignment, and the replaced assignment leaves no line of its own.
  EXPECT_EQ(lines, 2);
}

TEST_F(VectorStandIn, FramesReachAnotherChannelWithNotificationAndKeepTheirKind) {
  XLportHandle a, b;
  ActivePort(a, 1);
  // a holds mask 1 and b holds mask 2. b's notification handle must stay quiet until something is
  // sent.
  const XLhandle eventB = ActivePort(b, 2);
  EXPECT_FALSE(test::Readable(eventB, 0ms));

  ASSERT_EQ(Send(a, 1, 0x123, 3), XL_SUCCESS);
  // XL_CAN_EXT_MSG_ID in the id marks an extended frame, and b receives the id with that bit still
  // set.
  ASSERT_EQ(Send(a, 1, 0x1234567 | XL_CAN_EXT_MSG_ID, 8), XL_SUCCESS);
  ASSERT_EQ(Send(a, 1, 0x7FF, 0, XL_CAN_MSG_FLAG_REMOTE_FRAME), XL_SUCCESS);
  EXPECT_TRUE(test::Readable(eventB, 20000ms));

  struct Expected {
    std::uint32_t id;
    std::uint16_t dlc, flags;
  } expected[] = {{0x123, 3, 0}, {0x1234567 | XL_CAN_EXT_MSG_ID, 8, 0}, {0x7FF, 0, XL_CAN_MSG_FLAG_REMOTE_FRAME}};
  std::uint64_t lastTime = 0;
  for (const auto& x : expected) {
    const XLevent e = Next(b);
    EXPECT_EQ(e.tag, XL_RECEIVE_MSG);
    EXPECT_EQ(e.tagData.msg.id, x.id);
    EXPECT_EQ(e.tagData.msg.dlc, x.dlc);
    EXPECT_EQ(e.tagData.msg.flags, x.flags);
    EXPECT_EQ(e.tagData.msg.data[0], 0xA0);
    EXPECT_GE(e.timeStamp, lastTime);
    lastTime = e.timeStamp;
  }
  EXPECT_TRUE(Empty(b));
  EXPECT_TRUE(Empty(a));  // no echo: the channel mode did not ask for it
}

TEST_F(VectorStandIn, OwnFramesComeBackOnlyWhenTheChannelModeAsksForThem) {
  XLportHandle a, b;
  ActivePort(a, 1);
  ActivePort(b, 2);
  ASSERT_EQ(Send(a, 1, 0x100), XL_SUCCESS);
  // The first frame goes out before the channel-mode call, so it is never echoed: the first event
  // on a is the echo of 0x101.
  Next(b);
  ASSERT_EQ(xl().xlCanSetChannelMode(a, 1, 1, 0), XL_SUCCESS);
  ASSERT_EQ(Send(a, 1, 0x101), XL_SUCCESS);
  Next(b);
  const XLevent echo = Next(a);
  EXPECT_EQ(echo.tagData.msg.id, 0x101u);
  EXPECT_TRUE(echo.tagData.msg.flags & XL_CAN_MSG_FLAG_TX_COMPLETED);
  EXPECT_TRUE(Empty(a));
}

TEST_F(VectorStandIn, AcceptanceRangesLimitStandardIdentifiers) {
  XLportHandle a, b;
  ActivePort(a, 1);
  ActivePort(b, 2);
  ASSERT_EQ(xl().xlCanResetAcceptance(b, 2, XL_CAN_STD), XL_SUCCESS);
  ASSERT_EQ(xl().xlCanAddAcceptanceRange(b, 2, 0x580, 0x582), XL_SUCCESS);
  ASSERT_EQ(xl().xlCanAddAcceptanceRange(b, 2, 0x556, 0x556), XL_SUCCESS);
  // Ranges bound standard ids inclusively. 0x57F and 0x583 are dropped; 0x581, 0x556 and the upper
  // bound 0x582 pass. The extended 0x555 passes because the ranges cover standard ids only.
  for (std::uint32_t id : {0x57Fu, 0x581u, 0x583u, 0x556u, 0x555u | XL_CAN_EXT_MSG_ID, 0x582u})
    ASSERT_EQ(Send(a, 1, id), XL_SUCCESS);
  for (std::uint32_t id : {0x581u, 0x556u, 0x555u | XL_CAN_EXT_MSG_ID, 0x582u}) EXPECT_EQ(Next(b).tagData.msg.id, id);
  EXPECT_TRUE(Empty(b));

  // Reset opens the filter again.
  ASSERT_EQ(xl().xlCanResetAcceptance(b, 2, XL_CAN_STD), XL_SUCCESS);
  ASSERT_EQ(Send(a, 1, 0x57F), XL_SUCCESS);
  EXPECT_EQ(Next(b).tagData.msg.id, 0x57Fu);
}

TEST_F(VectorStandIn, BitRateChangesOnALiveChannel) {
  XLportHandle a, b;
  ActivePort(a, 1, 500000);
  ActivePort(b, 2, 500000);
  ASSERT_EQ(xl().xlCanSetChannelBitrate(b, 2, 250000), XL_SUCCESS);
  ASSERT_EQ(Send(a, 1, 0x200), XL_SUCCESS);  // at 500 kbit/s: b does not hear it
  ASSERT_EQ(xl().xlCanSetChannelBitrate(a, 1, 250000), XL_SUCCESS);
  ASSERT_EQ(Send(a, 1, 0x201), XL_SUCCESS);
  EXPECT_EQ(Next(b).tagData.msg.id, 0x201u);
  // Empty shows that 0x200, sent at the old rate, never reached b.
  EXPECT_TRUE(Empty(b));
}

TEST_F(VectorStandIn, OnlyOnePortHoldsInitAccessToAChannel) {
  XLportHandle first, second, third;
  EXPECT_EQ(OpenPort(first, 1), 1u);
  // The second port on the same channel gets no init access, so it may not change the bit rate.
  EXPECT_EQ(OpenPort(second, 1), 0u);
  EXPECT_EQ(xl().xlCanSetChannelBitrate(second, 1, 125000), XL_ERR_INVALID_ACCESS);
  EXPECT_EQ(xl().xlCanSetChannelBitrate(first, 1, 125000), XL_SUCCESS);
  ASSERT_EQ(xl().xlClosePort(first), XL_SUCCESS);
  // This port is already closed, so it is dropped from ports_ to keep the destructor from closing
  // it twice.
  std::erase(ports_, first);
  // With the first port gone, init access goes to the next port that opens.
  EXPECT_EQ(OpenPort(third, 1), 1u);
}

TEST_F(VectorStandIn, ErrorFramesAndChipStatesFollowTheReceiveMode) {
  XLportHandle a, b;
  ActivePort(a, 1);
  ActivePort(b, 2);
  ASSERT_EQ(xl().xlCanSetReceiveMode(a, 1, 1), XL_SUCCESS);  // both suppressed
  ASSERT_EQ(xl().xlCanSetReceiveMode(b, 0, 0), XL_SUCCESS);  // both reported
  // b gets the error frame first, as a receive event flagged as an error frame, then the passive
  // state as a chip-state event.
  canbus::faults::InjectErrorFrame(env_.Bus(), 500000);
  canbus::faults::SetBusState(env_.Bus(), 500000, canbus::BusFrame::Passive);
  const XLevent error = Next(b);
  EXPECT_EQ(error.tag, XL_RECEIVE_MSG);
  EXPECT_EQ(error.tagData.msg.flags, XL_CAN_MSG_FLAG_ERROR_FRAME);
  const XLevent state = Next(b);
  EXPECT_EQ(state.tag, XL_CHIP_STATE);
  EXPECT_EQ(state.tagData.chipState.busStatus, XL_CHIPSTAT_ERROR_PASSIVE);
  // A frame after the events shows that nothing else was queued in between.
  canbus::faults::SetBusState(env_.Bus(), 500000, canbus::BusFrame::Active);
  // Going back to active queues one more event on b, which is taken without checking.
  Next(b);
  ASSERT_EQ(Send(a, 1, 0x300), XL_SUCCESS);
  EXPECT_EQ(Next(b).tagData.msg.id, 0x300u);
  EXPECT_TRUE(Empty(b));
  EXPECT_TRUE(Empty(a));
}

TEST_F(VectorStandIn, QueueOverflowIsReportedOnTheNextMessage) {
  // All three channels have transceivers. c, on the third channel, hears every frame and shows
  // when all twenty have crossed the bus.
  env_.Control(Lines("vector.channels=Virtual Channel 1:1:0:0:1;Virtual Channel 2:1:0:1:1;Virtual Channel 3:1:0:2:1"));
  XLportHandle a, b, c;
  ActivePort(a, 1);
  ActivePort(c, 4);
  // b keeps room for four events, is activated without a notification handle, and is not read
  // while the frames go by.
  OpenPort(b, 2, 4);  // room for four events
  ASSERT_EQ(xl().xlActivateChannel(b, 2, XL_BUS_TYPE_CAN, 0), XL_SUCCESS);
  constexpr std::uint32_t kSent = 20;
  for (std::uint32_t id = 1; id <= kSent; ++id) ASSERT_EQ(Send(a, 1, id), XL_SUCCESS);
  for (std::uint32_t id = 1; id <= kSent; ++id) ASSERT_EQ(Next(c).tagData.msg.id, id);

  // Nobody read b meanwhile: most frames were lost, and the first event
  // queued after a loss says so. A marker frame ends the reading; it is sent
  // again while b's reader may still be filling the queue.
  std::vector<std::uint32_t> ids;
  bool overrun = false, marker = false;
  // take reads one event from b, notes any overrun flag, and sets the 0x7FF marker apart from the
  // data ids. It returns false once the receive fails.
  auto take = [&] {
    XLevent e;
    unsigned count = 1;
    if (xl().xlReceive(b, &count, &e) != XL_SUCCESS) return false;
    overrun = overrun || (e.tagData.msg.flags & XL_CAN_MSG_FLAG_OVERRUN);
    if (e.tagData.msg.id == 0x7FF)
      marker = true;
    else
      ids.push_back(e.tagData.msg.id);
    return true;
  };
  // Each attempt drains b, sends the marker again and waits up to a second for it. If the marker
  // never arrives within 20 attempts, the checks below fail.
  for (int attempt = 0; attempt < 20 && !marker; ++attempt) {
    while (take()) {
    }
    ASSERT_EQ(Send(a, 1, 0x7FF), XL_SUCCESS);
    test::WaitUntil([&] { return take() && marker; }, 1000ms);
  }
  EXPECT_TRUE(marker);
  EXPECT_TRUE(overrun);
  // There are fewer ids than frames sent, and they are in rising order: frames were lost but never
  // reordered.
  EXPECT_LT(ids.size(), kSent);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST_F(VectorStandIn, InjectedFailuresAndRefusedCalls) {
  // The open fails with the injected 118 and writes -1 over the port handle, though it went in as
  // 7.
  env_.Control(Lines("vector.fail.xlOpenPort=118\nvector.fail.xlCanTransmit=11@2"));
  XLportHandle port = 7;
  XLaccess permission = 1;
  EXPECT_EQ(xl().xlOpenPort(&port, "Test", 1, &permission, 256, XL_INTERFACE_VERSION, XL_BUS_TYPE_CAN), 118);
  EXPECT_EQ(port, -1);

  // The control text is written again without the open failure, so ActivePort can open a port
  // while the transmit failure stays set.
  env_.Control(Lines("vector.fail.xlCanTransmit=11@2"));
  XLportHandle a;
  ActivePort(a, 1);
  EXPECT_EQ(Send(a, 1, 0x10), XL_SUCCESS);
  // 11@2 makes only the second transmit fail, read back as XL_ERR_QUEUE_IS_FULL. The third
  // transmit succeeds.
  EXPECT_EQ(Send(a, 1, 0x11), XL_ERR_QUEUE_IS_FULL);
  EXPECT_EQ(Send(a, 1, 0x12), XL_SUCCESS);

  // A channel without a transceiver cannot go on the bus; an inactive port cannot send.
  env_.Control(Lines("vector.channels=Bare:1:0:0:0;Virtual Channel 1:1:0:1:1"));
  XLportHandle bare;
  // Mask 1 is now the channel named Bare, whose transceiver field is 0.
  OpenPort(bare, 1);
  EXPECT_EQ(xl().xlActivateChannel(bare, 1, XL_BUS_TYPE_CAN, 0), XL_ERR_HW_NOT_PRESENT);
  EXPECT_EQ(Send(bare, 1, 0x10), XL_ERR_PORT_IS_OFFLINE);
}

}  // namespace
