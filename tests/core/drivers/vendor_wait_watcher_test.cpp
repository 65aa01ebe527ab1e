// A vendor's blocking "wait for the next frame" made watchable beside the
// front end's wake handle: one vendor call per empty pass, none while the bus
// is quiet, never a call and a read pass at once, and a stop that ends the
// receive thread at once.

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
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

// How long a test waits for a step of another thread before it fails, and
// the longest a held watcher or pass waits to be let go, so that a failed
// test still ends.
constexpr auto kDeadline = 10s;

// A vendor library's receive queue and its wait call, which blocks without a
// time limit until a frame is queued or the channel is closed; beside it, the
// test's view of the watcher's steps and of the driver's read passes. A read
// pass while a call is out, or a call while a pass reads, is counted as an
// overlap: in a library whose wait watches its queue, the read could take the
// frame the call waits for and leave the call out on an empty queue.
class FakeVendor {
 public:
  Outcome WaitCall() {
    std::unique_lock lock(mutex_);
    ++calls_;
    if (reading_) ++overlaps_;
    inCall_ = true;
    changed_.notify_all();
    Outcome outcome = Outcome::TimedOut;
    if (timeOutsLeft_ > 0) {
      --timeOutsLeft_;
    } else {
      changed_.wait(lock, [this] { return queued_ > 0 || closed_; });
      outcome = closed_ ? Outcome::Failed : Outcome::Ready;
    }
    inCall_ = false;
    return outcome;
  }

  void Queue(int frames) {
    std::lock_guard lock(mutex_);
    queued_ += frames;
    changed_.notify_all();
  }
  // A read: takes everything queued.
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
    return changed_.wait_for(lock, kDeadline, [&] { return calls_ >= n; });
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
    return changed_.wait_for(lock, kDeadline, [&] { return delivered_ >= n; });
  }

  // The driver's read pass, its turn granted: reads everything queued. An
  // armed pause keeps it (bounded) inside the pass until ReleasePass.
  int ReadPass() {
    std::unique_lock lock(mutex_);
    ++passes_;
    if (inCall_) ++overlaps_;
    reading_ = true;
    changed_.notify_all();
    if (pauseNextPass_) {
      pauseNextPass_ = false;
      paused_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kDeadline, [this] { return passReleased_; });
    }
    const int n = queued_;
    queued_ = 0;
    reading_ = false;
    return n;
  }
  // A pass whose turn was refused: it reads nothing.
  void RefusedPass() {
    std::lock_guard lock(mutex_);
    ++passes_;
    changed_.notify_all();
  }
  int Passes() {
    std::lock_guard lock(mutex_);
    return passes_;
  }
  // Waits (bounded) until the driver has made `n` passes, read or refused.
  bool WaitPasses(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return passes_ >= n; });
  }
  void PauseNextPass() {
    std::lock_guard lock(mutex_);
    pauseNextPass_ = true;
    passReleased_ = false;
  }
  // Waits (bounded) until a pass is held inside by the pause.
  bool WaitPassPaused() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [this] { return paused_; });
  }
  void ReleasePass() {
    std::lock_guard lock(mutex_);
    passReleased_ = true;
    changed_.notify_all();
  }
  int Overlaps() {
    std::lock_guard lock(mutex_);
    return overlaps_;
  }

  // The watcher's step hook. At its `holdAtAsk`-th ask the watcher is kept
  // (bounded) until ReleaseWatcher.
  void WatcherStep(VendorWaitWatcher::Step step) {
    std::unique_lock lock(mutex_);
    if (step == VendorWaitWatcher::Step::HeldOff) {
      ++heldOff_;
      changed_.notify_all();
      return;
    }
    ++asks_;
    changed_.notify_all();
    if (asks_ == holdAtAsk_) changed_.wait_for(lock, kDeadline, [this] { return watcherReleased_; });
  }
  void HoldWatcherAtAsk(int n) {
    std::lock_guard lock(mutex_);
    holdAtAsk_ = n;
    watcherReleased_ = false;
  }
  // Waits (bounded) until the watcher has reached its `n`th ask.
  bool WaitAsks(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return asks_ >= n; });
  }
  void ReleaseWatcher() {
    std::lock_guard lock(mutex_);
    watcherReleased_ = true;
    changed_.notify_all();
  }
  // Waits (bounded) until the watcher, let go at an ask, has either been held
  // off by a read pass or made call number `call`.
  bool WaitHeldOffOrCall(int call) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return heldOff_ > 0 || calls_ >= call; });
  }
  int HeldOff() {
    std::lock_guard lock(mutex_);
    return heldOff_;
  }
  // Lets go whatever a test holds, so that a failed test ends at once.
  void ReleaseAll() {
    std::lock_guard lock(mutex_);
    watcherReleased_ = true;
    passReleased_ = true;
    pauseNextPass_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int queued_ = 0;
  int calls_ = 0;
  int delivered_ = 0;
  int timeOutsLeft_ = 0;
  bool closed_ = false;
  bool inCall_ = false;
  bool reading_ = false;
  int overlaps_ = 0;
  int passes_ = 0;
  bool pauseNextPass_ = false;
  bool paused_ = false;
  bool passReleased_ = false;
  int asks_ = 0;
  int holdAtAsk_ = 0;
  bool watcherReleased_ = false;
  int heldOff_ = 0;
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
// (a failed assertion included), the end lets the watcher go, stops it, ends
// its call and joins it.
struct Rig {
  FakeVendor vendor;
  EventFd wake;
  VendorWaitWatcher watcher;

  Rig() {
    watcher.SetStepHookForTesting([this](VendorWaitWatcher::Step step) { vendor.WatcherStep(step); });
    watcher.Start([this] { return vendor.WaitCall(); });
  }
  ~Rig() {
    vendor.ReleaseAll();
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
  bool Returned(std::chrono::milliseconds within = kDeadline) {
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

// A call wanted while a read pass holds the turn (asked for by the receive
// side, or made again after a time-out) is held off, and the pass's end
// alone starts it: no further ask comes while the receive side sleeps.
TEST(VendorWaitWatcher, ACallHeldOffByAReadPassIsMadeWhenThePassEnds) {
  struct Case {
    const char* wanted;
    int timeOuts;  // calls that time out before the one held off
  };
  for (const Case& c : {Case{"asked for", 0}, Case{"made again after a time-out", 1}}) {
    SCOPED_TRACE(c.wanted);
    Rig rig;
    const int heldCall = c.timeOuts + 1;
    rig.vendor.TimeOutNext(c.timeOuts);
    rig.vendor.HoldWatcherAtAsk(heldCall);
    Waiter waiter(rig);
    ASSERT_TRUE(rig.vendor.WaitAsks(heldCall));
    {
      const VendorWaitWatcher::ReadTurn turn(rig.watcher);
      ASSERT_TRUE(turn) << "no call is out";
      rig.vendor.ReleaseWatcher();
      ASSERT_TRUE(rig.vendor.WaitHeldOffOrCall(heldCall));
      EXPECT_EQ(rig.vendor.Calls(), c.timeOuts) << "a call started during the read pass";
    }
    ASSERT_TRUE(rig.vendor.WaitCalls(heldCall)) << "the call held off was not made after the pass";
    rig.vendor.Queue(1);
    EXPECT_TRUE(waiter.Returned());
    EXPECT_EQ(rig.vendor.Calls(), heldCall);
  }
}

// A driver over the fake vendor, as the wait-call drivers are built. The
// receive loop's wake handle, which it is given with each wait, lets a test
// wake the loop as a stop, a hold or a hand-off to the user-interface thread
// would.
class WatchedDriver final : public CanDriver {
 public:
  explicit WatchedDriver(FakeVendor& vendor) : vendor_(vendor) {
    watcher_.SetStepHookForTesting([&vendor](VendorWaitWatcher::Step step) { vendor.WatcherStep(step); });
  }
  AdapterKind Kind() const override { return AdapterKind::Peak; }
  bool Load() override { return true; }
  std::int32_t Open(const AdapterOpenArgs&) override {
    watcher_.Start([this] { return vendor_.WaitCall(); });
    return 0;
  }
  std::int32_t Transmit(const CanFrame&) override { return 0; }
  void Receive() override {
    const VendorWaitWatcher::ReadTurn turn(watcher_);
    if (!turn) {
      vendor_.RefusedPass();
      return;
    }
    const int n = vendor_.ReadPass();
    for (int i = 0; i < n; ++i) LogCanFrame(CanFrame{0x181, 0, 1, {1}}, 2, 0.0);
    vendor_.Delivered(n);
  }
  void WaitForReceive(std::chrono::milliseconds limit, int wakeFd) override {
    wakeFd_.store(wakeFd);
    watcher_.Wait(limit, wakeFd);
  }
  // After the loop's first wait.
  void WakeReceiveLoop() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_.load(), &one, sizeof one);
  }
  void Close() override {
    watcher_.Stop();
    vendor_.Close();
    watcher_.Join();
  }

 private:
  FakeVendor& vendor_;
  std::atomic<int> wakeFd_{-1};
  VendorWaitWatcher watcher_;
};

// The front end over the fake vendor, its channel open. The teardown lets go
// a watcher or a pass the test holds, ends the receive thread and closes the
// driver whatever the test left, before the vendor goes.
class WatchedFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    CanFrontEnd::ResetForTesting();
    CanFrontEnd::SetDriverFactoryForTesting([this](AdapterKind) {
      auto driver = std::make_unique<WatchedDriver>(vendor_);
      driver_ = driver.get();
      return driver;
    });
  }
  void TearDown() override {
    vendor_.ReleaseAll();
    CanFrontEnd::ResetForTesting();
    CanFrontEnd::SetDriverFactoryForTesting(nullptr);
  }
  void Open() {
    ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
    ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 0);
  }

  FakeVendor vendor_;
  WatchedDriver* driver_ = nullptr;
};

TEST_F(WatchedFrontEnd, ReceiveThreadTakesEachFrameBatchWithOneVendorCallAndStopEndsIt) {
  ASSERT_NO_FATAL_FAILURE(Open());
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
  // Each batch ended one call, and the empty pass after it asked for the
  // next: three calls and the one that now blocks.
  ASSERT_TRUE(vendor_.WaitCalls(4));
  EXPECT_EQ(vendor_.Calls(), 4);
  EXPECT_EQ(vendor_.Overlaps(), 0);
  // The receive thread sleeps on the vendor's notification and the wake
  // handle together: the stop ends it although the vendor call still blocks.
  CanFrontEnd::Stop();
  EXPECT_EQ(CanFrontEnd::LiveReceiveThreads(), 0);
  EXPECT_EQ(CanFrontEnd::ReceiveThreadEnded.load(), 1);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
}

// The loop woken by its wake handle while the vendor's call is out: the pass
// that follows reads nothing, and the frames that end the call reach the
// monitor through the pass after it; the one call answered both passes.
TEST_F(WatchedFrontEnd, APassWokenWhileTheCallIsOutLeavesTheQueueToTheCall) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // The first, empty pass asked; the call now blocks.
  ASSERT_TRUE(vendor_.WaitCalls(1));
  const int passes = vendor_.Passes();
  const std::uint64_t logged = CanMonitor::LoggedFrames();
  driver_->WakeReceiveLoop();
  ASSERT_TRUE(vendor_.WaitPasses(passes + 1));
  EXPECT_EQ(vendor_.Overlaps(), 0) << "a pass read while the vendor's call was out";
  vendor_.Queue(3);
  ASSERT_TRUE(vendor_.WaitDelivered(3));
  EXPECT_EQ(CanMonitor::LoggedFrames() - logged, 3u);
  // The empty pass after the frames asked for the next call.
  ASSERT_TRUE(vendor_.WaitCalls(2));
  EXPECT_EQ(vendor_.Calls(), 2);
  EXPECT_EQ(vendor_.Overlaps(), 0);
}

// The loop woken by its wake handle after it asked for a call and before the
// watcher made it: the watcher is kept at the ask until the pass that
// follows is inside the driver, with frames queued. The call waits for that
// pass to end, the pass reads the frames, and the call is made after it.
TEST_F(WatchedFrontEnd, ACallAskedForBeforeAPassIsMadeAfterThePass) {
  vendor_.HoldWatcherAtAsk(1);
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(vendor_.WaitAsks(1));  // the first, empty pass asked
  vendor_.PauseNextPass();
  driver_->WakeReceiveLoop();
  ASSERT_TRUE(vendor_.WaitPassPaused());
  vendor_.Queue(2);
  vendor_.ReleaseWatcher();
  ASSERT_TRUE(vendor_.WaitHeldOffOrCall(1));
  EXPECT_EQ(vendor_.Calls(), 0) << "the vendor's call started during a read pass";
  EXPECT_EQ(vendor_.HeldOff(), 1);
  vendor_.ReleasePass();
  ASSERT_TRUE(vendor_.WaitDelivered(2));
  ASSERT_TRUE(vendor_.WaitCalls(1));
  EXPECT_EQ(vendor_.Overlaps(), 0);
  // The call blocks on the empty queue until the stop closes the vendor.
  CanFrontEnd::Stop();
  EXPECT_EQ(CanFrontEnd::LiveReceiveThreads(), 0);
  EXPECT_EQ(vendor_.Calls(), 1);
}

}  // namespace
