// A vendor's blocking "wait for the next frame" made watchable beside the
// front end's wake handle: one vendor call per empty pass, none while the bus
// is quiet, and a stop that ends the receive thread at once.

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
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
// time limit until a frame is queued or the channel is closed.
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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int queued_ = 0;
  int calls_ = 0;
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
    ASSERT_EQ(write(fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }

 private:
  int fd_;
};

// The receive thread's side: one Wait on its own thread, and whether it returned.
class Waiter {
 public:
  Waiter(VendorWaitWatcher& watcher, int wakeFd)
      : thread_([this, &watcher, wakeFd] {
          watcher.Wait(kNoWaitLimit, wakeFd);
          std::lock_guard lock(mutex_);
          returned_ = true;
          done_.notify_all();
        }) {}
  ~Waiter() { thread_.join(); }
  bool Returned(std::chrono::milliseconds within = 10s) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, within, [this] { return returned_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool returned_ = false;
  std::thread thread_;
};

TEST(VendorWaitWatcher, OneVendorCallPerEmptyPassAndAFrameEndsTheWait) {
  FakeVendor vendor;
  EventFd wake;
  VendorWaitWatcher watcher;
  watcher.Start([&] { return vendor.WaitCall(); });
  for (int pass = 1; pass <= 5; ++pass) {
    SCOPED_TRACE(pass);
    Waiter waiter(watcher, wake.fd());
    // The watcher is in the vendor's call: the receive side sleeps until a frame.
    ASSERT_TRUE(vendor.WaitCalls(pass));
    vendor.Queue(pass);
    ASSERT_TRUE(waiter.Returned());
    EXPECT_EQ(vendor.Drain(), pass);
    // The watcher calls again only when the receive side asks.
    EXPECT_EQ(watcher.Calls(), static_cast<unsigned>(pass));
  }
  watcher.Stop();
  vendor.Close();
  watcher.Join();
  EXPECT_EQ(vendor.Calls(), 5);
}

TEST(VendorWaitWatcher, AFrameQueuedBeforeTheAskIsSeenAtOnce) {
  FakeVendor vendor;
  EventFd wake;
  VendorWaitWatcher watcher;
  watcher.Start([&] { return vendor.WaitCall(); });
  vendor.Queue(1);
  Waiter waiter(watcher, wake.fd());
  EXPECT_TRUE(waiter.Returned());
  watcher.Stop();
  vendor.Close();
  watcher.Join();
}

TEST(VendorWaitWatcher, ATimedOutCallIsMadeAgainWithoutAnAsk) {
  FakeVendor vendor;
  vendor.TimeOutNext(2);
  EventFd wake;
  VendorWaitWatcher watcher;
  watcher.Start([&] { return vendor.WaitCall(); });
  Waiter waiter(watcher, wake.fd());
  ASSERT_TRUE(vendor.WaitCalls(3));
  vendor.Queue(1);
  EXPECT_TRUE(waiter.Returned());
  watcher.Stop();
  vendor.Close();
  watcher.Join();
}

TEST(VendorWaitWatcher, WakeHandleEndsTheWaitWhileTheVendorCallBlocksAndCloseEndsTheCall) {
  FakeVendor vendor;
  EventFd wake;
  VendorWaitWatcher watcher;
  watcher.Start([&] { return vendor.WaitCall(); });
  {
    Waiter waiter(watcher, wake.fd());
    ASSERT_TRUE(vendor.WaitCalls(1));
    wake.Signal();
    EXPECT_TRUE(waiter.Returned());
  }
  EXPECT_TRUE(watcher.Running());
  watcher.Stop();
  EXPECT_FALSE(watcher.Running());
  vendor.Close();
  watcher.Join();  // would hang if the call were not ended by the close
  EXPECT_EQ(vendor.Calls(), 1);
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
    for (int n = vendor_.Drain(); n > 0; --n) LogCanFrame(CanFrame{0x181, 0, 1, {1}}, 2, 0.0);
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

TEST(VendorWaitWatcher, ReceiveThreadCallsTheVendorOncePerFrameBatchAndStopEndsIt) {
  CanFrontEnd::ResetForTesting();
  FakeVendor vendor;
  CanFrontEnd::SetDriverFactoryForTesting([&](AdapterKind) { return std::make_unique<WatchedDriver>(vendor); });
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 0);
  const std::uint64_t logged = CanMonitor::LoggedFrames();
  // Each batch: the receive thread reads it, finds the queue empty and asks
  // for one more vendor call; nothing else calls the vendor.
  for (int batch = 1; batch <= 3; ++batch) {
    SCOPED_TRACE(batch);
    ASSERT_TRUE(vendor.WaitCalls(batch));
    vendor.Queue(2);
    ASSERT_TRUE(vendor.WaitCalls(batch + 1));
    EXPECT_EQ(CanMonitor::LoggedFrames() - logged, static_cast<std::uint64_t>(2 * batch));
  }
  EXPECT_EQ(vendor.Calls(), 4);
  // The receive thread sleeps on the vendor's notification and the wake
  // handle together: the stop ends it although the vendor call still blocks.
  CanFrontEnd::Stop();
  EXPECT_EQ(CanFrontEnd::LiveReceiveThreads(), 0);
  EXPECT_EQ(CanFrontEnd::ReceiveThreadEnded.load(), 1);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  CanFrontEnd::ResetForTesting();
  CanFrontEnd::SetDriverFactoryForTesting(nullptr);
}

}  // namespace
