#pragma once
// The receive notification of a stand-in whose vendor library offers a wait
// for the next frame: the wait blocks on the bus endpoint, and the frames it
// took are read first by the next reads, so waiting takes nothing away.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/canbus/bus.h"

namespace vendor {

class ReceiveWait {
 public:
  // The next frame: those a wait took first, then the endpoint's. The caller
  // holds the mutex that guards this object and the endpoint's life. While
  // another thread waits, it may hold a frame taken but not yet kept: a read
  // then finds nothing, so frames never pass one another (the wait returns
  // as soon as it holds one).
  canbus::ReceiveResult Next(canbus::Endpoint& endpoint, canbus::BusFrame& out) {
    if (!kept_.empty()) {
      out = kept_.front();
      kept_.pop_front();
      return canbus::ReceiveResult::Frame;
    }
    if (waiting_ > 0) return canbus::ReceiveResult::Empty;
    return endpoint.Receive(out, std::chrono::nanoseconds(0));
  }

  // Waits up to `timeout` until a frame can be read; true when one can. The
  // guarding mutex (held on entry and on return) is let go meanwhile, so
  // sends go on.
  bool Wait(std::mutex& held, canbus::Endpoint& endpoint, std::chrono::nanoseconds timeout) {
    if (!kept_.empty() || endpoint.Pending() > 0) return true;
    ++waiting_;
    held.unlock();
    canbus::BusFrame frame;
    const canbus::ReceiveResult r = endpoint.Receive(frame, timeout);
    held.lock();
    if (--waiting_ == 0) left_.notify_all();
    if (r != canbus::ReceiveResult::Frame) return false;
    kept_.push_back(frame);
    return true;
  }

  // Frames a wait took are dropped with the receive queue.
  void Clear() { kept_.clear(); }

  // Before the endpoint is destroyed: after endpoint.Close() (which ends a
  // wait) waits until no wait uses it any more.
  void Forget(std::mutex& held) {
    left_.wait(held, [this] { return waiting_ == 0; });
    kept_.clear();
  }

 private:
  std::deque<canbus::BusFrame> kept_;
  int waiting_ = 0;
  std::condition_variable_any left_;
};

}  // namespace vendor
