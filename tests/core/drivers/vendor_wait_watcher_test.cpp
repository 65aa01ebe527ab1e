// A vendor's blocking "wait for the next frame" made watchable beside the
// front end's wake handle: one vendor call per empty pass, none while the bus
// is quiet, and a stop that ends the receive thread at once.

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/can/frame_log.h"
#include "core/can/front_end.h"
#include "core/can/front_end_testing.h"
#include "core/drivers/can_driver.h"
#include "tests/support/window_test.h"

namespace {

using namespace std::chrono_literals;
using Outcome = VendorWaitWatcher::Outcome;

// A vendor library's receive queue and its wait call, which blocks without a
// time limit until a frame is queued or the channel is closed. Its read takes
// whatever is queued, so a read while a call waits leaves the call waiting
// (as a library whose wait watches its queue would).
class FakeVendor {
 public:
  Outcome WaitCall() {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.notify_all();
    if (timeOutsLeft_ > 0) {
      --timeOutsLeft_;
      return Outcome::TimedOut;
    }
    changed_.wait(lock, [this] { return queued_ > 0 || closed_; });
    return closed_ ? Outcome::Failed : Outcome::Ready;
  }

  void Queue(int frames) {
    std::lock_guard lock(mutex_);
    queued_ += frames;
    changed_.notify_all();
  }
  // The driver's read: takes everything queued.
  int Drain() {
    std::lock_guard lock(mutex_);
    const int n = queued_;
    queued_ = 0;
    return n;
  }
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  void TimeOutNext(int n) {
    std::lock_guard lock(mutex_);
    timeOutsLeft_ = n;
  }
  int Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits (bounded) until the vendor has been called `n` times.
  bool WaitCalls(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return calls_ >= n; });
  }
  // The driver has logged `n` more frames.
  void Delivered(int n) {
    std::lock_guard lock(mutex_);
    delivered_ += n;
    changed_.notify_all();
  }
  // Waits (bounded) until `n` frames in all were delivered.
  bool WaitDelivered(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return delivered_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int queued_ = 0;
  int calls_ = 0;
  int delivered_ = 0;
  int timeOutsLeft_ = 0;
  bool closed_ = false;
};

class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~EventFd() { close(fd_); }
  int fd() const { return fd_; }
  void Signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(fd_, &one, sizeof one);
  }
  void Drain() const {
    std::uint64_t value;
    [[maybe_unused]] auto n = read(fd_, &value, sizeof value);
  }

 private:
  int fd_;
};

// A watcher over the fake vendor with a wake handle. Whatever a test leaves
// (a failed assertion included), the end stops the watcher, ends its call
// and joins it.
struct Rig {
  FakeVendor vendor;
  EventFd wake;
  VendorWaitWatcher watcher;

  Rig() {
    watcher.Start([this] { return vendor.WaitCall(); });
  }
  ~Rig() {
    watcher.Stop();
    vendor.Close();
    watcher.Join();
  }
};

// The receive thread's side: one Wait on its own thread, and whether it
// returned. Its end wakes the wait before joining, so a test that failed
// before the wait ended does not hang here.
class Waiter {
 public:
  explicit Waiter(Rig& rig)
      : wake_(rig.wake), thread_([this, &rig] {
          rig.watcher.Wait(kNoWaitLimit, rig.wake.fd());
          std::lock_guard lock(mutex_);
          returned_ = true;
          done_.notify_all();
        }) {}
  ~Waiter() {
    wake_.Signal();
    thread_.join();
    wake_.Drain();
  }
  bool Returned(std::chrono::milliseconds within = 10s) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, within, [this] { return returned_; });
  }

 private:
  const EventFd& wake_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool returned_ = false;
  std::thread thread_;
};

TEST(VendorWaitWatcher, OneVendorCallPerEmptyPassAndAFrameEndsTheWait) {
  Rig rig;
  for (int pass = 1; pass <= 5; ++pass) {
    SCOPED_TRACE(pass);
    Waiter waiter(rig);
    // The watcher is in the vendor's call: the receive side sleeps until a frame.
    ASSERT_TRUE(rig.vendor.WaitCalls(pass));
    rig.vendor.Queue(pass);
    ASSERT_TRUE(waiter.Returned());
    EXPECT_EQ(rig.vendor.Drain(), pass);
    // The watcher calls again only when the receive side asks.
    EXPECT_EQ(rig.watcher.Calls(), static_cast<unsigned>(pass));
  }
  EXPECT_EQ(rig.vendor.Calls(), 5);
}

TEST(VendorWaitWatcher, AFrameQueuedBeforeTheAskIsSeenAtOnce) {
  Rig rig;
  rig.vendor.Queue(1);
  Waiter waiter(rig);
  EXPECT_TRUE(waiter.Returned());
}

TEST(VendorWaitWatcher, ATimedOutCallIsMadeAgainWithoutAnAsk) {
  Rig rig;
  rig.vendor.TimeOutNext(2);
  Waiter waiter(rig);
  ASSERT_TRUE(rig.vendor.WaitCalls(3));
  rig.vendor.Queue(1);
  EXPECT_TRUE(waiter.Returned());
}

// The receive side's first wait, ended by the wake handle while the
// vendor's call blocks.
void WakeWhileTheFirstCallBlocks(Rig& rig) {
  Waiter waiter(rig);
  ASSERT_TRUE(rig.vendor.WaitCalls(1));
  rig.wake.Signal();
  ASSERT_TRUE(waiter.Returned());
}

TEST(VendorWaitWatcher, WakeHandleEndsTheWaitWhileTheVendorCallBlocksAndCloseEndsTheCall) {
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(WakeWhileTheFirstCallBlocks(rig));
  EXPECT_TRUE(rig.watcher.Running());
  rig.watcher.Stop();
  EXPECT_FALSE(rig.watcher.Running());
  rig.vendor.Close();
  rig.watcher.Join();  // would hang if the call were not ended by the close
  EXPECT_EQ(rig.vendor.Calls(), 1);
}

// The receive thread woken by its wake handle while a call is out: its pass
// reads nothing (a read would take the frame the call waits for and leave the
// call out), and the call's end is answered by the next pass without a
// second call.
TEST(VendorWaitWatcher, AReadPassNeverOverlapsAVendorCall) {
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(WakeWhileTheFirstCallBlocks(rig));
  {
    const VendorWaitWatcher::ReadTurn turn(rig.watcher);
    EXPECT_FALSE(turn) << "a pass read while the vendor's call was out";
  }
  rig.vendor.Queue(2);  // ends the call: the next wait returns without asking
  {
    Waiter waiter(rig);
    ASSERT_TRUE(waiter.Returned());
  }
  {
    const VendorWaitWatcher::ReadTurn turn(rig.watcher);
    ASSERT_TRUE(turn);
    EXPECT_EQ(rig.vendor.Drain(), 2);
  }
  EXPECT_EQ(rig.vendor.Calls(), 1);
}

// A driver over the fake vendor, as the wait-call drivers are built.
class WatchedDriver final : public CanDriver {
 public:
  explicit WatchedDriver(FakeVendor& vendor) : vendor_(vendor) {}
  AdapterKind Kind() const override { return AdapterKind::Peak; }
  bool Load() override { return true; }
  std::int32_t Open(const AdapterOpenArgs&) override {
    watcher_.Start([this] { return vendor_.WaitCall(); });
    return 0;
  }
  std::int32_t Transmit(const CanFrame&) override { return 0; }
  void Receive() override {
    const VendorWaitWatcher::ReadTurn turn(watcher_);
    if (!turn) return;
    const int n = vendor_.Drain();
    for (int i = 0; i < n; ++i) LogCanFrame(CanFrame{0x181, 0, 1, {1}}, 2, 0.0);
    vendor_.Delivered(n);
  }
  void WaitForReceive(std::chrono::milliseconds limit, int wakeFd) override { watcher_.Wait(limit, wakeFd); }
  void Close() override {
    watcher_.Stop();
    vendor_.Close();
    watcher_.Join();
  }

 private:
  FakeVendor& vendor_;
  VendorWaitWatcher watcher_;
};

// The front end over the fake vendor. The teardown ends the receive thread
// and closes the driver whatever the test left, before the vendor goes.
class WatchedFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    CanFrontEnd::ResetForTesting();
    CanFrontEnd::SetDriverFactoryForTesting([this](AdapterKind) { return std::make_unique<WatchedDriver>(vendor_); });
  }
  void TearDown() override {
    CanFrontEnd::ResetForTesting();
    CanFrontEnd::SetDriverFactoryForTesting(nullptr);
  }

  FakeVendor vendor_;
};

TEST_F(WatchedFrontEnd, ReceiveThreadTakesEachFrameBatchWithOneVendorCallAndStopEndsIt) {
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 0);
  const std::uint64_t logged = CanMonitor::LoggedFrames();
  // Each batch comes while the watcher's call is out (asked for after the
  // receive thread's last empty pass) and reaches the monitor.
  for (int batch = 1; batch <= 3; ++batch) {
    SCOPED_TRACE(batch);
    ASSERT_TRUE(vendor_.WaitCalls(batch));
    vendor_.Queue(2);
    ASSERT_TRUE(vendor_.WaitDelivered(2 * batch));
  }
  EXPECT_EQ(CanMonitor::LoggedFrames() - logged, 6u);
  // Each batch ended one call; the empty pass after the last asked for one
  // more, which blocks. A pass woken by the wake handle while a call is out
  // reads nothing, so no call is left waiting on frames already read.
  ASSERT_TRUE(vendor_.WaitCalls(4));
  EXPECT_EQ(vendor_.Calls(), 4);
  // The receive thread sleeps on the vendor's notification and the wake
  // handle together: the stop ends it although the vendor call still blocks.
  CanFrontEnd::Stop();
  EXPECT_EQ(CanFrontEnd::LiveReceiveThreads(), 0);
  EXPECT_EQ(CanFrontEnd::ReceiveThreadEnded.load(), 1);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
}

}  // namespace
