// The IXXAT VCI V2 and V4 stand-ins on their own, over a private virtual bus:
// what the drivers and the flash library rely on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/canbus/bus.h"
#include "platform/os/dynamic_library.h"
#include "tests/support/private_bus.h"
#include "vendors/ixxat_v2/vci2_binding.h"
#include "vendors/ixxat_v4/vci4_binding.h"

namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A private bus and control file per test.
class IxxatEnv : public ::testing::Test {
 protected:
  // The newline is appended so every call ends on a complete line. Several settings can be passed
  // at once by separating them with "\n" inside `lines`.
  void Control(const std::string& lines) { bus_.Control(lines + "\n"); }

  std::string Bus() const { return bus_.Name(); }

  // Opens a plain bus endpoint on this test's private bus at the given bit rate. A failed open
  // records a failed expectation rather than aborting, and the empty pointer is returned to the
  // caller.
  std::unique_ptr<canbus::Endpoint> Peer(std::uint32_t bitRate = 500000) {
    canbus::EndpointOptions options;
    options.bus = Bus();
    options.bitRate = bitRate;
    auto endpoint = canbus::Endpoint::Open(options);
    EXPECT_TRUE(endpoint);
    return endpoint;
  }

  // The payload is always 0x10 + index for all eight bytes, whatever `length` says. For example,
  // data[2] is 0x12 and data[3] is 0x13, which the receive checks below rely on.
  static canbus::BusFrame Data(std::uint32_t id, std::uint8_t length = 8, std::uint8_t flags = 0) {
    canbus::BusFrame f;
    f.id = id;
    f.length = length;
    f.flags = flags;
    for (int i = 0; i < 8; ++i) f.data[i] = static_cast<std::uint8_t>(0x10 + i);
    return f;
  }

  // The next data frame a peer hears, or a failed expectation.
  static std::optional<canbus::BusFrame> Heard(canbus::Endpoint& peer, std::chrono::milliseconds limit = 20s) {
    canbus::BusFrame f;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Frames of other kinds, such as injected error or bus-state frames, are skipped. Only data
      // frames satisfy the wait, which is polled in 50 ms slices until the deadline.
      if (peer.Receive(f, 50ms) == canbus::ReceiveResult::Frame && f.kind == canbus::BusFrame::Data) return f;
    }
    return std::nullopt;
  }

  // Each test fixture owns its own bus, so frames and control settings never leak between tests.
  test::PrivateBus bus_{"ixxat"};
};

// ---------------------------------------------------------------- VCI V2

// The identifier a peer sends after the frames of a check: once it is read,
// nothing sent or echoed before it can still be on its way.
constexpr std::uint32_t kMarker = 0x7EE;

// A receive object copied out of the packed array the library fills, so that
// its fields can be compared where they are (no misaligned references).
struct Object {
  std::uint32_t time_stamp = 0;
  std::uint32_t id = 0;
  // Holds the frame length for data frames. A zero-length remote frame reads as just VCI_OBJ_RTR,
  // as the first V2 test checks.
  std::uint8_t len_rtr = 0;
  std::uint8_t data[8] = {};
  // Zero for ordinary frames. The tests also see VCI_OBJ_OVERRUN, VCI_OBJ_ERRFRAME and
  // VCI_OBJ_BUSSTATE here for the special objects the queue can carry.
  std::uint8_t sts = 0;
};

// Copies each field out of the packed library struct by value, with the data array copied by
// memcpy. Comparisons then work on an aligned local copy.
Object Unpacked(const VCI_CAN_OBJ& packed) {
  Object o;
  o.time_stamp = packed.time_stamp;
  o.id = packed.id;
  o.len_rtr = packed.len_rtr;
  std::memcpy(o.data, packed.data, sizeof o.data);
  o.sts = packed.sts;
  return o;
}

// `lib` is declared before `api`, so the library is loaded before the constructor body binds its
// entry points. A non-null result from BindApi counts as a failure and is streamed into the
// message. If the load fails, binding is skipped.
struct Vci2 {
  std::unique_ptr<os::DynamicLibrary> lib = os::DynamicLibrary::Load("vci11un6");
  vci2::Api api;

  Vci2() {
    EXPECT_TRUE(lib);
    if (!lib) return;
    const char* missing = vci2::BindApi(*lib, api);
    EXPECT_EQ(missing, nullptr) << missing;
  }

  // A board opened the way the program's driver opens it (500 kbit/s).
  struct Board {
    // -1 until VCI2_PrepareBoard succeeds. `tx` and `rx` are the queue handles that
    // VCI_ConfigQueue writes back.
    int handle = -1;
    std::uint16_t tx = 0, rx = 0;
  };
  // Runs the full board setup in a fixed order: prepare board type 0x11 number 0 with the optional
  // callback, then initialise the controller in `mode`. After that it opens the acceptance mask
  // fully (code 0, mask 0), configures a 100-object transmit queue and an `rxSize` receive queue,
  // assigns every identifier to that receive queue, and finally starts the controller.
  Board Open(std::uint8_t mode, std::uint16_t rxSize = 50, VCI_t_UsrRxIntHdlr callback = nullptr,
             std::uint16_t limit = 1) {
    Board b;
    b.handle = api.VCI2_PrepareBoard(0x11, 0, nullptr, 0, nullptr, callback, nullptr);
    EXPECT_GE(b.handle, 0);
    // The API takes 16-bit board handles, so the int handle is narrowed once here.
    const auto h = static_cast<std::uint16_t>(b.handle);
    EXPECT_EQ(api.VCI_InitCan(h, 0, 0x00, 0x1C, mode), VCI_OK);
    EXPECT_EQ(api.VCI_SetAccMask(h, 0, 0, 0), VCI_OK);
    EXPECT_EQ(api.VCI_ConfigQueue(h, 0, VCI_TX_QUE, 100, 0, 0, 0, &b.tx), VCI_OK);
    // `limit` is passed through as the queue's fifth argument. The callback tests pass 1, the same
    // value as the default.
    EXPECT_EQ(api.VCI_ConfigQueue(h, 0, VCI_RX_QUE, rxSize, limit, 0, 0, &b.rx), VCI_OK);
    EXPECT_EQ(api.VCI_AssignRxQueObj(h, b.rx, VCI_ACCEPT, 0, 0), VCI_OK);
    EXPECT_EQ(api.VCI_StartCan(h, 0), VCI_OK);
    return b;
  }

  // What one read of a queue gives (at most `most` objects).
  std::vector<Object> Read(std::uint16_t board, std::uint16_t queue, std::uint16_t most = 20) {
    // The local array holds 20 objects, so `most` is clamped to 20. A negative result counts as a
    // failure and leaves the vector empty, because the loop never runs.
    VCI_CAN_OBJ objects[20];
    const int r = api.VCI_ReadQueObj(board, queue, std::min<std::uint16_t>(most, 20), objects);
    EXPECT_GE(r, 0);
    std::vector<Object> got;
    for (int i = 0; i < r; ++i) got.push_back(Unpacked(objects[i]));
    return got;
  }

  // Reads until `n` objects came or the deadline passed.
  std::vector<Object> ReadObjects(const Board& b, std::size_t n) {
    // Results are gathered across repeated reads because one read may bring only part of what
    // arrived. A read can overshoot, so more than `n` objects may come back. On timeout, whatever
    // was gathered is returned and the caller's size assertion reports the shortfall.
    std::vector<Object> got;
    WaitUntil([&] {
      for (const Object& o : Read(static_cast<std::uint16_t>(b.handle), b.rx)) got.push_back(o);
      return got.size() >= n;
    });
    return got;
  }

  // What the board's queue holds before a peer's marker frame (which must come).
  std::vector<Object> ReadUntilMarker(const Board& b) {
    std::vector<Object> got;
    bool marker = false;
    EXPECT_TRUE(WaitUntil([&] {
      for (const Object& o : Read(static_cast<std::uint16_t>(b.handle), b.rx)) {
        // Only an ordinary frame (sts 0) with the marker's identifier ends the wait, so a special
        // object can never pass for it. Once the marker is seen, anything after it in the same
        // read is discarded rather than counted.
        if (marker || (o.sts == 0 && o.id == kMarker)) marker = true;
        else got.push_back(o);
      }
      return marker;
    })) << "the marker frame never came";
    return got;
  }
};

using IxxatV2StandIn = IxxatEnv;

// Each case prepares a fresh board and cancels it at the end, because board 0 can have only one
// holder at a time. The peer's two frames go out before the board transmits, so with echo the
// expected order is the peer's data frame, its remote frame, then the echo.
TEST_F(IxxatV2StandIn, ReceivesPeerFramesAndEchoesOwnOnlyInEchoMode) {
  Vci2 v;
  auto peer = Peer();
  // The last case opens the board without echo and initialises it again
  // with echo: its own frames must come back from then on.
  struct Case {
    std::uint8_t openMode, mode;
    bool echo;
  } cases[] = {{VCI_MODE_ECHO, VCI_MODE_ECHO, true}, {0, 0, false}, {0, VCI_MODE_ECHO, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.openMode) + " then " + std::to_string(c.mode));
    const auto b = v.Open(c.openMode);
    const auto h = static_cast<std::uint16_t>(b.handle);
    // Re-initialising the live board repeats only the init, mask and start steps. The queues from
    // Open are kept and are read from below.
    if (c.mode != c.openMode) {
      ASSERT_EQ(v.api.VCI_InitCan(h, 0, 0x00, 0x1C, c.mode), VCI_OK);
      ASSERT_EQ(v.api.VCI_SetAccMask(h, 0, 0, 0), VCI_OK);
      ASSERT_EQ(v.api.VCI_StartCan(h, 0), VCI_OK);
    }
    ASSERT_TRUE(peer->Send(Data(0x123, 3)));
    ASSERT_TRUE(peer->Send(Data(0x124, 0, canbus::BusFrame::Remote)));
    const std::uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(v.api.VCI_TransmitObj(h, b.tx, 0x581, 8, payload), VCI_OK);
    // The board's own frame must reach the peer as a standard-format data frame before the queue
    // is examined.
    const auto heard = Heard(*peer);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->id, 0x581u);
    EXPECT_EQ(heard->flags & canbus::BusFrame::Extended, 0);

    // Three objects are expected with echo (two peer frames plus the echo), and two without.
    const auto got = v.ReadObjects(b, c.echo ? 3 : 2);
    ASSERT_EQ(got.size(), c.echo ? 3u : 2u);
    EXPECT_EQ(got[0].id, 0x123u);
    EXPECT_EQ(got[0].len_rtr, 3);
    EXPECT_EQ(got[0].data[2], 0x12);
    EXPECT_EQ(got[0].sts, 0);
    EXPECT_EQ(got[1].id, 0x124u);
    EXPECT_EQ(got[1].len_rtr, VCI_OBJ_RTR);
    if (c.echo) {
      EXPECT_EQ(got[2].id, 0x581u);
      EXPECT_EQ(std::memcmp(got[2].data, payload, 8), 0);
    }
    // Nothing more: the echo comes once, and never without echo mode.
    ASSERT_TRUE(peer->Send(Data(kMarker)));
    // Anything between the checked objects and the marker would be a duplicate echo or an echo
    // that should not exist, so the list must be empty.
    EXPECT_TRUE(v.ReadUntilMarker(b).empty());
    // Releases board 0 so the next case can prepare it again.
    EXPECT_EQ(v.api.VCI_CancelBoard(h), VCI_OK);
  }
}

TEST_F(IxxatV2StandIn, IdentifierFormatFollowsTheMode) {
  Vci2 v;
  auto peer = Peer();
  const std::uint8_t d[1] = {7};
  auto standard = v.Open(VCI_MODE_ECHO);
  // With no extended mode, identifier 0x800 does not fit in 11 bits and is rejected as a parameter
  // error. So is length 9, which exceeds 8 bytes.
  EXPECT_EQ(v.api.VCI_TransmitObj(static_cast<std::uint16_t>(standard.handle), standard.tx, 0x800, 1, d), VCI_PARA_ERR);
  EXPECT_EQ(v.api.VCI_TransmitObj(static_cast<std::uint16_t>(standard.handle), standard.tx, 0x7FF, 9, d), VCI_PARA_ERR);
  // Queue 99 was never configured, so the board reports a queue error rather than a parameter
  // error.
  EXPECT_EQ(v.api.VCI_TransmitObj(static_cast<std::uint16_t>(standard.handle), 99, 0x7FF, 1, d), VCI_QUE_ERR);
  v.api.VCI_CancelBoard(static_cast<std::uint16_t>(standard.handle));
  // Extended mode accepts a 29-bit identifier, and the peer sees it with the Extended flag set.
  auto extended = v.Open(VCI_MODE_EXTENDED);
  ASSERT_EQ(v.api.VCI_TransmitObj(static_cast<std::uint16_t>(extended.handle), extended.tx, 0x18FF1234, 1, d), VCI_OK);
  const auto heard = Heard(*peer);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->id, 0x18FF1234u);
  EXPECT_NE(heard->flags & canbus::BusFrame::Extended, 0);
  v.api.VCI_CancelBoard(static_cast<std::uint16_t>(extended.handle));
}

TEST_F(IxxatV2StandIn, AcceptanceMaskAndQueueAssignmentFilter) {
  Vci2 v;
  auto peer = Peer();
  auto b = v.Open(0);
  const auto h = static_cast<std::uint16_t>(b.handle);
  // The mask passes identifiers whose masked bits equal the code. For example, 0x5A0 & 0x780 is
  // 0x580 and passes. 0x601 & 0x780 is 0x600, and 0x181 & 0x780 is 0x180, so both are dropped
  // before any queue sees them.
  ASSERT_EQ(v.api.VCI_SetAccMask(h, 0, 0x580, 0x780), VCI_OK);  // 0x580-0x5FF pass the controller
  std::uint16_t only581 = 0;
  ASSERT_EQ(v.api.VCI_ConfigQueue(h, 0, VCI_RX_QUE, 10, 0, 0, 0, &only581), VCI_OK);
  // The new queue accepts only identifiers equal to 0x581 in all eleven bits.
  ASSERT_EQ(v.api.VCI_AssignRxQueObj(h, only581, VCI_ACCEPT, 0x581, 0x7FF), VCI_OK);
  for (std::uint32_t id : {0x181u, 0x581u, 0x5A0u, 0x601u}) ASSERT_TRUE(peer->Send(Data(id)));
  // The queue from Open still accepts everything the controller passes. It gets both 0x581 and
  // 0x5A0, so a frame assigned to two queues lands in both.
  const auto all = v.ReadObjects(b, 2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, 0x581u);
  EXPECT_EQ(all[1].id, 0x5A0u);
  const auto o = v.Read(h, only581, 4);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].id, 0x581u);
  v.api.VCI_CancelBoard(h);
}

// Everything read from a queue: the frames' identifiers and the frames that
// overrun objects say were lost.
struct Drained {
  // `frames` holds the identifiers of ordinary objects in read order. `lost` is the sum of the
  // counts the overrun objects carried.
  std::vector<std::uint32_t> frames;
  std::uint32_t lost = 0;
};

// Drains until every one of `total` sent frames has been either read or counted as lost. An
// overrun object carries its lost-frame count in its first four data bytes, copied into an aligned
// integer in host byte order. The result on timeout is whatever was gathered so far.
Drained DrainQueue(Vci2& v, const Vci2::Board& b, std::size_t total) {
  Drained d;
  WaitUntil([&] {
    for (const Object& o : v.Read(static_cast<std::uint16_t>(b.handle), b.rx)) {
      if (o.sts == VCI_OBJ_OVERRUN) {
        std::uint32_t count = 0;
        std::memcpy(&count, o.data, 4);
        d.lost += count;
      } else {
        d.frames.push_back(o.id);
      }
    }
    return d.frames.size() + d.lost >= total;
  });
  return d;
}

TEST_F(IxxatV2StandIn, FullQueueLeavesFramesInTheAdapterFifo) {
  Vci2 v;
  auto peer = Peer();
  auto witness = Peer();
  // A receive queue of only five objects, so 55 of the 60 frames must wait somewhere outside it.
  auto b = v.Open(0, 5);
  for (std::uint32_t i = 0; i < 60; ++i) ASSERT_TRUE(peer->Send(Data(0x100 + i)));
  // The witness hears all 60 frames before the first read. This proves the small queue filled long
  // before draining began.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(Heard(*witness));  // all on the wire, none read yet
  const Drained d = DrainQueue(v, b, 60);
  // With the default adapter FIFO, nothing is lost and all 60 arrive in sending order.
  EXPECT_EQ(d.lost, 0u);
  ASSERT_EQ(d.frames.size(), 60u);
  for (std::uint32_t i = 0; i < 60; ++i) EXPECT_EQ(d.frames[i], 0x100 + i);
  v.api.VCI_CancelBoard(static_cast<std::uint16_t>(b.handle));
}

TEST_F(IxxatV2StandIn, FramesTheAdapterFifoCannotHoldAreReportedLost) {
  // Shrinks the V2 adapter FIFO to 4 for this test only. With a 5-object queue, 40 frames cannot
  // all be held.
  Control("ixxat_v2.fifo=4");
  Vci2 v;
  auto peer = Peer();
  auto witness = Peer();
  auto b = v.Open(0, 5);
  const auto h = static_cast<std::uint16_t>(b.handle);
  for (std::uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(peer->Send(Data(0x100 + i)));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(Heard(*witness));
  VCI_CAN_STS sts{};
  // Draining starts only after the controller status shows the overrun bit. This makes sure the
  // losses have already happened.
  ASSERT_TRUE(WaitUntil([&] {
    v.api.VCI_ReadCanStatus(h, 0, &sts);
    return (sts.sts & VCI_STS_OVERRUN) != 0;
  }));
  const Drained d = DrainQueue(v, b, 40);
  // Every frame is either read or counted lost, and what is read keeps its order.
  EXPECT_EQ(d.frames.size() + d.lost, 40u);
  EXPECT_GT(d.lost, 0u);
  // Frames that survive keep their order. The first frame sent, 0x100, reached the queue while
  // there was still room, so it is always among them.
  EXPECT_TRUE(std::is_sorted(d.frames.begin(), d.frames.end()));
  ASSERT_FALSE(d.frames.empty());
  EXPECT_EQ(d.frames[0], 0x100u);
  v.api.VCI_CancelBoard(h);
}

TEST_F(IxxatV2StandIn, ErrorFramesAndBusStateOnlyInErrorMode) {
  Vci2 v;
  auto peer = Peer();
  for (bool errorMode : {true, false}) {
    SCOPED_TRACE(errorMode);
    // Both passes use a fresh board, one with VCI_MODE_ERRFRAMES and one without.
    auto b = v.Open(errorMode ? VCI_MODE_ERRFRAMES : 0);
    const auto h = static_cast<std::uint16_t>(b.handle);
    canbus::faults::InjectErrorFrame(Bus(), 500000);
    canbus::faults::SetBusState(Bus(), 500000, canbus::BusFrame::Warning);
    VCI_CAN_STS sts{};
    // The warning bit shows in the controller status in both modes. Only the queue contents depend
    // on error mode.
    ASSERT_TRUE(WaitUntil([&] {
      v.api.VCI_ReadCanStatus(h, 0, &sts);
      return (sts.sts & VCI_STS_WARNING) != 0;
    }));
    ASSERT_TRUE(peer->Send(Data(kMarker)));
    const auto o = v.ReadUntilMarker(b);
    if (errorMode) {
      // In error mode the queue holds exactly the error frame, then one bus-state object whose
      // first data byte is the warning status bit.
      ASSERT_EQ(o.size(), 2u);
      EXPECT_EQ(o[0].sts, VCI_OBJ_ERRFRAME);
      EXPECT_EQ(o[1].sts, VCI_OBJ_BUSSTATE);
      EXPECT_EQ(o[1].data[0], VCI_STS_WARNING);
    } else {
      EXPECT_TRUE(o.empty());
    }
    // The state change is reported once, not on every read.
    EXPECT_TRUE(v.Read(h, b.rx).empty());
    // The bus is restored to active, and the warning bit must clear, before the board is
    // cancelled. The next pass then starts on an active bus.
    canbus::faults::SetBusState(Bus(), 500000, canbus::BusFrame::Active);
    ASSERT_TRUE(WaitUntil([&] {
      v.api.VCI_ReadCanStatus(h, 0, &sts);
      return (sts.sts & VCI_STS_WARNING) == 0;
    }));
    v.api.VCI_CancelBoard(h);
  }
}

TEST_F(IxxatV2StandIn, BitRateChangesOnALiveBoard) {
  Vci2 v;
  auto at500 = Peer(500000);
  auto at250 = Peer(250000);
  auto b = v.Open(0);
  const auto h = static_cast<std::uint16_t>(b.handle);
  // Re-initialises the running board with a different first timing byte. From then on, the test
  // expects only the 250 kbit/s peer's frame to be received.
  ASSERT_EQ(v.api.VCI_InitCan(h, 0, 0x01, 0x1C, 0), VCI_OK);  // 250 kbit/s
  ASSERT_EQ(v.api.VCI_StartCan(h, 0), VCI_OK);
  ASSERT_TRUE(at500->Send(Data(0x500)));
  ASSERT_TRUE(at250->Send(Data(0x250)));
  const auto got = v.ReadObjects(b, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 0x250u);
  // The timing pair 0x00/0x00 is refused with a parameter error.
  EXPECT_EQ(v.api.VCI_InitCan(h, 0, 0x00, 0x00, 0), VCI_PARA_ERR);
  v.api.VCI_CancelBoard(h);
}

TEST_F(IxxatV2StandIn, StoppedControllerDoesNotSend) {
  Vci2 v;
  auto peer = Peer();
  auto b = v.Open(0);
  const auto h = static_cast<std::uint16_t>(b.handle);
  // Stops the controller. While it is stopped, transmits fail with VCI_TX_ERR and the status shows
  // VCI_STS_INIT.
  ASSERT_EQ(v.api.VCI_ResetCan(h, 0), VCI_OK);
  const std::uint8_t d[1] = {1};
  EXPECT_EQ(v.api.VCI_TransmitObj(h, b.tx, 0x100, 1, d), VCI_TX_ERR);
  VCI_CAN_STS sts{};
  ASSERT_EQ(v.api.VCI_ReadCanStatus(h, 0, &sts), VCI_OK);
  EXPECT_NE(sts.sts & VCI_STS_INIT, 0);
  // Restarting needs no new queues, because the queues from Open still receive.
  ASSERT_EQ(v.api.VCI_StartCan(h, 0), VCI_OK);
  ASSERT_TRUE(peer->Send(Data(0x222)));
  const auto got = v.ReadObjects(b, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 0x222u);
  v.api.VCI_CancelBoard(h);
}

TEST_F(IxxatV2StandIn, BoardHasOneHolder) {
  Vci2 v;
  // Board type 0x11 number 0 may be prepared only once at a time. A second prepare of the same
  // board gets VCI_RES_ERR, while board number 1 has its own holder.
  const int first = v.api.VCI2_PrepareBoard(0x11, 0, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_GE(first, 0);
  EXPECT_EQ(v.api.VCI2_PrepareBoard(0x11, 0, nullptr, 0, nullptr, nullptr, nullptr), VCI_RES_ERR);
  const int other = v.api.VCI2_PrepareBoard(0x11, 1, nullptr, 0, nullptr, nullptr, nullptr);  // another board
  EXPECT_GE(other, 0);
  v.api.VCI_CancelBoard(static_cast<std::uint16_t>(other));
  EXPECT_EQ(v.api.VCI_CancelBoard(static_cast<std::uint16_t>(first)), VCI_OK);
  // After a successful cancel the handle is no longer valid, so cancelling it again is a parameter
  // error. Preparing the board afresh then succeeds.
  EXPECT_EQ(v.api.VCI_CancelBoard(static_cast<std::uint16_t>(first)), VCI_PARA_ERR);
  const int again = v.api.VCI2_PrepareBoard(0x11, 0, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_GE(again, 0);
  v.api.VCI_CancelBoard(static_cast<std::uint16_t>(again));
  // The older call takes any board of a type.
  const int loose = v.api.VCI_PrepareBoard(0, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_GE(loose, 0);
  v.api.VCI_CancelBoard(static_cast<std::uint16_t>(loose));
}

TEST_F(IxxatV2StandIn, InjectedFailuresComeBackAsResults) {
  Vci2 v;
  // The fail settings are read from the control file. "@2" makes only the second VCI2_PrepareBoard
  // call return -4, so the first and third succeed. The InitCan setting has no count, and its call
  // returns -3.
  Control("ixxat_v2.fail.VCI2_PrepareBoard=-4@2\nixxat_v2.fail.VCI_InitCan=-3");
  const int board = v.api.VCI2_PrepareBoard(0x11, 0, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_GE(board, 0);
  EXPECT_EQ(v.api.VCI_InitCan(static_cast<std::uint16_t>(board), 0, 0, 0x1C, 0), -3);
  v.api.VCI_CancelBoard(static_cast<std::uint16_t>(board));
  EXPECT_EQ(v.api.VCI2_PrepareBoard(0x11, 0, nullptr, 0, nullptr, nullptr, nullptr), -4);
  const int third = v.api.VCI2_PrepareBoard(0x11, 0, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_GE(third, 0);
  v.api.VCI_CancelBoard(static_cast<std::uint16_t>(third));
}

TEST_F(IxxatV2StandIn, ReceiveBufferKeepsTheLastFrameOfItsIdentifier) {
  Vci2 v;
  auto peer = Peer();
  auto b = v.Open(0);
  const auto h = static_cast<std::uint16_t>(b.handle);
  std::uint16_t buffer = 0;
  // A receive buffer for identifier 0x556 alone. It sits beside the queue from Open, which still
  // receives every frame.
  ASSERT_EQ(v.api.VCI_ConfigBuffer(h, 0, VCI_RX_BUF, 0x556, &buffer), VCI_OK);
  std::uint8_t data[8] = {};
  std::uint8_t length = 0;
  // Nothing has arrived for 0x556 yet, so the read gives 0.
  EXPECT_EQ(v.api.VCI_ReadBufData(h, buffer, data, &length), 0);
  auto f = Data(0x556, 2);
  ASSERT_TRUE(peer->Send(f));
  f.data[0] = 0x99;
  ASSERT_TRUE(peer->Send(f));
  ASSERT_TRUE(peer->Send(Data(0x557)));
  // Reading three objects from the queue confirms that all three frames were delivered before the
  // buffer is examined.
  ASSERT_EQ(v.ReadObjects(b, 3).size(), 3u);
  // The tests expect 2 after two 0x556 frames and 1 after a single frame in the flash test. The
  // data is the later frame's, with 0x99 in byte 0. The 0x557 frame leaves the buffer untouched.
  EXPECT_EQ(v.api.VCI_ReadBufData(h, buffer, data, &length), 2);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(data[0], 0x99);
  // Once read, the buffer reports 0 until another 0x556 frame arrives.
  EXPECT_EQ(v.api.VCI_ReadBufData(h, buffer, data, &length), 0);
  v.api.VCI_CancelBoard(h);
}

// Receive callback: shared with the test through globals (a plain C callback).
std::mutex g_cbMutex;
// Identifiers of every object handed to OnReceive, in order, guarded by g_cbMutex.
std::vector<std::uint32_t> g_cbIds;
// The thread that last ran OnReceive, for comparison with the test's own thread.
std::atomic<std::thread::id> g_cbThread;
// While g_cbRelease is false, OnReceive sets g_cbEntered and then spins, so a test can hold the
// callback mid-run. g_cbFinished is set only after the identifiers are stored.
std::atomic<bool> g_cbEntered{false}, g_cbRelease{true}, g_cbFinished{false};

// Records every object it is given, including special ones. Holding it back with g_cbRelease lets
// a test observe what the library does while a callback is running.
void OnReceive(std::uint16_t, std::uint16_t count, VCI_CAN_OBJ* objects) {
  g_cbThread.store(std::this_thread::get_id());
  g_cbEntered.store(true);
  while (!g_cbRelease.load()) std::this_thread::sleep_for(1ms);
  {
    std::lock_guard lock(g_cbMutex);
    for (int i = 0; i < count; ++i) g_cbIds.push_back(Unpacked(objects[i]).id);
  }
  g_cbFinished.store(true);
}

TEST_F(IxxatV2StandIn, CallbackRunsOnALibraryThreadAndCancelWaitsForIt) {
  Vci2 v;
  auto peer = Peer();
  // The globals outlive each test, so they are reset before the board is opened.
  g_cbIds.clear();
  g_cbRelease = true;
  g_cbEntered = g_cbFinished = false;
  auto b = v.Open(0, 50, OnReceive, 1);
  const auto h = static_cast<std::uint16_t>(b.handle);
  ASSERT_TRUE(peer->Send(Data(0x581)));
  ASSERT_TRUE(WaitUntil([] {
    std::lock_guard lock(g_cbMutex);
    return !g_cbIds.empty();
  }));
  EXPECT_EQ(g_cbIds[0], 0x581u);
  // The callback ran on a thread of the library's own, not on the test thread.
  EXPECT_NE(g_cbThread.load(), std::this_thread::get_id());
  // Objects given to the callback are not kept for reading.
  VCI_CAN_OBJ o[4];
  // With a callback registered, the objects went to it and none are left for VCI_ReadQueObj.
  EXPECT_EQ(v.api.VCI_ReadQueObj(h, b.rx, 4, o), 0);

  // A callback that is running holds the cancel back until it returns.
  g_cbRelease = false;
  g_cbEntered = g_cbFinished = false;
  ASSERT_TRUE(peer->Send(Data(0x582)));
  ASSERT_TRUE(WaitUntil([] { return g_cbEntered.load(); }));
  std::atomic<bool> finishedWhenCancelReturned{false};
  // The cancel runs on another thread because it is expected to block while OnReceive is held.
  std::thread canceller([&] {
    v.api.VCI_CancelBoard(h);
    finishedWhenCancelReturned = g_cbFinished.load();
  });
  // Gives the cancel time to return early if it did not wait. In that case it would record
  // g_cbFinished as false, since the callback is still held.
  std::this_thread::sleep_for(20ms);
  g_cbRelease = true;
  canceller.join();
  EXPECT_TRUE(finishedWhenCancelReturned.load());
}

// A callback held up while a burst arrives: what its queue cannot take waits
// in the adapter's FIFO, so nothing the FIFO could hold is lost.
TEST_F(IxxatV2StandIn, SlowCallbackLosesNothingTheFifoHolds) {
  Vci2 v;
  auto peer = Peer();
  auto witness = Peer();
  g_cbIds.clear();
  g_cbRelease = true;
  g_cbEntered = g_cbFinished = false;
  auto b = v.Open(0, 50, OnReceive, 1);
  // The gate is closed only after Open, so the first frame sent next is the one whose callback
  // blocks.
  g_cbRelease = false;
  ASSERT_TRUE(peer->Send(Data(0x100)));
  ASSERT_TRUE(WaitUntil([] { return g_cbEntered.load(); }));
  // Frames 0x101 to 0x195 arrive while the callback is stuck on 0x100. The queue holds 50, so the
  // rest must wait in the adapter FIFO.
  for (std::uint32_t i = 1; i < 150; ++i) ASSERT_TRUE(peer->Send(Data(0x100 + i)));
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(Heard(*witness));  // all on the wire while the callback waits
  g_cbRelease = true;
  // OnReceive records overrun objects too. Any loss would therefore show as an extra entry beyond
  // the 150 frame identifiers, which the exact size check below would catch.
  ASSERT_TRUE(WaitUntil([] {
    std::lock_guard lock(g_cbMutex);
    return g_cbIds.size() >= 150;
  }));
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(g_cbMutex);
    ids = g_cbIds;
  }
  ASSERT_EQ(ids.size(), 150u) << "no overrun object either";
  for (std::uint32_t i = 0; i < 150; ++i) EXPECT_EQ(ids[i], 0x100 + i);
  v.api.VCI_CancelBoard(static_cast<std::uint16_t>(b.handle));
}

// The flash library's use of the board: a receive callback fed through an
// acceptance mask for its reply identifier, a re-initialisation of the live
// board with a receive buffer, and a cancel and fresh preparation.
std::mutex g_flashMutex;
// Identifiers of ordinary frames given to OnFlashReceive, guarded by g_flashMutex.
std::vector<std::uint32_t> g_flashIds;

// Only objects with sts 0 are recorded, so bus-state or overrun objects never reach the
// comparisons.
void OnFlashReceive(std::uint16_t, std::uint16_t count, VCI_CAN_OBJ* objects) {
  std::lock_guard lock(g_flashMutex);
  for (int i = 0; i < count; ++i)
    if (objects[i].sts == 0) g_flashIds.push_back(Unpacked(objects[i]).id);
}

// Returns a copy taken under the lock, so callers can compare it without holding the mutex.
std::vector<std::uint32_t> FlashIds() {
  std::lock_guard lock(g_flashMutex);
  return g_flashIds;
}

TEST_F(IxxatV2StandIn, FlashLibrarySequenceKeepsItsCallbackFed) {
  Vci2 v;
  auto peer = Peer();
  g_flashIds.clear();
  const std::uint32_t reply = 0x581;
  // Uses the older VCI_PrepareBoard with OnFlashReceive as its receive callback. It returns the
  // board handle and transmit queue, since received frames reach the callback rather than a read.
  auto prepare = [&] {
    const int board = v.api.VCI_PrepareBoard(0x11, 0, 0, nullptr, OnFlashReceive, nullptr);
    EXPECT_GE(board, 0);
    const auto h = static_cast<std::uint16_t>(board);
    std::uint16_t tx = 0, rx = 0;
    EXPECT_EQ(v.api.VCI_InitCan(h, 0, 0x00, 0x1C, 0), VCI_OK);
    // Code and mask are both 0x581. 0x181 & 0x581 is 0x181, not 0x581, so 0x181 is dropped while
    // the reply passes.
    EXPECT_EQ(v.api.VCI_SetAccMask(h, 0, reply, reply), VCI_OK);
    EXPECT_EQ(v.api.VCI_ConfigQueue(h, 0, VCI_TX_QUE, 20, 0, 0, 0, &tx), VCI_OK);
    EXPECT_EQ(v.api.VCI_ConfigQueue(h, 0, VCI_RX_QUE, 50, 1, 0, 100, &rx), VCI_OK);
    EXPECT_EQ(v.api.VCI_AssignRxQueObj(h, rx, VCI_ACCEPT, 0, 0), VCI_OK);
    EXPECT_EQ(v.api.VCI_StartCan(h, 0), VCI_OK);
    return std::pair{h, tx};
  };
  auto [board, tx] = prepare();
  const std::uint8_t request[8] = {0x40, 0x20, 0x32, 0, 0, 0, 0, 0};
  // The request must be heard on the bus before the peer sends anything back.
  ASSERT_EQ(v.api.VCI_TransmitObj(board, tx, 0x601, 8, request), VCI_OK);
  ASSERT_TRUE(Heard(*peer));
  ASSERT_TRUE(peer->Send(Data(0x181)));  // outside the mask
  ASSERT_TRUE(peer->Send(Data(reply)));
  ASSERT_TRUE(WaitUntil([] { return !FlashIds().empty(); }));
  // Exactly one identifier is recorded: the out-of-mask 0x181 never reached the callback.
  EXPECT_EQ(FlashIds(), std::vector<std::uint32_t>{reply});

  // Re-initialised at 50 kbit/s for the boot loader's identifier, with a receive buffer.
  ASSERT_EQ(v.api.VCI_InitCan(board, 0, 0x09, 0x1C, 0), VCI_OK);
  ASSERT_EQ(v.api.VCI_SetAccMask(board, 0, 0x556, 0x556), VCI_OK);
  std::uint16_t tx2 = 0, rx2 = 0, buffer = 0;
  ASSERT_EQ(v.api.VCI_ConfigQueue(board, 0, VCI_TX_QUE, 20, 0, 0, 0, &tx2), VCI_OK);
  ASSERT_EQ(v.api.VCI_ConfigBuffer(board, 0, VCI_RX_BUF, 0x556, &buffer), VCI_OK);
  ASSERT_EQ(v.api.VCI_ConfigQueue(board, 0, VCI_RX_QUE, 20, 0, 0, 50, &rx2), VCI_OK);
  ASSERT_EQ(v.api.VCI_StartCan(board, 0), VCI_OK);
  // This peer runs at the new 50 kbit/s rate; the original 500 kbit/s peer no longer matches the
  // board.
  auto slow = Peer(50000);
  ASSERT_TRUE(slow->Send(Data(0x556)));
  ASSERT_TRUE(WaitUntil([] { return FlashIds().size() >= 2; }));
  EXPECT_EQ(FlashIds().back(), 0x556u);
  std::uint8_t data[8] = {};
  std::uint8_t length = 0;
  // The buffer received the frame too: one frame since it was configured.
  EXPECT_EQ(v.api.VCI_ReadBufData(board, buffer, data, &length), 1);

  // Cancelled and prepared again: the new board's callback is fed as before.
  ASSERT_EQ(v.api.VCI_CancelBoard(board), VCI_OK);
  g_flashIds.clear();
  auto [again, tx3] = prepare();
  ASSERT_TRUE(peer->Send(Data(reply)));
  ASSERT_TRUE(WaitUntil([] { return !FlashIds().empty(); }));
  EXPECT_EQ(FlashIds(), std::vector<std::uint32_t>{reply});
  v.api.VCI_CancelBoard(again);
  (void)tx3;
}

// ---------------------------------------------------------------- registry

using IxxatRegistryStandIn = IxxatEnv;

TEST_F(IxxatRegistryStandIn, BoardsAndSelectionComeFromTheControlFile) {
  // Loads the registry library and binds it like the driver library. The first checks run with no
  // control settings, so they see the default configuration.
  auto lib = os::DynamicLibrary::Load("Xat11reg");
  ASSERT_TRUE(lib);
  vci2::RegistryApi api;
  const char* missing = vci2::BindApi(*lib, api);
  ASSERT_EQ(missing, nullptr) << missing;
  XAT_BoardCFG cfg{};
  // By default only index 0 holds a board, and index 1 reports failure with a nonzero result.
  ASSERT_EQ(api.XAT_GetConfig(0, &cfg), 0);  // one board by default
  EXPECT_STREQ(cfg.board_name, "USB-to-CAN compact");
  EXPECT_NE(api.XAT_GetConfig(1, &cfg), 0);
  // The default registry version passes this version check with result 0.
  EXPECT_EQ(api.XAT_CheckProductVersion("Xat11reg.dll", "01,01,0,0"), 0);

  // Each board line gives type, board number, name and identifier for one index. `select` picks
  // the board the selection call returns, and `registry_version` changes what the version check
  // sees.
  Control(
      "ixxat_v2.board.0=0x11,0,USB-to-CAN compact,{A1B2C3D4-0001}\n"
      "ixxat_v2.board.2=0x22,3,PC-I 04/PCI,HW17\n"
      "ixxat_v2.select=2\n"
      "ixxat_v2.registry_version=01,00,9,0");
  ASSERT_EQ(api.XAT_GetConfig(2, &cfg), 0);
  EXPECT_EQ(cfg.board_type, 0x22u);
  EXPECT_EQ(cfg.board_no, 3u);
  EXPECT_STREQ(cfg.identifier, "HW17");
  // Only indices 0 and 2 were defined, so index 1 still fails.
  EXPECT_NE(api.XAT_GetConfig(1, &cfg), 0);
  // The struct is cleared first, so the board type read afterwards can only have been written by
  // the selection call.
  std::memset(&cfg, 0, sizeof cfg);
  // With a board selected, XAT_SelectHardware gives a nonzero result and fills in board 2's
  // configuration.
  ASSERT_NE(api.XAT_SelectHardware(nullptr, &cfg), 0);
  EXPECT_EQ(cfg.board_type, 0x22u);
  // With the version from the control file, the same check that passed earlier now fails.
  EXPECT_NE(api.XAT_CheckProductVersion("Xat11reg.dll", "01,01,0,0"), 0);

  Control("ixxat_v2.select=-1");
  // With select set to -1, the selection call returns 0.
  EXPECT_EQ(api.XAT_SelectHardware(nullptr, &cfg), 0);
}

// ---------------------------------------------------------------- VCI V4

struct Vci4 {
  // As in Vci2, the library is loaded before the constructor binds `api`, and binding is skipped
  // if loading failed.
  std::unique_ptr<os::DynamicLibrary> lib = os::DynamicLibrary::Load("vcinpl");
  vci4::Api api;

  Vci4() {
    EXPECT_TRUE(lib);
    if (!lib) return;
    const char* missing = vci4::BindApi(*lib, api);
    EXPECT_EQ(missing, nullptr) << missing;
  }

  // Lists devices through enumeration open, next and close. After the list ends, one more next
  // call must still report VCI_E_NO_MORE_ITEMS, so the end is stable. `info` is reused, and each
  // device is pushed as a copy.
  std::vector<VCIDEVICEINFO> Devices() {
    std::vector<VCIDEVICEINFO> devices;
    VCIHANDLE e = nullptr;
    EXPECT_EQ(api.vciEnumDeviceOpen(&e), VCI_OK4);
    VCIDEVICEINFO info{};
    while (api.vciEnumDeviceNext(e, &info) == VCI_OK4) devices.push_back(info);
    EXPECT_EQ(api.vciEnumDeviceNext(e, &info), VCI_E_NO_MORE_ITEMS);
    api.vciEnumDeviceClose(e);
    return devices;
  }

  struct Open {
    // Handles stay null until opened; Close skips any that are null.
    VCIHANDLE device = nullptr, channel = nullptr, control = nullptr;
  };
  // Device 0 opened as the program's driver opens it, at 500 kbit/s.
  Open OpenDevice(std::uint8_t mode = CAN_OPMODE_STANDARD, std::uint16_t rxFifo = 1024) {
    // Opens device 0 and its channel 0 in shared mode, then initialises the channel with an
    // `rxFifo`-message receive FIFO and activates it. It then takes the device's control,
    // initialises it with `mode`, opens the standard filter fully, and starts it.
    Open o;
    const auto devices = Devices();
    EXPECT_FALSE(devices.empty());
    // The list is enumerated afresh on each open, so control-file changes made since the last call
    // apply.
    EXPECT_EQ(api.vciDeviceOpen(&devices[0].VciObjectId, &o.device), VCI_OK4);
    EXPECT_EQ(api.canChannelOpen(o.device, 0, 0, &o.channel), VCI_OK4);
    EXPECT_EQ(api.canChannelInitialize(o.channel, rxFifo, 1, 128, 1), VCI_OK4);
    EXPECT_EQ(api.canChannelActivate(o.channel, 1), VCI_OK4);
    EXPECT_EQ(api.canControlOpen(o.device, 0, &o.control), VCI_OK4);
    EXPECT_EQ(api.canControlInitialize(o.control, mode, 0x00, 0x1C), VCI_OK4);
    EXPECT_EQ(api.canControlSetAccFilter(o.control, CAN_FILTER_STD, 0, 0), VCI_OK4);
    EXPECT_EQ(api.canControlStart(o.control, 1), VCI_OK4);
    return o;
  }
  // The control is reset to stop it before anything is closed. The device is closed last because
  // the channel and control were opened from it.
  void Close(const Open& o) {
    if (o.control) api.canControlReset(o.control);
    if (o.channel) api.canChannelClose(o.channel);
    if (o.control) api.canControlClose(o.control);
    if (o.device) api.vciDeviceClose(o.device);
  }

  // Peeks until the channel reports empty, and every drain must end with VCI_E_RXQUEUE_EMPTY
  // rather than another error. Messages accumulate across rounds until at least `n` have arrived.
  // More than `n` may come back, and whatever has arrived is returned on timeout.
  std::vector<CANMSG> Messages(VCIHANDLE channel, std::size_t n) {
    std::vector<CANMSG> got;
    WaitUntil([&] {
      CANMSG m{};
      VCIRESULT r;
      while ((r = api.canChannelPeekMessage(channel, &m)) == VCI_OK4) got.push_back(m);
      EXPECT_EQ(r, VCI_E_RXQUEUE_EMPTY);
      return got.size() >= n;
    });
    return got;
  }

  // What a channel holds before a peer's marker frame (which must come).
  std::vector<CANMSG> UntilMarker(VCIHANDLE channel) {
    // Unlike the V2 helper, peeking stops at the marker, so messages after it stay in the channel.
    // Only a data message with the marker's identifier counts as the marker.
    std::vector<CANMSG> got;
    bool marker = false;
    EXPECT_TRUE(WaitUntil([&] {
      CANMSG m{};
      while (!marker && api.canChannelPeekMessage(channel, &m) == VCI_OK4) {
        if (m.bType == CAN_MSGTYPE_DATA && m.dwMsgId == kMarker) marker = true;
        else got.push_back(m);
      }
      return marker;
    })) << "the marker frame never came";
    return got;
  }

  // The length occupies the low bits of bFlags, and the flag bits are ORed above it. For example,
  // length 2 with CAN_MSGFLAGS_SRR gives 2 | CAN_MSGFLAGS_SRR, as the self-reception check
  // expects. The payload is 0xA0 + index.
  static CANMSG Message(std::uint32_t id, std::uint8_t length, std::uint8_t flags) {
    CANMSG m{};
    m.dwMsgId = id;
    m.bFlags = static_cast<std::uint8_t>(length | flags);
    for (int i = 0; i < 8; ++i) m.abData[i] = static_cast<std::uint8_t>(0xA0 + i);
    return m;
  }
};

using IxxatV4StandIn = IxxatEnv;

TEST_F(IxxatV4StandIn, DeviceListComesFromTheControlFile) {
  Vci4 v;
  // With no control settings there is one default device.
  auto devices = v.Devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_STREQ(devices[0].Description, "USB-to-CAN V2 compact");
  EXPECT_STREQ(devices[0].UniqueHardwareId, "HW000001");
  // Two device lines replace the default list, and each device gets its own object identifier.
  Control("ixxat_v4.device.0=CAN-IB200/PCIe,HW1\nixxat_v4.device.1=USB-to-CAN V2 professional,HW2");
  devices = v.Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_STREQ(devices[1].Description, "USB-to-CAN V2 professional");
  EXPECT_NE(VCIID{devices[0].VciObjectId}, VCIID{devices[1].VciObjectId});  // copied: packed
  Control("ixxat_v4.device.0=");
  EXPECT_TRUE(v.Devices().empty());
}

TEST_F(IxxatV4StandIn, ReceivesAndSelfReceivesOnlyWhenAsked) {
  Vci4 v;
  auto peer = Peer();
  const auto o = v.OpenDevice();
  CANMSG m{};
  // A freshly opened channel is empty, and peeking says so instead of waiting.
  EXPECT_EQ(v.api.canChannelPeekMessage(o.channel, &m), VCI_E_RXQUEUE_EMPTY);
  ASSERT_TRUE(peer->Send(Data(0x181, 4)));
  ASSERT_TRUE(peer->Send(Data(0x182, 0, canbus::BusFrame::Remote)));
  auto plain = Vci4::Message(0x601, 8, 0);
  auto echoed = Vci4::Message(0x602, 2, CAN_MSGFLAGS_SRR);
  // Both messages are sent with a 100 ms timeout. Only the one carrying CAN_MSGFLAGS_SRR is meant
  // to come back to the sender.
  ASSERT_EQ(v.api.canChannelSendMessage(o.channel, 100, &plain), VCI_OK4);
  ASSERT_EQ(v.api.canChannelSendMessage(o.channel, 100, &echoed), VCI_OK4);
  auto first = Heard(*peer);
  auto second = Heard(*peer);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, 0x601u);
  EXPECT_EQ(second->id, 0x602u);

  // The channel holds the peer's data frame, its remote frame, then the self-received 0x602. The
  // plain 0x601 never comes back.
  const auto got = v.Messages(o.channel, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].dwMsgId, 0x181u);
  // Four data bytes and no flags. abData[3] is 0x13 from the peer's 0x10 + index payload.
  EXPECT_EQ(got[0].bFlags, 4);
  EXPECT_EQ(got[0].abData[3], 0x13);
  EXPECT_EQ(got[1].dwMsgId, 0x182u);
  // A zero-length remote frame has only the RTR flag in bFlags.
  EXPECT_EQ(got[1].bFlags, CAN_MSGFLAGS_RTR);
  EXPECT_EQ(got[2].dwMsgId, 0x602u);
  EXPECT_EQ(got[2].bFlags, 2 | CAN_MSGFLAGS_SRR);
  ASSERT_TRUE(peer->Send(Data(kMarker)));
  EXPECT_TRUE(v.UntilMarker(o.channel).empty()) << "each came once";
  v.Close(o);
}

TEST_F(IxxatV4StandIn, ChannelsAreSharedAndTheControlHasOneHolder) {
  Vci4 v;
  auto peer = Peer();
  const auto o = v.OpenDevice();
  VCIHANDLE second = nullptr, exclusive = nullptr, control = nullptr;
  // A second shared channel opens alongside the first. An exclusive open (third argument 1) is
  // refused while another channel is open.
  ASSERT_EQ(v.api.canChannelOpen(o.device, 0, 0, &second), VCI_OK4);
  EXPECT_EQ(v.api.canChannelOpen(o.device, 0, 1, &exclusive), VCI_E_ACCESSDENIED);
  // The control is already held by OpenDevice, so a second open is refused.
  EXPECT_EQ(v.api.canControlOpen(o.device, 0, &control), VCI_E_ACCESSDENIED);
  ASSERT_EQ(v.api.canChannelInitialize(second, 16, 1, 16, 1), VCI_OK4);
  ASSERT_EQ(v.api.canChannelActivate(second, 1), VCI_OK4);
  ASSERT_TRUE(peer->Send(Data(0x123)));
  // A frame from the bus reaches every active channel, one copy each.
  EXPECT_EQ(v.Messages(o.channel, 1).size(), 1u);
  EXPECT_EQ(v.Messages(second, 1).size(), 1u);
  // A frame sent on one channel with self reception returns to that channel only.
  auto echoed = Vci4::Message(0x124, 1, CAN_MSGFLAGS_SRR);
  ASSERT_EQ(v.api.canChannelSendMessage(o.channel, 100, &echoed), VCI_OK4);
  EXPECT_EQ(v.Messages(o.channel, 1).size(), 1u);
  ASSERT_TRUE(peer->Send(Data(kMarker)));
  // The self-received frame went only to the sending channel, so the second channel sees nothing
  // before the marker.
  EXPECT_TRUE(v.UntilMarker(second).empty());
  v.api.canChannelClose(second);
  v.Close(o);
  // Once released, the control can be had again.
  const auto again = v.OpenDevice();
  EXPECT_NE(again.control, nullptr);
  v.Close(again);
}

TEST_F(IxxatV4StandIn, ErrorFramesFollowTheModeAndStatusComesOncePerChange) {
  Vci4 v;
  for (bool errorMode : {true, false}) {
    SCOPED_TRACE(errorMode);
    // Error-frame reporting is a mode bit added to the standard mode.
    const auto o = v.OpenDevice(static_cast<std::uint8_t>(CAN_OPMODE_STANDARD | (errorMode ? CAN_OPMODE_ERRFRAME : 0)));
    canbus::faults::InjectErrorFrame(Bus(), 500000);
    canbus::faults::SetBusState(Bus(), 500000, canbus::BusFrame::BusOff);
    auto marker = Peer();  // joins after the change, so it can still send
    ASSERT_TRUE(marker->Send(Data(kMarker)));
    const auto got = v.UntilMarker(o.channel);
    // With error frames on, the channel holds the error message, then one status message. Without
    // them, it holds only the status message.
    ASSERT_EQ(got.size(), errorMode ? 2u : 1u);
    if (errorMode) {
      EXPECT_EQ(got[0].bType, CAN_MSGTYPE_ERROR);
    }
    EXPECT_EQ(got.back().bType, CAN_MSGTYPE_STATUS);
    std::uint32_t bits = 0;
    // The status message carries the line status bits in its first four data bytes, copied into an
    // aligned integer.
    std::memcpy(&bits, got.back().abData, 4);
    EXPECT_NE(bits & CAN_STATUS_BUSOFF, 0u);
    CANCHANSTATUS st{};
    ASSERT_EQ(v.api.canChannelGetStatus(o.channel, &st), VCI_OK4);
    EXPECT_NE(st.sLineStatus.dwStatus & CAN_STATUS_BUSOFF, 0u);
    // Bus-off: nothing can be sent.
    auto msg = Vci4::Message(0x100, 1, 0);
    // In bus-off the send cannot go out and gives up with VCI_E_TIMEOUT after its 20 ms.
    EXPECT_EQ(v.api.canChannelSendMessage(o.channel, 20, &msg), VCI_E_TIMEOUT);
    canbus::faults::SetBusState(Bus(), 500000, canbus::BusFrame::Active);
    // The return to active produces exactly one further status message.
    EXPECT_EQ(v.Messages(o.channel, 1).size(), 1u);
    v.Close(o);
  }
}

TEST_F(IxxatV4StandIn, BitRateChangesOnALiveController) {
  Vci4 v;
  auto at500 = Peer(500000);
  auto at125 = Peer(125000);
  const auto o = v.OpenDevice();
  // Re-initialises the running controller with first timing byte 0x03. The test expects only the
  // 125 kbit/s peer's frame to be received afterwards.
  ASSERT_EQ(v.api.canControlInitialize(o.control, CAN_OPMODE_STANDARD, 0x03, 0x1C), VCI_OK4);
  ASSERT_EQ(v.api.canControlStart(o.control, 1), VCI_OK4);
  ASSERT_TRUE(at500->Send(Data(0x500)));
  ASSERT_TRUE(at125->Send(Data(0x125)));
  const auto got = v.Messages(o.channel, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dwMsgId, 0x125u);
  // The timing pair 0x00/0x00 is rejected as an invalid argument.
  EXPECT_EQ(v.api.canControlInitialize(o.control, CAN_OPMODE_STANDARD, 0x00, 0x00), VCI_E_INVALIDARG);
  v.Close(o);
}

TEST_F(IxxatV4StandIn, AcceptanceFilterAndExtendedMode) {
  Vci4 v;
  auto peer = Peer();
  const auto o = v.OpenDevice();
  // As in the V2 mask test: 0x181 & 0x780 is 0x180 and is dropped, while 0x5A1 & 0x780 is 0x580
  // and passes.
  ASSERT_EQ(v.api.canControlSetAccFilter(o.control, CAN_FILTER_STD, 0x580, 0x780), VCI_OK4);
  ASSERT_TRUE(peer->Send(Data(0x181)));
  ASSERT_TRUE(peer->Send(Data(0x18FF0000, 8, canbus::BusFrame::Extended)));  // standard mode: not heard
  ASSERT_TRUE(peer->Send(Data(0x5A1)));
  const auto got = v.Messages(o.channel, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dwMsgId, 0x5A1u);
  auto extended = Vci4::Message(0x800, 1, CAN_MSGFLAGS_EXT);
  // A controller started in standard mode refuses to send an extended message.
  EXPECT_EQ(v.api.canChannelSendMessage(o.channel, 100, &extended), VCI_E_INVALIDARG);
  v.Close(o);

  // Reopened with the extended mode bit, the same message goes out and the peer sees it as
  // extended.
  const auto x = v.OpenDevice(CAN_OPMODE_STANDARD | CAN_OPMODE_EXTENDED);
  ASSERT_EQ(v.api.canChannelSendMessage(x.channel, 100, &extended), VCI_OK4);
  const auto heard = Heard(*peer);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->id, 0x800u);
  EXPECT_NE(heard->flags & canbus::BusFrame::Extended, 0);
  v.Close(x);
}

TEST_F(IxxatV4StandIn, FullFifoMarksTheNextMessageAndTheStatus) {
  Vci4 v;
  auto peer = Peer();
  // The main channel's receive FIFO holds only 4 messages, so two of the six frames cannot fit.
  const auto o = v.OpenDevice(CAN_OPMODE_STANDARD, 4);
  // A second channel with room tells when all six have been handed out.
  VCIHANDLE witness = nullptr;
  ASSERT_EQ(v.api.canChannelOpen(o.device, 0, 0, &witness), VCI_OK4);
  ASSERT_EQ(v.api.canChannelInitialize(witness, 64, 1, 16, 1), VCI_OK4);
  ASSERT_EQ(v.api.canChannelActivate(witness, 1), VCI_OK4);
  for (std::uint32_t i = 0; i < 6; ++i) ASSERT_TRUE(peer->Send(Data(0x100 + i)));
  // The witness receiving all six proves every frame has been handed to the channels before the
  // main channel's status is read.
  ASSERT_EQ(v.Messages(witness, 6).size(), 6u);
  CANCHANSTATUS st{};
  ASSERT_EQ(v.api.canChannelGetStatus(o.channel, &st), VCI_OK4);
  EXPECT_NE(st.fRxOverrun, 0);
  EXPECT_NE(st.sLineStatus.dwStatus & CAN_STATUS_OVRRUN, 0u);
  const auto kept = v.Messages(o.channel, 4);
  ASSERT_EQ(kept.size(), 4u);
  // The first four frames, 0x100 to 0x103, were kept; the later ones were dropped.
  EXPECT_EQ(kept[3].dwMsgId, 0x103u);
  ASSERT_TRUE(peer->Send(Data(0x200)));
  const auto next = v.Messages(o.channel, 1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].dwMsgId, 0x200u);
  // The first message accepted after the loss carries CAN_MSGFLAGS_OVR, marking that frames were
  // lost before it.
  EXPECT_NE(next[0].bFlags & CAN_MSGFLAGS_OVR, 0);
  v.api.canChannelClose(witness);
  v.Close(o);
}

TEST_F(IxxatV4StandIn, InjectedFailureAndBadHandles) {
  Vci4 v;
  // Injects a failure result for canControlOpen only. Enumeration and device open still succeed
  // below.
  Control("ixxat_v4.fail.canControlOpen=0xE001000A");
  VCIHANDLE e = nullptr;
  ASSERT_EQ(v.api.vciEnumDeviceOpen(&e), VCI_OK4);
  VCIDEVICEINFO info{};
  ASSERT_EQ(v.api.vciEnumDeviceNext(e, &info), VCI_OK4);
  v.api.vciEnumDeviceClose(e);
  VCIHANDLE device = nullptr, control = nullptr;
  ASSERT_EQ(v.api.vciDeviceOpen(&info.VciObjectId, &device), VCI_OK4);
  EXPECT_EQ(v.api.canControlOpen(device, 0, &control), VCI_E_ACCESSDENIED);
  // A device handle passed where a channel handle is expected is rejected as invalid.
  EXPECT_EQ(v.api.canChannelClose(device), VCI_E_INVHANDLE);
  EXPECT_EQ(v.api.vciDeviceClose(device), VCI_OK4);
  // A handle is invalid once closed, so a second close of the same device fails.
  EXPECT_EQ(v.api.vciDeviceClose(device), VCI_E_INVHANDLE);
}

// A frame from the V2 stand-in reaches a V4 channel on the same bus.
using IxxatCrossStandIn = IxxatEnv;

TEST_F(IxxatCrossStandIn, V2FrameReachesV4Channel) {
  Vci2 v2;
  Vci4 v4;
  // The V4 device and the V2 board open on the same private bus. The V4 channel's accept-all
  // filter lets the V2 frame through.
  const auto o = v4.OpenDevice();
  auto b = v2.Open(0);
  const std::uint8_t d[3] = {9, 8, 7};
  ASSERT_EQ(v2.api.VCI_TransmitObj(static_cast<std::uint16_t>(b.handle), b.tx, 0x321, 3, d), VCI_OK);
  const auto got = v4.Messages(o.channel, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dwMsgId, 0x321u);
  // The third data byte arrives unchanged as 7.
  EXPECT_EQ(got[0].abData[2], 7);
  v2.api.VCI_CancelBoard(static_cast<std::uint16_t>(b.handle));
  v4.Close(o);
}

}  // namespace
