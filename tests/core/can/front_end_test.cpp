// The CAN front end over a fake driver: selection, open and close, the send
// path and its statistics, the receive thread, and the clean stop after an
// error at each level.

#include "core/can/front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/can/front_end_seams.h"
#include "core/can/front_end_testing.h"
#include "core/engine/main_globals.h"
#include "platform/ui/dialog_service.h"
#include "tests/support/window_test.h"

namespace {

using namespace std::chrono_literals;

// What the fake drivers did, shared with the test. The ordered log holds the
// calls made on the user-interface thread together with the seams' calls.
struct FakeAdapter {
  // Results the driver calls return, set by each test before the call they affect. transmitResult
  // is atomic because it is read by transmits that may run off the test's thread.
  bool libraryPresent = true;
  bool hasUnload = true;
  std::int32_t openResult = 0;
  std::atomic<std::int32_t> transmitResult{0};
  std::int32_t filterResult = 0;
  std::int32_t statusResult = 0;
  // Returned by OwnText for every code; an empty optional means the driver has no text of its own.
  std::optional<std::string> ownText;

  // Atomic counters, because Receive bumps them on the receive thread while the test thread reads
  // them.
  std::atomic<int> loads{0}, opens{0}, closes{0}, unloads{0}, receivePasses{0};
  // Nonzero only while a Receive pass is running. Close records a call made during a pass in
  // closedUnderReceive, which the stop tests expect to stay false.
  std::atomic<int> insideReceive{0};
  std::atomic<bool> closedUnderReceive{false};
  AdapterOpenArgs lastArgs;

  // Guards sent, incoming and log. Log(), Sent() and Receive take it, and so do tests that touch
  // the containers directly.
  std::mutex mutex;
  std::vector<CanFrame> sent;
  std::deque<CanFrame> incoming;
  std::vector<std::string> log;
  // Set to make the next receive pass report a read error (or call Stop).
  std::atomic<int> raiseOnReceive{0};
  std::atomic<bool> stopOnReceive{false};
  std::atomic<int> passesAfterError{-1};

  void Log(const std::string& entry) {
    std::lock_guard lock(mutex);
    log.push_back(entry);
  }
  // Returns a copy taken under the lock, so the test reads a snapshot while seams or the receive
  // thread go on appending.
  std::vector<std::string> Log() {
    std::lock_guard lock(mutex);
    return log;
  }
  std::vector<CanFrame> Sent() {
    std::lock_guard lock(mutex);
    return sent;
  }
};

// Each call is counted or logged in the shared FakeAdapter and returns the result configured
// there, so every driver instance a test's selections build reports into one place.
class FakeDriver : public CanDriver {
 public:
  FakeDriver(AdapterKind kind, FakeAdapter& adapter) : kind_(kind), a_(adapter) {}
  AdapterKind Kind() const override { return kind_; }
  bool Load() override {
    ++a_.loads;
    return a_.libraryPresent;
  }
  std::int32_t Open(const AdapterOpenArgs& args) override {
    ++a_.opens;
    a_.lastArgs = args;
    a_.Log("open");
    return a_.openResult;
  }
  std::int32_t Transmit(const CanFrame& frame) override {
    {
      std::lock_guard lock(a_.mutex);
      a_.sent.push_back(frame);
    }
    a_.Log("transmit");
    return a_.transmitResult.load();
  }
  // One pass drains the incoming queue. Each frame is copied out under the lock but logged and
  // handed on after the lock is released, so hooks that take their own mutex never run under the
  // adapter's.
  void Receive() override {
    ++a_.insideReceive;
    ++a_.receivePasses;
    if (a_.passesAfterError.load() >= 0) ++a_.passesAfterError;
    for (;;) {
      CanFrame frame;
      {
        std::lock_guard lock(a_.mutex);
        if (a_.incoming.empty()) break;
        frame = a_.incoming.front();
        a_.incoming.pop_front();
      }
      LogCanFrame(frame, MonitorFrameKind::DriverTime, 0);
      ElaboraCan(frame);
    }
    // The error is reported from inside the pass, on the receive thread, as a driver read error
    // would be.
    if (const int code = a_.raiseOnReceive.exchange(0)) {
      a_.passesAfterError.store(0);
      CanFrontEnd::CommunicationError(2, static_cast<CanResult>(code));
    }
    // Stop called from the receive thread; the front end must not close the driver under this
    // running pass.
    if (a_.stopOnReceive.exchange(false)) CanFrontEnd::Stop();
    --a_.insideReceive;
  }
  void Close() override {
    if (a_.insideReceive.load() > 0) a_.closedUnderReceive.store(true);
    ++a_.closes;
    a_.Log("close");
  }
  bool HasUnload() const override { return a_.hasUnload; }
  void Unload() override {
    ++a_.unloads;
    a_.Log("unload");
  }
  // Ignores the filter arguments; only the configured result matters to the tests.
  std::int32_t SetFilter(std::uint32_t, std::uint32_t, std::uint16_t, std::uint16_t, std::uint16_t) override {
    return a_.filterResult;
  }
  std::int32_t ReadStatus(std::uint8_t& load, std::uint8_t& status) override {
    // Fixed values that differ from the callers' starting values, so a test can tell whether the
    // front end copied them out.
    load = 42;
    status = 0x10;
    return a_.statusResult;
  }
  std::optional<std::string> OwnText(CanResult) const override { return a_.ownText; }

 private:
  AdapterKind kind_;
  FakeAdapter& a_;
};

std::atomic<int> g_replyClears{0};
std::mutex g_receivedMutex;
std::vector<CanFrame> g_received;

class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    CanFrontEnd::ResetForTesting();
    test::Responder().Clear();
    g_replyClears = 0;
    {
      std::lock_guard lock(g_receivedMutex);
      g_received.clear();
    }
    // Every selection of a kind that needs a driver builds a new FakeDriver over the same
    // adapter_, so loads, opens and unloads add up across selections.
    CanFrontEnd::SetDriverFactoryForTesting(
        [this](AdapterKind kind) { return std::make_unique<FakeDriver>(kind, adapter_); });
    CanFrontEnd::SetClearReplyReceivedHook([] { ++g_replyClears; });
    SetElaboraCanHook([](const CanFrame& frame) {
      std::lock_guard lock(g_receivedMutex);
      g_received.push_back(frame);
    });
    InstallRecordingSeams();
  }
  void TearDown() override {
    CanFrontEnd::ResetForTesting();
    CanFrontEnd::SetDriverFactoryForTesting(nullptr);
    test::Responder().Clear();
  }

  void InstallRecordingSeams() {
    auto& s = CanFrontEnd::FrontEndSeams();
    // Each recording seam writes its own name into the same ordered log as the driver's open,
    // transmit, close and unload, so tests can check seams and driver steps in one sequence.
    auto rec = [this](const char* name) { return [this, name] { adapter_.Log(name); }; };
    // Fixed values that the goodbye frame's identifier and third data byte are checked against.
    s.RemoteRequestId = [] { return 0x7E5u; };
    s.ControllerAddress = [] { return std::uint8_t{0x21}; };
    s.CloseParameterFileWindow = rec("CloseParameterFileWindow");
    s.ResetFreezeButton = rec("ResetFreezeButton");
    s.StopMainTimerThread = rec("StopMainTimerThread");
    s.ResetConnectionState = rec("ResetConnectionState");
    s.MainWindowDisconnected = rec("MainWindowDisconnected");
    s.HideParameterProgress = rec("HideParameterProgress");
    s.MainWindowConnectEnabled = rec("MainWindowConnectEnabled");
    s.WindowsForgetConnection = rec("WindowsForgetConnection");
    s.ResetConnectionVariables = rec("ResetConnectionVariables");
    s.InfoBus = [this](bool shown) { adapter_.Log(shown ? "InfoBus(true)" : "InfoBus(false)"); };
    s.StopMonitor = rec("StopMonitor");
    s.MainWindowAdapterUnloaded = rec("MainWindowAdapterUnloaded");
    s.CloseTimerWindows = rec("CloseTimerWindows");
    s.DeleteMainTimerThread = rec("DeleteMainTimerThread");
    s.DeleteBenchTimerThread = rec("DeleteBenchTimerThread");
    s.ScriviCfg = rec("ScriviCfg");
    s.EnableDetach = [this](bool on) { adapter_.Log(on ? "EnableDetach(true)" : "EnableDetach(false)"); };
  }

  // Selected and opened, with the log emptied.
  void OpenAdapter(AdapterKind kind = AdapterKind::Peak) {
    ASSERT_EQ(CanFrontEnd::SelectAdapter(kind), 0);
    ASSERT_EQ(CanFrontEnd::Start(1, 4, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
    std::lock_guard lock(adapter_.mutex);
    // Emptied so that a test sees only the steps that follow the open.
    adapter_.log.clear();
  }

  static CanFrame Frame(std::uint32_t identifier, std::uint8_t length) {
    CanFrame frame;
    frame.identifier = identifier;
    frame.length = length;
    // Every data byte is set to 1 to 8 whatever the length, so a clamped length still carries
    // known bytes.
    for (int i = 0; i < 8; ++i) frame.data[i] = static_cast<std::uint8_t>(i + 1);
    return frame;
  }

  static bool Contains(const std::vector<std::string>& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
  }

  FakeAdapter adapter_;
};

TEST_F(FrontEnd, TransmitWithChannelClosedSendsNothingButARequestClearsTheReplyFlag) {
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
  // With the channel closed nothing is sent and no bits are counted. A transmit whose first
  // argument is 0 still clears the reply flag, while 1 leaves the count at 1.
  EXPECT_EQ(CanFrontEnd::Transmit(0, Frame(0x601, 8)), 0);
  EXPECT_EQ(g_replyClears.load(), 1);
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x601, 8)), 0);
  EXPECT_EQ(g_replyClears.load(), 1);
  EXPECT_TRUE(adapter_.Sent().empty());
  EXPECT_EQ(CanFrontEnd::TxBitCount.load(), 0.0);
}

TEST_F(FrontEnd, TransmitCountsBitsByIdentifierRange) {
  OpenAdapter();
  const struct {
    std::uint32_t identifier;
    std::uint8_t length;
    double bits;
  } cases[] = {{0x7FF, 8, 108}, {0x800, 8, 126}, {0x7FF, 2, 60}, {0x800, 0, 62}, {0x601, 12, 108}};
  for (const auto& c : cases) {
    CanFrontEnd::TxBitCount.store(0);
    EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(c.identifier, c.length)), 0);
    EXPECT_EQ(CanFrontEnd::TxBitCount.load(), c.bits) << std::hex << c.identifier;
  }
  const auto sent = adapter_.Sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent.back().length, 8) << "a length beyond 8 never reaches a driver";
}

TEST_F(FrontEnd, TransmitDriverErrorBecomesADisconnectButReturnsZero) {
  OpenAdapter();
  // A driver failure on send closes the adapter and shows "CAN_SEND_ERROR", yet Transmit still
  // answers 0. The bits (44 + 4 × 8 = 76) are counted before the result is known.
  adapter_.transmitResult = 30;
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x100, 4)), 0);
  EXPECT_EQ(CanFrontEnd::TxBitCount.load(), 76.0) << "bits count whatever the driver answered";
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"CAN_SEND_ERROR"});
}

TEST_F(FrontEnd, ErrorFrameCounterModesAndCap) {
  // Traced from 999997: mode 1 adds one, reaching the cap of 999998, and further 1s or 5s stay
  // there. Mode 2 only reads and mode 0 resets to 0, after which 1 gives 1 and 255 counts like 1,
  // giving 2.
  CanFrontEnd::ErrorFrameCount.store(999997);
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(1), 999998u);
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(1), 999998u);
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(5), 999998u);
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(2), 999998u);
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(0), 0u);
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(2), 0u);
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(2), 0u);
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(1), 1u);
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(255), 2u);
}

// Four threads each add 10000 with mode 1; mode 2 then reads the total of 40000 without changing
// it.
TEST_F(FrontEnd, ErrorFrameCounterFromManyThreadsLosesNoCount) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 10000; ++i) CanFrontEnd::ErrorFrameCounter(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(2), 40000u);
}

TEST_F(FrontEnd, SelectionAndStartFailures) {
  // Kind outside 1-8.
  EXPECT_EQ(CanFrontEnd::SelectAdapter(static_cast<AdapterKind>(9)), 12);
  EXPECT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 12);
  EXPECT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::None), 12);
  EXPECT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 12);
  // Library missing: the kind is kept, Start answers 50, no receive thread.
  adapter_.libraryPresent = false;
  EXPECT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Kvaser), 50);
  EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::Kvaser);
  EXPECT_EQ(CanFrontEnd::Start(3, 4, 0, 0, 0, 0, 0), 50);
  EXPECT_EQ(adapter_.opens.load(), 0);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  EXPECT_EQ(CanFrontEnd::LiveReceiveThreads(), 0);
  EXPECT_FALSE(Contains(adapter_.Log(), "EnableDetach(true)"));
}

TEST_F(FrontEnd, StartStoresArgsAndKeepsALowByteThatIsNeverSuccess) {
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::IxxatV4), 0);
  // The low byte is 0 but the open failed, so Start answers 255. The arguments are stored in
  // AdapterArgs and passed to the driver even when the open fails.
  adapter_.openResult = static_cast<std::int32_t>(0xE0010000u);  // low byte 0
  EXPECT_EQ(CanFrontEnd::Start(2, 6, 0x1234, 1, 9, 1, 1), 255);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  EXPECT_EQ(CanFrontEnd::AdapterArgs.hardware, 0x1234u);
  EXPECT_EQ(CanFrontEnd::AdapterArgs.spare, 9);
  EXPECT_EQ(adapter_.lastArgs.bitRate, 6);
  EXPECT_EQ(adapter_.lastArgs.extendedIds, 1);
  adapter_.openResult = -1;
  EXPECT_EQ(CanFrontEnd::Start(2, 9, 0, 0, 0, 0, 0), 255);
  adapter_.openResult = 0;
  EXPECT_EQ(CanFrontEnd::Start(2, 4, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
}

// The driver's own text is used only for a code that driver itself returned. Code 6 before any
// driver result, and every code after another kind is selected, use the common table; code 2 then
// reads "CAN_DEVICE_NOT_FOUND".
TEST_F(FrontEnd, ResultTextUsesADriversOwnTextOnlyForCodesItProduced) {
  adapter_.ownText = "neoVI: device not found";
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Intrepid), 0);
  // Nothing came from the driver yet: the common table.
  EXPECT_EQ(CanFrontEnd::ResultText(6), "CAN_DEVICE_TIMEOUT ");
  adapter_.openResult = 2;
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 2);
  EXPECT_EQ(CanFrontEnd::ResultText(2), "neoVI: device not found");
  // Codes of the front end, the flash library and the remote protocol.
  EXPECT_EQ(CanFrontEnd::ResultText(50), "LIBRARY_NOT_FIND");
  EXPECT_EQ(CanFrontEnd::ResultText(58), "TIME_OUT");
  EXPECT_EQ(CanFrontEnd::ResultText(200), "Received from more one controller. Please switch off the controller");
  EXPECT_EQ(CanFrontEnd::ResultText(14), "GENERIC ERROR");
  EXPECT_EQ(CanFrontEnd::ResultText(201), "GENERIC ERROR");
  // Another driver selected: its predecessor's codes are no longer its own.
  adapter_.ownText.reset();
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
  EXPECT_EQ(CanFrontEnd::ResultText(2), "CAN_DEVICE_NOT_FOUND");
}

// Selecting the already open kind again first closes the channel and unloads the library, then
// loads it again, making two loads in all. The channel stays closed until the next Start, and the
// test expects exactly one receive thread afterwards.
TEST_F(FrontEnd, SelectingTheOpenKindAgainStopsUnloadsAndLoadsAnew) {
  OpenAdapter(AdapterKind::Peak);
  // The receive thread starts asynchronously, so its count is polled.
  ASSERT_TRUE(test::WaitFor([] { return CanFrontEnd::LiveReceiveThreads() == 1; }));
  EXPECT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
  const auto log = adapter_.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "close");
  EXPECT_EQ(log[1], "unload");
  EXPECT_EQ(adapter_.loads.load(), 2);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x100, 1)), 0);
  EXPECT_TRUE(adapter_.Sent().empty()) << "closed until Start";
  EXPECT_TRUE(test::WaitFor([] { return CanFrontEnd::LiveReceiveThreads() == 1; }));
  EXPECT_EQ(CanFrontEnd::LiveReceiveThreads(), 1);
}

// Switching kinds unloads the previous driver once per switch. A channel that was never opened is
// not closed.
TEST_F(FrontEnd, SelectingAnotherKindUnloadsTheLoadedDriver) {
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Vector), 0);
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Ifak), 0);
  EXPECT_EQ(adapter_.unloads.load(), 1);
  EXPECT_EQ(adapter_.closes.load(), 0) << "a channel never opened is not closed";
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::NetworkLink), 0);
  EXPECT_EQ(adapter_.unloads.load(), 2);
}

TEST_F(FrontEnd, ReceivedFramesReachTheReplyProcessorOnTheReceiveThread) {
  OpenAdapter();
  {
    std::lock_guard lock(adapter_.mutex);
    // Sixteen frames, 0x581 to 0x590, must reach the reply hook in order on the receive thread;
    // each is standard with 8 bytes, so the count is 16 × 108.
    for (std::uint32_t id = 0x581; id < 0x591; ++id) adapter_.incoming.push_back(Frame(id, 8));
  }
  ASSERT_TRUE(test::WaitFor([] {
    std::lock_guard lock(g_receivedMutex);
    return g_received.size() == 16;
  }));
  std::lock_guard lock(g_receivedMutex);
  for (std::size_t i = 0; i < g_received.size(); ++i) EXPECT_EQ(g_received[i].identifier, 0x581 + i);
  EXPECT_EQ(RxBitCount.load(), 16 * 108.0);
}

TEST_F(FrontEnd, NetworkLinkKindHandsFramesToTheLinkAndHasNoDriver) {
  // Static because the hook is a captureless lambda.
  static std::vector<std::pair<std::int32_t, std::int32_t>> calls;
  calls.clear();
  CanFrontEnd::SetPrepareMsgSocketHook(
      [](std::int32_t type, const CanFrame&, std::int32_t flags, double) { calls.emplace_back(type, flags); });
  // The network-link kind loads no driver. Transmit goes to the message-socket hook with type 4
  // and flags 5 for this request, and the 108 bits are still counted.
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::NetworkLink), 0);
  EXPECT_EQ(adapter_.loads.load(), 0);
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(CanFrontEnd::Transmit(0, Frame(0x601, 8)), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(4, 5));
  EXPECT_EQ(CanFrontEnd::TxBitCount.load(), 108.0);
  CanFrontEnd::Stop();
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
}

TEST_F(FrontEnd, FilterAndStatusErrorsDisconnect) {
  OpenAdapter(AdapterKind::IxxatV2);
  std::uint8_t load = 0, status = 0;
  std::uint32_t errors = 7;
  // ReadBusStatus takes load and status from an IxxatV2 driver and replaces errors with the
  // error-frame count, here 1 instead of 7. A filter result of 104 then disconnects and shows
  // "VCI_PARA_ERR".
  CanFrontEnd::ErrorFrameCounter(1);
  CanFrontEnd::ReadBusStatus(load, status, errors);
  EXPECT_EQ(load, 42);
  EXPECT_EQ(status, 0x10);
  EXPECT_EQ(errors, 1u);
  adapter_.filterResult = 104;
  EXPECT_EQ(CanFrontEnd::SetAcceptanceFilter(0, 0, 0, 0, 0), 104);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"VCI_PARA_ERR"});
}

TEST_F(FrontEnd, ReadBusStatusLeavesLoadAndStatusOfOtherKinds) {
  // For Kvaser, load and status keep the caller's values, but errors is still overwritten with the
  // count, which is 0 here.
  OpenAdapter(AdapterKind::Kvaser);
  std::uint8_t load = 3, status = 4;
  std::uint32_t errors = 9;
  CanFrontEnd::ReadBusStatus(load, status, errors);
  EXPECT_EQ(load, 3);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(errors, 0u);
}

// The level matrix: what each level does with an open channel.
TEST_F(FrontEnd, CommunicationErrorLevels) {
  const struct {
    std::uint8_t level;
    CanResult code;
    bool goodbye, stopped, unloaded, configWritten;
    const char* message;  // null: no box
  } cases[] = {
      {1, 0, true, false, false, false, nullptr},
      {1, 200, true, false, false, false, "Received from more one controller. Please switch off the controller"},
      {2, 0, false, true, false, false, nullptr},
      {2, 17, false, true, false, false, "CAN_BUS_OFF"},
      {4, 0, false, true, true, false, nullptr},
      {4, 6, false, true, true, false, "CAN_DEVICE_TIMEOUT "},
      {8, 0, false, true, true, true, nullptr},
      {8, 17, false, true, true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << int(c.level) << " code " << int(c.code));
    // Every case restarts from a reset front end, so the seams and the reply hook are installed
    // again as SetUp does. The shared adapter's counters are zeroed by hand.
    CanFrontEnd::ResetForTesting();
    InstallRecordingSeams();
    CanFrontEnd::SetClearReplyReceivedHook([] { ++g_replyClears; });
    adapter_.closes = 0;
    adapter_.unloads = 0;
    test::Responder().Clear();
    OpenAdapter();
    {
      std::lock_guard lock(adapter_.mutex);
      adapter_.sent.clear();
    }

    CanFrontEnd::CommunicationError(c.level, c.code);

    const auto log = adapter_.Log();
    const auto sent = adapter_.Sent();
    EXPECT_EQ(!sent.empty(), c.goodbye);
    if (c.goodbye) {
      // The goodbye frame is a single three-byte request to the remote request identifier 0x7E5,
      // carrying 1, 0 and the controller address 0x21.
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].identifier, 0x7E5u);
      EXPECT_EQ(sent[0].kind, 0);
      EXPECT_EQ(sent[0].length, 3);
      EXPECT_EQ(sent[0].data[0], 1);
      EXPECT_EQ(sent[0].data[1], 0);
      EXPECT_EQ(sent[0].data[2], 0x21);
    }
    EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), c.stopped ? 0 : 1);
    EXPECT_EQ(adapter_.closes.load(), c.stopped ? 1 : 0);
    EXPECT_EQ(adapter_.unloads.load(), c.unloaded ? 1 : 0);
    EXPECT_EQ(Contains(log, "ScriviCfg"), c.configWritten);
    if (c.message)
      EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{c.message});
    else
      EXPECT_TRUE(test::Responder().MessageTexts().empty());
    EXPECT_EQ(CanFrontEnd::CommErrorGuard.load(), c.level == 8 ? 1 : 0);
    // Every level lets the connection go.
    EXPECT_TRUE(Contains(log, "ResetConnectionVariables"));
    EXPECT_EQ(Contains(log, "InfoBus(false)"), c.stopped);
  }
}

// At level 8 every UI seam runs before the channel is closed. Close precedes unload, and the
// configuration write comes last.
TEST_F(FrontEnd, CommunicationErrorRunsItsStepsInOrder) {
  OpenAdapter();
  CanFrontEnd::CommunicationError(8, 0);
  const std::vector<std::string> expected = {"CloseParameterFileWindow",
                                             "ResetFreezeButton",
                                             "StopMainTimerThread",
                                             "ResetConnectionState",
                                             "MainWindowDisconnected",
                                             "HideParameterProgress",
                                             "MainWindowConnectEnabled",
                                             "WindowsForgetConnection",
                                             "ResetConnectionVariables",
                                             "InfoBus(false)",
                                             "StopMonitor",
                                             "close",
                                             "unload",
                                             "EnableDetach(false)",
                                             "MainWindowAdapterUnloaded",
                                             "CloseTimerWindows",
                                             "DeleteMainTimerThread",
                                             "DeleteBenchTimerThread",
                                             "ScriviCfg"};
  EXPECT_EQ(adapter_.Log(), expected);
}

// The goodbye frame is the first step and is sent as a request, so the reply flag is cleared once.
TEST_F(FrontEnd, GoodbyeFrameGoesFirstAsARequest) {
  OpenAdapter();
  CanFrontEnd::CommunicationError(1, 0);
  const auto log = adapter_.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "transmit");
  EXPECT_EQ(g_replyClears.load(), 1);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1) << "level 1 leaves the adapter open";
}

// Once level 8 has set the guard, later errors of any level run no step and show no box.
TEST_F(FrontEnd, AfterLevelEightEveryErrorIsSilent) {
  OpenAdapter();
  CanFrontEnd::CommunicationError(8, 0);
  adapter_.Log();
  const std::size_t steps = adapter_.Log().size();
  CanFrontEnd::CommunicationError(2, 3);
  CanFrontEnd::CommunicationError(1, 200);
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  EXPECT_EQ(adapter_.Log().size(), steps) << "nothing runs any more";
}

// Answers the first box by raising a second error, as a queued hand-off
// would while the box's own event loop runs.
class ReenteringResponder : public ui::AutoResponder {
 public:
  // Raises two further errors while the first box is being answered. reentered_ keeps this to the
  // first box only.
  ui::MsgButton OnMessage(const ui::MessageRequest& request) override {
    if (!reentered_) {
      reentered_ = true;
      CanFrontEnd::CommunicationError(2, 3);
      CanFrontEnd::CommunicationError(4, 16);
    }
    return AutoResponder::OnMessage(request);
  }

 private:
  bool reentered_ = false;
};

// Only the outer error's box appears; the level-2 and level-4 calls made during it do nothing, so
// there is no unload and no guard. After a new Start, code 3 shows "CAN_DRIVER_ERROR" again.
TEST_F(FrontEnd, SecondErrorWhileTheFirstBoxIsOpenIsIgnored) {
  OpenAdapter();
  ReenteringResponder responder;
  ui::SetResponder(&responder);
  CanFrontEnd::CommunicationError(2, 17);
  ui::SetResponder(&test::Responder());
  EXPECT_EQ(responder.MessageTexts(), std::vector<std::string>{"CAN_BUS_OFF"});
  EXPECT_EQ(adapter_.unloads.load(), 0) << "the level-4 call was ignored";
  EXPECT_EQ(CanFrontEnd::CommErrorGuard.load(), 0);
  // Once the box is closed, errors are shown again.
  ASSERT_EQ(CanFrontEnd::Start(1, 4, 0, 0, 0, 0, 0), 0);
  CanFrontEnd::CommunicationError(2, 3);
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"CAN_DRIVER_ERROR"});
}

TEST_F(FrontEnd, DriverErrorOnTheReceiveThreadStopsOnceWithoutDeadlock) {
  OpenAdapter();
  ASSERT_TRUE(test::WaitFor([] { return CanFrontEnd::LiveReceiveThreads() == 1; }));
  // The error raised on the receive thread must stop the channel exactly once. It must not close
  // the driver inside a pass or call it again, and the thread must end with ReceiveThreadEnded
  // set.
  adapter_.raiseOnReceive = 17;
  // Two errors from the same pass would be one hand-off; the second pass
  // never comes because the loop leaves the driver alone meanwhile.
  ASSERT_TRUE(test::WaitFor([] { return !test::Responder().MessageTexts().empty(); }));
  test::Pump();
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"CAN_BUS_OFF"});
  EXPECT_EQ(adapter_.passesAfterError.load(), 0) << "no driver call between the error and the stop";
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  EXPECT_EQ(adapter_.closes.load(), 1);
  EXPECT_FALSE(adapter_.closedUnderReceive.load());
  EXPECT_EQ(CanFrontEnd::LiveReceiveThreads(), 0);
  EXPECT_EQ(CanFrontEnd::ReceiveThreadEnded.load(), 1);

  // Restart answers false when it opens successfully. Two restarts leave exactly one live thread,
  // and opens reach 3 counting the first open.
  EXPECT_FALSE(CanFrontEnd::Restart());
  EXPECT_FALSE(CanFrontEnd::Restart());
  EXPECT_TRUE(test::WaitFor([] { return CanFrontEnd::LiveReceiveThreads() == 1; }));
  EXPECT_EQ(CanFrontEnd::LiveReceiveThreads(), 1);
  EXPECT_EQ(adapter_.opens.load(), 3);
  EXPECT_TRUE(Contains(adapter_.Log(), "InfoBus(true)"));
  // The new thread receives.
  {
    std::lock_guard lock(adapter_.mutex);
    adapter_.incoming.push_back(Frame(0x5A1, 8));
  }
  EXPECT_TRUE(test::WaitFor([] {
    std::lock_guard lock(g_receivedMutex);
    return !g_received.empty();
  }));
}

TEST_F(FrontEnd, StopCalledOnTheReceiveThreadIsDoneByTheUserInterfaceThread) {
  // Stop requested from inside a receive pass still closes the driver only outside any pass, and
  // the receive thread ends.
  OpenAdapter();
  adapter_.stopOnReceive = true;
  ASSERT_TRUE(test::WaitFor([] { return CanFrontEnd::AdapterOpen.load() == 0; }));
  EXPECT_EQ(adapter_.closes.load(), 1);
  EXPECT_FALSE(adapter_.closedUnderReceive.load());
  EXPECT_TRUE(test::WaitFor([] { return CanFrontEnd::LiveReceiveThreads() == 0; }));
}

TEST_F(FrontEnd, RestartFailureReportsTheOpenError) {
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Kvaser), 0);
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 0);
  CanFrontEnd::Stop();
  // Restart answers true when the open fails. Without an own text, code 2 shows the common
  // "CAN_DEVICE_NOT_FOUND", and the channel stays closed.
  adapter_.openResult = 2;
  EXPECT_TRUE(CanFrontEnd::Restart());
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"CAN_DEVICE_NOT_FOUND"});
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
}

TEST_F(FrontEnd, UnloadWithoutUnloadRoutineKeepsTheLibrary) {
  // Without an unload routine, level 4 keeps the library and the selected kind, though the receive
  // thread still ends.
  adapter_.hasUnload = false;
  OpenAdapter(AdapterKind::Kvaser);
  CanFrontEnd::CommunicationError(4, 0);
  EXPECT_EQ(adapter_.unloads.load(), 0);
  EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::Kvaser);
  EXPECT_EQ(CanFrontEnd::LiveReceiveThreads(), 0);
}

}  // namespace

namespace {

TEST_F(FrontEnd, ClosingTheMainWindowShutsTheFrontEndDown) {
  OpenAdapter();
  ASSERT_NE(MainCloseShutdown, nullptr);
  // The main window's close hook shuts down as level 8 does: it unloads, writes the configuration
  // and sets the guard, with no box.
  MainCloseShutdown();
  const auto log = adapter_.Log();
  EXPECT_TRUE(Contains(log, "unload"));
  EXPECT_TRUE(Contains(log, "ScriviCfg"));
  EXPECT_EQ(CanFrontEnd::CommErrorGuard.load(), 1);
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
}

}  // namespace

namespace {

TEST_F(FrontEnd, ReadErrorOfAReceiveRoutineShowsThatDriversOwnText) {
  // The read error's code 106 shows the driver's own text once. After that, a ResultText for 106
  // from elsewhere gives the common "VCI_QUE_ERR".
  adapter_.ownText = "VCI: receive queue lost";
  OpenAdapter(AdapterKind::IxxatV4);
  adapter_.raiseOnReceive = 106;
  ASSERT_TRUE(test::WaitFor([] { return !test::Responder().MessageTexts().empty(); }));
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"VCI: receive queue lost"});
  // Shown once: a later code of the same value from elsewhere gets the common text.
  EXPECT_EQ(CanFrontEnd::ResultText(106), "VCI_QUE_ERR");
}

}  // namespace
