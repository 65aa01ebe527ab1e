#include "core/drivers/can_driver.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::unique_ptr<CanDriver> MakeDriver(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::Ifak: return MakeIfakDriver();
    case AdapterKind::IxxatV2: return MakeIxxatV2Driver();
    case AdapterKind::Peak: return MakePeakDriver();
    case AdapterKind::Kvaser: return MakeKvaserDriver();
    case AdapterKind::Vector: return MakeVectorDriver();
    case AdapterKind::Intrepid: return MakeIntrepidDriver();
    case AdapterKind::IxxatV4: return MakeIxxatV4Driver();
    case AdapterKind::None:
    case AdapterKind::NetworkLink: break;
  }
  return nullptr;
}

void WaitForEither(int fd, int wakeFd, std::chrono::milliseconds limit) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const auto ms = limit < std::chrono::milliseconds::zero()
                      ? -1
                      : static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), 60'000));
  // A negative descriptor is skipped by poll.
  while (poll(fds, 2, ms) < 0 && errno == EINTR) {
  }
}

// A driver without a notification: a short nap, so frames are still taken up
// soon after they arrive.
void CanDriver::WaitForReceive(std::chrono::milliseconds limit, int wakeFd) {
  WaitForEither(-1, wakeFd, NapLimit(limit));
}

std::chrono::milliseconds NapLimit(std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds nap{1};
  return limit < std::chrono::milliseconds::zero() ? nap : std::min(limit, nap);
}

namespace {

void Signal(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(fd, &one, sizeof one);
}

// True when the eventfd was signalled.
bool Drain(int fd) {
  std::uint64_t value;
  return read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

}  // namespace

VendorWaitWatcher::VendorWaitWatcher() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

VendorWaitWatcher::~VendorWaitWatcher() {
  Stop();
  Join();
  if (fd_ >= 0) close(fd_);
}

void VendorWaitWatcher::Start(WaitCall wait) {
  {
    std::lock_guard lock(mutex_);
    wait_ = std::move(wait);
    calls_ = 0;
    // An open over an open channel keeps the watcher: its next call is the new one.
    if (started_ && !stop_) return;
  }
  Join();  // a stopped one, whose vendor was closed
  std::lock_guard lock(mutex_);
  stop_ = false;
  wanted_ = false;
  heldOff_ = false;
  started_ = true;
  Drain(fd_);
  thread_ = std::thread([this] { Run(); });
  pthread_setname_np(thread_.native_handle(), "can-vendor-wait");
}

void VendorWaitWatcher::Run() {
  bool failed = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (failed) asked_.wait_for(lock, kRetryAfterFailure, [this] { return stop_; });
    asked_.wait(lock, [this] { return wanted_ || stop_; });
    if (stop_) return;
    Report(lock, Step::Asked);
    // A read pass in progress could take the frames the call would wait for:
    // the call waits for the pass's end, and that end is never missed. The
    // watcher sleeps here only with heldOff_ set, looked at together with
    // reading_ under the lock it sleeps from; the turn's end clears reading_
    // under the same lock and wakes it whenever heldOff_ is set.
    while (reading_ && !stop_) {
      if (heldOff_) {
        asked_.wait(lock);
        continue;
      }
      heldOff_ = true;
      Report(lock, Step::HeldOff);  // the lock was let go: look again
    }
    if (stop_) return;
    wanted_ = false;
    ++calls_;
    calling_ = true;
    const WaitCall wait = wait_;
    lock.unlock();
    const Outcome outcome = wait();
    lock.lock();
    calling_ = false;
    // A call without a time limit that timed out did not wait at all (a
    // closed or failed bus under the library): the next one waits first too.
    failed = outcome != Outcome::Ready;
    if (outcome == Outcome::TimedOut) {
      wanted_ = true;  // the receive thread still waits: call again
      continue;
    }
    // A failed call sends the receive thread to the adapter too: its read
    // reports what is wrong.
    Signal(fd_);
  }
}

void VendorWaitWatcher::Wait(std::chrono::milliseconds limit, int wakeFd) {
  {
    std::lock_guard lock(mutex_);
    // A call that ended after the last Wait (while its caller woke for
    // another reason): its frames are read before anything is asked.
    if (Drain(fd_)) return;
    // A call in progress answers this ask too.
    if (!stop_ && !calling_ && started_) {
      wanted_ = true;
      asked_.notify_one();
    }
  }
  WaitForEither(fd_, wakeFd, limit);
  // A call that has ended is answered by the pass that follows.
  std::lock_guard lock(mutex_);
  Drain(fd_);
}

VendorWaitWatcher::ReadTurn::ReadTurn(VendorWaitWatcher& watcher) : watcher_(watcher) {
  std::lock_guard lock(watcher_.mutex_);
  granted_ = !watcher_.calling_;
  watcher_.reading_ = granted_;
}

VendorWaitWatcher::ReadTurn::~ReadTurn() {
  if (!granted_) return;
  std::lock_guard lock(watcher_.mutex_);
  watcher_.reading_ = false;
  // Only a call this pass held off waits for its end. A call wanted at any
  // other time has a wake of its own (the ask, or the watcher's own after a
  // time-out) and finds no pass when it looks.
  if (watcher_.heldOff_) {
    watcher_.heldOff_ = false;
    watcher_.asked_.notify_one();
  }
}

void VendorWaitWatcher::Stop() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  asked_.notify_one();
}

void VendorWaitWatcher::Join() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  started_ = false;
}

bool VendorWaitWatcher::Running() const {
  std::lock_guard lock(mutex_);
  return started_ && !stop_;
}

unsigned VendorWaitWatcher::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void VendorWaitWatcher::SetStepHookForTesting(std::function<void(Step)> hook) {
  std::lock_guard lock(mutex_);
  stepHook_ = std::move(hook);
}

void VendorWaitWatcher::Report(std::unique_lock<std::mutex>& lock, Step step) {
  if (!stepHook_) return;
  const std::function<void(Step)> hook = stepHook_;
  lock.unlock();
  hook(step);
  lock.lock();
}
