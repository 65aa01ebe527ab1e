#pragma once
// The PC side of an end-to-end test or benchmark without an adapter: the
// engine's requests go onto a bus peer, and what the peer hears goes to the
// reply processor on a receive thread of its own, as the front end's receive
// thread would pass it on. Header-only.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "core/can/can_types.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "platform/canbus/bus.h"

namespace test {

inline canbus::BusFrame ToBusFrame(const CanFrame& f) {
  canbus::BusFrame b;
  b.id = f.identifier;
  b.length = f.length;
  for (int i = 0; i < 8; ++i) b.data[i] = f.data[i];
  return b;
}

inline CanFrame FromBusFrame(const canbus::BusFrame& b) {
  CanFrame f;
  f.identifier = b.id;
  f.length = b.length;
  for (int i = 0; i < 8; ++i) f.data[i] = b.data[i];
  return f;
}

class EngineBusLink {
 public:
  // Sees each request before it goes out (request-builder thread).
  using SendHook = std::function<void(const CanFrame&)>;
  // Sees each frame after the reply processor took it (receive thread).
  using ReceiveHook = std::function<void(const CanFrame&)>;

  // `wait`: how long the receive thread waits for a frame before it looks at
  // the stop request again.
  explicit EngineBusLink(std::chrono::milliseconds wait = std::chrono::milliseconds(10)) : wait_(wait) {}
  EngineBusLink(const EngineBusLink&) = delete;
  EngineBusLink& operator=(const EngineBusLink&) = delete;
  ~EngineBusLink() { Stop(); }

  // Installs the engine's transmitter and starts the receive thread.
  void Start(std::unique_ptr<canbus::Endpoint> peer, SendHook onSend = {}, ReceiveHook onReceive = {}) {
    Stop();
    peer_ = std::move(peer);
    stop_ = false;
    InstallTransmitter(std::move(onSend));
    rx_ = std::thread([this, onReceive = std::move(onReceive)] {
      canbus::BusFrame b;
      while (!stop_) {
        if (peer_->Receive(b, wait_) != canbus::ReceiveResult::Frame) continue;
        if (b.kind != canbus::BusFrame::Data || (b.flags & canbus::BusFrame::Own)) continue;
        const CanFrame f = FromBusFrame(b);
        ProcessFrame(f);
        if (onReceive) onReceive(f);
      }
    });
  }

  // Replaces what sees the requests (the link must be started).
  void InstallTransmitter(SendHook onSend) {
    SetRequestTransmitter([this, onSend = std::move(onSend)](std::uint8_t keepReply, const CanFrame& f) {
      if (keepReply == 0) ReplyReceived.store(0, std::memory_order_release);
      if (onSend) onSend(f);
      Send(f);
    });
  }

  // Joins the receive thread and gives the transmitter back to the front end.
  void Stop() {
    stop_ = true;
    if (rx_.joinable()) rx_.join();
    SetRequestTransmitter(nullptr);
  }

  bool Send(const CanFrame& f) { return peer_ && peer_->Send(ToBusFrame(f)); }

 private:
  const std::chrono::milliseconds wait_;
  std::unique_ptr<canbus::Endpoint> peer_;
  std::thread rx_;
  std::atomic<bool> stop_{true};
};

}  // namespace test
